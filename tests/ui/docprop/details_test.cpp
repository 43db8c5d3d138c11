// The details dialog (template 113) over the settings double: intelligent
// printing processing by PDL kind, print text as black written at OK only,
// the bound graphics-mode and raster lists put back at Cancel.
#include <functional>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/docprop/dpu_paper.h"

namespace {

// Runs the details dialog procedure against the settings double, with the template taken from the
// real panel module. SetUp fills the items the dialog reads and the DetailsParam it gets as its
// init parameter. Run plays a scripted user on the modal dialog and hands back its result, 1 after
// OK and 0 after Cancel. The tests then read the items back from the double through part, so what
// counts is what the dialog wrote and not what it displayed.
class DetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    part = f.Private();
    // Loaded as a data file: the dialog template comes from the module, while the procedure under
    // test is the one linked into the test.
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    pt_double::SetNumber(part, 72, 40);
    pt_double::SetNumber(part, 94, 1);
    pt_double::SetOptions(part, 226, {{"Off", 350, u"Off"}, {"On", 351, u"On"}}, "Off");
    pt_double::SetOptions(part, 201, {{"Vector", 346, u"Vector"}, {"Raster", 347, u"Raster"}}, "Vector");
    // Item 227 starts out unsupported, so only the list of item 201 is bound.
    // BothListsShowAtTheSamePlace lifts this for itself.
    pt_double::Unsupported().insert(227);
    param.signature = DETAILS_SIGNATURE;
    param.context = &f.context;
  }
  void TearDown() override {
    KeshWindowsReset();
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
    // Taking the failures also empties the list, so a script step that failed is charged to this
    // test and not to the next one.
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  // The script has to be registered before the dialog opens, because DialogBoxParamW returns only
  // when the dialog has ended. That is also why the lambda may hold script by reference: it is
  // still alive for the whole call.
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    KeshSetDialogScript(DPU_DETAILS_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      script(user, dialog);
    });
    return DialogBoxParamW(panel, MAKEINTRESOURCEW(DPU_DETAILS_DIALOG), nullptr, dpuDetailsDlgProc,
                           reinterpret_cast<LPARAM>(&param));
  }

  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  DetailsParam param{};
};

TEST_F(DetailsTest, IntelligentPrintingOnlyForKinds20To31) {
  struct Case {
    LONG kind;
    bool shown;
  };
  // Both ends of the range, 20 and 31, and a kind inside it show the control; 40 and 50 lie above
  // it.
  for (const Case& c : {Case{40, false}, Case{30, true}, Case{20, true}, Case{31, true}, Case{50, false}}) {
    SCOPED_TRACE(c.kind);
    pt_double::SetNumber(part, 72, c.kind);
    // A round that shows the control leaves item 94 at 0, so each round has to start from 1 again
    // or the click would turn it the other way.
    pt_double::SetNumber(part, 94, 1);
    // Clearing here means the count below covers this dialog run only.
    pt_double::Writes().clear();
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                EXPECT_EQ(bool(IsWindowVisible(GetDlgItem(dialog, 1220))), c.shown);
                if (c.shown) {
                  EXPECT_TRUE(user.Click(1220));
                }
                user.Ok();
              }),
              1);
    // One write at OK where the control is shown, and none at all where it is hidden: a hidden
    // control must not write its state back over the stored value.
    EXPECT_EQ(pt_double::Writes().count(94), c.shown ? 1u : 0u);
    EXPECT_EQ(pt_double::Number(part, 94), c.shown ? 0 : 1);
  }
}

TEST_F(DetailsTest, CancelLeavesTextAsBlackAndRestoresTheGraphicsMode) {
  // The same two gestures run twice, ended by Cancel and then by OK. The second run also depends
  // on the first having restored everything: had item 226 stayed at On, the click would have
  // switched it to Off.
  EXPECT_EQ(Run([](KeshUiHost& user, HWND) {
              EXPECT_TRUE(user.Click(1223));
              EXPECT_TRUE(user.Pick(1226, u"Raster"));
              user.Cancel();
            }),
            0);
  EXPECT_EQ(pt_double::Text(part, 226), "Off");
  EXPECT_EQ(pt_double::Text(part, 201), "Vector");
  EXPECT_EQ(Run([](KeshUiHost& user, HWND) {
              EXPECT_TRUE(user.Click(1223));
              EXPECT_TRUE(user.Pick(1226, u"Raster"));
              user.Ok();
            }),
            1);
  EXPECT_EQ(pt_double::Text(part, 226), "On");
  EXPECT_EQ(pt_double::Text(part, 201), "Raster");
}

TEST_F(DetailsTest, BothListsShowAtTheSamePlace) {
  // With item 227 supported as well, both lists are bound and visible in the same dialog.
  pt_double::Unsupported().erase(227);
  pt_double::SetOptions(part, 227, {{"Normal", 442, u"Normal"}, {"Fine", 443, u"Fine"}}, "Normal");
  Run([](KeshUiHost& user, HWND dialog) {
    RECT graphics{}, raster{};
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1226)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1237)));
    GetWindowRect(GetDlgItem(dialog, 1226), &graphics);
    GetWindowRect(GetDlgItem(dialog, 1237), &raster);
    // Only the top left corners are compared; the two lists may differ in size.
    EXPECT_EQ(graphics.left, raster.left);
    EXPECT_EQ(graphics.top, raster.top);
    user.Cancel();
  });
}

TEST_F(DetailsTest, WithoutARecordTracesAndFails) {
  // The capture must exist before the dialog does, since the trace is written while the dialog is
  // being created.
  DiagCapture trace;
  // The init parameter is 0 instead of a DetailsParam. The modeless call is used because it
  // returns the window at once, with no script needed to end it; the window is still made although
  // its initialisation failed.
  HWND dialog = CreateDialogParamW(panel, MAKEINTRESOURCEW(DPU_DETAILS_DIALOG), nullptr, dpuDetailsDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(trace.Contains("UI: OnInitDialog failed at Details")) << trace.Text();
  DestroyWindow(dialog);
}

}  // namespace
