// Lines, shapes, regions, paths and raster operations of the GDI stand-in.
// cairo fills and strokes; which pixels a call covers is decided here, so
// that GDI's one-pixel rules hold exactly.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdidc.h"
#include "platform/module.h"
#include "platform/sync.h"

using namespace kesh_gdi;

namespace {

std::string Args(const char* call, std::initializer_list<long> values) {
  std::string s = std::string(call) + "(";
  bool first = true;
  for (long v : values) {
    if (!first) s += ",";
    s += std::to_string(v);
    first = false;
  }
  return s + ")";
}

void Log(Dc* dc, const char* call, std::initializer_list<long> values) {
  if (JournalOn()) Journal(dc, Args(call, values));
}

// A row run of pixels [x0, x1) on row y, in context coordinates.
struct Span {
  int y, x0, x1;
};

void FillSpans(cairo_t* cr, const std::vector<Span>& spans, COLORREF color) {
  if (spans.empty()) return;
  for (const Span& s : spans) cairo_rectangle(cr, s.x0, s.y, s.x1 - s.x0, 1);
  SetSource(cr, color);
  cairo_fill(cr);
}

void FillPixels(cairo_t* cr, const std::vector<POINT>& pixels, COLORREF color) {
  if (pixels.empty()) return;
  for (const POINT& p : pixels) cairo_rectangle(cr, p.x, p.y, 1, 1);
  SetSource(cr, color);
  cairo_fill(cr);
}

bool Visible(const Pen* pen) { return pen && pen->style != PS_NULL; }

// Either corner order means the same box.
void SortBox(int* left, int* top, int* right, int* bottom) {
  if (*left > *right) std::swap(*left, *right);
  if (*top > *bottom) std::swap(*top, *bottom);
}

// Strokes cairo's current path with a pen: round ends and joins when wider
// than one pixel.
void StrokeWithPen(cairo_t* cr, const Pen& pen) {
  cairo_set_line_width(cr, pen.width);
  cairo_set_line_cap(cr, pen.width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, pen.width > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  SetSource(cr, pen.color);
  cairo_stroke(cr);
}

// The pixels of a one-pixel line from (x0, y0) towards (x1, y1), end left
// out: one pixel per step along the longer axis, the other axis rounded.
void LinePixels(int x0, int y0, int x1, int y1, std::vector<POINT>* out) {
  const long dx = long(x1) - x0, dy = long(y1) - y0;
  const long adx = std::labs(dx), ady = std::labs(dy);
  const long steps = std::max(adx, ady);
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  for (long i = 0; i < steps; ++i) {
    if (adx >= ady)
      out->push_back({LONG(x0 + sx * i), LONG(y0 + sy * ((2 * i * ady + adx) / (2 * adx)))});
    else
      out->push_back({LONG(x0 + sx * ((2 * i * adx + ady) / (2 * ady))), LONG(y0 + sy * i)});
  }
}

// Draws a one-pixel pen along the points (joined, last point left out);
// a dotted pen starts its pattern at the first point.
void CosmeticPolyline(Dc* dc, cairo_t* cr, const Pen& pen, const POINT* points, int count) {
  std::vector<POINT> pixels;
  for (int i = 0; i + 1 < count; ++i) LinePixels(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, &pixels);
  if (pen.style == PS_SOLID) return FillPixels(cr, pixels, pen.color);
  std::vector<POINT> on, off;
  for (size_t i = 0; i < pixels.size(); ++i) (i % 6 < 3 ? on : off).push_back(pixels[i]);
  if (dc->bkMode == OPAQUE) FillPixels(cr, off, dc->bkColor);
  FillPixels(cr, on, pen.color);
}

// A wider pen: round ends and joins, centred on the pixel centres.
void WidePolyline(cairo_t* cr, const Pen& pen, const POINT* points, int count, bool closed) {
  cairo_new_path(cr);
  for (int i = 0; i < count; ++i) {
    if (i == 0)
      cairo_move_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    else
      cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  }
  if (closed) cairo_close_path(cr);
  StrokeWithPen(cr, pen);
}


void StrokePolyline(Dc* dc, cairo_t* cr, const Pen& pen, const POINT* points, int count) {
  if (pen.width <= 1)
    CosmeticPolyline(dc, cr, pen, points, count);
  else
    WidePolyline(cr, pen, points, count, false);
}

// ---- paths ----

void AddStep(Dc* dc, PathOp op, double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0, double x2 = 0,
             double y2 = 0) {
  dc->path.push_back({op, {x0, x1, x2}, {y0, y1, y2}});
}

// The path's steps replayed on cairo, moved by `shift`.
void ReplayPath(cairo_t* cr, const std::vector<PathStep>& path, double shift) {
  cairo_new_path(cr);
  for (const PathStep& s : path) {
    switch (s.op) {
      case PathOp::Move: cairo_move_to(cr, s.x[0] + shift, s.y[0] + shift); break;
      case PathOp::Line: cairo_line_to(cr, s.x[0] + shift, s.y[0] + shift); break;
      case PathOp::Curve:
        cairo_curve_to(cr, s.x[0] + shift, s.y[0] + shift, s.x[1] + shift, s.y[1] + shift, s.x[2] + shift,
                       s.y[2] + shift);
        break;
      case PathOp::Close: cairo_close_path(cr); break;
    }
  }
}

// The elliptic arc of the box from the ray through the start point to the ray
// through the end point in the context's direction, as cairo curves. With
// `connect` a line joins the current point to the arc's start.
void ArcSteps(Dc* dc, std::vector<PathStep>* out, double left, double top, double right, double bottom, int xs,
              int ys, int xe, int ye, bool connect, double* endX, double* endY) {
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double rx = std::max(std::fabs(right - left) / 2, 1e-9), ry = std::max(std::fabs(bottom - top) / 2, 1e-9);
  const double a0 = std::atan2((ys - cy) / ry, (xs - cx) / rx);
  double a1 = std::atan2((ye - cy) / ry, (xe - cx) / rx);
  const bool clockwise = dc->arcDirection == AD_CLOCKWISE;  // on the screen: y grows downwards
  if (clockwise) {
    while (a1 <= a0) a1 += 2 * M_PI;
  } else {
    while (a1 >= a0) a1 -= 2 * M_PI;
  }
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  cairo_move_to(cr, cx + rx * std::cos(a0), cy + ry * std::sin(a0));
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  if (clockwise)
    cairo_arc(cr, 0, 0, 1, a0, a1);
  else
    cairo_arc_negative(cr, 0, 0, 1, a0, a1);
  cairo_restore(cr);
  cairo_path_t* path = cairo_copy_path(cr);
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        out->push_back({connect ? PathOp::Line : PathOp::Move, {d[1].point.x, 0, 0}, {d[1].point.y, 0, 0}});
        break;
      case CAIRO_PATH_LINE_TO: out->push_back({PathOp::Line, {d[1].point.x, 0, 0}, {d[1].point.y, 0, 0}}); break;
      case CAIRO_PATH_CURVE_TO:
        out->push_back({PathOp::Curve,
                        {d[1].point.x, d[2].point.x, d[3].point.x},
                        {d[1].point.y, d[2].point.y, d[3].point.y}});
        break;
      case CAIRO_PATH_CLOSE_PATH: break;
    }
  }
  cairo_path_destroy(path);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  *endX = cx + rx * std::cos(a1);
  *endY = cy + ry * std::sin(a1);
}

// ---- ellipses ----

// Pixels of the box whose centres lie in the ellipse with the box's centre and
// the given radii (strictly inside when `strict`): symmetric in the box.
bool InEllipse(double dx, double dy, double a, double b, bool strict) {
  if (a <= 0 || b <= 0) return false;
  const double v = (dx * dx) / (a * a) + (dy * dy) / (b * b);
  return strict ? v < 1 : v <= 1;
}

// The outline ring (pen width w) and the inside of the box's ellipse.
void EllipseSpans(int left, int top, int right, int bottom, int w, std::vector<Span>* ring,
                  std::vector<Span>* inside) {
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = (right - left - 1) / 2.0, ry = (bottom - top - 1) / 2.0;
  const double half = w / 2.0;
  const int pad = (w + 1) / 2;
  for (int y = top - pad; y < bottom + pad; ++y) {
    int runStart[2] = {0, 0};
    int runKind = -1;  // 0 ring, 1 inside
    for (int x = left - pad; x <= right + pad; ++x) {
      int kind = -1;
      if (x < right + pad) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (InEllipse(dx, dy, rx - half, ry - half, true))
          kind = 1;
        else if (InEllipse(dx, dy, rx + half, ry + half, false))
          kind = 0;
      }
      if (kind != runKind) {
        if (runKind == 0 && ring) ring->push_back({y, runStart[0], x});
        if (runKind == 1 && inside) inside->push_back({y, runStart[1], x});
        if (kind >= 0) runStart[kind] = x;
        runKind = kind;
      }
    }
  }
}

cairo_region_t* SpansRegion(const std::vector<Span>& a, const std::vector<Span>& b) {
  cairo_region_t* r = cairo_region_create();
  for (const auto* list : {&a, &b})
    for (const Span& s : *list) {
      cairo_rectangle_int_t rect = {s.x0, s.y, s.x1 - s.x0, 1};
      cairo_region_union_rectangle(r, &rect);
    }
  return r;
}

// ---- regions ----

int RegionType(const cairo_region_t* r) {
  const int n = cairo_region_num_rectangles(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HRGN AddRegion(cairo_region_t* r) {
  auto* region = new Region;
  region->region = r;
  return static_cast<HRGN>(KeshHandleAdd(region));
}

cairo_region_t* RectRegion(int left, int top, int right, int bottom) {
  SortBox(&left, &top, &right, &bottom);
  cairo_rectangle_int_t rect = {left, top, right - left, bottom - top};
  return cairo_region_create_rectangle(&rect);
}

// a = a op b.
bool Combine(cairo_region_t* a, const cairo_region_t* b, int mode) {
  switch (mode) {
    case RGN_AND: return cairo_region_intersect(a, b) == CAIRO_STATUS_SUCCESS;
    case RGN_OR: return cairo_region_union(a, b) == CAIRO_STATUS_SUCCESS;
    case RGN_XOR: return cairo_region_xor(a, b) == CAIRO_STATUS_SUCCESS;
    case RGN_DIFF: return cairo_region_subtract(a, b) == CAIRO_STATUS_SUCCESS;
  }
  return false;
}

// The context's clip becomes `clip op region` (a missing clip counting as the
// whole surface); RGN_COPY with a null region removes it.
int ApplyClip(HDC handle, const cairo_region_t* region, int mode) {
  Dc* dc = GetDc(handle);
  if (!dc) return RGN_ERROR;
  if (mode == RGN_COPY) {
    if (dc->clip) cairo_region_destroy(dc->clip);
    dc->clip = region ? cairo_region_copy(region) : nullptr;
    return dc->clip ? RegionType(dc->clip) : SIMPLEREGION;
  }
  if (!region) return RGN_ERROR;
  if (!dc->clip) {
    Target t;
    if (!GetTarget(dc, &t)) return RGN_ERROR;
    dc->clip = RectRegion(-t.ox, -t.oy, t.Width() - t.ox, t.Height() - t.oy);
  }
  if (!Combine(dc->clip, region, mode)) return RGN_ERROR;
  return RegionType(dc->clip);
}

// ---- raster operations ----

// Any ternary raster operation, bitwise on 0x00RRGGBB pixels: bit k of the
// operation's index byte gives the result for pattern bit k>>2, source bit
// (k>>1)&1 and destination bit k&1.
uint32_t Rop3(DWORD rop, uint32_t p, uint32_t s, uint32_t d) {
  const unsigned code = (rop >> 16) & 0xFF;
  uint32_t r = 0;
  for (unsigned k = 0; k < 8; ++k)
    if (code >> k & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
  return r & 0xFFFFFF;
}

bool UsesSource(DWORD rop) {
  const unsigned code = (rop >> 16) & 0xFF;
  return ((code >> 2) ^ code) & 0x33;
}

// Source pixels in source coordinates: [x0, x0 + width) x [y0, y0 + height).
struct Pixels {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint32_t> data;
  bool Has(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height; }
  uint32_t At(int x, int y) const { return data[size_t(y - y0) * width + (x - x0)]; }
};

// The pixels of a context's place that fall in [x0, x1) x [y0, y1), copied.
bool CopyFromDc(Dc* dc, int x0, int y0, int x1, int y1, Pixels* out) {
  Target t;
  if (!GetTarget(dc, &t)) return false;
  int placeW = t.Width() - t.ox, placeH = t.Height() - t.oy;
  if (dc->kind == Dc::Kind::Window) {
    placeW = std::min<int>(placeW, dc->area.right - dc->area.left);
    placeH = std::min<int>(placeH, dc->area.bottom - dc->area.top);
  }
  const int lx = std::max({x0, 0, -t.ox}), ly = std::max({y0, 0, -t.oy});
  const int hx = std::min(x1, placeW), hy = std::min(y1, placeH);
  out->x0 = lx;
  out->y0 = ly;
  out->width = std::max(0, hx - lx);
  out->height = std::max(0, hy - ly);
  cairo_surface_flush(t.surface);
  out->data.resize(size_t(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    const uint32_t* row = t.Row(ly + y + t.oy) + lx + t.ox;
    std::memcpy(&out->data[size_t(y) * out->width], row, size_t(out->width) * 4);
  }
  return true;
}

// Maps destination span [x, x + w) (either sign) onto source span [xs, xs + ws):
// the first destination pixel, the count, and for each destination index the
// source index (nearest pixel, mirrored when the signs differ).
struct Axis {
  int first = 0, count = 0;
  std::vector<int> source;
};

Axis MapAxis(int x, int w, int xs, int ws) {
  Axis a;
  a.first = w < 0 ? x + w : x;
  a.count = std::abs(w);
  const int sfirst = ws < 0 ? xs + ws : xs, scount = std::abs(ws);
  const bool mirror = (w < 0) != (ws < 0);
  a.source.resize(a.count);
  for (int i = 0; i < a.count; ++i) {
    int j = int((2 * long(i) + 1) * scount / (2 * long(a.count)));
    if (mirror) j = scount - 1 - j;
    a.source[i] = sfirst + j;
  }
  return a;
}

bool Stretch(Dc* dest, int x, int y, int w, int h, const Pixels* src, int xs, int ys, int ws, int hs, DWORD rop) {
  Target t;
  if (!GetTarget(dest, &t)) return false;
  if (w == 0 || h == 0) return true;
  if (src && (ws == 0 || hs == 0)) return true;
  if (!src) ws = w, hs = h, xs = x, ys = y;
  const Axis ax = MapAxis(x, w, xs, ws), ay = MapAxis(y, h, ys, hs);
  Brush* brush = SelectedBrush(dest);
  const uint32_t pattern = brush && !brush->hollow ? PixelOf(brush->color) : 0;
  cairo_surface_flush(t.surface);
  const int n = cairo_region_num_rectangles(t.allowed);
  for (int k = 0; k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(t.allowed, k, &r);
    const int lx = std::max(r.x, ax.first + t.ox), hx = std::min(r.x + r.width, ax.first + ax.count + t.ox);
    const int ly = std::max(r.y, ay.first + t.oy), hy = std::min(r.y + r.height, ay.first + ay.count + t.oy);
    for (int py = ly; py < hy; ++py) {
      uint32_t* row = t.Row(py);
      const int sy = ay.source[py - t.oy - ay.first];
      for (int px = lx; px < hx; ++px) {
        uint32_t s = 0;
        if (src) {
          const int sx = ax.source[px - t.ox - ax.first];
          if (!src->Has(sx, sy)) continue;
          s = src->At(sx, sy);
        }
        row[px] = Rop3(rop, pattern, s, row[px] & 0xFFFFFF);
      }
    }
  }
  cairo_surface_mark_dirty(t.surface);
  return true;
}

// A DIB's pixels, top-down; false for a format this stand-in does not read.
bool DecodeDib(const BITMAPINFO* info, const void* bits, size_t available, Pixels* out) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biWidth > 32767 || std::labs(h.biHeight) > 32767)
    return false;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const int width = h.biWidth, height = std::abs(h.biHeight);
  const size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
  if (available != size_t(-1) && available < stride * height) return false;
  const auto* colors =
      reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + h.biSize);
  const int colorCount = bpp <= 8 ? (h.biClrUsed ? int(h.biClrUsed) : 1 << bpp) : 0;
  out->x0 = out->y0 = 0;
  out->width = width;
  out->height = height;
  out->data.assign(size_t(width) * height, 0);
  const auto* base = static_cast<const BYTE*>(bits);
  for (int y = 0; y < height; ++y) {
    const BYTE* row = base + stride * (h.biHeight > 0 ? height - 1 - y : y);
    uint32_t* to = &out->data[size_t(y) * width];
    for (int x = 0; x < width; ++x) {
      if (bpp == 24) {
        to[x] = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
      } else if (bpp == 32) {
        to[x] = (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
      } else {
        const int perByte = 8 / bpp;
        const int index = (row[x / perByte] >> (8 - bpp * (x % perByte + 1))) & ((1 << bpp) - 1);
        if (index < colorCount) {
          const RGBQUAD& c = colors[index];
          to[x] = (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
        }
      }
    }
  }
  return true;
}

size_t DibHeaderSize(const BITMAPINFOHEADER& h) {
  const size_t colors = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount) : 0;
  return h.biSize + colors * sizeof(RGBQUAD);
}

// A shape's fill with the selected brush, and its outline ring with the pen.
void FillShape(Dc* dc, cairo_t* cr, const std::vector<Span>& ring, const std::vector<Span>& inside) {
  Brush* brush = SelectedBrush(dc);
  Pen* pen = SelectedPen(dc);
  if (brush && !brush->hollow) {
    FillSpans(cr, inside, brush->color);
    if (!Visible(pen)) FillSpans(cr, ring, brush->color);
  }
}

}  // namespace

// ---- lines ----

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  if (dc->inPath) AddStep(dc, PathOp::Move, x, y);
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  POINT points[2] = {dc->position, {x, y}};
  dc->position = {x, y};
  if (dc->inPath) {
    if (dc->path.empty()) AddStep(dc, PathOp::Move, points[0].x, points[0].y);
    AddStep(dc, PathOp::Line, x, y);
    return TRUE;
  }
  Log(dc, "LineTo", {points[0].x, points[0].y, x, y});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Pen* pen = SelectedPen(dc);
  if (!Visible(pen)) return TRUE;
  Canvas c(t);
  StrokePolyline(dc, c.cr, *pen, points, 2);
  return TRUE;
}

BOOL Polyline(HDC handle, const POINT* points, int count) {
  Dc* dc = GetDc(handle);
  if (!dc || !points || count < 2) return FALSE;
  if (dc->inPath) {
    AddStep(dc, PathOp::Move, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) AddStep(dc, PathOp::Line, points[i].x, points[i].y);
    return TRUE;
  }
  if (JournalOn()) {
    std::string call = "Polyline";
    for (int i = 0; i < count; ++i) {
      call.append(i ? "," : "(");
      call.append(std::to_string(points[i].x)).append(",").append(std::to_string(points[i].y));
    }
    Journal(dc, call.append(")"));
  }
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Pen* pen = SelectedPen(dc);
  if (!Visible(pen)) return TRUE;
  Canvas c(t);
  StrokePolyline(dc, c.cr, *pen, points, count);
  return TRUE;
}

// ---- shapes ----

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  SortBox(&left, &top, &right, &bottom);
  if (dc->inPath) {
    AddStep(dc, PathOp::Move, left, top);
    AddStep(dc, PathOp::Line, right, top);
    AddStep(dc, PathOp::Line, right, bottom);
    AddStep(dc, PathOp::Line, left, bottom);
    AddStep(dc, PathOp::Close);
    return TRUE;
  }
  Log(dc, "Rectangle", {left, top, right, bottom});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (right == left || bottom == top) return TRUE;
  Canvas c(t);
  Pen* pen = SelectedPen(dc);
  Brush* brush = SelectedBrush(dc);
  const bool outlined = Visible(pen);
  if (brush && !brush->hollow) {
    const int inset = outlined && pen->width <= 1 ? 1 : 0;
    if (right - left > 2 * inset && bottom - top > 2 * inset) {
      cairo_rectangle(c.cr, left + inset, top + inset, right - left - 2 * inset, bottom - top - 2 * inset);
      SetSource(c.cr, brush->color);
      cairo_fill(c.cr);
    }
  }
  if (!outlined) return TRUE;
  const POINT ring[5] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}, {left, top}};
  if (pen->width > 1) {
    WidePolyline(c.cr, *pen, ring, 4, true);
  } else if (right - left == 1 && bottom - top == 1) {
    FillPixels(c.cr, {{left, top}}, pen->color);
  } else {
    CosmeticPolyline(dc, c.cr, *pen, ring, 5);
  }
  return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  SortBox(&left, &top, &right, &bottom);
  if (dc->inPath) {
    double ex, ey;
    AddStep(dc, PathOp::Move, right, (top + bottom) / 2.0);
    ArcSteps(dc, &dc->path, left, top, right, bottom, right, (top + bottom) / 2, right, (top + bottom) / 2, true,
             &ex, &ey);
    AddStep(dc, PathOp::Close);
    return TRUE;
  }
  Log(dc, "Ellipse", {left, top, right, bottom});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (right == left || bottom == top) return TRUE;
  Pen* pen = SelectedPen(dc);
  const int width = Visible(pen) ? pen->width : 1;
  std::vector<Span> ring, inside;
  EllipseSpans(left, top, right, bottom, width, &ring, &inside);
  Canvas c(t);
  FillShape(dc, c.cr, ring, inside);
  if (Visible(pen)) FillSpans(c.cr, ring, pen->color);
  return TRUE;
}

namespace {

BOOL ArcCall(HDC handle, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye, bool to) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  SortBox(&left, &top, &right, &bottom);
  double ex, ey;
  if (dc->inPath) {
    const bool connect = to && !dc->path.empty();
    if (to && dc->path.empty()) AddStep(dc, PathOp::Move, dc->position.x, dc->position.y);
    ArcSteps(dc, &dc->path, left, top, right, bottom, xs, ys, xe, ye, to || connect, &ex, &ey);
    if (to) dc->position = {LONG(std::lround(ex)), LONG(std::lround(ey))};
    return TRUE;
  }
  Log(dc, to ? "ArcTo" : "Arc", {left, top, right, bottom, xs, ys, xe, ye});
  // The stroke runs through the pixel centres of the one-pixel outline.
  std::vector<PathStep> steps;
  if (to) steps.push_back({PathOp::Move, {double(dc->position.x), 0, 0}, {double(dc->position.y), 0, 0}});
  ArcSteps(dc, &steps, left, top, right - 1, bottom - 1, xs, ys, xe, ye, to, &ex, &ey);
  if (to) dc->position = {LONG(std::lround(ex)), LONG(std::lround(ey))};
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Pen* pen = SelectedPen(dc);
  if (!Visible(pen)) return TRUE;
  Canvas c(t);
  ReplayPath(c.cr, steps, 0.5);
  StrokeWithPen(c.cr, *pen);
  return TRUE;
}

}  // namespace

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
  return ArcCall(dc, left, top, right, bottom, xs, ys, xe, ye, false);
}

BOOL ArcTo(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
  return ArcCall(dc, left, top, right, bottom, xs, ys, xe, ye, true);
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  Dc* dc = GetDc(handle);
  if (!dc || !rect) return 0;
  COLORREF color;
  const auto value = reinterpret_cast<UINT_PTR>(brushHandle);
  if (value >= 1 && value <= 31) {
    color = GetSysColor(int(value - 1));
  } else {
    Brush* brush = KeshHandleGet<Brush>(brushHandle);
    if (!brush) return 0;
    if (brush->hollow) return 1;
    color = brush->color;
  }
  Log(dc, "FillRect", {rect->left, rect->top, rect->right, rect->bottom, long(color)});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  Canvas c(t);
  cairo_rectangle(c.cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  SetSource(c.cr, color);
  cairo_fill(c.cr);
  return 1;
}

BOOL DrawFocusRect(HDC handle, const RECT* rect) {
  Dc* dc = GetDc(handle);
  if (!dc || !rect) return FALSE;
  Log(dc, "DrawFocusRect", {rect->left, rect->top, rect->right, rect->bottom});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return TRUE;
  cairo_surface_flush(t.surface);
  for (int y = rect->top; y < rect->bottom; ++y)
    for (int x = rect->left; x < rect->right; ++x) {
      const bool edge = y == rect->top || y == rect->bottom - 1 || x == rect->left || x == rect->right - 1;
      const int px = x + t.ox, py = y + t.oy;
      if (!edge || ((px + py) & 1) || !cairo_region_contains_point(t.allowed, px, py)) continue;
      t.Row(py)[px] ^= 0xFFFFFF;
    }
  cairo_surface_mark_dirty(t.surface);
  return TRUE;
}

// ---- paths ----

BOOL BeginPath(HDC handle) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  dc->path.clear();
  dc->inPath = true;
  dc->pathDone = false;
  return TRUE;
}

BOOL EndPath(HDC handle) {
  Dc* dc = GetDc(handle);
  if (!dc || !dc->inPath) return FALSE;
  dc->inPath = false;
  dc->pathDone = true;
  return TRUE;
}

BOOL CloseFigure(HDC handle) {
  Dc* dc = GetDc(handle);
  if (!dc || !dc->inPath) return FALSE;
  AddStep(dc, PathOp::Close);
  return TRUE;
}

namespace {

// Fills and/or strokes the finished path, then discards it.
BOOL PaintPath(HDC handle, bool fill, bool stroke, const char* call) {
  Dc* dc = GetDc(handle);
  if (!dc || !dc->pathDone) return FALSE;
  std::vector<PathStep> path;
  path.swap(dc->path);
  dc->pathDone = false;
  Log(dc, call, {});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Canvas c(t);
  Brush* brush = SelectedBrush(dc);
  if (fill && brush && !brush->hollow) {
    ReplayPath(c.cr, path, 0);
    cairo_set_fill_rule(c.cr, dc->fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(c.cr, brush->color);
    cairo_fill(c.cr);
  }
  Pen* pen = SelectedPen(dc);
  if (stroke && Visible(pen)) {
    ReplayPath(c.cr, path, 0.5);
    StrokeWithPen(c.cr, *pen);
  }
  return TRUE;
}

// The pixels whose centres the path's fill covers, as a region.
cairo_region_t* PathRegion(const std::vector<PathStep>& path, int fillMode) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const PathStep& s : path) {
    const int points = s.op == PathOp::Curve ? 3 : s.op == PathOp::Close ? 0 : 1;
    for (int i = 0; i < points; ++i) {
      if (!any) x0 = x1 = s.x[i], y0 = y1 = s.y[i];
      x0 = std::min(x0, s.x[i]), x1 = std::max(x1, s.x[i]);
      y0 = std::min(y0, s.y[i]), y1 = std::max(y1, s.y[i]);
      any = true;
    }
  }
  cairo_region_t* region = cairo_region_create();
  if (!any) return region;
  const int left = int(std::floor(x0)) - 1, top = int(std::floor(y0)) - 1;
  const int width = int(std::ceil(x1)) + 1 - left, height = int(std::ceil(y1)) + 1 - top;
  if (width <= 0 || height <= 0 || double(width) * height > 1e8) return region;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_translate(cr, -left, -top);
  ReplayPath(cr, path, 0);
  cairo_set_fill_rule(cr, fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const BYTE* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width;) {
      if (!data[y * stride + x]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && data[y * stride + end]) ++end;
      cairo_rectangle_int_t r = {left + x, top + y, end - x, 1};
      cairo_region_union_rectangle(region, &r);
      x = end;
    }
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace

BOOL FillPath(HDC dc) { return PaintPath(dc, true, false, "FillPath"); }
BOOL StrokePath(HDC dc) { return PaintPath(dc, false, true, "StrokePath"); }
BOOL StrokeAndFillPath(HDC dc) { return PaintPath(dc, true, true, "StrokeAndFillPath"); }

BOOL SelectClipPath(HDC handle, int mode) {
  Dc* dc = GetDc(handle);
  if (!dc || !dc->pathDone) return FALSE;
  cairo_region_t* region = PathRegion(dc->path, dc->fillMode);
  dc->path.clear();
  dc->pathDone = false;
  const int type = ApplyClip(handle, region, mode);
  cairo_region_destroy(region);
  return type != RGN_ERROR;
}

// ---- regions ----

HRGN CreateRectRgn(int left, int top, int right, int bottom) { return AddRegion(RectRegion(left, top, right, bottom)); }

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  SortBox(&left, &top, &right, &bottom);
  std::vector<Span> ring, inside;
  if (right > left && bottom > top) EllipseSpans(left, top, right, bottom, 1, &ring, &inside);
  return AddRegion(SpansRegion(ring, inside));
}

HRGN CreateEllipticRgnIndirect(const RECT* r) {
  return r ? CreateEllipticRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  auto* d = KeshHandleGet<Region>(dest);
  auto* a = KeshHandleGet<Region>(src1);
  auto* b = KeshHandleGet<Region>(src2);
  if (!d || !a || (mode != RGN_COPY && !b) || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
  cairo_region_t* result = cairo_region_copy(a->region);
  if (mode != RGN_COPY && !Combine(result, b->region, mode)) {
    cairo_region_destroy(result);
    return RGN_ERROR;
  }
  cairo_region_destroy(d->region);
  d->region = result;
  return RegionType(result);
}

int OffsetRgn(HRGN handle, int dx, int dy) {
  auto* r = KeshHandleGet<Region>(handle);
  if (!r) return RGN_ERROR;
  cairo_region_translate(r->region, dx, dy);
  return RegionType(r->region);
}

int GetRgnBox(HRGN handle, RECT* box) {
  auto* r = KeshHandleGet<Region>(handle);
  if (!r || !box) return RGN_ERROR;
  cairo_rectangle_int_t e;
  cairo_region_get_extents(r->region, &e);
  *box = {e.x, e.y, e.x + e.width, e.y + e.height};
  return RegionType(r->region);
}

BOOL FillRgn(HDC handle, HRGN regionHandle, HBRUSH brushHandle) {
  Dc* dc = GetDc(handle);
  auto* region = KeshHandleGet<Region>(regionHandle);
  auto* brush = KeshHandleGet<Brush>(brushHandle);
  if (!dc || !region || !brush) return FALSE;
  Log(dc, "FillRgn", {});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (brush->hollow) return TRUE;
  Canvas c(t);
  const int n = cairo_region_num_rectangles(region->region);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region->region, i, &r);
    cairo_rectangle(c.cr, r.x, r.y, r.width, r.height);
  }
  SetSource(c.cr, brush->color);
  cairo_fill(c.cr);
  return TRUE;
}

int SelectClipRgn(HDC dc, HRGN region) { return ExtSelectClipRgn(dc, region, RGN_COPY); }

int ExtSelectClipRgn(HDC dc, HRGN regionHandle, int mode) {
  auto* region = KeshHandleGet<Region>(regionHandle);
  if (regionHandle && !region) return RGN_ERROR;
  return ApplyClip(dc, region ? region->region : nullptr, mode);
}

// ---- raster operations ----

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xs, int ys, DWORD rop) {
  return StretchBlt(dest, x, y, width, height, src, xs, ys, width, height, rop);
}

BOOL StretchBlt(HDC destHandle, int x, int y, int width, int height, HDC srcHandle, int xs, int ys, int ws, int hs,
                DWORD rop) {
  Dc* dest = GetDc(destHandle);
  if (!dest) return FALSE;
  Log(dest, "StretchBlt", {x, y, width, height, xs, ys, ws, hs, long(rop)});
  if (!UsesSource(rop)) return Stretch(dest, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ||
                                dest->kind == Dc::Kind::Printer;
  Dc* src = GetDc(srcHandle);
  if (!src) return FALSE;
  if (src->kind == Dc::Kind::Printer || dest->kind == Dc::Kind::Printer) return src->kind == dest->kind;
  Pixels pixels;
  const int sx0 = std::min(xs, xs + ws), sy0 = std::min(ys, ys + hs);
  if (!CopyFromDc(src, sx0, sy0, sx0 + std::abs(ws), sy0 + std::abs(hs), &pixels)) return FALSE;
  return Stretch(dest, x, y, width, height, &pixels, xs, ys, ws, hs, rop);
}

int StretchDIBits(HDC destHandle, int x, int y, int width, int height, int xs, int ys, int ws, int hs,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Dc* dest = GetDc(destHandle);
  if (!dest || !info || (!bits && UsesSource(rop)) || usage != DIB_RGB_COLORS) return 0;
  Log(dest, "StretchDIBits", {x, y, width, height, xs, ys, ws, hs, long(rop)});
  Pixels pixels;
  if (!DecodeDib(info, bits, size_t(-1), &pixels)) return 0;
  if (dest->kind == Dc::Kind::Printer) return pixels.height;
  // A bottom-up DIB's source rows count from its bottom row.
  if (info->bmiHeader.biHeight > 0) ys = pixels.height - ys - hs;
  if (!Stretch(dest, x, y, width, height, &pixels, xs, ys, ws, hs, rop)) return 0;
  return pixels.height;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(2));
  if (!found) return nullptr;
  const DWORD size = SizeofResource(module, found);
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  if (header.biSize < sizeof header || header.biSize > size || header.biBitCount > 32) return nullptr;
  const size_t offset = DibHeaderSize(header);
  if (offset > size) return nullptr;
  // The resource bytes need not be aligned for the header: decode from a copy.
  std::vector<BYTE> copy(data, data + size);
  Pixels pixels;
  if (!DecodeDib(reinterpret_cast<const BITMAPINFO*>(copy.data()), copy.data() + offset, size - offset, &pixels))
    return nullptr;
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, pixels.width, pixels.height);
  if (!bitmap) return nullptr;
  cairo_surface_t* surface = KeshHandleGet<Bitmap>(bitmap)->surface;
  cairo_surface_flush(surface);
  for (int row = 0; row < pixels.height; ++row)
    std::memcpy(cairo_image_surface_get_data(surface) + row * cairo_image_surface_get_stride(surface),
                &pixels.data[size_t(row) * pixels.width], size_t(pixels.width) * 4);
  cairo_surface_mark_dirty(surface);
  return bitmap;
}
