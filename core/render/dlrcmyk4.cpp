// The 4-bit CMYK band renderer: four subtractive planes of 4-bit pixels, each
// keeping its erased value and a may-change flag so that a band of one
// separation skips what cannot change it.
#include "core/render/dlrht.h"

namespace {

struct CMYK4 {
  using PlaneSet = DLRenderPlanesCMYK;
  static constexpr DLColorFormat kFormat = 0x300C3;
  static constexpr DLColorFormat kCellFormat = 0x301C7;  // pattern cells render through DLRenderCMYK8
  static constexpr DLDeviceType kType = DL_DEVICE_CMYK4;
  static constexpr int kColourBytes = 4;
  static constexpr bool kFetchByModeBits = true;
  static DLRenderNames names() { return DL_RENDER_HT_NAMES(CMYK4); }
};

}  // namespace

DLDevice* DLRenderCMYK4Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<CMYK4, DLRenderPixels4>(context, raster, optionalMemory, memory);
}
