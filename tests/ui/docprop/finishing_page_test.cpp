// The Finishing page (template 103 of keshpanel) in the property-sheet host
// over the settings double, for the items the shipped table leaves off: the
// booklet binding edge and item 95, right-side binding, page order and
// border, the different-media reset, Apply with PDL kind 20, help, and the
// margin dialog opened from its button.
#include <memory>
#include <string>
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
#include "tests/printer_folder.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_finishing.h"

namespace {

// Drives the page as a user would, by picking list entries and clicking, then checks the settings
// double, the control states and the messages raised. Arrange lays down a two-sided,
// two-pages-per-sheet job with PDL kind 40, and each test alters the items it cares about before
// opening the page. Opening can itself correct settings, so values are set first and read
// afterwards. Tests that need a second opening drop the sheet before changing the items for it.
class FinishingPageTest : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    Set(72, 40);
    Set(48, 100);
    Set(14, 9);
    Set(17, 80);
    Set(88, 1);
    Set(87, 1);
    pt_double::SetText(part, 126, "C:\\help\\");
    // Items this page does not need, or that the tests add when they do.
    for (DWORD id : {77u, 267u, 46u, 47u, 49u, 70u}) pt_double::Unsupported().insert(id);
    Duplex("VERTICAL");
    // Each option is its stored text, its number and the label shown in the list. Text() and
    // SetText() use the first, Option() gives the second and Pick() takes the third: four pages
    // per sheet is "4", 224 and "4". The last argument is the current choice.
    pt_double::SetOptions(part, 299,
                          {{"1", 222, u"1"}, {"2", 223, u"2"}, {"4", 224, u"4"}, {"6", 225, u"6"}, {"9", 226, u"9"},
                           {"16", 227, u"16"}, {"Booklet", 228, u"Booklet"}},
                          "2");
    pt_double::SetOptions(part, 221, {{"NORMAL", 428, u"Normal"}, {"REVERSE", 429, u"Reverse"}}, "NORMAL");
    pt_double::SetOptions(part, 266, {{"OFF", 148, u"Off"}, {"TopLeft", 149, u"Top Left"}}, "OFF");
    pt_double::SetOptions(part, 268, {{"OFF", 158, u"Off"}, {"Left2", 163, u"2 at Left"}}, "OFF");
    pt_double::SetOptions(part, 184, {{"OFF", 332, u"Off"}, {"RightFold", 333, u"Right Fold"}}, "OFF");
    pt_double::SetOptions(part, 244, {{"SystemDefault", 1, u"Printer Default"}, {"Finisher", 2, u"Finisher"}},
                          "SystemDefault");
    Set(37, 1);
    Set(93, 1);
    Set(71, 2);
    RecordSheetCalls(reinterpret_cast<HANDLE>(0x5151));
  }
  // Replaces the whole option list along with the current choice, so a test can call it again
  // between two openings.
  void Duplex(const std::string& current) {
    pt_double::SetOptions(part, 249,
                          {{"NONE", 111, u"Off"}, {"VERTICAL", 337, u"Long Edge"}, {"HORIZONTAL", 338, u"Short Edge"}},
                          current);
  }
  HWND Open() { return OpenPage(DPU_FINISHING_PAGE, dpuFinishingPageProc); }
};

TEST_F(FinishingPageTest, EveryItemAtHandShowsItsControls) {
  // The margin button 1722 needs at least one of items 46, 47 and 49. Arrange leaves out all
  // three, and putting 49 back is enough.
  pt_double::Unsupported().erase(49);
  Open();
  for (int id : {1402, 1403, 1404, 1405, 1412, 1413, 1414, 1722, 1740, 1502, 1503, 1504, 1505, 1506, 1507, 1509,
                 1510, 9})
    EXPECT_TRUE(Shown(id)) << id;
  // Not a booklet: the binding edge is shown but fixed.
  for (int id : {1415, 1416}) {
    EXPECT_TRUE(IsWindowVisible(Control(id))) << id;
    EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
  }
  EXPECT_EQ(KeshListEntries(Control(1416)), (std::vector<std::u16string>{u"On Left Edge", u"On Right Edge"}));
  EXPECT_EQ(KeshListEntries(Control(1413)), (std::vector<std::u16string>{u"Right then Down", u"Down then Right",
                                                                          u"Left then Down", u"Down then Left"}));
  // The list index is the stored value of item 71: Arrange stores 2, which selects "Left then
  // Down".
  EXPECT_EQ(KeshListSelection(Control(1413)), 2);
  // Box 1740 reflects item 37 and box 1412 item 93; Arrange sets both to 1.
  EXPECT_TRUE(Checked(1740));
  EXPECT_TRUE(Checked(1412));
  KeshUiHost user(*sheet);
  EXPECT_TRUE(KeshUiSnapshot(user, "finishing_page_open"));
}

TEST_F(FinishingPageTest, BookletFreesTheBindingEdgeAndItem95Follows) {
  Set(90, 0);
  Open();
  KeshUiHost user(*sheet);
  // Picking the booklet also moves duplex from VERTICAL (337) to HORIZONTAL (338), because the PDL
  // kind here is 40.
  ASSERT_TRUE(user.Pick(1405, u"Booklet"));
  EXPECT_TRUE(Shown(1416));
  EXPECT_TRUE(Shown(1415));
  EXPECT_EQ(pt_double::Number(part, 95), 1);
  EXPECT_EQ(Option(249), 338);
  ASSERT_TRUE(user.Pick(1416, u"On Right Edge"));
  EXPECT_EQ(pt_double::Number(part, 90), 1);
  // Leaving the booklet undoes its side effects: item 95 goes from 1 to 0, and the right edge
  // picked above is dropped, so item 90 and the list both return to 0. The duplex list is usable
  // again.
  ASSERT_TRUE(user.Pick(1405, u"4"));
  EXPECT_FALSE(IsWindowEnabled(Control(1416)));
  EXPECT_EQ(KeshListSelection(Control(1416)), 0);
  EXPECT_EQ(pt_double::Number(part, 95), 0);
  EXPECT_EQ(pt_double::Number(part, 90), 0);
  EXPECT_TRUE(Shown(1403));
}

TEST_F(FinishingPageTest, BookletDuplexOptionByPdlKind) {
  for (LONG kind : {40, 20}) {
    SCOPED_TRACE(kind);
    Set(72, kind);
    // Both long-edge style options are on offer, so the test can tell which one the page looks
    // for: DuplexNoTumble (112) for kind 20, HORIZONTAL (338) for kind 40.
    pt_double::SetOptions(part, 249,
                          {{"NONE", 111, u"Off"}, {"DuplexNoTumble", 112, u"Long Edge"}, {"VERTICAL", 337, u"V"},
                           {"HORIZONTAL", 338, u"Short Edge"}},
                          "NONE");
    // The booklet is already stored when the page opens, so the duplex change and the locked list
    // must come from opening, not from a pick.
    pt_double::SetText(part, 299, "Booklet");
    Open();
    EXPECT_EQ(Option(249), kind == 20 ? 112 : 338);
    EXPECT_FALSE(IsWindowEnabled(Control(1403)));
    sheet.reset();
  }
}

TEST_F(FinishingPageTest, OneSidedReleasesTheRightSideBinding) {
  Open();
  KeshUiHost user(*sheet);
  ASSERT_TRUE(Shown(1740));
  // Turning duplex off writes 0 to item 37 as well as disabling the box, so no right-side binding
  // stays behind in a one-sided job.
  ASSERT_TRUE(user.Pick(1403, u"Off"));
  EXPECT_EQ(pt_double::Number(part, 37), 0);
  EXPECT_FALSE(Checked(1740));
  EXPECT_TRUE(IsWindowVisible(Control(1740)));
  EXPECT_FALSE(IsWindowEnabled(Control(1740)));
  ASSERT_TRUE(user.Pick(1403, u"Long Edge"));
  EXPECT_TRUE(Shown(1740));
  // The click ends at 1, which shows that the box came back unchecked when duplex was turned on
  // again; the earlier check is not restored.
  ASSERT_TRUE(user.Click(1740));
  EXPECT_EQ(pt_double::Number(part, 37), 1);
  // Opened one-sided: off and disabled from the start.
  sheet.reset();
  Duplex("NONE");
  // Item 37 is set back to 1 so that the 0 read after opening proves the page wrote it.
  Set(37, 1);
  Open();
  EXPECT_EQ(pt_double::Number(part, 37), 0);
  EXPECT_FALSE(IsWindowEnabled(Control(1740)));
}

TEST_F(FinishingPageTest, OnePagePerSheetFixesPageOrderAndBorder) {
  Open();
  KeshUiHost user(*sheet);
  ASSERT_TRUE(user.Pick(1413, u"Down then Left"));
  EXPECT_EQ(pt_double::Number(part, 71), 3);
  // One page leaves nothing to order or frame, so the page stores 0 in items 71 and 93 besides
  // disabling their controls. The order picked above, 3, is lost.
  ASSERT_TRUE(user.Pick(1405, u"1"));
  EXPECT_EQ(KeshListSelection(Control(1413)), 0);
  EXPECT_FALSE(IsWindowEnabled(Control(1413)));
  EXPECT_FALSE(IsWindowEnabled(Control(1414)));
  EXPECT_EQ(pt_double::Number(part, 71), 0);
  EXPECT_FALSE(Checked(1412));
  EXPECT_FALSE(IsWindowEnabled(Control(1412)));
  EXPECT_EQ(pt_double::Number(part, 93), 0);
  // Only the controls are checked here: they become usable again with two pages per sheet.
  ASSERT_TRUE(user.Pick(1405, u"2"));
  EXPECT_TRUE(Shown(1413));
  EXPECT_TRUE(Shown(1412));
}

// Items 78 and 81 switch two media groups on and off. With 81 on, a duplex change puts its values
// 82 and 83 back from 7 and 3 to 256 and 15; with 78 off, its value 79 keeps 7.
TEST_F(FinishingPageTest, DuplexChangeResetsTheDifferentMediaGroups) {
  pt_double::Unsupported().erase(77);
  Set(77, 1);
  Set(78, 0);
  Set(81, 1);
  Set(84, 0);
  Set(79, 7);
  Set(82, 7);
  Set(83, 3);
  Open();
  KeshUiHost user(*sheet);
  const size_t boxes = KeshMessageBoxes().size();
  ASSERT_TRUE(user.Pick(1403, u"Short Edge"));
  ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
  EXPECT_EQ(KeshMessageBoxes().back().caption, u"Incompatible Print Settings");
  EXPECT_EQ(KeshMessageBoxes().back().text, u"This setting is unavailable if [Use Different Media] is checked.");
  EXPECT_EQ(pt_double::Number(part, 82), 256);
  EXPECT_EQ(pt_double::Number(part, 83), 15);
  EXPECT_EQ(pt_double::Number(part, 79), 7);  // its group is off
  // No group on: no message.
  Set(81, 0);
  ASSERT_TRUE(user.Pick(1403, u"Long Edge"));
  EXPECT_EQ(KeshMessageBoxes().size(), boxes + 1);
}

TEST_F(FinishingPageTest, ConstrainedDuplexRevertsWithoutChangeOrReset) {
  pt_double::Unsupported().erase(77);
  Set(77, 1);
  // This group is on, so an accepted duplex change would reset item 79. Its staying at 7 shows
  // that the reset waits until the constraint check has passed.
  Set(78, 1);
  Set(79, 7);
  pt_double::Constrain(part, 249, "HORIZONTAL", {{"MediaType", "Labels"}});
  Open();
  KeshUiHost user(*sheet);
  // The counts are taken after opening, so only what the pick causes is measured.
  const size_t changes = Changes();
  const size_t boxes = KeshMessageBoxes().size();
  // Pick succeeds because the entry can be selected; the page refuses it afterwards and puts the
  // stored text back to VERTICAL.
  EXPECT_TRUE(user.Pick(1403, u"Short Edge"));
  EXPECT_EQ(KeshMessageBoxes().size(), boxes + 1);  // the conflict message only
  EXPECT_EQ(Changes(), changes);
  EXPECT_EQ(pt_double::Text(part, 249), "VERTICAL");
  EXPECT_EQ(pt_double::Number(part, 79), 7);
}

TEST_F(FinishingPageTest, ApplyWithKind20ResetsScaleAndCopiesThePaper) {
  Set(72, 20);
  Open();
  KeshUiHost user(*sheet);
  // The picked order is stored as index 1 and has to survive Apply, which rewrites other items.
  ASSERT_TRUE(user.Pick(1413, u"Down then Right"));
  EXPECT_TRUE(user.Apply());
  // Item 17 goes from 80 to 100, item 87 from 1 to 0, and item 88 from 1 to 9, the value Arrange
  // gave item 14.
  EXPECT_EQ(pt_double::Number(part, 17), 100);
  EXPECT_EQ(pt_double::Number(part, 87), 0);
  EXPECT_EQ(pt_double::Number(part, 88), 9);
  EXPECT_EQ(pt_double::Number(part, 71), 1);
  ASSERT_EQ(Results().size(), 1u);
  EXPECT_EQ(Results()[0], CPSUI_OK);
  // One page per sheet, or another PDL kind: the scale and paper stay.
  for (auto [kind, pages] : {std::pair<LONG, const char*>{20, "1"}, {40, "2"}}) {
    SCOPED_TRACE(kind);
    sheet.reset();
    Set(72, kind);
    Set(17, 80);
    Set(87, 1);
    Set(88, 1);
    pt_double::SetText(part, 299, pages);
    Open();
    KeshUiHost again(*sheet);
    EXPECT_TRUE(again.Apply());
    EXPECT_EQ(pt_double::Number(part, 17), 80);
    EXPECT_EQ(pt_double::Number(part, 87), 1);
    EXPECT_EQ(pt_double::Number(part, 88), 1);
  }
}

TEST_F(FinishingPageTest, CancelPutsTheBoundListsBack) {
  Open();
  KeshUiHost user(*sheet);
  ASSERT_TRUE(user.Pick(1503, u"Top Left"));
  ASSERT_TRUE(user.Pick(1510, u"Finisher"));
  // Picks reach the settings at once, before Apply, so Cancel has to write the old values back
  // rather than just discard the page.
  EXPECT_EQ(pt_double::Text(part, 266), "TopLeft");
  sheet->Cancel();
  EXPECT_EQ(pt_double::Text(part, 266), "OFF");
  EXPECT_EQ(pt_double::Text(part, 244), "SystemDefault");
}

TEST_F(FinishingPageTest, StaplingFallsBackToItem267) {
  pt_double::Unsupported().insert(266);
  pt_double::Unsupported().erase(267);
  pt_double::SetOptions(part, 267, {{"None", 1, u"None"}, {"Corner", 2, u"Corner"}}, "None");
  pt_double::SetRow(267, "KeshStaple", u"Staple");
  Open();
  EXPECT_TRUE(Shown(1503));
  EXPECT_EQ(KeshListEntries(Control(1503)), (std::vector<std::u16string>{u"None", u"Corner"}));
  EXPECT_TRUE(IsWindowVisible(Control(1501)));
  // Nothing of the print-job group: the group box goes too.
  sheet.reset();
  // Item 267 was made available above, so it is taken out again with the other three; the group
  // box stays while the page has stapling to show.
  for (DWORD id : {266u, 267u, 268u, 184u}) pt_double::Unsupported().insert(id);
  Open();
  EXPECT_FALSE(IsWindowVisible(Control(1501)));
  EXPECT_FALSE(IsWindowVisible(Control(1503)));
}

// The page's command and notification handlers by their own names: a page
// order picked in the list is stored by the command handler, and Apply with
// PDL kind 20 resets the scale through the notification handler.
TEST_F(FinishingPageTest, CommandAndNotifyHandlersByName) {
  Set(72, 20);
  HWND page = Open();
  auto* data = reinterpret_cast<FinishingPageData*>(GetWindowLongPtrW(page, DWLP_USER));
  ASSERT_NE(data, nullptr);
  // The record is passed straight to the handlers below, so its signature is checked first.
  ASSERT_EQ(data->signature, FINISHINGPAGE_SIGNATURE);
  // CB_SETCURSEL does not send CBN_SELCHANGE, so the selection alone stores nothing and the
  // handler has to be called by hand. It returns 0 for a command it handled and 1 for an id it
  // does not know.
  SendMessageW(Control(1413), CB_SETCURSEL, 1, 0);
  EXPECT_EQ(dpuFinishingPageOnCommand(data, page, MAKEWPARAM(1413, CBN_SELCHANGE)), 0);
  EXPECT_EQ(pt_double::Number(part, 71), 1);
  EXPECT_EQ(dpuFinishingPageOnCommand(data, page, MAKEWPARAM(4242, 0)), 1);  // no control of the page
  NMHDR apply{GetParent(page), 0, PSN_APPLY};
  EXPECT_EQ(dpuFinishingPageOnNotify(data, page, &apply), 0);
  EXPECT_EQ(pt_double::Number(part, 17), 100);
  EXPECT_EQ(pt_double::Number(part, 87), 0);
}

TEST_F(FinishingPageTest, HelpGoesToItsTopicOrIsHidden) {
  // The expected path is the help folder from item 126 followed by the page's topic file. The
  // opener is passed as a callable so that the helper decides when the page opens.
  ExpectHelpTopicOrHidden([&] { return Open(); }, u"C:\\help\\IDH_DFINISH.htm");
}

// The margin button opens dialog 112 over the page's own record: OK marks
// the page changed, Cancel does not.
TEST_F(FinishingPageTest, MarginButtonOpensTheMarginDialog) {
  pt_double::Unsupported().erase(46);
  pt_double::Unsupported().erase(47);
  pt_double::Unsupported().erase(49);
  Set(46, -30);
  Open();
  KeshUiHost user(*sheet);
  ASSERT_TRUE(Shown(1722));
  std::string shown;
  // The script acts on the dialog while it is open, inside the click on 1722, so it must be
  // registered before that click. It reads the field before spinning, which is why the captured
  // text is the original -30.
  KeshSetDialogScript(DPU_MARGIN_DIALOG, [&](HWND dialog) {
    WCHAR text[16] = {};
    GetDlgItemTextW(dialog, DPU_MARGIN_HORIZONTAL, text, 16);
    shown = KeshUtf8FromWide(text);
    KeshUiHost(dialog).Spin(1924, 5);
    KeshUiHost(dialog).Ok();
  });
  const size_t changes = Changes();
  ASSERT_TRUE(user.Click(1722));
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_EQ(KeshDialogOpenings()[0].templateId, DPU_MARGIN_DIALOG);
  EXPECT_EQ(shown, "-30");
  // Five steps up from -30 give -25. The cast to SHORT brings back the sign of the 16-bit value.
  EXPECT_EQ(SHORT(pt_double::Number(part, 46)), -25);
  EXPECT_EQ(Changes(), changes + 1);
  KeshSetDialogScript(DPU_MARGIN_DIALOG, [](HWND dialog) { KeshUiHost(dialog).Cancel(); });
  ASSERT_TRUE(user.Click(1722));
  // The count is still compared with the one taken before the first click, so the extra change is
  // the one from OK.
  EXPECT_EQ(Changes(), changes + 1);
  // Without any of the three items the button stays hidden.
  sheet.reset();
  for (DWORD id : {46u, 47u, 49u}) pt_double::Unsupported().insert(id);
  Open();
  EXPECT_FALSE(IsWindowVisible(Control(1722)));
}

// Any layout but one page per sheet prints upright: item 221 for the PDL
// kinds that turn pages through the image direction, item 70 for the others.
TEST_F(FinishingPageTest, RotationClearedByPdlKind) {
  pt_double::Unsupported().erase(70);
  for (LONG kind : {10, 11, 40, 50, 20, 30}) {
    SCOPED_TRACE(kind);
    Set(72, kind);
    // Starting from one page makes the pick of "4" a real change, and both rotation items start
    // turned so that clearing either one can be seen.
    pt_double::SetText(part, 299, "1");
    pt_double::SetText(part, 221, "REVERSE");
    Set(70, 1);
    Open();
    KeshUiHost user(*sheet);
    ASSERT_TRUE(user.Pick(1405, u"4"));
    const bool byDirection = kind != 20 && kind != 30;
    // Exactly one item is cleared per kind. Kind 40 turns item 221 to NORMAL and leaves item 70 at
    // 1; kind 20 sets item 70 to 0 and leaves 221 at REVERSE.
    EXPECT_EQ(pt_double::Text(part, 221), byDirection ? "NORMAL" : "REVERSE");
    EXPECT_EQ(pt_double::Number(part, 70), byDirection ? 1 : 0);
    sheet.reset();
  }
}

// Only PDL kinds 40 and 50 force one page per sheet for a scaled page.
TEST_F(FinishingPageTest, ScaleForcesOnePagePerSheetForKinds40And50Only) {
  for (LONG kind : {40, 50, 10, 11, 20, 30}) {
    SCOPED_TRACE(kind);
    Set(72, kind);
    Set(48, 150);
    Set(17, 150);
    pt_double::SetText(part, 299, "4");
    Open();
    const bool forced = kind == 40 || kind == 50;
    // Four pages are stored before opening. The forcing kinds change that to option 222, one page,
    // and lock the list; the others keep 224 and leave it enabled.
    EXPECT_EQ(Option(299), forced ? 222 : 224);
    EXPECT_EQ(bool(IsWindowEnabled(Control(1405))), !forced);
    sheet.reset();
  }
}

TEST_F(FinishingPageTest, LogoForTheMakersDriverExceptPdlKind20) {
  // The drawing calls of one page paint: the logo adds its bitmap's.
  auto paintCalls = [&](const std::string& model, LONG kind) {
    kesh_test::PrinterFolder printer(u"Kesh Finishing Logo", model);
    // The handle in item 169 belongs to the local printer folder, so it is cleared before the
    // lambda returns and the folder goes away.
    pt_double::SetHandle(part, 169, printer.Open());
    Set(72, kind);
    Open();
    KeshGdiJournalEnable(true);
    // Empties the journal so that drawing done while opening is not counted with the paint below.
    KeshGdiJournalTake();
    SendMessageW(sheet->CurrentPage(), WM_PAINT, 0, 0);
    size_t bitmaps = 0;
    // A match at position 0 means the line starts with the call's name, and each such line adds 1.
    for (const std::string& line : KeshGdiJournalTake()) bitmaps += line.rfind("StretchDIBits", 0) == 0;
    KeshGdiJournalEnable(false);
    sheet.reset();
    pt_double::SetHandle(part, 169, nullptr);
    return bitmaps;
  };
  // The page may draw bitmaps of its own, so the two models are compared with each other instead
  // of with a fixed count.
  EXPECT_EQ(paintCalls("Derno Colour 5200", 40), paintCalls("Kesh Colour 5200", 40) + 2);  // image and mask
  EXPECT_EQ(paintCalls("Derno Colour 5200", 20), paintCalls("Kesh Colour 5200", 20));
}

// A page record without a settings context: the page keeps the template's
// state, every setting control hidden, and answers nothing.
TEST_F(FinishingPageTest, WithoutAContextThePageStaysAsTheTemplateMadeIt) {
  ASSERT_NE(OpenPageOver(DPU_FINISHING_PAGE, dpuFinishingPageProc, nullptr), nullptr);
  for (int id : {1402, 1403, 1405, 1503, 1510, 1722, 1740, 1952}) EXPECT_FALSE(IsWindowVisible(Control(id))) << id;
  // The button is hidden, so the command is sent directly to the page. Without a context it must
  // neither open the margin dialog nor write a setting.
  SendMessageW(sheet->CurrentPage(), WM_COMMAND, MAKEWPARAM(1722, BN_CLICKED), 0);
  EXPECT_TRUE(KeshDialogOpenings().empty());
  EXPECT_TRUE(pt_double::Writes().empty());
}

}  // namespace
