// The printer side of GDI: the public DEVMODE and a printer device context
// that draws nothing but answers its metrics.
//
// CreateDCW("WINSPOOL", printer, null, DEVMODE) opens a context for a printer
// the spooler knows; GetDeviceCaps answers from the paper that dmPaperSize
// selects in the printer folder's capabilities file (size and margins in
// tenths of a millimetre) at the DEVMODE's resolution (dmPrintQuality by
// dmYResolution, 600 dpi where a value is not positive): pixels = tenths of a
// millimetre x dpi / 254, rounded down.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// The public DEVMODE as the spooler keeps it (220 bytes, printer fields only).
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68 && offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmFields) == 72 && offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmCollate) == 100 && offsetof(DEVMODEW, dmFormName) == 102);
static_assert(offsetof(DEVMODEW, dmNup) == 180 && offsetof(DEVMODEW, dmICMMethod) == 188);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196);

// dmFields bits.
enum : DWORD {
  DM_ORIENTATION = 0x1,
  DM_PAPERSIZE = 0x2,
  DM_PAPERLENGTH = 0x4,
  DM_PAPERWIDTH = 0x8,
  DM_SCALE = 0x10,
  DM_NUP = 0x40,
  DM_COPIES = 0x100,
  DM_DEFAULTSOURCE = 0x200,
  DM_PRINTQUALITY = 0x400,
  DM_COLOR = 0x800,
  DM_DUPLEX = 0x1000,
  DM_YRESOLUTION = 0x2000,
  DM_TTOPTION = 0x4000,
  DM_COLLATE = 0x8000,
  DM_FORMNAME = 0x10000,
  DM_ICMMETHOD = 0x800000,
  DM_ICMINTENT = 0x1000000,
  DM_MEDIATYPE = 0x2000000,
};

struct SIZEL {
  LONG cx;
  LONG cy;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_A4 = 9;

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;

struct HDC__;
typedef HDC__* HDC;

// Only the "WINSPOOL" driver (any letter case) and a printer the spooler knows;
// the DEVMODE may be null (the capabilities file's first paper, 600 dpi). A
// paper id the capabilities file does not list takes dmPaperWidth and
// dmPaperLength when both are positive, without margins; otherwise there is no
// context. Null on failure (ERROR_INVALID_PRINTER_NAME, ERROR_INVALID_PARAMETER).
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devmode);
BOOL DeleteDC(HDC dc);
// 0 for an unknown index or context.
int GetDeviceCaps(HDC dc, int index);
