// Recording stand-in for the transform attribute converter; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

int32_t XPSParseTransformAttribute(XPSParser* p, const char* v, void* f) { return XPSStubLookUpThenCopy(p, v, f); }

}  // namespace XPSStub
