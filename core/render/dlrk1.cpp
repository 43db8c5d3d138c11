// The 1-bit grey band renderer, the model member of the renderer family: one K
// plane of 1-bit pixels, halftoned through the plane's screen.
#include "core/render/dlrht.h"

namespace {

struct K1 {
  using PlaneSet = DLRenderPlanesK;
  static constexpr DLColorFormat kFormat = 0;
  static constexpr DLColorFormat kCellFormat = 0x1C7;  // pattern cells render through DLRenderK8
  static constexpr DLDeviceType kType = DL_DEVICE_K1;
  static constexpr int kColourBytes = 1;
  static DLRenderNames names() { return DL_RENDER_NAMES(K1); }
};

}  // namespace

DLDevice* DLRenderK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<K1, DLRenderPixels1>(context, raster, optionalMemory, memory);
}
