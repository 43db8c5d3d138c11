// Recording stand-ins for the VisualBrush handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(END, XPSVisualBrushEnd) X(CHILD, XPSVisualBrush_TransformAddChild) X(CHILD, XPSVisualBrush_VisualAddChild)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
