// The Path element: end handler, validation, the drawable and its draw.
#include "core/xps/page/xps_path.h"

#include <cstring>
#include <initializer_list>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/xps_job.h"

// Finishes a Path element by turning its parsed record into a drawable that can outlive the
// record. XPSPathEnd rejects unsupported transparency, validates the attributes, and then has
// XPSPathCreateDrawable move the owned values across and store the result as the record's
// resource. The presence bits track ownership throughout: a cleared bit tells the attribute
// cleanup that the value now belongs to the drawable. A separate helper fetches the blending
// colour space.
#define SOURCE "xps\\xps_path"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

XPSPathRecord* Rec(XPSElementRecord* record) { return reinterpret_cast<XPSPathRecord*>(record); }

// The attributes whose values move into the drawable.
constexpr uint32_t kMoved = XPS_PATH_DATA | XPS_PATH_FILL | XPS_PATH_RENDER_TRANSFORM | XPS_PATH_CLIP |
                            XPS_PATH_OPACITY_MASK | XPS_PATH_STROKE | XPS_PATH_KEY;

// Applies only while PDIGetTransparency returns zero. An Opacity of 0.5 counts as non-opaque and
// 1.0 does not, but a present, non-null mask counts whatever it contains.
bool NonOpaque(PDIState* state, const XPSPathRecord* r) {
  if (PDIGetTransparency(state) != 0) return false;
  const uint32_t p = r->common.present;
  return ((p & XPS_PATH_OPACITY) && r->Opacity != 1.0) || ((p & XPS_PATH_OPACITY_MASK) && r->OpacityMask);
}

}  // namespace

// ---------------------------------------------------------------- element

int32_t XPSPathValidateAttributes(XPSParser* parser, XPSElementRecord* record) {
  const XPSPathRecord* r = Rec(record);
  const uint32_t p = record->present;
  int32_t result = 0;
  // A later failure overwrites an earlier one, so the last failing check decides the code: a null
  // Fill together with a negative thickness yields XPS_E_ATTRIBUTE. The condition is evaluated
  // even when its bit is clear, which is why string checks test the pointer before reading a
  // character.
  auto check = [&](uint32_t bit, bool failed, int32_t code) {
    if ((p & bit) && failed) result = code;
  };
  check(XPS_PATH_DATA, !r->Data, XPS_E_DATA_VALUE);
  check(XPS_PATH_FILL, !r->Fill, XPS_E_DATA_VALUE);
  check(XPS_PATH_RENDER_TRANSFORM, !r->RenderTransform, XPS_E_DATA_VALUE);
  check(XPS_PATH_CLIP, !r->Clip, XPS_E_ATTRIBUTE);
  check(XPS_PATH_OPACITY_MASK, !r->OpacityMask, XPS_E_DATA_VALUE);
  check(XPS_PATH_STROKE, !r->Stroke, XPS_E_DATA_VALUE);
  // Written as a negated range so that NaN fails too.
  check(XPS_PATH_OPACITY, !(r->Opacity >= 0.0 && r->Opacity <= 1.0), XPS_E_DATA_VALUE);
  check(XPS_PATH_DASH_ARRAY, !r->StrokeDashArray || !r->StrokeDashArray[0], XPS_E_DATA_VALUE);
  // Cap values run from 0 to 3, and joins from 0 to 2.
  check(XPS_PATH_DASH_CAP, r->StrokeDashCap >= 4, XPS_E_DATA_VALUE);
  check(XPS_PATH_END_CAP, r->StrokeEndLineCap >= 4, XPS_E_DATA_VALUE);
  check(XPS_PATH_START_CAP, r->StrokeStartLineCap >= 4, XPS_E_ATTRIBUTE);
  check(XPS_PATH_LINE_JOIN, r->StrokeLineJoin >= 3, XPS_E_ATTRIBUTE);
  check(XPS_PATH_MITER_LIMIT, r->StrokeMiterLimit < 1.0, XPS_E_ATTRIBUTE);
  check(XPS_PATH_THICKNESS, r->StrokeThickness < 0.0, XPS_E_ATTRIBUTE);
  if ((p & XPS_PATH_NAME) && parser->inResourceDictionary) {
    XPSErrorReport(XPSParserLog(parser), XPS_E_ATTRIBUTE, SOURCE, __LINE__,
                   "Usage of name attribute inside resource dictionary is not valid");
    result = XPS_E_ATTRIBUTE;
  }
  check(XPS_PATH_NAME, !r->Name || !r->Name[0], XPS_E_ATTRIBUTE);
  check(XPS_PATH_LANG, !r->xml_lang || !r->xml_lang[0], XPS_E_ATTRIBUTE);
  const char* key = static_cast<const char*>(r->x_Key);
  check(XPS_PATH_KEY, !key || !key[0], XPS_E_ATTRIBUTE);
  return result;
}

// With a record, ownership ends up in record->resource and the returned pointer is only borrowed;
// without one, the caller receives the single reference. If allocation fails nothing has moved
// yet, so the record still owns its values.
XPSPathDrawable* XPSPathCreateDrawable(PMContext* memory, XPSElementRecord* record) {
  auto* d = static_cast<XPSPathDrawable*>(CoreHeapAlloc(memory, sizeof(XPSPathDrawable), PM_CLASS_XPS, PM_HERE));
  if (!d) return nullptr;
  memset(static_cast<void*>(d), 0, sizeof *d);
  d->drawable.resource.ref.refCount = 1;
  d->drawable.resource.ref.destroy = XPSPathDrawableDestroy;
  d->drawable.resource.kind = XPS_RESOURCE_DRAWABLE;
  d->drawable.draw = XPSPathDraw;
  // The zero fill would otherwise leave an absent Opacity fully transparent.
  d->opacity = 1.0;
  // Without a record, the drawable is marked as having data while its data pointer is still null,
  // for the caller to fill in.
  if (!record) {
    d->present = XPS_PATH_DATA;
    return d;
  }
  XPSPathRecord* r = Rec(record);
  const uint32_t p = record->present;
  // Keeps the full set of bits, taken before any are cleared in the record, so the drawable still
  // knows which attributes were given.
  d->present = p;
  if (p & XPS_PATH_DATA) d->data = static_cast<XPSPathFigure*>(r->Data);
  if (p & XPS_PATH_FILL) d->fill = static_cast<XPSBrush*>(r->Fill);
  if (p & XPS_PATH_RENDER_TRANSFORM) d->renderTransform = static_cast<XPSMtrix*>(r->RenderTransform);
  if (p & XPS_PATH_CLIP) d->clip = static_cast<XPSPathFigure*>(r->Clip);
  if (p & XPS_PATH_OPACITY) d->opacity = r->Opacity;
  if (p & XPS_PATH_OPACITY_MASK) d->opacityMask = static_cast<XPSBrush*>(r->OpacityMask);
  if (p & XPS_PATH_STROKE) d->stroke = static_cast<XPSBrush*>(r->Stroke);
  if (p & XPS_PATH_DASH_ARRAY) {
    d->dashArray = r->StrokeDashArray;
    r->StrokeDashArray = nullptr;
    record->present &= ~XPS_PATH_DASH_ARRAY;
  }
  // Plain values are copied whether or not they were given; the saved presence bits tell the two
  // cases apart.
  d->dashCap = r->StrokeDashCap;
  d->dashOffset = r->StrokeDashOffset;
  d->endCap = r->StrokeEndLineCap;
  d->startCap = r->StrokeStartLineCap;
  d->lineJoin = r->StrokeLineJoin;
  d->miterLimit = r->StrokeMiterLimit;
  d->thickness = r->StrokeThickness;
  d->snapsToDevicePixels = r->SnapsToDevicePixels;
  if (p & XPS_PATH_KEY) d->drawable.resource.key = static_cast<char*>(r->x_Key);
  // The moved pointers stay in the record, so clearing these bits is what prevents a second
  // release. It must happen before XPSParserFreeAttributes runs.
  record->present &= ~kMoved;
  XPSRelease(record->resource);
  record->resource = &d->drawable.resource.ref;
  return d;
}

// Undoes the moves: shared objects lose one reference, while the dash array and key are plain heap
// blocks owned outright.
void XPSPathDrawableDestroy(void* object, void*, void*, void*) {
  auto* d = static_cast<XPSPathDrawable*>(object);
  XPSRelease(d->data);
  XPSRelease(d->fill);
  XPSRelease(d->renderTransform);
  XPSRelease(d->clip);
  XPSRelease(d->opacityMask);
  XPSRelease(d->stroke);
  if (d->dashArray) CoreHeapFree(d->dashArray);
  if (d->drawable.resource.key) CoreHeapFree(d->drawable.resource.key);
  CoreHeapFree(d);
}

int32_t XPSPathEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  // Tested before the incoming status, so the transparency warning replaces an earlier error code.
  if (NonOpaque(job->pdiState, Rec(record))) {
    REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
    XPSParserFreeAttributes(parser, record);
    return XPS_W_TRANSPARENCY;
  }
  if (status != 0) {
    XPSParserFreeAttributes(parser, record);
    return status;
  }
  int32_t r = XPSPathValidateAttributes(parser, record);
  // The returned pointer can be dropped because the record now holds the drawable.
  if (r == 0 && !XPSPathCreateDrawable(job->memoryContext, record)) r = XPS_E_MEMORY;
  if (r != 0) {
    REPORT(job, r, "XPS error processing XPSPathEnd()");
    XPSParserFreeAttributes(parser, record);
    return r;
  }
  // Frees only what did not move, since the bits of the moved values are already cleared.
  XPSParserFreeAttributes(parser, record);
  return 0;
}

// ---------------------------------------------------------------- property elements

XPS_PROPERTY_ELEMENT(Path, Data, 0, SOURCE)
XPS_PROPERTY_ELEMENT(Path, Fill, 1, SOURCE)
XPS_PROPERTY_ELEMENT(Path, RenderTransform, 2, SOURCE)
XPS_PROPERTY_ELEMENT(Path, Clip, 3, SOURCE)
XPS_PROPERTY_ELEMENT(Path, OpacityMask, 5, SOURCE)
XPS_PROPERTY_ELEMENT(Path, Stroke, 6, SOURCE)

// ---------------------------------------------------------------- blend space

int32_t XPSGetBlendSpace(XPSJob* job, RMInfo* context, DLColorSpace** out, const char* source, const char* message) {
  DLColorSpace* slots[3] = {nullptr, nullptr, nullptr};
  int32_t r = XPSGetDLColorSpaces(XPS_OBJECT_GRAPHICS, context, slots, XPS_SPACE_BLEND, 0, 1, job);
  // Only the middle slot is wanted, so the other two references are dropped whether or not the
  // call succeeded.
  for (int32_t i : {0, 2})
    if (slots[i]) CoreRefRelease(slots[i]);
  if (r != 0 || !slots[1]) {
    if (slots[1]) CoreRefRelease(slots[1]);
    // A call that succeeds without delivering a space still counts as a failure. On every failure
    // *out is left unwritten; on success its reference passes to the caller.
    if (r == 0) r = XPS_E_PARAM;
    XPSErrorReport(job->errorLog, r, source, __LINE__, "%s", message);
    return r;
  }
  *out = slots[1];
  return 0;
}
