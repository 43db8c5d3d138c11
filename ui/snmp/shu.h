// The SNMP handler: the small SNMP client with which the supply view asks the
// printer for its toners. It finds the device's address and community through
// the Standard TCP/IP port monitor of the printer's port, checks that the port
// is a raw TCP/IP port with SNMP enabled, opens a manager session, proves it
// with one GET of sysDescr.0 and reads the vendor supply table. Answers come
// back as text.
//
// The community is a credential: it goes to the manager session only, never
// into a trace.
#pragma once

#include "driver/dal_ui.h"
#include "platform/oleauto.h"
#include "platform/snmp/mgmtapi.h"
#include "platform/spooler.h"
#include "platform/wintypes.h"

inline constexpr DWORD SHU_TAG = 0x53485549;  // 'SHUI'

// The vendor's enterprise number, a setting of the build.
#ifndef KESH_VENDOR_ENTERPRISE
#define KESH_VENDOR_ENTERPRISE 32473
#endif
inline constexpr UINT SHU_ENTERPRISE = KESH_VENDOR_ENTERPRISE;

// Messages: caption, then text.
inline constexpr UINT SHU_MSG_NOT_NETWORK_CAPTION = 2360, SHU_MSG_NOT_NETWORK = 2361;
inline constexpr UINT SHU_MSG_NO_SNMP_CAPTION = 2362, SHU_MSG_NO_SNMP = 2363;
inline constexpr UINT SHU_MSG_NO_DEVICE_CAPTION = 2364, SHU_MSG_NO_DEVICE = 2365;

// Supply colour codes handed to the caller.
inline constexpr DWORD SHU_BLACK = 2, SHU_CYAN = 3, SHU_MAGENTA = 4, SHU_YELLOW = 5, SHU_RED = 6;
inline constexpr DWORD SHU_UNKNOWN_COLOUR = 99;
inline constexpr LONG SHU_NO_LEVEL = -9999;

// Allocated zero-filled from global memory by shuCreate, freed by shuDestroy.
struct SnmpHandle {
  DWORD signature;             // SHU_TAG while the handle lives
  DalContext* settings;        // the sheet's context, kept for the caller
  HINSTANCE module;            // holds the message strings
  WCHAR* printerName;          // owned, with at least 8 zero bytes after it
  LPSNMP_MGR_SESSION session;  // open session or null
};

// Every operation refuses a null handle or a wrong signature with E_FAIL.
HRESULT shuCreate(HINSTANCE module, DalContext* settings, const WCHAR* printerName, DWORD nameBytes, int unused,
                  SnmpHandle** handle);
HRESULT shuDestroy(SnmpHandle* handle);
HRESULT shuClose(SnmpHandle* handle);
// The port checks, each failure with its message: not a raw TCP/IP port
// (2360/2361), SNMP not enabled (2362/2363).
HRESULT shuCheckPort(SnmpHandle* handle);
// Opens the session (always 3000 ms and one retry, whatever is passed) and
// proves it with a GET of sysDescr.0 (2364/2365 when that fails).
HRESULT shuOpen(SnmpHandle* handle, DWORD timeoutMs, DWORD retries);
HRESULT shuMgrOpen(SnmpHandle* handle, BSTR address, BSTR community);
// One GET: `request` is a VT_BSTR (one dotted OID) or a one-dimensional
// VT_ARRAY | VT_BSTR. The result is a VT_BSTR, or a VT_ARRAY | VT_VARIANT of
// VT_BSTR texts (lower bound 0); a failure gives an "Error: ..." VT_BSTR and
// E_FAIL.
HRESULT shuGetRequest(VARIANT request, VARIANT* result, SnmpHandle* handle);
// Row `row` (1 to 6) of the supply table: the colour code (2-6, 99 for an
// unknown one) and the level (0-100, -100, -3, -2; -9999 when refused).
HRESULT shuGetSupplyInfo(int row, DWORD* colour, LONG* level, SnmpHandle* handle);
// One value as text; *success is cleared when the text cannot be had.
BSTR shuValueToVariant(const SnmpVarBind* binding, BOOL* success);
// Appends `text` to *bstr (null counts as empty).
HRESULT shuBstrAppend(BSTR* bstr, const WCHAR* text);

// The port-monitor queries of the printer's port.
HRESULT shuXcvGetConfigInfo(const WCHAR* printerName, BOOL* rawTcp);
HRESULT shuXcvGetSnmpEnabled(const WCHAR* printerName, BOOL* enabled);
HRESULT shuGetIPAddress(const WCHAR* printerName, BSTR* address);
HRESULT shuGetCommunity(const WCHAR* printerName, BSTR* community);
// "<server>\,XcvPort <port>" or ",XcvPort <port>", cut to 127 characters.
HRESULT shuMakeXcvName(const PRINTER_INFO_2W* info, BSTR* name);
