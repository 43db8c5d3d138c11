// The 4-bit grey band renderer: one K plane of 4-bit pixels, halftoned through
// the plane's screen into sixteen levels. It takes its routine names from the
// contone model and picks its row-mask fetchers by the exact paint mode.
#include "core/render/dlrht.h"

namespace {

struct K4 {
  using PlaneSet = DLRenderPlanesK;
  using FetcherNames = DLRenderK4FetcherNames;
  static constexpr DLColorFormat kFormat = 0xC3;
  static constexpr DLColorFormat kCellFormat = 0x1C7;  // pattern cells render through DLRenderK8
  static constexpr DLDeviceType kType = DL_DEVICE_K4;
  static constexpr int kColourBytes = 1;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(K4); }
};

}  // namespace

DLDevice* DLRenderK4Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRenderHalftonedCreate<K4, DLRenderPixels4>(context, raster, optionalMemory, memory);
}
