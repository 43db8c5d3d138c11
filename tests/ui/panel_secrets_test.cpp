// The locked-print password stays out of every trace: a locked-print DEVMODE
// goes through CONVERT, MERGE and a document sheet's INIT and DESTROY on the
// loaded library while the diagnostic output is captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/heap.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"

namespace {

constexpr char kPassword[] = "Zq7341x";  // 8 bytes with the terminator: fits field 259
constexpr size_t kPasswordAt = 259, kUserIdAt = 216, kJobTypeAt = 212;

// The private part of a DEVMODE the host built.
BYTE* PrivatePart(std::vector<BYTE>& dm, KeshCoreDriver* driver) {
  return dm.data() + sizeof(DEVMODEW) + KeshCoreDriverCorePartSize(driver);
}

TEST(PanelSecrets, PasswordNeverTraced) {
  namespace fs = std::filesystem;
  const fs::path temp = fs::temp_directory_path() / ("kesh-secrets-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", temp.c_str(), 1);  // the flag file goes here

  kesh_test::FixturePrinter printer("kesh-xps", u"Kesh Panel Secrets");
  PanelHost host;
  DiagCapture diag;
  {
    ComPtr<IPrintOemUI2> ui = host.NewUi();
    ASSERT_TRUE(ui);
    ASSERT_EQ(host.Publish(ui.get(), printer.Name()), S_OK);
    KeshCoreDriver* driver = host.Driver(printer.Name());

    // The application's locked-print DEVMODE.
    std::vector<BYTE> app = host.Devmode(ui.get(), printer.Name());
    ASSERT_FALSE(app.empty());
    BYTE* part = PrivatePart(app, driver);
    const WORD locked = 13;
    std::memcpy(part + kJobTypeAt, &locked, 2);
    std::memcpy(part + kUserIdAt, "user1", 6);
    std::memcpy(part + kPasswordAt, kPassword, sizeof kPassword);

    for (DWORD mode : {OEMDM_CONVERT, OEMDM_MERGE}) {
      std::vector<BYTE> taken = host.TakeDevmode(ui.get(), printer.Name(), app, mode);
      ASSERT_FALSE(taken.empty());
      EXPECT_EQ(0, std::memcmp(PrivatePart(taken, driver) + kPasswordAt, kPassword, sizeof kPassword))
          << "the password is carried (mode " << mode << ")";
    }

    // A document sheet over that DEVMODE: INIT, then DESTROY.
    HANDLE heap = HeapCreate(0, 0, 0);
    std::u16string name = printer.Name();
    OEMUIPSPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = host.Printer(name);
    param.pPrinterName = name.c_str();
    param.hModule = host.Module();
    param.hOEMHeap = heap;
    param.pPublicDM = app.data();
    param.pOEMDM = part;
    SheetRecorder sheet;
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Version = 0x100;
    info.hComPropSheet = sheet.Sheet();
    info.pfnComPropSheet = &SheetRecorder::Callback;
    info.lParamInit = reinterpret_cast<intptr_t>(&param);
    info.Reason = PROPSHEETUI_REASON_INIT;
    ui->DocumentPropertySheets(&info, 0);
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    ui->DocumentPropertySheets(&info, 0);
    HeapDestroy(heap);
  }
  const std::string text = diag.Text();
  EXPECT_TRUE(text.find(kPassword) == std::string::npos) << "a trace carries the password";
  EXPECT_TRUE(text.find("Zq7341") == std::string::npos) << "a trace carries part of the password";

  if (oldTmp) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
}

}  // namespace
