// The Paper/Quality page (template 101 of keshpanel) in the property-sheet
// host over the settings double: which controls a PDL kind shows, the copies
// and collate rules, rotation, the custom size, constrained picks, help,
// Apply and Cancel, the different-media reset and the PDL-50 resolutions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "platform/gdiimage.h"
#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_paper.h"

namespace {

using pt_double::Option;

// Drives the Paper/Quality page as a user would and checks both what its controls show and what
// lands in the settings items. Arrange builds a basic printer: one copy, A4, one page per sheet,
// and a set of items marked unsupported. A test changes items first and then calls Open, since the
// page takes its lists and control states from them at opening; to try another setup it resets the
// sheet and opens again. Picks, clicks and typing go through KeshUiHost, and most expectations
// read the double right afterwards.
class PaperPageTest : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    // Item 72 is the PDL kind, 18 the number of copies, 14 the paper size and 299 the pages per
    // sheet, where 222 stands for one page.
    Set(72, 40);
    Set(18, 1);
    Set(14, 9);
    Set(299, 222);
    pt_double::SetText(part, 126, "C:\\help\\");
    // The shipped item table's view: these the page must do without.
    for (DWORD id : {252u, 375u, 77u, 226u, 201u, 227u, 94u, 348u, 251u, 265u, 70u, 96u, 99u, 58u})
      pt_double::Unsupported().insert(id);
    pt_double::SetOptions(part, 240,
                          {{"A4", 9, u"A4"}, {"Letter", 1, u"Letter"}, {"A4_ROTATED", 77, u"A4 Rotated"},
                           {"CustomPageSize", 32767, u"Custom"}},
                          "A4");
    pt_double::SetOptions(part, 243, {{"Auto", 15, u"Auto"}, {"Tray1", 66, u"Tray 1"}, {"Bypass", 67, u"Bypass"}},
                          "Auto");
    pt_double::SetOptions(part, 242, {{"STANDARD", 49, u"Plain"}, {"Labels", 50, u"Labels"}, {"Thick", 51, u"Thick"}},
                          "STANDARD");
    pt_double::SetOptions(part, 245, {{"600dpi", 102, u"600 dpi"}, {"1200dpi", 103, u"1200 dpi"}}, "600dpi");
    pt_double::SetOptions(part, 223, {{"Off", 1, u"Off"}, {"On", 2, u"On"}}, "Off");
    pt_double::SetOptions(part, 301, {{"PORTRAIT", 1, u"Portrait"}, {"LANDSCAPE", 2, u"Landscape"}}, "PORTRAIT");
    pt_double::SetOptions(part, 221, {{"NORMAL", 428, u"Normal"}, {"REVERSE", 429, u"Reverse"}}, "NORMAL");
    pt_double::SetOptions(part, 250, {{"OFF", 1, u"Off"}, {"ON", 2, u"On"}}, "OFF");
    pt_double::SetRow(223, "KeshPrintDensity", u"Print Density");
    // The handle is only a marker: the Apply test expects to find the same value in the recorded
    // call.
    RecordSheetCalls(reinterpret_cast<HANDLE>(0x5151));
  }
  // Opens the page in a new sheet.
  HWND Open() { return OpenPage(DPU_PAPER_PAGE, dpuPaperPageProc); }
  std::string Text(int id) {
    WCHAR text[256] = {};
    GetWindowTextW(Control(id), text, 256);
    return KeshUtf8FromWide(text);
  }
};

TEST_F(PaperPageTest, OpeningShowsWhatTheItemsAllow) {
  Open();
  for (int id : {1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1922, 1212, 1213, 1214, 1215, 1218, 1410, 1952, 9})
    EXPECT_TRUE(Shown(id)) << id;
  EXPECT_TRUE(IsWindowVisible(Control(1210)));
  EXPECT_FALSE(IsWindowEnabled(Control(1210)));  // one copy
  // 1217 depends on item 77 and 1239 on item 375, both unsupported here. Hidden controls have to
  // be disabled as well.
  for (int id : {1216, 1217, 1221, 1238, 1239}) {
    EXPECT_FALSE(IsWindowVisible(Control(id))) << id;
    EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
  }
  // The label takes the display name given to row 223 in Arrange and puts the mnemonic '&' in
  // front.
  EXPECT_EQ(Text(1214), "&Print Density");  // the toner-save list is item 223's
  KeshUiHost user(*sheet);
  EXPECT_TRUE(KeshUiSnapshot(user, "paper_page_open"));
}

TEST_F(PaperPageTest, RotatedPapersListedForKinds40And50Only) {
  for (LONG kind : {40, 50, 11, 20, 30}) {
    SCOPED_TRACE(kind);
    // Set before Open, because the paper list is filled for the kind found at opening.
    Set(72, kind);
    Open();
    const auto entries = KeshListEntries(Control(1203));
    const bool rotated = std::find(entries.begin(), entries.end(), u"A4 Rotated") != entries.end();
    EXPECT_EQ(rotated, kind == 40 || kind == 50);
    sheet.reset();
  }
}

TEST_F(PaperPageTest, CopiesStayWithinOneTo999AndEnableCollate) {
  Open();
  KeshUiHost user(*sheet);
  // Emptying the field counts as an edit: the page puts 1 back and stores it.
  SetWindowTextW(Control(1209), u"");
  EXPECT_EQ(Text(1209), "1");
  EXPECT_EQ(pt_double::Number(part, 18), 1);
  EXPECT_TRUE(user.Type(1209, u"0"));
  EXPECT_EQ(pt_double::Number(part, 18), 1);
  SetWindowTextW(Control(1209), u"");
  // The field holds 1 again after being emptied, yet the result is 5 and not 15 or 51, so the
  // typed digit replaces that 1.
  EXPECT_TRUE(user.Type(1209, u"5"));
  EXPECT_EQ(pt_double::Number(part, 18), 5);
  EXPECT_TRUE(IsWindowEnabled(Control(1210)));
  SetWindowTextW(Control(1209), u"");
  EXPECT_TRUE(user.Type(1209, u"12345"));
  // The field takes three digits at most, which keeps typed numbers at 999 or below.
  EXPECT_EQ(Text(1209), "123");
  const KeshRange range = KeshGetRange(Control(1922));
  EXPECT_EQ(range.minimum, 1);
  EXPECT_EQ(range.maximum, 999);
}

TEST_F(PaperPageTest, RotationFollowsImageDirectionWhileOnePagePerSheet) {
  // The check box 1410 stands for the REVERSE keyword of item 221.
  pt_double::SetText(part, 221, "REVERSE");
  Open();
  EXPECT_EQ(IsDlgButtonChecked(sheet->CurrentPage(), 1410), BST_CHECKED);
  EXPECT_TRUE(IsWindowEnabled(Control(1410)));
  sheet.reset();
  // 223 is two pages per sheet. The box stays visible but is disabled; for kinds 30 and 20 below
  // it is hidden altogether.
  Set(299, 223);
  Open();
  EXPECT_FALSE(IsWindowEnabled(Control(1410)));
  sheet.reset();
  for (LONG kind : {30, 20}) {
    Set(72, kind);
    Open();
    EXPECT_FALSE(IsWindowVisible(Control(1410))) << kind;
    sheet.reset();
  }
}

TEST_F(PaperPageTest, CustomPaperOpensTheCustomSizeDialog) {
  Open();
  KeshUiHost user(*sheet);
  // The double's dmPaperSize follows the pick as the core driver's would.
  KeshSetDialogScript(DPU_CUSTOMSIZE_DIALOG, [](HWND dialog) { KeshUiHost(dialog).Cancel(); });
  // Has to be in place before the pick, since the page reacts to the paper size while the pick is
  // being handled.
  Set(14, 32767);
  EXPECT_TRUE(user.Pick(1203, u"Custom"));
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_EQ(KeshDialogOpenings()[0].templateId, DPU_CUSTOMSIZE_DIALOG);
  EXPECT_EQ(pt_double::Text(part, 240), "CustomPageSize");
  // Cancelling the size dialog leaves the pick standing. Kind 40 also lists the rotated paper, so
  // Custom is the fourth entry, index 3.
  EXPECT_EQ(KeshListSelection(Control(1203)), 3);
}

TEST_F(PaperPageTest, ConstrainedMediaShowsTheConflictAndKeepsTheSelection) {
  // Makes Labels clash with the Bypass slot, so that picking it is refused with a message.
  pt_double::Constrain(part, 242, "Labels", {{"InputSlot", "Bypass"}});
  Open();
  KeshUiHost user(*sheet);
  const size_t boxes = KeshMessageBoxes().size();
  const size_t changes = Changes();
  EXPECT_TRUE(user.Pick(1207, 1));
  EXPECT_EQ(KeshMessageBoxes().size(), boxes + 1);
  // A refused pick must not mark the page as changed, and below both the list and the item are
  // back at the first entry.
  EXPECT_EQ(Changes(), changes);
  EXPECT_EQ(KeshListSelection(Control(1207)), 0);
  EXPECT_EQ(pt_double::Text(part, 242), "STANDARD");
}

TEST_F(PaperPageTest, HelpShowsTheTopicOrIsHidden) {
  ExpectHelpTopicOrHidden([&] { return Open(); }, u"C:\\help\\IDH_DPAPER.htm");
}

TEST_F(PaperPageTest, ApplyReportsToTheSheetAndCancelRestores) {
  Open();
  KeshUiHost user(*sheet);
  EXPECT_TRUE(user.Apply());
  ASSERT_EQ(SheetCalls().size(), 1u);
  EXPECT_EQ(SheetCalls()[0].sheet, reinterpret_cast<HANDLE>(0x5151));
  EXPECT_EQ(SheetCalls()[0].function, UINT(CPSFUNC_SET_RESULT));
  EXPECT_EQ(SheetCalls()[0].second, CPSUI_OK);
  // These edits come after the Apply, which had nothing changed to keep, so Cancel is expected to
  // lead back to the values of Arrange.
  EXPECT_TRUE(user.Pick(1205, u"Tray 1"));
  EXPECT_TRUE(user.Pick(1213, u"1200 dpi"));
  SetWindowTextW(Control(1209), u"");
  EXPECT_TRUE(user.Type(1209, u"3"));
  EXPECT_TRUE(user.Click(1410));
  // The pick is in the item at once, before any Apply; Cancel therefore has to restore the items
  // and not merely forget the controls.
  EXPECT_EQ(pt_double::Text(part, 243), "Tray1");
  sheet->Cancel();
  EXPECT_EQ(pt_double::Text(part, 243), "Auto");
  EXPECT_EQ(pt_double::Text(part, 245), "600dpi");
  EXPECT_EQ(pt_double::Text(part, 221), "NORMAL");
}

TEST_F(PaperPageTest, PaperChangeResetsTheDifferentMediaGroups) {
  pt_double::Unsupported().erase(77);
  // Item 77 switches different media on as a whole. Below it, 78 and 84 are on while 81 is off:
  // the first two groups are reset to 256 and 15, and 82 keeps its 7.
  Set(77, 1);
  Set(78, 1);
  Set(84, 1);
  Set(81, 0);
  Set(82, 7);
  Open();
  KeshUiHost user(*sheet);
  const size_t boxes = KeshMessageBoxes().size();
  EXPECT_TRUE(user.Pick(1203, u"Letter"));
  ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
  EXPECT_EQ(KeshMessageBoxes().back().caption, u"Incompatible Print Settings");
  EXPECT_EQ(KeshMessageBoxes().back().text, u"This setting is unavailable if [Use Different Media] is checked.");
  EXPECT_EQ(pt_double::Number(part, 79), 256);
  EXPECT_EQ(pt_double::Number(part, 85), 256);
  EXPECT_EQ(pt_double::Number(part, 80), 15);
  EXPECT_EQ(pt_double::Number(part, 86), 15);
  EXPECT_EQ(pt_double::Number(part, 82), 7);
}

TEST_F(PaperPageTest, Kind50ResolutionFollowsMediaAndQuality) {
  Set(72, 50);
  pt_double::Unsupported().erase(375);
  pt_double::SetOptions(part, 242, {{"STANDARD", 49, u"Plain"}, {"Jpost", 491, u"Postcard"}, {"Glossy", 504, u"Glossy"},
                                    {"Other", 60, u"Other"}}, "STANDARD");
  pt_double::SetOptions(part, 375, {{"HighSpeed", 1420, u"High speed"}, {"Speed", 1421, u"Speed"},
                                    {"Fine", 1422, u"Fine"}}, "HighSpeed");
  pt_double::SetOptions(part, 245, {{"600dpi", 102, u"600"}, {"1200dpi", 103, u"1200"}, {"R1425", 1425, u"a"},
                                    {"R1426", 1426, u"b"}}, "600dpi");
  Open();
  // Opening alone already replaces the stored 600dpi: plain paper with HighSpeed calls for R1425.
  EXPECT_EQ(pt_double::Text(part, 245), "R1425");
  KeshUiHost user(*sheet);
  EXPECT_TRUE(user.Pick(1207, u"Postcard"));
  EXPECT_TRUE(user.Pick(1239, u"Speed"));
  // Only the end of each pair of picks is checked: Postcard with Speed gives R1426, Glossy with
  // Fine gives 1200dpi.
  EXPECT_EQ(pt_double::Text(part, 245), "R1426");
  EXPECT_TRUE(user.Pick(1207, u"Glossy"));
  EXPECT_TRUE(user.Pick(1239, u"Fine"));
  EXPECT_EQ(pt_double::Text(part, 245), "1200dpi");
  EXPECT_TRUE(user.Pick(1207, u"Other"));
  // A medium without a rule of its own leaves the resolution as the last pick set it.
  EXPECT_EQ(pt_double::Text(part, 245), "1200dpi");
}

TEST_F(PaperPageTest, PaperNameGoesToItem96AndKind20CollateToDevmode) {
  pt_double::Unsupported().erase(96);
  pt_double::Unsupported().erase(251);
  Set(72, 20);
  // With a single copy the collate box would be disabled and the clicks below would do nothing.
  Set(18, 2);
  Set(251, 0);
  Open();
  EXPECT_EQ(pt_double::Text(part, 96), "A4");
  KeshUiHost user(*sheet);
  EXPECT_TRUE(user.Click(1210));
  EXPECT_EQ(pt_double::Number(part, 251), 1);
  // For kind 20 a click goes to item 251 and also to 26, the collate value of the devmode; the
  // second click takes 26 back to 0.
  EXPECT_EQ(pt_double::Number(part, 26), 1);
  EXPECT_TRUE(user.Click(1210));
  EXPECT_EQ(pt_double::Number(part, 26), 0);
}

TEST_F(PaperPageTest, EditOpensDifferentMediaWithFixedMediaAndBinThenPutsThemBack) {
  pt_double::Unsupported().erase(77);
  Set(77, 1);
  pt_double::SetText(part, 242, "Thick");
  pt_double::SetText(part, 243, "Bypass");
  Open();
  KeshUiHost user(*sheet);
  EXPECT_TRUE(IsWindowEnabled(Control(1217)));
  std::string media, bin;
  KeshSetDialogScript(DPU_UDM_DIALOG, [&](HWND dialog) {
    // Captured while the dialog is open, because the page puts the user's own media and bin back
    // as soon as it closes.
    media = pt_double::Text(part, 242);
    bin = pt_double::Text(part, 243);
    KeshUiHost(dialog).Ok();
  });
  EXPECT_TRUE(user.Click(1217));
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_EQ(media, "STANDARD");
  // The page holds plain media and Tray1 during the dialog, whatever the user had chosen; here
  // that was Thick and Bypass.
  EXPECT_EQ(bin, "Tray1");
  EXPECT_EQ(pt_double::Text(part, 242), "Thick");
  EXPECT_EQ(pt_double::Text(part, 243), "Bypass");
}

TEST_F(PaperPageTest, LogoForTheMakersDriverExceptPdlKind20) {
  // The drawing calls of one page paint: the logo adds its bitmap's.
  auto paintCalls = [&](const std::string& model, LONG kind) {
    kesh_test::PrinterFolder printer(u"Kesh Logo", model);
    pt_double::SetHandle(part, 169, printer.Open());
    Set(72, kind);
    Open();
    KeshUiHost user(*sheet);
    KeshGdiJournalEnable(true);
    // Drops the calls made while the page opened, so that only the paint sent next is counted.
    KeshGdiJournalTake();
    SendMessageW(sheet->CurrentPage(), WM_PAINT, 0, 0);
    const size_t calls = KeshGdiJournalTake().size();
    KeshGdiJournalEnable(false);
    // The page has to go before the printer handle is cleared, and both before the PrinterFolder
    // leaves scope at the end of the lambda.
    sheet.reset();
    pt_double::SetHandle(part, 169, nullptr);
    return calls;
  };
  const size_t plain = paintCalls("Kesh Colour 5200", 40);
  EXPECT_GT(paintCalls("Derno Colour 5200", 40), plain);
  // For kind 20 both models need the same number of drawing calls, so no logo is added; the counts
  // are compared with each other because another kind shows other controls.
  EXPECT_EQ(paintCalls("Derno Colour 5200", 20), paintCalls("Kesh Colour 5200", 20));
}

}  // namespace
