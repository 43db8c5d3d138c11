// Inside the GDI stand-in: the records behind its handles and the drawing
// target a context resolves to. Only the gdi*.cpp files include this.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdiimage.h"
#include "platform/handle.h"

namespace kesh_gdi {

// Every GDI object counts the contexts it is selected into, so that deleting
// it there is refused instead of leaving a dangling selection.
struct Object : KeshHandleObject {
  bool stock = false;
  int selections = 0;
};

struct Pen : Object {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush : Object {
  bool hollow = false;
  COLORREF color = 0;
};

struct Font : Object {
  LOGFONTW log{};
};

// A 32-bit xRGB cairo image surface.
struct Bitmap : Object {
  cairo_surface_t* surface = nullptr;
  HDC selectedInto = nullptr;
  ~Bitmap() override;
};

struct Region : Object {
  cairo_region_t* region = nullptr;
  ~Region() override;
};

enum class PathOp { Move, Line, Curve, Close };
struct PathStep {
  PathOp op;
  double x[3], y[3];
};

struct Dc : KeshHandleObject {
  enum class Kind { Printer, Memory, Window } kind = Kind::Memory;
  // Printer: the sheet in tenths of a millimetre, the resolution and the escapes.
  LONG sheetWidth = 0, sheetLength = 0, sheetLeft = 0, sheetTop = 0, sheetRight = 0, sheetBottom = 0;
  LONG dpiX = 96, dpiY = 96;
  std::vector<KeshGdiEscape> escapes;
  // Window: the top-level window whose image it draws into, and its place there.
  HWND top = nullptr;
  RECT area{};
  // Selected objects and state.
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = 0;
  int fillMode = ALTERNATE;
  int arcDirection = AD_COUNTERCLOCKWISE;
  POINT position{};
  cairo_region_t* clip = nullptr;  // context coordinates; null: none
  bool inPath = false;
  bool pathDone = false;
  std::vector<PathStep> path;
  ~Dc() override;
};

// Where a context's pixels are: a surface, the context's origin on it and the
// pixels it may touch (its place, the surface and its clip), in surface pixels.
struct Target {
  cairo_surface_t* surface = nullptr;
  int ox = 0, oy = 0;
  cairo_region_t* allowed = nullptr;  // owned
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target();
  uint32_t* Row(int y) const;
  int Width() const;
  int Height() const;
};

Dc* GetDc(HDC dc);
// False for a printer context or a window whose image cannot be had.
bool GetTarget(Dc* dc, Target* target);

// A cairo context on the target: origin moved to the context's, clipped to
// the allowed pixels, no anti-aliasing.
struct Canvas {
  cairo_t* cr = nullptr;
  explicit Canvas(const Target& target);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
};

void SetSource(cairo_t* cr, COLORREF color);
Pen* SelectedPen(Dc* dc);
Brush* SelectedBrush(Dc* dc);
Font* SelectedFont(Dc* dc);
inline uint32_t PixelOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The call journal: one line per drawing call when enabled.
bool JournalOn();
void Journal(Dc* dc, const std::string& call);

}  // namespace kesh_gdi
