// Solid colour brushes; see xps_brush.h.
#include "core/xps/page/xps_brush.h"

#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/xps_job.h"
#include "xps_schema_records.h"

// A macro, so that __LINE__ is the line of the report itself; the arguments after the code must
// include a format string.
#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), "xps_brush", __LINE__, __VA_ARGS__)

// Also runs on a brush whose creation failed halfway, where the key and pdiBrush are still null
// from the memset. The PDI brush goes first, since it was given the record as its callback data.
void XPSBrushDestroy(void* object, void*, void*, void*) {
  auto* b = static_cast<XPSBrush*>(object);
  if (b->resource.key) CoreHeapFree(b->resource.key);
  if (b->pdiBrush) PDIBrushDestroy(b->pdiBrush);
  CoreHeapFree(b);
}

int32_t XPSSolidColorBrushCreate(XPSParser* parser, const char* color, XPSBrush** out) {
  *out = nullptr;
  XPSJob* job = parser->job;
  auto* b = static_cast<XPSSolidColorBrush*>(
      CoreHeapAlloc(job->memoryContext, sizeof(XPSSolidColorBrush), PM_CLASS_XPS, PM_HERE));
  if (!b) {
    REPORT(parser, XPS_E_MEMORY, "%s", "");
    return XPS_E_MEMORY;
  }
  memset(static_cast<void*>(b), 0, sizeof *b);
  // The count and the destroy function are set before the steps that can fail, so XPSRelease can
  // take down a half-built brush.
  b->brush.resource.ref.refCount = 1;
  b->brush.resource.ref.destroy = XPSBrushDestroy;
  b->brush.resource.kind = XPS_RESOURCE_BRUSH;
  b->brush.brushKind = PDI_BRUSH_SOLID;
  b->brush.opacity = 1.0;
  b->brush.job = job;
  if (int32_t r = XPSParseColor(parser, color, &b->color)) {
    XPSRelease(b);
    return r;
  }
  if (PDISolidBrushCreate(job->memoryContext, XPSBrushSetColor, b, &b->brush.pdiBrush) != 0 ||
      !b->brush.pdiBrush) {
    REPORT(parser, XPS_E_PDI, "Unable to create PDI Solid Color Brush");
    XPSRelease(b);
    return XPS_E_PDI;
  }
  *out = &b->brush;
  return 0;
}

int32_t XPSParseBrushAttribute(XPSParser* parser, const char* value, void* field) {
  void** slot = static_cast<void**>(field);
  XPSResource* found = nullptr;
  // Text that finds no brush resource is read as a colour. The slot ends up owning one reference,
  // or null when the colour fails too.
  if (XPSFindResourceOfKind(parser, value, XPS_RESOURCE_BRUSH, &found) == 0) {
    *slot = found;
    return 0;
  }
  XPSBrush* brush = nullptr;
  int32_t r = XPSSolidColorBrushCreate(parser, value, &brush);
  *slot = brush;
  return r;
}

PDIStatus XPSBrushSetColor(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext) {
  auto* b = static_cast<XPSSolidColorBrush*>(data);
  if (!b) return PDI_BRUSH_FAILED;
  RMInfo* context = solidContext ? solidContext : colorContext;
  // The opacity scales the alpha already in the state: 0.5 with an opacity of 0.5 gives 0.25. A
  // second call on the same state would scale it again.
  if (PDIRsetCA(state, float(double(PDIRgetCA(state)) * b->brush.opacity)) != 0) return PDI_BRUSH_FAILED;
  const int32_t objectType = context ? context->objectType : XPS_OBJECT_GRAPHICS;
  if (XPSSetColor(b->brush.job, context, objectType, &b->color) != 0) return PDI_BRUSH_FAILED;
  return 0;
}

int32_t XPSSolidColorBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSSolidColorBrushRecord*>(record);
  constexpr uint32_t kOpacity = 1u << 0, kKey = 1u << 1, kColor = 1u << 2;
  PDIState* pdi = parser->job ? parser->job->pdiState : nullptr;
  // An opacity other than 1 needs transparency enabled in the state. Otherwise no brush is made,
  // but the attributes are still freed and their bits cleared.
  if ((record->present & kOpacity) && rec->Opacity != 1.0 && !(pdi && pdi->transparencyEnabled)) {
    REPORT(parser, XPS_W_TRANSPARENCY, "Warning: non-opaque transparency operation detected while parsing XPS");
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return XPS_W_TRANSPARENCY;
  }
  if ((status == 0 || status == XPS_END_OF_DATA) && (record->present & kColor)) {
    XPSBrush* brush = nullptr;
    if (XPSSolidColorBrushCreate(parser, rec->Color, &brush) == 0) {
      if (record->present & kOpacity) brush->opacity = rec->Opacity;
      if (record->present & kKey) {
        // The key moves to the brush, and XPSBrushDestroy frees it. Clearing the pointer and its
        // bit keeps XPSParserFreeAttributes from freeing it as well.
        brush->resource.key = static_cast<char*>(rec->x_Key);
        rec->x_Key = nullptr;
        record->present &= ~kKey;
      }
      // The record drops the resource it held and takes over the reference from creation, so the
      // brush is not released here.
      XPSRelease(record->resource);
      record->resource = &brush->resource.ref;
    }
  }
  int32_t r = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  if (r != 0) {
    REPORT(parser, r, "Error from XPSParserFreeAttributes");
    return r;
  }
  return status;
}
