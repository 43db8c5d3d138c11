// Stand-in for the gradient brushes and their stops: brushes that paint
// nothing; see xps_standins.h.
#include "core/pdi/pdibrush.h"
#include "core/xps/xps_schema.h"
#include "tests/core/xps/standins/xps_standins.h"

#define XPS_STANDIN_GRADIENT(Kind, pdiKind)                                                               \
  int32_t XPS##Kind##GradientBrushStart(XPSParser* p, XPSElementRecord* r, const char** a) {              \
    return XPSStandInStart(p, r, a);                                                                      \
  }                                                                                                       \
  int32_t XPS##Kind##GradientBrushEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {                     \
    return XPSStandInBrushEnd(p, r, s, pdiKind);                                                          \
  }                                                                                                       \
  int32_t XPS##Kind##GradientBrush_TransformAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) { \
    return XPSStandInChild(p, r, o);                                                                      \
  }                                                                                                       \
  int32_t XPS##Kind##GradientBrush_GradientStopsStart(XPSParser* p, XPSElementRecord* r, const char** a) { \
    return XPSStandInStart(p, r, a);                                                                      \
  }                                                                                                       \
  int32_t XPS##Kind##GradientBrush_GradientStopsEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {       \
    return XPSStandInEnd(p, r, s);                                                                        \
  }
// Linear is pasted into five function names, such as XPSLinearGradientBrushStart, and the second
// argument reaches only the brush's end handler. The two expansions differ in nothing else.
XPS_STANDIN_GRADIENT(Linear, PDI_BRUSH_LINEAR)
XPS_STANDIN_GRADIENT(Radial, PDI_BRUSH_RADIAL)

int32_t XPSGradientStopEnd(XPSParser* p, XPSElementRecord* r, int32_t s) { return XPSStandInEnd(p, r, s); }
