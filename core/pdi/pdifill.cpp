// The general filler: a scan-line sweep over 24.8 vertices of the shape and
// of the clip's work polygon, with integer DDAs per edge, windings counted
// per polygon, and rows handed to the span merger.
#include <algorithm>
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifillint.h"

namespace {

// The centre rule paints pixels whose centre lies inside the shape; the touch rule paints each
// pixel the shape reaches. The two constants are the pixelRule values used throughout the sweep.
constexpr int32_t kCentre = 1;
constexpr int32_t kTouch = 0;

int32_t RowOf(const PDIFillVertex* v, int32_t pixelRule) {
  // Under the centre rule a vertex belongs to the first row whose centre it has not passed. A y of
  // 200 is row 1, centre 384, because the centre of row 0 at 128 is already above it; under the
  // touch rule it is row 0.
  return pixelRule == kCentre ? pdifill::Round(v->y) : v->y >> 8;
}

// A clip coordinate truncated to an integer; the most negative integer when
// it lies outside the 32-bit range.
int32_t Trunc(float v) {
  // Written as a negated range test so that NaN, which fails both comparisons, also ends up here
  // and is not converted.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return int32_t(v);
}

PDIFillEdge* NewEdge(PMContext* m) {
  auto* e = static_cast<PDIFillEdge*>(PDISmallRecordAlloc(m, sizeof(PDIFillEdge)));
  if (e) *e = PDIFillEdge{};
  return e;
}

// Moves one edge down one row (state-0 edges only).
void StepEdge(PDIFillEdge* e, int32_t pixelRule) {
  if (pixelRule == kCentre) {
    // left is the first pixel whose centre lies beyond the edge, and right is one less, so the
    // edge has no width of its own. A run between edges with left 3 and left 8 is therefore 3 to
    // 7.
    if (e->decision < 1) {
      e->left += e->stepPlusOne;
      e->decision += e->increment;
    } else {
      e->left += e->step;
      e->decision += e->decrement;
    }
    e->right = e->left - 1;
    return;
  }
  if (e->kind == 1) {
    const int32_t previous = e->right;
    // A rightward edge enters the row in the pixel where it left the one above, or one further on
    // when carry says it passed exactly through a pixel corner.
    e->left = previous + (e->carry ? 1 : 0);
    e->carry = 0;
    if (e->decision < 0) {
      e->right = previous + e->stepPlusOne;
      e->decision += e->increment;
    } else {
      e->right = previous + e->step;
      e->decision += e->decrement;
      // Adding decrement and taking it off again tests the old decision: zero means the edge
      // leaves this row exactly on a pixel boundary, which the next step has to skip over.
      if (e->decision - e->decrement == 0) e->carry = 1;
    }
  } else if (e->kind == 2) {
    // A leftward edge enters at its old left pixel, which becomes the right end of the new row. A
    // vertical edge matches neither kind and keeps its bounds.
    e->right = e->left;
    if (e->decision < 1) {
      e->left += e->stepPlusOne;
      e->decision += e->increment;
    } else {
      e->left += e->step;
      e->decision += e->decrement;
    }
  }
}

bool OutOfOrder(const PDIFillEdge* e) {
  // An edge sits in two lists, one of all edges and one of its own polygon, and both must stay
  // sorted by left for the run searches to work.
  return (e->tablePrevious && e->left < e->tablePrevious->left) ||
         (e->polyPrevious && e->left < e->polyPrevious->left);
}

// Flat edge of a segment that starts and ends on the current row.
void MakeFlat(PDIFillEdge* e, const PDIFillVertex* v, const PDIFillVertex* far, int32_t pixelRule) {
  e->kind = 0;
  e->dx = far->x - v->x;
  e->dy = 0;
  e->endY = far->y;
  e->step = e->stepPlusOne = e->decision = e->decrement = e->increment = e->slope = 0;
  e->carry = 0;
  if (pixelRule == kCentre) {
    e->endX = far->x + 128;
    e->left = std::min(pdifill::Round(v->x), pdifill::Round(far->x));
    e->right = std::max(pdifill::Round(v->x), pdifill::Round(far->x));
  } else {
    e->endX = far->x;
    e->left = std::min(v->x >> 8, far->x >> 8);
    e->right = std::max(v->x >> 8, far->x >> 8);
  }
  // PDIFillVertexRow puts these values back after painting the vertex row, so they must match the
  // bounds even for an edge that does not move.
  e->firstLeft = e->left;
  e->firstRight = e->right;
}

// Bounds of an edge on the row where it reaches vertex v (touch rule).
void FinalBounds(const PDIFillEdge* e, const PDIFillVertex* v, int32_t* left, int32_t* right) {
  // Runs before the edge is stepped, so left and right still describe the row above: the edge
  // enters where it stopped there and ends in the vertex's pixel.
  if (e->kind == 1) {
    *left = e->right + (e->carry ? 1 : 0);
    *right = v->x >> 8;
  } else if (e->kind == 2) {
    *right = e->left;
    *left = v->x >> 8;
  } else {
    *left = e->left;
    *right = e->right;
  }
  if (*left > *right) std::swap(*left, *right);
}

void FreeVertexList(PDIFillVertex* head) {
  while (head) {
    PDIFillVertex* n = head->listNext;
    PDIArenaFree(head, sizeof(PDIFillVertex));
    head = n;
  }
}

// Rectangle of the shortcut: 24.8 box to pixels under the pixel rule.
bool RectPixels(int32_t pixelRule, bool atLeastOne, float fx0, float fy0, float fx1, float fy1, int32_t* l,
                int32_t* t, int32_t* r, int32_t* b) {
  // From 10.2 to 20.3 the touch rule gives pixels 10 to 20 and the centre rule 10 to 19. Both ends
  // are inclusive, and a false return means there is nothing to paint.
  const int32_t x0 = PDIFloatToFixed(fx0), y0 = PDIFloatToFixed(fy0);
  const int32_t x1 = PDIFloatToFixed(fx1), y1 = PDIFloatToFixed(fy1);
  if (pixelRule == kTouch) {
    *l = x0 >> 8, *t = y0 >> 8, *r = x1 >> 8, *b = y1 >> 8;
  } else if (pixelRule == kCentre) {
    *l = x0 >> 8, *t = y0 >> 8;
    *r = pdifill::Round(x1) - 1, *b = pdifill::Round(y1) - 1;
    // A box from 10.2 to 10.3 would end at pixel 9, before it starts; this widens it to the single
    // pixel 10.
    if (atLeastOne) {
      *r = std::max(*r, *l);
      *b = std::max(*b, *t);
    }
  } else {
    return false;
  }
  return *l <= *r && *t <= *b;
}

}  // namespace

int32_t PDIPathTerm(PDIState* s) {
  // The clip list is released first, while the memory layer that PDIMemTerm shuts down is still in
  // service.
  PDIClipListFree(s, &s->clipList);
  PDIMemTerm();
  return 0;
}

// Gives each edge its role, with shape and clip counted apart: 1 opens a run, 2 closes it, 0 lies
// inside it, and 3 stands alone. The edges must already be sorted from left to right, and a change
// of order calls for a new count.
void PDIWindingCount(PDIEdgeTable* t, const PDIClip* clip, int32_t rule) {
  int32_t count[2] = {0, 0};
  bool inside[2] = {false, false};
  const int32_t rules[2] = {rule, clip ? clip->rule : 0};
  for (PDIFillEdge* e = t->firstEdge; e; e = e->tableNext) {
    const int p = e->polygon ? 1 : 0;
    switch (rules[p]) {
      // Rule 0 is nonzero winding. Two nested contours in the same direction, +1 +1 -1 -1, get
      // roles 1, 0, 0, 2; under rule 1, even-odd, the same edges get 1, 2, 1, 2.
      case 0: {
        const int32_t before = count[p];
        count[p] += e->direction == 0 ? -1 : e->direction == 1 ? 1 : 0;
        if (before == 0)
          e->role = count[p] ? 1 : 3;
        else
          e->role = count[p] ? 0 : 2;
        break;
      }
      case 1:
        if (e->direction == 2) {
          e->role = 3;
        } else {
          inside[p] = !inside[p];
          e->role = inside[p] ? 1 : 2;
        }
        break;
      // Under the remaining rule no runs form, and each edge paints just its own pixels.
      default:
        e->role = 3;
    }
  }
}

// Paints the shape's runs on the current row, cut to the inclusive window a to b. With an opening
// edge at 3..4, a closing edge at 8..9 and the window 5..20, it emits 5..9.
int32_t PDIFillRowWindow(PDIState* s, PDIEdgeTable* t, int32_t a, int32_t b) {
  if (b < a || !t->firstShapeEdge) return 0;
  const int32_t row = t->row;
  int32_t start = a, end = t->firstShapeEdge->right;
  bool open = false;
  for (PDIFillEdge* e = t->firstShapeEdge; e && e->left <= b; e = e->polyNext) {
    int32_t r = 0;
    switch (e->role) {
      case 0:
        // Edges have width under the touch rule, so an inner edge may reach further right than the
        // one that closes the run.
        end = std::max(end, e->right);
        break;
      case 1:
        start = std::max(a, e->left);
        end = e->right;
        open = true;
        break;
      case 2:
        end = std::max(end, e->right);
        if (open && end >= a) r = PDIFillEmitSpans(s, start, row, std::min(b, end), t);
        open = false;
        break;
      default:
        if (e->right >= a) r = PDIFillEmitSpans(s, std::max(a, e->left), row, std::min(b, e->right), t);
    }
    if (r) return r;
  }
  // The loop stopped at an edge beyond b with the run still open, so the run fills the rest of the
  // window.
  if (open) return PDIFillEmitSpans(s, start, row, b, t);
  return 0;
}

int32_t PDIFillScanline(PDIState* s, PDIEdgeTable* t, PDIClip* clip) {
  if (!t->firstEdge || !t->firstShapeEdge) return 0;
  if (!clip) return 7;
  if (t->row < clip->bounds.y0 || t->row > clip->bounds.y1) return 0;
  const int32_t x0 = Trunc(clip->bounds.x0), x1 = Trunc(clip->bounds.x1);
  // Without a clip polygon, or with the shape wholly inside the clip, the bounds alone limit the
  // row. Otherwise each run of the clip polygon becomes a window of its own.
  if (!clip->polygon || clip->lastTest == 1) return PDIFillRowWindow(s, t, x0, x1);
  for (PDIFillEdge* e = t->firstClipEdge; e;) {
    int32_t r;
    if (e->role == 3) {
      r = PDIFillRowWindow(s, t, std::max(x0, e->left), std::min(x1, e->right));
      e = e->polyNext;
    } else {
      int32_t right = e->right;
      PDIFillEdge* g = e;
      while (g->role != 2) {
        g = g->polyNext;
        // An opening clip edge without a closing one ends the row with error 5.
        if (!g) return 5;
        right = std::max(right, g->right);
      }
      r = PDIFillRowWindow(s, t, std::max(x0, e->left), std::min(x1, right));
      e = g->polyNext;
    }
    if (r) return r;
  }
  return 0;
}

int32_t PDIFillNextRow(PDIState* s, PDIEdgeTable* t, PDIClip* clip, int32_t rule, int32_t pixelRule) {
  bool disorder = false;
  for (PDIFillEdge* e = t->firstEdge; e; e = e->tableNext) {
    // Edges in state 1 or 2 were given their bounds for this row by PDIFillVertexRow; stepping
    // them as well would move them one row too far.
    if (e->state == 0) StepEdge(e, pixelRule);
  }
  for (PDIFillEdge* e = t->firstEdge; e && !disorder; e = e->tableNext) disorder = OutOfOrder(e);
  if (disorder) {
    // Roles depend on the left-to-right order, so the count must follow the sort.
    PDIEdgeResort(t);
    PDIWindingCount(t, clip, rule);
  }
  if (t->edgeCount == 2 && clip && clip->lastTest == 1) {
    const PDIFillEdge* a = t->firstEdge;
    const PDIFillEdge* b = a->tableNext;
    return PDIFillEmitSpans(s, a->left, t->row, std::max(a->right, b->right), t);
  }
  // Two shape edges and two clip edges make one run each, so the row is the overlap of two
  // intervals: shape 2..9 and clip 5..20 give 5..9. This avoids the role search.
  if (t->edgeCount == 4 && clip && t->firstShapeEdge && t->firstClipEdge &&
      t->firstShapeEdge->polyNext == t->lastShapeEdge && t->firstClipEdge->polyNext == t->lastClipEdge &&
      t->firstShapeEdge != t->lastShapeEdge && t->firstClipEdge != t->lastClipEdge) {
    if (t->row < clip->bounds.y0 || t->row > clip->bounds.y1) return 0;
    int32_t a = std::max(t->firstShapeEdge->left, t->firstClipEdge->left);
    int32_t b = std::min(std::max(t->firstClipEdge->right, t->lastClipEdge->right),
                         std::max(t->firstShapeEdge->right, t->lastShapeEdge->right));
    a = std::max(a, Trunc(clip->bounds.x0));
    b = std::min(b, Trunc(clip->bounds.x1));
    return a <= b ? PDIFillEmitSpans(s, a, t->row, b, t) : 0;
  }
  return PDIFillScanline(s, t, clip);
}

// lower must lie on a later row than upper, as the callers check, which keeps dy positive for the
// divisions. The results are the bounds on the upper vertex's row and the steps for the rows
// below.
void PDIEdgeSetup(PDIFillEdge* e, const PDIFillVertex* upper, const PDIFillVertex* lower, int32_t pixelRule) {
  const int32_t x0 = upper->x, y0 = upper->y, x1 = lower->x, y1 = lower->y;
  e->endX = x1;
  e->endY = y1;
  e->dx = x1 - x0;
  e->dy = y1 - y0;
  e->slope = 0;
  e->carry = 0;
  e->firstLeft = e->firstRight = 0;
  const int32_t dx = e->dx, dy = e->dy;
  if (x1 == x0) {
    e->kind = 0;
    e->step = e->stepPlusOne = e->decision = e->decrement = e->increment = 0;
    if (pixelRule == kCentre) {
      e->left = pdifill::Round(x0);
      e->right = e->left - 1;
    } else {
      e->left = e->right = e->firstLeft = e->firstRight = x0 >> 8;
    }
    return;
  }
  e->kind = x1 > x0 ? 1 : 2;
  // The slope lets the pair stepping tell whether neighbours can meet.
  e->slope = PDIFixedDiv(dx, dy);
  const int32_t m = e->slope;
  auto ddaSteps = [&] {
    int32_t q = m >> 8;
    // The slope is rounded, so q is checked against the exact product. For dx 700 and dy 512, q is
    // 1, decrement -188 and increment 324, and steps of 1 and 2 average 700 / 512 pixels a row.
    if (int64_t(q) * dy > dx) --q;
    e->step = q;
    e->stepPlusOne = q + 1;
    e->decrement = int32_t(int64_t(q) * dy - dx);
    e->increment = e->decrement + dy;
    return q;
  };
  if (pixelRule == kCentre) {
    const int32_t r = pdifill::Round(y0);
    const int32_t centre = 256 * r + 128;
    // An edge less than a row high can pass one row centre at most, so its x there is all it needs
    // and the steps stay zero.
    if (dy < 256) {
      e->left = int32_t((int64_t(x0) + PDIFixedMul(dx, PDIFixedDiv(centre - y0, dy), nullptr) + 128) >> 8);
      e->right = e->left - 1;
      e->step = e->stepPlusOne = e->decision = e->decrement = e->increment = 0;
      return;
    }
    const int32_t q = ddaSteps();
    e->left = int32_t((int64_t(x0) + PDIFixedMul(m, centre - y0, nullptr) + 128) >> 8);
    e->right = e->left - 1;
    // Compares the edge's x at the next row's centre, 256 * r + 384, with the centre of pixel left
    // + q. At zero or below the edge has reached that centre, and StepEdge takes the larger step.
    e->decision = PDIFixedMul(dx, y0 - 256 * r - 384, nullptr) +
                  PDIFixedMul(dy, 256 * (q + e->left) - x0 + 128, nullptr);
    return;
  }
  const int32_t g = x0 >> 8;
  const int32_t frac = y0 & 255;
  const int32_t t = 256 - frac;
  if (dy > 255) {
    const int32_t q = ddaSteps();
    const int32_t atBottom = x0 + PDIFixedMul(t, m, nullptr);
    if (dx > 0) {
      // On the vertex row the edge begins at the vertex, so left is its pixel. firstLeft is
      // extended up to the row's upper edge, as if the edge crossed the whole row, and serves the
      // later steps and sorting.
      e->left = g;
      e->firstLeft = (x0 + PDIFixedMul(-frac, m, nullptr)) >> 8;
      e->right = e->firstRight = (atBottom - 1) >> 8;
      if (dx == dy && e->firstRight == e->firstLeft) e->firstRight++;
      e->decision = PDIFixedMul(dx, frac - 512, nullptr) + PDIFixedMul(dy, 256 * (q + 1 + e->firstRight) - x0, nullptr);
      e->carry = e->firstRight < (atBottom >> 8) ? 1 : 0;
    } else {
      e->right = g;
      e->firstRight = (x0 + PDIFixedMul(-frac, m, nullptr)) >> 8;
      e->left = e->firstLeft = atBottom >> 8;
      e->decision = PDIFixedMul(dx, frac - 512, nullptr) + PDIFixedMul(dy, 256 * (e->left + q + 1) - x0, nullptr);
    }
    return;
  }
  // The edge crosses a single row boundary, and the next row is where it ends. FinalBounds
  // therefore needs just the pixel at that boundary and the carry, and no steps.
  e->step = e->stepPlusOne = e->decision = e->decrement = e->increment = 0;
  const int32_t f = PDIFixedMul(dx, PDIFixedDiv(t, dy), nullptr);
  if (dx > 0) {
    e->left = g;
    e->right = (x0 + f - 1) >> 8;
    e->carry = ((x0 + f) & 255) == 0 ? 1 : 0;
  } else {
    e->right = g;
    e->left = (x0 + f) >> 8;
  }
  e->firstLeft = e->left;
  e->firstRight = e->right;
}

int32_t PDIFillVertexRow(PDIState* s, PDIEdgeTable* t, PDIClip* clip, PDIFillVertex** cursor, int32_t rule,
                         int32_t pixelRule) {
  const int32_t row = t->row;
  int32_t applied = 0;
  PDIFillEdge* continued = nullptr;  // the edge continued when only one vertex applies
  while (*cursor && RowOf(*cursor, pixelRule) == row) {
    PDIFillVertex* v = *cursor;
    *cursor = v->listNext;
    ++applied;
    continued = nullptr;
    PDIFillVertex* next = v->contourNext;
    PDIFillVertex* prev = v->contourPrevious;
    // An edge is stored at whichever of its two vertices comes later along the contour: v->edge
    // leads to the previous vertex and next->edge to the next one. These two pointers tell whether
    // v is a top, a bottom or a point passed through.
    PDIFillEdge* e1 = v->edge;
    PDIFillEdge* e2 = next ? next->edge : nullptr;
    if (e1 && e2 && e1 != e2) {
      if (pixelRule == kTouch) {
        // Ends on this row: painted up to the vertex, removed after the row.
        for (PDIFillEdge* e : {e1, e2}) {
          int32_t l, r;
          FinalBounds(e, v, &l, &r);
          e->left = l, e->right = r;
          e->state = 2;
        }
        v->edge = nullptr;
        next->edge = nullptr;
      } else {
        v->edge = nullptr;
        next->edge = nullptr;
        // Under the centre rule the edges do not reach this row's centre, so they go before the
        // row is painted.
        PDIEdgeRemove(e1, t);
        PDIEdgeRemove(e2, t);
      }
      continue;
    }
    if (e1 || e2) {
      // The contour goes on through v to the vertex beyond it.
      PDIFillEdge* e = e1 ? e1 : e2;
      PDIFillVertex* far = e1 ? next : prev;
      if (e1)
        v->edge = nullptr, next->edge = e, e->direction = 1;
      else
        next->edge = nullptr, v->edge = e, e->direction = 0;
      int32_t l = 0, r = 0;
      // Must come before the edge is set up again, because the pixels by which the old segment
      // reaches v are lost then. They are merged into the new bounds below.
      if (pixelRule == kTouch) FinalBounds(e, v, &l, &r);
      if (RowOf(far, pixelRule) > row) {
        PDIEdgeSetup(e, v, far, pixelRule);
      } else if (pixelRule == kTouch) {
        const int8_t direction = e->direction;
        MakeFlat(e, v, far, pixelRule);
        e->direction = direction;
      }
      e->state = 1;
      if (pixelRule == kTouch) {
        e->left = std::min(e->left, l);
        e->right = std::max(e->right, r);
      }
      continued = e;
      continue;
    }
    // A subpath of one point links back to itself and has no edges to start.
    if (next == v || !next || !prev) continue;
    // A top: two edges, up the contour and down it.
    PDIFillEdge* a = NewEdge(s->memory);
    PDIFillEdge* b = a ? NewEdge(s->memory) : nullptr;
    if (!b) {
      PDISmallRecordFree(a);
      return 9;
    }
    a->direction = 0;
    b->direction = 1;
    a->polygon = b->polygon = int8_t(v->polygon);
    v->edge = a;
    next->edge = b;
    PDIFillVertex* farOf[2] = {prev, next};
    PDIFillEdge* edges[2] = {a, b};
    for (int k = 0; k < 2; ++k) {
      PDIFillEdge* e = edges[k];
      if (RowOf(farOf[k], pixelRule) > row) {
        PDIEdgeSetup(e, v, farOf[k], pixelRule);
      } else {
        MakeFlat(e, v, farOf[k], pixelRule);
        // A flat edge crosses no row, so direction 2 keeps it out of the winding count while its
        // pixels can still be painted.
        e->direction = 2;
      }
      e->state = 1;
      PDIEdgeInsert(e, t);
    }
  }
  // A single continued edge that stays in order changes neither the sort nor the roles, so both
  // can be kept from the row above.
  const bool quiet = applied == 1 && continued && !OutOfOrder(continued) &&
                     !(continued->tableNext && continued->tableNext->left < continued->left) &&
                     !(continued->polyNext && continued->polyNext->left < continued->left);
  if (!quiet) {
    PDIEdgeResort(t);
    PDIWindingCount(t, clip, rule);
  }
  int32_t result = PDIFillNextRow(s, t, clip, rule, pixelRule);
  for (PDIFillEdge* e = t->firstEdge; e;) {
    PDIFillEdge* n = e->tableNext;
    if (e->state == 2) {
      PDIEdgeRemove(e, t);
    } else if (e->state == 1) {
      // The painted bounds covered just the part of the row at the vertex; StepEdge needs those of
      // the full row as its starting point.
      if (pixelRule == kTouch) e->left = e->firstLeft, e->right = e->firstRight;
      e->state = 0;
    }
    e = n;
  }
  // Bounds were replaced and edges removed after painting, so order and roles are rebuilt before
  // the next row uses them.
  if (pixelRule == kTouch) {
    PDIEdgeResort(t);
    PDIWindingCount(t, clip, rule);
  }
  return result;
}

int32_t PDIEdgesKeepOrder(const PDIEdgeTable* t, int32_t pixelRule, int32_t endRow) {
  const int64_t rows = int64_t(endRow) - t->row;
  for (const PDIFillEdge* p = t->firstEdge; p && p->tableNext; p = p->tableNext) {
    const PDIFillEdge* n = p->tableNext;
    const bool shareEnd = n->endX == p->endX && n->endY == p->endY;
    // The slope difference times the rows gives the pixels by which two neighbours approach.
    // Slopes of 512 and 256 over 10 rows close by 10, so a smaller gap means they would cross.
    // Edges that meet at a common end point are exempt.
    const int64_t close = ((int64_t(n->slope) - p->slope) * rows) >> 8;
    if (pixelRule == kCentre) {
      if (n->right < p->left) return 0;
      if (n->slope < p->slope && !shareEnd && close + n->right - p->left < 0) return 0;
    } else {
      if (n->left < p->right) return 0;
      if (n->left == p->right && n->polygon != p->polygon && n->role != p->role) return 0;
      if (n->slope < p->slope && !shareEnd && close + n->left - p->right <= 0) return 0;
    }
  }
  return 1;
}

// Returns 1 when the rows up to endRow, exclusive, can be painted from a fixed set of edge pairs,
// and 0 when the caller must go row by row. Edges that bound nothing painted are listed in other,
// as they still have to move down.
int32_t PDIEdgesPairUp(PDIEdgeTable* t, const PDIClip* clip, int32_t pixelRule, int32_t endRow, int32_t* pairs,
                       int32_t* others, PDIFillEdge* left[PDI_PAIR_LIMIT], PDIFillEdge* right[PDI_PAIR_LIMIT],
                       PDIFillEdge* other[PDI_PAIR_LIMIT]) {
  *pairs = *others = 0;
  auto addOther = [&](PDIFillEdge* e) {
    if (*others >= PDI_PAIR_LIMIT) return false;
    other[(*others)++] = e;
    return true;
  };
  const bool clipPoly = clip && clip->polygon && clip->lastTest != 1;
  // None of these rows can paint anything: with no pairs and all edges in other, the caller just
  // advances them to the next vertex row.
  if (!t->firstShapeEdge || (clipPoly && !t->firstClipEdge) ||
      (clip && (endRow - 1 < clip->bounds.y0 || t->row > clip->bounds.y1))) {
    for (PDIFillEdge* e = t->firstEdge; e; e = e->tableNext)
      if (!addOther(e)) return 0;
    return 1;
  }
  if (!clip || !PDIEdgesKeepOrder(t, pixelRule, endRow)) return 0;
  if (t->row < clip->bounds.y0 || endRow > clip->bounds.y1) return 0;
  auto endPixel = [&](const PDIFillEdge* e) { return pixelRule == kCentre ? pdifill::Round(e->endX) : e->endX >> 8; };
  // Edges are straight, so being within the bounds now and at the end covers the rows between, and
  // the pair loop needs no horizontal clipping.
  if (t->firstShapeEdge->left < clip->bounds.x0 || endPixel(t->firstShapeEdge) < clip->bounds.x0) return 0;
  if (t->lastShapeEdge->right > clip->bounds.x1 || endPixel(t->lastShapeEdge) > clip->bounds.x1) return 0;
  bool inside[2] = {false, !clipPoly};
  PDIFillEdge* pending = nullptr;
  for (PDIFillEdge* e = t->firstEdge; e; e = e->tableNext) {
    const int p = e->polygon ? 1 : 0;
    const bool otherInside = inside[1 - p];
    if (e->role == 1 && otherInside) {
      // The later opener bounds the overlap. For shape opens, clip opens, clip closes, shape
      // closes, the two clip edges become the pair and the two shape edges go to other.
      if (pending && !addOther(pending)) return 0;
      pending = e;
    } else if (e->role == 2 && otherInside && pending) {
      if (*pairs >= PDI_PAIR_LIMIT) return 0;
      left[*pairs] = pending;
      right[(*pairs)++] = e;
      pending = nullptr;
    } else if (!addOther(e)) {
      return 0;
    }
    if (e->role == 1 || e->role == 0) inside[p] = true;
    if (e->role == 2) inside[p] = false;
  }
  if (pending && !addOther(pending)) return 0;
  return 1;
}

void PDIEdgeSkipRows(PDIState*, PDIFillEdge* e, int32_t pixelRule, int32_t fromRow, int32_t toRow) {
  if (pixelRule == kTouch && e->kind == 0) return;
  // Steps row by row because each step depends on the decision left by the one before.
  for (int32_t r = fromRow; r < toRow; ++r) StepEdge(e, pixelRule);
}

int32_t PDIFillPairRows(PDIState* s, PDIEdgeTable* t, int32_t pixelRule, int32_t endRow, int32_t pairs,
                        PDIFillEdge* const* left, PDIFillEdge* const* right) {
  for (; t->row < endRow; ++t->row) {
    for (int32_t i = 0; i < pairs; ++i) {
      // The edges still hold the row above, so they are stepped before the span is emitted. On
      // success t->row is left at endRow.
      StepEdge(left[i], pixelRule);
      StepEdge(right[i], pixelRule);
      int32_t r = PDIFillEmitSpans(s, left[i]->left, t->row, right[i]->right, t);
      if (r) return r;
    }
  }
  return 0;
}

int32_t PDIFillOnePairRows(PDIState* s, PDIEdgeTable* t, int32_t pixelRule, int32_t endRow, PDIFillEdge* left,
                           PDIFillEdge* right) {
  return PDIFillPairRows(s, t, pixelRule, endRow, 1, &left, &right);
}

// Paints poly through clip by the cheapest way that fits: device rectangle, small touch-rule
// figure, or full sweep. poly is normalized and trimmed in place, so the caller's polygon may come
// back changed. Returns 0 also when nothing is visible, 8 for an unknown rule and 9 when memory or
// the device rectangle fails.
int32_t PDIFillPath(PDIState* s, PDIPoly* poly, PDIClip* clip, int32_t rule, int32_t pixelRule) {
  if (rule < 0 || rule > 2) return 8;
  if (!poly || !clip || clip->allClipped || !poly->first || !poly->first->next) return 0;
  clip->lastTest = PDIClipTestRect(s, poly->x0, poly->y0, poly->x1, poly->y1, clip);
  // A test result of 2 means the shape lies wholly outside the clip, and 1 wholly inside it, which
  // later steps use to leave out the clip polygon.
  if (clip->lastTest == 2) return 0;
  PDIPolyNormalize(poly);
  if (PDIPolyIsRect(poly)) {
    int32_t l, t, r, b;
    bool paint = false, rectangular = true;
    if (clip->lastTest == 1) {
      paint = RectPixels(pixelRule, s->contextKind == 6, poly->x0, poly->y0, poly->x1, poly->y1, &l, &t, &r, &b);
    } else if (PDIClipBounds(s, clip, nullptr)) {
      float x0 = poly->x0, y0 = poly->y0, x1 = poly->x1, y1 = poly->y1;
      if (clip->polygon) {
        x0 = std::max(x0, clip->polygon->x0), y0 = std::max(y0, clip->polygon->y0);
        x1 = std::min(x1, clip->polygon->x1), y1 = std::min(y1, clip->polygon->y1);
      }
      // The clip's bounds are inclusive pixel indexes, as the span filler
      // reads them, not coordinates: rounded as an edge under the centre
      // rule they would drop the device's last row and column.
      paint = RectPixels(pixelRule, false, x0, y0, x1, y1, &l, &t, &r, &b);
      l = std::max(l, Trunc(clip->bounds.x0)), t = std::max(t, Trunc(clip->bounds.y0));
      r = std::min(r, Trunc(clip->bounds.x1)), b = std::min(b, Trunc(clip->bounds.y1));
      paint = paint && l <= r && t <= b;
    } else {
      rectangular = false;
    }
    if (rectangular) return paint && pdifill::DeviceRect(s, t, b, l, r) ? 9 : 0;
  }
  if (clip->polygon && clip->lastTest != 1) {
    const PDIPoly* cp = clip->polygon;
    // Trimming keeps a margin of one pixel, so the cut edges fall outside the area that is
    // painted. The clip polygon is then trimmed to the shape in the same way, which leaves fewer
    // edges to sweep.
    int32_t r = PDIPolyClipToRect(s->memory, poly, cp->x0 - 1.0f, cp->y0 - 1.0f, cp->x1 + 1.0f, cp->y1 + 1.0f);
    if (r) return r;
    if (!poly->first) return 0;
    PDIPolyFree(&clip->workPolygon);
    r = PDIPolyClipToRectCopy(s, &clip->workPolygon, clip->polygon, poly->x0 - 1.0f, poly->y0 - 1.0f,
                              poly->x1 + 1.0f, poly->y1 + 1.0f);
    if (r) {
      PDIPolyFree(&clip->workPolygon);
      return r;
    }
    if (!clip->workPolygon || !clip->workPolygon->first) {
      PDIPolyFree(&clip->workPolygon);
      return 0;
    }
    PDIPolyNormalize(clip->workPolygon);
    // A shape equal to the clip under the same rule is its own intersection, so the clip's edges
    // can be dropped and the faster full-clip paths apply.
    if (rule == clip->rule && poly->x0 >= clip->bounds.x0 && poly->y0 >= clip->bounds.y0 &&
        poly->x1 <= clip->bounds.x1 && poly->y1 <= clip->bounds.y1 && PDIPolyEqual(poly, clip->workPolygon)) {
      PDIPolyFree(&clip->workPolygon);
      clip->lastTest = 1;
    }
  } else {
    int32_t r = PDIPolyClipToRect(s->memory, poly, clip->bounds.x0 - 1.0f, clip->bounds.y0 - 1.0f,
                                  clip->bounds.x1 + 1.0f, clip->bounds.y1 + 1.0f);
    PDIPolyFree(&clip->workPolygon);
    if (r) return r;
    if (!poly->first) return 0;
    // These figures are painted without a look at the clip, so the shape must lie wholly inside
    // it.
    if (pixelRule == kTouch && clip->lastTest == 1) {
      if (PDIPolyIsQuad(s, poly)) {
        r = PDIFillQuad(s, poly);
        if (r != 6) return r;
      } else if (PDIPolyIsSegment(poly)) {
        PDIFillTrapezoid(s, poly);
        return 0;
      } else if (PDIPolyIsTriangle(poly)) {
        PDIFillTriangle(s, poly);
        return 0;
      }
    }
  }
  // Vertices of the work polygon, then of the shape, in one y-sorted list.
  PDIFillVertex* head = nullptr;
  PDIFillVertex* last = nullptr;
  const PDIPoly* polys[2] = {clip->workPolygon, poly};
  for (int k = 0; k < 2; ++k) {
    if (!polys[k]) continue;
    PDIFillVertex* firstOfPoly = nullptr;
    for (const PDIPolyPoint* p = polys[k]->first; p; p = p->next) {
      auto* v = static_cast<PDIFillVertex*>(PDIArenaAlloc(s->memory, sizeof(PDIFillVertex)));
      if (!v) {
        FreeVertexList(head);
        PDIPolyFree(&clip->workPolygon);
        return 9;
      }
      *v = PDIFillVertex{};
      v->x = PDIFloatToFixed(p->x);
      v->y = PDIFloatToFixed(p->y);
      // The first point opens a subpath whatever its tag, so last is not used before it belongs to
      // this polygon.
      v->tag = p->tag == 1 || !firstOfPoly ? 1 : 2;
      v->polygon = k == 0 ? 1 : 0;
      if (v->tag == 1) {
        v->subpathStart = v;
      } else {
        v->subpathStart = last->subpathStart;
        v->contourPrevious = last;
        last->contourNext = v;
      }
      if (!firstOfPoly) firstOfPoly = v;
      if (!head)
        head = v;
      else
        PDIVertexInsert(v, &head, last);
      last = v;
    }
    // Close every subpath: its last vertex links back to its start.
    for (PDIFillVertex* v = head; v; v = v->listNext) {
      // Within a subpath just the last vertex still lacks a contourNext. The test on polygon
      // limits the pass to the one just added.
      if (v->polygon == (k == 0 ? 1 : 0) && !v->contourNext) {
        v->contourNext = v->subpathStart;
        v->subpathStart->contourPrevious = v;
      }
    }
  }
  PDIEdgeTable* table = PDIEdgeTableCreate(s->memory);
  if (!table) {
    FreeVertexList(head);
    PDIPolyFree(&clip->workPolygon);
    return 9;
  }
  PDIFillVertex* cursor = head;
  // The list cannot be empty here, because poly->first was checked after the trimming.
  table->row = RowOf(head, pixelRule);
  int32_t result = 0;
  PDIFillEdge* left[PDI_PAIR_LIMIT];
  PDIFillEdge* right[PDI_PAIR_LIMIT];
  PDIFillEdge* other[PDI_PAIR_LIMIT];
  for (;;) {
    result = PDIFillVertexRow(s, table, clip, &cursor, rule, pixelRule);
    if (result) break;
    ++table->row;
    // Each edge ends at a vertex, so once the vertices are used up nothing is left to paint.
    if (!cursor) break;
    const int32_t next = RowOf(cursor, pixelRule);
    if (table->row >= next) continue;
    int32_t pairs = 0, others = 0;
    if (!PDIEdgesPairUp(table, clip, pixelRule, next, &pairs, &others, left, right, other)) {
      for (; table->row < next && !result; ++table->row) result = PDIFillNextRow(s, table, clip, rule, pixelRule);
      if (result) break;
      continue;
    }
    // The other edges must reach the next vertex row too, or their bounds would lag behind the
    // pairs when the whole table is used again.
    for (int32_t i = others - 1; i >= 0; --i) PDIEdgeSkipRows(s, other[i], pixelRule, table->row, next);
    if (pairs == 1)
      result = PDIFillOnePairRows(s, table, pixelRule, next, left[0], right[0]);
    else if (pairs > 1)
      result = PDIFillPairRows(s, table, pixelRule, next, pairs, left, right);
    if (result) break;
    // With no pairs no loop has moved the row, so it is set here.
    table->row = next;
  }
  // Both a finished sweep and a failed one leave through here, so the table, the vertices and the
  // work polygon are released either way.
  PDIEdgeTableFree(s, &table);
  FreeVertexList(head);
  PDIPolyFree(&clip->workPolygon);
  return result;
}
