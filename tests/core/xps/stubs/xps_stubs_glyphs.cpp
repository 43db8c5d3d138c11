// Recording stand-ins for the Glyphs handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(START, XPSGlyphsStart) X(END, XPSGlyphsEnd) X(CHILD, XPSGlyphs_ClipAddChild) X(CHILD, XPSGlyphs_FillAddChild) \
  X(CHILD, XPSGlyphs_OpacityMaskAddChild) X(CHILD, XPSGlyphs_RenderTransformAddChild)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
