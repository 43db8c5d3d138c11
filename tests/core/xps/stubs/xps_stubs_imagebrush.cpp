// Recording stand-ins for the ImageBrush handlers and the image source converter; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(END, XPSImageBrushEnd) X(CHILD, XPSImageBrush_TransformAddChild)
XPS_STUB_GROUP(STUBS)

int32_t XPSParseImageSource(XPSParser* p, const char* v, void* f) { return XPSStubCopyToSlot(p, v, f); }
int32_t XPSFreeImageSource(XPSParser*, void* f) { return XPSStubFreeSlot(f); }

}  // namespace XPSStub
