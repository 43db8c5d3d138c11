// The margin dialog (template 112 of keshpanel) over the settings double:
// what it shows for stored shifts, what OK writes, the binding-margin group
// by duplex, and that Cancel writes nothing.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/docprop/dpu_margin.h"

namespace {

class MarginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    KeshHtmlHelpReset();
    part = f.Private();
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    pt_double::SetNumber(part, 46, 0);
    pt_double::SetNumber(part, 47, 0);
    pt_double::SetNumber(part, 49, 0);
    Duplex("LongEdge");
    pt_double::SetOptions(part, 301, {{"PORTRAIT", 231, u"Portrait"}, {"LANDSCAPE", 232, u"Landscape"}}, "PORTRAIT");
    param.signature = MARGIN_SIGNATURE;
    param.context = &f.context;
  }
  void TearDown() override {
    KeshWindowsReset();
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }

  void Duplex(const std::string& current) {
    pt_double::SetOptions(part, 249, {{"None", 111, u"Off"}, {"LongEdge", 112, u"Long Edge"}}, current);
  }
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    KeshSetDialogScript(DPU_MARGIN_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      script(user, dialog);
    });
    return DialogBoxParamW(panel, MAKEINTRESOURCEW(DPU_MARGIN_DIALOG), nullptr, dpuMarginDlgProc,
                           reinterpret_cast<LPARAM>(&param));
  }
  static std::string Text(HWND dialog, int id) {
    WCHAR text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return KeshUtf8FromWide(text);
  }
  static bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)); }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  SHORT Stored(DWORD id) { return SHORT(pt_double::Number(part, id)); }

  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  MarginParam param{};
};

TEST_F(MarginDialogTest, StoredShiftsShownAndWrittenBackCorrected) {
  const struct {
    LONG stored;
    const char* shown;
    SHORT written;
  } cases[] = {{-30, "-30", -30}, {800, "800", 500}, {0, "0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    pt_double::SetNumber(part, 46, c.stored);
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), c.shown);
                EXPECT_EQ(Text(dialog, DPU_MARGIN_VERTICAL), "0");
                user.Ok();
              }),
              1);
    EXPECT_EQ(Stored(46), c.written);
    EXPECT_EQ(param.horizontalMin, -500);
    EXPECT_EQ(param.bindingMax, 500);
  }
}

TEST_F(MarginDialogTest, CancelAfterSpinningWritesNothing) {
  pt_double::SetNumber(part, 47, 20);
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              user.Spin(1924, 3);
              user.Spin(1925, -2);
              user.Spin(1926, 4);
              EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "3");
              user.Cancel();
            }),
            0);
  EXPECT_TRUE(pt_double::Writes().empty());
  EXPECT_EQ(Stored(47), 20);
}

TEST_F(MarginDialogTest, SpunValuesWrittenAtOk) {
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND) {
              user.Spin(1924, 3);
              user.Spin(1925, -2);
              user.Spin(1926, 4);
              user.Ok();
            }),
            1);
  EXPECT_EQ(Stored(46), 3);
  EXPECT_EQ(Stored(47), -2);
  EXPECT_EQ(Stored(49), 4);
}

TEST_F(MarginDialogTest, BindingGroupByDuplex) {
  // Two-sided: shown and free.
  Run([&](KeshUiHost& user, HWND dialog) {
    for (int id : {1230, 1736, 1737, 1926}) {
      EXPECT_TRUE(Shown(dialog, id)) << id;
      EXPECT_TRUE(Enabled(dialog, id)) << id;
    }
    EXPECT_TRUE(KeshUiSnapshot(user, "margin_duplex"));
    user.Cancel();
  });
  // One-sided: shown but disabled, its value still written at OK.
  Duplex("None");
  pt_double::SetNumber(part, 49, 120);
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              for (int id : {1230, 1736, 1737, 1926}) {
                EXPECT_TRUE(Shown(dialog, id)) << id;
                EXPECT_FALSE(Enabled(dialog, id)) << id;
              }
              EXPECT_EQ(Text(dialog, DPU_MARGIN_BINDING), "120");
              user.Ok();
            }),
            1);
  EXPECT_EQ(pt_double::Writes().count(49), 1u);
  EXPECT_EQ(Stored(49), 120);
  // Without the duplex feature: hidden, the shifts still work in -500..500.
  pt_double::Unsupported().insert(249);
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              for (int id : {1230, 1736, 1737, 1926}) EXPECT_FALSE(Shown(dialog, id)) << id;
              EXPECT_TRUE(Shown(dialog, DPU_MARGIN_HORIZONTAL));
              user.Spin(1924, -600);
              user.Spin(1925, 600);
              EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "-500");
              EXPECT_EQ(Text(dialog, DPU_MARGIN_VERTICAL), "500");
              user.Ok();
            }),
            1);
  EXPECT_EQ(Stored(46), -500);
  EXPECT_EQ(Stored(47), 500);
}

// Both pictures are drawn with their masks for either orientation.
TEST_F(MarginDialogTest, BothPicturesPaintedForEitherOrientation) {
  const auto painted = [&]() {
    size_t calls = 0;
    Run([&](KeshUiHost& user, HWND) {
      KeshGdiJournalEnable(true);
      KeshGdiJournalTake();
      user.Paint();
      for (const std::string& line : KeshGdiJournalTake())
        if (line.rfind("StretchDIBits", 0) == 0) ++calls;
      KeshGdiJournalEnable(false);
      user.Cancel();
    });
    return calls;
  };
  EXPECT_EQ(painted(), 4u);
  pt_double::SetOptions(part, 301, {{"PORTRAIT", 231, u"Portrait"}, {"LANDSCAPE", 232, u"Landscape"}}, "LANDSCAPE");
  EXPECT_EQ(painted(), 4u);
}

TEST_F(MarginDialogTest, WithoutARecordTheDialogHasNoValues) {
  KeshSetDialogScript(DPU_MARGIN_DIALOG, [&](HWND dialog) {
    EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "");
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(DialogBoxParamW(panel, MAKEINTRESOURCEW(DPU_MARGIN_DIALOG), nullptr, dpuMarginDlgProc, 0), 0);
}

}  // namespace
