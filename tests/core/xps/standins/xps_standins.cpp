// Shared bodies of the page-element stand-ins; see xps_standins.h.
#include "tests/core/xps/standins/xps_standins.h"

#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/xps/xps_brush.h"
#include "core/xps/xps_job.h"
#include "core/xps/xps_ref.h"
#include "core/xps/xps_resdict.h"
#include "core/xps/xps_schema.h"

namespace {

// Moves the element's x:Key out of the record.
char* TakeKey(XPSElementRecord* record) {
  // The field is recognised by its converter, not by its name: the first present attribute parsed
  // by XPSParseResourceKey is the key. Bit i of present stands for attribute i, so the scan stops
  // at 32.
  const XPSAttributeSet* set = record->descriptor->attributes;
  for (uint32_t i = 0; i < set->count && i < 32; ++i) {
    const XPSAttributeDescriptor& a = set->attributes[i];
    if (!(record->present & (1u << i)) || a.parse != XPSParseResourceKey) continue;
    char** field = reinterpret_cast<char**>(reinterpret_cast<char*>(record) + a.offset);
    char* key = *field;
    *field = nullptr;
    // With the field nulled and its bit cleared, the record gives up the string, which then
    // belongs to the caller alone.
    record->present &= ~(1u << i);
    return key;
  }
  return nullptr;
}

// The record takes over the object's creation reference, so no extra one is added, and whatever
// resource it held before is released. This has to run before FreeAttributes, while the key is
// still in the record.
void Yield(XPSElementRecord* record, XPSResource* object) {
  object->key = TakeKey(record);
  XPSRelease(record->resource);
  record->resource = &object->ref;
}

int32_t FreeAttributes(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  if (status == XPS_E_MEMORY)
    XPSErrorReport(XPSParserLog(parser), status, "xps_standins", __LINE__, "Out of memory for %s",
                   record->descriptor->name);
  // The attributes are freed on failure too, and an earlier failure in status outranks the result
  // of the free.
  const int32_t r = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return status != 0 ? status : r;
}

}  // namespace

int32_t XPSStandInStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  const uint32_t n = record->descriptor->attributes->count;
  // Shifting a 32-bit one by 32 is undefined, hence the separate all-ones mask; 5 attributes give
  // 0x1F.
  return XPSParseAttributes(parser, record, attributes, n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u);
}

int32_t XPSStandInChild(XPSParser*, XPSElementRecord*, CoreRefObject* child) {
  XPSRelease(child);
  return 0;
}

int32_t XPSStandInBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status, int32_t brushKind) {
  if (status == 0) {
    XPSJob* job = parser->job;
    auto* b = static_cast<XPSBrush*>(CoreHeapAlloc(job->memoryContext, sizeof(XPSBrush), PM_CLASS_XPS, PM_HERE));
    if (!b) return FreeAttributes(parser, record, XPS_E_MEMORY);
    memset(static_cast<void*>(b), 0, sizeof *b);
    // The count and the destroy function are set before the graphics brush is made, so the failure
    // path below can drop the half-built object through XPSRelease.
    b->resource.ref.refCount = 1;
    b->resource.ref.destroy = XPSBrushDestroy;
    b->resource.kind = XPS_RESOURCE_BRUSH;
    b->brushKind = brushKind;
    b->opacity = 1.0;
    b->job = job;
    // An image brush with an empty viewport has no tiles: it paints nothing.
    const PDIMatrix identity = {1, 0, 0, 1, 0, 0, 0};
    if (PDIImageBrushCreate(job->memoryContext, 0, 0, 0, 0, &identity, PDI_TILE_NONE, nullptr, nullptr, nullptr,
                            &b->pdiBrush) != 0 ||
        !b->pdiBrush) {
      XPSRelease(b);
      return FreeAttributes(parser, record, XPS_E_MEMORY);
    }
    Yield(record, &b->resource);
  }
  return FreeAttributes(parser, record, status);
}

int32_t XPSStandInEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return FreeAttributes(parser, record, status);
}
