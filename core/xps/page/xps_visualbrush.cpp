// The VisualBrush element and its callbacks; see xps_visualbrush.h.
#include "core/xps/page/xps_visualbrush.h"

#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_canvas.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/page/xps_resource.h"
#include "core/xps/xps_job.h"

// Builds a brush object from a parsed VisualBrush element and paints its tile when the graphics
// layer asks for it. XPSVisualBrushEnd moves the record's owned values into the brush, checks the
// layout and creates the graphics brush with the two callbacks. XPSVisualDraw later maps the
// viewbox onto the viewport and runs the visual's own draw operation, which may lead to the tile
// of another brush; NestingDepth bounds that recursion while parsing. The brush owns its key,
// transform, visual and graphics brush, and XPSVisualBrushDestroy lets them go.
#define SOURCE "xps_visualbrush"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Presence bits of the record. Transform and Visual must keep bit numbers 2 and 8, which the
// property-element handlers at the end of the file pass on.
constexpr uint32_t kOpacity = 1u << 0, kKey = 1u << 1, kTransform = 1u << 2, kViewbox = 1u << 3,
                   kViewport = 1u << 4, kTileMode = 1u << 5, kViewboxUnits = 1u << 6, kViewportUnits = 1u << 7,
                   kVisual = 1u << 8;

// Visual brushes and deferred Canvases around the element ending now, itself
// included: each is one level of recursion when the brush is drawn.
int32_t NestingDepth(XPSParser* parser) {
  int32_t depth = 1;
  // The walk starts at the parent because the ending element is already counted as 1.
  for (ParseStackEntry* e = parser->top ? parser->top->parent : nullptr; e && e != &parser->root; e = e->parent) {
    if (e->passThrough) continue;
    const XPSElementDescriptor* d = e->record.descriptor;
    if (d == &XPSDesc_VisualBrush) {
      ++depth;
    } else if (d == &XPSDesc_Canvas) {
      // A Canvas without a drawable yet, or in a state other than deferred, adds no level.
      const auto* canvas = reinterpret_cast<const XPSCanvasDrawable*>(e->record.resource);
      if (canvas && canvas->state == XPS_CANVAS_DEFERRED) ++depth;
    }
  }
  return depth;
}

}  // namespace

void XPSVisualBrushDestroy(void* object, void*, void*, void*) {
  auto* b = static_cast<XPSVisualBrush*>(object);
  // The graphics brush goes first: it was created with this object as its callback data, so the
  // object must outlive it.
  if (b->brush.pdiBrush) {
    if (PDIStatus rc = PDIBrushDestroy(b->brush.pdiBrush); rc != 0 && b->brush.job)
      REPORT(b->brush.job, XPS_E_PDI, "Failed to destroy PDI visual brush");
  }
  if (b->brush.resource.key) CoreHeapFree(b->brush.resource.key);
  XPSRelease(b->transform);
  XPSRelease(b->visual);
  CoreHeapFree(b);
}

// On success the new brush replaces record->resource. Whatever the outcome, the record's
// attributes are freed and its presence bits cleared before returning.
int32_t XPSVisualBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  auto* r = reinterpret_cast<XPSVisualBrushRecord*>(record);
  const uint32_t p = record->present;
  if (status != 0) {
    REPORT(job, status, "Warning: XPSVisualBrushEnd function received error, no cleanup possible\n");
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return status;
  }
  // An opacity other than 1 is refused while the device state has transparency off; the warning
  // code is returned and no brush is made.
  if ((p & kOpacity) && r->Opacity != 1.0 && PDIGetTransparency(job->pdiState) == 0) {
    REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return XPS_W_TRANSPARENCY;
  }
  // A depth of exactly 256 still passes; 257 is refused here, before drawing could recurse that
  // far.
  if (NestingDepth(parser) > XPS_VISUAL_BRUSH_MAX_DEPTH) {
    REPORT(job, XPS_E_ATTRIBUTE, "VisualBrush nested more than %d deep in visual brushes and deferred Canvases",
           XPS_VISUAL_BRUSH_MAX_DEPTH);
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return XPS_E_ATTRIBUTE;
  }
  auto* b = static_cast<XPSVisualBrush*>(
      CoreHeapAlloc(job->memoryContext, sizeof(XPSVisualBrush), PM_CLASS_XPS, PM_HERE));
  if (!b) {
    REPORT(job, XPS_E_MEMORY, "Cannot allocate VisualBrush");
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return XPS_E_MEMORY;
  }
  // The zeroed viewbox and viewport matter: when either attribute is missing its size stays 0, and
  // the test below then creates no graphics brush.
  memset(static_cast<void*>(b), 0, sizeof *b);
  b->brush.resource.ref.refCount = 1;
  b->brush.resource.ref.destroy = XPSVisualBrushDestroy;
  b->brush.resource.kind = XPS_RESOURCE_BRUSH;
  b->brush.brushKind = PDI_BRUSH_VISUAL;
  b->brush.job = job;
  b->brush.opacity = (p & kOpacity) ? r->Opacity : 1.0;
  if (p & kKey) {
    // Owned values move from record to brush, and the slot is cleared so that the record no longer
    // refers to them.
    b->brush.resource.key = static_cast<char*>(r->x_Key);
    r->x_Key = nullptr;
  }
  if (p & kTransform) {
    b->transform = static_cast<XPSMtrix*>(r->Transform);
    r->Transform = nullptr;
  }
  b->tileMode = (p & kTileMode) ? r->TileMode : PDI_TILE_NONE;

  // The layout: every failing check is reported; the last one is the result.
  int32_t pending = 0;
  // Records the code without leaving the function, so several layout faults of one element can be
  // reported together.
  auto fail = [&](int32_t code, const char* text) {
    REPORT(job, code, "%s", text);
    pending = code;
  };
  if (!(p & kViewbox))
    fail(XPS_E_XML_STRUCTURE, "Missing VisualBrush Viewbox");
  else if (r->Viewbox.width < 0 || r->Viewbox.height < 0)
    fail(XPS_E_DATA_VALUE, "Invalid VisualBrush Viewbox dimensions");
  if (!(p & kViewboxUnits)) fail(XPS_E_XML_STRUCTURE, "Missing VisualBrush ViewboxUnits");
  if (!(p & kViewport))
    fail(XPS_E_XML_STRUCTURE, "Missing VisualBrush Viewport");
  else if (r->Viewport.width < 0 || r->Viewport.height < 0)
    fail(XPS_E_DATA_VALUE, "Invalid VisualBrush Viewport dimensions");
  if (!(p & kViewportUnits)) fail(XPS_E_XML_STRUCTURE, "Missing VisualBrush ViewportUnits");
  if (p & kViewbox) {
    b->viewbox[0] = r->Viewbox.x, b->viewbox[1] = r->Viewbox.y;
    b->viewbox[2] = r->Viewbox.width, b->viewbox[3] = r->Viewbox.height;
  }
  if (p & kViewport) {
    b->viewport[0] = r->Viewport.x, b->viewport[1] = r->Viewport.y;
    b->viewport[2] = r->Viewport.width, b->viewport[3] = r->Viewport.height;
  }

  // The visual; without one an empty Path, whose drawing fails.
  if ((p & kVisual) && r->Visual) {
    b->visual = static_cast<XPSDrawable*>(r->Visual);
    r->Visual = nullptr;
  } else if (XPSPathDrawable* empty = XPSPathCreateDrawable(job->memoryContext, nullptr)) {
    b->visual = &empty->drawable;
  } else {
    fail(XPS_E_MEMORY, "Not enough memory fto create NULL path visual\n");
  }

  // A brush whose viewbox or viewport is empty has no result object: it paints nothing.
  if (b->viewbox[2] > 0 && b->viewbox[3] > 0 && b->viewport[2] > 0 && b->viewport[3] > 0 && b->visual) {
    // With no Transform the identity is passed, so the graphics layer gets a matrix in either
    // case.
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    const PDIMatrix* m = b->transform ? &b->transform->matrix : &identity;
    const double* v = b->viewport;
    // The call takes corners, not sizes: a viewport of x 10, y 20, width 30, height 40 is passed
    // as 10, 20, 40, 60. The brush itself travels as the data pointer that XPSVisualDraw receives.
    const PDIStatus rc = PDIVisualBrushCreate(job->memoryContext, float(v[0]), float(v[1]), float(v[0] + v[2]),
                                              float(v[1] + v[3]), m, b->tileMode, XPSVisualDraw,
                                              b, XPSVisualPatternColor, &b->brush.pdiBrush);
    if (rc != 0 || !b->brush.pdiBrush) {
      REPORT(job, XPS_E_PDI, "PDIVisualBrushCreate() failed with PDIreturn value %d", int(rc));
      pending = XPS_E_PDI;
      // This drops the sole reference, so the destructor also frees the key, transform and visual
      // that were moved in.
      XPSRelease(b);
    } else {
      // The reference count of 1 set above passes to the record, so none is added here.
      XPSRelease(record->resource);
      record->resource = &b->brush.resource.ref;
    }
  } else {
    XPSRelease(b);
  }
  // These three were handed to the brush, which may already be gone; with their bits cleared the
  // attribute cleanup does not count them as present.
  record->present &= ~(kKey | kTransform | kVisual);
  const int32_t f = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  if (f != 0) REPORT(job, f, "Error from XPSParserFreeAttributes\n");
  // A layout or creation failure takes precedence over one from freeing the attributes.
  return pending != 0 ? pending : f;
}

PDIStatus XPSVisualDraw(PDIState* state, RMInfo*, void* data, RMInfo*) {
  auto* b = static_cast<XPSVisualBrush*>(data);
  if (!b) return PDI_BRUSH_FAILED;
  XPSJob* job = b->brush.job;
  // The viewbox onto the viewport.
  const double sx = b->viewport[2] / b->viewbox[2], sy = b->viewport[3] / b->viewbox[3];
  // Scale, then shift: a viewbox starting at x 10 with width 50 and a viewport starting at 0 with
  // width 100 give sx 2 and an offset of -20, so 10 lands on 0 and 60 on 100. The divisions are
  // sound because a graphics brush is created for positive sizes alone.
  const PDIMatrix fit{float(sx), 0, 0, float(sy), float(b->viewport[0] - sx * b->viewbox[0]),
                      float(b->viewport[1] - sy * b->viewbox[1]), 0};
  PDIRconcat(state, &fit);
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Result 13 ends the tile as a success with nothing drawn.
  if (PDIRclipbboxds(state, &x0, &y0, &x1, &y1) == 13) return 0;
  PDIRnewpath(state);
  XPSDrawable* visual = b->visual;
  if (!visual || visual->resource.kind != XPS_RESOURCE_DRAWABLE) return PDI_BRUSH_FAILED;
  if (!visual->draw) {
    REPORT(job, XPS_E_DATA_VALUE, "Error VisualDraw callback must be specified\n");
    return PDI_BRUSH_FAILED;
  }
  XPSRefAdd(visual);  // the draw consumes one
  const float alpha = PDIRgetCA(state);
  int32_t rc = 0;
  // The brush opacity multiplies the current alpha, so nested brushes accumulate: 0.5 under a
  // brush of opacity 0.5 gives 0.25. The saved value is put back after the draw.
  if (PDIRsetCA(state, float(double(alpha) * b->brush.opacity)) != 0) {
    REPORT(job, XPS_E_PDI, "Error from VisualDraw callback\n");
    // The draw that would have consumed the added reference does not run, so it is given back
    // here.
    XPSRelease(visual);
    return PDI_BRUSH_FAILED;
  }
  rc = visual->draw(visual, job, state);
  if (rc != 0 && rc != 1) REPORT(job, rc, "Error from VisualDraw callback\n");
  if (PDIRsetCA(state, alpha) != 0) {
    REPORT(job, XPS_E_PDI, "Error from VisualDraw callback\n");
    if (rc == 0) rc = XPS_E_PDI;
  }
  // Being clipped away counts as drawn. A transparency refusal becomes PDI_BRUSH_STOP to keep it
  // distinct from other failures.
  if (rc == 0 || rc == 1) return 0;
  return rc == XPS_W_TRANSPARENCY ? PDI_BRUSH_STOP : PDI_BRUSH_FAILED;
}

PDIStatus XPSVisualPatternColor(PDIState* state, const RMColorSpec* color) {
  auto* job = state ? static_cast<XPSJob*>(state->host) : nullptr;
  if (!job || !color) return PDI_BRUSH_FAILED;
  // Works on a copy because the caller's colour is const while XPSSetColor takes a writable one.
  RMColorSpec spec = *color;
  const int32_t rc = XPSSetColor(job, nullptr, XPS_OBJECT_GRAPHICS, &spec);
  if (rc == 0) return 0;
  return rc == XPS_E_MEMORY ? 14 : PDI_BRUSH_FAILED;
}

XPS_PROPERTY_ELEMENT(VisualBrush, Transform, 2, SOURCE)
XPS_PROPERTY_ELEMENT(VisualBrush, Visual, 8, SOURCE)
