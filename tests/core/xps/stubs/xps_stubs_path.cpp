// Recording stand-ins for the Path handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(END, XPSPathEnd) X(CHILD, XPSPath_ClipAddChild) X(CHILD, XPSPath_DataAddChild) X(CHILD, XPSPath_FillAddChild) \
  X(CHILD, XPSPath_OpacityMaskAddChild) X(CHILD, XPSPath_RenderTransformAddChild) X(CHILD, XPSPath_StrokeAddChild)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
