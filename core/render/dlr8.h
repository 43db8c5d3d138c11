// The contone members of the renderer family: 8-bit planes (grey, CMY, CMYK)
// and one plane of packed 32-bit RGB pixels, made from the family template
// with the contone colour policy; each member gives its plane set, pixels,
// polarity, formats and names.
#pragma once

#include "core/dl/dlbuild.h"
#include "core/render/dlr8fill.h"
#include "core/render/dlr8tile.h"

// M gives Pixels, PlaneSet, Polarity, kFormat, kType, kColourBytes and names().
template <class M>
struct DLRender8Traits : M {
  using ColourPolicy = DLRenderContone;
  static constexpr const char* kFetcherNames8[8] = {
      "DLRenderClipRow8",           "DLRenderClipRowMasked8",        "DLRenderClipPatternRow8",
      "DLRenderClipPatternRowMasked8", "DLRenderClipPatternRowInverse8", "DLRenderPatternRow8",
      "DLRenderPatternRowMasked8",  "DLRenderPatternRowInverse8"};
  static constexpr const char* kFetcherNames32[8] = {
      "DLRenderClipRow32",           "DLRenderClipRowMasked32",        "DLRenderClipPatternRow32",
      "DLRenderClipPatternRowMasked32", "DLRenderClipPatternRowInverse32", "DLRenderPatternRow32",
      "DLRenderPatternRowMasked32",  "DLRenderPatternRowInverse32"};
  static constexpr const char* const* kFetcherNames = M::Pixels::kBits == 32 ? kFetcherNames32 : kFetcherNames8;
  // The clip bits get a row of their own: the raster fillers keep a mask row in the fourth.
  static constexpr int kClipBitsRow = 4;
  static void selectMaskFillers(DLRender* r, int maskIdx, int rasterIdx) {
    DLRender8Fill<DLRender8Traits>::install(r, maskIdx, rasterIdx);
  }
  // Pattern cells render through the member itself (dlr8tile.h).
  static constexpr DLColorFormat kCellFormat = M::kFormat;
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) {
    return DLRender8Tiles<DLRender8Traits>::setPattern(d, pattern);
  }
  // Replays a pattern's display list into the cell renderer, keeping the list.
  static void replay(DLDevice* list, DLDevice* cell) { DLBuildReplay(list, cell, 0, DLReplayStatus); }
};

// The constructor of a contone member: null for a raster of another format.
template <class M>
DLDevice* DLRender8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != M::kFormat) return nullptr;
  return DLRenderMember<DLRender8Traits<M>>::create(context, raster, optionalMemory, memory);
}
