// Drawing a Path: fill and stroke phases with their groups, the pen, stroked
// runs of figures with unstroked segments, closed collinear lines and the dots
// of zero-length figures. Every way out leaves the graphics state (groups,
// alpha, masks, clip, CTM, line state, path) as it found it.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/xps_job.h"

// Paints one Path drawable through the PDI graphics state. XPSPathDraw applies the render
// transform and clip, finds the clip box and hands over to PathDraw, whose Body nests groups,
// alpha and opacity mask around a fill phase and a stroke phase. StrokePhase emits figure points
// under the geometry's own transform but strokes under the CTM from before it. The pen must be set
// before StrokePhase, and closed collinear lines are rewritten in the stored figures before any
// figure is emitted. An error stops further painting, but Body still runs its unwinding steps.
#define SOURCE "xps\\xps_path"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

constexpr float kTolerance = 1e-4f;
constexpr int32_t kDashStep = 50;

// One stored segment with its raw tag (close and not-stroked bits kept).
struct Segment {
  uint8_t tag;
  int32_t count;  // points: 1, or 3 for a curve
  PDIPathPoint p[3];
  int32_t Kind() const { return tag & 0x0F; }
  bool Closes() const { return tag & 0x20; }
  bool Unstroked() const { return tag & PDI_FLAG_NOT_STROKED; }
  const PDIPathPoint& End() const { return p[count - 1]; }
};

// Walks a figure's parallel point and tag arrays. There is one tag per point, so a curve uses up
// three of each and only its first tag is looked at. A figure without stored arrays yields
// nothing.
struct SegmentWalk {
  const PDIPathPoint* point;
  const PDIPathPoint* end;
  const uint8_t* tag;
  explicit SegmentWalk(const XPSPathFigure* f) : point(f->first), end(f->end), tag(f->tags) {}
  bool Next(Segment* s) {
    if (!point || !tag || point >= end) return false;
    s->tag = *tag;
    s->count = s->Kind() == PDI_TAG_CURVE ? 3 : 1;
    if (end - point < s->count) return false;
    for (int32_t i = 0; i < s->count; ++i) s->p[i] = point[i];
    point += s->count;
    tag += s->count;
    return true;
  }
};

bool Near(const PDIPathPoint& a, const PDIPathPoint& b) {
  return std::fabs(a.x - b.x) <= kTolerance && std::fabs(a.y - b.y) <= kTolerance;
}
bool Same(const PDIPathPoint& a, const PDIPathPoint& b) { return a.x == b.x && a.y == b.y; }

PDIStatus MoveTo(PDIState* s, bool snap, const PDIPathPoint& p) {
  return snap ? PDIRmovetoHalfPixel(s, p.x, p.y) : PDIRmoveto(s, p.x, p.y);
}
PDIStatus LineTo(PDIState* s, bool snap, const PDIPathPoint& p) {
  return snap ? PDIRlinetoHalfPixel(s, p.x, p.y) : PDIRlineto(s, p.x, p.y);
}
PDIStatus CurveTo(PDIState* s, bool snap, const PDIPathPoint* p) {
  return snap ? PDIRcurvetoHalfPixel(s, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y)
              : PDIRcurveto(s, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
}

// A line or the same curve again, with the return flag set when asked.
PDIStatus Emit(PDIState* s, bool snap, const Segment& seg, bool returnFlag) {
  // The flag lives in the state, not in the call, so it is raised around this one segment and the
  // earlier flags are put back even when the call fails.
  const uint8_t flags = PDIGetPathFlags(s);
  if (returnFlag) PDISetPathFlags(s, uint8_t(flags | PDI_FLAG_RETURN));
  PDIStatus r = seg.Kind() == PDI_TAG_CURVE ? CurveTo(s, snap, seg.p) : LineTo(s, snap, seg.End());
  if (returnFlag) PDISetPathFlags(s, flags);
  return r;
}

int32_t FillStatus(int32_t status) { return status == PDI_BRUSH_STOP ? XPS_W_TRANSPARENCY : XPS_E_PDI; }

// The line state back as saved; the dash storage stays the state's own (a
// later PDIRsetdash may have moved it).
void RestoreLine(PDIState* s, const PDILineState& saved) {
  PDIDashEntry* array = s->line.dashArray;
  const int32_t capacity = s->line.dashCapacity;
  s->line = saved;
  s->line.dashArray = array;
  s->line.dashCapacity = capacity;
}

bool PathEmpty(PDIState* s) {
  PDIPathView v;
  PDIGetPath(s, &v);
  return v.first >= v.end;
}

// The figure's move point and whether every line and curve point equals it;
// false when the figure has no line or curve. `closes` tells whether the last
// segment closes it.
bool AllAtMovePoint(const XPSPathFigure* f, PDIPathPoint* at, bool* closes) {
  SegmentWalk w(f);
  Segment seg;
  bool moved = false, drawn = false;
  *closes = false;
  while (w.Next(&seg)) {
    *closes = seg.Closes();
    if (seg.Kind() == PDI_TAG_MOVE) {
      if (moved && drawn) return false;  // one figure holds one subpath
      *at = seg.p[0];
      moved = true;
      continue;
    }
    if (!moved) return false;
    for (int32_t i = 0; i < seg.count; ++i)
      if (!Same(seg.p[i], *at)) return false;
    drawn = true;
  }
  return drawn;
}

}  // namespace

// ---------------------------------------------------------------- pen

int32_t XPSPathSetPen(PDIState* s, XPSJob*, XPSPathDrawable* d, PDILineState* saved) {
  // With a null `saved` the pen is simply set again, which Body does after the fill phase without
  // losing its first copy.
  if (saved) *saved = s->line;
  s->line.flatness = 1.0f;
  const uint32_t p = d->present;
  const double width = (p & XPS_PATH_THICKNESS) ? d->thickness : 1.0;
  s->line.lineWidth = float(width);
  s->line.miterLimit = float((p & XPS_PATH_MITER_LIMIT) ? d->miterLimit : 10.0);
  // Dash lengths and offset are in units of the line width: with thickness 2, an offset of 1.5
  // gives phase 3 and the array `3 1` gives entries 6 and 2.
  const float phase = (p & XPS_PATH_DASH_OFFSET) ? float(d->dashOffset * width) : 0.0f;
  int32_t rc = 0;
  if ((p & XPS_PATH_DASH_ARRAY) && d->dashArray) {
    PDIDashEntry* entries = nullptr;
    int32_t count = 0, capacity = 0;
    const char* at = d->dashArray;
    while (*at) {
      float v = 0;
      const char* next = XPSScanNumber(0, at, &v);
      // Scanning ends at the first text that is not a number and keeps the entries found so far.
      // Testing `next == at` prevents an endless loop when nothing was consumed.
      if (!next || next == at) break;
      at = next;
      if (count == capacity) {
        auto* grown = static_cast<PDIDashEntry*>(
            CoreHeapAlloc(s->memory, size_t(capacity + kDashStep) * sizeof(PDIDashEntry), PM_CLASS_XPS, PM_HERE));
        if (!grown) {
          rc = XPS_E_MEMORY;
          break;
        }
        if (entries) {
          memcpy(grown, entries, size_t(count) * sizeof(PDIDashEntry));
          CoreHeapFree(entries);
        }
        entries = grown;
        capacity += kDashStep;
      }
      entries[count++] = PDIDashEntry{0, float(v * width)};
    }
    if (rc == 0) {
      // The dash cap travels in the `word` of the first entry; the others stay 0.
      if (count > 0) entries[0].word = (p & XPS_PATH_DASH_CAP) ? d->dashCap : 0;
      if (PDIRsetdash(s, phase, count, entries, 0) != 0) rc = XPS_E_MEMORY;
    }
    if (entries) CoreHeapFree(entries);
  } else {
    PDIRsetdash(s, 0.0f, 0, nullptr, 0);
  }
  // An absent or zero cap is stored as 100. StrokePhase takes the remainder by 100 to see whether
  // there is a cap to show.
  s->line.startCap = 100 + ((p & XPS_PATH_START_CAP) ? d->startCap : 0);
  s->line.endCap = 100 + ((p & XPS_PATH_END_CAP) ? d->endCap : 0);
  const int32_t join = (p & XPS_PATH_LINE_JOIN) ? d->lineJoin : 0;
  s->line.lineJoin = join == 1 ? PDI_JOIN_BEVEL : join == 2 ? PDI_JOIN_ROUND : PDI_JOIN_MITER_CUT;
  // PDIRsetdash may have moved the dash storage, so the saved copy gets the present pointer and
  // capacity instead of those of a replaced block.
  if (saved) {
    saved->dashArray = s->line.dashArray;
    saved->dashCapacity = s->line.dashCapacity;
  }
  return rc;
}

int32_t XPSPathStrokeWithBrush(PDIState* s, PDIBrush* brush, RMInfo* colorSpace) {
  // The path becomes the outline of its own stroke, which the brush then fills, so the pen and CTM
  // in force at this moment shape the result.
  if (PDIRstrokepath(s) != 0) return XPS_E_PDI;
  const PDIStatus f = PDIBrushFill(s, brush, 0, colorSpace, nullptr, 0);
  return f == 0 ? 0 : FillStatus(f);
}

// ---------------------------------------------------------------- figures

int32_t XPSPathFigureHasUnstroked(const XPSPathFigure* f, int32_t* wrap) {
  // `wrap` tells whether the first and closing segments are both stroked and so must join at the
  // start point. For (0,0), (10,0) stroked, (10,10) unstroked, then a stroked close, the result is
  // 1 with `wrap` 1.
  SegmentWalk w(f);
  Segment seg;
  PDIPathPoint first{0, 0}, current{0, 0};
  bool any = false, startsThere = false, closedStroked = false;
  while (w.Next(&seg)) {
    if (seg.Kind() == PDI_TAG_MOVE) {
      first = current = seg.p[0];
      closedStroked = false;
      continue;
    }
    if (seg.Unstroked()) any = true;
    if (!seg.Unstroked() && !seg.Closes() && Same(current, first) && !Same(seg.End(), first)) startsThere = true;
    closedStroked = seg.Closes() && !seg.Unstroked();
    current = seg.End();
  }
  if (wrap) *wrap = (closedStroked && startsThere) ? 1 : 0;
  return any ? 1 : 0;
}

// Strokes the figure run by run: stroked segments gather on the current path, and `flush` paints
// them when an unstroked segment or the end of the figure comes. The caller must have the
// geometry's CTM in force, as it is read here and put back after each flush. Runs can overlap,
// which the knockout group opened by StrokePhase takes care of.
int32_t XPSPathFigureDrawStrokedElements(PDIState* s, XPSPathFigure* f, PDIBrush* brush, const PDIMatrix* ctmBefore,
                                         int32_t wrap, int32_t snap, RMInfo* colorSpace, XPSMtrix* geometryTransform) {
  PDIMatrix geometryCtm, geometryInverse;
  PDIRcurrentmatrix(s, &geometryCtm);
  PDIGetInverseCTM(s, &geometryInverse);
  (void)geometryTransform;
  bool pending = false, zeroSeen = false, haveFirst = false;
  Segment firstSegment{};
  PDIPathPoint start{0, 0}, current{0, 0};
  auto flush = [&]() -> int32_t {
    if (!pending) return 0;
    // The points were transformed when they were emitted, so this change of CTM affects only the
    // pen and keeps the geometry's transform out of the line width.
    PDIRsetmatrix(s, ctmBefore, nullptr);
    int32_t r = XPSPathStrokeWithBrush(s, brush, colorSpace);
    PDIRsetmatrix(s, &geometryCtm, &geometryInverse);
    pending = false;
    return r;
  };
  PDIRnewpath(s);
  SegmentWalk w(f);
  Segment seg;
  while (w.Next(&seg)) {
    const int32_t kind = seg.Kind();
    if (kind == PDI_TAG_MOVE) {
      start = current = seg.p[0];
      if (MoveTo(s, snap, start)) return XPS_E_PDI;
      continue;
    }
    // Zero length: exactly at the current point, unless the layer marked it.
    const bool zero = !(seg.tag & PDI_FLAG_ARC_START) && Same(seg.p[0], current);
    if (seg.Unstroked()) {
      if (int32_t r = flush()) return r;
      PDIRnewpath(s);
      if (MoveTo(s, snap, seg.End())) return XPS_E_PDI;
    } else if (seg.Closes()) {
      // The close is emitted as a plain line to `start`. A closepath would go to the start of the
      // current run, which after an unstroked segment is not the start of the figure.
      Segment back = seg;
      back.tag = PDI_TAG_LINE;
      back.p[0] = start;
      if (Emit(s, snap, back, zeroSeen)) return XPS_E_PDI;
      // Repeating the first segment after the closing one gives a proper join at the start point.
      // For the figure (0,0), (10,0), (10,10) with its middle line unstroked, the last run is
      // (10,10), (0,0), (10,0).
      if (wrap && haveFirst && Emit(s, snap, firstSegment, zeroSeen)) return XPS_E_PDI;
      pending = true;
    } else {
      // A curve counts as drawn if any of its three points leaves the current point, so a loop
      // that ends where it began is kept.
      bool drawn = false;
      for (int32_t i = 0; i < seg.count; ++i)
        if (!Near(seg.p[i], current)) drawn = true;
      if (kind == PDI_TAG_LINE) drawn = !Near(seg.End(), current);
      if (drawn) {
        if (Emit(s, snap, seg, zeroSeen)) return XPS_E_PDI;
        // With `wrap` the first segment alone is not worth painting, since it comes again after
        // the close; if an unstroked segment follows directly, `flush` does nothing.
        if (!(wrap && Same(current, start))) pending = true;
      }
      if (!haveFirst && Same(current, start)) {
        firstSegment = seg;
        haveFirst = true;
      }
    }
    if (zero) zeroSeen = true;
    current = seg.Closes() ? start : seg.End();
  }
  return flush();
}

// Rewrites a closed figure of collinear lines as start, far, start, far, close. Open figures,
// curves, a second subpath or more than three lines are left alone with result 0. The stored
// figure itself changes, so the new form lasts for later draws; having three lines, it converts to
// the same shape again.
int32_t XPSPathConvertClosedLine(PDIState* s, XPSPathFigure* f) {
  if (!f->isClosed) return 0;
  SegmentWalk w(f);
  Segment seg;
  PDIPathPoint start{0, 0}, last{0, 0}, firstEnd{0, 0};
  PDIPathPoint vectors[3];
  int32_t lines = 0;
  bool moved = false;
  while (w.Next(&seg)) {
    const int32_t kind = seg.Kind();
    if (kind == PDI_TAG_MOVE) {
      if (moved) return 0;
      start = last = seg.p[0];
      moved = true;
      continue;
    }
    if (kind != PDI_TAG_LINE || !moved) return 0;
    if (seg.Closes()) continue;
    if (lines == 3) return 0;
    vectors[lines] = PDIPathPoint{seg.p[0].x - last.x, seg.p[0].y - last.y};
    if (lines == 0) firstEnd = seg.p[0];
    ++lines;
    last = seg.p[0];
  }
  if (lines == 0) return 0;
  if (lines == 1 && vectors[0].x == 0 && vectors[0].y == 0) return 0;
  // Neighbouring vectors need a cross product of exactly 0: (10,0) and (-10,0) pass, while (10,0)
  // and (0,5) give 50 and the figure stays as it is.
  for (int32_t i = 0; i + 1 < lines; ++i)
    if (vectors[i].x * vectors[i + 1].y - vectors[i].y * vectors[i + 1].x != 0) return 0;
  // For a line out and back, (0,0), (10,0), (0,0), the last point is the start again, so the end
  // of the first line serves as the far end.
  const PDIPathPoint far = Same(last, start) ? firstEnd : last;
  PDIRnewpath(s);
  PDIStatus r = PDIRmovetods(s, start.x, start.y);
  if (!r) r = PDIRlinetods(s, far.x, far.y);
  if (!r) r = PDIRlinetods(s, start.x, start.y);
  if (!r) r = PDIRlinetods(s, far.x, far.y);
  if (!r) r = PDIRclosepath(s);
  PDIStrokePathCopy copy{};
  if (!r) {
    PDIPathView view;
    PDIGetPath(s, &view);
    r = PDICopyStrokePath(s, &copy, &view);
  }
  PDIRnewpath(s);
  if (r) return XPS_E_PDI;
  // The old arrays are freed only once the copy has succeeded, so a failure leaves the figure
  // intact. The copied arrays now belong to the figure.
  if (f->first) CoreFree(f->first);
  if (f->tags) CoreFree(f->tags);
  f->first = copy.points;
  f->end = copy.points + copy.pointCount;
  f->tags = copy.tags;
  return 0;
}

// Adds a circle to the current path without painting it, so StrokePhase can collect the dots of
// several figures and fill them once. Thickness 4 gives radius 2. A figure that is open or has any
// extent adds nothing and still returns 0.
int32_t XPSPathFigureRoundDot(PDIState* s, XPSPathFigure* f, XPSJob* job, int32_t snap, double thickness) {
  PDIPathPoint at{0, 0};
  bool closes = false;
  if (!AllAtMovePoint(f, &at, &closes) || !closes) return 0;
  PDIStatus r = MoveTo(s, snap, at);
  if (!r) r = PDIRarc(s, at.x, at.y, float(thickness * 0.5), 0.0f, 360.0f);
  if (r) {
    REPORT(job, XPS_E_PDI, "XPS error in XPSPathFigureDraw()");
    return XPS_E_PDI;
  }
  return 0;
}

// Returns 1, which is not an error, when the figure is closed or has any extent, and 0 when a path
// is ready to stroke. The line is 0.0004 long for thickness 4, enough to give the caps a
// direction. It goes straight to PDIRlineto, since the tolerance used for ordinary segments would
// drop it at a thickness below 1.
int32_t XPSPathFigureCapDot(PDIState* s, XPSPathFigure* f, XPSJob* job, int32_t snap, double thickness) {
  PDIPathPoint at{0, 0};
  bool closes = false;
  if (!AllAtMovePoint(f, &at, &closes) || closes) return 1;
  PDIStatus r = MoveTo(s, snap, at);
  if (!r) r = PDIRlineto(s, float(at.x + thickness / 10000.0), at.y);
  if (r) {
    REPORT(job, XPS_E_PDI, "XPS error in XPSPathFigureDraw()");
    return XPS_E_PDI;
  }
  return 0;
}

// ---------------------------------------------------------------- draw

namespace {

// Holds what the phases of one draw share. `box` and `cs` must be set before Body runs. The blend
// space is fetched by the first Group call and reused by later ones, each group being handed a
// reference of its own.
struct PathDraw {
  PDIState* s;
  XPSJob* job;
  XPSPathDrawable* d;
  RMInfo* cs = nullptr;
  int32_t box[4] = {0, 0, 0, 0};
  DLColorSpace* blend = nullptr;  // one reference, ours

  ~PathDraw() {
    if (blend) CoreRefRelease(blend);
  }
  int32_t Blend() {
    return blend ? 0 : XPSGetBlendSpace(job, cs, &blend, SOURCE, "XPSPath error from XPSGetDLColorSpaces - blendSpace");
  }
  // A group over the clip box in the blend space, alpha 1 inside.
  int32_t Group(bool knockout, int32_t refused) {
    if (int32_t r = Blend()) return r;
    CoreRefAddRef(blend);
    if (PDIRbeginGroup(s, box[0], box[1], box[2], box[3], blend, 0, knockout ? 1 : 0) != 0) {
      REPORT(job, refused, "XPSPath error from PDIRbeginGroup");
      return refused;
    }
    return 0;
  }
  int32_t Fill(PDIBrush* brush, int32_t rule, const char* message) {
    const PDIStatus f = PDIBrushFill(s, brush, rule, cs, nullptr, 0);
    if (f == 0) return 0;
    const int32_t code = FillStatus(f);
    REPORT(job, code, "%s", message);
    return code;
  }
  int32_t Stroke() {
    const int32_t r = XPSPathStrokeWithBrush(s, d->stroke->pdiBrush, cs);
    if (r) REPORT(job, r, "XPS error stroking path");
    return r;
  }
  int32_t Body();
  int32_t StrokePhase();
};

// Figures without unstroked segments collect on one path and are stroked together; a figure that
// has some gets a knockout group. With a geometry transform that scales by 3 and thickness 2, a
// line from the origin to (10,0) reaches 30 but is still 2 wide.
int32_t PathDraw::StrokePhase() {
  XPSPathFigure* geometry = d->data;
  XPSMtrix* gt = geometry->transform;
  const bool snap = d->snapsToDevicePixels != 0;
  PDIMatrix before, beforeInverse, geometryCtm, geometryInverse;
  PDIRcurrentmatrix(s, &before);
  PDIGetInverseCTM(s, &beforeInverse);
  PDIRnewpath(s);
  if (gt) PDIRconcat(s, &gt->matrix);
  PDIRcurrentmatrix(s, &geometryCtm);
  PDIGetInverseCTM(s, &geometryInverse);
  auto toBefore = [&] { PDIRsetmatrix(s, &before, &beforeInverse); };
  auto toGeometry = [&] { PDIRsetmatrix(s, &geometryCtm, &geometryInverse); };
  int32_t rc = 0;
  if (PDIGetCTMStatus(s) != 0) {
    toBefore();
    return 0;
  }
  // This is a separate pass because the conversion uses the current path as its workspace and
  // would wipe out figures already collected there.
  for (XPSPathFigure* f = geometry; f && !rc; f = f->next)
    if (XPSPathConvertClosedLine(s, f)) {
      REPORT(job, XPS_E_PDI, "XPS error converting closed line");
      rc = XPS_E_PDI;
    }
  bool pending = false;
  for (XPSPathFigure* f = geometry; f && !rc; f = f->next) {
    int32_t wrap = 0;
    if (XPSPathFigureHasUnstroked(f, &wrap)) {
      if ((rc = Group(true, XPS_E_PDI)) != 0) break;
      // Figures collected so far are painted now, before the newpath for this figure discards
      // them.
      if (pending) {
        toBefore();
        rc = Stroke();
        toGeometry();
      }
      if (!rc) {
        rc = XPSPathFigureDrawStrokedElements(s, f, d->stroke->pdiBrush, &before, wrap, snap, cs, gt);
        if (rc) REPORT(job, rc, "XPS error from XPSPathFigureDrawStrokedElements()");
      }
      PDIRnewpath(s);
      pending = false;
      PDIRendGroup(s);
    } else {
      rc = XPSPathFigureDraw(s, f, job, snap);
      pending = true;
    }
  }
  if (!rc && pending) {
    toBefore();
    rc = Stroke();
    toGeometry();
  }
  // Closed figures of zero length show as round dots.
  if (!rc) {
    PDIRnewpath(s);
    for (XPSPathFigure* f = geometry; f && !rc; f = f->next)
      rc = XPSPathFigureRoundDot(s, f, job, snap, s->line.lineWidth);
    if (!rc && !PathEmpty(s)) {
      toBefore();
      rc = Fill(d->stroke->pdiBrush, 1, "XPS error stroking path");
      toGeometry();
    }
  }
  // Open ones show their caps, through a line too short to see.
  if (!rc && (s->line.startCap % 100 != 0 || s->line.endCap % 100 != 0)) {
    for (XPSPathFigure* f = geometry; f && !rc; f = f->next) {
      PDIRnewpath(s);
      const int32_t r = XPSPathFigureCapDot(s, f, job, snap, s->line.lineWidth);
      if (r == 0) {
        toBefore();
        rc = Stroke();
        toGeometry();
      } else if (r != 1) {
        rc = r;
      }
    }
  }
  PDIRnewpath(s);
  toBefore();
  return rc;
}

// Sets up groups, alpha, pen and mask, paints, then unwinds. The flags record what was really set
// up, so after a failure just that is undone.
int32_t PathDraw::Body() {
  const bool hasFill = d->fill != nullptr, hasStroke = d->stroke != nullptr;
  XPSBrush* mask = d->opacityMask;
  const bool needInner = hasFill && hasStroke;
  const float alphaBefore = PDIRgetCA(s);
  bool outer = false, inner = false, maskPushed = false, masksSaved = false, lineSaved = false;
  DLOpacityMask** savedMasks = nullptr;
  int32_t savedMaskCount = 0;
  PDILineState savedLine{};
  int32_t rc = 0;

  // An enclosing mask is active: this Path's own mask composes inside a group.
  if (mask && s->opacityMasks && s->opacityMaskCount > 0) {
    rc = Group(false, XPS_E_PDI);
    if (!rc) {
      outer = true;
      if (PDIRsetCA(s, 1.0f) != 0) rc = XPS_E_PDI;
    }
  }
  // The Path's opacity multiplies the alpha in force: 0.5 outside and an opacity of 0.4 give 0.2.
  // Inside an outer group the alpha in force is 1, so the result there is 0.4.
  if (!rc && PDIRsetCA(s, PDIRgetCA(s) * float(d->opacity)) != 0) {
    REPORT(job, XPS_E_PDI, "XPS error processing setting alpha");
    rc = XPS_E_PDI;
  }
  if (!rc && mask) {
    savedMasks = PDIOpacityMaskGet(s, &savedMaskCount);
    masksSaved = true;
  }
  // Fill and stroke share a group so that opacity applies to their combined result; painted singly
  // at half alpha, the fill would show through the stroke where they overlap. With a mask the
  // group is opened later, once the mask is set, so that the mask covers the whole group.
  if (!rc && needInner && !mask) {
    rc = Group(false, XPS_E_LIMIT);
    if (!rc) {
      inner = true;
      if (PDIRsetCA(s, 1.0f) != 0) rc = XPS_E_PDI;
    }
  }
  if (!rc && hasStroke) {
    rc = XPSPathSetPen(s, job, d, &savedLine);
    lineSaved = true;
  }
  // Fill phase.
  if (!rc && (hasFill || mask)) {
    XPSMtrix* gt = d->data->transform;
    PDIMatrix ctm, inverse;
    PDIRnewpath(s);
    PDIRcurrentmatrix(s, &ctm);
    PDIGetInverseCTM(s, &inverse);
    if (gt) PDIRconcat(s, &gt->matrix);
    if (PDIGetCTMStatus(s) == 0)
      for (XPSPathFigure* f = d->data; f && !rc; f = f->next)
        if (f->isFilled) rc = XPSPathFigureDraw(s, f, job, d->snapsToDevicePixels);
    // Restored before a brush is used, so the geometry's transform places the points but does not
    // reach the fill or mask brush.
    PDIRsetmatrix(s, &ctm, &inverse);
    if (!rc && mask) {
      const PDIStatus m = PDIBrushSetOpacityMask(s, mask->pdiBrush, 1, cs, 2);
      // Result 16 is the success that leaves a clip on the device to be popped during unwinding; 0
      // leaves nothing to pop.
      if (m == 16) {
        maskPushed = true;
      } else if (m == 10) {
        REPORT(job, XPS_E_PDI, "XPS error setting opacity mask - not enough memory");
        rc = XPS_E_PDI;
      } else if (m == PDI_BRUSH_STOP) {
        REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
        rc = XPS_W_TRANSPARENCY;
      } else if (m != 0) {
        REPORT(job, XPS_E_PDI, "XPS error setting opacity mask");
        rc = XPS_E_PDI;
      }
      if (!rc && needInner) {
        rc = Group(false, XPS_E_PDI);
        if (!rc) {
          inner = true;
          if (PDIRsetCA(s, 1.0f) != 0) rc = XPS_E_PDI;
        }
      }
    }
    if (!rc && hasFill) rc = Fill(d->fill->pdiBrush, d->data->fillRule == 0 ? 1 : 0, "XPS error in XPSPathFill()");
  }
  if (hasStroke && lineSaved) {
    // Whatever the fill or mask did to the line state, stroking starts from this Path's pen again;
    // passing null keeps `savedLine` as the caller's state.
    if (rc)
      RestoreLine(s, savedLine);
    else
      XPSPathSetPen(s, job, d, nullptr);
  }
  // Stroke phase.
  if (hasStroke && lineSaved) {
    if (!rc && s->line.lineWidth > 0) rc = StrokePhase();
    RestoreLine(s, savedLine);
  }
  // The inner group ends while the mask's clip is still on the device, so its content passes
  // through the mask; the clip and the outer group are undone after that.
  if (inner) PDIRendGroup(s);
  if (maskPushed) {
    DLDevice* device = s->device.device;
    if (!device || device->operations.DLPopClip(device) != DL_OK) {
      REPORT(job, XPS_E_DL, "XPSPathDraw unable to clear opacity bit mask");
      if (!rc) rc = XPS_E_DL;
    }
  }
  if (outer) PDIRendGroup(s);
  PDIRsetCA(s, alphaBefore);
  if (masksSaved) PDIOpacityMaskRestore(s, savedMasks, savedMaskCount);
  PDIRnewpath(s);
  return rc;
}

}  // namespace

// Takes over the caller's reference: the drawable is released on every way out. Missing geometry
// gives XPS_E_ATTRIBUTE, while a Path with neither fill nor stroke succeeds and paints nothing,
// even with an opacity mask.
int32_t XPSPathDraw(XPSDrawable* drawable, XPSJob* job, PDIState* s) {
  auto* d = reinterpret_cast<XPSPathDrawable*>(drawable);
  int32_t rc = 0;
  if (!(d->present & XPS_PATH_DATA) || !d->data) {
    rc = XPS_E_ATTRIBUTE;
  } else if (d->fill || d->stroke) {
    PDIMatrix ctm, inverse;
    if (d->renderTransform) {
      PDIRcurrentmatrix(s, &ctm);
      PDIGetInverseCTM(s, &inverse);
      // Applied before the clip is set, so the clip geometry is transformed along with the Path.
      PDIRconcat(s, &d->renderTransform->matrix);
    }
    bool clipPushed = false;
    if (d->clip && PDIRclipsave(s) == 0) {
      clipPushed = true;
      // A clip that cannot be built is reported but neither stops the Path nor changes the result.
      if (int32_t c = XPSPathGeometryClip(s, job, d->clip)) REPORT(job, c, "XPS error processing clip path");
      PDIRnewpath(s);
    }
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const PDIStatus b = PDIRclipbboxds(s, &x0, &y0, &x1, &y1);
    if (b == 13) {
      rc = 1;
    } else if (b != 0) {
      REPORT(job, XPS_E_PDI, "Error from PDIRclipbboxds");
      rc = XPS_E_PDI;
    } else {
      PathDraw draw{s, job, d};
      draw.cs = XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, static_cast<XPSColMgr*>(job->colorManager));
      if (!draw.cs) {
        rc = XPS_E_RMINFO;
      } else {
        draw.box[0] = int32_t(x0);
        draw.box[1] = int32_t(y0);
        draw.box[2] = int32_t(x1);
        draw.box[3] = int32_t(y1);
        rc = draw.Body();
      }
    }
    if (clipPushed) PDIRcliprestore(s, nullptr);
    if (d->renderTransform) PDIRsetmatrix(s, &ctm, &inverse);
  }
  XPSRelease(drawable);
  return rc;
}
