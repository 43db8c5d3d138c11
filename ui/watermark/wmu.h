// The Effects page's watermark list: the eight entries of item 51 and the
// text of a predefined entry.
#pragma once

#include "driver/dal_ui.h"
#include "platform/gdi.h"
#include "platform/wintypes.h"

enum : int {
  WMU_WATERMARK_LIST = 1312,   // the page's list of watermarks
  WMU_CUSTOM_TEXT_FIELD = 1314,  // the page's custom-text field
};

enum : WORD {
  WMU_SELECTION_NONE = 0,
  WMU_SELECTION_CUSTOM = 1,
};

// The eight names into the page's list (value as item data), the entry of
// item 51 selected, and the custom-text field enabled only for the custom
// entry. Returns the selection (a value above 8 counts as 0).
WORD wmuFillWatermarkCombo(DalContext* context, HWND page);
// A predefined entry's name into item 52; none, custom text and values
// without an entry write nothing.
void wmuSetWatermarkText(DalContext* context, HWND page, WORD selection);

// ---- dialog 2000, the watermark editor (wmu_dlg.cpp) ----
//
// Opened by the Effects page over its WatermarkRecord (lParam), which the
// dialog keeps in DWLP_USER. Every control writes its item at once; OK takes a
// new snapshot of the record, Cancel writes the last snapshot back. Ends with
// 0 after OK and 1 after Cancel.

struct WatermarkRecord;

enum : int {
  WMU_DIALOG = 2000,           // template and caption string
  WMU_SAMPLE = 2010,           // the sample preview's frame
  WMU_FONT_GROUP = 2030,
  WMU_TYPEFACE_LABEL = 2031,
  WMU_TYPEFACE_LIST = 2032,    // item 54
  WMU_SIZE_FORMAT = 2033,      // the size label's text, with the limits
  WMU_SIZE_FIELD = 2034,       // item 55
  WMU_SIZE_SPIN = 2035,
  WMU_SIZE_LABEL = 2036,
  WMU_STYLE_LABEL = 2038,
  WMU_BOLD = 2039,             // item 56
  WMU_ITALIC = 2040,           // item 57
  WMU_COLOR_LABEL = 2041,
  WMU_COLOR_SELECT = 2042,     // never shown
  WMU_COLOR_LIST = 2043,       // item 58
  WMU_DENSITY_LABEL = 2044,
  WMU_DENSITY_LIST = 2045,     // item 68
  WMU_POSITION_LABEL = 2050,
  WMU_POSITION_LIST = 2051,    // items 65-67
  WMU_ANGLE_LABEL = 2052,
  WMU_ANGLE_LIST = 2053,       // items 59 and 60
  WMU_FIRST_PAGE = 2054,       // item 69
};

// The size field's limits, in points.
inline constexpr LONG WMU_SIZE_MIN = 1;
inline constexpr LONG WMU_SIZE_MAX = 200;

// The rows of the dialog's lists (the first row is the fallback of each).
struct WmuColorRow {
  UINT stringId;
  COLORREF color;
};
struct WmuAngleRow {
  UINT stringId;
  LONG mode;   // item 59
  LONG angle;  // item 60
};
struct WmuPositionRow {
  UINT stringId;
  LONG mode;  // item 65
  LONG x;     // item 66
  LONG y;     // item 67
};
inline constexpr WmuColorRow kWmuColors[] = {
    {2110, 0x000000}, {2111, 0x808080}, {2112, 0x0000FF}, {2113, 0x00FFFF}, {2114, 0x008000},
    {2115, 0xFFFF00}, {2116, 0xFF0000}, {2117, 0xFF00FF}, {2118, 0xE6D8AD}, {2119, 0x800080}};
// Row n is density index n (item 68).
inline constexpr UINT kWmuDensityStrings[] = {2080, 2081, 2082, 2083, 2084, 2085, 2086};
inline constexpr WmuAngleRow kWmuAngles[] = {{2090, 0, 0}, {2091, 1, 0}, {2092, 2, 90}};
inline constexpr WmuPositionRow kWmuPositions[] = {
    {2100, 0, 50, 50}, {2101, 1, 20, 20}, {2102, 1, 80, 20}, {2103, 1, 20, 80}, {2104, 1, 80, 80}};

INT_PTR wmuWatermarkDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Binds, fills and shows the controls over the record's settings.
void wmuWatermarkOnInitDialog(WatermarkRecord* record, HWND dialog);
// 0 when the command was handled (or did not apply), 1 for an id it does not handle.
INT_PTR wmuWatermarkOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Labels follow their controls, then the sample is drawn again.
void wmuWatermarkRefresh(WatermarkRecord* record, HWND dialog);
// The sample into control 2010: 1, or 0 for a missing or unsigned record.
int wmuWatermarkOnPaint(WatermarkRecord* record, HWND dialog);
// The ten colour names into list 2043 (item data: the colour's row). Always 1.
int wmuFillColorCombo(HWND dialog, HINSTANCE module);
// EnumFontFamiliesW's procedure: TrueType families not yet listed, never a
// vertical ("@") face, into list 2032 of `dialog` (the data). Always 1.
int wmuFontEnumProc(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM dialog);
