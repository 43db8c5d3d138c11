// Recording stand-ins for the element handlers and attribute converters that
// the schema tables name and later layers build (page elements, document
// traversal, resource dictionaries, print tickets). Each appends one trace
// line; each later layer deletes the stubs it replaces.
#pragma once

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
