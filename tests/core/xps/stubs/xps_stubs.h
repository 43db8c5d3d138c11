// Recording stand-ins for the element handlers and attribute converters that
// the schema tables name and later layers build (page elements, document
// traversal, resource dictionaries, print tickets). Each appends one trace
// line; each later layer deletes the stubs it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
extern const XPSStubName XPSElementStubNames[];
// The document-traversal handlers, in an object of their own: programs that
// link the real ones never pull it in.
extern const XPSStubName XPSTraversalStubNames[];
