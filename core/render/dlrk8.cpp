// The contone grey band renderer: one K plane of ink amounts.
#include "core/render/dlr8.h"

namespace {

struct K8 {
  using Pixels = DLRenderPixels8;
  using PlaneSet = DLRenderPlanesK;
  using Polarity = DLRenderSubtractive;
  static constexpr DLColorFormat kFormat = 0x1C7;
  static constexpr DLDeviceType kType = DL_DEVICE_K8;
  static constexpr int kColourBytes = 1;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(K8); }
};

}  // namespace

DLDevice* DLRenderK8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRender8Create<K8>(context, raster, optionalMemory, memory);
}
