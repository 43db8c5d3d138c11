// keshpanel's COM objects and module-wide state. Every slot does only its own
// checks and caching, then forwards to its worker (ui/oemui.h, ui/workers.h).
#include "ui/oemcom.h"

#include <cstring>
#include <new>

#include "core/xps/markup/xps_namespaces.h"
#include "driver/ctu_utl.h"
#include "driver/utl.h"
#include "platform/keystate.h"
#include "platform/memory.h"
#include "ui/oemui.h"
#include "ui/workers.h"

// Implements the COM layer of a printer driver's UI plug-in. oemGetClassObject hands out a
// factory, whose CreateInstance makes an IOemCB or an IOemPT depending on the interface asked for.
// The host then publishes a helper object to the instance, and later calls pass that helper and
// its kind on to the workers, so publishing has to come before the calls that need it. Two
// module-wide counters, live objects and server locks, decide in oemCanUnloadNow whether the
// module may go. Registry reads and writes go through a short-lived DalContext that borrows the
// caller's pointers.
#define UTL_MODULE "oemcom"

namespace {

HINSTANCE gModule = nullptr;
// Raised and lowered by the constructors and destructors of IOemCB and IOemPT. Factories aren't
// counted, so a client that holds only an IOemCF keeps the module loaded through LockServer.
std::atomic<LONG> gLiveObjects{0};
std::atomic<LONG> gLocks{0};
// Shared by all providers in the module: the latest BindPrinter call with valid arguments and
// version 1 overwrites it. The handle is borrowed and isn't closed here.
std::atomic<HANDLE> gBoundPrinter{nullptr};

// The driver's private print-schema namespace, as UTF-16.
constexpr WCHAR kPrivateNamespace[] = u"" KESH_PRIVATE_NAMESPACE;
constexpr size_t kNamespaceLimit = 10000;

// A temporary settings context: zero-filled, tagged, the caller fills the
// fields it has. Null when it cannot be allocated.
DalContext* newContext() {
  // GPTR zero-fills the block, so a field the caller leaves out reads as null or 0.
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (context) context->tag = DAL_UI_TAG;
  return context;
}

// Ends a context from newContext; every path that got one must come through here, early returns
// included.
void freeContext(DalContext* context) {
  if (context) dalDestroyHandle(context);
}

// Hiding needs both a request for IPrintOemUI2 and one of the listed helper kinds. Version 2 with
// DAL_SOURCE_HELPERUNI gives true; version 1, or version 2 with DAL_SOURCE_OEMDRIVERUI, gives
// false.
bool hidingAllowed(DWORD version, DWORD kind) {
  return version == 2 &&
         (kind == DAL_SOURCE_COREUI2 || kind == DAL_SOURCE_HELPERUNI || kind == DAL_SOURCE_HELPERPS);
}

// A BSTR holding the private namespace; null when it cannot be had.
HRESULT namespaceBstr(BSTR* out) {
  *out = nullptr;
  size_t length = utlStrLenW(kPrivateNamespace, kNamespaceLimit + 1);
  // Lengths from 1 to 10000 UTF-16 units pass; 0 or 10001 gives E_INVALIDARG. On success the
  // caller owns the BSTR and frees it with SysFreeString.
  if (length == 0 || length > kNamespaceLimit) return E_INVALIDARG;
  *out = SysAllocStringLen(kPrivateNamespace, (UINT)length);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HINSTANCE oemModuleInstance() { return gModule; }
void oemSetModuleInstance(HINSTANCE instance) { gModule = instance; }
LONG oemLiveObjects() { return gLiveObjects.load(); }
LONG oemLocks() { return gLocks.load(); }
HANDLE oemBoundPrinter() { return gBoundPrinter.load(); }

// Finds the plug-in's own block, which lies behind the public DEVMODE and the core driver's
// private data. The result points into the caller's buffer and lives only as long as that does;
// since the const is cast away, writing through it changes the devmode passed in.
OemPrivateDevmode* oemLocatePrivatePart(const DEVMODEW* devmode) {
  if (!devmode) return nullptr;
  DWORD extra = devmode->dmDriverExtra;
  const BYTE* core = reinterpret_cast<const BYTE*>(devmode) + devmode->dmSize;
  DWORD coreSize = 0;
  // The core block holds its own size in the WORD at offset 8, read only when more than 10 extra
  // bytes follow; otherwise coreSize stays 0. memcpy avoids an unaligned read.
  if (extra > 10) {
    WORD size;
    std::memcpy(&size, core + 8, sizeof size);
    coreSize = size;
  }
  // The two blocks must fill dmDriverExtra exactly. With a core size of 200 it has to be 200 +
  // OEM_PRIVATE_DEVMODE_SIZE; one byte more or less gives null.
  if (coreSize >= extra || extra != coreSize + OEM_PRIVATE_DEVMODE_SIZE) return nullptr;
  BYTE* part = const_cast<BYTE*>(core) + coreSize;
  DWORD marker;
  std::memcpy(&marker, part + 12, sizeof marker);
  // A fitting size could be chance, so the DWORD at offset 12 must also hold the plug-in's marker.
  if (marker != OEM_PRIVATE_MARKER) return nullptr;
  return reinterpret_cast<OemPrivateDevmode*>(part);
}

// ---- IOemCB ----

IOemCB::IOemCB() { ++gLiveObjects; }
IOemCB::~IOemCB() { --gLiveObjects; }

// Besides handing out the pointer, this records which interface was asked for, 1 or 2, for
// hidingAllowed and the workers. The last such request wins; one for IUnknown leaves the value
// alone.
HRESULT IOemCB::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_FAIL;
  if (riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
  } else if (riid == IID_IPrintOemUI) {
    *object = static_cast<IPrintOemUI*>(this);
    m_version = 1;
  } else if (riid == IID_IPrintOemUI2) {
    *object = static_cast<IPrintOemUI2*>(this);
    m_version = 2;
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG IOemCB::AddRef() { return ULONG(++m_refs); }

ULONG IOemCB::Release() {
  // The count is kept in a local because m_refs is gone after `delete this`. The helper is
  // released here since the destructor doesn't do it.
  LONG n = --m_refs;
  if (n == 0) {
    KeshRelease(m_helper);
    delete this;
  }
  return ULONG(n);
}

// Each known mode answers with one DWORD. A size query with a null buffer sets *pcbNeeded to 4 and
// still returns E_FAIL; an unknown mode sets it to 0.
HRESULT IOemCB::GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) {
  DWORD value = 0;
  bool known = true;
  switch (dwMode) {
    case OEMGI_GETSIGNATURE: value = OEM_SIGNATURE; break;
    case OEMGI_GETINTERFACEVERSION: value = 0x10000; break;
    case OEMGI_GETVERSION: value = OEM_VERSION; break;
    case OEMGI_GETREQUESTEDHELPERINTERFACES: value = OEMPUBLISH_IPRINTCOREHELPER; break;
    default: known = false; break;
  }
  if (!known || !pcbNeeded) {
    UTL_ERR("OEMGetInfo() ERROR_INVALID_PARAMETER.\r\n");
    if (pcbNeeded) *pcbNeeded = 0;
    return E_FAIL;
  }
  *pcbNeeded = sizeof(DWORD);
  if (!pBuffer || cbSize < sizeof(DWORD)) {
    UTL_ERR("OEMGetInfo() ERROR_INSUFFICIENT_BUFFER.\r\n");
    return E_FAIL;
  }
  std::memcpy(pBuffer, &value, sizeof value);
  return S_OK;
}

// Treats 0 as not yet read: a nonzero cache is left as it is, while a value that reads as 0 is
// looked up again on the next call.
void IOemCB::FillUiCaches(DalContext* context) {
  if (!context) return;
  if (m_deviceUi == 0) ctuGetRegistry(context, CTU_REG_DEVUIHIDEFLAGS, &m_deviceUi);
  if (m_documentUi == 0) ctuGetRegistry(context, CTU_REG_DOCUIHIDEFLAGS, &m_documentUi);
}

HRESULT IOemCB::DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) {
  // Only the default-settings call fills the caches. If no context can be allocated this step is
  // skipped, and the worker runs either way.
  if (dwMode == OEMDM_DEFAULT && pOemDMParam) {
    if (DalContext* context = newContext()) {
      context->printer = pOemDMParam->hPrinter;
      context->module = pOemDMParam->hModule;
      context->public_devmode = pOemDMParam->pPublicDMOut;
      context->private_devmode = static_cast<OemPrivateDevmode*>(pOemDMParam->pOEMDMOut);
      FillUiCaches(context);
      freeContext(context);
    }
  }
  return OEMDevMode(dwMode, pOemDMParam) ? S_OK : E_FAIL;
}

// Prefers the core helper: an IPrintCoreHelperUni replaces whatever is held, while an
// IPrintOemDriverUI is taken only when nothing is held. Published in either order, the two end
// with the core helper in place.
HRESULT IOemCB::PublishDriverInterface(IUnknown* pIUnknown) {
  if (pIUnknown) {
    void* helper = nullptr;
    if (SUCCEEDED(pIUnknown->QueryInterface(IID_IPrintCoreHelperUni, &helper)) && helper) {
      // QueryInterface has already added the reference that m_helper will keep, so only the old
      // helper's is given up.
      KeshRelease(m_helper);
      m_helper = static_cast<IPrintCoreHelperUni*>(helper);
      m_helperKind = DAL_SOURCE_HELPERUNI;
      return S_OK;
    }
    helper = nullptr;
    if (SUCCEEDED(pIUnknown->QueryInterface(IID_IPrintOemDriverUI, &helper)) && helper) {
      auto* driverUi = static_cast<IPrintOemDriverUI*>(helper);
      if (m_helper) {
        // This pointer isn't kept, so its reference from QueryInterface goes back at once.
        driverUi->Release();
      } else {
        m_helper = driverUi;
        m_helperKind = DAL_SOURCE_OEMDRIVERUI;
      }
      return S_OK;
    }
  }
  // Reached with a null argument or an object that offers neither interface; a helper published
  // earlier stays in use together with its kind.
  if (m_helper) return S_OK;
  m_helperKind = DAL_SOURCE_NONE;
  return E_FAIL;
}

// The context serves only to fill the UI caches and is gone before the worker runs. A null
// parameter leaves it zeroed and is still passed to the worker.
HRESULT IOemCB::CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) {
  if (DalContext* context = newContext()) {
    if (pOemCUIPParam) {
      context->printer_name = pOemCUIPParam->pPrinterName;
      context->printer = pOemCUIPParam->hPrinter;
      context->module = pOemCUIPParam->hModule;
      context->heap = pOemCUIPParam->hOEMHeap;
      context->public_devmode = pOemCUIPParam->pPublicDM;
      context->private_devmode = static_cast<OemPrivateDevmode*>(pOemCUIPParam->pOEMDM);
      context->ui_object = pOemCUIPParam->poemuiobj;
      context->cui_param = pOemCUIPParam;
    }
    FillUiCaches(context);
    freeContext(context);
  }
  return OEMCommonUIProp(dwMode, pOemCUIPParam, m_version, m_helperKind, m_helper) ? S_OK : E_FAIL;
}

// Shared body of both property-sheet slots. The caches must be filled before the worker call,
// because its two hide flags are taken from them, each true only for a cached 1.
HRESULT IOemCB::PropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, bool document) {
  if (DalContext* context = newContext()) {
    if (info) {
      if (const auto* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit)) {
        context->printer_name = param->pPrinterName;
        context->printer = param->hPrinter;
        context->module = param->hModule;
        context->heap = param->hOEMHeap;
        context->public_devmode = static_cast<DEVMODEW*>(param->pPublicDM);
        context->private_devmode = static_cast<OemPrivateDevmode*>(param->pOEMDM);
        context->ui_object = param->poemuiobj;
      }
      context->session = reinterpret_cast<UiSessionRecord*>(info->UserData);
    }
    FillUiCaches(context);
    // Saved again for each sheet, so the stored value follows the current interface version and
    // helper kind.
    ctuSaveRegistry(context, CTU_REG_UIHIDECAPABILITY, hidingAllowed(m_version, m_helperKind) ? 1 : 0);
    freeContext(context);
  }
  LONG_PTR result = document ? DerDocumentPropertySheets(info, lParam, m_version, m_helperKind, m_helper,
                                                         m_documentUi == 1, m_deviceUi == 1)
                             : OEMDevicePropertySheets(info, lParam, m_version, m_helperKind, m_helper,
                                                       m_documentUi == 1, m_deviceUi == 1);
  // A worker result of 0 means failure; any other value, negative ones included, becomes S_OK.
  return result == 0 ? E_FAIL : S_OK;
}

HRESULT IOemCB::DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
  return PropertySheets(pPSUIInfo, lParam, true);
}

HRESULT IOemCB::DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
  return PropertySheets(pPSUIInfo, lParam, false);
}

// E_NOTIMPL tells the host that the plug-in has no handling of its own for this slot, as in the
// similar ones below.
HRESULT IOemCB::DevQueryPrintEx(POEMUIOBJ, DEVQUERYPRINT_INFO*, DEVMODEW*, PVOID) { return E_NOTIMPL; }
HRESULT IOemCB::DeviceCapabilities(POEMUIOBJ, HANDLE, LPWSTR, WORD, PVOID, DEVMODEW*, PVOID, DWORD, DWORD*) {
  return E_NOTIMPL;
}
HRESULT IOemCB::UpgradePrinter(DWORD, PBYTE) { return E_NOTIMPL; }

// The caches go by address so the worker can change them; HideStandardUI and the next property
// sheet then see the new values.
HRESULT IOemCB::PrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) {
  return oemPrinterEvent(pPrinterName, iDriverEvent, dwFlags, lParam, &m_deviceUi, &m_documentUi, m_version,
                         m_helperKind);
}

HRESULT IOemCB::DriverEvent(DWORD, DWORD, LPBYTE, LPARAM) { return E_NOTIMPL; }
HRESULT IOemCB::QueryColorProfile(HANDLE, POEMUIOBJ, DEVMODEW*, PVOID, ULONG, PVOID, ULONG*, FLONG*) {
  return E_NOTIMPL;
}
HRESULT IOemCB::FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) { return E_NOTIMPL; }
HRESULT IOemCB::UpdateExternalFonts(HANDLE, HANDLE, LPWSTR) { return E_NOTIMPL; }

HRESULT IOemCB::QueryJobAttributes(HANDLE hPrinter, DEVMODEW* pDevmode, DWORD dwLevel, LPBYTE lpAttributeInfo) {
  if (!pDevmode) return E_FAIL;
  DalContext* context = newContext();
  if (!context) return E_FAIL;
  context->printer_name = pDevmode->dmDeviceName;
  context->public_devmode = pDevmode;
  // The host passes no separate private pointer here, so the block is located inside the devmode;
  // without a valid one the worker isn't called.
  context->private_devmode = oemLocatePrivatePart(pDevmode);
  if (!context->private_devmode) {
    freeContext(context);
    return E_FAIL;
  }
  HRESULT hr = pcuQueryJobAttributes(context, hPrinter, dwLevel, lpAttributeInfo);
  freeContext(context);
  return hr;
}

// S_OK asks the host to leave out its standard document pages. GetKeyState is negative while a key
// is down, so holding Shift brings E_NOTIMPL and the pages stay. The cache isn't filled here: a
// call that fills it has to come first.
HRESULT IOemCB::HideStandardUI(DWORD dwMode) {
  if (dwMode == OEMCUIP_DOCPROP && m_documentUi == 1 && hidingAllowed(m_version, m_helperKind) &&
      GetKeyState(VK_SHIFT) >= 0)
    return S_OK;
  return E_NOTIMPL;
}

HRESULT IOemCB::DocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut,
                              INT* piResult) {
  return OEMDocumentEvent(hPrinter, hdc, iEsc, cbIn, pvIn, cbOut, pvOut, piResult);
}

// ---- IOemPT ----

IOemPT::IOemPT() { ++gLiveObjects; }
IOemPT::~IOemPT() { --gLiveObjects; }

HRESULT IOemPT::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_FAIL;
  if (riid == IID_IUnknown || riid == IID_IPrintOemPrintTicketProvider) {
    *object = static_cast<IPrintOemPrintTicketProvider*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG IOemPT::AddRef() { return ULONG(++m_refs); }

ULONG IOemPT::Release() {
  LONG n = --m_refs;
  if (n == 0) {
    KeshRelease(m_helper);
    delete this;
  }
  return ULONG(n);
}

// The array comes from CoTaskMemAlloc and passes to the caller, who frees it. Its single entry
// must match the version BindPrinter accepts.
HRESULT IOemPT::GetSupportedVersions(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) {
  if (!hPrinter || !ppVersions || !cVersions) return E_INVALIDARG;
  auto* versions = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
  if (!versions) return E_OUTOFMEMORY;
  versions[0] = 1;
  *ppVersions = versions;
  *cVersions = 1;
  return S_OK;
}

HRESULT IOemPT::BindPrinter(HANDLE hPrinter, INT version, OEMPTOPTS* pOptions, INT* cNamespaces,
                            BSTR** ppNamespaces) {
  // Stored ahead of the argument checks, so CompletePrintCapabilities uses the last non-null
  // handle, whatever this call returns.
  if (hPrinter && hPrinter != m_printer) m_printer = hPrinter;
  if (!pOptions || !cNamespaces || !ppNamespaces || !hPrinter) return E_INVALIDARG;
  *ppNamespaces = nullptr;
  *cNamespaces = 0;
  if (version != 1) return OLE_E_ADVF;
  *pOptions = OEMPT_DEFAULT;
  *cNamespaces = 1;
  gBoundPrinter = hPrinter;
  auto* array = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR)));
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = namespaceBstr(&array[0]);
  // The array is handed over only once its string exists; on failure it is freed here and
  // *ppNamespaces stays null.
  if (FAILED(hr)) {
    CoTaskMemFree(array);
    return hr;
  }
  *ppNamespaces = array;
  return S_OK;
}

HRESULT IOemPT::PublishPrintTicketHelper(IUnknown* pHelper) {
  if (!pHelper) return E_INVALIDARG;
  // Unlike in IOemCB, the first helper stays: later calls succeed without querying theirs.
  if (m_helper) return S_OK;
  void* helper = nullptr;
  if (FAILED(pHelper->QueryInterface(IID_IPrintCoreHelperUni, &helper)) || !helper) {
    m_helper = nullptr;
    m_helperKind = DAL_SOURCE_NONE;
    return E_FAIL;
  }
  m_helper = static_cast<IPrintCoreHelperUni*>(helper);
  m_helperKind = DAL_SOURCE_HELPERUNI;
  return S_OK;
}

HRESULT IOemPT::QueryDeviceDefaultNamespace(BSTR* pbstrNamespaceUri) {
  if (!pbstrNamespaceUri) return E_INVALIDARG;
  return namespaceBstr(pbstrNamespaceUri);
}

HRESULT IOemPT::ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode, DEVMODEW* pDevmode,
                                            ULONG cbDrvPrivateSize, PVOID pPrivateDevmode) {
  return ptcConvertPrintTicketToDevMode(pPrintTicket, cbDevmode, pDevmode, cbDrvPrivateSize, pPrivateDevmode,
                                        m_helperKind, m_helper);
}

HRESULT IOemPT::ConvertDevModeToPrintTicket(ULONG cbDevmode, DEVMODEW* pDevmode, ULONG cbDrvPrivateSize,
                                            PVOID pPrivateDevmode, IXMLDOMDocument2* pPrintTicket) {
  return ptcConvertDevModeToPrintTicket(cbDevmode, pDevmode, cbDrvPrivateSize, pPrivateDevmode, pPrintTicket,
                                        m_helperKind, m_helper);
}

HRESULT IOemPT::CompletePrintCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2* pCapabilities) {
  // The call brings no printer handle, so the one kept from BindPrinter is used, null if there was
  // none.
  return ptcCompletePrintCapabilities(pPrintTicket, pCapabilities, m_helper, m_printer);
}

HRESULT IOemPT::ExpandIntentOptions(IXMLDOMDocument2*) { return S_OK; }

HRESULT IOemPT::ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) {
  // The ticket's content isn't examined; a non-null one is reported as free of conflicts and left
  // unchanged.
  return pBaseTicket ? S_NO_CONFLICT : E_INVALIDARG;
}

// ---- IOemCF ----

HRESULT IOemCF::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG IOemCF::AddRef() { return ULONG(++m_refs); }

ULONG IOemCF::Release() {
  LONG n = --m_refs;
  if (n == 0) delete this;
  return ULONG(n);
}

// The interface, not the class ID, picks the object: IOemCB is tried first, so IUnknown yields an
// IOemCB, and IOemPT follows only if that query fails.
HRESULT IOemCF::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* ui = new (std::nothrow) IOemCB;
  if (!ui) return E_OUTOFMEMORY;
  HRESULT hr = ui->QueryInterface(riid, object);
  // Drops the creation reference. After a successful query the count goes from 2 to 1, the
  // caller's; after a failed one it reaches 0 and the object deletes itself.
  ui->Release();
  if (SUCCEEDED(hr)) return hr;
  auto* provider = new (std::nothrow) IOemPT;
  if (!provider) return E_OUTOFMEMORY;
  hr = provider->QueryInterface(riid, object);
  provider->Release();
  return hr;
}

HRESULT IOemCF::LockServer(BOOL lock) {
  if (lock)
    ++gLocks;
  else
    --gLocks;
  return S_OK;
}

// ---- the exports' bodies ----

HRESULT oemGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  // Both class IDs lead to the same factory type, which isn't told which one was asked for.
  if (clsid != CLSID_OEMUI && clsid != CLSID_OEMPTPROVIDER) {
    UTL_ERR("DllGetClassObject:\t - CLASS_E_CLASSNOTAVAILABLE.\r\n");
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) IOemCF;
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

HRESULT oemCanUnloadNow() { return gLiveObjects.load() == 0 && gLocks.load() == 0 ? S_OK : S_FALSE; }
