// The watermark editor (template 2000 of keshpanel) over the settings double
// (the shipped item table has no watermark items): what each control shows
// for stored settings, the size field's limits, OK and Cancel against the
// record's snapshot, the typeface list and the sample.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/watermark/wmc.h"
#include "ui/watermark/wmu.h"

namespace {

constexpr char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The watermark items the dialog and its snapshot cover.
constexpr DWORD kNumberItems[] = {55, 56, 57, 58, 59, 60, 65, 66, 67, 68, 69};

class WatermarkDialog : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    // An A4 sheet at 600 dpi on a PDL-40 colour printer, in portrait.
    Set(72, 40);
    Set(13, 1);
    Set(14, 9);
    Set(20, 600);
    Set(48, 100);
    Set(253, 122);
    Set(298, 220);
    Set(299, 222);
    Set(266, 148);  // no staple, punch or Z-fold
    Set(268, 158);
    Set(184, 332);
    pt_double::SetPaper(part, 9, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
    pt_double::SetOptions(part, 240, {{"A4", 9, u"A4"}}, "A4");
    // "Confidential" in red, Times New Roman 45 points, diagonal, centred, 70%.
    Set(51, 2);
    pt_double::SetText(part, 52, "Confidential");
    pt_double::SetText(part, 54, "Times New Roman");
    Set(55, 45);
    Set(58, 0x0000FF);
    Set(59, 0);
    Set(65, 0);
    Set(66, 50);
    Set(67, 50);
    Set(68, 4);
  }
  void TearDown() override {
    sheet.reset();
    if (record) wmcDestroy(record);
    SettingsPageTest::TearDown();
  }

  // Opens the dialog over a record made from the settings (kept between openings).
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    if (!record) {
      EXPECT_EQ(_wmcCreate(&f.context, &record), S_OK);
    }
    return RunDialog(WMU_DIALOG, wmuWatermarkDlgProc, reinterpret_cast<LPARAM>(record), std::move(script));
  }
  // The selected entry's text ("" when nothing is selected).
  static std::string Selected(HWND dialog, int id) {
    HWND list = GetDlgItem(dialog, id);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (at < 0) return "";
    WCHAR text[256] = {};
    SendMessageW(list, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text));
    return KeshUtf8FromWide(text);
  }
  static bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)); }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }

  // The watermark items as they stand.
  std::map<DWORD, std::string> Items() {
    std::map<DWORD, std::string> items{{54, pt_double::Text(part, 54)}};
    for (DWORD id : kNumberItems) items[id] = std::to_string(Number(id));
    return items;
  }

  WatermarkRecord* record = nullptr;
};

TEST_F(WatermarkDialog, OpeningShowsTheStoredWatermark) {
  pt_double::SetText(part, 126, "C:\\help\\kesh.chm::/");
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              WCHAR caption[64] = {};
              GetWindowTextW(dialog, caption, 64);
              EXPECT_EQ(KeshUtf8FromWide(caption), "Watermarks");
              EXPECT_EQ(Selected(dialog, WMU_TYPEFACE_LIST), "Times New Roman");
              EXPECT_EQ(Text(dialog, WMU_SIZE_FIELD), "45");
              EXPECT_EQ(Text(dialog, WMU_SIZE_LABEL), "Size(&S):\n\r(1 to 200 points)");
              EXPECT_EQ(Selected(dialog, WMU_COLOR_LIST), "Red");
              EXPECT_EQ(Selected(dialog, WMU_DENSITY_LIST), "70%");
              EXPECT_EQ(Selected(dialog, WMU_ANGLE_LIST), "Diagonal");
              EXPECT_EQ(Selected(dialog, WMU_POSITION_LIST), "Center");
              EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, WMU_COLOR_LIST)),
                        (std::vector<std::u16string>{u"Black", u"Gray", u"Red", u"Yellow", u"Green", u"Cyan", u"Blue",
                                                     u"Magenta", u"Light blue", u"Purple"}));
              EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, WMU_DENSITY_LIST)),
                        (std::vector<std::u16string>{u"10%", u"20%", u"35%", u"50%", u"70%", u"90%", u"100%"}));
              EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, WMU_ANGLE_LIST)),
                        (std::vector<std::u16string>{u"Diagonal", u"Horizontal", u"Vertical"}));
              EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, WMU_POSITION_LIST)),
                        (std::vector<std::u16string>{u"Center", u"Top Left", u"Top Right", u"Bottom Left",
                                                     u"Bottom Right"}));
              // Every control and its label shown and free; the colour picker button never.
              for (int id : {2030, 2031, 2032, 2034, 2035, 2036, 2038, 2039, 2040, 2041, 2043, 2044, 2045, 2050,
                             2051, 2052, 2053, 2054, 9}) {
                EXPECT_TRUE(Shown(dialog, id)) << id;
                EXPECT_TRUE(Enabled(dialog, id)) << id;
              }
              EXPECT_FALSE(Shown(dialog, WMU_COLOR_SELECT));
              EXPECT_EQ(Text(dialog, WMU_FIRST_PAGE), "First Page Only(&F)");
              EXPECT_TRUE(KeshUiSnapshot(user, "watermark_dialog"));
              user.Click(9);
              user.Ok();
            }),
            0);
  ASSERT_EQ(KeshHtmlHelpCalls().size(), 1u);
  EXPECT_EQ(KeshHtmlHelpCalls()[0].file, u"C:\\help\\kesh.chm::/IDH_DEDIT_WATERMARK.htm");
  EXPECT_EQ(KeshHtmlHelpCalls()[0].command, HH_DISPLAY_TOPIC);
}

TEST_F(WatermarkDialog, SizeFieldHeldWithinOneTo200) {
  const struct {
    const char16_t* keys;
    const char* shown;
    LONG stored;
  } cases[] = {{u"0", "1", 1}, {u"500", "200", 200}, {u"\b", "1", 1}, {u"72", "72", 72}, {u"200", "200", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.keys));
    Set(55, 45);
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                user.Type(WMU_SIZE_FIELD, c.keys);
                EXPECT_EQ(Text(dialog, WMU_SIZE_FIELD), c.shown);
                EXPECT_EQ(Number(55), c.stored);
                EXPECT_EQ(record->size, c.stored);
                user.Ok();
              }),
              0);
    EXPECT_EQ(Number(55), c.stored);
  }
  // At most three digits, and the up-down stays within the limits too.
  Run([&](KeshUiHost& user, HWND dialog) {
    user.Type(WMU_SIZE_FIELD, u"1234");
    EXPECT_EQ(Text(dialog, WMU_SIZE_FIELD), "123");
    user.Spin(WMU_SIZE_SPIN, 100);
    EXPECT_EQ(Text(dialog, WMU_SIZE_FIELD), "200");
    EXPECT_EQ(Number(55), 200);
    user.Cancel();
  });
}

// Every control of the dialog changed: the lists picked, the size typed, the three boxes clicked.
std::string ChangeAll(const std::string& face, const std::string& size, const std::string& color,
                      const std::string& density, const std::string& position, const std::string& angle) {
  return "pick 2032 " + face + "; type 2034 " + size + "; click 2039; click 2040; pick 2043 " + color +
         "; pick 2045 " + density + "; pick 2051 " + position + "; pick 2053 " + angle + "; click 2054";
}

TEST_F(WatermarkDialog, CancelReturnsToTheLastOk) {
  const auto before = Items();
  // First opening: every control changed, then OK.
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND) {
              EXPECT_TRUE(user.Do(ChangeAll("Gothic", "60", "Blue", "100%", "Top Left", "Vertical")));
              user.Ok();
            }),
            0);
  const auto kept = Items();
  const std::map<DWORD, std::string> expected{{54, "Gothic"}, {55, "60"}, {56, "1"}, {57, "1"}, {58, "16711680"},
                                              {59, "2"},      {60, "90"}, {65, "1"}, {66, "20"}, {67, "20"},
                                              {68, "6"},      {69, "1"}};
  EXPECT_EQ(kept, expected);
  EXPECT_NE(kept, before);
  EXPECT_EQ(record->sampleView, nullptr);
  // Second opening: every control changed again, then Cancel.
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(Selected(dialog, WMU_TYPEFACE_LIST), "Gothic");
              EXPECT_EQ(Selected(dialog, WMU_POSITION_LIST), "Top Left");
              EXPECT_TRUE(user.Do(ChangeAll("Tahoma", "10", "Green", "10%", "Bottom Right", "Horizontal")));
              EXPECT_EQ(Number(65), 1);
              EXPECT_EQ(Number(66), 80);
              EXPECT_EQ(Number(60), 0);
              EXPECT_EQ(record->color, COLORREF(0x008000));
              user.Cancel();
            }),
            1);
  EXPECT_EQ(Items(), kept);
  // The record was reloaded from the settings.
  EXPECT_EQ(std::u16string(record->typeface), u"Gothic");
  EXPECT_EQ(record->size, 60);
  EXPECT_EQ(record->color, COLORREF(0xFF0000));
  EXPECT_EQ(record->angle, 90);
  EXPECT_EQ(record->positionX, 20);
  EXPECT_EQ(record->firstPageOnly, 1);
}

TEST_F(WatermarkDialog, TypefacesSortedWithoutVerticalOrRasterFaces) {
  KeshGdiAddFace({u"@Vertical", kSans, "", TRUETYPE_FONTTYPE}, true);
  KeshGdiAddFace({u"Kesh Raster", kSans, "", RASTER_FONTTYPE});
  KeshGdiAddFace({u"Arial Test", kSans, ""});
  pt_double::SetText(part, 54, "Tahoma");
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, WMU_TYPEFACE_LIST)),
              (std::vector<std::u16string>{u"Arial Test", u"Gothic", u"MS UI Gothic", u"Tahoma", u"Times New Roman"}));
    EXPECT_EQ(Selected(dialog, WMU_TYPEFACE_LIST), "Tahoma");
    user.Cancel();
  });
  // A face the list does not hold (in a new record): the first entry shown, the item untouched.
  pt_double::SetText(part, 54, "Wingdings");
  wmcDestroy(record);
  record = nullptr;
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_EQ(Selected(dialog, WMU_TYPEFACE_LIST), "Arial Test");
    user.Cancel();
  });
  EXPECT_EQ(pt_double::Text(part, 54), "Wingdings");
  for (const char16_t* face : {u"@Vertical", u"Kesh Raster", u"Arial Test"}) EXPECT_TRUE(KeshGdiRemoveFace(face));
}

TEST_F(WatermarkDialog, StoredValuesOutsideTheListsShowTheFirstRow) {
  Set(58, 0x123456);
  Set(65, 1);  // offset, but at the centre: no row
  Set(66, 50);
  Set(67, 50);
  Set(68, 9);
  Set(59, 3);
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_EQ(Selected(dialog, WMU_COLOR_LIST), "Black");
    EXPECT_EQ(Selected(dialog, WMU_POSITION_LIST), "Center");
    EXPECT_EQ(Selected(dialog, WMU_DENSITY_LIST), "10%");
    EXPECT_EQ(Selected(dialog, WMU_ANGLE_LIST), "Diagonal");
    EXPECT_EQ(record->color, COLORREF(0x123456));
    user.Ok();
  });
  EXPECT_EQ(record->color, COLORREF(0x123456));
  EXPECT_EQ(Number(58), 0x123456);
  EXPECT_EQ(Number(65), 1);
}

TEST_F(WatermarkDialog, PageOrderColourModeAndSupportGateTheControls) {
  // Reverse page order: first page only shown but disabled.
  Set(298, 221);
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_TRUE(Shown(dialog, WMU_FIRST_PAGE));
    EXPECT_FALSE(Enabled(dialog, WMU_FIRST_PAGE));
    EXPECT_EQ(Text(dialog, WMU_FIRST_PAGE), "First Page Only(&F)");
    user.Cancel();
  });
  // Monochrome: the colour list and its label stay hidden, the colour is kept.
  Set(298, 220);
  Set(253, 123);
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_FALSE(Shown(dialog, WMU_COLOR_LIST));
    EXPECT_FALSE(Shown(dialog, WMU_COLOR_LABEL));
    EXPECT_TRUE(Shown(dialog, WMU_DENSITY_LIST));
    user.Ok();
  });
  EXPECT_EQ(Number(58), 0x0000FF);
  // Items the settings do not support leave their controls hidden; no help path, no help button.
  for (DWORD id : {55, 56, 57, 69}) pt_double::Unsupported().insert(id);
  Set(253, 364);
  Run([&](KeshUiHost& user, HWND dialog) {
    const int hidden[] = {WMU_SIZE_FIELD, WMU_SIZE_SPIN, WMU_SIZE_LABEL, WMU_BOLD, WMU_STYLE_LABEL, WMU_ITALIC,
                          WMU_FIRST_PAGE, 9};
    for (int id : hidden) EXPECT_FALSE(Shown(dialog, id)) << id;
    EXPECT_TRUE(Shown(dialog, WMU_COLOR_LIST));
    EXPECT_TRUE(Shown(dialog, WMU_TYPEFACE_LIST));
    user.Cancel();
  });
}

TEST_F(WatermarkDialog, SelectionOutsideTheListWritesNoText) {
  Set(51, 8);
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND) {
              user.Pick(WMU_ANGLE_LIST, u"Horizontal");
              user.Ok();
            }),
            0);
  EXPECT_EQ(pt_double::Writes().count(52), 0u);
  EXPECT_EQ(pt_double::Writes().count(53), 0u);
  EXPECT_EQ(pt_double::Text(part, 52), "Confidential");
}

// The sample: the watermark text in the density's colour, no staple or punch
// marks even when the settings ask for them.
TEST_F(WatermarkDialog, SampleShowsTheTextWithoutFinishingMarks) {
  Set(266, 149);  // a staple
  Set(268, 159);  // a punch
  Run([&](KeshUiHost& user, HWND dialog) {
    KeshGdiJournalEnable(true);
    KeshGdiJournalTake();
    user.Paint();
    std::vector<std::string> journal = KeshGdiJournalTake();
    KeshGdiJournalEnable(false);
    const COLORREF color = wmcGetDrawColor(record);
    char expected[16];
    std::snprintf(expected, sizeof expected, "text=#%02x%02x%02x", unsigned(GetRValue(color)),
                  unsigned(GetGValue(color)), unsigned(GetBValue(color)));
    int texts = 0;
    for (const std::string& line : journal) {
      if (line.rfind("TextOutW(", 0) == 0 && line.find("\"Confidential\"") != std::string::npos) {
        ++texts;
        EXPECT_NE(line.find(expected), std::string::npos) << line;
      }
      EXPECT_EQ(line.rfind("Ellipse(", 0), std::string::npos) << line;
      EXPECT_EQ(line.find("#ef1212"), std::string::npos) << line;
    }
    EXPECT_EQ(texts, 1);
    // A colour change redraws the sample in the new colour at once.
    KeshGdiJournalEnable(true);
    user.Pick(WMU_COLOR_LIST, u"Black");
    journal = KeshGdiJournalTake();
    KeshGdiJournalEnable(false);
    bool grey = false;
    for (const std::string& line : journal)
      grey |= line.rfind("TextOutW(", 0) == 0 && line.find("text=#4c4c4c") != std::string::npos;
    EXPECT_TRUE(grey);  // black at 70% is drawn 76, 76, 76
    (void)dialog;
    user.Cancel();
  });
}

// Opened from the Effects page's edit button, over the page's own record: OK
// marks the sheet changed and keeps the choice, a later Cancel keeps it too.
TEST_F(WatermarkDialog, OpenedFromTheEffectsPage) {
  ASSERT_NE(OpenPage(DPU_EFFECTS_PAGE, dpuEffectsPageProc), nullptr);
  KeshUiHost pageUser(*sheet);
  auto* data = reinterpret_cast<EffectsPageData*>(GetWindowLongPtrW(sheet->CurrentPage(), DWLP_USER));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->watermark, nullptr);
  const auto changed = [&](size_t from) {
    for (size_t i = from; i < sheet->Events().size(); ++i)
      if (sheet->Events()[i].kind == KeshPropertySheet::Event::kChanged) return true;
    return false;
  };
  const struct {
    const char* actions;
    bool ok;
  } openings[] = {{"pick 2053 Vertical; pick 2043 Blue; ok", true}, {"pick 2053 Horizontal; cancel", false}};
  for (const auto& o : openings) {
    SCOPED_TRACE(o.actions);
    const size_t before = sheet->Events().size();
    KeshSetDialogScript(WMU_DIALOG, [&](HWND dialog) {
      EXPECT_EQ(reinterpret_cast<WatermarkRecord*>(GetWindowLongPtrW(dialog, DWLP_USER)), data->watermark);
      KeshUiHost user(dialog);
      EXPECT_TRUE(user.Do(o.actions));
    });
    ASSERT_TRUE(pageUser.Click(1315));
    EXPECT_EQ(changed(before), o.ok);
    EXPECT_EQ(Number(59), 2);
    EXPECT_EQ(Number(58), 0xFF0000);
    EXPECT_EQ(data->watermark->angle, 90);
    EXPECT_EQ(data->watermark->sampleView, nullptr);
  }
  sheet->Cancel();
}

TEST_F(WatermarkDialog, WithoutARecordNothingHappens) {
  KeshSetDialogScript(WMU_DIALOG, [&](HWND dialog) {
    EXPECT_FALSE(Shown(dialog, WMU_TYPEFACE_LIST));
    EXPECT_EQ(wmuWatermarkOnPaint(nullptr, dialog), 0);
    EndDialog(dialog, 7);
  });
  EXPECT_EQ(DialogBoxParamW(panel, MAKEINTRESOURCEW(WMU_DIALOG), nullptr, wmuWatermarkDlgProc, 0), 7);
  WatermarkRecord wrong{};
  EXPECT_EQ(DialogBoxParamW(panel, MAKEINTRESOURCEW(WMU_DIALOG), nullptr, wmuWatermarkDlgProc,
                            reinterpret_cast<LPARAM>(&wrong)),
            7);
}

}  // namespace
