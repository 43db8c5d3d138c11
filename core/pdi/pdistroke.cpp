// The stroker: set-up from the line state and CTM, the centerline of each
// subpath, the outline walk (whole, segment by segment, or dash by dash) and
// the rectangle fast paths.
#include <algorithm>
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdimem.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistrokeint.h"
#include "core/state/pdimatrix.h"

namespace {

using V = PDIStrokeVec;

constexpr int32_t kPointBuffer = 40, kPointStep = 80;
constexpr int32_t kRecordBuffer = 30, kRecordStep = 60;
constexpr int32_t kDashBuffer = 10, kDashStep = 100;
// A segment is walked for at most this many dash periods.
constexpr double kMaxDashPeriods = 100000;

inline V At(const PDIStrokeRecord& r) { return {r.x, r.y}; }
inline V In(const PDIStrokeRecord& r) { return {r.inX, r.inY}; }
inline V Out(const PDIStrokeRecord& r) { return {r.outX, r.outY}; }
inline PDIStrokeRecord* Records(PDIArray& a) { return static_cast<PDIStrokeRecord*>(a.elements); }

bool Push(PDIStrokeState* st, PDIArray& a, const PDIStrokeRecord& r) {
  if (a.count >= a.capacity && PDIArrayGrow(st->state->memory, &a, 1) != 0) {
    st->failed = 10;
    return false;
  }
  Records(a)[a.count++] = r;
  return true;
}

// Half-width normal of the segment p -> q.
V Normal(const PDIStrokeState* st, V p, V q) {
  const V d = q - p;
  const double l = Len(d);
  if (!(l > 0)) return {0, st->hw};
  return {-d.y / l * st->hw, d.x / l * st->hw};
}

V ToUser(const PDIStrokeState* st, const PDIPathPoint& p) {
  if (!st->userSpace) return {p.x, p.y};
  const PDIMatrix& m = st->inverse;
  return {p.x * double(m.a) + p.y * double(m.c) + m.tx, p.x * double(m.b) + p.y * double(m.d) + m.ty};
}

// ---------------------------------------------------------------- rectangles

bool CapFitsRect(const PDIStrokeState* st, int32_t cap) {
  cap &= 3;
  return cap == PDI_CAP_FLAT || cap == PDI_CAP_SQUARE || st->hw <= 0.5f;
}

// A horizontal or vertical segment filled as a rectangle through the clip;
// false when the segment does not qualify.
bool RectFast(PDIStrokeState* st, V p0, V p1, int32_t cap0, int32_t cap1) {
  if (st->userSpace || st->callback != PDIRstrokeFillCallback) return false;
  if (!CapFitsRect(st, cap0) || !CapFitsRect(st, cap1)) return false;
  const double hw = st->hw;
  const bool vertical = p0.x == p1.x && p0.y != p1.y;
  const bool horizontal = p0.y == p1.y && p0.x != p1.x;
  if (!vertical && !horizontal) return false;
  // Along the segment: lo..hi, each end extended by hw unless its cap is flat.
  double a0 = vertical ? p0.y : p0.x, a1 = vertical ? p1.y : p1.x;
  a0 += (cap0 & 3) ? (a0 < a1 ? -hw : hw) : 0;
  a1 += (cap1 & 3) ? (a1 < a0 ? -hw : hw) : 0;
  const double lo = std::min(a0, a1), hi = std::max(a0, a1);
  const double across = vertical ? p0.x : p0.y;
  const int32_t l = PDIFloatToFixed(float(lo)), h = PDIFloatToFixed(float(hi));
  const int32_t c0 = PDIFloatToFixed(float(across - hw)), c1 = PDIFloatToFixed(float(across + hw));
  const PDIStatus rc =
      vertical ? PDIFillRectClipped(st->state, l, h, c0, c1) : PDIFillRectClipped(st->state, c0, c1, l, h);
  if (rc != 0) st->failed = 10;
  return true;
}

// ---------------------------------------------------------------- outline

void LeftJoin(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t i) {
  const PDIStrokeRecord &p = r[i], &a = r[i - 1], &d = r[i + 1];
  const V pa = At(a) + Out(a), b = At(p) + In(p), c = At(p) + Out(p), pd = At(d) + In(d);
  PDIStrokeJoin(st, p.x, p.y, pa.x, pa.y, b.x, b.y, c.x, c.y, pd.x, pd.y, p.inX, p.inY, p.outX, p.outY, p.inKind,
                p.outKind, false);
}

void RightJoin(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t i) {
  const PDIStrokeRecord &p = r[i], &a = r[i + 1], &d = r[i - 1];
  const V pa = At(a) - In(a), b = At(p) - Out(p), c = At(p) - In(p), pd = At(d) - Out(d);
  PDIStrokeJoin(st, p.x, p.y, pa.x, pa.y, b.x, b.y, c.x, c.y, pd.x, pd.y, -p.outX, -p.outY, -p.inX, -p.inY,
                p.inKind, p.outKind, false);
}

void Cap(PDIStrokeState* st, V p, V n, int32_t cap) { PDIStrokeCap(st, p.x, p.y, n.x, n.y, cap); }

// Strokes records as an open piece with the given caps at its two ends.
bool StrokeOpen(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t n, int32_t capStart, int32_t capEnd) {
  if (n <= 0 || st->failed) return !st->failed;
  if (n == 1) {
    if (!st->dot) return true;
    // A single point: its caps lie along the x axis.
    Cap(st, At(r[0]), V{0, st->hw}, capStart);
    Cap(st, At(r[0]), V{0, -double(st->hw)}, capEnd);
    return PDIStrokeFlush(st);
  }
  if (n == 2 && r[0].outKind == 2 && RectFast(st, At(r[0]), At(r[1]), capStart, capEnd)) return !st->failed;
  if (st->segmentMode) {
    for (int32_t i = 0; i + 1 < n; ++i) {
      Cap(st, At(r[i]), Out(r[i]), i == 0 ? capStart : PDI_CAP_FLAT);
      Cap(st, At(r[i + 1]), In(r[i + 1]) * -1, i + 2 == n ? capEnd : PDI_CAP_FLAT);
      if (!PDIStrokeFlush(st)) return false;
      const PDIStrokeRecord& q = r[i + 1];
      if (i + 2 < n && (q.inX != q.outX || q.inY != q.outY)) {
        // Both sides' offset points around their joins, so that a lone
        // miter point still spans the wedge.
        const V p = At(q);
        const V b = p + In(q), c = p + Out(q), rb = p - Out(q), rc = p - In(q);
        PDIStrokeAddPoint(st, b.x, b.y);
        LeftJoin(st, r, i + 1);
        PDIStrokeAddPoint(st, c.x, c.y);
        PDIStrokeAddPoint(st, rb.x, rb.y);
        RightJoin(st, r, i + 1);
        PDIStrokeAddPoint(st, rc.x, rc.y);
        if (!PDIStrokeFlush(st)) return false;
      }
    }
    return true;
  }
  Cap(st, At(r[0]), Out(r[0]), capStart);
  for (int32_t i = 1; i + 1 < n; ++i) LeftJoin(st, r, i);
  Cap(st, At(r[n - 1]), In(r[n - 1]) * -1, capEnd);
  for (int32_t i = n - 2; i >= 1; --i) RightJoin(st, r, i);
  return PDIStrokeFlush(st);
}

// The join at the start point of a closed subpath, on the outer side, as a
// polygon of its own.
bool ClosingJoin(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t n) {
  if (n < 3) return true;
  const PDIStrokeRecord &first = r[0], &last = r[n - 1], &before = r[n - 2], &after = r[1];
  const double cross = Cross(In(last), Out(first));
  if (cross == 0 && st->join != PDI_JOIN_ROUND) return true;
  const double side = cross > 0 ? -1 : 1;
  const V p = At(first);
  const V a = At(before) + Out(before) * side, b = p + In(last) * side, c = p + Out(first) * side,
          d = At(after) + In(after) * side;
  const V nIn = In(last) * side, nOut = Out(first) * side;
  if (!PDIStrokeAddPoint(st, p.x, p.y) || !PDIStrokeAddPoint(st, b.x, b.y)) return false;
  PDIStrokeJoin(st, p.x, p.y, a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, nIn.x, nIn.y, nOut.x, nOut.y, last.inKind,
                first.outKind, st->collinearClosed && st->dashCount == 0);
  PDIStrokeAddPoint(st, c.x, c.y);
  return PDIStrokeFlush(st);
}

// ---------------------------------------------------------------- dashes

struct DashWalk {
  int32_t index;
  bool drawing;
  double remaining;
  bool first;           // no dash emitted yet
  bool startsAtStart;   // the dash being collected began at the subpath's start
  bool dry;             // only follow the pattern: nothing is collected or drawn
  int64_t emitted;      // dashes ended so far
  int64_t lastDash;     // the number of the subpath's last dash when it ends in a gap, else -1
};

bool DashPush(PDIStrokeState* st, const DashWalk& w, const PDIStrokeRecord& r) {
  return w.dry || Push(st, st->dash, r);
}

double Entry(const PDIStrokeState* st, int32_t i) {
  const double l = st->dashEntries[i].length;
  return st->userSpace ? l : l * st->scale;
}

void NextEntry(const PDIStrokeState* st, DashWalk& w) {
  w.index = (w.index + 1) % st->dashCount;
  w.drawing = !w.drawing;
  w.remaining = Entry(st, w.index);
}

// Whether a dash drawn through the clip would paint nothing: all of it lies
// beyond the clip's bounds by more than its caps and joins can reach.
bool OutsideClip(const PDIStrokeState* st, const PDIStrokeRecord* r, int32_t n) {
  const PDIClip* clip = st->state->clipList;
  if (st->callback != PDIRstrokeFillCallback || !clip || n <= 0) return false;
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (int32_t i = 0; i < n; ++i) {
    V p = At(r[i]);
    if (st->userSpace) {
      const PDIMatrix& m = st->ctm;
      p = {p.x * m.a + p.y * m.c + m.tx, p.x * m.b + p.y * m.d + m.ty};
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  const double reach = double(st->hwDevice) * std::max(1.5, double(st->miterLimit)) + 2;
  return x1 + reach < clip->bounds.x0 || x0 - reach > clip->bounds.x1 || y1 + reach < clip->bounds.y0 ||
         y0 - reach > clip->bounds.y1;
}

bool EmitDash(PDIStrokeState* st, DashWalk& w, bool last, int32_t startCap, int32_t endCap) {
  // The last dash takes the end cap even when a gap follows it to the end.
  if (w.emitted++ == w.lastDash) last = true;
  if (w.dry || OutsideClip(st, Records(st->dash), st->dash.count)) {
    st->dash.count = 0;
    w.first = w.startsAtStart = false;
    return true;
  }
  st->dashPosition = last ? 3 : (w.first ? 1 : 2);
  const int32_t c0 = (w.first && w.startsAtStart) ? startCap : st->dashCap;
  const int32_t c1 = last ? endCap : st->dashCap;
  const bool ok = StrokeOpen(st, Records(st->dash), st->dash.count, c0, c1);
  st->dash.count = 0;
  w.first = false;
  w.startsAtStart = false;
  return ok;
}

// The point `u` along r0 -> r1 (length len), with the interpolated offset.
PDIStrokeRecord Split(const PDIStrokeRecord& r0, const PDIStrokeRecord& r1, double u, double len) {
  const double t = u / len;
  const V a = At(r0), b = At(r1);
  const V p = t <= 0.5 ? a + (b - a) * t : b - (b - a) * (1 - t);
  const V o = Out(r0) + (In(r1) - Out(r0)) * t;
  const int32_t kind = r0.outKind == 2 ? 2 : 0;
  return PDIStrokeRecord{float(p.x), float(p.y), float(o.x), float(o.y), float(o.x), float(o.y), kind, kind};
}

// Where a dash pattern event falls on a segment: a drawing entry ends the
// dash there, a skipping entry starts the next one there.
bool Toggle(PDIStrokeState* st, DashWalk& w, const PDIStrokeRecord& at, int32_t startCap, int32_t endCap) {
  if (w.drawing) {
    if (!DashPush(st, w, at) || !EmitDash(st, w, false, startCap, endCap)) return false;
  } else {
    st->dash.count = 0;
    if (!DashPush(st, w, at)) return false;
  }
  NextEntry(st, w);
  return true;
}

// Segments whose start lies near the clip are walked for a bounded number
// of periods (where nothing can be passed over, see VisibleSpan).
double BoundedLength(const PDIStrokeState* st, V start, double len) {
  const double limit = kMaxDashPeriods * st->dashTotal * (st->userSpace ? 1.0 : st->scale);
  if (!(len > limit)) return len;
  const PDIClip* clip = st->state->clipList;
  if (!clip) return limit;
  V d = start;
  if (st->userSpace) {
    const PDIMatrix& m = st->ctm;
    d = {start.x * m.a + start.y * m.c + m.tx, start.x * m.b + start.y * m.d + m.ty};
  }
  const double w = clip->bounds.x1 - clip->bounds.x0, h = clip->bounds.y1 - clip->bounds.y0;
  const bool nearX = d.x >= clip->bounds.x0 - w && d.x <= clip->bounds.x1 + w;
  const bool nearY = d.y >= clip->bounds.y0 - h && d.y <= clip->bounds.y1 + h;
  // Far from the clip the walk is still bounded, more loosely, so that no
  // segment can keep it going for ever.
  return (nearX || nearY) ? limit : std::min(len, 100 * limit);
}

// For the fill callback in device space: the part of the segment a -> b
// (distances enter..exit along it) that comes near enough to the clip to
// paint. False when nothing may be passed over.
bool VisibleSpan(const PDIStrokeState* st, const PDIStrokeRecord& a, const PDIStrokeRecord& b, double full,
                 double* enter, double* exit) {
  const PDIClip* clip = st->state->clipList;
  if (st->userSpace || st->callback != PDIRstrokeFillCallback || !clip || !(full > 0)) return false;
  const double reach = double(st->hwDevice) * std::max(1.5, double(st->miterLimit)) + 2;
  const double bx0 = clip->bounds.x0 - reach, by0 = clip->bounds.y0 - reach, bx1 = clip->bounds.x1 + reach,
               by1 = clip->bounds.y1 + reach;
  const V p = At(a), d = At(b) - At(a);
  double t0 = 0, t1 = 1;
  const double q[4] = {-d.x, d.x, -d.y, d.y};
  const double r[4] = {p.x - bx0, bx1 - p.x, p.y - by0, by1 - p.y};
  for (int k = 0; k < 4; ++k) {
    if (q[k] == 0) {
      if (r[k] < 0) t0 = 1, t1 = 0;
      continue;
    }
    const double v = r[k] / q[k];
    if (q[k] < 0)
      t0 = std::max(t0, v);
    else
      t1 = std::min(t1, v);
  }
  if (!std::isfinite(t0) || !std::isfinite(t1)) return false;
  if (t0 > t1) t0 = t1 = 1;  // nothing near the clip: the whole segment may be passed over
  *enter = t0 * full;
  *exit = t1 * full;
  return true;
}

// The pattern at the start of a subpath, the phase consumed.
DashWalk StartPattern(const PDIStrokeState* st) {
  DashWalk w{0, true, Entry(st, 0), true, false, false, 0, -1};
  double phase = st->userSpace ? st->dashPhase : double(st->dashPhase) * st->scale;
  const double total = st->userSpace ? st->dashTotal : double(st->dashTotal) * st->scale;
  if (phase >= total || phase < 0) phase = std::fmod(phase, total) + (phase < 0 ? total : 0);
  // The phase skips whole entries and shortens the one it ends in.
  for (int32_t guard = 0; phase >= w.remaining && guard <= 2 * st->dashCount; ++guard) {
    phase -= w.remaining;
    NextEntry(st, w);
  }
  w.remaining -= phase;
  return w;
}

// Walks the centerline with the pattern, stroking each dash (none when dry);
// false on failure. *endsDrawing: the pattern draws at the subpath's end.
bool WalkDashes(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t n, int32_t startCap, int32_t endCap,
                DashWalk w, bool* endsDrawing, int64_t* dashes = nullptr) {
  st->dash.count = 0;
  *endsDrawing = w.drawing;
  if (n == 1) {
    if (!w.drawing || w.dry) return true;
    st->dashPosition = 3;
    return StrokeOpen(st, r, 1, startCap, endCap);
  }
  if (w.drawing) {
    w.startsAtStart = true;
    if (!DashPush(st, w, r[0])) return false;
  }
  for (int32_t i = 0; i + 1 < n; ++i) {
    const PDIStrokeRecord &a = r[i], &b = r[i + 1];
    const double full = Len(At(b) - At(a));
    if (!std::isfinite(full)) continue;  // a point at infinity: nothing to measure
    double enter = 0, exit = full;
    const bool culled = VisibleSpan(st, a, b, full, &enter, &exit);
    // Passing over what cannot paint bounds the walk; without it a huge
    // segment is cut short.
    const double len = culled ? full : BoundedLength(st, At(a), full);
    double t = 0;
    const double period = st->userSpace ? st->dashTotal : double(st->dashTotal) * st->scale;
    for (;;) {
      // In a gap, whole periods that cannot paint are passed over: the
      // pattern is in the same state a period later.
      if (culled && !w.drawing && period > 0) {
        const double to = t < enter ? enter : (t > exit ? len : t);
        if (to - t > 2 * period) t += std::floor((to - t) / period - 1) * period;
      }
      const double u = t + w.remaining;
      if (u < len - 0.001) {
        // Far along a huge segment the sum stops growing: the rest of the
        // segment is taken as the current entry.
        if (w.remaining > 0 && !(u > t)) break;
        if (!Toggle(st, w, Split(a, b, u, full), startCap, endCap)) return false;
        t = u;
        continue;
      }
      if (len < full) {
        // The rest of an overlong segment is left out.
        if (w.drawing && !DashPush(st, w, Split(a, b, len, full))) return false;
        if (w.drawing && !EmitDash(st, w, false, startCap, endCap)) return false;
        st->dash.count = 0;
        if (w.drawing) {
          if (!DashPush(st, w, b)) return false;
        }
        w.remaining -= len - t;
        break;
      }
      if (w.drawing && !DashPush(st, w, b)) return false;
      if (u <= len + 0.001 && i + 2 < n) {
        // The entry ends at this segment's end.
        if (w.drawing) {
          if (!EmitDash(st, w, false, startCap, endCap)) return false;
        } else {
          st->dash.count = 0;
          if (!DashPush(st, w, b)) return false;
        }
        NextEntry(st, w);
      } else {
        w.remaining -= len - t;
      }
      break;
    }
  }
  *endsDrawing = w.drawing;
  if (w.drawing && (w.dry || st->dash.count > 0) && !EmitDash(st, w, true, startCap, endCap)) return false;
  if (dashes) *dashes = w.emitted;
  return !st->failed;
}

// Strokes a subpath dash by dash. A closed subpath whose pattern draws both
// at its start and at its end is joined there (*joinAtStart, ends left
// flat); otherwise its dashes end there with the dash cap.
bool StrokeDashed(PDIStrokeState* st, const PDIStrokeRecord* r, int32_t n, int32_t startCap, int32_t endCap,
                  bool closed, bool* joinAtStart) {
  DashWalk w = StartPattern(st);
  *joinAtStart = false;
  if (n > 1) {
    // A dry walk tells whether the pattern draws at the subpath's end and how
    // many dashes it has: an open subpath that ends in a gap gives its last
    // dash the end cap; a closed one is joined where both ends draw.
    bool endsDrawing = false;
    DashWalk dry = w;
    dry.dry = true;
    int64_t dashes = 0;
    WalkDashes(st, r, n, startCap, endCap, dry, &endsDrawing, &dashes);
    if (!closed) {
      if (!endsDrawing && dashes > 0) w.lastDash = dashes - 1;
    } else {
      *joinAtStart = w.drawing && endsDrawing;
      if (!*joinAtStart) {
        if (st->state->contextKind != 6) startCap = st->dashCap;
        endCap = st->dashCap;
      }
    }
  }
  bool endsDrawing = false;
  return WalkDashes(st, r, n, startCap, endCap, w, &endsDrawing);
}

// ---------------------------------------------------------------- centerline

struct PathWalk {
  const PDIStrokePathCopy* copy;
  int32_t tag, point;
  PDIPathPoint current;
  bool haveCurrent;
};

int32_t CurvePiece(void* user, float x, float y, float nx, float ny) {
  auto* st = static_cast<PDIStrokeState*>(user);
  PDIStrokeRecord& prev = Records(st->records)[st->records.count - 1];
  const V p{x, y}, q = At(prev);
  const V chord = p - q;
  if (std::fabs(chord.x) <= 0.001 && std::fabs(chord.y) <= 0.001) return 0;
  V n = V{nx, ny} * st->hw;
  if (nx == 0 && ny == 0) n = Normal(st, q, p);
  PDIStrokeRecord rec{x, y, float(n.x), float(n.y), float(n.x), float(n.y), 0, 0};
  // A sharp turn between pieces, or offsets that would cross, take the chord.
  bool chordNormal = Dot(Out(prev), n) < st->curveTurn;
  if (!chordNormal) {
    const V a0 = q - Out(prev) * 1.5, a1 = q + Out(prev) * 1.5, b0 = p - n * 1.5, b1 = p + n * 1.5;
    const V ra = a1 - a0, rb = b1 - b0;
    const double den = Cross(ra, rb);
    if (den != 0) {
      const double s = Cross(b0 - a0, rb) / den, u = Cross(b0 - a0, ra) / den;
      chordNormal = s >= 0 && s <= 1 && u >= 0 && u <= 1;
    }
  }
  if (chordNormal) {
    const V c = Normal(st, q, p);
    prev.outX = float(c.x);
    prev.outY = float(c.y);
    rec.inX = float(c.x);
    rec.inY = float(c.y);
  }
  return Push(st, st->records, rec) ? 0 : 1;
}

void LineTo(PDIStrokeState* st, V q, V start, V* firstDir) {
  PDIStrokeRecord& last = Records(st->records)[st->records.count - 1];
  const V p = At(last);
  if (!(std::fabs(q.x - p.x) > 0.001 || std::fabs(q.y - p.y) > 0.001)) return;
  if (firstDir->x == 0 && firstDir->y == 0) {
    *firstDir = q - p;
  } else if (std::fabs(Cross(*firstDir, q - start)) > 0.001 * Len(*firstDir)) {
    st->collinearClosed = 0;
  }
  const V n = Normal(st, p, q);
  last.outX = float(n.x);
  last.outY = float(n.y);
  last.outKind = 2;
  Push(st, st->records, PDIStrokeRecord{float(q.x), float(q.y), float(n.x), float(n.y), float(n.x), float(n.y), 2, 3});
}

void CurveTo(PDIStrokeState* st, const PDIPathPoint* c, float flatness) {
  st->collinearClosed = 0;
  PDIStrokeRecord& last = Records(st->records)[st->records.count - 1];
  const V p0 = At(last);
  const V c1 = ToUser(st, c[0]), c2 = ToUser(st, c[1]), c3 = ToUser(st, c[2]);
  V dir{0, 0};
  for (V cp : {c1, c2, c3}) {
    if (std::fabs(cp.x - p0.x) > 1e-4 || std::fabs(cp.y - p0.y) > 1e-4) {
      dir = cp - p0;
      break;
    }
  }
  if (dir.x == 0 && dir.y == 0) return;
  const V n = Normal(st, p0, p0 + dir);
  last.outX = float(n.x);
  last.outY = float(n.y);
  last.outKind = 1;
  const PDIPathPoint pts[4] = {{float(p0.x), float(p0.y)},
                               {float(c1.x), float(c1.y)},
                               {float(c2.x), float(c2.y)},
                               {float(c3.x), float(c3.y)}};
  const PDICurveSubdivision sub{CurvePiece, 1, flatness, st};
  PDICurveSubdivide(st->state->memory, &sub, pts);
}

// Builds the next subpath's centerline; false at the end of the path.
bool NextSubpath(PDIStrokeState* st, PathWalk& w, int32_t* segments, float curveFlatness) {
  const PDIStrokePathCopy& c = *w.copy;
  st->records.count = 0;
  st->closed = 0;
  st->collinearClosed = 1;
  *segments = 0;
  if (w.tag >= c.tagCount) return false;
  PDIPathPoint startDevice;
  if ((c.tags[w.tag] & 0x0F) == PDI_TAG_MOVE) {
    if (w.point >= c.pointCount) return false;
    startDevice = c.points[w.point];
    ++w.tag;
    ++w.point;
  } else if (w.haveCurrent) {
    startDevice = w.current;
  } else {
    // A segment with nothing to start from is passed over.
    w.current = c.points[std::min(w.point + ((c.tags[w.tag] & 0x0F) == 3 ? 2 : 0), c.pointCount - 1)];
    w.point += (c.tags[w.tag] & 0x0F) == 3 ? 3 : 1;
    ++w.tag;
    w.haveCurrent = true;
    return true;
  }
  w.current = startDevice;
  w.haveCurrent = true;
  const V start = ToUser(st, startDevice);
  if (!Push(st, st->records, PDIStrokeRecord{float(start.x), float(start.y), 0, st->hw, 0, st->hw, 3, 3}))
    return true;
  V firstDir{0, 0};
  while (w.tag < c.tagCount && !st->failed) {
    const uint8_t tag = c.tags[w.tag];
    const int32_t kind = tag & 0x0F;
    if (kind == PDI_TAG_MOVE) break;
    const int32_t np = kind == PDI_TAG_CURVE ? 3 : 1;
    if (w.point + np > c.pointCount) {
      w.tag = c.tagCount;
      break;
    }
    const PDIPathPoint* q = c.points + w.point;
    ++w.tag;
    w.point += np;
    if (tag & PDI_FLAG_RETURN) st->returnFlag = 1;
    if (tag & PDI_FLAG_NOT_STROKED) {
      w.current = q[np - 1];
      break;
    }
    ++*segments;
    w.current = q[np - 1];
    if (tag & 0x20) {
      LineTo(st, start, start, &firstDir);
      st->closed = 1;
      break;
    }
    if (kind == PDI_TAG_CURVE)
      CurveTo(st, q, curveFlatness);
    else
      LineTo(st, ToUser(st, q[0]), start, &firstDir);
  }
  if (st->records.count > 0) Records(st->records)[st->records.count - 1].outKind = 3;
  return true;
}

// ---------------------------------------------------------------- set-up

// Largest stretch of the CTM's linear part.
double MaxStretch(const PDIMatrix& m) {
  const double s = double(m.a) * m.a + double(m.b) * m.b + double(m.c) * m.c + double(m.d) * m.d;
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  const double disc = std::sqrt(std::max(0.0, s * s - 4 * det * det));
  return std::sqrt((s + disc) / 2);
}

bool DashUsable(const PDILineState& l) {
  if (l.dashCount <= 0 || !l.dashArray) return false;
  if (!(l.dashLength > 0) || !std::isfinite(l.dashLength)) return false;
  double sum = 0;
  for (int32_t i = 0; i < l.dashCount; ++i) {
    const float v = l.dashArray[i].length;
    if (!(v >= 0) || !std::isfinite(v)) return false;
    sum += v;
  }
  return sum > 0;
}

// Reads the line state and CTM; false when nothing can be drawn.
bool Setup(PDIStrokeState* st, PDIState* s, PDIStrokeCallback callback) {
  const PDILineState& l = s->line;
  st->state = s;
  st->callback = callback;
  st->dashCap = l.dashArray ? (l.dashArray[0].word & 3) : 0;
  if (s->contextKind == 6) {
    st->startCap = l.startCap & 3;
    st->endCap = l.endCap & 3;
  } else {
    st->startCap = st->endCap = st->dashCap;
  }
  st->join = l.lineJoin;
  st->miterLimit = l.miterLimit;
  const PDIMatrix& m = s->ctm;
  st->ctm = m;
  const double tol = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)}) / 65536.0;
  const double skew = std::fabs(double(m.a) * m.c + double(m.b) * m.d);
  const double stretch = std::fabs((double(m.a) * m.a + double(m.b) * m.b) - (double(m.c) * m.c + double(m.d) * m.d));
  st->userSpace = (skew > tol || stretch > tol) ? 1 : 0;
  double scale = std::hypot(double(m.a), double(m.b));
  if (scale == 0 && s->ctmStatus != 0) {
    PDIMatrix back{};
    if (PDIRinvertmatrix(s, &s->inverseCtm, &back) == 0) scale = std::hypot(double(back.a), double(back.b));
  }
  st->scale = float(scale);
  if (st->userSpace && PDIRinvertmatrix(s, &m, &st->inverse) != 0) return false;
  double hw;
  if (st->userSpace) {
    hw = l.lineWidth / 2.0;
    if (s->contextKind == 6 && scale * hw < 0.5) hw = 0.5 / scale;
    st->hwDevice = float(hw * MaxStretch(m));
  } else {
    hw = l.lineWidth * scale / 2.0;
    if (s->contextKind == 2 && hw < 0.3) hw = 0;
    if (s->contextKind == 6 && hw < 0.5) hw = 0.5;
    st->hwDevice = float(hw);
  }
  if (!std::isfinite(hw) || hw < 0) return false;
  st->hw = float(hw);
  st->miterLimit2 = float((hw * l.miterLimit) * (hw * l.miterLimit));
  st->curveTurn = float(0.866 * hw * hw);
  st->flatness = l.flatness > 0 ? l.flatness : 1.0f;
  st->dot = ((st->dashCap & 3) == PDI_CAP_ROUND || s->contextKind == 2) ? 1 : 0;
  if (DashUsable(l)) {
    st->dashCount = l.dashCount;
    st->dashEntries = l.dashArray;
    st->dashTotal = l.dashLength;
    st->dashPhase = l.dashPhase;
    st->dashFlag = l.dashFlag;
  }
  return true;
}

bool SegmentModeWanted(const PDIStrokeState* st, const uint8_t* tags, const PDIPathPoint* pts, int32_t count) {
  if (st->dashCount != 0 || count == 0 || (tags[0] & 0x0F) != PDI_TAG_MOVE) return false;
  const double hw = st->hwDevice;
  if (count >= 4 && count <= 17 && hw > 1) {
    bool near = true;
    for (int32_t i = 1; i < count && near; ++i)
      near = std::fabs(pts[i].x - pts[0].x) <= 2 * hw && std::fabs(pts[i].y - pts[0].y) <= 2 * hw;
    if (near) return true;
  }
  if (count >= 350) return true;
  const PDIState* s = st->state;
  if (s->contextKind != 6 && count > 2) {
    const double res = (double(s->device.resolutionX) + s->device.resolutionY) / 2;
    if (res * hw / 600 >= 32) return true;
  }
  return false;
}

// One move and one line, undashed, in device space: a rectangle when it is
// axis-aligned. True when handled.
bool RectPath(PDIStrokeState* st, const uint8_t* tags, const PDIPathPoint* pts, int32_t tagCount, int32_t count) {
  if (tagCount != 2 || count != 2 || st->dashCount != 0) return false;
  if ((tags[0] & 0x0F) != PDI_TAG_MOVE || (tags[1] & 0x3F) != PDI_TAG_LINE) return false;
  return RectFast(st, V{pts[0].x, pts[0].y}, V{pts[1].x, pts[1].y}, st->startCap, st->endCap);
}

void InitArrays(PDIStrokeState* st, PDIPathPoint* points, PDIStrokeRecord* records, PDIStrokeRecord* dash) {
  PDIArrayInit(&st->points, points, kPointBuffer, kPointStep, sizeof(PDIPathPoint));
  PDIArrayInit(&st->records, records, kRecordBuffer, kRecordStep, sizeof(PDIStrokeRecord));
  PDIArrayInit(&st->dash, dash, kDashBuffer, kDashStep, sizeof(PDIStrokeRecord));
}

void FreeArrays(PDIStrokeState* st) {
  PDIArrayFree(&st->points);
  PDIArrayFree(&st->records);
  PDIArrayFree(&st->dash);
}

PDIStatus Run(PDIStrokeState* st, const PDIStrokePathCopy* copy) {
  const float curveFlatness = st->userSpace ? float(st->flatness / MaxStretch(st->ctm)) : st->flatness;
  PathWalk w{copy, 0, 0, {0, 0}, false};
  int32_t segments = 0;
  while (!st->failed && NextSubpath(st, w, &segments, curveFlatness)) {
    if (st->failed) break;
    if (segments == 0) continue;
    const PDIStrokeRecord* r = Records(st->records);
    const int32_t n = st->records.count;
    const bool closed = st->closed && n >= 2;
    const int32_t startCap = closed ? PDI_CAP_FLAT : st->startCap;
    const int32_t endCap = closed ? PDI_CAP_FLAT : st->endCap;
    bool join = closed;
    if (st->dashCount != 0) {
      // A closed subpath in context kind 6 gives its first dash the dash cap.
      const int32_t firstCap = (closed && st->state->contextKind == 6) ? st->dashCap : startCap;
      if (!StrokeDashed(st, r, n, firstCap, endCap, closed, &join)) break;
    } else {
      st->dashPosition = 0;
      if (!StrokeOpen(st, r, n, startCap, endCap)) break;
    }
    if (join &&
        (st->userSpace || st->hw > 0.5f || st->join == PDI_JOIN_MITER || st->join == PDI_JOIN_MITER_CUT)) {
      if (!ClosingJoin(st, r, n)) break;
    }
  }
  return st->failed ? 10 : 0;
}

}  // namespace

PDIStatus PDIStrokeCopy(PDIState* s, PDIStrokeCallback callback, const PDIStrokePathCopy* copy, int32_t segmentMode) {
  if (!s || !callback || !copy || copy->tagCount == 0) return 0;
  PDIStrokeState st{};
  PDIPathPoint points[kPointBuffer];
  PDIStrokeRecord records[kRecordBuffer], dash[kDashBuffer];
  if (!Setup(&st, s, callback)) return 0;
  InitArrays(&st, points, records, dash);
  st.segmentMode = segmentMode || SegmentModeWanted(&st, copy->tags, copy->points, copy->pointCount);
  const PDIStatus rc = Run(&st, copy);
  FreeArrays(&st);
  return rc;
}

PDIStatus PDIStroke(PDIState* s, PDIStrokeCallback callback, const PDIPathView* path, int32_t segmentMode) {
  if (!s || !callback || !path || !path->first || path->end <= path->first) return 0;
  PDIStrokeState st{};
  if (!Setup(&st, s, callback)) return 0;
  const int32_t count = int32_t(path->end - path->first);
  if (count == 2 && !st.userSpace) {
    const int32_t tagCount = (path->firstTag[0] & 0x0F) == PDI_TAG_CURVE ? 1 : 2;
    if (RectPath(&st, path->firstTag, path->first, tagCount, count)) return st.failed ? 10 : 0;
  }
  PDIStrokePathCopy copy{};
  if (PDICopyStrokePath(s, &copy, path) != 0) return 10;
  PDIPathPoint points[kPointBuffer];
  PDIStrokeRecord records[kRecordBuffer], dash[kDashBuffer];
  InitArrays(&st, points, records, dash);
  st.segmentMode = segmentMode || SegmentModeWanted(&st, copy.tags, copy.points, copy.pointCount);
  const PDIStatus rc = copy.tagCount ? Run(&st, &copy) : 0;
  FreeArrays(&st);
  PDIStrokePathCopyFree(&copy);
  return rc;
}
