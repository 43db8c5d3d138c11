// Recording stand-ins for the Canvas handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(START, XPSCanvasStart) X(CHILD, XPSCanvasAddChild) X(END, XPSCanvasEnd) \
  X(CHILD, XPSCanvas_ClipAddChild) X(CHILD, XPSCanvas_OpacityMaskAddChild) X(CHILD, XPSCanvas_RenderTransformAddChild)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
