// Recording stand-ins for the element handlers and attribute converters that
// the schema tables name and later layers build (page elements, document
// traversal). Each appends one trace line. They live in namespace XPSStub
// under the names of the functions they stand in for, and reach the parser
// only through the handler table a test hands it (XPSStubSchemaHandlers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The handler tables. XPSStubFillHandlers fills the fields still empty with
// the stubs; XPSStubFillPageHandlers and XPSStubFillRunHandlers set every
// page-element or traversal field to its stub. XPSStubSchemaHandlers is the
// table the test jobs hand their parsers, filled by the program's
// XPSSchemaFillPageHandlers and XPSSchemaFillRunHandlers: each the real
// library's (kesh_xps_page, kesh_xps_job) or its stub stand-in of
// tests/core/xps/stubs/fills (kesh_xps_page_stubs, kesh_xps_run_stubs), as the
// program links them explicitly.
struct XPSSchemaHandlers;
void XPSStubFillHandlers(XPSSchemaHandlers* handlers);
void XPSStubFillPageHandlers(XPSSchemaHandlers* handlers);
void XPSStubFillRunHandlers(XPSSchemaHandlers* handlers);
const XPSSchemaHandlers* XPSStubSchemaHandlers();

// Trace lines: "<handler> <element> [<attribute>=<value> ...] -> <status>".
std::vector<std::string>& XPSStubTrace();
void XPSStubTraceClear();
// Formats the present attributes of a record as the trace shows them.
struct XPSElementRecord;
std::string XPSStubFormatAttributes(const XPSElementRecord* record);
// The name of a stubbed handler, or NULL when the handler is not a stub.
const char* XPSStubHandlerName(const void* handler);

// The shared bodies of the stubbed handlers.
struct XPSParser;
struct CoreRefObject;
int32_t XPSStubStart(const char* handler, XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSStubChild(const char* handler, XPSParser* parser, XPSElementRecord* record, CoreRefObject* resource);
int32_t XPSStubEnd(const char* handler, XPSParser* parser, XPSElementRecord* record, int32_t status);

// The page-element behaviour, switched on by the job tests (the markup tests
// keep the plain trace): Canvas, Path and Glyphs yield drawables and brushes,
// geometries and transforms yield resources, each carrying the element's
// x:Key; drawing a drawable records the element's Name and answers
// drawResult; a Canvas opens and closes a dictionary scope; the brush,
// transform and geometry converters look a reference up first.
struct XPSStubDrawingState {
  bool yieldDrawables = false;
  int32_t drawResult = 0;
  std::vector<std::string> drawn;  // Names, in drawing order
  // What each resource reference of a brush, transform or geometry attribute
  // found: "<value> -> <key>".
  std::vector<std::string> found;
};
XPSStubDrawingState& XPSStubDrawing();

// Stubbed handlers by name; each table ends with a NULL entry.
struct XPSStubName {
  const void* fn;
  const char* name;
};
// Each group of stubs enters its names here.
struct XPSStubGroupRegistrar {
  explicit XPSStubGroupRegistrar(const XPSStubName* names);
};

// The shared bodies of the stubbed converters of object-valued kinds: the
// field keeps a copy of the text (a reference is looked up first while the
// page-element behaviour is on); matrices and rectangles keep it inline.
int32_t XPSStubLookUpThenCopy(XPSParser* parser, const char* value, void* field);
int32_t XPSStubCopyToSlot(XPSParser* parser, const char* value, void* field);
int32_t XPSStubFreeSlot(void* field);
int32_t XPSStubCopyInline(const char* value, void* field, size_t size);

// A group of handler stubs: LIST(X) names each handler as X(START, name),
// X(CHILD, name) or X(END, name).
#define XPS_STUB_DEFINE_START(name) \
  int32_t name(XPSParser* p, XPSElementRecord* r, const char** a) { return XPSStubStart(#name, p, r, a); }
#define XPS_STUB_DEFINE_CHILD(name) \
  int32_t name(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) { return XPSStubChild(#name, p, r, o); }
#define XPS_STUB_DEFINE_END(name) \
  int32_t name(XPSParser* p, XPSElementRecord* r, int32_t s) { return XPSStubEnd(#name, p, r, s); }
#define XPS_STUB_DEFINE(kind, name) XPS_STUB_DEFINE_##kind(name)
#define XPS_STUB_NAME(kind, name) {reinterpret_cast<const void*>(&name), #name},
#define XPS_STUB_GROUP(LIST)                                                            \
  LIST(XPS_STUB_DEFINE)                                                                 \
  namespace {                                                                           \
  const XPSStubName kStubGroupNames[] = {LIST(XPS_STUB_NAME){nullptr, nullptr}};        \
  const XPSStubGroupRegistrar kStubGroupRegistrar(kStubGroupNames);                     \
  }
