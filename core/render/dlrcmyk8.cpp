// The contone CMYK band renderer: four planes of ink amounts. Each plane keeps
// its erased value and a may-change flag, so that a band of one separation
// skips what cannot change it.
#include "core/render/dlr8.h"

namespace {

struct CMYK8 {
  using Pixels = DLRenderPixels8;
  using PlaneSet = DLRenderPlanesCMYK;
  using Polarity = DLRenderSubtractive;
  static constexpr DLColorFormat kFormat = 0x301C7;
  static constexpr DLDeviceType kType = DL_DEVICE_CMYK8;
  static constexpr int kColourBytes = 4;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(CMYK8); }
};

}  // namespace

DLDevice* DLRenderCMYK8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRender8Create<CMYK8>(context, raster, optionalMemory, memory);
}
