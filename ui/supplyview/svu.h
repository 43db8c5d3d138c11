// The supply view: the modal "Supply Information" dialog (template 3520) that
// the document pages open from their button 1952. It asks the printer over
// SNMP (ui/snmp/shu.h) for up to six toners while it initialises and shows,
// for each, its colour name, a status text, a level bar in the toner's colour
// and a warning icon when the toner is empty or almost empty, plus a list that
// repeats name and status. Each page owns one handle; the SNMP connection
// lives only while the dialog is open.
#pragma once

#include "driver/dal_ui.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "ui/snmp/shu.h"

inline constexpr DWORD SVU_TAG = 0x53504C56;  // 'SPLV'
inline constexpr int SVU_SUPPLIES = 6;
inline constexpr COLORREF SVU_NO_SUPPLY = 0xFFFFFF;

// Template, controls, strings and bitmaps of the dialog.
inline constexpr int SVU_DIALOG = 3520;
inline constexpr int SVU_ORIGIN = 3521, SVU_GROUP = 3522, SVU_LIST = 3523;
inline constexpr int SVU_SCALE_FIRST = 3524, SVU_SCALE_LAST = 3526;
inline constexpr int SVU_NAME_FIRST = 3531, SVU_STATUS_FIRST = 3539, SVU_BAR_FIRST = 3547, SVU_ICON_FIRST = 3555;
inline constexpr int SVU_EMPTY_IMAGE = 3592, SVU_EMPTY_MASK = 3593, SVU_LOW_IMAGE = 3594, SVU_LOW_MASK = 3595;

struct SvuSupply {
  COLORREF colour;  // SVU_NO_SUPPLY: none
  LONG level;       // as the SNMP handler delivers it; SHU_NO_LEVEL: none
};

// Allocated zero-filled from global memory by svuCreate.
struct SupplyViewHandle {
  DWORD signature;                      // SVU_TAG while the handle lives
  DalContext* settings;                 // the page's context, not owned
  SnmpHandle* snmp;                     // set while the dialog is open
  SvuSupply supplies[SVU_SUPPLIES];
};

HRESULT svuCreate(DalContext* settings, SupplyViewHandle** handle);
HRESULT svuDestroy(SupplyViewHandle* handle);
// The dialog's result: 1 after OK, 0 after Esc or the close box; E_FAIL when
// it could not be shown (the SNMP handler has shown any message).
HRESULT svuShowSupplyView(SupplyViewHandle* handle, HWND page);
INT_PTR svuDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL svuOnInitDialog(HWND dialog, SupplyViewHandle* handle);
void svuShowSupplies(HWND dialog, const SvuSupply* supplies, HINSTANCE module);
LRESULT svuOnPaint(HWND dialog);
// Draws the level bar of one toner into the rectangle: levels 0 to 100 and
// -100 (drawn as 5 %); any other level is E_FAIL and draws nothing.
HRESULT svuDrawLevelBar(HDC dc, COLORREF colour, LONG level, int left, int top, int right, int bottom);
