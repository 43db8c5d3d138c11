// keshpanel's COM objects: the class factory (IOemCF), the UI plug-in object
// (IOemCB, IPrintOemUI2) and the print-ticket provider (IOemPT).
#pragma once

#include <atomic>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "platform/printoem.h"

// Declares three COM objects: the factory IOemCF creates either an IOemCB for the UI calls or an
// IOemPT for print tickets. Each starts with one reference, owned by its creator, and deletes
// itself when Release brings the count to 0. IOemCB and IOemPT keep a helper published by the host
// along with its kind, and pass them to their workers. IOemCB also remembers the interface version
// asked for and two UI values that steer the hiding of standard pages.
class IOemCB final : public IPrintOemUI2 {
 public:
  IOemCB();
  ~IOemCB();
  // A copy would hold m_helper without a reference of its own, and its destructor would lower the
  // live-object count that no constructor had raised.
  IOemCB(const IOemCB&) = delete;
  IOemCB& operator=(const IOemCB&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override;
  HRESULT DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) override;
  HRESULT PublishDriverInterface(IUnknown* pIUnknown) override;
  HRESULT CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) override;
  HRESULT DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) override;
  HRESULT DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) override;
  HRESULT DevQueryPrintEx(POEMUIOBJ, DEVQUERYPRINT_INFO*, DEVMODEW*, PVOID) override;
  HRESULT DeviceCapabilities(POEMUIOBJ, HANDLE, LPWSTR, WORD, PVOID, DEVMODEW*, PVOID, DWORD, DWORD*) override;
  HRESULT UpgradePrinter(DWORD, PBYTE) override;
  HRESULT PrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) override;
  HRESULT DriverEvent(DWORD, DWORD, LPBYTE, LPARAM) override;
  HRESULT QueryColorProfile(HANDLE, POEMUIOBJ, DEVMODEW*, PVOID, ULONG, PVOID, ULONG*, FLONG*) override;
  HRESULT FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override;
  HRESULT UpdateExternalFonts(HANDLE, HANDLE, LPWSTR) override;
  HRESULT QueryJobAttributes(HANDLE hPrinter, DEVMODEW* pDevmode, DWORD dwLevel, LPBYTE lpAttributeInfo) override;
  HRESULT HideStandardUI(DWORD dwMode) override;
  HRESULT DocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut,
                        INT* piResult) override;

  // Test probes.
  DWORD HelperKind() const { return m_helperKind; }
  DWORD RequestedVersion() const { return m_version; }
  DWORD DeviceUiValue() const { return m_deviceUi; }
  DWORD DocumentUiValue() const { return m_documentUi; }

 private:
  // Reads UI values 10 and 11 through `context` into the caches that are still 0.
  void FillUiCaches(DalContext* context);
  HRESULT PropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, bool document);

  // An owned reference. m_helperKind tells which of the two interfaces it is, so the two must
  // change together.
  IUnknown* m_helper = nullptr;  // IPrintCoreHelperUni or IPrintOemDriverUI
  // 0 until QueryInterface is asked for IPrintOemUI (1) or IPrintOemUI2 (2).
  DWORD m_version = 0;
  DWORD m_helperKind = 0;
  // Nonzero from the start, so FillUiCaches leaves it alone unless it has been set to 0 through
  // the address given to PrinterEvent's worker.
  DWORD m_deviceUi = 2;
  // 0 means not yet read; 1 is the value that lets HideStandardUI hide the document pages.
  DWORD m_documentUi = 0;
  std::atomic<LONG> m_refs{1};
};

// The conversions need PublishPrintTicketHelper first, and CompletePrintCapabilities also needs
// BindPrinter; until then the workers get null for the helper and the printer.
class IOemPT final : public IPrintOemPrintTicketProvider {
 public:
  IOemPT();
  ~IOemPT();
  IOemPT(const IOemPT&) = delete;
  IOemPT& operator=(const IOemPT&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetSupportedVersions(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) override;
  HRESULT BindPrinter(HANDLE hPrinter, INT version, OEMPTOPTS* pOptions, INT* cNamespaces,
                      BSTR** ppNamespaces) override;
  HRESULT PublishPrintTicketHelper(IUnknown* pHelper) override;
  HRESULT QueryDeviceDefaultNamespace(BSTR* pbstrNamespaceUri) override;
  HRESULT ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode, DEVMODEW* pDevmode,
                                      ULONG cbDrvPrivateSize, PVOID pPrivateDevmode) override;
  HRESULT ConvertDevModeToPrintTicket(ULONG cbDevmode, DEVMODEW* pDevmode, ULONG cbDrvPrivateSize,
                                      PVOID pPrivateDevmode, IXMLDOMDocument2* pPrintTicket) override;
  HRESULT CompletePrintCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2* pCapabilities) override;
  HRESULT ExpandIntentOptions(IXMLDOMDocument2* pPrintTicket) override;
  HRESULT ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) override;

  DWORD HelperKind() const { return m_helperKind; }

 private:
  // An owned reference, set by the first successful publish and held until the last Release.
  IPrintCoreHelperUni* m_helper = nullptr;
  DWORD m_helperKind = 0;
  std::atomic<LONG> m_refs{1};
  // Borrowed from BindPrinter and not closed by this class.
  HANDLE m_printer = nullptr;
};

// Keeps nothing but its reference count, so one factory can serve repeated CreateInstance calls.
class IOemCF final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  std::atomic<LONG> m_refs{1};
};
