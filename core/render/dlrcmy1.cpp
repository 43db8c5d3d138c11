// The 1-bit CMY band renderer: the grey model over three subtractive planes.
// Colours are three bytes shared out by plane kind, each plane takes the
// screen of its component, and a K plane of a pattern tile or an image also
// serves C, M and Y.
#include "core/render/dlrht.h"

namespace {

struct CMY1 {
  using PlaneSet = DLRenderPlanesCMY;
  static constexpr DLColorFormat kFormat = 0x20000;
  static constexpr DLColorFormat kCellFormat = 0x201C7;  // pattern cells render through DLRenderCMY8
  static constexpr DLDeviceType kType = DL_DEVICE_CMY1;
  static constexpr int kColourBytes = 3;
  static DLRenderNames names() { return DL_RENDER_NAMES(CMY1); }
};

}  // namespace

DLDevice* DLRenderCMY1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<CMY1, DLRenderPixels1>(context, raster, optionalMemory, memory);
}
