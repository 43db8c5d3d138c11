// The Color page (template 105) and its advanced options dialog (114) over
// the settings double: the separation rule, monochrome, the PDL-20 job type,
// black over print by PDL kind, the ICM intent's stand-in and the results.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_color.h"

namespace {

// Plays a user on the Color page and in its advanced dialog, then compares the controls with the
// settings items behind them. Arrange starts from PDL kind 40 in colour with four separations on,
// and a test changes items before it opens a window. Open leaves the page up for a KeshUiHost to
// click in, while RunAdvanced passes a script to the dialog and returns 1 after OK and 0 after
// Cancel. Dialog runs within one test share the same part, so a value stored by one run is where
// the next one starts.
class ColorTest : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    Set(72, 40);
    pt_double::SetOptions(part, 253, {{"Color", 122, u"Color"}, {"Mono", 363, u"Black and White"}}, "Color");
    for (DWORD id : {100u, 101u, 102u, 103u}) Set(id, 1);
    Set(58, 7);
    pt_double::SetOptions(part, 262, {{"Off", 142, u"Off"}, {"On", 143, u"On"}}, "Off");
    pt_double::SetOptions(part, 29, {{"1", 1, u"ICM Disabled"}, {"2", 2, u"ICM Handled by Host System"}}, "1");
    pt_double::SetOptions(part, 30, {{"1", 1, u"Saturation"}, {"2", 2, u"Contrast"}}, "1");
    pt_double::SetOptions(part, 202, {{"Fine", 1, u"Fine"}, {"Smooth", 2, u"Smooth"}}, "Fine");
    // Item 340 starts out unsupported, so the intent comes from item 30 until a test swaps the
    // two.
    for (DWORD id : {224u, 254u, 259u, 340u}) pt_double::Unsupported().insert(id);
    param.signature = COLORADV_SIGNATURE;
    param.context = &f.context;
  }
  HWND Open() { return OpenPage(DPU_COLOR_PAGE, dpuColorPageProc); }
  INT_PTR RunAdvanced(std::function<void(KeshUiHost&, HWND)> script) {
    return RunDialog(DPU_COLORADV_DIALOG, dpuColorAdvDlgProc, reinterpret_cast<LPARAM>(&param), std::move(script));
  }

  ColorAdvancedParam param{};
};

// Black (item 103) starts off and the other three on. Clearing 1955 and 1956 leaves only 1957, so
// clearing that one too must switch black on: 102 drops to 0 and 103 rises to 1. Clearing black
// when it stands alone falls to cyan, item 100, so the four are not all off at any point.
TEST_F(ColorTest, OneSeparationAlwaysStays) {
  Set(103, 0);
  Open();
  KeshUiHost user(*sheet);
  EXPECT_TRUE(KeshUiSnapshot(user, "color_page_open"));
  EXPECT_TRUE(user.Click(1955));
  EXPECT_TRUE(user.Click(1956));
  EXPECT_FALSE(Checked(1954));
  EXPECT_TRUE(user.Click(1957));  // the last colour: black takes over
  EXPECT_TRUE(Checked(1954));
  EXPECT_EQ(Number(103), 1);
  EXPECT_EQ(Number(102), 0);
  EXPECT_TRUE(user.Click(1954));  // black, nothing else: cyan takes over
  EXPECT_TRUE(Checked(1955));
  EXPECT_EQ(Number(100), 1);
  EXPECT_EQ(Number(103), 0);
}

// Item 58 goes from 7 to 0 as soon as the mode is picked, with no OK in between. Going back to
// Color enables the six controls again; the item's value after that is not checked.
TEST_F(ColorTest, MonochromeDisablesTheColourControlsAndBlackensTheWatermark) {
  Open();
  KeshUiHost user(*sheet);
  EXPECT_TRUE(IsWindowEnabled(Control(1236)));
  EXPECT_EQ(Number(58), 7);
  EXPECT_TRUE(user.Pick(1603, u"Black and White"));
  for (int id : {1953, 1954, 1955, 1956, 1957, 1236}) EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
  EXPECT_EQ(Number(58), 0);
  EXPECT_TRUE(user.Pick(1603, u"Color"));
  for (int id : {1953, 1954, 1955, 1956, 1957, 1236}) EXPECT_TRUE(IsWindowEnabled(Control(id))) << id;
}

// The stored mode is Mono, the second entry, yet the list shows entry 0 and is locked: the job
// type overrules the stored text.
TEST_F(ColorTest, Kind20JobType18HoldsTheModeListAtItsFirstEntry) {
  Set(72, 20);
  Set(114, 18);
  pt_double::SetText(part, 253, "Mono");
  Open();
  EXPECT_EQ(KeshListSelection(Control(1603)), 0);
  EXPECT_FALSE(IsWindowEnabled(Control(1603)));
  // A fresh page with job type 3 has the list enabled again, so kind 20 alone does not lock it.
  sheet.reset();
  Set(114, 3);
  Open();
  EXPECT_TRUE(IsWindowEnabled(Control(1603)));
}

// For kind 40 the click stays pending in the dialog: Cancel leaves Off and OK stores On. The third
// run must open already checked, which shows that the box is loaded from item 262, and its click
// then stores Off.
TEST_F(ColorTest, BlackOverPrintWrittenAtOkForKind40) {
  EXPECT_EQ(RunAdvanced([](KeshUiHost& user, HWND) {
              EXPECT_TRUE(user.Click(1958));
              user.Cancel();
            }),
            0);
  EXPECT_EQ(pt_double::Text(part, 262), "Off");
  EXPECT_EQ(RunAdvanced([](KeshUiHost& user, HWND) {
              EXPECT_TRUE(user.Click(1958));
              user.Ok();
            }),
            1);
  EXPECT_EQ(pt_double::Text(part, 262), "On");
  EXPECT_EQ(RunAdvanced([](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(IsDlgButtonChecked(dialog, 1958), BST_CHECKED);
              EXPECT_TRUE(user.Click(1958));
              user.Ok();
            }),
            1);
  EXPECT_EQ(pt_double::Text(part, 262), "Off");
}

TEST_F(ColorTest, BlackOverPrintWrittenAtOnceForKind20AndDisabledWhenConstrained) {
  Set(72, 20);
  RunAdvanced([&](KeshUiHost& user, HWND dialog) {
    EXPECT_TRUE(user.Click(1958));
    // The dialog is still open here, so for kind 20 the click itself has stored the value.
    EXPECT_EQ(pt_double::Text(part, 262), "On");
    pt_double::Constrain(part, 262, "Off", {{"KeshGradation", "Smooth"}});
    // Adding the constraint does not touch the open dialog; the box is disabled only once picking
    // Smooth brings the conflict about.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1958)));
    EXPECT_TRUE(user.Pick(1235, u"Smooth"));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1958)));
    user.Ok();
  });
}

// With item 30 unsupported, both the entries of list 1614 and the label 1613 must come from item
// 340. Cancel has to leave the method, item 29, at its old "1" although another entry was picked.
TEST_F(ColorTest, IntentFallsBackToItem340AndCancelRestoresTheMethod) {
  pt_double::Unsupported().erase(340);
  pt_double::Unsupported().insert(30);
  pt_double::SetOptions(part, 340, {{"Perceptual", 1, u"Perceptual"}, {"Vivid", 2, u"Vivid"}}, "Perceptual");
  pt_double::SetRow(340, "KeshColorMatching", u"Color Matching(&C):");
  EXPECT_EQ(RunAdvanced([](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(KeshListEntries(GetDlgItem(dialog, 1614)), (std::vector<std::u16string>{u"Perceptual", u"Vivid"}));
              WCHAR label[128] = {};
              GetDlgItemTextW(dialog, 1613, label, 128);
              EXPECT_EQ(std::u16string(label), u"Color Matching(&C):");
              EXPECT_TRUE(user.Pick(1612, u"ICM Handled by Host System"));
              user.Cancel();
            }),
            0);
  EXPECT_EQ(pt_double::Text(part, 29), "1");
}

// CreateDialogParamW returns a window even when the dialog's initialisation fails, so the failure
// shows in the trace and in the empty DWLP_USER slot. The capture has to exist before the dialog
// does, and the test destroys the window itself.
TEST_F(ColorTest, AdvancedWithoutARecordTracesAndFails) {
  DiagCapture trace;
  HWND dialog = CreateDialogParamW(panel, MAKEINTRESOURCEW(DPU_COLORADV_DIALOG), nullptr, dpuColorAdvDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(trace.Contains("UI: OnInitDialog failed at Color Advanced")) << trace.Text();
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 0);
  DestroyWindow(dialog);
}

// Item 163 stays unsupported throughout. What brings the separation boxes back is its row name,
// SupportCMYKSelect, being listed for this model in the printer's dependency file, reached through
// handle 169.
TEST_F(ColorTest, SeparationFromTheModelDependencyXmlAlone) {
  pt_double::Unsupported().insert(163);  // the settings layer does not know it
  Open();
  EXPECT_FALSE(IsWindowVisible(Control(1955)));
  sheet.reset();
  pt_double::SetRow(163, "SupportCMYKSelect", u"CMYK");
  kesh_test::PrinterFolder printer(u"Kesh Separation", "Kesh Colour 5200");
  printer.DependentFiles({"derdep_c5200.xml"})
      .File("derdep_c5200.xml", kesh_test::DependencyXml({{{"Kesh Colour 5200"}, {"SupportCMYKSelect"}, {}}}));
  pt_double::SetHandle(part, 169, printer.Open());
  Open();
  for (int id : {1953, 1954, 1955, 1956, 1957}) EXPECT_TRUE(IsWindowVisible(Control(id))) << id;
}

}  // namespace
