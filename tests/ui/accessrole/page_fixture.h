// A document or device sheet's page as keshpanel shows it: the fixture
// printer "kesh-xps" with the job-code and codec stand-ins in its "3" folder
// and a model-dependency XML listing the items a test names, its core driver
// and DEVMODE, keshpanel's resources (loaded as data) as item 167, a settings
// context over them and the property-sheet host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/spooler.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/platform/ui_shot.h"
#include "tests/printer_folder.h"
#include "tests/ui/accessrole/jc_store.h"
#include "ui/oemcom.h"

namespace page_test {

inline void FailFromWindows(const char* text) { ADD_FAILURE() << text; }

class PageSession {
 public:
  // `depflags`: the items the model-dependency XML lists; `pdl`: "DriverPDL"
  // and the DEVMODE's driver kind (kesh-xps is 40).
  explicit PageSession(const std::vector<std::string>& depflags, DWORD pdl = 40, const std::string& gpdExtra = "",
                       std::u16string name = u"Kesh Job Page")
      : printer_("kesh-xps", std::move(name)) {
    KeshWindowsReset();
    KeshUiSetFailureHandler(FailFromWindows);
    dir_ = printer_.Folder() + "/jobcode";
    std::filesystem::create_directories(dir_);
    setenv("KESH_JOBCODE_DIR", dir_.c_str(), 1);
    printer_.Link("DERJC64.DLL", KESH_JOBCODE_STUB).Link("DPSJC64.dll", KESH_CODEC_STUB);
    if (!gpdExtra.empty()) printer_.Append(printer_.DataFile(), gpdExtra);
    std::string model = KeshSpoolerDriverEntry(printer_.Name().c_str(), "Name");
    printer_.File("derdep_jobrole.xml", kesh_test::DependencyXml({{{model}, depflags, {}}}))
        .DependentFiles({"derdep_jobrole.xml"});
    std::ofstream(printer_.Folder() + "/printer-data.txt", std::ios::trunc)
        << "DriverPDL\tREG_DWORD\t" << pdl << "\n";
  }
  ~PageSession() {
    sheet_.reset();
    if (context) dalDestroyHandle(context);
    if (helper_) static_cast<IUnknown*>(helper_)->Release();
    if (driver_) KeshCoreDriverClose(driver_);
    if (handle) ClosePrinter(handle);
    if (panel) FreeLibrary(panel);
    unsetenv("KESH_JOBCODE_DIR");
    KeshWindowsReset();
    KeshUiSetFailureHandler(nullptr);
  }

  kesh_test::PrinterFolder& Printer() { return printer_; }
  const std::string& JobCodeDir() const { return dir_; }

  // Opens the printer, its core driver, the DEVMODE and the context; the
  // private part is then the test's to fill before the page is made.
  void Open() {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    std::u16string n = printer_.Name();
    ASSERT_TRUE(OpenPrinterW(n.data(), &handle, &defaults));
    ASSERT_EQ(KeshCoreDriverOpen(n.c_str(), &driver_), S_OK) << KeshCoreDriverLastError();
    ASSERT_EQ(KeshCoreDriverGetHelper(driver_, KESH_CORE_KIND_HELPERUNI, &helper_), S_OK);
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    IOemCB* plugin = new IOemCB();
    ASSERT_EQ(KeshCoreDriverBuildDevmode(driver_, plugin, handle, panel, &devmode), S_OK);
    plugin->Release();
    KeshCoreDriverSetCurrentDevmode(driver_, reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
    sheet_ = std::make_unique<KeshPropertySheet>();
    param_.cbSize = sizeof param_;
    param_.hPrinter = handle;
    param_.pPrinterName = printer_.Name().c_str();
    param_.hModule = panel;
    param_.pPublicDM = devmode.data();
    param_.pOEMDM = devmode.data() + sizeof(DEVMODEW) + KeshCoreDriverCorePartSize(driver_);
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.hComPropSheet = sheet_->Handle();
    info.pfnComPropSheet = KeshPropertySheet::Callback;
    info.lParamInit = reinterpret_cast<intptr_t>(&param_);
    info.UserData = reinterpret_cast<uintptr_t>(&record);
    ASSERT_EQ(dalCreateHandle(&info, KESH_CORE_KIND_HELPERUNI, helper_, &context), S_OK);
    record.module = panel;
    record.settings = context;
    record.privateDevmode = context->private_devmode;
    record.sheetHandle = sheet_->Handle();
    record.sheetCallback = KeshPropertySheet::Callback;
  }

  // Files a page record (its title freed as the plug-in's caller does) and shows it.
  bool Show(PROPSHEETPAGEW& page) {
    KeshPropertySheet::Callback(sheet_->Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    if (page.pszTitle) GlobalFree(const_cast<WCHAR*>(page.pszTitle));
    return sheet_->Open(sheet_->PageCount() - 1);
  }
  KeshPropertySheet& Sheet() { return *sheet_; }
  KeshUiHost User() { return KeshUiHost(*sheet_); }
  HWND Page() { return sheet_->CurrentPage(); }
  BYTE* PrivateBytes() { return reinterpret_cast<BYTE*>(context->private_devmode); }
  std::vector<BYTE> PrivateCopy() {
    return std::vector<BYTE>(PrivateBytes(), PrivateBytes() + OEM_PRIVATE_DEVMODE_SIZE);
  }
  int Changes() const {
    int n = 0;
    for (const auto& e : sheet_->Events()) n += e.kind == KeshPropertySheet::Event::kChanged;
    return n;
  }

  // The stand-in's job-code store of this printer.
  std::string StorePath() const { return jc_store::Path(dir_, printer_.Name()); }
  void Control(const std::string& text) { std::ofstream(dir_ + "/control.txt", std::ios::trunc) << text; }
  std::string Log() const {
    std::ifstream in(dir_ + "/log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  HANDLE handle = nullptr;
  HMODULE panel = nullptr;
  std::vector<BYTE> devmode;
  UiSessionRecord record{};
  DalContext* context = nullptr;

 private:
  kesh_test::FixturePrinter printer_;
  std::string dir_;
  KeshCoreDriver* driver_ = nullptr;
  void* helper_ = nullptr;
  OEMUIPSPARAM param_{};
  std::unique_ptr<KeshPropertySheet> sheet_;
};

// A control's line of the host's dump.
inline std::string DumpLine(const KeshUiHost& host, int id) {
  std::string dump = host.Dump(), prefix = std::to_string(id) + " ";
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) return line;
    at = end + 1;
  }
  return "";
}
inline bool Visible(const KeshUiHost& h, int id) { return DumpLine(h, id).find("visible=1") != std::string::npos; }
inline bool Enabled(const KeshUiHost& h, int id) { return DumpLine(h, id).find("enabled=1") != std::string::npos; }
inline bool Checked(const KeshUiHost& h, int id) { return DumpLine(h, id).find("checked=1") != std::string::npos; }

// A folder KESH_UI_SNAPSHOTS names while it lives, for one test's snapshots.
class SnapshotFolder {
 public:
  explicit SnapshotFolder(const std::string& name)
      : path_(testing::TempDir() + "kesh_snapshots_" + name + "_" + std::to_string(getpid())) {
    setenv("KESH_UI_SNAPSHOTS", path_.c_str(), 1);
  }
  ~SnapshotFolder() {
    unsetenv("KESH_UI_SNAPSHOTS");
    std::filesystem::remove_all(path_);
  }
  // The step's snapshot as the page tests write it, its PNG read back with libpng.
  kesh_test::Image Snap(KeshUiHost& host, const std::string& step) {
    EXPECT_TRUE(KeshUiSnapshot(host, step));
    return kesh_test::ReadPng(path_ + "/" + step + ".png");
  }
  // Every dump file of the folder, one after the other.
  std::string Dumps() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      if (entry.path().extension() == ".txt") {
        std::ifstream in(entry.path());
        all.append(std::istreambuf_iterator<char>(in), {});
      }
    return all;
  }

 private:
  std::string path_;
};

// The step's PNG shows each password edit as the same edit unmasked holding
// one '*' per character, never as it holding its text.
inline void ExpectMaskedInPng(SnapshotFolder& folder, KeshUiHost& host, const std::string& step,
                              std::initializer_list<int> edits) {
  const kesh_test::Image image = folder.Snap(host, step);
  ASSERT_GT(image.width, 0);
  for (int id : edits) {
    SCOPED_TRACE(step + " " + std::to_string(id));
    const kesh_test::PasswordPixels shown = kesh_test::ComparePasswordEdit(image, host, id);
    EXPECT_TRUE(shown.likeStars);
    EXPECT_FALSE(shown.likeText);
  }
}

}  // namespace page_test
