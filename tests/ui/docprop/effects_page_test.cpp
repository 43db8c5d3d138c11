// The Effects page (template 102 of keshpanel) in the property-sheet host over
// the settings double: the scale range by PDL kind, Full Size and Scale at
// opening, the scroll steps, the typed scale of PDL kind 20, pages per sheet,
// Print On with its paper and Scale To Fit, and the watermark group.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/watermark/wmc.h"

namespace {

// Registered with the spooler double and stored as item 168, so the page looks up its paper
// capabilities under this name.
constexpr char16_t kPrinter[] = u"Effects Page Printer";

// Opens the Effects page over prepared settings and works it like a user. Arrange stores the items
// the page reads and registers a printer whose capabilities come from a file; Open then builds the
// page and a new UI host for it. Tests that need other settings change them before Open and drop
// the old sheet between rounds, because the page reads its items while it opens.
class EffectsPageTest : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    // Kind 40 keeps its scale in item 48 and other kinds use item 17, so both are given a value.
    Set(72, 40);
    Set(48, 100);
    Set(17, 100);
    Set(13, 1);
    Set(14, 9);
    Set(20, 600);
    // Finishing the preview draws: none.
    for (auto [id, none] : {std::pair{266u, 148}, {268u, 158}, {184u, 332}, {22u, 1}, {253u, 122}}) Set(id, none);
    Set(88, 9);
    Set(299, 222);
    Set(51, 0);
    Set(55, 72);
    pt_double::SetText(part, 54, "Arial");
    pt_double::SetText(part, 126, "C:\\help\\");
    for (int paper : {1, 9, 11}) pt_double::SetPaper(part, paper, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
    pt_double::SetOptions(part, 240, {{"A4", 9, u"A4"}, {"Letter", 1, u"Letter"}, {"A5", 11, u"A5"}}, "A4");
    // The printer reports A4 and Letter, not A5.
    folder = ::testing::TempDir() + "effects_page_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the printer is added.
    std::ofstream(folder + "/capabilities.txt")
        << "paper\t9\tA4\t2100\t2970\t42\t42\t42\t42\npaper\t1\tLetter\t2159\t2794\t42\t42\t42\t42\n";
    ASSERT_TRUE(KeshSpoolerAddPrinter(kPrinter, folder.c_str()));
    pt_double::SetText(part, 168, KeshUtf8FromWide(kPrinter));
    RecordSheetCalls(reinterpret_cast<HANDLE>(0x5252));
  }
  void TearDown() override {
    // The page goes first, while the printer and its folder still exist. The base class cleans up
    // last.
    sheet.reset();
    KeshSpoolerRemovePrinter(kPrinter);
    // Selects the overload that reports errors instead of throwing, so a failed removal does not
    // end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    SettingsPageTest::TearDown();
  }
  // How often the page set OK on the core driver's sheet.
  static int OkResults() {
    int n = 0;
    for (LPARAM result : Results()) n += result == CPSUI_OK;
    return n;
  }

  // Takes a different settings context for the test in which the page must refuse it; otherwise
  // the fixture's own is used.
  HWND Open(DalContext* context = nullptr) {
    OpenPageOver(DPU_EFFECTS_PAGE, dpuEffectsPageProc, context ? context : &f.context);
    user = std::make_unique<KeshUiHost>(*sheet);
    return sheet->CurrentPage();
  }
  bool Enabled(int id) { return IsWindowEnabled(Control(id)); }
  bool Visible(int id) { return IsWindowVisible(Control(id)); }
  std::u16string Text(int id) {
    WCHAR text[256] = {};
    GetWindowTextW(Control(id), text, 256);
    return text;
  }
  // The page keeps its data in the dialog's user slot. The slot stays null when the page was
  // opened without a valid settings context.
  EffectsPageData* Data() {
    return reinterpret_cast<EffectsPageData*>(GetWindowLongPtrW(sheet->CurrentPage(), DWLP_USER));
  }

  std::string folder;
  std::unique_ptr<KeshUiHost> user;
};

// These are enabled and disabled together. The Scale button 1306 is left out on purpose, as it has
// to stay available for switching the group back on.
constexpr int kScaleControls[] = {1307, 1923, 1308, 1232, 1233};

TEST_F(EffectsPageTest, ScaleItemAndRangeFollowThePdlKind) {
  const struct {
    LONG kind;
    DWORD item;
    const char16_t *title, *low, *high;
    int minimum, maximum;
  } kCases[] = {
      {40, 48, u"Scale(&A) (20 to 300%)", u"20%", u"300%", 20, 300},
      {10, 48, u"Scale(&A) (20 to 300%)", u"20%", u"300%", 20, 300},
      {20, 17, u"Scale(&A) (20 to 400%)", u"20%", u"400%", 20, 400},
      {0, 17, u"Scale(&A) (25 to 200%)", u"25%", u"200%", 25, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    Set(72, c.kind);
    // Only the item that belongs to the kind gets 150 and the other gets 100, so reading 150 on
    // the page proves that the right one was used.
    Set(48, c.item == 48 ? 150 : 100);
    Set(17, c.item == 17 ? 150 : 100);
    Open();
    EXPECT_EQ(Text(1306), c.title);
    EXPECT_EQ(Text(1232), c.low);
    EXPECT_EQ(Text(1233), c.high);
    EXPECT_EQ(Text(1307), u"150");  // the kind's scale item
    const KeshRange spin = KeshGetRange(Control(1923)), bar = KeshGetRange(Control(1308));
    EXPECT_EQ(spin.minimum, c.minimum);
    EXPECT_EQ(spin.maximum, c.maximum);
    EXPECT_EQ(bar.minimum, c.minimum);
    EXPECT_EQ(bar.maximum, c.maximum);
    EXPECT_EQ(bar.position, 150);
    // Only kind 20 types a scale.
    EXPECT_EQ((GetWindowLongW(Control(1307), GWL_STYLE) & ES_READONLY) != 0, c.kind != 20);
    sheet.reset();
  }
}

TEST_F(EffectsPageTest, FullSizeAtOneHundredElseScale) {
  for (LONG scale : {100, 150}) {
    SCOPED_TRACE(scale);
    Set(48, scale);
    Open();
    EXPECT_EQ(Checked(1302), scale == 100);
    EXPECT_EQ(Checked(1306), scale != 100);
    EXPECT_TRUE(Visible(1306) && Enabled(1306));
    for (int id : kScaleControls) {
      EXPECT_TRUE(Visible(id)) << id;
      EXPECT_EQ(Enabled(id), scale != 100) << id;
    }
    if (scale == 150) {
      EXPECT_TRUE(KeshUiSnapshot(*user, "effects_page_scale"));
    }
    sheet.reset();
  }
  // Full Size puts the scale back to 100 and disables the scale controls.
  Open();
  ASSERT_TRUE(user->Click(1302));
  EXPECT_EQ(Number(48), 100);
  EXPECT_EQ(Text(1307), u"100");
  for (int id : kScaleControls) EXPECT_FALSE(Enabled(id)) << id;
  ASSERT_TRUE(user->Click(1306));
  for (int id : kScaleControls) EXPECT_TRUE(Enabled(id)) << id;
}

// A line step moves the scale by 1 and a page step by 10, and the result is held within 20 to 300.
// Each step starts where the one before ended: from 25 a page to the left would be 15 and becomes
// 20, and from 296 a page to the right would be 306 and becomes 300. After each step the setting,
// the text and the bar must agree.
TEST_F(EffectsPageTest, ScrollStepsStayWithinTheRange) {
  Set(48, 150);
  Open();
  const struct {
    WORD code;
    int position;
    LONG expected;
  } kSteps[] = {
      {SB_LINERIGHT, 0, 151}, {SB_LINELEFT, 0, 150}, {SB_PAGERIGHT, 0, 160}, {SB_PAGELEFT, 0, 150},
      {SB_RIGHT, 0, 300},     {SB_LINERIGHT, 0, 300}, {SB_PAGERIGHT, 0, 300}, {SB_THUMBPOSITION, 25, 25},
      {SB_PAGELEFT, 0, 20},   {SB_LINELEFT, 0, 20},  {SB_THUMBTRACK, 296, 296}, {SB_PAGERIGHT, 0, 300},
      {SB_LEFT, 0, 20},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(::testing::Message() << step.code << " " << step.position);
    ASSERT_TRUE(user->Scroll(1308, step.code, step.position));
    EXPECT_EQ(Number(48), step.expected);
    EXPECT_EQ(Text(1307), std::u16string(KeshWideFromUtf8(std::to_string(step.expected))));
    EXPECT_EQ(KeshGetRange(Control(1308)).position, step.expected);
  }
  // The up-down control takes the same path.
  ASSERT_TRUE(user->Scroll(1308, SB_THUMBPOSITION, 299));
  // From 299 one step up reaches the top, and the next has no effect. A move of 3 down then gives
  // 297, counted from the held value.
  ASSERT_TRUE(user->Spin(1923, 1));
  EXPECT_EQ(Number(48), 300);
  EXPECT_EQ(KeshGetRange(Control(1308)).position, 300);
  ASSERT_TRUE(user->Spin(1923, 1));  // at the top already
  EXPECT_EQ(Number(48), 300);
  ASSERT_TRUE(user->Spin(1923, -3));
  EXPECT_EQ(Number(48), 297);
  EXPECT_EQ(Text(1307), u"297");
  EXPECT_EQ(KeshGetRange(Control(1308)).position, 297);
  bool changed = false;
  for (const auto& e : sheet->Events()) changed |= e.kind == KeshPropertySheet::Event::kChanged;
  // The page must also tell the sheet that something changed.
  EXPECT_TRUE(changed);
}

TEST_F(EffectsPageTest, Kind20TypedScaleIsCorrectedWhenTheFieldIsLeft) {
  Set(72, 20);
  Set(17, 150);
  Open();
  const struct {
    const char16_t* typed;
    const char16_t* shown;
    LONG value;
  } kCases[] = {{u"5", u"20", 20}, {u"999", u"400", 400}, {u"123", u"123", 123}, {u"", u"20", 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.typed));
    // The correction hangs on the field losing the focus, so the field must have it first. Setting
    // the text alone would not trigger anything.
    ASSERT_TRUE(user->Focus(1307));
    SetWindowTextW(Control(1307), c.typed);
    ASSERT_TRUE(user->Focus(1302));  // leaving the field
    EXPECT_EQ(Text(1307), c.shown);
    EXPECT_EQ(Number(17), c.value);
    EXPECT_EQ(KeshGetRange(Control(1308)).position, c.value);
  }
  // Typed key by key, then a scroll step: the field is corrected first.
  ASSERT_TRUE(user->Type(1307, u"7"));
  // The scroll step works on the corrected value: 7 is raised to the minimum of 20, and one step
  // right makes 21. Without the correction it would start from a value outside the range.
  ASSERT_TRUE(user->Scroll(1308, SB_LINERIGHT));
  EXPECT_EQ(Number(17), 21);
  EXPECT_EQ(Text(1307), u"21");
}

TEST_F(EffectsPageTest, MoreThanOnePagePerSheetForcesFullSizeForKinds40And50) {
  // Kinds 40 and 50 are pushed back to 100 percent when several pages share a sheet. Kind 0 is the
  // counterexample that may keep Scale selected.
  for (LONG kind : {40, 50, 0}) {
    SCOPED_TRACE(kind);
    Set(72, kind);
    Set(48, 150);
    Set(17, 150);
    Set(299, 223);  // two per sheet
    Open();
    const bool forced = kind != 0;
    EXPECT_EQ(Number(48), forced ? 100 : 150);
    EXPECT_EQ(Checked(1302), forced);
    EXPECT_EQ(Enabled(1306), !forced);
    if (forced) {
      EXPECT_FALSE(Checked(1306));
      for (int id : kScaleControls) EXPECT_FALSE(Enabled(id)) << id;
    }
    // Print On needs one page per sheet or booklet.
    EXPECT_FALSE(Enabled(1303));
    sheet.reset();
  }
}

TEST_F(EffectsPageTest, PrintOnWithBookletFixesScaleToFit) {
  // 228 is the booklet, where Scale To Fit is checked and locked, and 222 is one page per sheet,
  // where the user may switch it.
  for (LONG pages : {228, 222}) {
    SCOPED_TRACE(pages);
    Set(299, pages);
    Open();
    ASSERT_TRUE(Enabled(1303));
    EXPECT_FALSE(Enabled(1304));
    ASSERT_TRUE(user->Click(1303));
    EXPECT_TRUE(Enabled(1304));
    // Print On and a free scale exclude each other, so the click puts the scale back to full size
    // and locks its controls.
    EXPECT_EQ(Number(48), 100);
    for (int id : kScaleControls) EXPECT_FALSE(Enabled(id)) << id;
    if (pages == 228) {
      EXPECT_TRUE(Checked(1305));
      EXPECT_FALSE(Enabled(1305));
    } else {
      EXPECT_FALSE(Checked(1305));
      ASSERT_TRUE(Enabled(1305));
      ASSERT_TRUE(user->Click(1305));
      EXPECT_TRUE(Checked(1305));
      ASSERT_TRUE(user->Click(1305));
      EXPECT_FALSE(Checked(1305));
    }
    // Print On and its fit are written at Apply only.
    EXPECT_EQ(Number(87), 0);
    EXPECT_EQ(Number(89), 0);
    ASSERT_TRUE(user->Apply());
    EXPECT_EQ(Number(87), 1);
    EXPECT_EQ(Number(89), pages == 228 ? 1 : 0);
    sheet.reset();
    // Apply has stored Print On, so it is cleared here; otherwise the next round would open with
    // it already on.
    Set(87, 0);
    Set(89, 0);
  }
}

TEST_F(EffectsPageTest, ApplyWritesThePrintOnPaper) {
  // Print On off: the document's paper.
  Set(14, 11);
  Set(88, 1);
  Open();
  EXPECT_EQ(Text(1304), u"Letter");  // item 88's paper, by the printer's name
  ASSERT_TRUE(user->Apply());
  EXPECT_EQ(Number(88), 11);
  EXPECT_EQ(OkResults(), 1);
  sheet.reset();

  // Print On with a paper the printer does not report: item 88 stays.
  Set(88, 1);
  Open();
  ASSERT_TRUE(user->Click(1303));
  // A5 is offered by the option list but is missing from the printer's capabilities. Print On
  // itself is still stored; only the paper is held back.
  ASSERT_TRUE(user->Pick(1304, u"A5"));
  ASSERT_TRUE(user->Apply());
  EXPECT_EQ(Number(87), 1);
  EXPECT_EQ(Number(88), 1);
  // A reported one is written, and the list keeps the user's pick through the refreshes.
  ASSERT_TRUE(user->Pick(1304, u"A4"));
  // Clicking Scale To Fit makes the page refresh its controls, which must not put the paper list
  // back to the stored Letter.
  ASSERT_TRUE(user->Click(1305));
  EXPECT_EQ(Text(1304), u"A4");
  ASSERT_TRUE(user->Apply());
  EXPECT_EQ(Number(88), 9);
  ASSERT_TRUE(user->Pick(1304, u"Letter"));
  // Cancel leaves the document's paper alone.
  sheet->Cancel();
  EXPECT_EQ(pt_double::Text(part, 240), "A4");
  // The last pick, Letter, was never applied, so item 88 keeps the 9 from the Apply before.
  EXPECT_EQ(Number(88), 9);
}

TEST_F(EffectsPageTest, WatermarkChoices) {
  Set(69, 1);
  Set(51, 3);
  Open();
  EXPECT_TRUE(Visible(1309) && Enabled(1309));
  // The list position equals the value of item 51: 0 is None, 2 Confidential and 3 Copy.
  EXPECT_EQ(KeshListSelection(Control(1312)), 3);
  EXPECT_FALSE(Enabled(1314));
  EXPECT_TRUE(Enabled(1315));
  ASSERT_TRUE(user->Pick(1312, u"None"));
  // Choosing None also clears the first-page switch, which has no meaning without a watermark.
  EXPECT_EQ(Number(69), 0);
  EXPECT_EQ(Number(51), 0);
  EXPECT_FALSE(Enabled(1315));
  ASSERT_TRUE(user->Pick(1312, u"Confidential"));
  EXPECT_EQ(Number(51), 2);
  EXPECT_EQ(pt_double::Text(part, 52), "Confidential");
  ASSERT_NE(Data(), nullptr);
  ASSERT_NE(Data()->watermark, nullptr);
  // The page's own record must follow the choice too, since the watermark editor works on it.
  EXPECT_EQ(std::u16string(Data()->watermark->text), u"Confidential");
  // Cancel after Apply goes back to the choice at opening.
  ASSERT_TRUE(user->Apply());
  ASSERT_TRUE(user->Pick(1312, u"Final"));
  sheet->Cancel();
  EXPECT_EQ(Number(51), 3);
  EXPECT_EQ(pt_double::Text(part, 52), "Copy");
}

TEST_F(EffectsPageTest, ChoosingAWatermarkFillsTheMissingDefaults) {
  Set(59, 0);
  Set(60, 10);
  Set(55, 0);
  pt_double::SetText(part, 54, "");
  Open();
  // Opening the page must not fill in anything; the defaults come with the user's choice.
  EXPECT_EQ(Number(60), 10);  // nothing chosen yet
  ASSERT_TRUE(user->Pick(1312, u"Proof"));
  // Item 59 decides here and not the value of item 60: with 59 at 0 even the stored 10 gives way
  // to 45, while below, with 59 at 1, a stored 0 is kept.
  EXPECT_EQ(Number(60), 45);
  EXPECT_EQ(Number(55), 90);
  EXPECT_EQ(pt_double::Text(part, 54), "Times New Roman");
  sheet.reset();
  // Stored values stay.
  Set(59, 1);
  Set(60, 0);
  Set(55, 50);
  pt_double::SetText(part, 54, "Arial");
  Open();
  ASSERT_TRUE(user->Pick(1312, u"Proof"));
  EXPECT_EQ(Number(60), 0);
  EXPECT_EQ(Number(55), 50);
  EXPECT_EQ(pt_double::Text(part, 54), "Arial");
}

// The limit is 31 bytes, not characters. Ten characters of three bytes make 30 and pass, eleven
// make 33 and are refused; fifteen of two bytes pass with 30 and sixteen are refused with 32.
// Thirty-one single bytes just fit.
TEST_F(EffectsPageTest, CustomTextMustFitThePrintersBytes) {
  // Characters of one, two and three bytes in the OEM code page.
  const struct {
    char16_t character;
    size_t count;
    bool refused;
  } kCases[] = {{u'\u3042', 10, false}, {u'\u3042', 11, true}, {u'\u3042', 22, true},
                {u'\u00e9', 15, false}, {u'\u00e9', 16, true}, {u'a', 31, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << int(c.character) << " x " << c.count);
    // Clears the message boxes of the round before, so that exactly one is expected for each
    // refused text.
    KeshWindowsReset();
    Open();
    ASSERT_TRUE(user->Pick(1312, u"Custom"));
    ASSERT_TRUE(Enabled(1314));
    const std::u16string text(c.count, c.character);
    ASSERT_TRUE(user->Type(1314, text));
    // The text is stored while it is typed, even when it is too long. The length is checked only
    // at Apply.
    EXPECT_EQ(pt_double::Text(part, 53), KeshUtf8FromWide(text));
    EXPECT_EQ(sheet->Apply(), !c.refused);
    if (c.refused) {
      ASSERT_EQ(KeshMessageBoxes().size(), 1u);
      EXPECT_EQ(KeshMessageBoxes()[0].caption, u"Watermark Text Error");
      EXPECT_EQ(KeshMessageBoxes()[0].text, u"Enter a valid Watermark Text.");
      EXPECT_EQ(KeshMessageBoxes()[0].style, UINT(MB_ICONWARNING));
      // After a refusal the focus is back in the text field, and no OK result has gone to the core
      // driver.
      EXPECT_EQ(GetFocus(), Control(1314));
      EXPECT_EQ(OkResults(), 0);
      // A predefined text chosen instead lets the page go.
      ASSERT_TRUE(user->Pick(1312, u"Copy"));
      EXPECT_TRUE(sheet->Apply());
    } else {
      EXPECT_TRUE(KeshMessageBoxes().empty());
    }
    sheet.reset();
    // OkResults counts the recorded calls, so they are dropped before the next round.
    SheetCalls().clear();
  }
}

TEST_F(EffectsPageTest, WatermarkGroupByItem50AndPdlKind) {
  // Kind 0: shown, but disabled after every refresh.
  Set(72, 0);
  Set(51, 1);
  Open();
  for (int id : {1309, 1312, 1314, 1315}) {
    EXPECT_TRUE(Visible(id)) << id;
    EXPECT_FALSE(Enabled(id)) << id;
  }
  // A click, a scroll step and an Apply each make the page refresh its controls, and none of them
  // may enable the group again.
  ASSERT_TRUE(user->Click(1306));
  ASSERT_TRUE(user->Scroll(1308, SB_LINERIGHT));
  ASSERT_TRUE(sheet->Apply());
  for (int id : {1309, 1312, 1314, 1315}) EXPECT_FALSE(Enabled(id)) << id;
  sheet.reset();

  // Without item 50 the group never appears.
  pt_double::Unsupported().insert(50);
  Set(72, 40);
  Open();
  // Checked after opening and again after the refreshes, because a refresh that set the visibility
  // of single controls could bring them back.
  auto hidden = [&] {
    for (int id : {1309, 1310, 1312, 1313, 1314, 1315}) EXPECT_FALSE(Visible(id)) << id;
  };
  hidden();
  EXPECT_TRUE(KeshUiSnapshot(*user, "effects_page_no_watermark"));
  ASSERT_TRUE(user->Click(1306));
  ASSERT_TRUE(sheet->Apply());
  hidden();
}

// Item 285 alone also gates the return of item 51 at Cancel (to the choice
// at opening, none when the list was never filled).
TEST_F(EffectsPageTest, CancelReturnsTheWatermarkWithItem50Or285) {
  for (bool with285 : {false, true}) {
    SCOPED_TRACE(with285);
    // The assignment replaces the whole set, so item 285 left out by the first round is supported
    // again in the second.
    pt_double::Unsupported() = {50};
    if (!with285) pt_double::Unsupported().insert(285);
    Set(51, 5);
    Open();
    // Only the writes made by Cancel are of interest, not those made while opening.
    pt_double::Writes().clear();
    sheet->Cancel();
    EXPECT_EQ(pt_double::Writes().count(51), with285 ? 1u : 0u);
    // With item 50 missing the watermark list is never filled, so the choice at opening counts as
    // 0. Cancel writes that 0 over the stored 5 if item 285 is supported, and otherwise leaves the
    // 5 alone.
    EXPECT_EQ(Number(51), with285 ? 0 : 5);
    sheet.reset();
  }
}

TEST_F(EffectsPageTest, WithoutASettingsContextThePageStaysAsTheTemplateMadeIt) {
  DalContext other = f.context;
  // Only the tag is wrong; that is enough for the page to refuse the context and set up no data of
  // its own.
  other.tag = 0;
  Open(&other);
  EXPECT_EQ(Data(), nullptr);
  for (int id : {1302, 1303, 1306, 1307, 1308, 1310, 1312, 1314, 1315, 1952}) {
    EXPECT_FALSE(Visible(id)) << id;
    EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(Visible(1301) && Visible(1309) && Visible(9));
  user->Paint();
  // Sent straight to the page, because its scroll bar is hidden. Painting, scrolling and Apply
  // must all cope with the missing page data.
  SendMessageW(sheet->CurrentPage(), WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_TRUE(sheet->Apply());
  EXPECT_TRUE(pt_double::Writes().empty());
}

TEST_F(EffectsPageTest, HelpAndTheWatermarkEditor) {
  Open();
  ASSERT_TRUE(user->Click(9));
  ASSERT_EQ(KeshHtmlHelpCalls().size(), 1u);
  // The help file is the folder stored in item 126 followed by the name of this page's topic.
  EXPECT_EQ(KeshHtmlHelpCalls()[0].file, u"C:\\help\\IDH_DEFFECT.htm");
  ASSERT_TRUE(user->Pick(1312, u"Copy"));
  // The editor works on the page's record; its 0 (OK) is a change of the
  // settings, its 1 (Cancel) none, and Cancel goes back to what OK kept.
  const struct {
    const char16_t* size;
    bool ok;
    LONG kept;
  } kRounds[] = {{u"50", true, 50}, {u"120", false, 50}};
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.ok);
    // Only events after this point count, as the earlier pick has already reported a change.
    const size_t before = sheet->Events().size();
    KeshSetDialogScript(2000, [&](HWND dialog) {
      // The editor gets the page's own record and not a copy, so its changes reach the page
      // without being handed back.
      EXPECT_EQ(reinterpret_cast<WatermarkRecord*>(GetWindowLongPtrW(dialog, DWLP_USER)), Data()->watermark);
      KeshUiHost editor(dialog);
      EXPECT_TRUE(editor.Type(2034, round.size));
      // The size is written while it is typed, before OK or Cancel. Cancel therefore has to put it
      // back: in the second round 120 is stored for a moment and must return to 50.
      EXPECT_EQ(Number(55), std::stol(KeshUtf8FromWide(round.size)));
      if (round.ok)
        editor.Ok();
      else
        editor.Cancel();
    });
    // The editor is modal, so the script has run to its end when this click returns.
    ASSERT_TRUE(user->Click(1315));
    ASSERT_FALSE(KeshDialogOpenings().empty());
    EXPECT_EQ(KeshDialogOpenings().back().templateId, 2000);
    EXPECT_EQ(KeshDialogOpenings().back().result, round.ok ? 0 : 1);
    bool changed = false;
    for (size_t i = before; i < sheet->Events().size(); ++i)
      changed |= sheet->Events()[i].kind == KeshPropertySheet::Event::kChanged;
    EXPECT_EQ(changed, round.ok);
    EXPECT_EQ(Number(55), round.kept);
    // The record and the setting must agree afterwards, or the next opening of the editor would
    // start from a cancelled size.
    EXPECT_EQ(Data()->watermark->size, round.kept);
  }
}

}  // namespace
