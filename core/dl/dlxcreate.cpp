// The transparency renderers' factory: the member by the blending space.
// Kept in a file of its own so that a test can stand in for it.
#include "core/dl/dlhelp.h"
#include "core/pdi/pdistate.h"
#include "core/xrender/dlxrender.h"

DLDevice* DLXRenderCreate(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent,
                          DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes) {
  // Without a space the alpha-only member would be made; it is not built yet.
  if (!owner || !groupSpace) return nullptr;
  return DLXRenderColorCreate(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, owner->memory);
}
