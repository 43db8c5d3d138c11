/*
 * Builds polygons as linked lists of tagged points with a running bounding box, and turns paths
 * into them by flattening curves to line segments. A path is walked point by point: moves and
 * lines append nodes directly, while a curve is first halved repeatedly on a small work stack and
 * its piece ends are collected in a growable array, then appended as lines. Curves whose
 * coordinates fit run in 18.14 integers, others in floats. A polygon needs a move before its first
 * line, because that move also sets up the box.
 */
#include "core/pdi/pdipoly.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pdi/pdimem.h"

namespace {

// Bounds the halving depth. When the work stack is full, the subdivision emits end points without
// testing flatness, so even a curve that never tests flat terminates.
constexpr int32_t kStack = 15;
constexpr int32_t kGrow = 50;

// The else branches rely on x0 <= x1 and y0 <= y1, which the first move establishes. A NaN fails
// both comparisons and leaves the box alone.
void Widen(PDIPoly* p, float x, float y) {
  if (x < p->x0) p->x0 = x;
  else if (x > p->x1) p->x1 = x;
  if (y < p->y0) p->y0 = y;
  else if (y > p->y1) p->y1 = y;
}

// Coordinates and tag are left for the caller to fill in. The null link matters because list walks
// stop on it, even over a half-built copy.
PDIPolyPoint* NewNode(PMContext* m) {
  auto* n = static_cast<PDIPolyPoint*>(PDIPointNodeAlloc(m, sizeof(PDIPolyPoint)));
  if (n) n->next = nullptr;
  return n;
}

// Growable output of points, floats or 18.14.
struct Output {
  PMContext* memory;
  int32_t kind;
  int32_t* data = nullptr;  // pairs of words
  int32_t count = 0;
  int32_t capacity = 0;

  bool Append(const PDIBezierSegment& s, int idx) {
    if (count == capacity) {
      // Capacity counts points of two words each, so the first block is 50 * 2 * 4 = 400 bytes. On
      // failure data keeps its old pointer, which the flattener then frees.
      size_t bytes = size_t(capacity + kGrow) * 2 * sizeof(int32_t);
      void* g = data ? PDIArrayRealloc(memory, data, bytes, PM_HERE) : CoreAlloc(memory, bytes, PM_HERE);
      if (!g) return false;
      data = static_cast<int32_t*>(g);
      capacity += kGrow;
    }
    int32_t* w = data + 2 * count;
    for (int k = 0; k < 2; ++k) {
      if (kind == 0) {
        float v = s.fixed ? float(s.i[idx + k]) / 16384.0f : s.f[idx + k];
        std::memcpy(&w[k], &v, 4);
      } else if (s.fixed) {
        w[k] = s.i[idx + k];
      } else {
        double v = double(s.f[idx + k]) * 16384.0;
        // Casting an out-of-range or NaN double to int32_t is undefined, so those values are
        // replaced before the cast. NaN needs its own test because both comparisons are false for
        // it.
        w[k] = (v >= 2147483648.0 || v < -2147483648.0 || std::isnan(v)) ? int32_t(0x80000000u) : int32_t(v);
      }
    }
    count++;
    return true;
  }
};

}  // namespace

PDIPoly* PDIPolyNew(PMContext* memory, int32_t allocator) {
  void* r = allocator == PDI_POLY_ARENA ? PDIArenaAlloc(memory, sizeof(PDIPoly)) : CoreAlloc(memory, sizeof(PDIPoly), PM_HERE);
  if (!r) return nullptr;
  auto* p = static_cast<PDIPoly*>(r);
  *p = PDIPoly{0, 0, 0, 0, nullptr, nullptr};
  return p;
}

// Clears the caller's pointer, so a second call through the same reference does nothing.
int32_t PDIPolyFree(PDIPoly** ref) {
  if (!ref || !*ref) return 0;
  PDIPoly* p = *ref;
  for (PDIPolyPoint* n = p->first; n;) {
    PDIPolyPoint* next = n->next;
    PDIPointNodeFree(n);
    n = next;
  }
  PDIArenaFree(p, sizeof(PDIPoly));
  *ref = nullptr;
  return 0;
}

int32_t PDIPolyMoveTo(PMContext* m, PDIPoly* p, float x, float y) {
  if (!p->first) {
    PDIPolyPoint* n = NewNode(m);
    if (!n) return 9;
    n->tag = 1;
    n->x = x;
    n->y = y;
    p->first = p->last = n;
    p->x0 = p->x1 = x;
    p->y0 = p->y1 = y;
    return 0;
  }
  if (!p->last) return 4;
  PDIPolyPoint* n = p->last;
  // Consecutive moves reuse the last node: moves to (1,1) and then (5,5) leave one point at (5,5).
  // The box only grows, so it still covers (1,1).
  if (n->tag != 1) {
    n = NewNode(m);
    if (!n) return 9;
    p->last->next = n;
    p->last = n;
  }
  n->x = x;
  n->y = y;
  n->tag = 1;
  n->next = nullptr;
  Widen(p, x, y);
  return 0;
}

int32_t PDIPolyLineTo(PMContext* m, PDIPoly* p, float x, float y) {
  if (!p->last) return 4;
  PDIPolyPoint* n = NewNode(m);
  if (!n) return 9;
  n->x = x;
  n->y = y;
  n->tag = 2;
  p->last->next = n;
  p->last = n;
  Widen(p, x, y);
  return 0;
}

// Tags are not compared, and two null polygons count as unequal.
int32_t PDIPolyEqual(const PDIPoly* a, const PDIPoly* b) {
  if (!a || !b) return 0;
  if (a->x0 != b->x0 || a->y0 != b->y0 || a->x1 != b->x1 || a->y1 != b->y1) return 0;
  const PDIPolyPoint *p = a->first, *q = b->first;
  for (; p && q; p = p->next, q = q->next)
    if (p->x != q->x || p->y != q->y) return 0;
  return !p && !q;
}

// The allocator governs only the record; nodes come from the point-node pool either way.
PDIPoly* PDIPolyCopy(PMContext* m, const PDIPoly* src, int32_t allocator) {
  if (!src) return nullptr;
  PDIPoly* c = PDIPolyNew(m, allocator);
  if (!c) return nullptr;
  for (const PDIPolyPoint* n = src->first; n; n = n->next) {
    PDIPolyPoint* d = NewNode(m);
    if (!d) {
      PDIPolyFree(&c);
      return nullptr;
    }
    d->x = n->x;
    d->y = n->y;
    d->tag = n->tag;
    if (c->last) c->last->next = d;
    else c->first = d;
    c->last = d;
  }
  // Copied rather than recomputed, since the source box may be wider than its points.
  c->x0 = src->x0;
  c->y0 = src->y0;
  c->x1 = src->x1;
  c->y1 = src->y1;
  return c;
}

// The step is added to the raw exponent field, so it must be a multiple of 1 << 23. With -(1 <<
// 23), 3.0f (0x40400000) becomes 0x3fc00000, which is 1.5f.
float PDIScaleFloatPow2(float f, int32_t step) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if ((bits & 0x7fffffffu) == 0) return f;
  int64_t exp = int64_t(bits & 0x7f800000u) + step;
  uint32_t sign = bits & 0x80000000u;
  if ((bits & 0x7f800000u) == 0x7f800000u) return f;  // inf and NaN stay
  if (exp >= 0x7f800000) {
    bits = sign | 0x7f800000u;
  } else if (exp <= 0 || (bits & 0x7f800000u) == 0) {
    // Would become denormal: ±0 (denormal inputs are scaled exactly).
    if ((bits & 0x7f800000u) == 0) return std::ldexp(f, step >> 23);
    bits = sign;
  } else {
    bits = sign | uint32_t(exp) | (bits & 0x7fffffu);
  }
  float r;
  std::memcpy(&r, &bits, 4);
  return r;
}

int32_t PDIBezierFits(const PDIBezierSegment* s) {
  if (s->fixed) return 1;
  // Written as a negated range test so that NaN is refused too. The largest accepted value scales
  // to 4095 * 16384 = 67092480, well inside 32 bits.
  for (float v : s->f)
    if (!(v >= 0.0f && v <= 4095.0f)) return 0;
  return 1;
}

void PDIBezierScale(PDIBezierSegment* s) {
  if (s->fixed) return;
  // The floats and integers share storage, so results are gathered here before any float is
  // overwritten.
  int32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = int32_t(s->f[i] * 16384.0f);
  std::memcpy(s->i, v, sizeof v);
  s->fixed = 1;
}

namespace {
template <typename T>
bool Monotone(T d0, T d1, T d2, T d3, T tol) {
  // d0 = v3 - v0, d1 = v1 - v0, d2 = v3 - v1, d3 = v3 - v2, plus v2 - v0 passed separately
  (void)d0;
  return d1 >= -tol && d2 >= -tol && d3 >= -tol;
}
template <typename T>
bool MonotoneAxis(T v0, T v1, T v2, T v3, T tol) {
  // Both inner control points must lie between the end points, give or take tol. With ends 0 and 4
  // and tol 1, a control at -0.5 passes and one at -2 fails. Equal ends take the rising branch,
  // which then bounds the controls on both sides.
  T a = v1 - v0, b = v3 - v1, c = v3 - v2, d = v2 - v0;
  if (v3 - v0 >= 0) return a >= -tol && b >= -tol && c >= -tol && d >= -tol;
  return a <= tol && b <= tol && c <= tol && d <= tol;
}
// Rounds toward zero, where a plain shift rounds down: -2049 gives -1, not -2.
int64_t Div2048(int64_t v) { return v < 0 ? -((-v) >> 11) : v >> 11; }
}  // namespace

int32_t PDIBezierIsFlatFixed(int32_t e, int32_t e2, const PDIBezierSegment* s) {
  const int32_t* v = s->i;
  // e counts eighths of a pixel, and 2048 is one eighth in 18.14. The minimum flatness of 0.2
  // gives e = 2, so T = 4096.
  int64_t T = int64_t(2048) * e;
  int64_t x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3], x2 = v[4], y2 = v[5], x3 = v[6], y3 = v[7];
  if (!MonotoneAxis<int64_t>(x0, x1, x2, x3, T) || !MonotoneAxis<int64_t>(y0, y1, y2, y3, T)) return 0;
  int64_t rdx = x3 - x0, rdy = y3 - y0;
  if (rdx < 0) rdx += 2047;
  if (rdy < 0) rdy += 2047;
  bool shortChord = rdx >= 0 && rdx <= 2047 && rdy >= 0 && rdy <= 2047;
  int64_t dx = rdx >> 11, dy = rdy >> 11;
  int64_t a1 = Div2048(x1 - x0), b1 = Div2048(y1 - y0), a2 = Div2048(x2 - x0), b2 = Div2048(y2 - y0);
  // A chord under an eighth of a pixel on both axes truncates to zero, and the cross products
  // below would then pass anything. Distance from the start point is tested instead.
  if (shortChord) return int64_t(e2) >= a1 * a1 + b1 * b1 && int64_t(e2) >= a2 * a2 + b2 * b2;
  // The cross product is distance times chord length. Using the longer axis instead of the length
  // avoids a square root and is never looser. With dx = 8, dy = 0 and e = 2 the bound is 16, so an
  // offset of 2 passes and 3 fails.
  int64_t m = std::max(std::llabs(dx), std::llabs(dy)) * e;
  return std::llabs(b1 * dx - a1 * dy) <= m && std::llabs(b2 * dx - a2 * dy) <= m;
}

int32_t PDIBezierIsFlat(float t, float t2, const PDIBezierSegment* s) {
  const float* v = s->f;
  float x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3], x2 = v[4], y2 = v[5], x3 = v[6], y3 = v[7];
  // NaN coordinates fail here, so such a segment is split until the stack limit ends it.
  if (!MonotoneAxis<float>(x0, x1, x2, x3, t) || !MonotoneAxis<float>(y0, y1, y2, y3, t)) return 0;
  float dx = x3 - x0, dy = y3 - y0;
  if (std::fabs(dx) >= 0.05f || std::fabs(dy) >= 0.05f) {
    float m = t * std::max(std::fabs(dx), std::fabs(dy));
    return std::fabs((y1 - y0) * dx - (x1 - x0) * dy) <= m && std::fabs((y2 - y0) * dx - (x2 - x0) * dy) <= m;
  }
  float d1 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
  float d2 = (x2 - x0) * (x2 - x0) + (y2 - y0) * (y2 - y0);
  return d1 <= t2 && d2 <= t2;
}

float PDIBezierAdaptFlatness(PDIState* s, const PDIPathPoint pts[4]) {
  float big = 0;
  for (int i = 0; i < 4; ++i) big = std::max({big, pts[i].x, pts[i].y});
  // A larger tolerance accepts pieces sooner. At a resolution of 1200 the flatness is multiplied
  // by 450000.
  if (big > 1e12f) return s->line.flatness * (s->device.resolutionX * 450000.0f / 1200.0f);
  return s->line.flatness;
}

void PDIBezierStart(PDIBezierSegment* first, const PDIPathPoint pts[4]) {
  first->fixed = 0;
  for (int i = 0; i < 4; ++i) {
    first->f[2 * i] = pts[i].x;
    first->f[2 * i + 1] = pts[i].y;
  }
  // One coordinate out of range keeps the whole curve in floats; the subdivision tries again on
  // each piece it has to split.
  if (PDIBezierFits(first)) PDIBezierScale(first);
}

// On success the caller owns *out and releases it with CoreFree. On failure neither out nor count
// is written.
PDIStatus PDIBezierFlattenFixed(PDIState* s, const PDIPathPoint pts[4], void** out, int32_t* count, int32_t kind) {
  auto* stack = static_cast<PDIBezierSegment*>(CoreAlloc(s->memory, sizeof(PDIBezierSegment) * kStack, PM_HERE));
  if (!stack) return 10;
  const float flatness = s->contextKind == 6 ? PDIBezierAdaptFlatness(s, pts) : s->line.flatness;
  PDIBezierStart(&stack[0], pts);
  Output o{s->memory, kind};
  const bool ok = PDIBezierSubdivide(stack, kStack, flatness,
                                     [&o](const PDIBezierSegment& seg, int idx) { return o.Append(seg, idx); });
  CoreFree(stack);
  if (!ok) {
    if (o.data) CoreFree(o.data);
    return 10;
  }
  *out = o.data;
  *count = o.count;
  return 0;
}

PDIPoly* PDIPathToPoly(PDIState* s, const PDIPathView* path, int32_t allocator) {
  if (!path || !path->first || path->first == path->end) return nullptr;
  PDIPoly* poly = PDIPolyNew(s->memory, allocator);
  if (!poly) return nullptr;
  PMContext* m = s->memory;
  const PDIPathPoint* pts = path->first;
  const uint8_t* tags = path->firstTag;
  // Paths are stored forwards; a reversed range is walked backwards.
  ptrdiff_t n = path->end - path->first;
  int dir = 1;
  // end is exclusive in both directions, so a reversed range runs from first down to just above
  // end.
  if (n < 0) {
    n = -n;
    dir = -1;
  }
  auto P = [&](ptrdiff_t i) { return pts[dir * i]; };
  auto Tg = [&](ptrdiff_t i) { return tags[dir * i]; };
  bool bad = false;
  for (ptrdiff_t i = 0; i < n && !bad;) {
    int kind = Tg(i) & 15;
    if (kind == 1) {
      // A move on the last point is dropped, as no line could follow it.
      if (i != n - 1) PDIPolyMoveTo(m, poly, P(i).x, P(i).y);
      i++;
    } else if (kind == 2) {
      if (i == 0) bad = true;
      else PDIPolyLineTo(m, poly, P(i).x, P(i).y);
      i++;
    } else if (kind == 3) {
      // A curve needs a preceding point as its start and three points of its own. With n = 4, i =
      // 1 is the last valid position.
      if (i == 0 || i + 2 >= n) {
        bad = true;
        break;
      }
      PDIPathPoint c[4] = {P(i - 1), P(i), P(i + 1), P(i + 2)};
      void* outPts = nullptr;
      int32_t cnt = 0;
      if (PDIBezierFlattenFixed(s, c, &outPts, &cnt, 0) == 0) {
        const float* f = static_cast<const float*>(outPts);
        // Entry 0 is the curve's start, already in the polygon as the previous point.
        for (int32_t k = 1; k < cnt; ++k) PDIPolyLineTo(m, poly, f[2 * k], f[2 * k + 1]);
        CoreFree(outPts);
      } else {
        // If flattening fails, the curve is replaced by a straight line to its end point.
        PDIPolyLineTo(m, poly, c[3].x, c[3].y);
      }
      i += 3;
    } else {
      i++;
    }
  }
  // A malformed path discards the whole polygon, not just the offending segment.
  if (bad) {
    PDIPolyFree(&poly);
    return nullptr;
  }
  return poly;
}
