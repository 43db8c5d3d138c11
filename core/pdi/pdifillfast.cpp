// The fast scan filler. Chains are y-monotone runs of the path's points in
// 18.14; the scan walks pixel centres with an active list of chain entries
// kept in x order, paints the runs of nonzero winding, joins the spans of
// consecutive rows and adds caps where a pair of edges starts or ends
// between two centres, so that no scanned pair of edges is lost.
#include "core/pdi/pdifillfast.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdipath.h"

namespace {

// Stands for "no further chain top or bottom". Coordinates let into the scan stay within kLimit,
// so this value compares greater than each of them.
constexpr int32_t kNone = 0x7fffffff;
// Half a pixel in 18.14, where one pixel is 16384. Pixel k has its centre at k * 16384 + 8192, so
// row 0 is scanned at 8192 and row 1 at 24576.
constexpr int32_t kHalf = 0x2000;
constexpr int32_t kRow = 0x4000;
// Points this close to the ends of the 18.14 range would make the scan's
// row sums overflow; such paths go to the general filler, which clips.
constexpr int32_t kLimit = 0x7fffffff - 0x100000;

PDIFastFill& F(PDIState* s) { return s->fastFill; }

// Sums and steps are formed in 64 bits and pinned here, so a steep slope ends at the limit instead
// of wrapping to the other side of the page.
int32_t Sat(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// Truncation towards zero, saturating; NaN gives 0.
int32_t SatF(float v) {
  // NaN is the one value that differs from itself. It has to leave before the cast, which is
  // undefined for NaN and for values outside the int32 range.
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

void* Alloc(PDIState* s, size_t bytes) { return PMAlloc(s->memory, bytes, PM_CLASS_GRAPHICS, PM_HERE); }
void* Grow(PDIState* s, void* block, size_t bytes) {
  return PMRealloc(s->memory, block, bytes, PM_CLASS_GRAPHICS, PM_HERE);
}
// A chain is one block with the header first and its points after it. Growing a chain can
// therefore move it, and pointers to the chain or its points must be fetched again afterwards.
size_t ChainBytes(int32_t points) { return sizeof(PDIFillChain) + sizeof(PDIFillPoint) * size_t(points); }

// `room` holds the highest usable point index, not a count. A block for `room + 1` points goes
// with each `room`, and a chain is full when `last == room`.
PDIFillChain* NewRecord(PDIState* s, int32_t index) {
  auto* c = static_cast<PDIFillChain*>(Alloc(s, ChainBytes(PDI_FILL_CHAIN_POINTS)));
  if (!c) return nullptr;
  *c = PDIFillChain{0, int16_t(PDI_FILL_CHAIN_POINTS - 1), 0, 0, 0, int16_t(index)};
  return c;
}

// Grows both tables and the records by one step; capacity stays on failure.
PDIStatus GrowTables(PDIState* s) {
  // The new `order` block is stored as soon as it exists, because the old one may be gone after
  // the reallocation. If a later step fails, the larger tables stay owned by the state, while
  // `capacity` still tells how many entries hold records.
  PDIFastFill& f = F(s);
  const int32_t n = f.capacity + PDI_FILL_TABLE_STEP;
  auto* order = static_cast<int32_t*>(f.order ? Grow(s, f.order, sizeof(int32_t) * n) : Alloc(s, sizeof(int32_t) * n));
  if (!order) return 10;
  f.order = order;
  auto* chains = static_cast<PDIFillChain**>(f.chains ? Grow(s, f.chains, sizeof(PDIFillChain*) * n)
                                                      : Alloc(s, sizeof(PDIFillChain*) * n));
  if (!chains) return 10;
  f.chains = chains;
  for (int32_t i = f.capacity; i < n; ++i) {
    chains[i] = NewRecord(s, i);
    if (!chains[i]) {
      for (int32_t k = f.capacity; k < i; ++k) {
        CoreFree(chains[k]);
        chains[k] = nullptr;
      }
      return 10;
    }
  }
  f.capacity = n;
  return 0;
}

// Chains are reached through `order`, so sorting and merging move only indices and the records
// stay where they are.
PDIFillChain* Chain(PDIFastFill& f, int32_t orderIndex) { return f.chains[f.order[orderIndex]]; }
PDIFillChain* LastChain(PDIFastFill& f) { return Chain(f, f.used - 1); }

// A path coordinate in 18.14 within the scan's range.
bool Fixed(float v, int32_t* out) { return PDIFillToFixed(v, out) && *out >= -kLimit && *out <= kLimit; }
bool FixedPoint(const PDIPathPoint& p, int32_t* x, int32_t* y) { return Fixed(p.x, x) && Fixed(p.y, y); }

// Pixel columns whose centres lie at or right of a, at or left of b.
int64_t FirstCentre(int64_t a) { return (a + kHalf - 1) >> 14; }
// With 8192 as the centre of column 0, FirstCentre gives 0 for 8192 and 1 for 8193, while
// LastCentre gives 0 for 8192 and -1 for 8191. A stretch without a centre thus yields a first
// column greater than the last.
int64_t LastCentre(int64_t b) { return (b - kHalf) >> 14; }

// Paints a span clamped to the device: a span beyond an edge lands on the
// edge column or row.
void Paint(PDIState* s, int64_t row, int64_t x0, int64_t x1) {
  const PDIFastFill& f = F(s);
  // An empty page has no column or row to clamp to, and std::clamp requires its lower bound not to
  // exceed the upper one.
  if (f.maxX < 0 || f.maxY < 0) return;
  x0 = std::clamp<int64_t>(x0, 0, f.maxX);
  x1 = std::clamp<int64_t>(x1, 0, f.maxX);
  row = std::clamp<int64_t>(row, 0, f.maxY);
  PDIDeviceFillSpan(s, int32_t(x0), int32_t(row), int32_t(x1));
}

// Puts the entry on the segment ending at point `segment`, at row scanY.
void SetSegment(PDIFillActive* e, int32_t scanY) {
  const PDIFillPoint* p = PDIFillPoints(e->chain);
  const PDIFillPoint a = p[e->segment - 1], b = p[e->segment];
  // Vertical segments take their x exactly, without going through float. Horizontal ones must not
  // get here, since the division below needs a height; PDIFillEdgeRefind skips them.
  if (a.x == b.x) {
    e->x = b.x;
    e->slope = 0;
    return;
  }
  const float sl = float(int64_t(b.x) - a.x) / float(int64_t(b.y) - a.y);
  // The slope is the change of x per pixel row in 18.14: a segment going 3 pixels right over 2
  // rows gives 1.5 * 16384 = 24576. PDIFillAdvance adds it once for each row.
  e->slope = SatF(sl * 16384.0f);
  e->x = Sat(int64_t(a.x) + SatF(float(int64_t(scanY) - a.y) / 16384.0f * sl * 16384.0f));
}

// Uses the direction in which the path was drawn, not the stored point order, because
// PDIFillReverseChains turns the points of upward chains round.
int32_t Winding(const PDIFillActive& e) { return (e.chain->flags & PDI_CHAIN_DRAWN_DOWN) ? 1 : -1; }

void AddCap(PDIState* s, int32_t x0, int32_t x1, int32_t row) {
  PDIFastFill& f = F(s);
  const PDIFillCap cap{x0, x1, row, 1};
  if (f.capLast + 1 >= f.capCapacity) {
    auto* g = static_cast<PDIFillCap*>(Grow(s, f.caps, sizeof(PDIFillCap) * size_t(f.capCapacity + 10)));
    if (!g) {
      // No room: the new cap takes the last one's place.
      if (f.capLast >= 0) f.caps[f.capLast] = cap;
      return;
    }
    f.caps = g;
    f.capCapacity += 10;
  }
  f.caps[++f.capLast] = cap;
}

// Adds a cap for the pixels between left and right on `row` (the middle
// pixel when no centre lies between them), unless the previous row's spans
// already cover it.
void Cap(PDIState* s, int32_t left, int32_t right, int32_t row) {
  PDIFastFill& f = F(s);
  int64_t x0 = FirstCentre(left), x1 = LastCentre(right);
  // A stretch from 9000 to 10000 has no centre: the first column is 1 and the last is 0. The shift
  // by 15 halves the sum and converts it to pixels in one go, so 19000 >> 15 selects column 0.
  if (x0 > x1) x0 = x1 = (int64_t(left) + right) >> 15;
  // `rowSpans` holds the spans of the row painted last, and entries of other rows do not count as
  // cover.
  for (int32_t i = 0; i <= f.rowSpanLast; ++i) {
    const PDIFillRowSpan& r = f.rowSpans[i];
    if (r.row == row - 1 && r.x0 <= x0 && x1 <= r.x1) return;
  }
  AddCap(s, int32_t(x0), int32_t(x1), row);
}

// Also resets the counts and the -1 "empty" indices, so a second call, or one after a partly
// failed allocation, finds nothing left to free.
void FreeScanArrays(PDIFastFill& f) {
  if (f.active) CoreFree(f.active);
  if (f.caps) CoreFree(f.caps);
  if (f.rowSpans) CoreFree(f.rowSpans);
  f.active = nullptr;
  f.caps = nullptr;
  f.rowSpans = nullptr;
  f.activeCount = 0;
  f.capLast = f.rowSpanLast = -1;
  f.capCapacity = 0;
}

// Adds the subpath's start point when the last point is not it, then closes
// the subpath's chains.
PDIStatus CloseSubpath(PDIState* s, const PDIPathPoint& previous, const PDIPathPoint& start, int32_t sx,
                       int32_t sy) {
  // The comparison uses the path's own float coordinates. Points that differ there but agree in
  // 18.14 still reach PDIFillAddPoint, which drops the repeat.
  if (F(s).subpathOpen && (previous.x != start.x || previous.y != start.y)) {
    if (PDIStatus rc = PDIFillAddPoint(s, sx, sy)) return rc;
  }
  return PDIFillMergeChains(s);
}

// Cuts the path into chains and scans them.
PDIStatus Build(PDIState* s, const PDIPathView& v, PDIBezierBuffer* curve) {
  PDIFastFill& f = F(s);
  const PDIPathPoint* pts = v.first;
  const uint8_t* tags = v.firstTag;
  const int64_t n = v.end - v.first;
  PDIPathPoint start = pts[0], previous = pts[0];
  int32_t sx, sy;
  if (!FixedPoint(start, &sx, &sy)) return 10;
  // `subpathOpen` is set only after the chain exists. PDIFillNewChain reads the flag as a sign
  // that the latest chain belongs to the subpath still being built.
  if (PDIStatus rc = PDIFillNewChain(s, sx, sy)) return rc;
  f.subpathOpen = 1;
  for (int64_t i = 1; i < n;) {
    const PDIPathPoint& p = pts[i];
    int32_t x, y;
    PDIStatus rc = 0;
    switch (tags[i]) {
      case PDI_TAG_CURVE: {
        // A curve takes three path entries, two controls and the end point, and its start is
        // `previous`. A path that stops in the middle of one is refused.
        if (i + 2 >= n) return 10;
        const PDIPathPoint c[4] = {previous, pts[i], pts[i + 1], pts[i + 2]};
        if ((rc = PDIBezierFlatten(s, c, curve, 1))) return rc;
        if (curve->overflow) return 10;
        const int32_t* out = PDIBezierFixedPoints(curve);
        // Starts at 1 because the first flattened point is the curve's start, which the chain
        // already holds.
        for (int32_t k = 1; k < curve->count && rc == 0; ++k) {
          x = out[2 * k];
          y = out[2 * k + 1];
          if (x < -kLimit || x > kLimit || y < -kLimit || y > kLimit) return 10;
          rc = PDIFillAddPoint(s, x, y);
        }
        previous = pts[i + 2];
        i += 3;
        break;
      }
      case PDI_TAG_MOVE:
        // The old subpath must be closed while `start`, `sx` and `sy` still describe it; the lines
        // below overwrite them.
        if ((rc = CloseSubpath(s, previous, start, sx, sy))) return rc;
        start = previous = p;
        if (!FixedPoint(start, &sx, &sy)) return 10;
        if ((rc = PDIFillNewChain(s, sx, sy))) return rc;
        f.subpathOpen = 1;
        ++i;
        break;
      case PDI_TAG_LINE:
        if (!FixedPoint(p, &x, &y)) return 10;
        rc = PDIFillAddPoint(s, x, y);
        previous = p;
        ++i;
        break;
      case PDI_TAG_CLOSE:
        // Only adds the start point. The chains are joined by CloseSubpath at the next move or at
        // the end of the path, which finds `previous` equal to `start` and adds nothing more.
        rc = PDIFillAddPoint(s, sx, sy);
        previous = start;
        ++i;
        break;
      default:
        return 10;
    }
    if (rc) return rc;
  }
  if (PDIStatus rc = CloseSubpath(s, previous, start, sx, sy)) return rc;
  return f.used > 0 ? PDIFillScan(s) : 0;
}

}  // namespace

bool PDIFillToFixed(float v, int32_t* out) {
  // The second argument is 14 placed in the exponent field of a float, a scale by 2^14, so 1.5
  // becomes 24576. NaN fails both comparisons below and takes the failure path.
  const float w = PDIScaleFloatPow2(v, 14 << 23);
  if (w > -2147483648.0f && w < 2147483648.0f) {
    *out = int32_t(w);
    return true;
  }
  *out = std::numeric_limits<int32_t>::min();
  return false;
}

// ---------------------------------------------------------------------------
// Tables

PDIStatus PDIFillInit(PDIState* s) {
  PDIFillTerm(s);
  // Other kinds of context start without tables. The first PDIFillNewChain would find `used ==
  // capacity` at 0 and grow them then.
  if (s->contextKind != 1) return 0;
  if (GrowTables(s) != 0) {
    PDIFillTerm(s);
    return 10;
  }
  return 0;
}

void PDIFillTerm(PDIState* s) {
  PDIFastFill& f = F(s);
  FreeScanArrays(f);
  if (f.chains) {
    // A growth that failed half-way freed its records already: only the
    // entries below the capacity hold records.
    for (int32_t i = 0; i < f.capacity; ++i)
      if (f.chains[i]) CoreFree(f.chains[i]);
    CoreFree(f.chains);
  }
  if (f.order) CoreFree(f.order);
  // Clears the counters along with the freed pointers, so PDIFillInit can start with this call and
  // PDIFillNewChain can grow the tables again from nothing.
  f = PDIFastFill{};
  f.capLast = f.rowSpanLast = -1;
}

PDIStatus PDIFillNewChain(PDIState* s, int32_t x, int32_t y) {
  PDIFastFill& f = F(s);
  if (f.subpathOpen && f.used > 0) LastChain(f)->flags &= ~PDI_CHAIN_OPEN_END;
  // Chain indices are 16-bit: beyond that the general filler takes the path.
  if (f.used >= PDI_FILL_LIMIT) return 10;
  if (f.used == f.capacity && GrowTables(s) != 0) return 10;
  PDIFillChain* c;
  // Normally records are used in step with `used`. After a merge, `nextChainRecord` names the one
  // record left free below that mark; it is filled first and keeps its index, and then the two
  // counts agree again.
  if (f.nextChainRecord == f.used) {
    c = f.chains[f.used];
    c->index = int16_t(f.used);
  } else {
    c = f.chains[f.nextChainRecord];  // freed by a merge
  }
  f.nextChainRecord = int16_t(f.used + 1);
  c->flags = PDI_CHAIN_OPEN_END;
  PDIFillPoints(c)[0] = PDIFillPoint{x, y};
  c->top = c->bottom = y;
  c->last = 0;
  f.order[f.used++] = c->index;
  return 0;
}

PDIStatus PDIFillAddPoint(PDIState* s, int32_t x, int32_t y) {
  PDIFastFill& f = F(s);
  if (f.used == 0) return PDIFillNewChain(s, x, y);
  PDIFillChain* c = LastChain(f);
  const PDIFillPoint last = PDIFillPoints(c)[c->last];
  // Dropping repeated points keeps zero-length segments out of the chains.
  if (x == last.x && y == last.y) return 0;
  // Until a point differs in y from the chain's first one, the direction is open and horizontal
  // points just collect. Horizontal moves later on do not end a chain either.
  if (c->flags & PDI_CHAIN_KNOWN) {
    const bool down = (c->flags & PDI_CHAIN_DOWN) != 0;
    // Points with y 0, 3, 5, 2 give the chains 0, 3, 5 and 5, 2, which share the turning point.
    // The fresh chain has no known direction, so the repeated call below cannot turn again.
    if (down ? y < last.y : y > last.y) {
      // The direction turns: a new chain from the last point.
      if (PDIStatus rc = PDIFillNewChain(s, last.x, last.y)) return rc;
      return PDIFillAddPoint(s, x, y);
    }
  }
  if (c->last == c->room) {
    const int32_t room = c->room + 25;
    if (room > PDI_FILL_LIMIT) return 10;
    auto* g = static_cast<PDIFillChain*>(Grow(s, c, ChainBytes(room + 1)));
    if (!g) return 10;
    c = g;
    // The reallocation may have moved the record, and the table must point to the new place before
    // anything else reaches the chain through it.
    f.chains[c->index] = c;
    c->room = int16_t(room);
  }
  PDIFillPoint* p = PDIFillPoints(c);
  p[++c->last] = PDIFillPoint{x, y};
  if (!(c->flags & PDI_CHAIN_KNOWN) && y != p[0].y) {
    if (y > p[0].y)
      c->flags |= PDI_CHAIN_DOWN | PDI_CHAIN_KNOWN | PDI_CHAIN_DRAWN_DOWN;
    else
      c->flags = int16_t((c->flags | PDI_CHAIN_KNOWN) & ~(PDI_CHAIN_DOWN | PDI_CHAIN_DRAWN_DOWN));
  }
  c->top = std::min(c->top, y);
  c->bottom = std::max(c->bottom, y);
  return 0;
}

PDIStatus PDIFillMergeChains(PDIState* s) {
  PDIFastFill& f = F(s);
  PDIStatus rc = 0;
  if (f.subpathOpen && f.used > 0) {
    PDIFillChain* last = LastChain(f);
    last->flags &= ~PDI_CHAIN_OPEN_END;
    // A closed outline alternates between down and up, so its chain count is even if it starts at
    // a turn. Starting at y 5, going down to 10, up to 0 and back down to 5 gives three chains;
    // the third and first are one stretch, and joining them leaves two.
    const int32_t n = f.used - f.firstChainOfSubpath;
    if (n > 1 && (n & 1)) {
      // An odd count: the subpath started inside a monotone stretch, whose
      // two ends are the last and first chains, meeting at the start.
      PDIFillChain* first = Chain(f, f.firstChainOfSubpath);
      // This is the last index after joining, not a point count: the shared start point is kept
      // once, so chains with 2 and 3 points have last indices 1 and 2 and give 3.
      const int32_t total = int32_t(last->last) + first->last;
      if (total > PDI_FILL_LIMIT) {
        rc = 10;
      } else if (total > last->room) {
        auto* g = static_cast<PDIFillChain*>(Grow(s, last, ChainBytes(total + 1)));
        if (!g) rc = 10;
        else {
          last = g;
          f.chains[last->index] = last;
          last->room = int16_t(total);
        }
      }
      if (rc == 0) {
        // Copies from the first chain's point 1, since its point 0 is the start point that already
        // ends the last chain.
        std::memcpy(PDIFillPoints(last) + last->last + 1, PDIFillPoints(first) + 1,
                    sizeof(PDIFillPoint) * size_t(first->last));
        last->last = int16_t(total);
        last->top = std::min(last->top, first->top);
        last->bottom = std::max(last->bottom, first->bottom);
        // The joined chain takes over the first chain's slot and the final slot is dropped. The
        // change of order does no harm, as PDIFillScan sorts the chains by top later.
        f.order[f.firstChainOfSubpath] = f.order[f.used - 1];
        f.nextChainRecord = first->index;
        f.used--;
      }
    }
  }
  // Done even when the merge failed, so the next subpath counts its chains from here.
  f.subpathOpen = 0;
  f.firstChainOfSubpath = f.used;
  return rc;
}

// Gives back memory after an unusually large path. Points and chains beyond the standard sizes are
// cut off, so it may only run once the scan is over.
void PDIFillTrimChains(PDIState* s) {
  PDIFastFill& f = F(s);
  const int32_t keep = PDI_FILL_TABLE_STEP;
  if (f.capacity > keep) {
    for (int32_t i = keep; i < f.capacity; ++i) {
      CoreFree(f.chains[i]);
      f.chains[i] = nullptr;
    }
    // A shrink that fails keeps the larger block, which serves as well.
    if (void* g = Grow(s, f.order, sizeof(int32_t) * keep)) f.order = static_cast<int32_t*>(g);
    if (void* g = Grow(s, f.chains, sizeof(PDIFillChain*) * keep)) f.chains = static_cast<PDIFillChain**>(g);
    f.capacity = keep;
    f.used = std::min(f.used, keep);
  }
  for (int32_t i = 0; i < f.capacity; ++i) {
    PDIFillChain* c = f.chains[i];
    if (!c || c->room <= PDI_FILL_CHAIN_POINTS - 1) continue;
    if (auto* g = static_cast<PDIFillChain*>(Grow(s, c, ChainBytes(PDI_FILL_CHAIN_POINTS)))) {
      f.chains[i] = g;
      g->room = int16_t(PDI_FILL_CHAIN_POINTS - 1);
      g->last = std::min<int16_t>(g->last, g->room);
    }
  }
}

void PDIFillReverseChains(PDIState* s) {
  PDIFastFill& f = F(s);
  for (int32_t i = 0; i < f.used; ++i) {
    // After this pass, points run from top to bottom in every used chain, which lets the scan move
    // through segments by counting up. PDI_CHAIN_DRAWN_DOWN is left alone because Winding needs
    // the original direction.
    PDIFillChain* c = Chain(f, i);
    if (c->flags & PDI_CHAIN_DOWN) continue;
    std::reverse(PDIFillPoints(c), PDIFillPoints(c) + c->last + 1);
    c->flags |= PDI_CHAIN_DOWN;
  }
}

void PDIFillSortChains(PDIState* s, int32_t low, int32_t high) {
  PDIFastFill& f = F(s);
  auto top = [&f](int32_t i) { return f.chains[f.order[i]]->top; };
  f.sortDepth++;
  // Quicksort by top with the last entry as pivot. Sorted or equal tops split off just one entry
  // per level, so from depth 128 on the simple exchange sort takes over and bounds the recursion.
  // Ranges of up to six entries go there directly.
  if (f.sortDepth < 128 && high - low > 5) {
    const int32_t pivot = top(high);
    int32_t i = low, j = high - 1;
    for (;;) {
      while (i < high && top(i) <= pivot) ++i;
      while (j > i && top(j) > pivot) --j;
      if (i >= j) break;
      std::swap(f.order[i], f.order[j]);
    }
    std::swap(f.order[i], f.order[high]);
    PDIFillSortChains(s, low, i - 1);
    PDIFillSortChains(s, i + 1, high);
  } else {
    for (int32_t p = low; p < high; ++p)
      for (int32_t q = high - 1; q >= p; --q)
        if (top(q) > top(q + 1)) std::swap(f.order[q], f.order[q + 1]);
  }
  f.sortDepth--;
}

// ---------------------------------------------------------------------------
// Scan

void PDIFillEdgeRefind(PDIState*, PDIFillActive* e, int32_t scanY) {
  const PDIFillChain* c = e->chain;
  const PDIFillPoint* p = PDIFillPoints(e->chain);
  // A new entry has segment 0 and begins at point 1, since a segment is named by its end point.
  // Segments ending above the row and horizontal ones are passed over, which keeps zero heights
  // away from SetSegment.
  int32_t i = std::max(e->segment + 1, 1);
  while (i <= c->last && (p[i].y < scanY || p[i].y == p[i - 1].y)) ++i;
  if (i > c->last) {
    e->segment = c->last;
    e->x = p[c->last].x;
    e->slope = 0;
    return;
  }
  e->segment = i;
  SetSegment(e, scanY);
}

void PDIFillAdvance(PDIState* s, int32_t scanY) {
  PDIFastFill& f = F(s);
  for (int32_t i = 0; i < f.activeCount; ++i) {
    PDIFillActive& e = f.active[i];
    // The current segment still reaches the new row, so one slope step is enough. Past its end, a
    // later segment has to be found and x worked out afresh.
    if (PDIFillPoints(e.chain)[e.segment].y >= scanY)
      e.x = Sat(int64_t(e.x) + e.slope);
    else if (scanY < e.chain->bottom)
      PDIFillEdgeRefind(s, &e, scanY);
  }
  // Edges may cross between two rows, while PDIFillEmitRow forms its runs from neighbours in x
  // order. The list is nearly sorted already, so few passes are needed; entries with equal x keep
  // their order.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = 1; i < f.activeCount; ++i) {
      if (f.active[i].x < f.active[i - 1].x) {
        std::swap(f.active[i], f.active[i - 1]);
        swapped = true;
      }
    }
  }
}

void PDIFillEmitRow(PDIState* s, int32_t scanY) {
  PDIFastFill& f = F(s);
  const int32_t k = scanY >> 14;
  f.rowSpanLast = -1;
  for (int32_t L = 0; L < f.activeCount;) {
    // A run goes from the first entry to the one where the winding sum returns to 0. Directions
    // +1, +1, -1, -1 sum to 1, 2, 1, 0 and give one run over all four, so inner edges leave no
    // gap.
    int32_t w = Winding(f.active[L]), R = L;
    while (w != 0 && R + 1 < f.activeCount) w += Winding(f.active[++R]);
    if (w != 0) break;  // an unbalanced tail has no run
    PDIFillActive& l = f.active[L];
    PDIFillActive& r = f.active[R];
    int64_t fx = l.x, ex = r.x;
    int64_t g = fx, h = ex;
    for (const PDIFillActive* a : {&l, &r}) {
      if (!(a->flags & PDI_ACTIVE_PREVIOUS)) continue;
      g = std::min<int64_t>(g, a->prevRight);
      h = std::max<int64_t>(h, a->prevLeft);
    }
    // Where the last row's span ended left of (or began right of) this
    // one, the gap is split between the two rows.
    if (g < fx) {
      // If the last span ended at 10 pixels and this one begins at 20, the midpoint is 15. Columns
      // 10 to 14 are added to the row above and this row starts at column 15, so the two rows
      // touch.
      fx = (g + fx) / 2;
      const int64_t a = FirstCentre(g), b = LastCentre(fx);
      if (a <= b) Paint(s, int64_t(k) - 1, a, b);
    }
    if (ex < h) {
      ex = (h + ex) / 2;
      const int64_t a = FirstCentre(ex), b = LastCentre(h);
      if (a <= b) Paint(s, int64_t(k) - 1, a, b);
    }
    int64_t x0 = FirstCentre(fx), x1 = LastCentre(ex);
    // A run too narrow to hold a centre still paints the pixel under its middle, so thin shapes do
    // not vanish.
    if (x0 > x1) x0 = x1 = (fx + ex) >> 15;
    Paint(s, k, x0, x1);
    if (f.rowSpanLast + 1 < f.used) f.rowSpans[++f.rowSpanLast] = PDIFillRowSpan{Sat(x0), Sat(x1), k};
    // Caps wait in the list until this point, so those on this row or the one above that lie
    // within the new span can be dropped. The rest are painted once all runs are done.
    for (int32_t i = 0; i <= f.capLast; ++i) {
      PDIFillCap& c = f.caps[i];
      if (c.valid && (c.row == k - 1 || c.row == k) && c.x0 >= x0 && c.x1 <= x1) c.valid = 0;
    }
    // Inner entries get the bounds too, because an edge inside the run may become the end of one
    // on the next row. The values are the widened ends, not the edges' own x.
    for (int32_t i = L; i <= R; ++i) {
      f.active[i].prevLeft = int32_t(fx);
      f.active[i].prevRight = int32_t(ex);
      f.active[i].flags |= PDI_ACTIVE_PREVIOUS;
    }
    L = R + 1;
  }
  for (int32_t i = 0; i <= f.capLast; ++i)
    if (f.caps[i].valid) Paint(s, f.caps[i].row, f.caps[i].x0, f.caps[i].x1);
  f.capLast = -1;
}

void PDIFillTopCaps(PDIState* s, int32_t scanY) {
  PDIFastFill& f = F(s);
  // An odd last entry has no partner and gets no cap.
  for (int32_t i = 0; 2 * i + 1 < f.activeCount; ++i) {
    PDIFillActive& a = f.active[2 * i];
    PDIFillActive& b = f.active[2 * i + 1];
    const bool done = (a.flags & PDI_ACTIVE_TOP_CAP) && (b.flags & PDI_ACTIVE_TOP_CAP);
    // A pair lying wholly above the scan row gets no top cap. Both of its chains end before the
    // next centre, so PDIFillBottomCaps deals with it when they leave.
    const bool above = a.chain->bottom < scanY && b.chain->bottom < scanY;
    if (!done && !above) Cap(s, a.x, b.x, scanY >> 14);
    a.flags |= PDI_ACTIVE_TOP_CAP;
    b.flags |= PDI_ACTIVE_TOP_CAP;
  }
}

void PDIFillBottomCaps(PDIState* s, int32_t scanY) {
  PDIFastFill& f = F(s);
  for (int32_t i = 0; 2 * i + 1 < f.activeCount; ++i) {
    const PDIFillActive& a = f.active[2 * i];
    const PDIFillActive& b = f.active[2 * i + 1];
    // One ended chain is enough for a cap, as the pair will not be together on the next row.
    if (!(a.chain->bottom < scanY || b.chain->bottom < scanY)) continue;
    const int32_t left = (a.flags & PDI_ACTIVE_PREVIOUS) ? a.prevRight : a.x;
    const int32_t right = (b.flags & PDI_ACTIVE_PREVIOUS) ? b.prevLeft : b.x;
    // The scan row is not painted yet; the cap belongs to the row before it, where the chain
    // ended.
    Cap(s, left, right, (scanY - kRow) >> 14);
  }
}

PDIStatus PDIFillScan(PDIState* s) {
  PDIFastFill& f = F(s);
  const int32_t n = f.used;
  if (n <= 0) return 0;
  f.active = static_cast<PDIFillActive*>(Alloc(s, sizeof(PDIFillActive) * size_t(n)));
  // Each allocation is tried only if the one before it succeeded, so the single test of `rowSpans`
  // covers all three. An array per chain count is enough for `active`, as a chain enters it at
  // most once.
  f.caps = static_cast<PDIFillCap*>(f.active ? Alloc(s, sizeof(PDIFillCap) * size_t(n)) : nullptr);
  f.rowSpans = static_cast<PDIFillRowSpan*>(f.caps ? Alloc(s, sizeof(PDIFillRowSpan) * size_t(n)) : nullptr);
  if (!f.rowSpans) {
    FreeScanArrays(f);
    return 10;
  }
  f.activeCount = 0;
  f.capLast = f.rowSpanLast = -1;
  f.capCapacity = n;
  // Reversing and sorting must come before the loop: it reads segments from the top down and takes
  // chains in order of their tops.
  PDIFillReverseChains(s);
  f.sortDepth = 0;
  PDIFillSortChains(s, 0, n - 1);

  int32_t taken = 0;
  int32_t nextTop = Chain(f, 0)->top, lowestBottom = Chain(f, 0)->bottom;
  // The first pixel centre below the top (a centre exactly at the top is not inside).
  int32_t scanY = ((nextTop + kHalf) & ~(kRow - 1)) + kHalf;
  for (;;) {
    // Each turn handles the next event. A row is painted only when no chain starts at or above it
    // and none ends above it; otherwise ends and starts are settled first. Starts win over ends at
    // the same y, so chains meeting there are in the list together.
    if (nextTop > scanY && lowestBottom >= scanY) {
      PDIFillEmitRow(s, scanY);
      scanY += kRow;
      PDIFillAdvance(s, scanY);
      // When the last chain has left, both limits are kNone and the loop paints one more, empty
      // row. That pass puts out the bottom caps still waiting, and only then does the scan stop.
      if (f.activeCount == 0 && taken == n) break;
    } else if (nextTop > lowestBottom) {
      // Pairs whose chains end here get their bottom caps while both
      // entries are still in the list.
      PDIFillBottomCaps(s, scanY);
      int32_t kept = 0;
      int32_t lowest = kNone;
      for (int32_t i = 0; i < f.activeCount; ++i) {
        if (f.active[i].chain->bottom <= lowestBottom) continue;
        lowest = std::min(lowest, f.active[i].chain->bottom);
        f.active[kept++] = f.active[i];
      }
      f.activeCount = kept;
      lowestBottom = lowest;
    } else {
      while (taken < n && Chain(f, taken)->top <= nextTop) {
        PDIFillChain* c = Chain(f, taken++);
        // Flat chains have no side to scan, so they are counted as taken but never enter the
        // active list.
        if (c->bottom <= c->top) continue;  // flat
        PDIFillActive e{c, 0, 0, 0, 0, 0, 0};
        const PDIFillPoint* p = PDIFillPoints(c);
        if (c->bottom < scanY) {
          // Wholly between two centres.
          e.segment = c->last;
          // No row crosses this chain, so the midpoint between its two ends gives it a place in
          // the x order.
          e.x = int32_t((int64_t(p[0].x) + p[c->last].x) / 2);
        } else {
          PDIFillEdgeRefind(s, &e, scanY);
        }
        int32_t at = 0;
        while (at < f.activeCount && f.active[at].x < e.x) ++at;
        std::memmove(f.active + at + 1, f.active + at, sizeof(PDIFillActive) * size_t(f.activeCount - at));
        f.active[at] = e;
        f.activeCount++;
        lowestBottom = std::min(lowestBottom, c->bottom);
      }
      nextTop = taken < n ? Chain(f, taken)->top : kNone;
      PDIFillTopCaps(s, scanY);
    }
  }
  FreeScanArrays(f);
  return 0;
}

// ---------------------------------------------------------------------------
// The fill

PDIStatus PDIFillFast(PDIState* s) {
  PDIFastFill& f = F(s);
  f.maxX = s->device.pageWidth - 1;
  f.maxY = s->device.pageHeight - 1;
  PDIPathView v{};
  PDIGetPath(s, &v);
  // A missing or empty path is a success with nothing to paint; an end before the start is an
  // error.
  if (!v.first || v.end <= v.first) return v.first && v.end < v.first ? 10 : 0;
  f.used = 0;
  f.subpathOpen = 0;
  f.firstChainOfSubpath = 0;
  f.nextChainRecord = 0;
  PDIBezierBuffer curve;
  PDIBezierBufferInit(&curve, s->memory, 1);
  const PDIStatus rc = Build(s, v, &curve);
  PDIBezierBufferFree(&curve);
  FreeScanArrays(f);
  PDIFillTrimChains(s);
  // The path is consumed only on success. After a failure it is still there for another filler to
  // use.
  if (rc == 0) PDIRnewpath(s);
  return rc;
}

// ---------------------------------------------------------------------------
// Curves

void PDIBezierBufferInit(PDIBezierBuffer* b, PMContext* memory, int32_t kind) {
  b->capacity = PDI_BEZIER_BUFFER_POINTS;
  b->count = 0;
  b->memory = memory;
  b->kind = kind;
  b->overflow = 0;
  b->grown = nullptr;
}

void PDIBezierBufferFree(PDIBezierBuffer* b) {
  if (b->grown) CoreFree(b->grown);
  b->grown = nullptr;
  b->capacity = PDI_BEZIER_BUFFER_POINTS;
  b->count = 0;
}

bool PDIBezierEmit(const PDIBezierSegment* seg, PDIBezierBuffer* b) {
  // The first point emitted is the segment's start, at values 0 and 1; later calls add just the
  // segment's end, at 6 and 7. Shared points are thus stored once.
  const int idx = b->count == 0 ? 0 : 6;
  if (b->count >= b->capacity) {
    const int32_t room = b->capacity + 50;
    const size_t bytes = sizeof(int32_t) * 2 * size_t(room);
    void* g = b->grown ? PDIArrayRealloc(b->memory, b->grown, bytes, PM_HERE) : CoreAlloc(b->memory, bytes, PM_HERE);
    if (!g) return false;
    // The first growth leaves the arrays inside the buffer, so their points are copied by hand.
    // Later growths reallocate the block, which keeps its contents.
    if (!b->grown) {
      if (b->kind == 1) std::memcpy(g, b->fixedPoints, sizeof(b->fixedPoints));
      else std::memcpy(g, b->floatPoints, sizeof(b->floatPoints));
    }
    b->grown = g;
    b->capacity = room;
  }
  for (int k = 0; k < 2; ++k) {
    if (b->kind == 1) {
      int32_t& o = PDIBezierFixedPoints(b)[2 * b->count + k];
      if (seg->fixed) o = seg->i[idx + k];
      else if (!PDIFillToFixed(seg->f[idx + k], &o)) b->overflow = 1;
    } else {
      PDIBezierFloatPoints(b)[2 * b->count + k] = seg->fixed ? float(seg->i[idx + k]) / 16384.0f : seg->f[idx + k];
    }
  }
  b->count++;
  return true;
}

PDIStatus PDIBezierFlatten(PDIState* s, const PDIPathPoint pts[4], PDIBezierBuffer* b, int32_t kind) {
  // Starts a new curve but keeps a grown block and its capacity, so one buffer serves all curves
  // of a path.
  b->count = 0;
  b->kind = kind;
  b->overflow = 0;
  // The work stack lives in this frame; the flatness is the state's as it is.
  PDIBezierSegment stack[15];
  PDIBezierStart(&stack[0], pts);
  const bool ok = PDIBezierSubdivide(stack, 15, s->line.flatness,
                                     [b](const PDIBezierSegment& seg, int) { return PDIBezierEmit(&seg, b); });
  return ok ? 0 : 10;
}
