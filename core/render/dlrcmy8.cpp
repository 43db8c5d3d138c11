// The contone CMY band renderer: three planes of ink amounts, C, M and Y.
#include "core/render/dlr8.h"

namespace {

struct CMY8 {
  using Pixels = DLRenderPixels8;
  using PlaneSet = DLRenderPlanesCMY;
  using Polarity = DLRenderSubtractive;
  static constexpr DLColorFormat kFormat = 0x201C7;
  static constexpr DLDeviceType kType = DL_DEVICE_CMY8;
  static constexpr int kColourBytes = 3;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(CMY8); }
};

}  // namespace

DLDevice* DLRenderCMY8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRender8Create<CMY8>(context, raster, optionalMemory, memory);
}
