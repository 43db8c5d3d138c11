// Stand-in for the ImageBrush element and its image source converter: a brush
// that paints nothing; see xps_standins.h.
#include "core/pdi/pdibrush.h"
#include "core/xps/xps_schema.h"
#include "tests/core/xps/standins/xps_standins.h"

int32_t XPSImageBrushEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  return XPSStandInBrushEnd(p, r, s, PDI_BRUSH_IMAGE);
}
int32_t XPSImageBrush_TransformAddChild(XPSParser* p, XPSElementRecord* r, CoreRefObject* o) {
  return XPSStandInChild(p, r, o);
}
// The image is never read: the field stays empty.
int32_t XPSParseImageSource(XPSParser*, const char*, void*) { return 0; }
int32_t XPSFreeImageSource(XPSParser*, void*) { return 0; }
