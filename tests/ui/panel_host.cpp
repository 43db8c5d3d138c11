/*
 * Plays the printing system towards the plug-in library. The constructor loads it and finds its
 * two exports, and the object makers go through a class factory obtained from one of them.
 * Publish, Devmode and TakeDevmode share a core driver per printer name, opened on first use and
 * kept in the host. Printer handles also collect there until the destructor closes them. Plug-in
 * objects must be released before the host goes, because their code lives in the library it frees.
 */
#include "tests/ui/panel_host.h"

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "platform/spooler.h"

PanelHost::PanelHost() {
  // The empty u literal makes the adjoining path literal UTF-16 at compile time.
  module_ = LoadLibraryW(u"" KESHPANEL_PATH_W);
  EXPECT_NE(module_, nullptr) << "keshpanel.dll did not load";
  // Both export pointers stay null here, so later calls answer E_UNEXPECTED instead of jumping
  // through null.
  if (!module_) return;
  getClassObject_ = reinterpret_cast<KeshGetClassObjectProc>(GetProcAddress(module_, "DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<KeshCanUnloadNowProc>(GetProcAddress(module_, "DllCanUnloadNow"));
  EXPECT_NE(getClassObject_, nullptr);
  EXPECT_NE(canUnloadNow_, nullptr);
}

PanelHost::~PanelHost() {
  for (HANDLE h : printers_) ClosePrinter(h);
  for (auto& d : drivers_) KeshCoreDriverClose(d.second);
  if (module_) FreeLibrary(module_);
}

HRESULT PanelHost::GetClassObject(REFCLSID clsid, REFIID riid, void** object) const {
  return getClassObject_ ? getClassObject_(clsid, riid, object) : E_UNEXPECTED;
}

HRESULT PanelHost::CanUnloadNow() const { return canUnloadNow_ ? canUnloadNow_() : E_UNEXPECTED; }

ComPtr<IPrintOemUI2> PanelHost::NewUi(REFCLSID clsid) const {
  ComPtr<IClassFactory> factory;
  ComPtr<IPrintOemUI2> ui;
  // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
  // result; the null check below covers the failure.
  EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, factory.out()), S_OK);
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI2, ui.out()), S_OK);
  }
  return ui;
}

ComPtr<IPrintOemPrintTicketProvider> PanelHost::NewProvider(REFCLSID clsid) const {
  ComPtr<IClassFactory> factory;
  ComPtr<IPrintOemPrintTicketProvider> pt;
  EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, factory.out()), S_OK);
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemPrintTicketProvider, pt.out()), S_OK);
  }
  return pt;
}

KeshCoreDriver* PanelHost::Driver(const std::u16string& printer) {
  // Reusing the open driver keeps a published helper and later DEVMODEs on one core driver. A
  // failed open is not stored, so the next call tries again.
  for (auto& d : drivers_)
    if (d.first == printer) return d.second;
  KeshCoreDriver* driver = nullptr;
  EXPECT_EQ(KeshCoreDriverOpen(printer.c_str(), &driver), S_OK) << KeshCoreDriverLastError();
  if (driver) drivers_.emplace_back(printer, driver);
  return driver;
}

HRESULT PanelHost::Publish(IPrintOemUI* ui, const std::u16string& printer, DWORD kind) {
  KeshCoreDriver* driver = Driver(printer);
  if (!driver) return E_FAIL;
  IUnknown* helper = nullptr;
  HRESULT hr = KeshCoreDriverGetHelper(driver, kind, reinterpret_cast<void**>(&helper));
  if (FAILED(hr)) return hr;
  hr = ui->PublishDriverInterface(helper);
  // Drops the host's own reference whether or not publishing succeeded.
  helper->Release();
  return hr;
}

HANDLE PanelHost::Printer(const std::u16string& printer) {
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  // OpenPrinterW takes a non-const name, hence the writable copy.
  std::u16string name = printer;
  EXPECT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
  // Handles are not shared: each successful call adds one.
  if (h) printers_.push_back(h);
  return h;
}

std::vector<BYTE> PanelHost::Devmode(IPrintOemCommon* plugin, const std::u16string& printer) {
  std::vector<BYTE> devmode;
  KeshCoreDriver* driver = Driver(printer);
  if (driver) {
    EXPECT_EQ(KeshCoreDriverBuildDevmode(driver, plugin, Printer(printer), module_, &devmode), S_OK);
  }
  return devmode;
}

std::vector<BYTE> PanelHost::TakeDevmode(IPrintOemCommon* plugin, const std::u16string& printer,
                                         const std::vector<BYTE>& input, DWORD mode) {
  std::vector<BYTE> devmode;
  KeshCoreDriver* driver = Driver(printer);
  if (driver) {
    EXPECT_EQ(KeshCoreDriverTakeDevmode(driver, plugin, Printer(printer), module_,
                                        reinterpret_cast<const DEVMODEW*>(input.data()), DWORD(input.size()), mode,
                                        &devmode),
              S_OK);
  }
  return devmode;
}

SheetRecords::SheetRecords(PanelHost& host, IPrintOemCommon* plugin, const std::u16string& printer, HANDLE sheet,
                           PFNCOMPROPSHEET callback)
    : heap(HeapCreate(0, 0, 0)), devmode(host.Devmode(plugin, printer)) {
  param.cbSize = sizeof param;
  param.hPrinter = host.Printer(printer);
  param.pPrinterName = printer.c_str();
  param.hOEMHeap = heap;
  param.pPublicDM = reinterpret_cast<DEVMODEW*>(devmode.data());
  // The private part closes the DEVMODE.
  if (devmode.size() >= 3072) param.pOEMDM = devmode.data() + devmode.size() - 3072;
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.hComPropSheet = sheet;
  info.pfnComPropSheet = callback;
  info.lParamInit = reinterpret_cast<intptr_t>(&param);
}

// Frees whatever is still allocated in the heap, so page data from it must not be used afterwards.
SheetRecords::~SheetRecords() { HeapDestroy(heap); }
