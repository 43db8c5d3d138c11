// Recording stand-ins for the document-traversal handlers (FixedPage,
// DocumentReference, PageContent and the box converter) for programs that
// read markup without the job layer; see xps_stubs.h.
#include <cstdio>

#include "core/xps/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

int32_t XPSFixedPageStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return XPSStubStart("XPSFixedPageStart", p, r, a);
}
int32_t XPSFixedPageAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) {
  return XPSStubChild("XPSFixedPageAddChild", p, r, o);
}
int32_t XPSFixedPageEnd(XPSParser* p, XPSElementRecord* r, int32_t s) { return XPSStubEnd("XPSFixedPageEnd", p, r, s); }
int32_t XPSDocumentReferenceEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSStubEnd("XPSDocumentReferenceEnd", p, r, s);
}
int32_t XPSPageContentEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSStubEnd("XPSPageContentEnd", p, r, s);
}
// The box as its text, for the trace.
int32_t XPSParseBox(XPSParser*, const char* v, void* f) {
  snprintf(static_cast<char*>(f), sizeof(XPSRectValue), "%s", v);
  return 0;
}

const XPSStubName XPSTraversalStubNames[] = {
    {reinterpret_cast<const void*>(&XPSFixedPageStart), "XPSFixedPageStart"},
    {reinterpret_cast<const void*>(&XPSFixedPageAddChild), "XPSFixedPageAddChild"},
    {reinterpret_cast<const void*>(&XPSFixedPageEnd), "XPSFixedPageEnd"},
    {reinterpret_cast<const void*>(&XPSDocumentReferenceEnd), "XPSDocumentReferenceEnd"},
    {reinterpret_cast<const void*>(&XPSPageContentEnd), "XPSPageContentEnd"},
    {nullptr, nullptr}};
