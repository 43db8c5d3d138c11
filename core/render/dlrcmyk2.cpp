// The 2-bit CMYK band renderer: four subtractive planes of 2-bit pixels, each
// keeping its erased value and a may-change flag so that a band of one
// separation skips what cannot change it.
#include "core/render/dlrht.h"

namespace {

struct CMYK2 {
  using PlaneSet = DLRenderPlanesCMYK;
  static constexpr DLColorFormat kFormat = 0x30041;
  static constexpr DLColorFormat kCellFormat = 0x301C7;  // pattern cells render through DLRenderCMYK8
  static constexpr DLDeviceType kType = DL_DEVICE_CMYK2;
  static constexpr int kColourBytes = 4;
  static constexpr bool kFetchByModeBits = true;
  static DLRenderNames names() { return DL_RENDER_HT_NAMES(CMYK2); }
};

}  // namespace

DLDevice* DLRenderCMYK2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<CMYK2, DLRenderPixels2>(context, raster, optionalMemory, memory);
}
