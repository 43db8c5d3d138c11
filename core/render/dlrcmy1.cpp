// The 1-bit CMY band renderer: the grey model over three subtractive planes.
// Colours are three bytes shared out by plane kind, each plane takes the
// screen of its component, and a K plane of a pattern tile or an image also
// serves C, M and Y.
#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"

namespace {

struct DLRenderCMY1Traits {
  using Pixels = DLRenderPixels1;
  using PlaneSet = DLRenderPlanesCMY;
  using ColourPolicy = DLRenderHalftoned;
  static constexpr DLColorFormat kFormat = 0x20000;
  static constexpr DLColorFormat kCellFormat = 0x201C7;  // pattern cells render through DLRenderCMY8
  static constexpr DLDeviceType kType = DL_DEVICE_CMY1;
  static constexpr int kColourBytes = 3;
  static DLRenderNames names() { return DL_RENDER_NAMES(CMY1); }
  static constexpr const char* kFetcherNames[8] = {
      "DLRenderClipRow1",           "DLRenderClipRowMasked1",        "DLRenderClipPatternRow1",
      "DLRenderClipPatternRowMasked1", "DLRenderClipPatternRowOrNotMask1", "DLRenderPatternRow1",
      "DLRenderPatternRowMasked1",  "DLRenderPatternRowOrNotMask1"};
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern);
  static void replay(DLDevice* list, DLDevice* cell) { DLBuildReplay(list, cell, 0, DLReplayStatus); }
};

using CMY1 = DLRenderMember<DLRenderCMY1Traits>;

DLStatus DLRenderCMY1Traits::setPattern(DLDevice* d, DLBrushTile* pattern) { return CMY1::setPattern(d, pattern); }

}  // namespace

DLDevice* DLRenderCMY1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != DLRenderCMY1Traits::kFormat) return nullptr;
  return CMY1::create(context, raster, optionalMemory, memory);
}
