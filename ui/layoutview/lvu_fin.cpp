// The staple and punch marks of the preview.
#include <algorithm>
#include <cstdlib>

#include "driver/utl.h"
#include "ui/layoutview/lvu_view.h"

// Draws a staple or punch mark in two stages: CalcRect places its rectangle on the paper, and
// Stamp later draws the mark into a small bitmap at the origin and merges that into the canvas.
// CalcRect therefore has to come before Paint or DrawLate. Paint puts the mark on the sheet,
// clipped to its cut shape; DrawLate puts it on the turned-over strip when the turn edge is one
// the mark sits on. The staple and punch painters supply the option tables, and both stages must
// read an option the same way.
#define UTL_MODULE "lvu_fin"

namespace {

int Width(const RECT& r) { return std::abs(r.right - r.left); }
int Height(const RECT& r) { return std::abs(r.bottom - r.top); }

bool In(int value, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), value) != set.end(); }

// A punch option's holes: how many, the spacing type, the side (0 left, 1 right,
// 2 top, 3 bottom). False for an option without holes.
struct Holes {
  // type is the number passed to spec->Measure to get the distance between holes.
  int count, type, side;
};
// Options 159 to 162 depend on the PDL kind: two holes for kind 20, one for the others. The
// remaining options are the same for all kinds. holes is written only when the result is true.
bool PunchHoles(int option, int pdlKind, Holes* holes) {
  const bool ps = pdlKind == 20;
  switch (option) {
    case 159: *holes = ps ? Holes{2, 21, 0} : Holes{1, 20, 0}; return true;
    case 160: *holes = ps ? Holes{2, 21, 1} : Holes{1, 20, 1}; return true;
    case 161: *holes = ps ? Holes{2, 21, 2} : Holes{1, 20, 2}; return true;
    case 162: *holes = ps ? Holes{2, 21, 3} : Holes{1, 20, 3}; return true;
    case 163: *holes = {2, 21, 0}; return true;
    case 164: *holes = {3, 22, 0}; return true;
    case 165: *holes = {4, 23, 0}; return true;
    case 622: *holes = {8, 24, 0}; return true;
    case 166: *holes = {2, 21, 1}; return true;
    case 167: *holes = {3, 22, 1}; return true;
    case 168: *holes = {4, 23, 1}; return true;
    case 623: *holes = {8, 24, 1}; return true;
    case 169: *holes = {2, 21, 2}; return true;
    case 170: *holes = {3, 22, 2}; return true;
    case 171: *holes = {4, 23, 2}; return true;
    case 733: *holes = {8, 24, 2}; return true;
    case 172: *holes = {2, 21, 3}; return true;
    case 173: *holes = {3, 22, 3}; return true;
    case 174: *holes = {4, 23, 3}; return true;
    case 734: *holes = {8, 24, 3}; return true;
    default: return false;
  }
}

bool PunchWithoutMark(int option, int pdlKind) {
  return option == LVU_PUNCH_NONE || In(option, {1432, 1433, 1434}) || (pdlKind == 20 && option == 732);
}

LONG PdlKind(LayoutViewHandle* handle) {
  // Stays 0 if the item cannot be read, which then counts as a kind other than 20.
  LONG kind = 0;
  dalGetLongItem(handle->context, 72, &kind);
  return kind;
}

}  // namespace

// ---- both painters ----

BOOL CLvuMarkPainter::ParentRect(LayoutViewHandle* handle, RECT* out) {
  // False when the painter has no parent; the callers then give up, as marks are placed relative
  // to the parent's rectangle.
  return m_parent && m_parent->GetRect(handle, handle->canvas, out);
}

BOOL CLvuMarkPainter::Stamp(LayoutViewHandle* handle, LvuPreviewData* data, int dx, int dy) {
  const int w = Width(m_rect), h = Height(m_rect);
  int bw, bh;
  if (IsStaple()) {
    // A straight staple's rectangle has no thickness in one direction, so a minimum of 4 leaves
    // room for its 2-pixel bar.
    bw = std::max(4, w);
    bh = std::max(4, h);
  } else {
    // The rectangle ends where the last hole starts, and a hole is 8 pixels wide, hence the 8
    // added. Four holes 20 apart give a width of 60, and the last hole covers 60 to 68.
    bw = w < 16 ? 24 : w + 8;
    bh = h < 16 ? 24 : h + 8;
  }
  LvuMemoryCanvas image(handle->canvas, bw, bh);
  if (!image.Ok()) {
    UTL_ERR("failed to CreateCompatibleBitmap\r\n");
    // A mark that cannot be drawn is left out and still counts as success, so it does not stop the
    // rest of the preview.
    return TRUE;
  }
  const RECT whole{0, 0, bw, bh};
  FillBackground(handle, image.Dc(), &whole);
  const RECT mark{0, 0, w, h};
  if (!actCraeteImage(handle, data, image.Dc(), &mark)) {
    UTL_ERR("failed to actCraeteImage(...)\r\n");
    return TRUE;
  }
  // With SRCAND white pixels of the bitmap leave the canvas as it is and only darker ones show, so
  // the mark's surroundings do not cover the sheet.
  BitBlt(handle->canvas, std::min(m_rect.left, m_rect.right) + dx, std::min(m_rect.top, m_rect.bottom) + dy, bw, bh,
         image.Dc(), 0, 0, SRCAND);
  return TRUE;
}

BOOL CLvuMarkPainter::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (IsNone(data)) return TRUE;
  RECT paper{};
  if (!ParentRect(handle, &paper)) return FALSE;
  RECT cut = lvuCutSheet(handle, data, paper);
  if (IsStaple()) {
    // A region leaves out its right and bottom edge; staples are given that one pixel more.
    cut.right += 1;
    cut.bottom += 1;
  }
  HRGN clip = CreateRectRgnIndirect(&cut);
  SelectClipRgn(handle->canvas, clip);
  Stamp(handle, data, 0, 0);
  // The canvas is shared with later drawing, so the clip is removed again.
  SelectClipRgn(handle->canvas, nullptr);
  if (clip) DeleteObject(clip);
  return TRUE;
}

// Repeats the mark on the turned-over strip, moved by LateOffset. It is not clipped to the sheet,
// because the offset can carry the mark beyond the paper's edge.
BOOL CLvuMarkPainter::DrawLate(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (data->booklet || IsNone(data) || data->turnEdge < 1 || data->turnEdge > 4) return TRUE;
  // LateEdges has bit n set for turn edge n. Staple 149 gives bits 1 and 3, that is 10: turn edge
  // 3 tests 8 and draws, turn edge 2 tests 4 and does not.
  if (!(LateEdges(data) & (1 << data->turnEdge))) return TRUE;
  RECT paper{};
  if (!ParentRect(handle, &paper)) {
    UTL_ERR(" failed to get parent rect\r\n");
    return FALSE;
  }
  const POINT d = LateOffset(handle, data, Width(paper), Height(paper));
  return Stamp(handle, data, d.x, d.y);
}

// ---- staples ----

bool CLvuStaplePainter::IsNone(const LvuPreviewData* data) const { return data->staple == LVU_STAPLE_NONE; }

BOOL CLvuStaplePainter::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  RECT p{};
  if (!ParentRect(handle, &p)) return FALSE;
  const int s = data->staple;
  if (s == LVU_STAPLE_NONE) return TRUE;
  const int W = Width(p), H = Height(p);
  const int pair = 31;  // Measure (19)
  // Centres a pair of staples along the edge: a paper 131 wide leaves 100, so the pair runs from
  // 50 to 81.
  const int x2 = p.left + std::abs(W - pair) / 2, y2 = p.top + std::abs(H - pair) / 2;
  const LONG L = p.left, T = p.top, R = p.right, B = p.bottom;
  RECT r{};
  // Most of these rectangles are flat, with equal top and bottom or equal left and right, because
  // actCraeteImage sets the bar's thickness itself. Only the slanted staples 327 and 328 need a
  // full 8 by 8 square.
  if (In(s, {149, 325, 329})) r = {L + 3, T + 3, L + 11, T + 3};
  else if (In(s, {150, 326})) r = {R - 11, T + 3, R - 3, T + 3};
  else if (s == 151) r = {L + 3, B - 4, L + 11, B - 4};
  else if (s == 152) r = {R - 11, B - 4, R - 3, B - 4};
  else if (s == 153) r = {L + 3, y2, L + 3, y2 + pair};
  else if (s == 154) r = {R - 4, y2, R - 4, y2 + pair};
  else if (s == 155) r = {x2, T + 3, x2 + pair, T + 3};
  else if (s == 156) r = {x2, B - 4, x2 + pair, B - 4};
  else if (In(s, {157, 331}))
    r = W < H ? RECT{x2, T + H / 2, x2 + pair, T + H / 2} : RECT{L + W / 2, y2, L + W / 2, y2 + pair};
  else if (s == 327) r = {L + 3, T + 3, L + 11, T + 11};
  else if (s == 328) r = {R - 11, T + 3, R - 3, T + 11};
  else if (s == 330) r = {L + 3, T + 3, L + 3, T + 11};
  else {
    UTL_ERR("not support this staple option !![%d]\r\n", s);
    return FALSE;
  }
  SetRect(r);
  return TRUE;
}

BOOL CLvuStaplePainter::actCraeteImage(LayoutViewHandle* handle, LvuPreviewData* data, HDC dc, const RECT* rect) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !dc || !rect) return FALSE;
  const COLORREF red = spec->GetColorRef(25);
  LvuTools tools(dc, red, red, PS_SOLID, 2);
  const int x0 = rect->left, y0 = rect->top, x1 = rect->right, y1 = rect->bottom;
  int s = data->staple;
  if (In(s, {157, 331})) {
    RECT paper{};
    if (!ParentRect(handle, &paper)) return FALSE;
    // Options 157 and 331 sit in the middle of the sheet and are drawn as the pair of 155 or 153.
    // The comparison must match the one in CalcRect, or the bars would run across their rectangle.
    s = Width(paper) < Height(paper) ? 155 : 153;
  }
  if (In(s, {149, 150, 151, 152, 325, 326, 329}))
    Rectangle(dc, x0, y0, x1, y0 + 2);
  else if (s == 330)
    Rectangle(dc, x0, y0, x0 + 2, y1);  // a bar 2 pixels wide, the rectangle's height
  else if (In(s, {153, 154})) {
    // One 8-pixel bar at each end of the rectangle; in a length of 31 that leaves 15 free between
    // them.
    Rectangle(dc, x0, y0, x0 + 2, y0 + 8);
    Rectangle(dc, x0, y1 - 8, x0 + 2, y1);
  } else if (In(s, {155, 156})) {
    Rectangle(dc, x0, y0, x0 + 8, y0 + 2);
    Rectangle(dc, x1 - 8, y0, x1, y0 + 2);
  } else if (s == 327) {
    MoveToEx(dc, x0, y1, nullptr);
    LineTo(dc, x1, y0);
  } else if (s == 328) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  } else {
    UTL_ERR("not support this staple option !![%d]\r\n", s);
  }
  return TRUE;
}

// Tells which turn edges carry the staple over. A corner staple touches two edges and so has two
// bits, a pair along one edge has one, and a centre staple gives 0 and is not repeated.
int CLvuStaplePainter::LateEdges(const LvuPreviewData* data) const {
  const int s = data->staple;
  if (In(s, {149, 325, 327, 329, 330})) return 1 << 1 | 1 << 3;
  if (In(s, {150, 326, 328})) return 1 << 2 | 1 << 3;
  if (s == 151) return 1 << 1 | 1 << 4;
  if (s == 152) return 1 << 2 | 1 << 4;
  if (s == 155) return 1 << 3;
  if (s == 156) return 1 << 4;
  if (s == 153) return 1 << 1;
  if (s == 154) return 1 << 2;
  return 0;
}

// Moves the staple from the paper's edge to the free edge of the turned strip, using the same
// measures as CalcCurl. For staple 149 at turn edge 1, which starts 3 pixels in and is 8 long, the
// 14 subtracted puts it from 11 to 3 pixels inside that edge, so the gap of 3 is kept.
POINT CLvuStaplePainter::LateOffset(LayoutViewHandle* handle, LvuPreviewData* data, int W, int H) const {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return {0, 0};
  // The upright pairs are only 2 pixels wide instead of 8, so they move 6 further to end up as
  // close to the strip's edge.
  const int k = data->staple == 153 || data->staple == 154 ? 6 : 0;
  switch (data->turnEdge) {
    case 1: return {spec->Measure(11, W) + spec->Measure(17, W) + k - 14, -2 * spec->Measure(14, H)};
    case 2: return {14 - k - spec->Measure(11, W) - spec->Measure(17, W), -2 * spec->Measure(14, H)};
    case 3: return {-2 * spec->Measure(15, W), spec->Measure(16, H) + spec->Measure(10, H) - k - 8};
    default: return {-2 * spec->Measure(15, W), k + 8 - spec->Measure(10, H) - spec->Measure(16, H)};
  }
}

// ---- punches ----

bool CLvuPunchPainter::IsNone(const LvuPreviewData* data) const {
  return data->punch == LVU_PUNCH_NONE || In(data->punch, {1432, 1433, 1434});
}

BOOL CLvuPunchPainter::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  RECT p{};
  if (!ParentRect(handle, &p)) return FALSE;
  const int option = data->punch;
  const int pdlKind = int(PdlKind(handle));
  if (PunchWithoutMark(option, pdlKind)) return TRUE;
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  const int W = Width(p), H = Height(p);
  const LONG L = p.left, T = p.top, R = p.right, B = p.bottom;
  // Option 607 is a single hole in the top left corner. PunchHoles does not know it, so it has to
  // be handled first, here and in actCraeteImage.
  if (option == 607) {
    SetRect(RECT{L + 2, T + 2, L + 10, T + 10});
    return TRUE;
  }
  Holes holes{};
  if (!PunchHoles(option, pdlKind, &holes)) {
    UTL_ERR("not support this punch option !![%d]\r\n", option);
    return FALSE;
  }
  const bool side = holes.side <= 1;
  const int length = side ? H : W;
  RECT r{};
  if (holes.count == 1) {
    // One hole with its top (or left) at the middle of the edge.
    const int m = spec->Measure(20, length);
    if (side) {
      const LONG x = holes.side == 0 ? L + 2 : R - 10;
      r = {x, T + H / 2, x + 8, T + H / 2 + m};
    } else {
      const LONG y = holes.side == 2 ? T + 2 : B - 10;
      r = {L + W / 2, y, L + W / 2 + m, y + 8};
    }
  } else {
    // Spans from the start of the first hole to the start of the last, centred on the edge. Three
    // holes 40 apart on a height of 200 give 80, so they start at 60, 100 and 140.
    const int m = (holes.count - 1) * spec->Measure(holes.type, length);
    if (side) {
      const LONG x = holes.side == 0 ? L + 2 : R - 10, y = T + std::abs(H - m) / 2;
      r = {x, y, x + 8, y + m};
    } else {
      const LONG y = holes.side == 2 ? T + 2 : B - 10, x = L + std::abs(W - m) / 2;
      r = {x, y, x + m, y + 8};
    }
  }
  SetRect(r);
  return TRUE;
}

BOOL CLvuPunchPainter::actCraeteImage(LayoutViewHandle* handle, LvuPreviewData* data, HDC dc, const RECT* rect) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !dc || !rect) return FALSE;
  const int pdlKind = int(PdlKind(handle));
  const int option = data->punch;
  LvuTools tools(dc, spec->GetColorRef(26), CLR_INVALID, PS_SOLID, 2);
  // Selected over the brush of LvuTools, which is created without a fill colour, so the holes are
  // filled white inside their outline.
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  if (option == 607) {
    Ellipse(dc, rect->left, rect->top, rect->left + 8, rect->top + 8);
    return TRUE;
  }
  Holes holes{};
  if (!PunchHoles(option, pdlKind, &holes)) {
    UTL_ERR("not support this punch option !![%d]\r\n", option);
    return TRUE;
  }
  RECT paper{};
  if (!ParentRect(handle, &paper)) return FALSE;
  const bool side = holes.side <= 1;
  // Must be the same measure of the same paper side as in CalcRect, otherwise the holes would not
  // fit the rectangle.
  const int step = spec->Measure(holes.type, side ? Height(paper) : Width(paper));
  for (int i = 0; i < holes.count; ++i) {
    int x, y;
    switch (holes.side) {
      case 0: x = rect->left; y = rect->top + i * step; break;
      case 1: x = rect->right - 8; y = rect->top + i * step; break;
      case 2: x = rect->left + i * step; y = rect->top; break;
      default: x = rect->left + i * step; y = rect->bottom - 8; break;
    }
    Ellipse(dc, x, y, x + 8, y + 8);
  }
  return TRUE;
}

// A row of holes belongs to one edge and is repeated only when the sheet turns there; the corner
// hole 607 counts for both left and top.
int CLvuPunchPainter::LateEdges(const LvuPreviewData* data) const {
  const int p = data->punch;
  if (In(p, {159, 163, 164, 165, 622})) return 1 << 1;
  if (In(p, {160, 166, 167, 168, 623})) return 1 << 2;
  if (In(p, {161, 169, 170, 171, 733})) return 1 << 3;
  if (In(p, {162, 172, 173, 174, 734})) return 1 << 4;
  if (p == 607) return 1 << 1 | 1 << 3;
  return 0;
}

// Works like the staple version. A hole starts 2 pixels in and is 8 wide, so at turn edge 1 the 12
// subtracted puts it from 10 to 2 pixels inside the strip's free edge.
POINT CLvuPunchPainter::LateOffset(LayoutViewHandle* handle, LvuPreviewData* data, int W, int H) const {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return {0, 0};
  switch (data->turnEdge) {
    case 1: return {spec->Measure(11, W) + spec->Measure(17, W) - 12, -2 * spec->Measure(14, H)};
    case 2: return {12 - spec->Measure(11, W) - spec->Measure(17, W), -2 * spec->Measure(14, H)};
    case 3: return {-2 * spec->Measure(15, W), spec->Measure(10, H) + spec->Measure(16, H) - 12};
    default: return {-2 * spec->Measure(15, W), 12 - spec->Measure(10, H) - spec->Measure(16, H)};
  }
}
