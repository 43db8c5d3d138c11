// Recording stand-in for the free function of the transform, brush and
// geometry attributes. The stand-in converters keep text, so a program that
// links a real converter of these kinds links the real release as well; see
// xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

int32_t XPSReleaseAttributeObject(XPSParser*, void* f) { return XPSStubFreeSlot(f); }

}  // namespace XPSStub
