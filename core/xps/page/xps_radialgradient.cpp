// The radial gradient brush: element handlers and painting. The gradient is
// the family of ellipses centred at GradientOrigin + t (Center -
// GradientOrigin) with radii t RadiusX, t RadiusY; painting finds the range of
// t over the clip box and fills rings from the outside in, each in one colour,
// merging rings of equivalent colour.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/state/xpsnextafter.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_gradient.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/xps_job.h"
#include "platform/diag.h"

// Paints a radial gradient brush and connects it to the gradient element handling shared with
// other brush kinds. TakeGeometry copies the parsed points and radii into the brush, and kKind
// hands that function and the draw routine to the shared start and end code. At paint time
// XPSRadialGradientDraw fills a Painter with the geometry, transform and clip box, has Range
// compute tmin and tmax, and then calls Paint. From there Paint runs Cycle per gradient period,
// Cycle runs Walk per pair of stops, and Walk calls Ring and Fill per colour. Range must come
// before Paint, because the walk is cut to tmin and tmax. Errors collect in the Painter's failed
// field, which the later steps test before painting more.
#define SOURCE "xps\\xps_radialgradient"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Bits of the record's present mask. TakeGeometry tests them before it reads the matching
// attribute field.
constexpr uint32_t kCenter = 1u << 6, kOrigin = 1u << 7, kRadiusX = 1u << 8, kRadiusY = 1u << 9;

void Clamp(RMColorSpec* c) {
  c->alpha = std::clamp(c->alpha, 0.0f, 1.0f);
  for (float& v : c->components) v = std::clamp(v, 0.0f, 1.0f);
}

// Linear blend in double precision: t = 0 gives a and t = 1 gives b. The whole of a is copied
// first, so anything besides alpha and the eight components comes from a. For the same reason out
// must not be the object passed as b, which would be overwritten before it is read.
void Mix(const RMColorSpec& a, const RMColorSpec& b, double t, RMColorSpec* out) {
  *out = a;
  out->alpha = float(a.alpha + t * (double(b.alpha) - a.alpha));
  for (int k = 0; k < 8; ++k) out->components[k] = float(a.components[k] + t * (double(b.components[k]) - a.components[k]));
}

// State for painting one brush once. The caller fills in the geometry, ctm, clip box and device
// unit, then calls Range and Paint in that order. Once failed is set, it holds the result code
// that the draw routine returns.
struct Painter {
  PDIState* s;
  XPSJob* job;
  RMInfo* cc;
  int32_t objectType;
  const GradientStopCollector* stops;
  PDIMatrixD ctm;
  double ox, oy, cx, cy, rx, ry;
  // F and E are the offset from the origin to the centre, and A is the leading coefficient of the
  // quadratic that T solves. For nonzero radii A is negative when the origin lies inside the t = 1
  // ellipse, zero when it lies on it and positive outside. With the origin at 0,0, the centre at
  // 20,0 and both radii 10, A is 200 * 200 - 100 * 100 = 30000.
  double F, E, A;
  double x0, y0, x1, y1;  // clip box in user space
  double ux, uy;          // one device unit in user units
  double tmin = 0, tmax = 0;
  int32_t failed = 0;
  bool precision = false;

  double DeviceLength(double vx, double vy) const {
    double dx = vx, dy = vy;
    PDIRdtransformD(s, &dx, &dy, &ctm);
    return std::hypot(dx, dy);
  }

  // t of a point, or -1 when it has none.
  double T(double x, double y) const {
    const double X = x - ox, Y = y - oy;
    const double B = rx * rx * E * Y + ry * ry * F * X;
    const double C = ry * ry * X * X + rx * rx * Y * Y;
    // Without the square term the equation is 2 B t = C, which has one root. A negative root does
    // not count as a t.
    if (A == 0) return B == 0 ? -1 : std::max(-1.0, C / (2 * B) < 0 ? -1.0 : C / (2 * B));
    const double q = X * E - Y * F;
    const double q2 = q * q;
    // B² - A C reduces to rx² ry² (C - q²), so the sign of D decides whether real roots exist.
    // This form avoids subtracting the much larger products B² and A C.
    double D = C - q2;
    if (D < 0) {
      // A slightly negative D can be pure rounding for a point on a tangent line. C and q2 are
      // each moved one representable step towards the other, and if they then meet or pass, D
      // counts as zero. Otherwise the point is truly outside all ellipses.
      const double p = XPSNextAfter(C, q2);
      const double r = XPSNextAfter(q2, p);
      if (p - r < 0) return -1;
      D = 0;
    }
    const double w = D > 0 ? rx * ry * std::sqrt(D) : 0;
    if (w != 0) {
      const double a = (B - w) / A, b = (B + w) / A;
      // Dividing by a negative A swaps the order of the roots, hence the min and max. Of two
      // positive roots the smaller is returned; with one root on each side of zero it is the
      // positive one.
      const double small = std::min(a, b), large = std::max(a, b);
      if (small > 0) return small;
      if (small == 0) return 0;
      return large >= 0 ? large : -1;
    }
    const double one = B / A;
    return one >= 0 ? one : -1;
  }

  // A crossing on an edge: along is the coordinate along the edge; the t, or
  // -1. A failing solve is tried once more one unit in the last place
  // towards `direction` (+1 up, -1 down); without a direction (0: the
  // coefficients give none) it is a precision failure. Unsolved tells that
  // no t came out.
  double Crossing(bool horizontal, double along, double fixed, int direction, bool* unsolved) {
    // The points tried here lie on tangent lines, where D is zero in exact arithmetic, so rounding
    // alone can leave T without an answer. That is what the second try is for. Unsolved is only
    // ever set to true, so the caller has to clear it beforehand.
    auto solve = [&](double c) { return horizontal ? T(c, fixed) : T(fixed, c); };
    double t = solve(along);
    if (t >= 0) return t;
    if (direction == 0) {
      precision = true;
      return -1;
    }
    t = solve(XPSNextAfter(along, direction > 0 ? HUGE_VAL : -HUGE_VAL));
    if (t < 0) *unsolved = true;
    return t;
  }

  // The crossings of the two lines through the origin that touch the t = 1
  // ellipse with one edge line; the largest t found, or -1.
  double EdgeCrossings(bool horizontal, double fixed, double lo, double hi) {
    // Exchanging the axes turns a vertical edge into a horizontal one.
    const double o1 = horizontal ? ox : oy, o2 = horizontal ? oy : ox;
    const double f = horizontal ? F : E, e = horizontal ? E : F;
    const double r1 = horizontal ? rx : ry, r2 = horizontal ? ry : rx;
    const double Y = fixed - o2;
    // On the edge line, D = 0 becomes K X² + 2 e f Y X + (r1² - f²) Y² = 0, where X is the
    // distance from o1. A quarter of its discriminant is Y² A, which is why the square root of A
    // appears in the general solution below.
    const double K = r2 * r2 - e * e;
    double xs[2];
    int n = 0;
    // Which way a crossing that cannot be solved is moved: 0 two crossings
    // (by K, relative to the other one), else the direction itself.
    int nudge = 0;
    if (A == 0) {
      // Both formulas below divide by f and by r2. With f zero the tangent at the origin runs
      // parallel to this edge, so there is no crossing to find.
      if (f * r2 == 0) return -1;
      const double u = DeviceLength(horizontal ? 1 : 0, horizontal ? 0 : 1);
      // With the origin on the ellipse the two tangents fall together, and on that line B is zero,
      // so T has no answer. Two points on either side of it are tried instead. Their distance from
      // the line is scaled by b, which gets smaller as f covers more device units.
      const double b = std::sqrt(1 / (1 + std::fabs(2 * f * u)));
      xs[n++] = o1 - r1 * r1 * (e + r2 * b) * Y / (r2 * r2 * f);
      xs[n++] = o1 - r1 * r1 * (e - r2 * b) * Y / (r2 * r2 * f);
    } else {
      const double sq = std::sqrt(std::max(0.0, A));
      // With K zero the quadratic loses its square term and leaves one crossing. If e f is zero as
      // well, the remaining division is impossible and the whole range calculation fails with a
      // data error.
      if (K == 0) {
        if (e * f == 0) {
          failed = XPS_E_DATA_VALUE;
          return -1;
        }
        xs[n++] = o1 - Y * (r1 * r1 - f * f) / (2 * e * f);
        nudge = Y * e * f >= 0 ? 1 : -1;
      } else if (r1 * r1 == f * f) {
        xs[n++] = o1;
        xs[n++] = o1 - Y * e * f / K;
      } else if (sq != 0) {
        xs[n++] = o1 - (e * f + sq) * Y / K;
        xs[n++] = o1 - (e * f - sq) * Y / K;
      } else {
        xs[n++] = o1 - e * f * Y / K;
        nudge = xs[0] >= 0 ? 1 : -1;  // away from zero
      }
    }
    double best = -1;
    for (int i = 0; i < n; ++i) {
      // The ends of the edge are excluded because Range has already solved the corners. Written as
      // a negation, the test also drops a NaN crossing.
      if (!(xs[i] > lo && xs[i] < hi)) continue;
      int direction = nudge;
      if (n == 2) {
        // Towards the other crossing when K is negative, else away from it;
        // crossings that coincide give no direction.
        const double other = xs[1 - i];
        // Example: crossings at 2 and 8 with K negative. For the one at 2 the other is greater,
        // both sides of the comparison are true, and the direction is 1, up towards 8. With K
        // positive it would be -1.
        direction = other == xs[i] || std::isnan(other) ? 0 : ((other > xs[i]) == (K < 0) ? 1 : -1);
      }
      bool unsolved = false;
      const double t = Crossing(horizontal, xs[i], fixed, direction, &unsolved);
      if (unsolved && A == 0) precision = true;
      best = std::max(best, t);
    }
    return best;
  }

  // The range of t over the clip box; 0 or a result code.
  int32_t Range() {
    int corners = 0;
    double best = -1;
    for (double x : {x0, x1})
      for (double y : {y0, y1}) {
        const double t = T(x, y);
        if (t >= 0) ++corners, best = std::max(best, t);
      }
    // With the origin strictly inside the t = 1 ellipse every corner has a t, and the largest is
    // at a corner. Otherwise the ellipses cover only part of the plane, and the largest t may lie
    // where the border of that part cuts an edge of the box.
    if (corners < 4) {
      best = std::max(best, EdgeCrossings(true, y0, x0, x1));
      best = std::max(best, EdgeCrossings(true, y1, x0, x1));
      best = std::max(best, EdgeCrossings(false, x0, y0, y1));
      best = std::max(best, EdgeCrossings(false, x1, y0, y1));
      if (failed) return failed;
      if (precision) {
        KeshDiagPrintf("Warning: Precision error in determining gradient-stop boundries.\n");
        return XPS_E_LIMIT;
      }
    }
    // No ellipse reaches the box, or t has no usable bound. Both limits become zero, which is not
    // an error: Paint then runs no repeat or reflect cycles.
    if (best < 0 || !std::isfinite(best)) {
      tmin = tmax = 0;
      return 0;
    }
    tmax = best;
    // tmin: the smallest t whose ellipse's bounding box reaches the box.
    double t = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // The right side of the ellipse at t is at ox + t (F + rx). With ox = 0, F = 5, rx = 10 and
      // x0 = 30, it first touches the box at t = 30 / 15 = 2. The other three tests do the same
      // for the remaining sides, and t only ever rises.
      if (F > 0 && ox + t * (F + rx) < x0) t = std::max(t, (x0 - ox) / (F + rx));
      if (F < 0 && ox + t * (F - rx) > x1) t = std::max(t, (x1 - ox) / (F - rx));
      if (E > 0 && oy + t * (E + ry) < y0) t = std::max(t, (y0 - oy) / (E + ry));
      if (E < 0 && oy + t * (E - ry) > y1) t = std::max(t, (y1 - oy) / (E - ry));
    }
    // With the centre at t in a corner region of the box, the nearest corner
    // is the first point the ellipses reach.
    const double ccx = ox + t * F, ccy = oy + t * E;
    if ((ccy < y0 || ccy > y1) && (ccx < x0 || ccx > x1)) {
      const double kx = ccx < x0 ? x0 : x1, ky = ccy < y0 ? y0 : y1;
      const double tc = T(kx, ky);
      // An ellipse without area cannot contain the corner, and testing for that first avoids
      // dividing by zero. If the corner is already inside the ellipse at t, t must not be raised.
      const bool outside = !(t * rx > 0 && t * ry > 0) ||
                           std::pow((kx - ccx) / (t * rx), 2) + std::pow((ky - ccy) / (t * ry), 2) > 1;
      if (tc >= 0 && tc > t && outside) t = tc;
    }
    tmin = std::min(t, tmax);
    return 0;
  }

  // Appends the ellipse at t to the current path without painting it. An ellipse with no area or
  // with infinite radii is left out and still counts as success; false means a PDI error, with
  // failed already set.
  bool Ellipse(double t) {
    const double r1 = t * rx, r2 = t * ry;
    if (!(r1 > 0 && r2 > 0) || !std::isfinite(r1 + r2)) return true;
    if (PDIStatus p = PDIRellipse(s, float(ox + t * F), float(oy + t * E), float(r1), float(r2)); p != 0) {
      REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIRellipse() failed with PDI error %d (0x%0x)", int(p),
             unsigned(p));
      failed = XPS_E_PDI;
      return false;
    }
    return true;
  }

  // Fills the current path by the even-odd rule, so two nested outlines paint only the area
  // between them. Alpha is read before the colour is set and put back afterwards even on error, so
  // that one ring's alpha does not carry over into the next. The path is cleared on every outcome,
  // and an earlier error code is kept.
  bool Fill(const RMColorSpec& color) {
    const float alpha = PDIRgetCA(s);
    RMColorSpec c = color;
    int32_t rc = XPSSetColor(job, cc, objectType, &c);
    if (rc == 0) {
      if (PDIStatus p = PDIReofill(s); p != 0) {
        REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIReofill() failed with PDI error %d (0x%0x)", int(p),
               unsigned(p));
        rc = XPS_E_PDI;
      }
    }
    PDIRnewpath(s);
    if (PDIStatus a = PDIRsetCA(s, alpha); a != 0) {
      REPORT(job, XPS_E_PDI, "PDIRsetCA() failed with PDI error %d (0x%0x)", int(a), unsigned(a));
      if (rc == 0) rc = XPS_E_PDI;
    }
    if (rc != 0 && !failed) failed = rc;
    return rc == 0;
  }

  // The clip box less the ellipse at t, in one colour.
  void Outside(double t, const RMColorSpec& color) {
    if (failed) return;
    // Box and ellipse share one path, so the even-odd fill leaves the ellipse as a hole. If the
    // ellipse is empty, the whole box is painted. Parts of the ellipse beyond the box lie outside
    // the clip.
    PDIRnewpath(s);
    PDIStatus p = PDIRmoveto(s, float(x0), float(y0));
    if (p == 0) p = PDIRlineto(s, float(x1), float(y0));
    if (p == 0) p = PDIRlineto(s, float(x1), float(y1));
    if (p == 0) p = PDIRlineto(s, float(x0), float(y1));
    if (p == 0) p = PDIRclosepath(s);
    if (p != 0) {
      REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIReofill() failed with PDI error %d (0x%0x)", int(p),
             unsigned(p));
      failed = XPS_E_PDI;
      return;
    }
    if (Ellipse(t)) Fill(color);
  }

  // The ring between two ellipses, or the whole outer one when the inner is
  // too small; true when the rings have become too small to go on.
  bool Ring(double outer, double inner, const RMColorSpec& color) {
    if (failed) return true;
    PDIRnewpath(s);
    // An inner ellipse with a radius of at most one device unit is dropped, and the outer one is
    // then filled solid, which leaves no pinhole at the origin.
    if (!(inner * rx <= ux || inner * ry <= uy) && !Ellipse(inner)) return true;
    if (!Ellipse(outer)) return true;
    Fill(color);
    return outer * rx <= ux / 4 || outer * ry <= uy / 4;
  }

  // From the outer t `to` (colour a) to the inner t `ti` (colour b).
  void Walk(double to, double ti, const RMColorSpec& a, const RMColorSpec& b) {
    if (failed) return;
    double outer, inner;
    if (tmax <= ti) {
      outer = inner = ti;
    } else {
      if (to <= tmin) return;  // wholly inside the smallest visible ellipse
      // Cuts the segment to the visible range. With to = 1, ti = 0, tmax = 0.8 and tmin = 0.2, the
      // rings run from 0.8 to 0.2, and the end colours below are taken 0.2 and 0.8 of the way from
      // a to b.
      outer = std::min(to, tmax);
      inner = std::max(ti, tmin);
    }
    const double span = outer - inner;
    double L = DeviceLength((std::fabs(cx - ox) + rx) * span, (std::fabs(cy - oy) + ry) * span);
    const double diagonal = DeviceLength(x1 - x0, y1 - y0);
    L = std::min(L, diagonal);
    if (diagonal <= 1) outer = inner;
    // About one step per device unit that the outline travels, with the diagonal of the clip box
    // as the upper limit. A length of 37.6 gives 37 steps; a length that is below one or not
    // finite gives a single step.
    const double steps = std::isfinite(L) && L >= 1 ? std::floor(L) : 1;
    RMColorSpec co, ci;
    const double whole = to - ti;
    Mix(a, b, whole != 0 ? (to - outer) / whole : 0, &co);
    Mix(a, b, whole != 0 ? (to - inner) / whole : 1, &ci);
    Clamp(&co);
    const double dt = (outer - inner) / steps;
    RMColorSpec ring = co, current = co;
    double ringOuter = outer;
    for (double k = 1; k < steps && !failed; ++k) {
      Mix(co, ci, k / steps, &current);
      Clamp(&current);
      int32_t eq = 0;
      // Each step is compared with the colour that began the current ring, not with the previous
      // step, so small differences cannot add up unnoticed. While the colours match, ringOuter
      // stays put and the ring grows inwards. A failed comparison is reported and treated as a
      // difference.
      const int32_t rc = XPSColorsEquivalent(job, &current, &ring, cc, XPS_RADIAL_GRADIENT_TOLERANCE, &eq);
      if (rc != 0) REPORT(job, rc, "XPSColorsEquivalent returned an error");
      if (rc == 0 && eq) continue;
      const double here = outer - k * dt;
      if (Ring(ringOuter, here, ring)) return;
      ringOuter = here;
      ring = current;
    }
    Mix(co, ci, 1, &current);
    Clamp(&current);
    Ring(ringOuter, inner, current);
  }

  // One cycle over t = lo..hi, from the larger t to the smaller.
  void Cycle(double lo, double hi, bool mirrored) {
    if (rx == 0 && ry == 0) return;
    const XPSGradientStop* st = stops->packed;
    const int32_t n = stops->stopCount;
    const double w = hi - lo;
    if (!mirrored) {
      // Neighbouring stops at the same offset are a sharp colour change and span no area. The
      // others go from the highest offset down, which relies on the stops being sorted by offset.
      for (int32_t j = n - 1; j > 0 && !failed; --j)
        if (st[j].offset != st[j - 1].offset)
          Walk(lo + st[j].offset * w, lo + st[j - 1].offset * w, st[j].color, st[j - 1].color);
    } else {
      // In a mirrored cycle offset 0 lies at hi, so the stops are taken upwards to keep moving
      // from the larger t to the smaller. In the cycle from 1 to 2, offset 0.25 falls at t = 1.75.
      for (int32_t j = 0; j + 1 < n && !failed; ++j)
        if (st[j].offset != st[j + 1].offset)
          Walk(hi - st[j].offset * w, hi - st[j + 1].offset * w, st[j].color, st[j + 1].color);
    }
  }

  void Paint(int32_t spread) {
    const XPSGradientStop& first = stops->packed[0];
    const XPSGradientStop& last = stops->packed[stops->stopCount - 1];
    const bool focusInside = rx != 0 && ry != 0 &&
                             std::pow((ox - cx) / rx, 2) + std::pow((oy - cy) / ry, 2) < 1;
    if (spread == XPS_SPREAD_PAD) {
      Outside(1, last.color);
      Cycle(0, 1, false);
      return;
    }
    if (spread != XPS_SPREAD_REFLECT && spread != XPS_SPREAD_REPEAT) return;
    // With the origin inside the ellipse, the one at tmax covers the whole box. Otherwise there
    // are points that no ellipse reaches, and they get one flat colour.
    if (!focusInside) Outside(tmax, spread == XPS_SPREAD_REFLECT ? first.color : last.color);
    // Cycles thinner than a device pixel: their area once, in the mean colour of a cycle.
    if (DeviceLength(std::fabs(cx - ox) + rx, std::fabs(cy - oy) + ry) < 1) {
      if (rx == 0 && ry == 0) return;
      RMColorSpec mean;
      XPSGradientMeanColor(stops, &mean);
      Ring(tmax, 0, mean);
      return;
    }
    const double top = std::ceil(tmax);
    // The cycle from i - 1 to i is mirrored when i is even. With tmax = 2.3 and tmin = 1.4, top is
    // 3: cycle 3 is painted plain, cycle 2 mirrored, and the loop ends at 1 because that cycle
    // lies below tmin.
    bool mirrored = spread == XPS_SPREAD_REFLECT && std::fmod(top, 2.0) == 0;
    for (double i = top; std::floor(tmin) < i && !failed; --i) {
      Cycle(i - 1, i, mirrored);
      if (spread == XPS_SPREAD_REFLECT) mirrored = !mirrored;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- paint

PDIStatus XPSRadialGradientDraw(PDIState* s, RMInfo* colorContext, void* data, RMInfo*) {
  auto* b = static_cast<XPSRadialGradientBrush*>(data);
  XPSGradientPaint paint{};
  PDIStatus result = 0;
  if (!XPSGradientPaintBegin(s, colorContext, b ? &b->gradient : nullptr, &paint, &result)) return result;
  XPSJob* job = paint.job;

  Painter g{};
  g.s = s;
  g.job = job;
  g.cc = colorContext;
  g.objectType = colorContext ? colorContext->objectType : XPS_OBJECT_GRAPHICS;
  g.stops = paint.stops;
  PDIRcurrentmatrixD(s, &g.ctm);
  g.ox = b->originX, g.oy = b->originY, g.cx = b->centerX, g.cy = b->centerY;
  g.rx = b->radiusX, g.ry = b->radiusY;
  g.F = g.cx - g.ox;
  g.E = g.cy - g.oy;
  g.A = (g.E * g.rx) * (g.E * g.rx) + (g.F * g.ry) * (g.F * g.ry) - (g.rx * g.ry) * (g.rx * g.ry);
  int32_t failed = 0;
  bool visible = true;
  float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  // Status 3 counts as nothing to paint, not as a failure.
  if (PDIStatus p = PDIRclipbbox(s, &bx0, &by0, &bx1, &by1); p == 3) {
    visible = false;
  } else if (p != 0) {
    REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIRclipbbox() failed with PDI error %d (0x%0x)", int(p),
           unsigned(p));
    failed = XPS_E_PDI;
  }
  g.x0 = bx0, g.y0 = by0, g.x1 = bx1, g.y1 = by1;
  // One infinite or NaN value makes the sum non-finite. Such geometry is not painted and raises no
  // error.
  if (!failed && visible && !std::isfinite(g.A + g.x0 + g.y0 + g.x1 + g.y1)) visible = false;
  if (!failed && visible) {
    float ux = 1, uy = 1;
    if (PDIStatus p = PDIRidtransform(s, &ux, &uy, nullptr); p != 0) {
      REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIRidtransform() failed with PDI error %d (0x%0x)",
             int(p), unsigned(p));
      failed = XPS_E_PDI;
    }
    g.ux = std::fabs(ux), g.uy = std::fabs(uy);
  }
  if (!failed && visible) {
    if (int32_t r = g.Range(); r != 0) {
      REPORT(job, r, "Radial Gradient failure to calculate gradient range");
      failed = r;
    }
  }
  bool group = false;
  // Needed as soon as one stop is not fully opaque. The group box is the device clip box rounded
  // outwards, so partly covered pixels at its border are included.
  if (!failed && visible && paint.stops->alphaOne != paint.stops->stopCount) {
    DLColorSpace* blend = nullptr;
    float dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
    if (int32_t r = XPSGetBlendSpace(job, colorContext, &blend, SOURCE,
                                     "Radial gradient brush call to XPSGetDLColorSpaces() failed");
        r != 0) {
      failed = r;
    } else if (PDIStatus p = PDIRclipbboxds(s, &dx0, &dy0, &dx1, &dy1); p != 0) {
      REPORT(job, XPS_E_PDI, "Radial gradient brush call to PDIRclipbboxds() failed with PDI error %d (0x%0x)",
             int(p), unsigned(p));
      // The only path after a successful lookup that does not pass blend on to PDIRbeginGroup, so
      // its reference is dropped here.
      CoreRefRelease(blend);
      failed = XPS_E_PDI;
    } else if (PDIRbeginGroup(s, int32_t(std::floor(dx0)), int32_t(std::floor(dy0)), int32_t(std::ceil(dx1)),
                              int32_t(std::ceil(dy1)), blend, 0, 1) != 0) {
      REPORT(job, XPS_E_LIMIT, "error from PDIRbeginGroup");
      failed = XPS_E_LIMIT;
    } else {
      group = true;
    }
  }
  if (!failed && visible) {
    failed = XPSGradientPaintSetAlpha(&paint, b->gradient.brush.opacity);
    if (!failed) {
      g.Paint(b->gradient.spreadMethod);
      failed = g.failed;
    }
  }
  // Runs after a painting error too, so that a begun group is always closed.
  if (group) PDIRendGroup(s);
  PDIRnewpath(s);
  return XPSGradientPaintEnd(&paint, failed);
}

// ---------------------------------------------------------------- element

namespace {

// Absent radii leave the brush fields as they were, but both points are required. XPSScanPoint
// returning its starting position means that no point was read. The casts need the shared record
// and brush structures to be the first members of the radial ones.
bool TakeGeometry(XPSGradientBrush* brush, XPSElementRecord* record) {
  auto* r = reinterpret_cast<XPSRadialGradientBrushRecord*>(record);
  auto* b = reinterpret_cast<XPSRadialGradientBrush*>(brush);
  const uint32_t p = record->present;
  if (p & kRadiusX) b->radiusX = r->RadiusX;
  if (p & kRadiusY) b->radiusY = r->RadiusY;
  PDIPathPoint center{}, origin{};
  if (!((p & kCenter) && (p & kOrigin) && r->Center && r->GradientOrigin &&
        XPSScanPoint(0, r->Center, &center) != r->Center &&
        XPSScanPoint(0, r->GradientOrigin, &origin) != r->GradientOrigin))
    return false;
  b->centerX = center.x, b->centerY = center.y, b->originX = origin.x, b->originY = origin.y;
  return true;
}

// What the shared gradient code needs to build this kind of brush: the size to allocate, the draw
// and destroy callbacks, the geometry reader and the error texts.
const XPSGradientBrushKind kKind = {sizeof(XPSRadialGradientBrush), PDI_BRUSH_RADIAL, XPSRadialGradientDraw, XPSRadialGradientBrushDestroy,
                                    TakeGeometry, "Failed to allocate XPSRadialGradientBrush", "Failed to create PDI radial gradient brush for XPSRadialGradientBrush", "RadialGradientBrush missing or incorrect Center or GradientOrigin attribute."};

}  // namespace

void XPSRadialGradientBrushDestroy(void* object, void*, void*, void*) {
  XPSGradientBrushRelease(static_cast<XPSGradientBrush*>(object),
                          "Radial gradient brush call to PDIBrushDestroy() failed with PDI error %d (0x%0x)");
}

int32_t XPSRadialGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return XPSGradientBrushStart(parser, record, attributes, kKind);
}

int32_t XPSRadialGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return XPSGradientBrushEnd(parser, record, status, kKind);
}

int32_t XPSRadialGradientBrush_GradientStopsStart(XPSParser* parser, XPSElementRecord* record,
                                                  const char** attributes) {
  return XPSGradientStopsStart(parser, record, attributes);
}
int32_t XPSRadialGradientBrush_GradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return XPSGradientStopsEnd(parser, record, status);
}

XPS_PROPERTY_ELEMENT(RadialGradientBrush, Transform, 5, SOURCE)
