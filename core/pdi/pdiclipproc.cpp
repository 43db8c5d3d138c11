// Filling through a clip (a span, a point array) and the clip procedures on
// a state's current clip: rectangle tests in integer, 24.8 and float form,
// the clip rectangle and clipped rectangle fills.
#include <algorithm>
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdifill.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimem.h"

namespace {

int32_t Trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

int32_t FloorI(double v) {
  if (!(v == v)) return 0;
  v = std::floor(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// Rounding up is rounding down mirrored: 2.3 gives -floor(-2.3), which is 3.
int32_t CeilI(double v) { return -FloorI(-v); }

PDIFillEdge* NewEdge(PMContext* m) {
  auto* e = static_cast<PDIFillEdge*>(PDISmallRecordAlloc(m, sizeof(PDIFillEdge)));
  // Clearing the record gives the fields that SetClipEdge does not set a known value.
  if (e) *e = PDIFillEdge{};
  return e;
}

// The clip edge a-e on row y, as the span routine enters it.
void SetClipEdge(PDIFillEdge* g, const PDIPolyPoint* a, const PDIPolyPoint* e, int32_t y) {
  int32_t ya = Trunc(a->y), yb = Trunc(e->y);
  g->polygon = 1;
  g->state = 1;
  // Both ends fall in the same pixel row, so the edge covers every column between them.
  if (ya == yb) {
    g->direction = 2;
    g->left = Trunc(std::fmin(a->x, e->x));
    g->right = Trunc(std::fmax(a->x, e->x));
    return;
  }
  int32_t lo = std::min(ya, yb), hi = std::max(ya, yb);
  // An edge that ends on this row from above gets 2, like a horizontal one; otherwise 1 means down
  // and 0 up. An edge from y 3 to 8 has 1 on rows 3 to 7 and 2 on row 8.
  g->direction = (hi == y && lo < y) ? 2 : (ya <= yb ? 1 : 0);
  if (a->x == e->x) {
    g->left = g->right = Trunc(a->x);
    return;
  }
  const PDIPolyPoint* B = a->x < e->x ? a : e;
  const PDIPolyPoint* A = a->x < e->x ? e : a;
  // E is the change of x per row and F the x at row y. The division is sound because the truncated
  // y values differ. From (0,0) to (10,4), row 1 has E 2.5 and F 2.5, which gives columns 2 to 4.
  double E = (double(A->x) - B->x) / (double(A->y) - B->y);
  double F = (y - double(B->y)) * E + B->x;
  int32_t l = FloorI(F);
  int32_t h = E > 0 ? CeilI(F + E - 1) : FloorI(F + E);
  // Keeps the columns within the edge's own ends. On row 4 of that example the step would reach
  // column 12, and the limit holds it at 10.
  g->left = std::max(std::min(l, h), Trunc(B->x));
  g->right = std::min(std::max(l, h), Trunc(A->x));
}

int32_t MapTest(int32_t t) { return t == 1 ? 1 : (t == 2 ? -1 : 0); }

// Fills the columns c0..c1 of rows r0..r1 as a rectangle, or as a span when
// the rows are one; a rectangle within one pixel paints nothing.
void FillCells(PDIState* s, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  // Several rows are painted even when only one column wide. The device calls take their arguments
  // in different orders: rows first for a rectangle, column, row, column for a span.
  if (r0 != r1) {
    if (c1 >= c0 && r1 >= r0) PDIDeviceFillRect(s, r0, r1, c0, c1);
  } else if (c0 != c1) {
    PDIDeviceFillSpan(s, c0, r0, c1);
  }
}

}  // namespace

// Paints the part of one row that lies inside the clip. The span and the clip edges crossing the
// row go into one edge table, and PDIFillScanline paints from it. Results are geometry codes, not
// a PDIStatus.
int32_t PDIClipFillSpan(PDIState* s, int32_t x0, int32_t y, int32_t x1, PDIClip* clip) {
  if (!clip) return 7;
  if (clip->allClipped) return 0;
  if (x1 < x0) std::swap(x0, x1);
  PDIBox box = clip->bounds;
  if (const PDIPoly* p = clip->polygon) {
    box.x0 = std::fmax(box.x0, p->x0);
    box.y0 = std::fmax(box.y0, p->y0);
    box.x1 = std::fmin(box.x1, p->x1);
    box.y1 = std::fmin(box.y1, p->y1);
  }
  int32_t bx0 = Trunc(box.x0), by0 = Trunc(box.y0), bx1 = Trunc(box.x1), by1 = Trunc(box.y1);
  if (y < by0 || y > by1 || x1 < bx0 || x0 > bx1) return 0;
  // A rectangular clip only needs the span's ends limited, so no edge table is built. The tests
  // above have already ensured that something is left.
  if (PDIClipBounds(s, clip, nullptr)) {
    PDIDeviceFillSpan(s, std::max(x0, bx0), y, std::min(x1, bx1));
    return 0;
  }
  PMContext* m = s->memory;
  PDIEdgeTable* table = PDIEdgeTableCreate(m);
  if (!table) {
    PDIArenaReset();
    return 9;
  }
  table->row = y;
  int32_t rc = 0;
  PDIFillEdge* span = NewEdge(m);
  if (!span) {
    rc = 9;
  } else {
    // Polygon 0 marks the span and 1 the clip's edges, which keeps the two apart in the shared
    // table.
    span->polygon = 0;
    span->state = 1;
    span->direction = 2;
    span->role = 3;
    span->left = x0;
    span->right = x1;
    PDIEdgeInsert(span, table);
  }
  for (const PDIPolyPoint* start = clip->polygon->first; start && rc == 0;) {
    const PDIPolyPoint* end = start->next;
    while (end && end->tag != 1) end = end->next;
    for (const PDIPolyPoint* a = start; a != end && rc == 0; a = a->next) {
      const PDIPolyPoint* e = (a->next && a->next != end) ? a->next : start;
      int32_t ya = Trunc(a->y), yb = Trunc(e->y);
      // Skips edges that do not touch the row, using the same truncation as SetClipEdge. An edge
      // from y 3.9 to 5.2 takes part in rows 3 to 5.
      if (std::min(ya, yb) > y || std::max(ya, yb) < y) continue;
      PDIFillEdge* g = NewEdge(m);
      if (!g) {
        rc = 9;
        break;
      }
      SetClipEdge(g, a, e, y);
      PDIEdgeInsert(g, table);
    }
    start = end;
  }
  if (rc == 0) {
    // Windings are counted once all edges are in the table, and the last test is set to partly
    // before the row is painted.
    PDIWindingCount(table, clip, 0);
    clip->lastTest = 3;
    PDIFillScanline(s, table, clip);
  }
  // Reached after failures too, so the table and the arena are released whatever happened above.
  PDIEdgeTableFree(s, &table);
  PDIArenaReset();
  return rc;
}

// Builds a single subpath from the points and fills it through the clip. A null array answers 10
// directly; geometry codes are mapped to a PDIStatus at the end.
PDIStatus PDIFillPoints(PDIState* s, const PDIPathPoint* points, int32_t count, PDIClip* clip) {
  if (!points) return 10;
  PMContext* m = s->memory;
  PDIPoly* poly = PDIPolyNew(m, PDI_POLY_ARENA);
  if (!poly) return 10;
  int32_t rc = 0;
  for (int32_t i = 0; i < count && rc == 0; ++i)
    rc = i == 0 ? PDIPolyMoveTo(m, poly, points[i].x, points[i].y) : PDIPolyLineTo(m, poly, points[i].x, points[i].y);
  if (rc == 0) rc = PDIFillPath(s, poly, clip, 0, PDIRcurrentPixelRule(s) == 1 ? 1 : 0);
  // The polygon was requested from the arena, so it is released before the arena is reset.
  PDIPolyFree(&poly);
  PDIArenaReset();
  return PDIMapResult(rc);
}

// Only the head of the clip list is used; with an empty list the answer is 7.
int32_t PDIClipProcSpan(PDIState* s, int32_t x0, int32_t y, int32_t x1) {
  return PDIClipFillSpan(s, x0, y, x1, s->clipList);
}

// With no current clip a rectangle in proper order answers 0, partly, and an inverted one -1.
int32_t PDIClipProcTestRectFloat(PDIState* s, float x0, float y0, float x1, float y1) {
  return MapTest(PDIClipTestRect(s, x0, y0, x1, y1, s->clipList));
}

int32_t PDIClipProcTestRect(PDIState* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return PDIClipProcTestRectFloat(s, float(x0), float(y0), float(x1), float(y1));
}

int32_t PDIClipProcTestRectFixed(PDIState* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return PDIClipProcTestRectFloat(s, PDIFixedToFloat(x0), PDIFixedToFloat(y0), PDIFixedToFloat(x1),
                                  PDIFixedToFloat(y1));
}

int32_t PDIClipProcGetRect(PDIState* s, PDIClipRect* out) { return PDIClipBounds(s, s->clipList, out); }

int32_t PDIClipProcGetRectFixed(PDIState* s, PDIClipRect* out) { return PDIClipBoundsFixed(s->clipList, out); }

// Takes 24.8 coordinates, rows before columns. Fully inside fills directly, outside does nothing,
// and the partly case depends on whether the clip is a rectangle.
PDIStatus PDIFillRectClipped(PDIState* s, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  int32_t t = PDIClipProcTestRectFixed(s, x0, y0, x1, y1);
  if (t == -1) return 0;
  if (t == 1) {
    FillCells(s, y0 >> 8, y1 >> 8, x0 >> 8, x1 >> 8);
    return 0;
  }
  PDIClipRect c{};
  // A general polygon, or no clip at all, has no rectangle to cut against, so the corners are
  // filled as a polygon.
  if (!PDIClipProcGetRectFixed(s, &c)) {
    float fx0 = PDIFixedToFloat(x0), fy0 = PDIFixedToFloat(y0), fx1 = PDIFixedToFloat(x1), fy1 = PDIFixedToFloat(y1);
    const PDIPathPoint pts[4] = {{fx0, fy0}, {fx0, fy1}, {fx1, fy1}, {fx1, fy0}};
    return PDIFillPoints(s, pts, 4, s->clipList);
  }
  // Limits in 24.8 first and then drops the fraction: x 128 to 2560 against a clip of 256 to 1280
  // gives columns 1 to 5. A reversed range means no overlap.
  int32_t c0 = std::max(x0, c.x0) >> 8, c1 = std::min(x1, c.x1) >> 8;
  if (c1 < c0) return 0;
  int32_t r0 = std::max(y0, c.y0) >> 8, r1 = std::min(y1, c.y1) >> 8;
  if (r1 < r0) return 0;
  FillCells(s, r0, r1, c0, c1);
  return 0;
}
