// Stand-in for the VisualBrush element: a brush that paints nothing, its
// visual released unread; see xps_standins.h.
#include "core/pdi/pdibrush.h"
#include "core/xps/xps_schema.h"
#include "tests/core/xps/standins/xps_standins.h"

int32_t XPSVisualBrushEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSStandInBrushEnd(p, r, s, PDI_BRUSH_VISUAL);
}
int32_t XPSVisualBrush_TransformAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) {
  return XPSStandInChild(p, r, o);
}
int32_t XPSVisualBrush_VisualAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) {
  return XPSStandInChild(p, r, o);
}
