// GDI: the printer device context of the core driver (metrics and escapes),
// memory and window device contexts that draw into images, and the objects
// they draw with (pens, brushes, fonts, bitmaps, regions).
//
// CreateDCW("WINSPOOL", printer, null, DEVMODE) opens a context for a printer
// the spooler knows; GetDeviceCaps answers from the paper that dmPaperSize
// selects in the printer folder's capabilities file (size and margins in
// tenths of a millimetre) at the DEVMODE's resolution (dmPrintQuality by
// dmYResolution, 600 dpi where a value is not positive): pixels = tenths of a
// millimetre x dpi / 254, rounded down. A printer context draws nothing; it
// keeps every ExtEscape it is sent (platform/gdiimage.h reads them back).
//
// Images are 32-bit xRGB and drawing is exact: no anti-aliasing, so every
// pixel a call touches has exactly the colour it was drawn with. The pixel
// rules are GDI's: Rectangle, Ellipse, FillRect and regions leave out the
// right and bottom edge, LineTo leaves out its end point, pens wider than one
// pixel are centred on the one-pixel outline, stretches take the nearest
// source pixel, and the raster operations work bitwise on the pixels.
// Coordinates are device pixels (MM_TEXT only).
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

// dmOrientation.
enum : short { DMORIENT_PORTRAIT = 1, DMORIENT_LANDSCAPE = 2 };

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
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;

// ---- colours ----

typedef DWORD COLORREF;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// System colours: a fixed table (the default light scheme), never a desktop's.
enum : int {
  COLOR_SCROLLBAR = 0,
  COLOR_BACKGROUND = 1,
  COLOR_ACTIVECAPTION = 2,
  COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_WINDOWFRAME = 6,
  COLOR_MENUTEXT = 7,
  COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9,
  COLOR_ACTIVEBORDER = 10,
  COLOR_INACTIVEBORDER = 11,
  COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_INACTIVECAPTIONTEXT = 19,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26,
  COLOR_GRADIENTACTIVECAPTION = 27,
  COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29,
  COLOR_MENUBAR = 30,
  COLOR_3DFACE = COLOR_BTNFACE,
  COLOR_3DSHADOW = COLOR_BTNSHADOW,
  COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT,
};
// 0 for an index outside the table.
DWORD GetSysColor(int index);

// (a x b) / c rounded half away from zero, in 64 bits; -1 when c is 0 or the
// result does not fit in 32 bits.
int MulDiv(int a, int b, int c);

// ---- objects ----

typedef void* HGDIOBJ;
struct HPEN__;
typedef HPEN__* HPEN;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HFONT__;
typedef HFONT__* HFONT;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HRGN__;
typedef HRGN__* HRGN;

// Stock objects (never deleted; DeleteObject on one answers TRUE).
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// Pens: PS_SOLID, PS_DOT (3 pixels on, 3 off, the gaps in the background
// colour when the background mode is OPAQUE; wider than 1 it draws solid, as
// GDI's plain pens do) and PS_NULL; widths 0 and 1 are the one-pixel pen.
// Wider pens have round ends and joins.
constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// A brush of a system colour (shared, like a stock object).
HBRUSH GetSysColorBrush(int index);
// FALSE for an unknown handle or an object still selected into a context
// (it stays usable there).
BOOL DeleteObject(HGDIOBJ object);
// The previous object of that kind, or null (unknown handle, or a bitmap
// already selected into another context, or a bitmap into a non-memory
// context). A region is copied into the clip (answers the region type).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
// BITMAP for bitmaps, LOGPEN-free: pens and brushes answer 0. Fonts give
// their LOGFONTW. Returns the bytes written (the size needed when buffer is null).
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

// ---- device contexts ----

// A memory context compatible with `dc` (or with the screen when null); it
// holds a 1 x 1 bitmap until one is selected.
HDC CreateCompatibleDC(HDC dc);
// A 32-bit colour bitmap of that size, black; null for a size that is not
// positive, a side above 32767 or more than 2^26 pixels.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Background modes, text alignment, fill modes and arc directions.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
int SetPolyFillMode(HDC dc, int mode);
constexpr int AD_COUNTERCLOCKWISE = 1;
constexpr int AD_CLOCKWISE = 2;
int SetArcDirection(HDC dc, int direction);

// ---- lines and shapes ----

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// From the current position to (x, y), leaving out (x, y) for one-pixel pens.
BOOL LineTo(HDC dc, int x, int y);
// Joined segments; the last point is left out for one-pixel pens.
BOOL Polyline(HDC dc, const POINT* points, int count);
// Outlined with the pen on the pixels left..right-1, top..bottom-1 and filled
// inside with the brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// The ellipse in the same box, outline and fill alike.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// The part of the box's ellipse from the ray through (xStart, yStart) to the
// ray through (xEnd, yEnd) in the arc direction; ArcTo also draws a line from
// the current position to the arc's start and moves the position to its end.
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL ArcTo(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
// Fills left..right-1 x top..bottom-1; a brush value 1..31 is a system colour + 1.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Inverts every other pixel of the rectangle's edge; the same call again undoes it.
BOOL DrawFocusRect(HDC dc, const RECT* rect);

// Paths: between BeginPath and EndPath the line, arc, Rectangle and Ellipse
// calls add figures instead of drawing. FillPath fills with the fill mode,
// StrokePath outlines with the pen, SelectClipPath makes the path the clip.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokePath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);
BOOL SelectClipPath(HDC dc, int mode);

// ---- regions ----

constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
// The pixels left..right-1 x top..bottom-1.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
// The pixels Ellipse draws in the same box (outline and inside). Elliptic
// regions keep only their part within -32768..65535 on each axis.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreateEllipticRgnIndirect(const RECT* rect);
// dest = src1 op src2 (RGN_COPY: src1); answers the region type.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT* box);
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
// A copy of the region becomes the clip (null: no clip); answers the type of
// the new clip.
int SelectClipRgn(HDC dc, HRGN region);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);

// ---- bitmaps and raster operations ----

// Any ternary raster operation works (pattern = the selected brush); these
// are the ones in use.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
// Nearest source pixel; a rectangle spans its corner x and x + width (either
// sign), and opposite signs of the two widths (or heights) mirror.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int widthSrc,
                int heightSrc, DWORD rop);

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
// Uncompressed DIBs of 1, 4, 8 (colour table), 24 or 32 bits per pixel;
// bottom-up when biHeight is positive, and then ySrc counts from the bottom
// row. Answers the number of source rows, 0 on failure.
int StretchDIBits(HDC dest, int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc, int heightSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// A bitmap resource (a DIB without its file header) of a module; null when
// the module has none of that name or it cannot be read.
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);

// ---- escapes ----

// On a printer context: kept with its input bytes, answers 1. Any other
// context: 0 (not supported).
int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output);

// ---- fonts and text ----

// Faces come from a fixed table of font files (platform/gdiimage.h): "Tahoma",
// "Gothic" and unknown faces are DejaVu Sans, "Times New Roman" DejaVu Serif,
// bold from a weight of 600 up; italic is slanted. A positive lfHeight is the
// cell height (ascent + descent), a negative one the character height (the
// em), 0 is 12 pixels of em. Escapement turns the text about its reference
// point, in tenths of a degree counter-clockwise.
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE PROOF_QUALITY = 2;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_ROMAN = 0x10;
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face);

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
// Ascent and descent are the face's Windows ascent and descent at the size,
// rounded; the height is their sum.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The advance width of the text and the font's height.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);

constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
// The text at the reference point (x, y) as the alignment places it, in the
// text colour; an OPAQUE background fills the text's cell box first.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
constexpr UINT ETO_OPAQUE = 0x2;
constexpr UINT ETO_CLIPPED = 0x4;
// ETO_OPAQUE fills the rectangle with the background colour, ETO_CLIPPED
// clips the text to it; dx (may be null) gives each character's advance.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx);

constexpr DWORD RASTER_FONTTYPE = 0x1;
constexpr DWORD DEVICE_FONTTYPE = 0x2;
constexpr DWORD TRUETYPE_FONTTYPE = 0x4;
typedef int (*FONTENUMPROCW)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM data);
// With a null family: one call per face of the table, as a TrueType family;
// with a family: one call for it when the table has it. Answers the last
// value the procedure returned (it stops at 0), 1 when it was never called.
int EnumFontFamiliesW(HDC dc, LPCWSTR family, FONTENUMPROCW proc, LPARAM data);
