// Lines, shapes, regions, paths and raster operations of the GDI stand-in.
// cairo fills and strokes; which pixels a call covers is decided here, so
// that GDI's one-pixel rules hold exactly.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdidc.h"
#include "platform/module.h"
#include "platform/sync.h"

using namespace kesh_gdi;

namespace {

// Builds the journal form of a call, such as "LineTo(0,0,5,5)". An empty list gives just the
// parentheses, which calls without numbers such as "FillPath()" use.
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

// The journal is tested before Args runs, so a drawing call costs no string building while the
// journal is off.
void Log(Dc* dc, const char* call, std::initializer_list<long> values) {
  if (JournalOn()) Journal(dc, Args(call, values));
}

// A row run of pixels [x0, x1) on row y, in context coordinates.
struct Span {
  int y, x0, x1;
};

// The spans become one cairo path of one-pixel-high rectangles and are painted by a single fill.
// Their edges lie on whole coordinates, so pixels are covered entirely or not at all.
void FillSpans(cairo_t* cr, const std::vector<Span>& spans, COLORREF color) {
  if (spans.empty()) return;
  for (const Span& s : spans) cairo_rectangle(cr, s.x0, s.y, s.x1 - s.x0, 1);
  SetSource(cr, color);
  cairo_fill(cr);
}

// Same scheme as FillSpans with single pixels. cairo_fill clears the path, so the next batch
// starts from nothing.
void FillPixels(cairo_t* cr, const std::vector<POINT>& pixels, COLORREF color) {
  if (pixels.empty()) return;
  for (const POINT& p : pixels) cairo_rectangle(cr, p.x, p.y, 1, 1);
  SetSource(cr, color);
  cairo_fill(cr);
}

// A null pen pointer and a PS_NULL pen count the same, so callers may dereference the pen once
// this has returned true.
bool Visible(const Pen* pen) { return pen && pen->style != PS_NULL; }

// Either corner order means the same box.
void SortBox(int* left, int* top, int* right, int* bottom) {
  if (*left > *right) std::swap(*left, *right);
  if (*top > *bottom) std::swap(*top, *bottom);
}

// Strokes cairo's current path with a pen: round ends and joins when wider
// than one pixel.
void StrokeWithPen(cairo_t* cr, const Pen& pen) {
  // Callers put the path on pixel centres beforehand. cairo_stroke consumes it, so a path that is
  // to be stroked as well as filled must be built twice.
  cairo_set_line_width(cr, pen.width);
  cairo_set_line_cap(cr, pen.width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, pen.width > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  SetSource(cr, pen.color);
  cairo_stroke(cr);
}

// A box of pixels [x0, x1) x [y0, y1) in context coordinates: what a call
// may touch, so that far-away coordinates cost nothing.
struct Box {
  long x0, y0, x1, y1;
};

// The pixels a target lets a context touch, widened by a margin.
Box Bounds(const Target& t, long margin) {
  cairo_rectangle_int_t e;
  cairo_region_get_extents(t.allowed, &e);
  return {long(e.x) - t.ox - margin, long(e.y) - t.oy - margin, long(e.x) + e.width - t.ox + margin,
          long(e.y) + e.height - t.oy + margin};
}

// Adds the part of [left, right) x [top, bottom) inside the box to cairo's path.
void AddRect(cairo_t* cr, long left, long top, long right, long bottom, const Box& box) {
  // Clamping comes before the hand-over because cairo keeps coordinates in a fixed-point format
  // with a limited range. What is left empty by the clamp adds nothing to the path.
  left = std::max(left, box.x0), top = std::max(top, box.y0);
  right = std::min(right, box.x1), bottom = std::min(bottom, box.y1);
  if (left < right && top < bottom) cairo_rectangle(cr, left, top, right - left, bottom - top);
}

// Regions are kept within the largest image a context can have.
constexpr Box kUniverse = {-32768, -32768, 65536, 65536};

// The indexes i in [0, steps) at which start + step * i lies in [lo, hi).
void StepRange(long start, int step, long lo, long hi, long steps, long* first, long* last) {
  // Going right, x = start + i gives i from lo - start up to hi - start. Going left, x = start - i
  // gives i from start - hi + 1 up to start - lo + 1. With start 10, step -1 and the range [0, 5),
  // that is i = 6 to 10, which are the pixels 4 to 0. A range outside the box yields first >=
  // last, and the caller's loop does not run.
  long a = step > 0 ? lo - start : start - hi + 1, b = step > 0 ? hi - start : start - lo + 1;
  *first = std::max(0L, a);
  *last = std::min(steps, b);
}

// Draws a one-pixel pen along the points (joined, last point left out): one
// pixel per step along the longer axis, the other axis rounded. A dotted pen
// starts its pattern at the first point.
void CosmeticPolyline(Dc* dc, cairo_t* cr, const Pen& pen, const POINT* points, int count, const Box& box) {
  // Pixels of the dashes and of the gaps are gathered apart, since the gaps take the background
  // colour or stay unpainted.
  std::vector<POINT> on, off;
  // Steps walked in earlier segments. It carries the dash pattern round the corners instead of
  // starting it anew at each point.
  long index = 0;
  for (int k = 0; k + 1 < count; ++k) {
    const long x0 = points[k].x, y0 = points[k].y;
    const long dx = long(points[k + 1].x) - x0, dy = long(points[k + 1].y) - y0;
    // Two equal points give zero steps, so the loop below is skipped and its divisions never see a
    // zero divisor.
    const long adx = std::labs(dx), ady = std::labs(dy), steps = std::max(adx, ady);
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    long first, last;
    // The range is limited along the longer axis alone. This bounds the work for a line with
    // far-away ends while i still counts from the true start, so the slope and the dash pattern
    // are the same as for the whole line.
    if (adx >= ady)
      StepRange(x0, sx, box.x0, box.x1, steps, &first, &last);
    else
      StepRange(y0, sy, box.y0, box.y1, steps, &first, &last);
    for (long i = first; i < last; ++i) {
      // Adding half the divisor before dividing rounds to the nearest pixel. From (0,0) to (4,2)
      // the y offsets for i = 0 to 3 are 0/8, 8/8, 12/8 and 16/8, hence 0, 1, 1, 2, and the end
      // (4,2) is left out. Working on absolute values and applying the sign afterwards makes lines
      // in mirrored directions mirror each other.
      const POINT p = adx >= ady ? POINT{LONG(x0 + sx * i), LONG(y0 + sy * ((2 * i * ady + adx) / (2 * adx)))}
                                 : POINT{LONG(x0 + sx * ((2 * i * adx + ady) / (2 * ady))), LONG(y0 + sy * i)};
      (pen.style == PS_SOLID || (index + i) % 6 < 3 ? on : off).push_back(p);
    }
    // The full length is added, not the number of visible steps, so clipping does not shift the
    // pattern of the following segments.
    index += steps;
  }
  // With a transparent background mode the gaps keep what was there before.
  if (dc->bkMode == OPAQUE) FillPixels(cr, off, dc->bkColor);
  FillPixels(cr, on, pen.color);
}

// A wider pen: round ends and joins, centred on the pixel centres.
void WidePolyline(cairo_t* cr, const Pen& pen, const POINT* points, int count, bool closed) {
  // The points are not clamped here. A caller whose coordinates may lie far away has to bring them
  // near first, as Rectangle does.
  cairo_new_path(cr);
  for (int i = 0; i < count; ++i) {
    if (i == 0)
      cairo_move_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    else
      cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  }
  // Closing gives the first corner a join. Merely returning to the first point would leave two
  // line ends there.
  if (closed) cairo_close_path(cr);
  StrokeWithPen(cr, pen);
}


// The two branches differ at the end of the line: the one-pixel pen leaves the last point out, a
// wider one covers it with its round cap.
void StrokePolyline(Dc* dc, cairo_t* cr, const Pen& pen, const POINT* points, int count, const Box& box) {
  if (pen.width <= 1)
    CosmeticPolyline(dc, cr, pen, points, count, box);
  else
    WidePolyline(cr, pen, points, count, false);
}

// ---- paths ----

void AddStep(Dc* dc, PathOp op, double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0, double x2 = 0,
             double y2 = 0) {
  // Move and Line use the first coordinate pair, Curve uses three pairs (two control points, then
  // the end), and Close uses none. Unused pairs stay zero.
  dc->path.push_back({op, {x0, x1, x2}, {y0, y1, y2}});
}

// The path's steps replayed on cairo, moved by `shift`.
void ReplayPath(cairo_t* cr, const std::vector<PathStep>& path, double shift) {
  // A path still present in the context would otherwise be painted along with this one. The shift
  // is 0 for fills, whose edges lie on pixel borders, and 0.5 for strokes, which run through pixel
  // centres.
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
  // The tiny minimum keeps a flat box from dividing by zero here and from giving cairo_scale a
  // factor of zero, which would put the context into an error state.
  const double rx = std::max(std::fabs(right - left) / 2, 1e-9), ry = std::max(std::fabs(bottom - top) / 2, 1e-9);
  // Dividing by the radii turns the ellipse into a unit circle, so the angle is the one cairo_arc
  // needs after the scaling below and not the plain angle of the ray on the screen.
  const double a0 = std::atan2((ys - cy) / ry, (xs - cx) / rx);
  double a1 = std::atan2((ye - cy) / ry, (xe - cx) / rx);
  const bool clockwise = dc->arcDirection == AD_CLOCKWISE;  // on the screen: y grows downwards
  // The end angle is moved until it lies beyond the start in the drawing direction. Equal angles
  // also move by a full turn, so the same point as start and end gives the whole ellipse; Ellipse
  // depends on this when recording a path.
  if (clockwise) {
    while (a1 <= a0) a1 += 2 * M_PI;
  } else {
    while (a1 >= a0) a1 -= 2 * M_PI;
  }
  // Nothing is painted on this surface. The context exists so that cairo splits the arc into
  // Bezier curves, which are then read back as steps.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  // Standing on the arc's start already, cairo_arc's own line from the current point to the start
  // has no length.
  cairo_move_to(cr, cx + rx * std::cos(a0), cy + ry * std::sin(a0));
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  if (clockwise)
    cairo_arc(cr, 0, 0, 1, a0, a1);
  else
    cairo_arc_negative(cr, 0, 0, 1, a0, a1);
  // The scaling is undone before the path is read, so cairo_copy_path returns context coordinates
  // and not unit-circle ones.
  cairo_restore(cr);
  cairo_path_t* path = cairo_copy_path(cr);
  // The header's length counts the header itself plus its points, so adding it leads to the next
  // element; the points begin at d[1].
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        // The arc's first point decides whether the arc continues the figure: as a Line it joins
        // the current point, as a Move it starts a new figure.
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
  // A radius that is zero or negative holds no pixel. This happens for the inner ellipse when the
  // pen is as thick as the shape.
  if (a <= 0 || b <= 0) return false;
  const double v = (dx * dx) / (a * a) + (dy * dy) / (b * b);
  return strict ? v < 1 : v <= 1;
}

// The pixels [*x0, *x1) of row y whose centres lie in the ellipse (centre
// cx, cy; radii a, b; strictly inside when `strict`); empty when *x0 >= *x1.
// The square root gives the ends, the exact test settles them.
void EllipseRow(long y, double cx, double cy, double a, double b, bool strict, long* x0, long* x1) {
  *x0 = *x1 = 0;
  // A pixel is judged by its centre, which lies half a unit below its top edge.
  const double dy = y + 0.5 - cy;
  if (a <= 0 || b <= 0 || std::fabs(dy) > b) return;
  // The max catches a slightly negative value that rounding could produce on the ellipse's top or
  // bottom, where the square root would give NaN.
  const double half = a * std::sqrt(std::max(0.0, 1 - (dy * dy) / (b * b)));
  auto in = [&](long x) { return InEllipse(x + 0.5 - cx, dy, a, b, strict); };
  // First guess for the row, corrected by the loops below. For centre 5,5, radii 5 and y = 0, half
  // is about 2.18, so lo = 2 and hi = 7. The test rejects both (6.25 + 20.25 over 25 is more than
  // 1) and accepts 3 and 6, which gives [3, 7).
  long lo = long(std::floor(cx - 0.5 - half)), hi = long(std::ceil(cx - 0.5 + half));
  while (lo <= hi && !in(lo)) ++lo;
  while (in(lo - 1)) --lo;
  while (hi >= lo && !in(hi)) --hi;
  while (in(hi + 1)) ++hi;
  // hi is the last pixel inside, so one is added to make the range half-open. A row without pixels
  // keeps the empty 0, 0 set at the start.
  if (lo <= hi) *x0 = lo, *x1 = hi + 1;
}

// The outline ring (pen width w) and the inside of the box's ellipse, within
// the box of what may be touched.
void EllipseSpans(long left, long top, long right, long bottom, int w, const Box& box, std::vector<Span>* ring,
                  std::vector<Span>* inside) {
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  // These radii describe the middle line of a one-pixel outline, hence the minus one. For a box 10
  // wide rx is 4.5; with a pen of 1 the outer radius is 5, which touches the box, and the inner
  // one is 4.
  const double rx = (right - left - 1) / 2.0, ry = (bottom - top - 1) / 2.0;
  const double half = w / 2.0;
  // A wide pen reaches beyond the box by about half its width, so rows above and below the box are
  // visited too.
  const long pad = (w + 1) / 2;
  auto add = [&](std::vector<Span>* to, long y, long x0, long x1) {
    x0 = std::max(x0, box.x0), x1 = std::min(x1, box.x1);
    if (to && x0 < x1) to->push_back({int(y), int(x0), int(x1)});
  };
  for (long y = std::max(top - pad, box.y0); y < std::min(bottom + pad, box.y1); ++y) {
    long o0, o1, i0, i1;
    EllipseRow(y, cx, cy, rx + half, ry + half, false, &o0, &o1);
    // The inner test is strict, so a pixel exactly on the inner edge belongs to the ring. Ring and
    // inside therefore share no pixel.
    EllipseRow(y, cx, cy, rx - half, ry - half, true, &i0, &i1);
    if (o0 >= o1) continue;
    // Near the top and bottom the row misses the inner ellipse, and its whole width is outline.
    if (i0 >= i1) {
      add(ring, y, o0, o1);
      continue;
    }
    // The ring's left part, the inside and the ring's right part follow each other without gaps;
    // add drops the parts that are empty or outside the box.
    add(ring, y, o0, i0);
    add(inside, y, i0, i1);
    add(ring, y, i1, o1);
  }
}

// The caller owns the result and must destroy it or hand it on, for example to AddRegion. Two
// empty lists give an empty region.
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
  // cairo keeps a region as rectangles that do not overlap, so the number of rectangles is enough
  // to tell the three kinds apart.
  const int n = cairo_region_num_rectangles(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Takes over the region: the Region object behind the handle holds the pointer itself, so the
// caller must not destroy it.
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
  // RGN_COPY is not handled here and gives false; ApplyClip and CombineRgn deal with it themselves
  // before calling.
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
  // Replacing needs neither an old clip nor a target, so it comes before the target lookup. The
  // region is copied: the caller keeps its own, and later changes to it do not move the clip.
  if (mode == RGN_COPY) {
    if (dc->clip) cairo_region_destroy(dc->clip);
    dc->clip = region ? cairo_region_copy(region) : nullptr;
    return dc->clip ? RegionType(dc->clip) : SIMPLEREGION;
  }
  if (!region) return RGN_ERROR;
  if (!dc->clip) {
    Target t;
    if (!GetTarget(dc, &t)) return RGN_ERROR;
    // The surface's whole area is written in context coordinates, the ones the clip is kept in.
    // With an origin of 20 and a width of 100 it runs from -20 to 80.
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
  // For SRCCOPY the index byte is 0xCC, binary 11001100, so bits 2, 3, 6 and 7 are set. Those are
  // the four values of k with the source bit set, and their terms join to exactly s.
  const unsigned code = (rop >> 16) & 0xFF;
  uint32_t r = 0;
  for (unsigned k = 0; k < 8; ++k)
    if (code >> k & 1) r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
  // The complements also set the unused top byte, which is cleared again here.
  return r & 0xFFFFFF;
}

// The source matters when two index bits that differ only in the source position, k and k + 2, are
// unequal. The mask 0x33 picks the four k without the source bit. PATCOPY, 0xF0, gives 0x3C ^ 0xF0
// = 0xCC and no masked bit, so it needs no source; SRCCOPY gives 0xFF and does.
bool UsesSource(DWORD rop) {
  const unsigned code = (rop >> 16) & 0xFF;
  return ((code >> 2) ^ code) & 0x33;
}

// Source pixels in source coordinates: [x0, x0 + width) x [y0, y0 + height).
struct Pixels {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint32_t> data;
  // Takes 64-bit coordinates because a stretched source position may not fit an int. At does no
  // check of its own and may be called only where this is true.
  bool Has(long long x, long long y) const { return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height; }
  uint32_t At(int x, int y) const { return data[size_t(y - y0) * width + (x - x0)]; }
};

// The pixels of a context's place that fall in [x0, x1) x [y0, y1), copied.
bool CopyFromDc(Dc* dc, int x0, int y0, int x1, int y1, Pixels* out) {
  Target t;
  if (!GetTarget(dc, &t)) return false;
  // How far the context's place extends right and down from its origin. A window context is cut
  // further to its own area, so pixels of the surface beyond it are not read.
  int placeW = t.Width() - t.ox, placeH = t.Height() - t.oy;
  if (dc->kind == Dc::Kind::Window) {
    placeW = std::min<int>(placeW, dc->area.right - dc->area.left);
    placeH = std::min<int>(placeH, dc->area.bottom - dc->area.top);
  }
  // The lower limit -t.ox matters when the origin lies left of the surface, where context pixel 0
  // has no surface pixel.
  const int lx = std::max({x0, 0, -t.ox}), ly = std::max({y0, 0, -t.oy});
  const int hx = std::min(x1, placeW), hy = std::min(y1, placeH);
  // The block remembers where it really starts. Asked for [-5, 20) in a place 10 wide with an
  // origin of 0, it holds [0, 10), and Has then refuses -5 to -1.
  out->x0 = lx;
  out->y0 = ly;
  out->width = std::max(0, hx - lx);
  out->height = std::max(0, hy - ly);
  // cairo may hold back drawing, so it has to be flushed before the pixels are read directly.
  // Because they are copied, a blit within one context reads the old pixels even where source and
  // destination overlap.
  cairo_surface_flush(t.surface);
  out->data.resize(size_t(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    const uint32_t* row = t.Row(ly + y + t.oy) + lx + t.ox;
    std::memcpy(&out->data[size_t(y) * out->width], row, size_t(out->width) * 4);
  }
  return true;
}

// Maps the destination span [x, x + w) (either sign) onto the source span
// [xs, xs + ws): the nearest source pixel, mirrored when the signs differ.
struct Axis {
  long long first, count, sfirst, scount;
  bool mirror;
  Axis(long long x, long long w, long long xs, long long ws)
      : first(w < 0 ? x + w : x), count(w < 0 ? -w : w), sfirst(ws < 0 ? xs + ws : xs), scount(ws < 0 ? -ws : ws),
        mirror((w < 0) != (ws < 0)) {}
  long long Source(long long d) const {
    // Takes the centre of the destination pixel and finds the source pixel under it. Two pixels
    // onto four give 1*4/4 = 1 and 3*4/4 = 3; mirrored, 2 and 0. With equal sizes j is simply d -
    // first. The 128-bit type keeps the product from overflowing, and count must not be zero.
    const long long j = (long long)((__int128(2) * (d - first) + 1) * scount / (__int128(2) * count));
    return sfirst + (mirror ? scount - 1 - j : j);
  }
};

bool Stretch(Dc* dest, long long x, long long y, long long w, long long h, const Pixels* src, long long xs,
             long long ys, long long ws, long long hs, DWORD rop) {
  Target t;
  if (!GetTarget(dest, &t)) return false;
  // Empty spans count as success with nothing drawn. Returning here also keeps a zero count out of
  // Axis, which divides by it.
  if (w == 0 || h == 0) return true;
  if (src && (ws == 0 || hs == 0)) return true;
  // Without a source the axes map the destination onto itself; the result goes unused, but the
  // source sizes must be valid numbers.
  if (!src) ws = w, hs = h, xs = x, ys = y;
  const Axis ax(x, w, xs, ws), ay(y, h, ys, hs);
  Brush* brush = SelectedBrush(dest);
  // A missing or hollow brush works as an all-zero pattern.
  const uint32_t pattern = brush && !brush->hollow ? PixelOf(brush->color) : 0;
  cairo_surface_flush(t.surface);
  const int n = cairo_region_num_rectangles(t.allowed);
  // cairo's region rectangles do not overlap, so a pixel is written at most once per call. An
  // operation such as an inversion would undo itself on a second pass.
  for (int k = 0; k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(t.allowed, k, &r);
    // The allowed rectangles are in surface pixels and the axes in context coordinates, so the
    // origin is added here and taken off again before Source is asked.
    const long long lx = std::max<long long>(r.x, ax.first + t.ox), hx = std::min<long long>(r.x + r.width, ax.first + ax.count + t.ox);
    const long long ly = std::max<long long>(r.y, ay.first + t.oy), hy = std::min<long long>(r.y + r.height, ay.first + ay.count + t.oy);
    for (long long py = ly; py < hy; ++py) {
      uint32_t* row = t.Row(int(py));
      const long long sy = ay.Source(py - t.oy);
      for (long long px = lx; px < hx; ++px) {
        uint32_t s = 0;
        if (src) {
          const long long sx = ax.Source(px - t.ox);
          // Destination pixels whose source pixel does not exist keep their old value.
          if (!src->Has(sx, sy)) continue;
          s = src->At(int(sx), int(sy));
        }
        row[px] = Rop3(rop, pattern, s, row[px] & 0xFFFFFF);
      }
    }
  }
  // Tells cairo that the pixels were changed behind its back; it might otherwise go on using
  // cached content.
  cairo_surface_mark_dirty(t.surface);
  return true;
}

// A DIB's pixels, top-down; false for a format this stand-in does not read.
bool DecodeDib(const BITMAPINFO* info, const void* bits, size_t available, Pixels* out) {
  // A larger header is accepted, as the later header versions begin with the same fields. A
  // negative height is allowed and marks a DIB stored from the top down.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biWidth > 32767 || std::labs(h.biHeight) > 32767)
    return false;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const int width = h.biWidth, height = std::abs(h.biHeight);
  // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits are 240 bits, which gives 8
  // groups of 32 bits and a stride of 32.
  const size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
  // The value size_t(-1) says that the caller does not know the length, and the check is left out.
  if (available != size_t(-1) && available < stride * height) return false;
  const auto* colors =
      reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + h.biSize);
  // A used-colour count of zero means a full table, 16 entries for 4 bits per pixel. Depths above
  // 8 bits have their colours in the pixels and use no table.
  const int colorCount = bpp <= 8 ? (h.biClrUsed ? int(h.biClrUsed) : 1 << bpp) : 0;
  out->x0 = out->y0 = 0;
  out->width = width;
  out->height = height;
  out->data.assign(size_t(width) * height, 0);
  const auto* base = static_cast<const BYTE*>(bits);
  for (int y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first, so output row 0 comes from the last
    // stored row.
    const BYTE* row = base + stride * (h.biHeight > 0 ? height - 1 - y : y);
    uint32_t* to = &out->data[size_t(y) * width];
    for (int x = 0; x < width; ++x) {
      if (bpp == 24) {
        // Bytes are stored blue, green, red. They are put together as 0x00RRGGBB, the form Rop3
        // works on.
        to[x] = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
      } else if (bpp == 32) {
        to[x] = (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
      } else {
        const int perByte = 8 / bpp;
        // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 0 shifts by 4
        // and takes the high half of the byte, while x = 1 shifts by 0 and takes the low half.
        const int index = (row[x / perByte] >> (8 - bpp * (x % perByte + 1))) & ((1 << bpp) - 1);
        // An index past the table leaves the pixel at the zero it was filled with, which is black.
        if (index < colorCount) {
          const RGBQUAD& c = colors[index];
          to[x] = (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
        }
      }
    }
  }
  return true;
}

// The FNV-1a digest (32 bits, "#xxxxxxxx") of a decodable DIB's pixel rows as
// stored, so that a journal reader can tell which picture was drawn.
std::string BitsDigest(const BITMAPINFOHEADER& h, const void* bits) {
  // The same row padding as in DecodeDib. The header must have passed that function first, which
  // makes the width positive and bounds both sizes. Padding bytes are hashed too, so they
  // influence the digest.
  const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  const size_t size = stride * size_t(std::labs(h.biHeight));
  uint32_t digest = 2166136261u;
  for (const BYTE* b = static_cast<const BYTE*>(bits); b != static_cast<const BYTE*>(bits) + size; ++b)
    digest = (digest ^ *b) * 16777619u;
  char text[12];
  std::snprintf(text, sizeof text, "#%08x", unsigned(digest));
  return text;
}

// The offset from the header's start to the pixels when these follow the colour table directly. A
// 40-byte header with 4 bits per pixel and no used-colour count gives 40 + 16 * 4 = 104.
size_t DibHeaderSize(const BITMAPINFOHEADER& h) {
  const size_t colors = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount) : 0;
  return h.biSize + colors * sizeof(RGBQUAD);
}

// A shape's fill with the selected brush, and its outline ring with the pen.
void FillShape(Dc* dc, cairo_t* cr, const std::vector<Span>& ring, const std::vector<Span>& inside) {
  // Paints the brush part alone; the caller puts the pen colour on the ring afterwards. Without a
  // visible pen the ring takes the brush colour, so the shape keeps its full size.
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
  // The old position must be handed out before it is overwritten.
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  if (dc->inPath) AddStep(dc, PathOp::Move, x, y);
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  POINT points[2] = {dc->position, {x, y}};
  // The position moves on even if nothing gets drawn, whether for a null pen or for want of a
  // target, so a chain of LineTo calls stays connected.
  dc->position = {x, y};
  if (dc->inPath) {
    // A path that begins with a line has no starting point yet, so the position from before this
    // call is recorded first.
    if (dc->path.empty()) AddStep(dc, PathOp::Move, points[0].x, points[0].y);
    AddStep(dc, PathOp::Line, x, y);
    return TRUE;
  }
  Log(dc, "LineTo", {points[0].x, points[0].y, x, y});
  Target t;
  // Without a target the call still succeeds on a printer context, where the journal entry above
  // is its result; for other kinds it is a failure. The other drawing calls follow the same rule.
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Pen* pen = SelectedPen(dc);
  if (!Visible(pen)) return TRUE;
  Canvas c(t);
  StrokePolyline(dc, c.cr, *pen, points, 2, Bounds(t, 1));
  return TRUE;
}

// Neither reads nor changes the current position, unlike LineTo. In a path it starts a figure of
// its own.
BOOL Polyline(HDC handle, const POINT* points, int count) {
  Dc* dc = GetDc(handle);
  if (!dc || !points || count < 2) return FALSE;
  if (dc->inPath) {
    AddStep(dc, PathOp::Move, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) AddStep(dc, PathOp::Line, points[i].x, points[i].y);
    return TRUE;
  }
  // The entry is put together by hand because Args takes a list whose length is fixed in the
  // source, and the number of points varies.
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
  StrokePolyline(dc, c.cr, *pen, points, count, Bounds(t, 1));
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
    // A one-pixel outline owns the outermost pixels, so the fill stays one pixel inside and the
    // gaps of a dotted pen do not show the brush. For a box from 0 to 10 the fill covers 1 to 8
    // and the outline sits on 0 and 9. A wider pen is painted over the edge of the fill.
    const int inset = outlined && pen->width <= 1 ? 1 : 0;
    if (long(right) - left > 2 * inset && long(bottom) - top > 2 * inset) {
      AddRect(c.cr, long(left) + inset, long(top) + inset, long(right) - inset, long(bottom) - inset, Bounds(t, 1));
      SetSource(c.cr, brush->color);
      cairo_fill(c.cr);
    }
  }
  if (!outlined) return TRUE;
  // Far-away edges are brought near: the visible part of the outline stays.
  const Box near = Bounds(t, pen->width + 2);
  const LONG l = LONG(std::max<long>(left, near.x0)), tp = LONG(std::max<long>(top, near.y0));
  // Right and bottom are exclusive, so the outline runs on the pixel before them.
  const LONG r = LONG(std::min<long>(long(right) - 1, near.x1)), b = LONG(std::min<long>(long(bottom) - 1, near.y1));
  const POINT ring[5] = {{l, tp}, {r, tp}, {r, b}, {l, b}, {l, tp}};
  if (pen->width > 1) {
    // Four points and a closed path give a join at the first corner too. The one-pixel variant
    // below takes five points, as it leaves the last one out and the first corner is already
    // drawn.
    WidePolyline(c.cr, *pen, ring, 4, true);
  } else if (long(right) - left == 1 && long(bottom) - top == 1) {
    // In a box of one pixel the corners coincide, and a line of zero steps would draw nothing.
    FillPixels(c.cr, {{left, top}}, pen->color);
  } else {
    CosmeticPolyline(dc, c.cr, *pen, ring, 5, Bounds(t, 1));
  }
  return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
  Dc* dc = GetDc(handle);
  if (!dc) return FALSE;
  SortBox(&left, &top, &right, &bottom);
  if (dc->inPath) {
    double ex, ey;
    const int middle = int((long(top) + bottom) / 2);
    AddStep(dc, PathOp::Move, right, middle);
    // The same point is given as start and end, which ArcSteps turns into a full turn. Since the
    // figure already begins there, the arc is connected to it.
    ArcSteps(dc, &dc->path, left, top, right, bottom, right, middle, right, middle, true, &ex, &ey);
    AddStep(dc, PathOp::Close);
    return TRUE;
  }
  Log(dc, "Ellipse", {left, top, right, bottom});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  if (right == left || bottom == top) return TRUE;
  Pen* pen = SelectedPen(dc);
  // Without a visible pen a width of 1 is used, so ring and inside together fill the box exactly;
  // FillShape then paints both with the brush.
  const int width = Visible(pen) ? pen->width : 1;
  std::vector<Span> ring, inside;
  EllipseSpans(left, top, right, bottom, width, Bounds(t, 1), &ring, &inside);
  Canvas c(t);
  FillShape(dc, c.cr, ring, inside);
  if (Visible(pen)) FillSpans(c.cr, ring, pen->color);
  return TRUE;
}

namespace {

// Shared by Arc and ArcTo. ArcTo draws a line from the current position to the arc's start and
// leaves the position at the arc's end; Arc does neither.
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
  // The box is made one smaller because the replay adds 0.5: for a box from 0 to 10 the curve
  // spans 0.5 to 9.5, the centres of the first and last pixel.
  ArcSteps(dc, &steps, left, top, right - 1, bottom - 1, xs, ys, xe, ye, to, &ex, &ey);
  // Done before the target is looked up, so the position also advances where nothing can be drawn,
  // as on a printer.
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
  // Small handle values are system colour numbers plus one, as in the customary COLOR_WINDOW + 1:
  // the value 6 asks for colour 5. They must be sorted out before the handle lookup.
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
  // The corners are not sorted here, so a reversed rectangle fills nothing, in contrast to
  // Rectangle.
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  Canvas c(t);
  AddRect(c.cr, rect->left, rect->top, rect->right, rect->bottom, Bounds(t, 1));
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
  const Box box = Bounds(t, 0);
  // Walks just the part of the rectangle within the allowed extents, so a huge rectangle costs no
  // more than the visible pixels.
  for (long y = std::max<long>(rect->top, box.y0); y < std::min<long>(rect->bottom, box.y1); ++y)
    for (long x = std::max<long>(rect->left, box.x0); x < std::min<long>(rect->right, box.x1); ++x) {
      const bool edge = y == rect->top || y == rect->bottom - 1 || x == rect->left || x == rect->right - 1;
      const int px = int(x + t.ox), py = int(y + t.oy);
      // The pattern follows surface coordinates, so every other edge pixel is hit regardless of
      // where the rectangle starts. The region test is still needed because the box above is
      // merely the extents of a region that may have holes.
      if (!edge || ((px + py) & 1) || !cairo_region_contains_point(t.allowed, px, py)) continue;
      // Inverting makes a second call with the same rectangle restore the pixels.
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
  // A path can be painted or made a clip only in this state, and either use ends it.
  dc->pathDone = true;
  return TRUE;
}

// Records the closing line but leaves the current position as it is.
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
  // The path is taken out before anything can fail, so it is used up even when there is no target.
  path.swap(dc->path);
  dc->pathDone = false;
  Log(dc, call, {});
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Canvas c(t);
  Brush* brush = SelectedBrush(dc);
  // The fill comes first so that the outline lies on top. cairo_fill empties the path, which is
  // why the stroke replays it.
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
cairo_region_t* PathRegion(const std::vector<PathStep>& path, int fillMode, const Box& box) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const PathStep& s : path) {
    // A curve counts with its control points as well: a Bezier curve stays within their hull, so
    // the resulting bounds are large enough.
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
  // Only the part within the box is needed.
  const int left = int(std::max<double>(std::floor(x0) - 1, box.x0));
  const int top = int(std::max<double>(std::floor(y0) - 1, box.y0));
  const int width = int(std::min<double>(std::ceil(x1) + 1, box.x1)) - left;
  const int height = int(std::min<double>(std::ceil(y1) + 1, box.y1)) - top;
  if (width <= 0 || height <= 0) return region;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(mask);
  // Without smoothing a mask pixel is either covered or not, which is what a region needs.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Puts the bounds' top left corner on the mask's pixel (0, 0); left and top are added back when
  // the rectangles are made.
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
      // Covered neighbours are joined into one rectangle per run, so the region gets far fewer
      // union calls than there are pixels. The stride may be larger than the width, hence the row
      // offset above.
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
  std::vector<PathStep> path;
  path.swap(dc->path);
  dc->pathDone = false;
  Target t;
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  cairo_region_t* region = PathRegion(path, dc->fillMode, Bounds(t, 1));
  // ApplyClip copies or combines the region and does not keep it, so it is destroyed here in
  // either case.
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
  // With a pen width of 1 the outer ellipse touches the box, and ring plus inside make up the
  // whole shape. A box without area gives an empty region and still a handle.
  if (right > left && bottom > top) EllipseSpans(left, top, right, bottom, 1, kUniverse, &ring, &inside);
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
  // The work is done on a copy, so dest may be the same handle as one of the sources, and a failed
  // operation leaves dest unchanged.
  cairo_region_t* result = cairo_region_copy(a->region);
  if (mode != RGN_COPY && !Combine(result, b->region, mode)) {
    cairo_region_destroy(result);
    return RGN_ERROR;
  }
  cairo_region_destroy(d->region);
  d->region = result;
  return RegionType(result);
}

// Moves the region itself. A clip set from it earlier is a copy and stays where it was.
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
  // The region's rectangles, in context coordinates, are collected into one path and painted by a
  // single fill.
  const int n = cairo_region_num_rectangles(region->region);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region->region, i, &r);
    AddRect(c.cr, r.x, r.y, long(r.x) + r.width, long(r.y) + r.height, Bounds(t, 1));
  }
  SetSource(c.cr, brush->color);
  cairo_fill(c.cr);
  return TRUE;
}

int SelectClipRgn(HDC dc, HRGN region) { return ExtSelectClipRgn(dc, region, RGN_COPY); }

int ExtSelectClipRgn(HDC dc, HRGN regionHandle, int mode) {
  auto* region = KeshHandleGet<Region>(regionHandle);
  // A null handle is meant and passes on as "no region", but a handle that does not resolve is an
  // error. Otherwise a stale handle given with RGN_COPY would silently remove the clip.
  if (regionHandle && !region) return RGN_ERROR;
  return ApplyClip(dc, region ? region->region : nullptr, mode);
}

// ---- raster operations ----

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xs, int ys, DWORD rop) {
  // Equal sizes on both sides map pixel to pixel, so nothing is scaled.
  return StretchBlt(dest, x, y, width, height, src, xs, ys, width, height, rop);
}

BOOL StretchBlt(HDC destHandle, int x, int y, int width, int height, HDC srcHandle, int xs, int ys, int ws, int hs,
                DWORD rop) {
  Dc* dest = GetDc(destHandle);
  if (!dest) return FALSE;
  Log(dest, "StretchBlt", {x, y, width, height, xs, ys, ws, hs, long(rop)});
  // Operations that ignore the source are settled before the source handle is looked at, so that
  // handle may be null for them.
  if (!UsesSource(rop)) return Stretch(dest, x, y, width, height, nullptr, 0, 0, 0, 0, rop) ||
                                dest->kind == Dc::Kind::Printer;
  Dc* src = GetDc(srcHandle);
  if (!src) return FALSE;
  if (src->kind == Dc::Kind::Printer || dest->kind == Dc::Kind::Printer) return src->kind == dest->kind;
  // Only the source pixels the source context has are copied.
  auto clamp = [](long long v) { return int(std::clamp<long long>(v, -(1 << 30), 1 << 30)); };
  // With a negative size the source span lies before its start: xs = 10 and ws = -4 read the
  // pixels 6 to 9. The signed values still go to Stretch, which derives the mirroring from them.
  const long long sx0 = std::min<long long>(xs, (long long)xs + ws), sy0 = std::min<long long>(ys, (long long)ys + hs);
  Pixels pixels;
  if (!CopyFromDc(src, clamp(sx0), clamp(sy0), clamp(sx0 + std::llabs(ws)), clamp(sy0 + std::llabs(hs)), &pixels))
    return FALSE;
  return Stretch(dest, x, y, width, height, &pixels, xs, ys, ws, hs, rop);
}

int StretchDIBits(HDC destHandle, int x, int y, int width, int height, int xs, int ys, int ws, int hs,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Dc* dest = GetDc(destHandle);
  if (!dest || !info || (!bits && UsesSource(rop)) || usage != DIB_RGB_COLORS) return 0;
  Pixels pixels;
  const bool decoded = DecodeDib(info, bits, size_t(-1), &pixels);
  // A call whose bits cannot be decoded is journalled too, just without the digest.
  if (JournalOn()) {
    std::string call = Args("StretchDIBits", {x, y, width, height, xs, ys, ws, hs, long(rop)});
    if (decoded) call += " bits=" + BitsDigest(info->bmiHeader, bits);
    Journal(dest, call);
  }
  if (!decoded) return 0;
  if (dest->kind == Dc::Kind::Printer) return pixels.height;
  // A bottom-up DIB's source rows count from its bottom row.
  const long long top = info->bmiHeader.biHeight > 0 ? (long long)pixels.height - ys - hs : ys;
  if (!Stretch(dest, x, y, width, height, &pixels, xs, top, ws, hs, rop)) return 0;
  // The result is the number of rows in the DIB, not the height drawn; zero stands for failure.
  return pixels.height;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  // Resource type 2 is RT_BITMAP. Such a resource starts with the bitmap header itself, without
  // the file header of a .bmp file.
  HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(2));
  if (!found) return nullptr;
  const DWORD size = SizeofResource(module, found);
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  // The header size and bit count are checked first because DibHeaderSize computes with them.
  if (header.biSize < sizeof header || header.biSize > size || header.biBitCount > 32) return nullptr;
  const size_t offset = DibHeaderSize(header);
  // This keeps the colour table within the resource; DecodeDib checks the pixel rows against the
  // remaining size.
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
  // Copied row by row since the surface's stride may be larger than four bytes times the width.
  for (int row = 0; row < pixels.height; ++row)
    std::memcpy(cairo_image_surface_get_data(surface) + row * cairo_image_surface_get_stride(surface),
                &pixels.data[size_t(row) * pixels.width], size_t(pixels.width) * 4);
  cairo_surface_mark_dirty(surface);
  return bitmap;
}
