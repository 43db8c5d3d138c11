// The core printer driver's plug-in interfaces, as a UI plug-in implements
// them: IPrintOemCommon, IPrintOemUI, IPrintOemUI2 and
// IPrintOemPrintTicketProvider, in their published slot order, with the
// DEVMODE parameter block (OEMDMPARAM) and the codes the slots take.
//
// Header only: the core-driver stand-in (platform/coredriver.h) calls these
// slots to build DEVMODEs, the UI plug-in (ui/) implements them.
#pragma once

#include <cstddef>

#include "platform/com.h"
#include "platform/compstui.h"
#include "platform/gdi.h"
#include "platform/oleauto.h"
#include "platform/propsheetui.h"
#include "platform/wintypes.h"

// The slots below use these two types only through pointers, so declarations are enough and this
// header needn't pull in their definitions.
struct IXMLDOMDocument2;
struct DEVQUERYPRINT_INFO;
typedef ULONG FLONG;

// The core driver's parameter block of IPrintOemCommon::DevMode (64-bit layout).
struct OEMDMPARAM {
  // Four bytes of padding follow this field, which puts the first pointer at offset 8.
  DWORD cbSize;
  PVOID pdriverobj;
  HANDLE hPrinter;
  HANDLE hModule;
  // Public and private settings travel as separate pairs, each with its own input and output
  // pointer.
  DEVMODEW* pPublicDMIn;
  DEVMODEW* pPublicDMOut;
  PVOID pOEMDMIn;
  PVOID pOEMDMOut;
  DWORD cbBufSize;
};
typedef OEMDMPARAM* POEMDMPARAM;
// Adds up as 4 bytes and 4 of padding, seven 8-byte pointers and handles up to offset 64, then 4
// bytes and 4 of padding: 72. Driver and plug-in pass this block by pointer, so both must agree on
// each offset; these asserts stop the build if a field is added, moved or resized, or if pointers
// aren't 64-bit.
static_assert(sizeof(OEMDMPARAM) == 72);
static_assert(offsetof(OEMDMPARAM, hPrinter) == 16 && offsetof(OEMDMPARAM, pPublicDMIn) == 32);
static_assert(offsetof(OEMDMPARAM, pOEMDMIn) == 48 && offsetof(OEMDMPARAM, pOEMDMOut) == 56);
static_assert(offsetof(OEMDMPARAM, cbBufSize) == 64);

// IPrintOemCommon::DevMode modes.
constexpr DWORD OEMDM_SIZE = 1;
constexpr DWORD OEMDM_DEFAULT = 2;
constexpr DWORD OEMDM_CONVERT = 3;
constexpr DWORD OEMDM_MERGE = 4;

// IPrintOemCommon::GetInfo modes and the helper request's answer.
constexpr DWORD OEMGI_GETSIGNATURE = 1;
constexpr DWORD OEMGI_GETINTERFACEVERSION = 2;
constexpr DWORD OEMGI_GETVERSION = 3;
constexpr DWORD OEMGI_GETPUBLISHERINFO = 4;
constexpr DWORD OEMGI_GETREQUESTEDHELPERINTERFACES = 5;
// These are answers to the mode above, not modes. OEMPUBLISH_IPRINTCOREHELPER and
// OEMGI_GETSIGNATURE are both 1 and differ only by where they are used.
constexpr DWORD OEMPUBLISH_DEFAULT = 0;
constexpr DWORD OEMPUBLISH_IPRINTCOREHELPER = 1;

// IPrintOemUI::PrinterEvent events.
constexpr INT PRINTER_EVENT_ADD_CONNECTION = 1;
constexpr INT PRINTER_EVENT_DELETE_CONNECTION = 2;
constexpr INT PRINTER_EVENT_INITIALIZE = 3;
constexpr INT PRINTER_EVENT_DELETE = 4;

// IPrintOemPrintTicketProvider::BindPrinter options.
typedef DWORD OEMPTOPTS;
constexpr OEMPTOPTS OEMPT_DEFAULT = 0;
constexpr OEMPTOPTS OEMPT_NOSNAPSHOT = 1;
// The top bit is clear, so SUCCEEDED holds for this code though it isn't S_OK. A caller that wants
// to know must compare with the value itself.
constexpr HRESULT S_NO_CONFLICT = 0x00040001;
// Differs from S_NO_CONFLICT only in the top bit, which makes it a failure. The cast is there
// because the unsigned constant doesn't fit a signed HRESULT.
constexpr HRESULT OLE_E_ADVF = (HRESULT)0x80040001u;

// Callers reach these methods by their place in the vtable, so the order of declaration is part of
// the binary contract. Adding, removing or moving one shifts those after it, in the derived
// interfaces as well.
struct IPrintOemCommon : IUnknown {
  virtual HRESULT GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) = 0;
  virtual HRESULT DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) = 0;
};
KESH_INTERFACE_IID(IPrintOemCommon, "7F42285E-91D5-11D1-8820-00C04FB961EC");

// Continues the table right after DevMode. All slots are pure, so a plug-in class must define even
// those it doesn't support before it can be created.
struct IPrintOemUI : IPrintOemCommon {
  virtual HRESULT PublishDriverInterface(IUnknown* pIUnknown) = 0;
  virtual HRESULT CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) = 0;
  virtual HRESULT DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) = 0;
  virtual HRESULT DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) = 0;
  virtual HRESULT DevQueryPrintEx(POEMUIOBJ poemuiobj, DEVQUERYPRINT_INFO* pDQPInfo, DEVMODEW* pPublicDM,
                                  PVOID pOEMDM) = 0;
  // Has two results: the HRESULT for the call and *dwResult for the answer. DocumentEvent does the
  // same with piResult.
  virtual HRESULT DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE hPrinter, LPWSTR pDeviceName, WORD wCapability,
                                     PVOID pOutput, DEVMODEW* pPublicDM, PVOID pOEMDM, DWORD dwOld,
                                     DWORD* dwResult) = 0;
  virtual HRESULT UpgradePrinter(DWORD dwLevel, PBYTE pDriverUpgradeInfo) = 0;
  virtual HRESULT PrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) = 0;
  virtual HRESULT DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) = 0;
  virtual HRESULT QueryColorProfile(HANDLE hPrinter, POEMUIOBJ poemuiobj, DEVMODEW* pPublicDM, PVOID pOEMDM,
                                    ULONG ulQueryMode, PVOID pvProfileData, ULONG* pcbProfileData,
                                    FLONG* pflProfileData) = 0;
  virtual HRESULT FontInstallerDlgProc(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) = 0;
  virtual HRESULT UpdateExternalFonts(HANDLE hPrinter, HANDLE hHeap, LPWSTR pwstrCartridges) = 0;
};
KESH_INTERFACE_IID(IPrintOemUI, "C6A7A9D0-774C-11D1-947F-00A0C90640B8");

// Its slots come after the whole of IPrintOemUI, so a pointer to it also serves where one of the
// two base interfaces is wanted.
struct IPrintOemUI2 : IPrintOemUI {
  virtual HRESULT QueryJobAttributes(HANDLE hPrinter, DEVMODEW* pDevmode, DWORD dwLevel, LPBYTE lpAttributeInfo) = 0;
  virtual HRESULT HideStandardUI(DWORD dwMode) = 0;
  virtual HRESULT DocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                PVOID pvOut, INT* piResult) = 0;
};
KESH_INTERFACE_IID(IPrintOemUI2, "292515F9-B54B-489B-9275-BAB56821395E");

// Derives straight from IUnknown, outside the IPrintOemUI chain. A class that implements both has
// two separate tables, so a caller must get from one to the other with QueryInterface, not with a
// cast of the raw pointer.
struct IPrintOemPrintTicketProvider : IUnknown {
  // An array parameter is really a pointer, so ppVersions is an INT**: room for one array pointer,
  // with the element count in cVersions. BindPrinter pairs ppNamespaces with cNamespaces in the
  // same way.
  virtual HRESULT GetSupportedVersions(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) = 0;
  virtual HRESULT BindPrinter(HANDLE hPrinter, INT version, OEMPTOPTS* pOptions, INT* cNamespaces,
                              BSTR** ppNamespaces) = 0;
  virtual HRESULT PublishPrintTicketHelper(IUnknown* pHelper) = 0;
  virtual HRESULT QueryDeviceDefaultNamespace(BSTR* pbstrNamespaceUri) = 0;
  // The public DEVMODE and the private part are separate buffers, each with its own size. The
  // reverse conversion below takes the same arguments with the ticket last instead of first.
  virtual HRESULT ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode, DEVMODEW* pDevmode,
                                              ULONG cbDrvPrivateSize, PVOID pPrivateDevmode) = 0;
  virtual HRESULT ConvertDevModeToPrintTicket(ULONG cbDevmode, DEVMODEW* pDevmode, ULONG cbDrvPrivateSize,
                                              PVOID pPrivateDevmode, IXMLDOMDocument2* pPrintTicket) = 0;
  virtual HRESULT CompletePrintCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2* pCapabilities) = 0;
  virtual HRESULT ExpandIntentOptions(IXMLDOMDocument2* pPrintTicket) = 0;
  virtual HRESULT ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) = 0;
};
KESH_INTERFACE_IID(IPrintOemPrintTicketProvider, "BCF5E011-F60A-49FF-AB2F-E06F4ABDF281");
