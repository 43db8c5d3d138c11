// Element objects: the owner look-up and the one rule every property element
// (Canvas.Clip, Path.Fill and their kin) follows.
#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_resource.h"

// Starts at the parent of the top entry, so the top itself is never the answer, and steps over
// passThrough entries. Reaching the root counts as having no owner.
ParseStackEntry* XPSFindParentElement(XPSParser* parser) {
  if (!parser || !parser->top) return nullptr;
  for (ParseStackEntry* e = parser->top->parent; e; e = e->parent) {
    if (e == &parser->root) return nullptr;
    if (!e->passThrough) return e;
  }
  return nullptr;
}

// Takes over the caller's reference to child: both failures release it, and success hands it to
// the owner's record.
int32_t XPSPropertyElementAddChild(XPSParser* parser, const XPSElementDescriptor* owner, uint32_t bit,
                                   CoreRefObject* child, const char* source, const char* twice) {
  ParseStackEntry* e = XPSFindParentElement(parser);
  if (!e || e->record.descriptor != owner || bit >= owner->attributes->count) {
    XPSRelease(child);
    return XPS_E_DATA_TYPE;
  }
  XPSElementRecord* record = &e->record;
  if (record->present & (1u << bit)) {
    XPSErrorReport(XPSParserLog(parser), XPS_E_ATTRIBUTE, source, __LINE__, "%s", twice);
    XPSRelease(child);
    return XPS_E_ATTRIBUTE;
  }
  const XPSAttributeDescriptor& a = owner->attributes->attributes[bit];
  // The field is found by its byte offset alone, so the descriptor must name a pointer-sized slot.
  memcpy(reinterpret_cast<char*>(record) + a.offset, &child, sizeof child);
  record->present |= 1u << bit;
  return 0;
}
