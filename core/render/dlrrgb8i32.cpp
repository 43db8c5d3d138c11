// The contone RGB band renderer: one plane of packed 32-bit pixels holding
// light, white being the empty colour.
#include "core/render/dlr8.h"

namespace {

struct RGB8i32 {
  using Pixels = DLRenderPixels32;
  using PlaneSet = DLRenderPlanesRGB32;
  using Polarity = DLRenderAdditive;
  static constexpr DLColorFormat kFormat = 0x267C7;
  static constexpr DLDeviceType kType = DL_DEVICE_RGB8I32;
  static constexpr int kColourBytes = 3;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(RGB8i32); }
};

}  // namespace

DLDevice* DLRenderRGB8i32Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRender8Create<RGB8i32>(context, raster, optionalMemory, memory);
}
