// The halftoned members of the renderer family (1, 2 and 4 bits per pixel): one
// set of traits over the pixel traits and what tells the members apart (plane
// set, formats, device type, colour bytes and routine names); everything else
// is the family template's.
#pragma once

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"

// The 2-bit members name their variants Gated (clip words from the fetchers),
// Pat (the pattern operand), Src (the source operand) and Copy.
#define DL_RENDER_HT_AREA_NAMES(M, Op)                                                                \
  {                                                                                                   \
    "DLRender" #M "Fill" #Op, "DLRender" #M "Fill" #Op "Gated", "DLRender" #M "Fill" #Op "Pat",        \
        "DLRender" #M "Fill" #Op "PatGated", "DLRender" #M "Fill" #Op "Copy"                          \
  }
#define DL_RENDER_HT_NAMES(M)                                                                            \
  DLRenderNames {                                                                                        \
    DL_RENDER_HT_AREA_NAMES(M, Span), DL_RENDER_HT_AREA_NAMES(M, Rect), DL_RENDER_HT_AREA_NAMES(M, Trapezoids), \
        {"DLRender" #M "FillPage", "DLRender" #M "FillPagePat"},                                         \
        {"DLRender" #M "FillMaskGated", "DLRender" #M "FillMaskPatGated", "DLRender" #M "FillMaskSrc",   \
         "DLRender" #M "FillMaskSrcGated", "DLRender" #M "FillMaskSrcPat", "DLRender" #M "FillMaskSrcPatGated", \
         "DLRender" #M "FillMaskOr", "DLRender" #M "FillMaskAndNot"},                                    \
    {                                                                                                    \
      "DLRender" #M "FillRaster", "DLRender" #M "FillRasterGated", "DLRender" #M "FillRasterPat",        \
          "DLRender" #M "FillRasterPatGated", "DLRender" #M "FillRasterSrc", "DLRender" #M "FillRasterSrcGated", \
          "DLRender" #M "FillRasterSrcPat", "DLRender" #M "FillRasterSrcPatGated"                        \
    }                                                                                                    \
  }

// Names of the clip-row fetchers, in the order of the family's fetch kinds.
template <int Bits>
struct DLRenderHalftonedFetcherNames;
template <>
struct DLRenderHalftonedFetcherNames<1> {
  static constexpr const char* kNames[8] = {
      "DLRenderClipRow1",           "DLRenderClipRowMasked1",        "DLRenderClipPatternRow1",
      "DLRenderClipPatternRowMasked1", "DLRenderClipPatternRowOrNotMask1", "DLRenderPatternRow1",
      "DLRenderPatternRowMasked1",  "DLRenderPatternRowOrNotMask1"};
};
template <>
struct DLRenderHalftonedFetcherNames<2> {
  static constexpr const char* kNames[8] = {
      "DLRenderClipRow2",           "DLRenderClipRowMasked2",        "DLRenderClipCoverageRow2",
      "DLRenderClipCoverageRowMasked2", "DLRenderClipCoverageRowOpaque2", "DLRenderCoverageRow2",
      "DLRenderCoverageRowMasked2", "DLRenderCoverageRowOpaque2"};
};

template <>
struct DLRenderHalftonedFetcherNames<4> {
  static constexpr const char* kNames[8] = {
      "DLRenderClipRow4",           "DLRenderClipRowMasked4",        "DLRenderClipCoverageRow4",
      "DLRenderClipCoverageRowMasked4", "DLRenderClipCoverageRowOpaque4", "DLRenderCoverageRow4",
      "DLRenderCoverageRowMasked4", "DLRenderCoverageRowOpaque4"};
};

// The grey 4-bit member names the same routines after the contone model.
struct DLRenderK4FetcherNames {
  static constexpr const char* kNames[8] = {
      "DLRenderClipRow4",          "DLRenderClipRowMasked4",         "DLRenderClipPatternRow4",
      "DLRenderClipPatternRowMasked4", "DLRenderClipPatternRowInverse4", "DLRenderPatternRow4",
      "DLRenderPatternRowMasked4", "DLRenderPatternRowInverse4"};
};

// M gives PlaneSet, kFormat, kCellFormat (the pattern tile raster), kType,
// kColourBytes and names(), optionally FetcherNames (a struct with kNames, else
// the names of the pixel depth) and kFetchByModeBits; Px the pixel traits.
template <class M, class Px>
struct DLRenderHalftonedTraits : M {
  using Pixels = Px;
  using ColourPolicy = DLRenderHalftoned;
  using Polarity = DLRenderSubtractive;
  static constexpr const char* const* kFetcherNames = [] {
    if constexpr (requires { M::FetcherNames::kNames; }) return M::FetcherNames::kNames;
    else return DLRenderHalftonedFetcherNames<Px::kBits>::kNames;
  }();
  // Wider pixels expand the clip bits from a row of their own: the raster
  // fillers keep a mask row in the fourth.
  static constexpr int kClipBitsRow = Px::kBits == 1 ? 3 : 4;
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) {
    return DLRenderMember<DLRenderHalftonedTraits>::setPattern(d, pattern);
  }
  // Replays a pattern's display list into the cell renderer, keeping the list.
  static void replay(DLDevice* list, DLDevice* cell) { DLBuildReplay(list, cell, 0, DLReplayStatus); }
};

// The constructor of a halftoned member: null for a raster of another format.
template <class M, class Px>
DLDevice* DLRenderHalftonedCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory,
                                  PMContext* memory) {
  if (!raster || raster->colorFormat != M::kFormat) return nullptr;
  return DLRenderMember<DLRenderHalftonedTraits<M, Px>>::create(context, raster, optionalMemory, memory);
}
