// The user-defined media dialog (template 4000) over the settings double and
// a printer folder of the spooler stand-in: its bins and media types are what
// DeviceCapabilitiesW reports, matched by name against the lists' texts.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/docprop/dpu_paper.h"

namespace {

// Opens the dialog modally with a scripted user at the controls, then compares the settings it
// leaves behind with what was stored before. SetUp gives the printer folder and the settings
// double the same names but mostly different numbers, so a stored number shows which of the two it
// came from. Each test may adjust items first, then calls Run, whose script works the controls and
// must end with Ok or Cancel. Run's result and the items read through Number afterwards are the
// evidence, because the dialog is gone by then.
constexpr char kLongName[] = "Heavyweight Coated Paper 2 Ply";  // 30 characters

// The dialog gets raw pointers into this fixture (param, work and the context in f), so they have
// to outlive the modal call; as members they do.
class UdmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    KeshHtmlHelpReset();
    // One folder per test and process: ctest runs the cases side by side.
    folder = ::testing::TempDir() + "udm_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::ofstream caps(folder + "/capabilities.txt");
    caps << "bin\t15\tAuto Select\nbin\t66\tTray 1\nbin\t257\tBypass Tray\n"
         << "media\t101\tPlain\nmedia\t102\tLabels\nmedia\t103\t" << kLongName << "\n";
    // Closing flushes the list to disk before the printer is registered; otherwise the lines could
    // still sit in the stream's buffer when the folder is read.
    caps.close();
    ASSERT_TRUE(KeshSpoolerAddPrinter(u"UDM Fixture", folder.c_str()));
    part = f.Private();
    // Loaded as data only: the module supplies the dialog template, and none of its code runs.
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    pt_double::SetText(part, 168, "UDM Fixture");
    pt_double::SetText(part, 96, "A4");
    pt_double::SetNumber(part, 299, 222);
    // Bypass Tray is 67 here but 257 at the printer, and the media below are 49 to 51 against 101
    // to 103. Only the texts agree, so they are the link between the two sets.
    pt_double::SetOptions(part, 243, {{"Auto", 15, u"Auto Select"}, {"Tray1", 66, u"Tray 1"},
                                      {"Bypass", 67, u"Bypass Tray"}}, "Auto");
    pt_double::SetOptions(part, 242, {{"STANDARD", 49, u"Plain"}, {"Labels", 50, u"Labels"},
                                      {"Heavy", 51, KeshWideFromUtf8(kLongName)}}, "STANDARD");
    // Three rows of switch, bin and media: 78, 80, 79 for the first page, 81, 83, 82 for the last
    // and 84, 86, 85 for the others. The last row starts switched off.
    Set(78, 1);
    Set(80, 66);
    Set(79, 102);
    Set(81, 0);
    Set(83, 257);
    Set(82, 101);
    Set(84, 1);
    Set(86, 15);
    Set(85, 101);
    work.fill(0);
    param.signature = UDMPARAM_SIGNATURE;
    param.context = &f.context;
    param.work = work.data();
  }
  // Runs even when an ASSERT in SetUp stopped it early, hence the null check on panel. Windows go
  // first, while the printer and the module they use still exist.
  void TearDown() override {
    KeshWindowsReset();
    KeshSpoolerRemovePrinter(u"UDM Fixture");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  void Set(DWORD id, LONG value) { pt_double::SetNumber(part, id, value); }
  LONG Number(DWORD id) { return pt_double::Number(part, id); }
  // The zeroed buffer makes a missing control read as an empty string; text beyond 127 characters
  // is cut.
  static std::u16string Text(HWND dialog, int id) {
    WCHAR text[128] = {};
    GetDlgItemTextW(dialog, id, text, 128);
    return text;
  }
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    // Registered before the dialog opens, because DialogBoxParamW does not return until the dialog
    // has ended. That also keeps the captured reference to script valid while it runs.
    KeshSetDialogScript(DPU_UDM_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      script(user, dialog);
    });
    // The return value is the dialog's own result: the tests expect 0 after Ok and 1 after Cancel.
    return DialogBoxParamW(panel, MAKEINTRESOURCEW(DPU_UDM_DIALOG), nullptr, dpuUdmDlgProc,
                           reinterpret_cast<LPARAM>(&param));
  }

  std::string folder;
  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  std::array<BYTE, DPU_UDM_WORK_BYTES> work{};
  UdmParam param{};
};

// Item 82 starts at 101 and ends at 102 though only the first page's list was picked: the media
// lists share one feature, and Labels is 102 at the printer, not the option's 50. Likewise 83 goes
// from 257 to 66.
TEST_F(UdmTest, OkWritesThePrintersNumbersOfTheListsTexts) {
  EXPECT_EQ(Run([](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(Text(dialog, 4018), u"A4");
              EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 4005)));
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4007)));  // last page off
              EXPECT_TRUE(user.Pick(4005, u"Tray 1"));
              EXPECT_TRUE(user.Pick(4004, u"Labels"));
              EXPECT_TRUE(KeshUiSnapshot(user, "udm_open"));
              // First page off: both its lists at once, their numbers still written.
              EXPECT_TRUE(user.Click(4001));
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4005)));
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4004)));
              // Every source list shows the one input-bin feature.
              EXPECT_EQ(Text(dialog, 4007), u"Tray 1");
              user.Ok();
            }),
            0);
  EXPECT_EQ(Number(78), 0);
  EXPECT_EQ(Number(80), 66);
  EXPECT_EQ(Number(79), 102);
  EXPECT_EQ(Number(83), 66);
  EXPECT_EQ(Number(82), 102);
}

// Item 84 starts at 1, so the final 0 shows that OK stores the switch as the booklet forced it,
// without a click.
TEST_F(UdmTest, BookletTurnsTheOtherPagesRowOff) {
  Set(299, 228);
  Run([](KeshUiHost& user, HWND dialog) {
    EXPECT_EQ(IsDlgButtonChecked(dialog, 4003), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4003)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4008)));
    user.Ok();
  });
  EXPECT_EQ(Number(84), 0);
}

// Item 85 starts at 101 and ends at 0, so a name that finds no match overwrites the old number.
// The 30-character name gets 0 although the printer lists it as 103. Bin 999 gives way to 15, the
// number of the Auto Select text shown.
TEST_F(UdmTest, LongMediaNamesAndUnknownBinsStoreNothing) {
  Set(86, 999);  // the printer has no such bin
  EXPECT_EQ(Run([](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(Text(dialog, 4009), u"Auto Select");  // the binding's entry
              EXPECT_TRUE(user.Pick(4008, KeshWideFromUtf8(kLongName)));
              user.Ok();
            }),
            0);
  EXPECT_EQ(Number(85), 0);
  EXPECT_EQ(Number(86), 15);
}

// Painting alone writes both features, so Cancel has something to undo even when the user changed
// nothing.
TEST_F(UdmTest, PaintingStoresTheOtherListsAndCancelPutsThemBack) {
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND) {
              user.Paint();
              EXPECT_NE(pt_double::Writes().count(242), 0u);
              EXPECT_NE(pt_double::Writes().count(243), 0u);
              user.Cancel();
            }),
            1);
  EXPECT_EQ(pt_double::Text(part, 243), "Auto");
  EXPECT_EQ(pt_double::Text(part, 242), "STANDARD");
}

// The dialog's help button is shown with a help path but opens no topic and
// changes nothing.
TEST_F(UdmTest, HelpButtonDoesNothing) {
  pt_double::SetText(part, 126, "C:\\help\\");
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              ASSERT_TRUE(IsWindowVisible(GetDlgItem(dialog, 9)));
              ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 9)));
              const std::vector<BYTE> block = f.block;
              const auto workBefore = work;
              const std::u16string first = Text(dialog, 4005), media = Text(dialog, 4004);
              // Drops the writes made while opening, so that the later check sees only those
              // caused by the click.
              pt_double::Writes().clear();
              EXPECT_TRUE(user.Click(9));
              EXPECT_TRUE(KeshHtmlHelpCalls().empty());
              EXPECT_TRUE(pt_double::Writes().empty());
              EXPECT_EQ(f.block, block);
              EXPECT_EQ(work, workBefore);
              EXPECT_TRUE(IsWindow(dialog));
              EXPECT_EQ(Text(dialog, 4005), first);
              EXPECT_EQ(Text(dialog, 4004), media);
              EXPECT_EQ(IsDlgButtonChecked(dialog, 4001), BST_CHECKED);
              user.Cancel();
            }),
            1);
  EXPECT_TRUE(KeshHtmlHelpCalls().empty());
}

}  // namespace
