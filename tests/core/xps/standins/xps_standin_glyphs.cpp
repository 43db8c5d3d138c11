// Stand-in for the Glyphs element: a drawable that draws nothing; see
// xps_standins.h.
#include "core/xps/xps_schema.h"
#include "tests/core/xps/standins/xps_standins.h"

int32_t XPSGlyphsStart(XPSParser* p, XPSElementRecord* r, const char** a) { return XPSStandInStart(p, r, a); }
int32_t XPSGlyphsEnd(XPSParser* p, XPSElementRecord* r, int32_t s) { return XPSStandInDrawableEnd(p, r, s); }
// The handler name is pasted together, so Clip defines XPSGlyphs_ClipAddChild; the argument must
// be spelled as the property is.
#define XPS_STANDIN_GLYPHS_PROPERTY(Property)                                                     \
  int32_t XPSGlyphs_##Property##AddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) { \
    return XPSStandInChild(p, r, o);                                                            \
  }
XPS_STANDIN_GLYPHS_PROPERTY(Clip)
XPS_STANDIN_GLYPHS_PROPERTY(Fill)
XPS_STANDIN_GLYPHS_PROPERTY(OpacityMask)
XPS_STANDIN_GLYPHS_PROPERTY(RenderTransform)
