// The 2-bit CMY band renderer: three subtractive planes of 2-bit pixels; a K
// plane of a pattern tile or an image also serves C, M and Y.
#include "core/render/dlrht.h"

namespace {

struct CMY2 {
  using PlaneSet = DLRenderPlanesCMY;
  static constexpr DLColorFormat kFormat = 0x20041;
  static constexpr DLColorFormat kCellFormat = 0x201C7;  // pattern cells render through DLRenderCMY8
  static constexpr DLDeviceType kType = DL_DEVICE_CMY2;
  static constexpr int kColourBytes = 3;
  static constexpr bool kFetchByModeBits = true;
  static DLRenderNames names() { return DL_RENDER_HT_NAMES(CMY2); }
};

}  // namespace

DLDevice* DLRenderCMY2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<CMY2, DLRenderPixels2>(context, raster, optionalMemory, memory);
}
