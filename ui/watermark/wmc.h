// The watermark record: the working copy of one watermark's settings (read
// and written only as settings items), a snapshot that a cancelled edit goes
// back to, and the drawing of the text into any device context, scaled to
// the picture of the paper it lands on.
//
// The feature hangs on item 50: without it a record holds only its paper data
// and zeros, its snapshot stays zero and nothing is ever written.
#pragma once

#include "driver/dal_ui.h"
#include "platform/gdi.h"
#include "platform/wintypes.h"

struct LayoutViewHandle;  // the sample preview of the edit dialog

inline constexpr DWORD WMC_SIGNATURE = 0x57544D4B;  // 'WTMK'

// The settings items of a watermark.
enum : DWORD {
  WMC_ITEM_ORIENTATION = 13,
  WMC_ITEM_PAPER = 14,
  WMC_ITEM_RESOLUTION = 20,
  WMC_ITEM_SWITCH = 50,
  WMC_ITEM_SELECTION = 51,
  WMC_ITEM_PREDEFINED_TEXT = 52,
  WMC_ITEM_CUSTOM_TEXT = 53,
  WMC_ITEM_TYPEFACE = 54,
  WMC_ITEM_SIZE = 55,
  WMC_ITEM_BOLD = 56,
  WMC_ITEM_ITALIC = 57,
  WMC_ITEM_COLOR = 58,
  WMC_ITEM_ANGLE_MODE = 59,
  WMC_ITEM_ANGLE = 60,
  WMC_ITEM_POSITION_MODE = 65,
  WMC_ITEM_POSITION_X = 66,
  WMC_ITEM_POSITION_Y = 67,
  WMC_ITEM_DENSITY = 68,
  WMC_ITEM_FIRST_PAGE = 69,
};

// Angle modes (item 59) and position modes (item 65).
enum : LONG {
  WMC_ANGLE_DIAGONAL = 0,
  WMC_ANGLE_HORIZONTAL = 1,
  WMC_ANGLE_VERTICAL = 2,
  WMC_ANGLE_GIVEN = 3,
  WMC_POSITION_CENTER = 0,
  WMC_POSITION_OFFSET = 1,
};

inline constexpr int WMC_TEXT_CHARS = 64;
inline constexpr int WMC_FACE_CHARS = 32;

// What wmcWriteToDal puts back (zero-filled, owned by the record).
struct WatermarkSnapshot {
  WCHAR typeface[WMC_FACE_CHARS];
  DWORD size;
  DWORD bold;    // a 16-bit value
  DWORD italic;  // a 16-bit value
  DWORD angleMode;
  LONG angle;
  DWORD color;
  DWORD positionMode;
  LONG positionX;
  LONG positionY;
  DWORD density;
  DWORD firstPageOnly;
};

// Zero-filled from global memory by _wmcCreate; the creator owns it.
struct WatermarkRecord {
  DWORD signature;  // WMC_SIGNATURE while the record lives
  DalContext* context;  // not owned
  LayoutViewHandle* sampleView;  // the edit dialog's, else null
  LONG paperWidth;   // tenths of a millimetre
  LONG paperHeight;
  LONG printableLeft;  // from the paper's corner, tenths of a millimetre
  LONG printableTop;
  LONG printableRight;
  LONG printableBottom;
  WORD orientation;  // item 13
  WatermarkSnapshot* snapshot;
  WORD selection;  // item 51: 0 none, 1 custom text, 2-7 predefined
  WCHAR text[WMC_TEXT_CHARS];
  WCHAR typeface[WMC_FACE_CHARS];
  LONG size;  // points
  LONG bold;
  LONG italic;
  LONG angleMode;
  LONG angle;  // degrees counter-clockwise
  COLORREF color;
  LONG positionMode;
  LONG positionX;  // percent of the width, 50 the centre
  LONG positionY;
  LONG density;  // index 0-6
  LONG firstPageOnly;
};

// S_OK with the record loaded and its first snapshot taken; E_FAIL (and a
// null record) when memory cannot be had.
HRESULT _wmcCreate(DalContext* context, WatermarkRecord** record);
// E_FAIL for a null record or a wrong signature.
HRESULT wmcDestroy(WatermarkRecord* record);
// Every field from the settings: 1, or 0 for a null or unsigned record.
int wmcLoadFromDal(WatermarkRecord* record);
// A new snapshot of the settings: 1, or 0 (no record, no memory).
int wmcReadFromDal(WatermarkRecord* record);
// The snapshot back into the settings.
void wmcWriteToDal(WatermarkRecord* record);
// The text into `dc`: `target` is where the whole paper lands (device pixels);
// `clip` and the paper size are in tenths of a millimetre. The clip region
// stays selected. E_FAIL for a bad record or a null context.
HRESULT wmcDrawWatermark(HDC dc, const RECT* target, const RECT* clip, LONG paperWidth, LONG paperHeight,
                         WatermarkRecord* record);

// ---- helpers of the drawing ----

// The font at `ppi` pixels per inch: 1, or 0 for a wrong signature.
int wmcBuildLogFont(WatermarkRecord* record, LOGFONTW* font, int ppi);
// The TextOutW origin (top-centre alignment) that centres the text line on
// the rectangle (moved by the position in mode 1): 1, or 0 (bad arguments).
int wmcGetTextOrigin(WatermarkRecord* record, const RECT* rect, POINT* origin, int fontHeight);
// The colour lightened by the density.
COLORREF wmcGetDrawColor(const WatermarkRecord* record);
// One channel of the hue-lightness conversion, on the 0-100 scale.
int wmcHueValue(int m1, int m2, int hue);
