// The transparency renderers' factory: the member by the blending space, the
// alpha-only member for none.
#include "core/state/pdistate.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"

DLDevice* DLXRenderCreate(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent,
                          DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes) {
  if (!owner) return nullptr;
  if (!groupSpace) return DLXRenderAlphaCreate(owner, raster, parent, backdrop, knockout, ownsPlanes, owner->memory);
  return DLXRenderColorCreate(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, owner->memory);
}
