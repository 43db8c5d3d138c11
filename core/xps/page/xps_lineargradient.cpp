// The linear gradient brush: element handlers and painting. The gradient
// axis is cut into bands of whole device pixels along the stepping axis (x or
// y, whichever the gradient moves along more); each band is a parallelogram
// whose sides follow the iso-colour lines, filled in one colour, and
// neighbouring pixels of equivalent colour share one band.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_gradient.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/xps_job.h"

#define SOURCE "xps\\xps_lineargradient"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

constexpr uint32_t kStart = 1u << 6, kEnd = 1u << 7;

// Slanted bands reach this far beyond the box at most.
constexpr double kMaxSkew = double(1 << 24);

void Clamp(RMColorSpec* c) {
  c->alpha = std::clamp(c->alpha, 0.0f, 1.0f);
  for (float& v : c->components) v = std::clamp(v, 0.0f, 1.0f);
}

struct Painter {
  PDIState* s;
  XPSJob* job;
  RMInfo* cc;
  int32_t objectType;
  const GradientStopCollector* stops;
  bool alongX;      // bands step along x
  double x0, y0, x1, y1;  // device clip box, whole pixels
  double skew;      // how far an iso-colour line moves along the stepping axis across the box
  double shift;     // the same, between the two rounded crossings
  double H;         // period along the stepping axis, signed
  double start;     // the start line's first crossing, rounded down
  double frac;      // ... and its fractional part
  double before, after;  // extents beyond the two end lines
  double zoneLo, zoneHi;
  // Walk state: the true position is pos + rem.
  double pos;
  double rem;
  int32_t failed;  // the first failure (XPS result)

  bool Equivalent(RMColorSpec* a, RMColorSpec* b) {
    int32_t eq = 0;
    const int32_t rc = XPSColorsEquivalent(job, a, b, cc, XPS_LINEAR_GRADIENT_TOLERANCE, &eq);
    if (rc != 0) REPORT(job, rc, "XPSColorsEquivalent returned an error");
    return rc == 0 && eq != 0;
  }

  // One parallelogram band from `edge` over `units` (signed) in `color`.
  void Band(double edge, double units, const RMColorSpec& color) {
    if (failed || units == 0) return;
    const float alpha = PDIRgetCA(s);
    RMColorSpec c = color;
    int32_t rc = XPSSetColor(job, cc, objectType, &c);
    if (rc == 0) {
      PDIRnewpath(s);
      float px[4], py[4];
      if (alongX) {
        px[0] = float(edge), py[0] = float(y0);
        px[1] = float(edge + shift), py[1] = float(y1);
        px[2] = float(edge + shift + units), py[2] = float(y1);
        px[3] = float(edge + units), py[3] = float(y0);
      } else {
        px[0] = float(x0), py[0] = float(edge);
        px[1] = float(x1), py[1] = float(edge + shift);
        px[2] = float(x1), py[2] = float(edge + shift + units);
        px[3] = float(x0), py[3] = float(edge + units);
      }
      PDIStatus p = PDIRmovetods(s, px[0], py[0]);
      for (int i = 1; i < 4 && p == 0; ++i) p = PDIRlinetods(s, px[i], py[i]);
      if (p == 0) p = PDIRclosepath(s);
      if (p == 0) p = PDIReofill(s);
      if (p != 0) {
        REPORT(job, XPS_E_PDI, "Linear gradient brush failed to setup parallelogram path, PDI error is %d (0x%0x)",
               int(p), unsigned(p));
        rc = XPS_E_PDI;
      }
    }
    if (PDIStatus a = PDIRsetCA(s, alpha); a != 0) {
      REPORT(job, XPS_E_PDI, "PDIRsetCA() failed with PDI error %d (0x%0x)", int(a), unsigned(a));
      if (rc == 0) rc = XPS_E_PDI;
    }
    if (rc != 0) failed = rc;
  }

  // One run of `u` units (signed) from colour a to colour b, from the current
  // position; only its part inside the visible zone is drawn.
  void Run(double u, const RMColorSpec& a, const RMColorSpec& b) {
    u = std::floor(u);
    if (u == 0 || failed) return;
    const double p = pos;
    pos += u;
    const double d = u > 0 ? 1 : -1;
    const double len = std::fabs(u);
    // Unit cells are numbered by their lower edge; the zone holds cells
    // zoneLo to zoneHi. t: cells skipped before the zone; w: cells drawn.
    double t = 0, w = 0;
    if (d > 0) {
      if (p > zoneHi || p + len - 1 < zoneLo) return;
      t = std::max(0.0, zoneLo - p);
      w = std::min(len - 1, zoneHi - p) - t + 1;
    } else {
      if (p - 1 < zoneLo || p - len > zoneHi) return;
      t = std::max(0.0, p - 1 - zoneHi);
      w = (p - 1 - t) - std::max(p - len, zoneLo) + 1;
    }
    if (w <= 0) return;
    const double edge = p + d * t;
    RMColorSpec step = a;
    step.alpha = float((double(b.alpha) - a.alpha) / len);
    for (int k = 0; k < 8; ++k) step.components[k] = float((double(b.components[k]) - a.components[k]) / len);
    auto at = [&](double i, RMColorSpec* out) {
      *out = a;
      out->alpha = float(a.alpha + i * step.alpha);
      for (int k = 0; k < 8; ++k) out->components[k] = float(a.components[k] + i * step.components[k]);
      Clamp(out);
    };
    RMColorSpec first, last = b;
    at(t, &first);
    if (Equivalent(&first, &last)) {
      Band(edge, d * w, first);
      return;
    }
    RMColorSpec band = first, current = first;
    double bandEdge = edge;
    for (double i = 1; i < w && !failed; ++i) {
      at(t + i, &current);
      if (!Equivalent(&current, &band)) {
        const double here = edge + d * i;
        Band(bandEdge, here - bandEdge, band);
        bandEdge = here;
        band = current;
      }
    }
    Band(bandEdge, edge + d * w - bandEdge, current);
  }

  // One cycle of the stops over the signed period P, in forward or reverse order.
  void Cycle(double P, bool reverse) {
    const XPSGradientStop* st = stops->packed;
    const int32_t n = stops->stopCount;
    const double r = ((reverse ? -(n - 1) : (n - 1)) * P < 0) ? -0.5 : 0.5;
    for (int32_t j = 0; j + 1 < n && !failed; ++j) {
      const XPSGradientStop& a = reverse ? st[n - 1 - j] : st[j];
      const XPSGradientStop& b = reverse ? st[n - 2 - j] : st[j + 1];
      const double gap = std::fabs(b.offset - a.offset);
      if (gap == 0) continue;
      const double length = gap * P + rem;
      const double units = std::floor(length + r);
      rem = length - units;
      Run(units, a.color, b.color);
    }
  }

  // The cycles beyond one end line: `extent` device units in the direction of P.
  void Beyond(double extent, double P, bool beforeStart) {
    const double period = std::fabs(P);
    const int32_t spread = spreadMethod;
    const double cycles = std::ceil((extent + period - 1) / period);
    const XPSGradientStop& edgeStop = beforeStart ? stops->packed[0] : stops->packed[stops->stopCount - 1];
    if (spread == XPS_SPREAD_PAD) {
      Run(cycles * P + rem, edgeStop.color, edgeStop.color);
      return;
    }
    if (spread != XPS_SPREAD_REFLECT && spread != XPS_SPREAD_REPEAT) return;
    if (period < 1) {
      // Cycles thinner than a device pixel: their whole area in the mean colour of one cycle.
      RMColorSpec mean;
      XPSGradientMeanColor(stops, &mean);
      Run((P > 0 ? 1 : -1) * (std::ceil(extent) + 1) + rem, mean, mean);
      return;
    }
    // Whole cycles before the visible zone are skipped, keeping the
    // alternation; the walk ends past the zone's far side.
    const double d = P > 0 ? 1 : -1;
    const double origin = pos + rem;
    const double nearSide = d > 0 ? zoneLo - 1 : zoneHi + 1;
    double skip = std::floor((nearSide - origin) * d / period) - 1;
    skip = std::clamp(skip, 0.0, std::max(0.0, cycles - 1));
    const double at = origin + skip * P;
    pos = std::floor(at);
    rem = at - pos;
    for (double c = skip; c < cycles && !failed; ++c) {
      if (d > 0 ? pos > zoneHi + 1 : pos < zoneLo - 1) break;
      const bool odd = std::fmod(c, 2.0) != 0;
      bool reverse;
      if (spread == XPS_SPREAD_REPEAT)
        reverse = beforeStart;
      else
        reverse = beforeStart ? odd : !odd;
      Cycle(P, reverse);
    }
  }

  int32_t spreadMethod;

  void Paint() {
    pos = start;
    rem = frac;
    if (before > 0) Beyond(before, -H, true);
    pos = start;
    rem = frac;
    Cycle(H, false);
    if (after > 0 && !failed) Beyond(after, H, false);
  }
};

// The band geometry; false with the clip box's status when it has none.
PDIStatus Geometry(PDIState* s, const XPSLinearGradientBrush* b, Painter* g) {
  float l = 0, t = 0, r = 0, bt = 0;
  if (PDIStatus rc = PDIRclipbboxds(s, &l, &t, &r, &bt)) return rc;
  g->x0 = std::floor(l);
  g->y0 = std::floor(t);
  g->x1 = std::floor(double(r) + 0.5);
  g->y1 = std::floor(double(bt) + 0.5);
  PDIMatrixD m{};
  PDIRcurrentmatrixD(s, &m);
  double sx = b->startX, sy = b->startY;
  PDIRtransformD(s, &sx, &sy, &m);
  const double dx = b->endX - b->startX, dy = b->endY - b->startY;
  double gx = dx, gy = dy;
  PDIRdtransformD(s, &gx, &gy, &m);
  double ix = std::fabs(dx) > std::fabs(dy) ? dy : -dy;
  double iy = std::fabs(dx) > std::fabs(dy) ? -dx : dx;
  PDIRdtransformD(s, &ix, &iy, &m);
  g->H = 0;
  if (!std::isfinite(sx + sy + gx + gy + ix + iy) || (ix == 0 && iy == 0)) return 0;
  g->alongX = ix == 0 || (iy != 0 && std::fabs(gx) > std::fabs(gy));
  double lo, hi, boxLo, boxHi;
  if (g->alongX) {
    const double k = ix / iy;
    g->skew = (g->y1 - g->y0) * k;
    g->H = gx - gy * k;
    const double xs = (g->y0 - sy) * k + sx, xe = (g->y1 - sy) * k + sx;
    g->start = std::floor(xs);
    g->frac = xs - g->start;
    g->shift = std::floor(xe) - std::floor(xs);
    lo = std::min(std::floor(xs), std::floor(xe));
    hi = std::max(std::floor(xs), std::floor(xe));
    boxLo = g->x0, boxHi = g->x1;
  } else {
    const double k = iy / ix;
    g->skew = (g->x1 - g->x0) * k;
    g->H = gy - gx * k;
    const double ys = (g->x0 - sx) * k + sy, ye = (g->x1 - sx) * k + sy;
    g->start = std::floor(ys);
    g->frac = ys - g->start;
    g->shift = std::floor(ye) - std::floor(ys);
    lo = std::min(std::floor(ys), std::floor(ye));
    hi = std::max(std::floor(ys), std::floor(ye));
    boxLo = g->y0, boxHi = g->y1;
  }
  if (!std::isfinite(g->H + g->skew + g->start + g->shift)) {
    g->H = 0;
    return 0;
  }
  if (g->H < 0) {
    g->before = boxHi - lo + 0.5;
    g->after = g->H + hi - boxLo + 0.5;
  } else {
    g->before = hi - boxLo + 0.5;
    g->after = boxHi - (g->H + lo) + 0.5;
  }
  g->skew = std::min(std::floor(std::fabs(g->skew)), kMaxSkew);
  g->before = std::max(0.0, g->before);
  g->after = std::max(0.0, g->after);
  g->zoneLo = boxLo - g->skew;
  g->zoneHi = boxHi + g->skew;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- paint

PDIStatus XPSLinearGradientDraw(PDIState* s, RMInfo* colorContext, void* data, RMInfo*) {
  auto* b = static_cast<XPSLinearGradientBrush*>(data);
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
  g.spreadMethod = b->gradient.spreadMethod;
  int32_t failed = 0;
  const PDIStatus geometry = Geometry(s, b, &g);
  if (geometry == 13) {
    g.H = 0;  // nothing visible
  } else if (geometry != 0) {
    REPORT(job, XPS_E_PDI, "Linear gradient brush compute parameter failed with error %d (0x%0x)", int(geometry),
           unsigned(geometry));
    failed = XPS_E_PDI;
  }
  if (!failed && g.H != 0) {
    failed = XPSGradientPaintSetAlpha(&paint, b->gradient.brush.opacity);
    if (!failed) {
      g.Paint();
      failed = g.failed;
    }
  }
  return XPSGradientPaintEnd(&paint, failed);
}

// ---------------------------------------------------------------- element

namespace {

bool TakeGeometry(XPSGradientBrush* brush, XPSElementRecord* record) {
  auto* r = reinterpret_cast<XPSLinearGradientBrushRecord*>(record);
  auto* b = reinterpret_cast<XPSLinearGradientBrush*>(brush);
  const uint32_t p = record->present;
  PDIPathPoint start{}, end{};
  if (!((p & kStart) && (p & kEnd) && r->StartPoint && r->EndPoint &&
        XPSScanPoint(0, r->StartPoint, &start) != r->StartPoint && XPSScanPoint(0, r->EndPoint, &end) != r->EndPoint))
    return false;
  b->startX = start.x, b->startY = start.y, b->endX = end.x, b->endY = end.y;
  return true;
}

const XPSGradientBrushKind kKind = {sizeof(XPSLinearGradientBrush), PDI_BRUSH_LINEAR, XPSLinearGradientDraw, XPSLinearGradientBrushDestroy,
                                    TakeGeometry, "Failed to allocate XPSLinearGradientBrush", "Failed to create PDI linear gradient brush for XPSLinearGradientBrush", "LinearGradientBrush missing or incorrect StartPoint or EndPoint attribute."};

}  // namespace

void XPSLinearGradientBrushDestroy(void* object, void*, void*, void*) {
  XPSGradientBrushRelease(static_cast<XPSGradientBrush*>(object),
                          "Linear gradient brush call to PDIBrushDestroy() failed with PDI error %d (0x%0x)");
}

int32_t XPSLinearGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return XPSGradientBrushStart(parser, record, attributes, kKind);
}

int32_t XPSLinearGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return XPSGradientBrushEnd(parser, record, status, kKind);
}

XPS_PROPERTY_ELEMENT(LinearGradientBrush, Transform, 5, SOURCE)
