// Recording stand-ins for the document-traversal handlers (FixedPage,
// DocumentReference, PageContent and the box converter) for programs that
// read markup without the job layer; see xps_stubs.h.
#include <cstdio>

#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X)                                                                                      \
  X(START, XPSFixedPageStart) X(CHILD, XPSFixedPageAddChild) X(END, XPSFixedPageEnd) \
  X(END, XPSDocumentReferenceEnd) X(END, XPSPageContentEnd)
XPS_STUB_GROUP(STUBS)

// The box as its text, for the trace.
int32_t XPSParseBox(XPSParser*, const char* v, void* f) {
  snprintf(static_cast<char*>(f), sizeof(XPSRectValue), "%s", v);
  return 0;
}

}  // namespace XPSStub
