// The 2-bit K band renderer: one K plane of 2-bit pixels, halftoned through
// the plane's screen into four levels.
#include "core/render/dlrht.h"

namespace {

struct K2 {
  using PlaneSet = DLRenderPlanesK;
  static constexpr DLColorFormat kFormat = 0x41;
  static constexpr DLColorFormat kCellFormat = 0x1C7;  // pattern cells render through DLRenderK8
  static constexpr DLDeviceType kType = DL_DEVICE_K2;
  static constexpr int kColourBytes = 1;
  static constexpr bool kFetchByModeBits = true;
  static DLRenderNames names() { return DL_RENDER_HT_NAMES(K2); }
};

}  // namespace

DLDevice* DLRenderK2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<K2, DLRenderPixels2>(context, raster, optionalMemory, memory);
}
