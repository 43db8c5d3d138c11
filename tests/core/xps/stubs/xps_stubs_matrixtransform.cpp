// Recording stand-in for the MatrixTransform handler; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(END, XPSMatrixTransformEnd)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
