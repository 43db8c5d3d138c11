// The 1-bit CMYK band renderer: the grey model over four subtractive planes.
// Colours are four bytes shared out by plane kind, each plane takes the screen
// of its component, and each plane keeps its erased value and a may-change
// flag, so that a band of one separation skips what cannot change it.
#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"

namespace {

struct DLRenderCMYK1Traits {
  using Pixels = DLRenderPixels1;
  using PlaneSet = DLRenderPlanesCMYK;
  using ColourPolicy = DLRenderHalftoned;
  static constexpr DLColorFormat kFormat = 0x30000;
  static constexpr DLColorFormat kCellFormat = 0x301C7;  // pattern cells render through DLRenderCMYK8
  static constexpr DLDeviceType kType = DL_DEVICE_CMYK1;
  static constexpr int kColourBytes = 4;
  static DLRenderNames names() { return DL_RENDER_NAMES(CMYK1); }
  static constexpr const char* kFetcherNames[8] = {
      "DLRenderClipRow1",           "DLRenderClipRowMasked1",        "DLRenderClipPatternRow1",
      "DLRenderClipPatternRowMasked1", "DLRenderClipPatternRowOrNotMask1", "DLRenderPatternRow1",
      "DLRenderPatternRowMasked1",  "DLRenderPatternRowOrNotMask1"};
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern);
  static void replay(DLDevice* list, DLDevice* cell) { DLBuildReplay(list, cell, 0, DLReplayStatus); }
};

using CMYK1 = DLRenderMember<DLRenderCMYK1Traits>;

DLStatus DLRenderCMYK1Traits::setPattern(DLDevice* d, DLBrushTile* pattern) { return CMYK1::setPattern(d, pattern); }

}  // namespace

DLDevice* DLRenderCMYK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != DLRenderCMYK1Traits::kFormat) return nullptr;
  return CMYK1::create(context, raster, optionalMemory, memory);
}
