// The 1-bit grey band renderer, the model member of the renderer family: one K
// plane of 1-bit pixels, halftoned through the plane's screen.
#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"

namespace {

struct DLRenderK1Traits {
  using Pixels = DLRenderPixels1;
  using PlaneSet = DLRenderPlanesK;
  using ColourPolicy = DLRenderHalftoned;
  static constexpr DLColorFormat kFormat = 0;
  static constexpr DLColorFormat kCellFormat = 0x1C7;  // pattern cells render through DLRenderK8
  static constexpr DLDeviceType kType = DL_DEVICE_K1;
  static constexpr int kColourBytes = 1;
  static DLRenderNames names() { return DL_RENDER_NAMES(K1); }
  static constexpr const char* kFetcherNames[8] = {
      "DLRenderClipRow1",           "DLRenderClipRowMasked1",        "DLRenderClipPatternRow1",
      "DLRenderClipPatternRowMasked1", "DLRenderClipPatternRowOrNotMask1", "DLRenderPatternRow1",
      "DLRenderPatternRowMasked1",  "DLRenderPatternRowOrNotMask1"};
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern);
  // Replays a pattern's display list into the cell renderer, keeping the list.
  static void replay(DLDevice* list, DLDevice* cell) {
    DLBuildReplay(list, cell, 0, DLReplayStatus);
  }
};

using K1 = DLRenderMember<DLRenderK1Traits>;

DLStatus DLRenderK1Traits::setPattern(DLDevice* d, DLBrushTile* pattern) { return K1::setPattern(d, pattern); }

}  // namespace

DLDevice* DLRenderK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != DLRenderK1Traits::kFormat) return nullptr;
  return K1::create(context, raster, optionalMemory, memory);
}
