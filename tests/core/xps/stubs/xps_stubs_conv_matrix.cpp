// Recording stand-in for the Matrix attribute converter; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

int32_t XPSParseMatrixAttribute(XPSParser*, const char* v, void* f) { return XPSStubCopyInline(v, f, sizeof(XPSMatrixValue)); }

}  // namespace XPSStub
