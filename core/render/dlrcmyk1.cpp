// The 1-bit CMYK band renderer: the grey model over four subtractive planes.
// Colours are four bytes shared out by plane kind, each plane takes the screen
// of its component, and each plane keeps its erased value and a may-change
// flag, so that a band of one separation skips what cannot change it.
#include "core/render/dlrht.h"

namespace {

struct CMYK1 {
  using PlaneSet = DLRenderPlanesCMYK;
  static constexpr DLColorFormat kFormat = 0x30000;
  static constexpr DLColorFormat kCellFormat = 0x301C7;  // pattern cells render through DLRenderCMYK8
  static constexpr DLDeviceType kType = DL_DEVICE_CMYK1;
  static constexpr int kColourBytes = 4;
  static DLRenderNames names() { return DL_RENDER_NAMES(CMYK1); }
};

}  // namespace

DLDevice* DLRenderCMYK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<CMYK1, DLRenderPixels1>(context, raster, optionalMemory, memory);
}
