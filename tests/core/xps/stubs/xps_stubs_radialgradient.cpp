// Recording stand-ins for the radial gradient brush handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(START, XPSRadialGradientBrushStart) X(END, XPSRadialGradientBrushEnd) \
  X(CHILD, XPSRadialGradientBrush_TransformAddChild) X(START, XPSRadialGradientBrush_GradientStopsStart) \
  X(END, XPSRadialGradientBrush_GradientStopsEnd)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
