// The 1-bit halftoned members of the renderer family: one set of traits over
// what tells the members apart (plane set, formats, device type, colour bytes
// and routine names); everything else is the family template's.
#pragma once

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"

// M gives PlaneSet, kFormat, kCellFormat (the pattern tile raster), kType,
// kColourBytes and names().
template <class M>
struct DLRender1Traits : M {
  using Pixels = DLRenderPixels1;
  using ColourPolicy = DLRenderHalftoned;
  using Polarity = DLRenderSubtractive;
  static constexpr const char* kFetcherNames[8] = {
      "DLRenderClipRow1",           "DLRenderClipRowMasked1",        "DLRenderClipPatternRow1",
      "DLRenderClipPatternRowMasked1", "DLRenderClipPatternRowOrNotMask1", "DLRenderPatternRow1",
      "DLRenderPatternRowMasked1",  "DLRenderPatternRowOrNotMask1"};
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) {
    return DLRenderMember<DLRender1Traits>::setPattern(d, pattern);
  }
  // Replays a pattern's display list into the cell renderer, keeping the list.
  static void replay(DLDevice* list, DLDevice* cell) { DLBuildReplay(list, cell, 0, DLReplayStatus); }
};

// The constructor of a 1-bit member: null for a raster of another format.
template <class M>
DLDevice* DLRender1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != M::kFormat) return nullptr;
  return DLRenderMember<DLRender1Traits<M>>::create(context, raster, optionalMemory, memory);
}
