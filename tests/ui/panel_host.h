// The test host of keshpanel: it plays the core printer driver. It loads
// keshpanel.dll with LoadLibraryW, gets both objects through
// DllGetClassObject, publishes the core-helper stand-in of a printer
// (platform/coredriver.h), builds DEVMODEs through the plug-in's DevMode slot,
// and records what the plug-in hands to the common property-sheet UI.
//
//   kesh_test::FixturePrinter printer("kesh-xps");
//   PanelHost host;                         // loads the library
//   ComPtr<IPrintOemUI2> ui = host.NewUi();  // through CLSID_OEMUI's factory
//   host.Publish(ui.get(), printer);         // the core driver's helper, kind 8
//   std::vector<BYTE> dm = host.Devmode(ui.get(), printer);
//
// KESHPANEL_PATH_W names the library (tests/ui/CMakeLists.txt).
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/coredriver.h"
#include "platform/module.h"
#include "platform/printoem.h"
#include "platform/propsheetui.h"

typedef HRESULT (*KeshGetClassObjectProc)(REFCLSID, REFIID, void**);
typedef HRESULT (*KeshCanUnloadNowProc)();

inline constexpr CLSID kClsidOemUi = KeshGuid("ABCE80D7-9F46-11D1-882A-00C04FB961EC");
inline constexpr CLSID kClsidOemPtProvider = KeshGuid("91723892-45D2-48E2-9EC9-562379DAF992");

// An owned interface reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { KeshRelease(p_); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      KeshRelease(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** out() {
    KeshRelease(p_);
    return reinterpret_cast<void**>(&p_);
  }
  void reset() { KeshRelease(p_); }

 private:
  T* p_ = nullptr;
};

// One call the plug-in made through the sheet callback (pfnComPropSheet).
struct SheetCall {
  HANDLE sheet;
  UINT function;
  LPARAM lParam1;
  LPARAM lParam2;
};

// The common property-sheet UI's callback: a test hands Sheet() as
// hComPropSheet and Callback as pfnComPropSheet; every call is recorded and
// answered with `answer`.
class SheetRecorder {
 public:
  static LONG_PTR Callback(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
    auto* self = static_cast<SheetRecorder*>(sheet);
    if (!self) return 0;
    self->calls.push_back({sheet, function, lParam1, lParam2});
    return self->answer;
  }
  HANDLE Sheet() { return this; }

  std::vector<SheetCall> calls;
  LONG_PTR answer = 1;
};

class PanelHost {
 public:
  PanelHost();
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  HMODULE Module() const { return module_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) const;
  HRESULT CanUnloadNow() const;

  // A factory of the class, then CreateInstance for `riid`; null (and a test
  // failure) when any step fails.
  ComPtr<IPrintOemUI2> NewUi(REFCLSID clsid = kClsidOemUi) const;
  ComPtr<IPrintOemPrintTicketProvider> NewProvider(REFCLSID clsid = kClsidOemPtProvider) const;

  // Opens the printer's core driver (kept until the host goes) and publishes
  // its helper of `kind` through PublishDriverInterface.
  HRESULT Publish(IPrintOemUI* ui, const std::u16string& printer, DWORD kind = KESH_CORE_KIND_HELPERUNI);
  KeshCoreDriver* Driver(const std::u16string& printer);

  // A DEVMODE of the printer as the core driver builds it with the plug-in
  // (KeshCoreDriverBuildDevmode), with a printer handle the host opened.
  std::vector<BYTE> Devmode(IPrintOemCommon* plugin, const std::u16string& printer);
  // An application's DEVMODE taken in with OEMDM_CONVERT or OEMDM_MERGE.
  std::vector<BYTE> TakeDevmode(IPrintOemCommon* plugin, const std::u16string& printer,
                                const std::vector<BYTE>& input, DWORD mode);
  // A printer handle with administer access (the spooler's), closed with the host.
  HANDLE Printer(const std::u16string& printer);

 private:
  HMODULE module_ = nullptr;
  KeshGetClassObjectProc getClassObject_ = nullptr;
  KeshCanUnloadNowProc canUnloadNow_ = nullptr;
  std::vector<std::pair<std::u16string, KeshCoreDriver*>> drivers_;
  std::vector<HANDLE> printers_;
};

// The records the core driver hands the plug-in's DocumentPropertySheets and
// DevicePropertySheets: a new OEM heap (destroyed with the records), the
// printer's DEVMODE built with the plug-in, OEMUIPSPARAM over them and
// PROPSHEETUI_INFO (version set, no reason yet) calling `sheet` through
// `callback`. Neither copied nor moved: the records point at each other.
struct SheetRecords {
  SheetRecords(PanelHost& host, IPrintOemCommon* plugin, const std::u16string& printer, HANDLE sheet,
               PFNCOMPROPSHEET callback);
  ~SheetRecords();
  SheetRecords(const SheetRecords&) = delete;
  SheetRecords& operator=(const SheetRecords&) = delete;

  HANDLE heap = nullptr;
  std::vector<BYTE> devmode;
  OEMUIPSPARAM param{};
  PROPSHEETUI_INFO info{};
};
