// Recording stand-ins for the linear gradient brush and gradient stop handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(START, XPSLinearGradientBrushStart) X(END, XPSLinearGradientBrushEnd) \
  X(CHILD, XPSLinearGradientBrush_TransformAddChild) X(START, XPSLinearGradientBrush_GradientStopsStart) \
  X(END, XPSLinearGradientBrush_GradientStopsEnd) X(END, XPSGradientStopEnd)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
