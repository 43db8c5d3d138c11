// The recording stubs as handler-table entries; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {
// One prototype form per handler kind. The kind in the schema lists is pasted into the macro name,
// so each stub defined in another file gets the right signature here and can be assigned to its
// table field.
#define XPS_STUB_DECLARE_START(name) int32_t name(XPSParser*, XPSElementRecord*, const char**);
#define XPS_STUB_DECLARE_CHILD(name) int32_t name(XPSParser*, XPSElementRecord*, CoreRefObject*);
#define XPS_STUB_DECLARE_END(name) int32_t name(XPSParser*, XPSElementRecord*, int32_t);
#define XPS_STUB_DECLARE_PARSE(name) int32_t name(XPSParser*, const char*, void*);
#define XPS_STUB_DECLARE_FREE(name) int32_t name(XPSParser*, void*);
#define XPS_STUB_DECLARE(kind, name) XPS_STUB_DECLARE_##kind(name)
XPS_SCHEMA_PAGE_HANDLERS(XPS_STUB_DECLARE)
XPS_SCHEMA_RUN_HANDLERS(XPS_STUB_DECLARE)
}  // namespace XPSStub

// Fields already set are kept, so real handlers can be entered first and stubs used for the rest.
void XPSStubFillHandlers(XPSSchemaHandlers* handlers) {
#define XPS_STUB_FILL_EMPTY(kind, name) \
  if (!handlers->name) handlers->name = XPSStub::name;
  XPS_SCHEMA_PAGE_HANDLERS(XPS_STUB_FILL_EMPTY)
  XPS_SCHEMA_RUN_HANDLERS(XPS_STUB_FILL_EMPTY)
}

// Overwrites the page fields whether or not they are set, unlike XPSStubFillHandlers.
void XPSStubFillPageHandlers(XPSSchemaHandlers* handlers) {
#define XPS_STUB_FILL(kind, name) handlers->name = XPSStub::name;
  XPS_SCHEMA_PAGE_HANDLERS(XPS_STUB_FILL)
}

void XPSStubFillRunHandlers(XPSSchemaHandlers* handlers) { XPS_SCHEMA_RUN_HANDLERS(XPS_STUB_FILL) }

const XPSSchemaHandlers* XPSStubSchemaHandlers() {
  // Built at the first call and shared by later callers; value-initialisation leaves a field null
  // if neither fill function sets it.
  static const XPSSchemaHandlers table = [] {
    XPSSchemaHandlers t{};
    XPSSchemaFillPageHandlers(&t);
    XPSSchemaFillRunHandlers(&t);
    return t;
  }();
  return &table;
}
