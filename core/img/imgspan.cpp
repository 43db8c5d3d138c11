// General path: the device box cut into 32-pixel-aligned spans, each with its
// source box, start position and fixed-point steps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/img/img.h"
#include "core/img/imgutil.h"
#include "core/state/pdimatrix.h"
#include "core/state/xpsnextafter.h"

namespace {

// Cuts an image's device box into a grid of spans and works out which source rows and columns a
// span can read and how it walks through them in fixed point. IMGSetupGeneral picks the span size,
// lets FillSpans fill one zeroed block, and tries again with smaller spans when some span needs
// more source rows than the limit allows. IMGSpreadSteps then takes the steps from the first span,
// through IMGSpanSteps, and derives the other start positions from it. It needs the list in
// creation order, so IMGSortSpans runs last.
constexpr double kRowBudget = 4194304.0;  // source bytes a span may touch

// Exchanged means that walking along device x moves through source rows; IMGSpanSteps then uses b
// and c of the inverse and sets the other two steps to zero.
bool AxesExchanged(int32_t code) { return code == 20 || code == 28 || code == 52 || code == 60; }
bool AxesKept(int32_t code) { return code == 65 || code == 67 || code == 193 || code == 195; }

// Floor division keeps negative coordinates on the same 32-pixel grid: -5 rounds up to 0 and down
// to -32.
int32_t RoundUp32(int64_t v) { return static_cast<int32_t>(IMGFloorDiv(v + 31, 32) * 32); }
int32_t RoundDown32(int64_t v) { return static_cast<int32_t>(IMGFloorDiv(v, 32) * 32); }

// A source coordinate kept inside [0, limit).
double ClampSource(double v, int32_t limit) {
  // The negated test also catches NaN, which becomes 0.
  if (!(v >= 0)) return 0;
  const double l = static_cast<double>(limit);
  return v >= l ? XPSNextAfter(l, 0) : v;
}


struct Layout {
  int32_t left;     // first column's left edge
  int32_t width;    // P: column width, a multiple of 32
  int32_t columns;  // N
  int32_t top;      // first row's top edge
  int32_t height;   // H
  int32_t rows;     // Q
};

// Fills the block's spans for one layout; returns how many were made.
int32_t FillSpans(PDIState* state, IMGImageDesc* im, const Layout& lay, IMGSpan* spans, int32_t* maxRows) {
  *maxRows = 0;
  const int32_t right = im->devX + im->devWidth;
  // Last device column of the 32-pixel word holding the image's right edge. With devX 5, devWidth
  // 50 and xAlign 3, right is 55, 58 rounds up to 64, and the edge is 60.
  const int32_t rightEdge = RoundUp32(int64_t(right) + im->xAlign) - im->xAlign - 1;
  const int32_t yMin = im->devY, yMax = im->devY + im->devHeight - 1;
  const PDIMatrixD inv = IMGMatrixD(im->inverse);
  const bool colour = (im->flags & IMG_COLOUR) != 0;
  int32_t made = 0;
  int32_t top = lay.top;
  for (int32_t q = 0; q < lay.rows; ++q) {
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t(top) + lay.height - 1, INT32_MAX));
    // Rows are clipped to the image here, while columns keep their word-aligned ends and may reach
    // past the image on both sides.
    const int32_t y0 = std::max(top, yMin), y1 = std::min(bottom, yMax);
    top = bottom + 1;
    // A row wholly outside the image's device rows makes no spans.
    if (y1 < y0) continue;
    for (int32_t n = 0; n < lay.columns; ++n) {
      IMGSpan& s = spans[made];
      s.devX0 = static_cast<int32_t>(int64_t(lay.left) + int64_t(n) * lay.width);
      s.devX1 = static_cast<int32_t>(std::min<int64_t>(int64_t(s.devX0) + lay.width - 1, INT32_MAX));
      if (s.devX1 >= right) s.devX1 = rightEdge;
      s.devY0 = y0;
      s.devY1 = y1;
      // The device box grown by one pixel, at pixel centres.
      const double px[4] = {s.devX0 - 0.5, s.devX1 + 1.5, s.devX1 + 1.5, s.devX0 - 0.5};
      // With px this gives the four corners of the grown box. All four are mapped because under
      // rotation or skew the source extremes can come from any of them.
      const double py[4] = {s.devY0 - 0.5, s.devY0 - 0.5, s.devY1 + 1.5, s.devY1 + 1.5};
      double minX = 0, maxX = 0, minY = 0, maxY = 0;
      for (int k = 0; k < 4; ++k) {
        double x = px[k], y = py[k];
        PDIRtransformD(state, &x, &y, &inv);
        if (k == 0 || x < minX) minX = x;
        if (k == 0 || x > maxX) maxX = x;
        if (k == 0 || y < minY) minY = y;
        if (k == 0 || y > maxY) maxY = y;
      }
      // Source rows get one more row of margin on both sides; source columns get none.
      int32_t sy0 = IMGClampToInt(std::floor(minY - 1));
      int32_t sy1 = IMGClampToInt(std::ceil(maxY + 1));
      s.srcX0 = IMGClampToInt(std::floor(minX));
      s.srcX1 = IMGClampToInt(std::ceil(maxX));
      uint16_t flags = 0;
      // This test must come before the clamping below, which would hide that the box leaves the
      // source. A minY of 0.3 gives sy0 = -1 and so sets the mask flag.
      if (sy0 < 0 || sy1 > im->height - 1 || s.srcX0 < 0 || s.srcX1 > im->width - 1) flags |= IMG_SPAN_MASK;
      flags |= colour ? IMG_SPAN_COLOUR : IMG_SPAN_MASK;
      if (im->auxFlag || (im->flags & IMG_ALL_MASKS)) flags |= IMG_SPAN_MASK;
      // Only the row range is clamped; srcX0 and srcX1 may stay outside the image. A box wholly
      // above or below the source ends with srcY1 < srcY0 and adds nothing to maxRows.
      if (sy0 < 0) sy0 = 0;
      if (sy1 > im->height - 1) sy1 = im->height - 1;
      s.srcY0 = sy0;
      s.srcY1 = sy1;
      s.flags = flags;
      *maxRows = std::max(*maxRows, sy1 - sy0 + 1);
      // Links the spans in creation order, row by row and left to right, which IMGSpreadSteps
      // relies on.
      if (made > 0) spans[made - 1].next = &s;
      ++made;
    }
  }
  return made;
}

int32_t CeilDiv(int64_t a, int64_t b) { return static_cast<int32_t>(IMGFloorDiv(a + b - 1, b)); }

}  // namespace

// Returns 0 on success, also when there is nothing to draw and spans is null. Returns -1 when
// there are too many spans, allocation fails or halving no longer helps; spans and spanBlock are
// then left as they were.
int32_t IMGSetupGeneral(PDIState* state, IMGImageDesc* im) {
  im->maxSpanRows = 1;
  // This preset is a lower bound: it is saved in presetRows and merged with the measured row count
  // once a layout is accepted.
  if (im->auxFlag && im->auxMode == 1 && im->auxKind == 2) im->maxSpanRows = im->height;
  int32_t bandH = im->bandHeight;
  if (bandH < 1) bandH = state->device.bandHeight > 0 ? state->device.bandHeight : 128;
  int64_t W = im->spanWidth > 0 ? im->spanWidth : bandH;
  int64_t H = im->spanHeight > 0 ? im->spanHeight : bandH;
  const int64_t B = bandH;

  double dx = 1, dy = 1;
  const PDIMatrixD inv = IMGMatrixD(im->inverse);
  PDIRdtransformD(state, &dx, &dy, &inv);
  // Source rows crossed by a device step of one pixel in both x and y. When the axes are kept or
  // exchanged, one of the two parts drops out, leaving the rows per step along the axis that
  // matters.
  const double D = std::fabs(dy);
  const double R = static_cast<double>(IMGSourceRowBytes(im->width, DLFormatBitsPerPixel(im->format)));

  const int32_t code = IMGMatrixCode(im->inverse.a, im->inverse.b, im->inverse.c, im->inverse.d);
  // Shrinks the side that walks source rows until a span stays near the budget. With R = 30000, D
  // = 4 and W = 128 the product is 15360000, so W becomes 1 + 34 = 35, which P rounds up to 64.
  // The divisor cannot be zero, as the product has just exceeded the budget.
  if (AxesExchanged(code) && R * double(W) * D > kRowBudget) W = 1 + static_cast<int64_t>(kRowBudget / (R * D));
  if (AxesKept(code) && R * double(H) * D > kRowBudget) H = 1 + static_cast<int64_t>(kRowBudget / (R * D));

  Layout lay{};
  const int64_t right = int64_t(im->devX) + im->devWidth;
  int64_t P = IMGFloorDiv(W + 31, 32) * 32;
  if (P > 0x40000000) P = 0x40000000;
  // Makes left + xAlign a multiple of 32: devX 5 with xAlign 3 gives left = -3.
  lay.left = RoundDown32(int64_t(im->devX) + im->xAlign) - im->xAlign;
  int32_t N = CeilDiv(right - lay.left, P);
  // A single column is cut back to the word holding the right edge. In the same example, with
  // right = 55, P drops from 128 to 64 and stays a multiple of 32.
  if (N == 1) P = RoundUp32(right + im->xAlign) - (int64_t(lay.left) + im->xAlign);
  if (N < 0) N = 0;

  int32_t Q = 0;
  int64_t U = 0;
  if (im->devHeight >= 1) {
    // Span rows start on a band boundary, not at devY. With devY 100, devHeight 200, yAlign 0 and
    // B 128, the bands are 0 to 2, so U = 3, top = 0, and H = 35 gives Q = 11. FillSpans drops the
    // rows that miss the image.
    const int64_t firstBand = IMGFloorDiv(int64_t(im->devY) + im->yAlign, B);
    const int64_t lastBand = IMGFloorDiv(int64_t(im->devY) + im->devHeight - 1 + im->yAlign, B);
    U = lastBand - firstBand + 1;
    lay.top = static_cast<int32_t>(B * firstBand - im->yAlign);
    Q = CeilDiv(U * B, H);
  }
  if (H > 0x40000000) H = 0x40000000;
  if (int64_t(N) * Q == 0 || im->devWidth < 1 || int64_t(im->devY) + im->devHeight + im->yAlign <= 0) {
    im->spans = nullptr;
    im->spanBlock = nullptr;
    im->maxSpanRows = 1;
    return 0;
  }

  // Kept apart because a retry resets maxSpanRows to 1.
  const int32_t presetRows = im->maxSpanRows;
  bool halveRowsNext = true;
  for (;;) {
    lay.width = static_cast<int32_t>(P);
    lay.columns = N;
    lay.height = static_cast<int32_t>(H);
    lay.rows = Q;
    const int64_t count = int64_t(N) * Q;
    const size_t bytes = sizeof(IMGSpanBlock) + static_cast<size_t>(count) * sizeof(IMGSpan);
    if (count > (int64_t(1) << 26)) return -1;
    void* block = im->alloc(im->allocContext, bytes, PM_HERE);
    if (!block) return -1;
    // The zeroes also end the list: the last span made has a null next while FillSpans is still
    // linking.
    std::memset(block, 0, bytes);
    IMGSpan* spans = IMGSpanBlockSpans(block);
    int32_t maxRows = 0;
    const int32_t made = FillSpans(state, im, lay, spans, &maxRows);
    static_cast<IMGSpanBlock*>(block)->count = made;

    // A rowLimit of 0 means no limit.
    if (im->rowLimit != 0 && made > 0 && uint32_t(maxRows) > im->rowLimit) {
      // Some span needs more source rows than the caller can hold: halve the
      // spans along the axis that walks source rows and try again.
      im->free(block, PM_HERE);
      im->maxSpanRows = 1;
      const int64_t oldH = H, oldP = P;
      bool halveRows;
      if (im->matrix.b == 0) halveRows = true;
      else if (im->matrix.a == 0) halveRows = false;
      else {
        // With a rotated or skewed matrix both axes walk source rows, so the retries take turns,
        // starting with the row height.
        halveRows = halveRowsNext;
        halveRowsNext = !halveRowsNext;
      }
      if (halveRows) H = (H + 1) / 2;
      else P = IMGFloorDiv((P + 1) / 2 + 31, 32) * 32;
      if (H == 0 || P == 0) return -1;
      const int32_t newN = CeilDiv(right - lay.left, P);
      const int32_t newQ = CeilDiv(U * B, H);
      // Stops when the grid or the span size did not change; without this the loop could repeat
      // the same layout for ever.
      if ((newN == N && newQ == Q) || (H == oldH && P == oldP)) return -1;
      N = newN;
      Q = newQ;
      continue;
    }

    im->maxSpanRows = std::max(presetRows, maxRows);
    if (made == 0) {
      im->free(block, PM_HERE);
      im->spans = nullptr;
      im->spanBlock = nullptr;
      im->maxSpanRows = 1;
      return 0;
    }
    spans[made - 1].next = nullptr;
    // Steps come before sorting: afterwards the head need not be spans[0], the span the others are
    // derived from.
    IMGSpreadSteps(state, &spans[0], im);
    im->spans = IMGSortSpans(state, &spans[0], 0);
    im->spanBlock = block;
    return 0;
  }
}

// Splits the way from start to end into n equal steps in units of 2^-32. The division rarely comes
// out even, so it may also shift start by a few units, provided start stays in the same source
// pixel.
void IMGFixStepSetup(IMGFix* step, IMGFix* start, IMGFix end, uint32_t n) {
  if (n == 0) {
    // No pixels to step over: no motion rather than a division by zero.
    *step = IMGFix{0, 0};
    return;
  }
  // Unsigned arithmetic lets the difference wrap instead of overflowing a signed type.
  const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(IMGFixUnits(end)) - static_cast<uint64_t>(IMGFixUnits(*start)));
  const uint64_t mag = diff < 0 ? 0 - static_cast<uint64_t>(diff) : static_cast<uint64_t>(diff);
  const uint64_t q = mag / n;
  int64_t s = diff < 0 ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
  const int64_t rem = static_cast<int64_t>(static_cast<uint64_t>(diff) - static_cast<uint64_t>(s) * n);
  *step = IMGFixFromUnits(s);
  if (static_cast<uint32_t>(rem) == 0) return;
  const int64_t absRem = rem < 0 ? -rem : rem;
  const int64_t m = rem < 0 ? -(int64_t(n) - absRem) : int64_t(n) - absRem;
  // Where n steps one unit longer would land. With start 0, end 10 and n 4 in units, the step is
  // 2, the remainder 2, and t = 12. If t is in the same source pixel as end, the truncated step is
  // kept.
  const int64_t t = IMGFixUnits(end) + m;
  if (IMGFixFromUnits(t).integer == end.integer) return;
  const int64_t startUnits = IMGFixUnits(*start);
  if (2 * absRem > int64_t(n)) {
    // t - trunc(t), one unit further from zero.
    const int64_t whole = int64_t(1) << 32;
    int64_t fracPart = t % whole;  // sign of t, like t - trunc(t)
    // Moving start back by g makes the longer steps end one unit short of the whole number t
    // reached. From 0.5 to 5 minus one unit in 4 steps, rem is 3, t is 5.0 and g is 1: start loses
    // one unit, the step becomes 1.125, and the walk ends one unit below 5.
    int64_t g = (t < 0) ? fracPart - 1 : fracPart + 1;
    const int64_t moved = startUnits - g;
    if (IMGFixFromUnits(moved).integer == start->integer) {
      s += step->integer < 0 ? -1 : 1;
      *step = IMGFixFromUnits(s);
      *start = IMGFixFromUnits(moved);
    }
    return;
  }
  // For a small remainder the step stays and the error is shared between both ends: with n 10 and
  // rem 4, start moves by 2 units and the walk ends 2 units short.
  const int64_t moved = startUnits + rem / 2;
  if (IMGFixFromUnits(moved).integer == start->integer) *start = IMGFixFromUnits(moved);
}

void IMGSpanSteps(PDIState* state, IMGSpan* s, IMGImageDesc* im) {
  const int32_t xl = std::min(s->devX1, im->devX + im->devWidth - 1);
  const int32_t yl = std::min(s->devY1, im->devY + im->devHeight - 1);
  const PDIMatrixD inv = IMGMatrixD(im->inverse);
  double fx = s->devX0 + 0.5, fy = s->devY0 + 0.5;
  // Taken one double below the pixel centre, so at two source pixels per device pixel and no
  // offset, centre 3.5 maps just under 7.0 instead of onto the next source pixel.
  double lx = XPSNextAfter(xl + 0.5, -HUGE_VAL), ly = XPSNextAfter(yl + 0.5, -HUGE_VAL);
  PDIRtransformD(state, &fx, &fy, &inv);
  PDIRtransformD(state, &lx, &ly, &inv);
  const int32_t code = IMGMatrixCode(im->inverse.a, im->inverse.b, im->inverse.c, im->inverse.d);
  const bool kept = AxesKept(code), exchanged = AxesExchanged(code);
  if (!kept && !exchanged) {
    IMGFixFromDouble(fx, &s->srcX);
    IMGFixFromDouble(fy, &s->srcY);
    IMGFixFromDouble(im->inverse.a, &s->dxPerPixel);
    IMGFixFromDouble(im->inverse.b, &s->dyPerPixel);
    IMGFixFromDouble(im->inverse.c, &s->dxPerRow);
    IMGFixFromDouble(im->inverse.d, &s->dyPerRow);
    return;
  }
  IMGFix sx, sy, ex, ey;
  IMGFixFromDouble(ClampSource(fx, im->width), &sx);
  IMGFixFromDouble(ClampSource(fy, im->height), &sy);
  IMGFixFromDouble(ClampSource(lx, im->width), &ex);
  IMGFixFromDouble(ClampSource(ly, im->height), &ey);
  // These are intervals, not pixel counts: columns 0 to 9 need 9 steps. A single column or row has
  // none and takes its step from the matrix.
  const int64_t pixels = int64_t(xl) - s->devX0, rows = int64_t(yl) - s->devY0;
  auto steps = [](IMGFix* step, IMGFix* from, IMGFix to, int64_t n, double direct) {
    if (n > 0 && n <= UINT32_MAX) IMGFixStepSetup(step, from, to, static_cast<uint32_t>(n));
    else IMGFixFromDouble(direct, step);
  };
  if (kept) {
    s->dyPerPixel = IMGFix{0, 0};
    s->dxPerRow = IMGFix{0, 0};
    steps(&s->dxPerPixel, &sx, ex, pixels, im->inverse.a);
    steps(&s->dyPerRow, &sy, ey, rows, im->inverse.d);
  } else {
    s->dxPerPixel = IMGFix{0, 0};
    s->dyPerRow = IMGFix{0, 0};
    steps(&s->dyPerPixel, &sy, ey, pixels, im->inverse.b);
    steps(&s->dxPerRow, &sx, ex, rows, im->inverse.c);
  }
  // Stored last because IMGFixStepSetup may have shifted sx and sy.
  s->srcX = sx;
  s->srcY = sy;
}

namespace {

// start + n * step in the units' two's-complement arithmetic (wraps as the
// converters' additions do).
IMGFix Advance(IMGFix start, IMGFix step, int64_t n) {
  // A negative n works too, since the product is taken modulo 2^64; IMGSpreadSteps uses this to
  // walk backwards.
  const uint64_t p = static_cast<uint64_t>(IMGFixUnits(step)) * static_cast<uint64_t>(n);
  return IMGFixFromUnits(static_cast<int64_t>(static_cast<uint64_t>(IMGFixUnits(start)) + p));
}

}  // namespace

void IMGSpreadSteps(PDIState* state, IMGSpan* first, IMGImageDesc* im) {
  if (!first || (im->flags & IMG_DIRECT)) return;
  if (first->devX0 < im->devX) {
    const int32_t saved = first->devX0;
    // The alignment pixels left of the image would be clamped to the source edge and distort the
    // step. The span is therefore measured from devX, then its start is walked back: devX 5 and
    // devX0 -3 give back = -8.
    first->devX0 = im->devX;
    IMGSpanSteps(state, first, im);
    first->devX0 = saved;
    const int64_t back = -(int64_t(im->devX) - saved);
    first->srcX = Advance(first->srcX, first->dxPerPixel, back);
    first->srcY = Advance(first->srcY, first->dyPerPixel, back);
  } else {
    IMGSpanSteps(state, first, im);
  }
  // At set-up the list still runs through the block in creation order.
  for (IMGSpan* s = first->next; s; s = s->next) {
    s->dxPerPixel = first->dxPerPixel;
    s->dyPerPixel = first->dyPerPixel;
    s->dxPerRow = first->dxPerRow;
    s->dyPerRow = first->dyPerRow;
    // Sharing the first span's steps and deriving starts by whole-pixel offsets keeps neighbouring
    // spans on one continuous walk, with no jump at the seams.
    const int64_t ddx = int64_t(s->devX0) - first->devX0, ddy = int64_t(s->devY0) - first->devY0;
    s->srcX = Advance(Advance(first->srcX, first->dxPerPixel, ddx), first->dxPerRow, ddy);
    s->srcY = Advance(Advance(first->srcY, first->dyPerPixel, ddx), first->dyPerRow, ddy);
  }
}

// Relinks the spans without moving them in their block and returns the new head; an empty or
// single-span list comes back unchanged.
IMGSpan* IMGSortSpans(PDIState*, IMGSpan* head, int32_t key) {
  // A stable merge sort of the list: the order the neighbour-swapping passes
  // would reach, without their quadratic cost on large images.
  auto before = [key](const IMGSpan* a, const IMGSpan* b) {
    if (key == 0) return a->srcY0 < b->srcY0;
    if (a->devY0 != b->devY0) return a->devY0 < b->devY0;
    return a->devX0 < b->devX0;
  };
  size_t n = 0;
  for (IMGSpan* s = head; s; s = s->next) ++n;
  // Runs of width spans are already sorted when a pass begins. Source rows 5, 3, 4 become 3, 5, 4
  // after the first pass and 3, 4, 5 after the second.
  for (size_t width = 1; width < n; width *= 2) {
    IMGSpan* result = nullptr;
    IMGSpan** tail = &result;
    IMGSpan* rest = head;
    while (rest) {
      IMGSpan* left = rest;
      IMGSpan* p = left;
      for (size_t i = 1; i < width && p->next; ++i) p = p->next;
      IMGSpan* right = p->next;
      // Both runs are cut off from the list, so the merge below stops at their ends; rest keeps
      // the remainder.
      p->next = nullptr;
      p = right;
      for (size_t i = 1; i < width && p && p->next; ++i) p = p->next;
      rest = p ? p->next : nullptr;
      if (p) p->next = nullptr;
      // Equal keys take the left run first, which keeps the old order.
      while (left && right) {
        if (before(right, left)) {
          *tail = right;
          right = right->next;
        } else {
          *tail = left;
          left = left->next;
        }
        tail = &(*tail)->next;
      }
      *tail = left ? left : right;
      while (*tail) tail = &(*tail)->next;
    }
    head = result;
  }
  return head;
}
