// Shape tests that let a fill skip the sweep, the touch-rule small figures
// (segment, triangle, quadrilateral) painted as trapezoids, and the region
// code of an edge against a rectangle.
#include <algorithm>
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifillint.h"

namespace {

// Compares exactly, with no tolerance, so a closing point counts as one when it repeats the first
// coordinates; a NaN coordinate matches nothing.
bool Same(const PDIPolyPoint* a, const PDIPolyPoint* b) { return a->x == b->x && a->y == b->y; }

// Floor of a float coordinate, saturated to the 32-bit range.
int64_t FloorOf(float v) {
  // Converting NaN to an integer is undefined, so it is answered first. The 64-bit result lets
  // callers subtract two floors without overflow.
  if (std::isnan(v)) return 0;
  double f = std::floor(double(v));
  if (f > 2147483647.0) return 2147483647;
  if (f < -2147483648.0) return -2147483648LL;
  return int64_t(f);
}

int32_t ClampPixel(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The n nodes tagged 1, 2, 2, ... of a figure, then an optional closing
// point equal to the first that is the last node.
bool Figure(const PDIPoly* poly, int n, const PDIPolyPoint* out[4]) {
  // out is filled during the walk, so after a false return it may hold just some of the points and
  // must not be read.
  if (!poly) return false;
  const PDIPolyPoint* p = poly->first;
  for (int i = 0; i < n; ++i) {
    if (!p || p->tag != (i == 0 ? 1 : 2)) return false;
    out[i] = p;
    p = p->next;
  }
  // p is now the node after the n-th. For a triangle, the lists A B C and A B C A pass, while A B
  // C D fails, as does a node behind the closing point.
  return !p || (Same(p, out[0]) && !p->next);
}

// x of the segment a-b at height y, exactly in 64 bits, truncating.
int32_t XAt(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t y) {
  // The end heights return the vertex x itself, so pieces that meet at a vertex agree on it, and a
  // flat segment does not divide by zero. In between, (0,0) to (100,300) at y = 100 gives 100 *
  // 100 / 300 = 33.
  if (y == ya || yb == ya) return xa;
  if (y == yb) return xb;
  PDIInt64 p;
  PDIMul32x32(xb - xa, y - ya, &p);
  return xa + PDIDiv64by32(&p, yb - ya);
}

// The step after the top row: q + 1 when the decision is negative.
void Step(int32_t& at, int32_t& decision, int32_t q, int32_t decrement, int32_t increment) {
  // A side that moves 2560 over a height of 768 has q 3, decrement -256 and increment 512. Three
  // rows then take two steps of 3 and one of 4, 10 pixels in all, and the decision is back where
  // it began.
  if (decision < 0) {
    at += q + 1;
    decision += increment;
  } else {
    at += q;
    decision += decrement;
  }
}

// Triangles and quadrilaterals: top to bottom in monotone pieces, each a
// trapezoid between two consecutive vertex heights.
int32_t FillFigure(PDIState* s, const PDIPoly* poly, int n) {
  const PDIPolyPoint* pts[4];
  if (!Figure(poly, n, pts)) return 6;
  PDIFillVertex* v[4] = {};
  for (int i = 0; i < n; ++i) {
    v[i] = static_cast<PDIFillVertex*>(PDIArenaAlloc(s->memory, sizeof(PDIFillVertex)));
    if (!v[i]) {
      for (int k = i - 1; k >= 0; --k) PDIArenaFree(v[k], sizeof(PDIFillVertex));
      return 9;
    }
    *v[i] = PDIFillVertex{};
    v[i]->x = PDIFloatToFixed(pts[i]->x);
    v[i]->y = PDIFloatToFixed(pts[i]->y);
    v[i]->tag = i == 0 ? 1 : 2;
  }
  PDIFillVertex* head = nullptr;
  for (int i = 0; i < n; ++i) {
    v[i]->contourNext = v[(i + 1) % n];
    v[i]->contourPrevious = v[(i + n - 1) % n];
    v[i]->subpathStart = v[0];
    PDIVertexInsert(v[i], &head, i ? v[i - 1] : nullptr);
  }
  auto release = [&] {
    for (int k = n - 1; k >= 0; --k) PDIArenaFree(v[k], sizeof(PDIFillVertex));
  };
  PDIFillVertex* sorted[4];
  {
    int i = 0;
    for (PDIFillVertex* w = head; w; w = w->listNext) sorted[i++] = w;
  }
  auto adjacent = [](const PDIFillVertex* a, const PDIFillVertex* b) {
    return a->contourNext == b || a->contourPrevious == b;
  };
  // With these neighbours both chains from the top vertex to the bottom one run downward, so two x
  // values bound each piece. Other vertex orders return 6, on which PDIFillPath goes on to the
  // general sweep.
  if (n == 4 && (!adjacent(sorted[0], sorted[1]) || !adjacent(sorted[2], sorted[3]))) {
    release();
    return 6;
  }
  PDIEdgeTable* table = PDIEdgeTableCreate(s->memory);
  if (!table) {
    release();
    return 9;
  }
  // The two chains from the top vertex down to the bottom vertex.
  PDIFillVertex* top = sorted[0];
  PDIFillVertex* bottom = sorted[n - 1];
  // A chain can need all four entries: when the bottom vertex is a contour neighbour of the top
  // one, one chain holds those two and the other holds the whole figure.
  PDIFillVertex* chain[2][4];
  int len[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    PDIFillVertex* w = top;
    chain[c][len[c]++] = w;
    while (w != bottom && len[c] < 4) {
      w = c == 0 ? w->contourNext : w->contourPrevious;
      chain[c][len[c]++] = w;
    }
  }
  // x of a chain at height y, taking the segment that leaves y downward
  // (down = true) or arrives at y from above.
  auto chainX = [&](int c, int32_t y, bool down) {
    for (int i = 0; i + 1 < len[c]; ++i) {
      const PDIFillVertex* a = chain[c][i];
      const PDIFillVertex* b = chain[c][i + 1];
      // The half-open ranges pass over flat segments. For (0,0), (100,0), (50,200), the chain
      // through (100,0) answers 100 at y = 0 with down set, so the first piece starts at its full
      // width.
      if (down ? (a->y <= y && y < b->y) : (a->y < y && y <= b->y)) return XAt(a->x, a->y, b->x, b->y, y);
    }
    // No such segment: the chain's end vertex at that height.
    if (down) {
      for (int i = len[c] - 1; i >= 0; --i)
        if (chain[c][i]->y == y) return chain[c][i]->x;
    }
    for (int i = 0; i < len[c]; ++i)
      if (chain[c][i]->y == y) return chain[c][i]->x;
    return chain[c][0]->x;
  };
  int32_t result = 0;
  if (top->y == bottom->y) {
    // A figure of no height: one row from its leftmost to its rightmost point.
    int32_t lo = top->x, hi = top->x;
    for (int i = 0; i < n; ++i) lo = std::min(lo, v[i]->x), hi = std::max(hi, v[i]->x);
    PDITrapezoid t{lo, hi, top->y, hi, lo, top->y};
    result = PDITrapezoidFill(s, &t, table);
  }
  for (int i = 0; i + 1 < n && !result; ++i) {
    const int32_t y0 = sorted[i]->y, y1 = sorted[i + 1]->y;
    // Equal heights bound no area. For a figure of no height this skips each pair, so the row
    // painted above is not painted again.
    if (y1 == y0) continue;
    int32_t a0 = chainX(0, y0, true), b0 = chainX(1, y0, true);
    int32_t a1 = chainX(0, y1, false), b1 = chainX(1, y1, false);
    // Which chain is the left one depends on the contour's direction, hence min and max.
    // Consecutive pieces both emit the row of the vertex between them, since the sides above and
    // below it may touch different pixels.
    PDITrapezoid t{std::min(a0, b0), std::max(a0, b0), y0, std::max(a1, b1), std::min(a1, b1), y1};
    result = PDITrapezoidFill(s, &t, table);
  }
  PDIEdgeTableFree(s, &table);
  release();
  return result;
}

// Direction quadrant of an edge under one of the two tie conventions.
int Quadrant(float dx, float dy, int convention) {
  // The conventions differ for edges parallel to an axis: a rightward edge is 3 under the first
  // and 0 under the second, a downward one 0 and 1. Slanted edges get the same quadrant under
  // both.
  if (convention == 0) {
    if (dx > 0) return dy > 0 ? 0 : 3;
    if (dx < 0) return dy >= 0 ? 1 : 2;
    return dy >= 0 ? 0 : 2;
  }
  if (dx > 0) return dy >= 0 ? 0 : 3;
  if (dx < 0) return dy > 0 ? 1 : 2;
  return dy >= 0 ? 1 : 3;
}

}  // namespace

int32_t PDIEdgeRegionCode(float x0, float y0, float x1, float y1, const PDIPolyPoint* S, const PDIPolyPoint* E,
                          int32_t cs, int32_t ce, int32_t* winding) {
  static constexpr int8_t kCw[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  static constexpr int8_t kCcw[8] = {7, 0, 1, 2, 3, 4, 5, 6};
  // Two even codes two apart lie beyond the same side of the rectangle, so an edge between them
  // misses it. Odd codes two apart can cut a corner and get -1, which equals no valid code.
  static constexpr int8_t kCw2[8] = {2, -1, 4, -1, 6, -1, 0, -1};
  static constexpr int8_t kCcw2[8] = {6, -1, 0, -1, 2, -1, 4, -1};
  static constexpr int8_t kOpposite[8] = {-1, 5, -1, 7, -1, 1, -1, 3};
  // Returns 2 when the edge misses the rectangle and 3 when it meets it or that is not ruled out.
  // This range check must come before the codes index the tables.
  if (ce < 0 || ce > 7 || cs < 0 || cs > 7) return 3;
  if (cs == ce || cs == kCw[ce] || cs == kCcw[ce] || cs == kCw2[ce] || cs == kCcw2[ce]) {
    if (cs == 0 && (ce == 1 || ce == 2)) ++*winding;
    if (ce == 0 && (cs == 1 || cs == 2)) --*winding;
    return 2;
  }
  if (cs == kOpposite[ce]) return 3;
  const double dx = double(E->x) - S->x, dy = double(E->y) - S->y;
  if (std::fabs(dx) > 10000000.0 || std::fabs(dy) > 10000000.0) return 3;
  if (dx != 0) {
    // winding counts crossings of the line x = x0 above the rectangle, +1 rightward. With the
    // rectangle 0..10 both ways, (-5,-5) to (20,3) has y = -3.4 at x = 0, which adds 1, and -0.2
    // at x = 10; it reaches y = 0 at x = 10.625, so the answer is 2.
    if (x0 >= S->x || x0 >= E->x) {
      const double y = S->y + (x0 - S->x) * dy / dx;
      if (y >= y0 && y <= y1) return 3;
      if (y < y0) *winding += dx > 0 ? 1 : -1;
    }
    if (x1 <= S->x || x1 <= E->x) {
      const double y = S->y + (x1 - S->x) * dy / dx;
      if (y >= y0 && y <= y1) return 3;
    }
  }
  if (dy != 0) {
    if (y0 >= S->y || y0 >= E->y) {
      const double x = S->x + (y0 - S->y) * dx / dy;
      if (x >= x0 && x <= x1) return 3;
    }
    if (y1 <= S->y || y1 <= E->y) {
      const double x = S->x + (y1 - S->y) * dx / dy;
      if (x >= x0 && x <= x1) return 3;
    }
  }
  return 2;
}

int32_t PDIPolyIsRect(const PDIPoly* poly) {
  if (!poly) return 0;
  const PDIPolyPoint* p[4];
  const PDIPolyPoint* n = poly->first;
  for (int i = 0; i < 4; ++i) {
    if (!n || n->tag != (i == 0 ? 1 : 2)) return 0;
    p[i] = n;
    n = n->next;
  }
  if (n && Same(n, p[0])) n = n->next;
  // Behind the closed outline a lone start point is tolerated, as it adds no area; anything more
  // is a second subpath.
  if (n && (n->tag != 1 || n->next)) return 0;
  int32_t x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    // Corners are compared as whole pixels, so x values of 10.1 and 10.9 count as aligned.
    x[i] = PDIFloatToFixed(p[i]->x) >> 8;
    y[i] = PDIFloatToFixed(p[i]->y) >> 8;
  }
  return (x[0] == x[1] && x[2] == x[3] && y[1] == y[2] && y[3] == y[0]) ||
         (y[0] == y[1] && y[2] == y[3] && x[1] == x[2] && x[3] == x[0]);
}

int32_t PDIPolyIsSegment(const PDIPoly* poly) {
  const PDIPolyPoint* p[4];
  if (!Figure(poly, 2, p)) return 0;
  const int64_t a = FloorOf(p[0]->x), b = FloorOf(p[1]->x), c = FloorOf(p[0]->y), d = FloorOf(p[1]->y);
  // Segments with equal pixel distances in x and y, such as (0,0) to (5,5), are refused, and so is
  // one that stays within a pixel.
  return (b - a) != (d - c) && (b - a) != (c - d);
}

int32_t PDIPolyIsTriangle(const PDIPoly* poly) {
  const PDIPolyPoint* p[4];
  if (!Figure(poly, 3, p)) return 0;
  return !Same(p[0], p[1]) && !Same(p[1], p[2]) && !Same(p[2], p[0]);
}

int32_t PDIPolyIsQuad(PDIState*, PDIPoly* poly) {
  if (!poly) return 0;
  PDIPolyNormalize(poly);
  const PDIPolyPoint* p[4];
  if (!Figure(poly, 4, p)) return 0;
  const PDIPolyPoint* from[4] = {p[3], p[0], p[1], p[2]};
  const PDIPolyPoint* to[4] = {p[0], p[1], p[2], p[3]};
  // Each edge must turn exactly one quadrant from the edge before, in one direction throughout. A
  // rectangle drawn right, down, left, up gives 3, 0, 1, 2 and passes. Trying both conventions
  // covers axis-parallel edges mixed with slanted ones.
  for (int convention = 0; convention < 2; ++convention) {
    int q[4];
    for (int i = 0; i < 4; ++i) q[i] = Quadrant(to[i]->x - from[i]->x, to[i]->y - from[i]->y, convention);
    bool up = true, down = true;
    for (int i = 0; i < 4; ++i) {
      const int prev = q[(i + 3) % 4];
      up = up && q[i] == (prev + 1) % 4;
      down = down && q[i] == (prev + 3) % 4;
    }
    if (up || down) return 1;
  }
  return 0;
}

void PDITrapezoidSetup(PDITrapezoidStepping* o, const PDITrapezoid* t) {
  *o = PDITrapezoidStepping{};
  const int32_t yt = t->top, yb = t->bottom, dy = yb - yt;
  o->topRow = yt >> 8;
  o->topLeftPixel = t->topLeft >> 8;
  o->topRightPixel = t->topRight >> 8;
  o->bottomLeftPixel = t->bottomLeft >> 8;
  o->bottomPixel = std::max(t->bottomRight >> 8, t->bottomLeft >> 8);
  const int32_t bottomRow = yb >> 8;
  if (bottomRow == o->topRow) {
    o->rowCount = 0;
    o->left = t->topLeft >> 8;
    o->right = t->topRight >> 8;
    return;
  }
  if (bottomRow == o->topRow + 1) {
    o->rowCount = 1;
    // f is the part of the height above the row boundary. From y 128 to 384 it is one half, so a
    // right side going from 0 to 512 is at 256 there; less 1 that is pixel 0, as merely reaching
    // the boundary does not touch pixel 1.
    const int32_t f = PDIFixedDiv((yb & ~255) - yt, dy);
    o->left = (t->topLeft + PDIFixedMul(f, t->bottomLeft - t->topLeft, nullptr)) >> 8;
    const int32_t dr = t->bottomRight - t->topRight;
    o->right = (t->topRight + PDIFixedMul(f, dr, nullptr) - (dr > 0 ? 1 : 0)) >> 8;
    return;
  }
  o->rowCount = bottomRow - o->topRow;
  const int32_t b = yt & ~255;
  auto side = [&](int32_t top, int32_t bot, bool isLeft, int32_t& at, int32_t& step, int32_t& decision,
                  int32_t& decrement, int32_t& increment) {
    const int32_t d = bot - top;
    if (d == 0) {
      step = decision = decrement = increment = 0;
      at = top >> 8;
      return;
    }
    const int32_t m = PDIFixedDiv(d, dy);
    int32_t q = m >> 8;
    int64_t dec = int64_t(q) * dy - d;
    // A rounded quotient can leave q one too large. The correction keeps the remainder from being
    // positive, which the sign test in Step relies on.
    if (dec > 0) {
      dec -= dy;
      --q;
    }
    step = q;
    decrement = int32_t(dec);
    increment = int32_t(dec + dy);
    if (isLeft) {
      // A left side needs its smallest x within the row: at the row's lower edge when it moves
      // left, at the upper edge when it moves right. The right side below mirrors this.
      const int32_t u = d <= 0 ? b + 256 : b;
      at = (top + PDIFixedMul(u - yt, m, nullptr)) >> 8;
      // The decision is dy times the distance from the side's x one row further down to the pixel
      // edge at + q + 1; negative means the side has passed that edge.
      decision = PDIFixedMul(d, yt - u - 256, nullptr) + PDIFixedMul(dy, 256 * (at + q + 1) - top, nullptr);
    } else if (d <= 0) {
      at = (top + PDIFixedMul(b - yt, m, nullptr)) >> 8;
      decision = PDIFixedMul(d, yt - b - 256, nullptr) + PDIFixedMul(dy, 256 * (at + q + 1) - top, nullptr);
    } else {
      at = (top + PDIFixedMul(b - yt + 256, m, nullptr) - 1) >> 8;
      decision = PDIFixedMul(d, yt - b - 512, nullptr) + PDIFixedMul(dy, 256 * (at + q + 1) - top, nullptr) + 1;
    }
  };
  side(t->topLeft, t->bottomLeft, true, o->left, o->leftStep, o->leftDecision, o->leftDecrement, o->leftIncrement);
  side(t->topRight, t->bottomRight, false, o->right, o->rightStep, o->rightDecision, o->rightDecrement,
       o->rightIncrement);
}

int32_t PDITrapezoidFill(PDIState* s, const PDITrapezoid* t, PDIEdgeTable* table) {
  PDITrapezoidStepping st;
  PDITrapezoidSetup(&st, t);
  if (st.rowCount == 0) {
    const int32_t lo = std::min(t->topLeft >> 8, t->bottomLeft >> 8);
    const int32_t hi = std::max(std::max(t->topRight >> 8, t->bottomRight >> 8), lo);
    return PDIFillEmitSpans(s, lo, st.topRow, hi, table);
  }
  int32_t left = st.left, right = st.right;
  // For a side that moves inward, st.left or st.right was taken at the row's upper edge, above the
  // trapezoid itself, so the top vertex's own pixel replaces it.
  const int32_t x0 = st.topLeftPixel < st.bottomLeftPixel ? st.topLeftPixel : left;
  const int32_t x1 = st.bottomPixel < st.topRightPixel ? st.topRightPixel : right;
  int32_t r = PDIFillEmitSpans(s, x0, st.topRow, x1, table);
  for (int32_t i = 1; i < st.rowCount && !r; ++i) {
    Step(left, st.leftDecision, st.leftStep, st.leftDecrement, st.leftIncrement);
    Step(right, st.rightDecision, st.rightStep, st.rightDecrement, st.rightIncrement);
    r = PDIFillEmitSpans(s, left, st.topRow + i, right, table);
  }
  if (r) return r;
  int32_t bl = st.bottomLeftPixel, br = st.bottomPixel;
  // On the last row an inward-moving side is widest where it enters the row, which one more step
  // finds. With a rowCount of 1 the step fields are zero, so the x from the setup stays.
  if (st.topLeftPixel < st.bottomLeftPixel) {
    Step(left, st.leftDecision, st.leftStep, st.leftDecrement, st.leftIncrement);
    bl = left;
  }
  if (st.bottomPixel < st.topRightPixel) {
    Step(right, st.rightDecision, st.rightStep, st.rightDecrement, st.rightIncrement);
    br = right;
  }
  return PDIFillEmitSpans(s, bl, st.topRow + st.rowCount, br, table);
}

int32_t PDIFillTrapezoid(PDIState* s, const PDIPoly* poly) {
  const PDIPolyPoint* p[4];
  if (!Figure(poly, 2, p)) return 0;
  // Within one pixel row the segment is a single span, which goes straight to the device without
  // an edge table.
  if (FloorOf(p[0]->y) == FloorOf(p[1]->y)) {
    const int64_t a = FloorOf(std::min(p[0]->x, p[1]->x)), b = FloorOf(std::max(p[0]->x, p[1]->x));
    return pdifill::DeviceSpan(s, ClampPixel(a), ClampPixel(FloorOf(p[0]->y)), ClampPixel(b));
  }
  const PDIPolyPoint* u = p[0]->y <= p[1]->y ? p[0] : p[1];
  const PDIPolyPoint* l = u == p[0] ? p[1] : p[0];
  const int32_t ux = PDIFloatToFixed(u->x), uy = PDIFloatToFixed(u->y);
  const int32_t lx = PDIFloatToFixed(l->x), ly = PDIFloatToFixed(l->y);
  // Both sides lie on the same line. The setup takes them at opposite edges of each row, so a
  // shallow segment still yields its whole run of pixels there.
  PDITrapezoid t{ux, ux, uy, lx, lx, ly};
  PDIEdgeTable* table = PDIEdgeTableCreate(s->memory);
  if (!table) return 9;
  int32_t r = PDITrapezoidFill(s, &t, table);
  PDIEdgeTableFree(s, &table);
  return r;
}

int32_t PDIFillTriangle(PDIState* s, const PDIPoly* poly) { return FillFigure(s, poly, 3); }

int32_t PDIFillQuad(PDIState* s, const PDIPoly* poly) { return FillFigure(s, poly, 4); }
