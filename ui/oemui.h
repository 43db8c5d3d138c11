// keshpanel, the UI plug-in of the core printer driver: its module-wide state,
// class identities, and the entry workers its COM objects forward to (the
// private DEVMODE handler, the property sheets, the document and printer
// events, the model database INI).
#pragma once

#include "driver/dal_ui.h"
#include "driver/oemrecords.h"
#include "platform/gdi.h"
#include "platform/guid.h"
#include "platform/printoem.h"
#include "platform/propsheetui.h"

inline constexpr CLSID CLSID_OEMUI = KeshGuid("ABCE80D7-9F46-11D1-882A-00C04FB961EC");
inline constexpr CLSID CLSID_OEMPTPROVIDER = KeshGuid("91723892-45D2-48E2-9EC9-562379DAF992");

// The signature of the private DEVMODE header, also GetInfo's signature.
inline constexpr DWORD OEM_SIGNATURE = 0x44585053;  // 'DXPS'
inline constexpr DWORD OEM_VERSION = 0x10000;

// ---- module-wide state (one copy per process) ----
// The module instance that DllMain received: every string, dialog and bitmap
// of keshpanel is loaded from it.
HINSTANCE oemModuleInstance();
void oemSetModuleInstance(HINSTANCE instance);
// Live IOemCB and IOemPT objects, and the LockServer balance.
LONG oemLiveObjects();
LONG oemLocks();
// The printer handle last bound by IOemPT::BindPrinter.
HANDLE oemBoundPrinter();

// ---- the class objects ----
HRESULT oemGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT oemCanUnloadNow();

// ---- the private DEVMODE (OEMDM_SIZE, _DEFAULT, _CONVERT, _MERGE) ----
BOOL OEMDevMode(DWORD mode, OEMDMPARAM* param);
BOOL OEMDevModeDefault(OEMDMPARAM* param);
BOOL OEMDevModeMerge(OEMDMPARAM* param);
// The private part inside a whole DEVMODE (after the public part and the core
// driver's part), or null when dmDriverExtra does not hold exactly the core part
// and a marked 3072-byte private part.
OemPrivateDevmode* oemLocatePrivatePart(const DEVMODEW* devmode);

// ---- property sheets (PFNPROPSHEETUI kind) ----
// `documentFlag` / `deviceFlag`: the object's cached "DocUiHideFlags" /
// "DevUiHideFlags" value is 1.
LONG_PTR DerDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, DWORD version, DWORD helperKind,
                                   void* helper, BOOL documentFlag, BOOL deviceFlag);
LONG_PTR OEMDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, DWORD version, DWORD helperKind,
                                 void* helper, BOOL documentFlag, BOOL deviceFlag);

// ---- events ----
HRESULT OEMDocumentEvent(HANDLE printer, HDC dc, INT escape, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut,
                         INT* result);
// IOemCB::PrinterEvent with the object's two cached UI values (which it may
// update), its requested interface version and its helper kind.
HRESULT oemPrinterEvent(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam, DWORD* deviceValue,
                        DWORD* documentValue, DWORD version, DWORD helperKind);

// ---- the model database INI ----
// 1 when the model's values were read (and the non-empty ones written), else 0.
int OEMWriteModelInfoIni(DalContext* context);
