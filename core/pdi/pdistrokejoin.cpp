// Caps, joins and round arcs of the stroke outline, the flush of a finished
// polygon to the callback, and cubic subdivision.
#include <algorithm>
#include <cmath>

#include "core/pdi/pdistrokeint.h"

namespace {

using V = PDIStrokeVec;
// A zero vector stays zero instead of becoming NaN, which lets callers test the length of the
// result.
inline V Unit(V a) {
  const double l = Len(a);
  return l > 0 ? V{a.x / l, a.y / l} : V{0, 0};
}
// Direction of travel of an edge whose half-width normal is n.
inline V Forward(V n) { return {n.y, -n.x}; }

V ToDevice(const PDIStrokeState* st, V p) {
  const PDIMatrix& m = st->ctm;
  return {p.x * m.a + p.y * m.c + m.tx, p.x * m.b + p.y * m.d + m.ty};
}
V ToUser(const PDIStrokeState* st, V p) {
  const PDIMatrix& m = st->inverse;
  return {p.x * m.a + p.y * m.c + m.tx, p.x * m.b + p.y * m.d + m.ty};
}

bool Add(PDIStrokeState* st, V p) { return PDIStrokeAddPoint(st, p.x, p.y); }

// Subdivision works on device points, but the outline is kept in user space until PDIStrokeFlush
// when userSpace is set, so each point is mapped back first. The nonzero result stops the
// subdivision once a point cannot be stored.
int32_t AddFlattened(void* user, float x, float y, float, float) {
  auto* st = static_cast<PDIStrokeState*>(user);
  V p{x, y};
  if (st->userSpace) p = ToUser(st, p);
  return Add(st, p) ? 0 : 1;
}

// One cubic of an arc of at most 90 degrees from B to C around P; adds the
// points after B.
void ArcPiece(PDIStrokeState* st, V p, V b, V c) {
  const V e = Unit(b - p), f = Unit(c - p);
  // For unit vectors at angle t, half the length of the sum is cos(t/2) and half the length of the
  // difference is sin(t/2); at 90 degrees both are 0.7071.
  const double cosHalf = Len(e + f) / 2, sinHalf = Len(e - f) / 2;
  const double d = Dot(e, f);
  // Removing from f its part along e leaves the tangent at B that points towards C; tf is the same
  // at C, pointing back towards B.
  const V te = Unit(f - e * d), tf = Unit(e - f * d);
  // With hardly any angle between the ends the division by sinHalf below would blow up, so the end
  // point alone is added.
  if (sinHalf < 1e-9 || Len(te) == 0) {
    Add(st, c);
    return;
  }
  // Handle length of the usual cubic approximation of an arc. At 90 degrees it is 0.2929 x 1.3333
  // / 0.7071, about 0.552 of the half width.
  const double k = (1 - cosHalf) * (4.0 / 3.0) * st->hw / sinHalf;
  V pts[4] = {b, b + te * k, c + tf * k, c};
  // The flatness is applied to device coordinates, so the control points are converted before
  // subdividing.
  if (st->userSpace)
    for (V& q : pts) q = ToDevice(st, q);
  const PDIPathPoint dp[4] = {{float(pts[0].x), float(pts[0].y)},
                              {float(pts[1].x), float(pts[1].y)},
                              {float(pts[2].x), float(pts[2].y)},
                              {float(pts[3].x), float(pts[3].y)}};
  const PDICurveSubdivision sub{AddFlattened, 0, st->flatness, st};
  // The result can be dropped: the callback is nonzero only when a point could not be added, and
  // PDIStrokeAddPoint has then set st->failed.
  PDICurveSubdivide(st->state->memory, &sub, dp);
}

// The round arc from B to C around P (B already added). `bulge` is the
// direction the arc passes when B and C are opposite.
void ArcTo(PDIStrokeState* st, V p, V b, V c, V bulge) {
  V db = b, dc = c;
  if (st->userSpace) {
    db = ToDevice(st, b);
    dc = ToDevice(st, c);
  }
  // Both ends fall in the same device pixel, so a straight step replaces the arc.
  if (std::floor(db.x) == std::floor(dc.x) && std::floor(db.y) == std::floor(dc.y)) {
    Add(st, c);
    return;
  }
  const V e = Unit(b - p), f = Unit(c - p);
  // A negative dot product means more than 90 degrees, too much for one ArcPiece, so the arc is
  // split at its middle direction. For opposite ends, such as (1,0) and (-1,0), the sum vanishes
  // and only bulge can tell which side to pass.
  if (Dot(e, f) < 0) {
    V mid = e + f;
    mid = Len(mid) < 1e-9 ? Unit(bulge) : Unit(mid);
    const V m = p + mid * st->hw;
    ArcPiece(st, p, b, m);
    ArcPiece(st, p, m, c);
  } else {
    ArcPiece(st, p, b, c);
  }
}

void ArcJoin(PDIStrokeState* st, V p, V b, V c, V bulge) {
  Add(st, b);
  ArcTo(st, p, b, c, bulge);
}

inline bool Same(V a, V b) { return a.x == b.x && a.y == b.y; }

// Intersection of the line through a with direction r and the line through c
// with direction q; false when they are parallel.
bool LineCross(V a, V r, V c, V q, V* out) {
  const double d = Cross(r, q);
  // Only an exactly zero determinant is caught here; nearly parallel lines that overflow are
  // caught by the finite test on the result.
  if (d == 0 || !std::isfinite(d)) return false;
  const double s = Cross(c - a, q) / d;
  *out = a + r * s;
  return std::isfinite(out->x) && std::isfinite(out->y);
}

}  // namespace

// Failure is recorded in st->failed, so the builders can ignore the result and PDIStrokeFlush
// still stops the stroke.
bool PDIStrokeAddPoint(PDIStrokeState* st, double x, double y) {
  PDIArray& a = st->points;
  if (a.count >= a.capacity && PDIArrayGrow(st->state->memory, &a, 1) != 0) {
    st->failed = 10;
    return false;
  }
  static_cast<PDIPathPoint*>(a.elements)[a.count++] = PDIPathPoint{float(x), float(y)};
  return true;
}

// Adds the end of the outline from P - n round to P + n. With P at the origin and n = (0,1), t is
// (-1,0): a flat cap adds (0,-1), (0,1); a square one puts (-1,-1), (-1,1) between them; a
// triangle puts (-1,0) there.
void PDIStrokeCap(PDIStrokeState* st, double px, double py, double nx, double ny, int32_t cap) {
  const V p{px, py}, n{nx, ny};
  if (Len(n) == 0) {
    Add(st, p);
    return;
  }
  const V t{-n.y, n.x};  // outward, along the segment
  switch (cap & 3) {
    case PDI_CAP_FLAT:
      Add(st, p - n);
      Add(st, p + n);
      break;
    case PDI_CAP_ROUND:
      Add(st, p - n);
      // For a line less than one device pixel wide the arcs are replaced by the two corners of a
      // square cap.
      if (st->hwDevice < 0.5f) {
        Add(st, p - n + t);
        Add(st, p + n + t);
      } else {
        // Two quarter arcs meet at the tip P + t, so neither needs splitting in ArcTo.
        ArcTo(st, p, p - n, p + t, t);
        ArcTo(st, p, p + t, p + n, t);
      }
      break;
    case PDI_CAP_SQUARE:
      Add(st, p - n);
      Add(st, p - n + t);
      Add(st, p + n + t);
      Add(st, p + n);
      break;
    default:
      Add(st, p - n);
      Add(st, p + t);
      Add(st, p + n);
      break;
  }
}

// Tries the cases from special to general, and each one that applies adds its points and returns.
// Hairlines and coinciding curve pieces come first, then reversals, parallel edges, edges that
// really cross (inner side), short inner edges, and last the outer corner shaped by the join code.
void PDIStrokeJoin(PDIStrokeState* st, double px, double py, double ax, double ay, double bx, double by, double cx,
                   double cy, double dx, double dy, double nInX, double nInY, double nOutX, double nOutY,
                   int32_t inKind, int32_t outKind, bool collinearPush) {
  const V p{px, py};
  V a{ax, ay}, b{bx, by}, c{cx, cy}, d{dx, dy};
  const V nIn{nInX, nInY}, nOut{nOutX, nOutY};
  const double hw = st->hw;
  // Without width both sides fall on the centerline. This also keeps 1 / hw below from dividing by
  // zero.
  if (hw == 0) {
    Add(st, b);
    return;
  }
  const bool same = Same(b, c);
  // Between the pieces of one flattened curve: round on the outer side.
  const bool curve = inKind == 0 && outKind == 0;
  if (curve && same) {
    Add(st, b);
    return;
  }
  const int32_t join = curve ? PDI_JOIN_ROUND : st->join;
  // Degenerate edges become short edges along the segment's direction.
  if (std::fabs(a.x - b.x) <= 0.001 && std::fabs(a.y - b.y) <= 0.001) a = b - Forward(nIn);
  // Left at zero length, an edge would have no direction and the corner would pass for parallel
  // edges further down.
  if (std::fabs(c.x - d.x) <= 0.001 && std::fabs(c.y - d.y) <= 0.001) d = c + Forward(nOut);
  const V dirIn = Unit(b - a);
  // With returnFlag set the cut join is limited to the half width itself. For hw 2 and a miter
  // limit of 10, limit2 is then 4 instead of 400.
  const double limit2 = (join == PDI_JOIN_MITER_CUT && st->returnFlag) ? hw * hw : double(st->miterLimit2);
  bool reversal = false;
  if (join == PDI_JOIN_MITER_CUT) {  // never for curve pieces: their join is round
    const V ui = nIn * (1 / hw), uo = nOut * (1 / hw);
    if (inKind == 0 && outKind == 1) {
      if (same) {
        Add(st, b);
        return;
      }
      // Opposite normals mean that the second curve leaves back along the first.
      if (std::fabs(ui.x + uo.x) < 0.01 && std::fabs(ui.y + uo.y) < 0.01) {
        reversal = true;  // a cusp: squared off like a reversal
      } else if (Dot(ui, uo) > std::cos(15.0 * M_PI / 180.0)) {
        ArcJoin(st, p, b, c, dirIn);
        return;
      }
    } else if (inKind == 2 && outKind == 2) {
      if (same) {
        Add(st, b);
        return;
      }
      // The same test for two lines, with a tolerance ten times tighter.
      reversal = std::fabs(ui.x + uo.x) < 0.001 && std::fabs(ui.y + uo.y) < 0.001;
    }
  }
  if (reversal) {
    // Both corners move on in the arriving direction by the limit distance, which closes the turn
    // with a square end; hw 2 and miter limit 10 give 20.
    const double l = std::sqrt(limit2);
    Add(st, b + dirIn * l);
    Add(st, c + dirIn * l);
    return;
  }
  const V r = b - a, q = d - c;
  const V ur = Unit(r), uq = Unit(q);
  // The cross product of unit vectors is the sine of the turn, so this takes in edges going
  // straight on as well as edges turning back. Their intersection would be too far off or too
  // inexact to use.
  if (std::fabs(Cross(ur, uq)) < 0.001) {
    if (join == PDI_JOIN_ROUND && !same) {
      ArcJoin(st, p, b, c, dirIn);
      return;
    }
    if (join == PDI_JOIN_MITER_CUT && collinearPush) {
      const double l = hw * st->miterLimit;
      b = b + dirIn * l;
      c = c + dirIn * l;
    }
    Add(st, b);
    Add(st, c);
    return;
  }
  const double den = Cross(r, q);
  // s and u place the crossing X along A-B and C-D, 0 at the first point and 1 at the second. For
  // hw 1, a line from (0,0) to (10,0) that turns up to (10,10) has on its inner side A (0,1), B
  // (10,1), C (9,0), D (9,10): X is (9,1), s 0.9, u 0.1, and X alone is the corner.
  const double s = Cross(c - a, q) / den, u = Cross(c - a, r) / den;
  const V x = a + r * s;
  constexpr double kEps = 1e-9;
  if (s >= -kEps && s <= 1 + kEps && u >= -kEps && u <= 1 + kEps) {
    Add(st, x);
    return;
  }
  // If the second line in that example were only 0.5 long, u would be 1 / 0.5 = 2 and X would lie
  // beyond D.
  if (s < 0 || u > 1) {
    // The inner side of short edges goes through the centre. An arc here
    // would wind against the outline and leave a hole under the nonzero rule.
    Add(st, b);
    Add(st, p);
    Add(st, c);
    return;
  }
  const V xp = x - p;
  // Compared squared, like limit2. A right angle with hw 1 has X at (1,-1) from P or a turn of it,
  // so miter2 is 2: a limit of 10 (100) keeps the point, a limit of 1 does not.
  const double miter2 = Dot(xp, xp);
  switch (join) {
    case PDI_JOIN_ROUND:
      ArcJoin(st, p, b, c, dirIn);
      return;
    case PDI_JOIN_BEVEL:
      Add(st, b);
      Add(st, c);
      return;
    case PDI_JOIN_MITER_CUT: {
      if (miter2 <= limit2) {
        Add(st, x);
        return;
      }
      // Cut by the line across X - P at the limit's distance from P.
      const V w = Unit(xp);
      const V cutAt = p + w * std::sqrt(limit2);
      const V along{-w.y, w.x};
      V e1, e2;
      // The two cut points stay on the edge lines, so the sides of the miter run straight up to
      // the cut. If no usable crossing is found the join falls back to a bevel.
      if (LineCross(a, r, cutAt, along, &e1) && LineCross(c, q, cutAt, along, &e2)) {
        Add(st, e1);
        Add(st, e2);
      } else {
        Add(st, b);
        Add(st, c);
      }
      return;
    }
    default:
      if (miter2 <= limit2) {
        Add(st, x);
      } else {
        Add(st, b);
        Add(st, c);
      }
      return;
  }
}

// Ends every polygon: the builders only collect points, and here they are mapped to device space
// in place, handed over and cleared.
bool PDIStrokeFlush(PDIStrokeState* st) {
  if (st->failed) return false;
  PDIArray& a = st->points;
  const int32_t n = a.count;
  // An empty outline is a success and never reaches the callback.
  if (n == 0) return true;
  auto* pts = static_cast<PDIPathPoint*>(a.elements);
  if (st->userSpace) {
    for (int32_t i = 0; i < n; ++i) {
      const V d = ToDevice(st, V{pts[i].x, pts[i].y});
      pts[i] = {float(d.x), float(d.y)};
    }
  }
  if (st->state->contextKind == 6) {
    for (int32_t i = 0; i < n; ++i) {
      for (float* v : {&pts[i].x, &pts[i].y}) {
        const float r = std::nearbyint(*v);
        // Coordinates within 0.01 of a whole number are snapped to it: 3.995 becomes 4, 3.98
        // stays.
        if (std::fabs(*v - r) <= 0.01f) *v = r;
      }
    }
  }
  // Turns the winding round: the receiver gets the outline in the opposite order to the one it was
  // built in.
  std::reverse(pts, pts + n);
  const PDIStatus rc = st->callback(st->state, pts, n);
  // Cleared whatever the callback answered; the storage is kept for the next polygon.
  a.count = 0;
  if (rc != 0) {
    st->failed = 10;
    return false;
  }
  return true;
}

namespace {

struct Cubic {
  double x[4], y[4];
  int32_t depth;
};

bool IsFlat(const Cubic& c, double f) {
  // The box test comes first because a control point on the chord's line but beyond its ends, such
  // as (15,0) for a chord from (0,0) to (10,0), has no deviation and would pass as flat.
  const double x0 = std::min(c.x[0], c.x[3]) - f, x1 = std::max(c.x[0], c.x[3]) + f;
  const double y0 = std::min(c.y[0], c.y[3]) - f, y1 = std::max(c.y[0], c.y[3]) + f;
  for (int i = 1; i <= 2; ++i)
    if (c.x[i] < x0 || c.x[i] > x1 || c.y[i] < y0 || c.y[i] > y1) return false;
  const double dx = c.x[3] - c.x[0], dy = c.y[3] - c.y[0];
  for (int i = 1; i <= 2; ++i) {
    double dev;
    // Deviation is measured along the axis in which the chord is shorter. That avoids a square
    // root, is never less than the true distance from the chord, and keeps the divisor the larger
    // of the two differences.
    if (std::fabs(dx) >= std::fabs(dy)) {
      if (dx == 0) continue;  // both ends meet: the box decides
      dev = c.y[i] - (c.y[0] + (c.x[i] - c.x[0]) * dy / dx);
    } else {
      dev = c.x[i] - (c.x[0] + (c.y[i] - c.y[0]) * dx / dy);
    }
    if (std::fabs(dev) > f) return false;
  }
  return true;
}

}  // namespace

int32_t PDICurveSubdivide(PMContext*, const PDICurveSubdivision* sub, const PDIPathPoint pts[4]) {
  constexpr int32_t kMaxDepth = 10;
  // A split replaces the top entry and adds one, so the stack holds at most one entry more than
  // the depth, 11 at depth 10.
  Cubic stack[kMaxDepth + 2];
  int32_t top = 0;
  for (int i = 0; i < 4; ++i) {
    stack[0].x[i] = pts[i].x;
    stack[0].y[i] = pts[i].y;
  }
  stack[0].depth = 0;
  const double f = sub->flatness > 0 ? sub->flatness : 1.0;
  while (top >= 0) {
    Cubic c = stack[top];
    if (c.depth >= kMaxDepth || IsFlat(c, f)) {
      --top;
      float nx = 0, ny = 0;
      if (sub->wantsNormals) {
        double tx = c.x[3] - c.x[0], ty = c.y[3] - c.y[0];
        // An undivided curve takes its normal from the chord, not from its end tangent.
        if (c.depth > 0) {
          // The tangent at the end: the last control point that differs from it.
          for (int i = 2; i >= 0; --i) {
            if (std::fabs(c.x[3] - c.x[i]) > 1e-4 || std::fabs(c.y[3] - c.y[i]) > 1e-4) {
              tx = c.x[3] - c.x[i];
              ty = c.y[3] - c.y[i];
              break;
            }
          }
        }
        const double l = std::hypot(tx, ty);
        if (l > 0) {
          nx = float(-ty / l);
          ny = float(tx / l);
        }
      }
      if (int32_t rc = sub->callback(sub->user, float(c.x[3]), float(c.y[3]), nx, ny)) return rc;
      continue;
    }
    Cubic l{}, r{};
    for (int k = 0; k < 2; ++k) {
      double* s = k ? c.y : c.x;
      double* lo = k ? l.y : l.x;
      double* hi = k ? r.y : r.x;
      // Halving by repeated midpoints: 0, 0, 8, 8 gives 0, 4, 8, then 2, 6, then 4. The last value
      // ends one half and starts the other, so no gap can open.
      const double p01 = (s[0] + s[1]) / 2, p12 = (s[1] + s[2]) / 2, p23 = (s[2] + s[3]) / 2;
      const double p012 = (p01 + p12) / 2, p123 = (p12 + p23) / 2, m = (p012 + p123) / 2;
      lo[0] = s[0];
      lo[1] = p01;
      lo[2] = p012;
      lo[3] = m;
      hi[0] = m;
      hi[1] = p123;
      hi[2] = p23;
      hi[3] = s[3];
    }
    l.depth = r.depth = c.depth + 1;
    // The right half goes below the left, so end points reach the callback in order along the
    // curve.
    stack[top] = r;
    stack[++top] = l;
  }
  return 0;
}
