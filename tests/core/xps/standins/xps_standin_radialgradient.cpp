// Stand-in for the RadialGradientBrush element: a brush that paints nothing;
// its stops are collected and checked by the real gradient-stop handlers, then
// dropped. See xps_standins.h.
#include "core/pdi/pdibrush.h"
#include "core/xps/xps_gradient.h"
#include "core/xps/xps_schema.h"
#include "tests/core/xps/standins/xps_standins.h"

int32_t XPSRadialGradientBrushStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return XPSStandInStart(p, r, a);
}
int32_t XPSRadialGradientBrushEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSStandInBrushEnd(p, r, s, PDI_BRUSH_RADIAL);
}
int32_t XPSRadialGradientBrush_TransformAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) {
  return XPSStandInChild(p, r, o);
}
int32_t XPSRadialGradientBrush_GradientStopsStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return XPSGradientStopsStart(p, r, a);
}
int32_t XPSRadialGradientBrush_GradientStopsEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSGradientStopsEnd(p, r, s);
}
