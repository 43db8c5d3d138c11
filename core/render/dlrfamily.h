// The renderer family: one template that every member instantiates with its
// pixel traits, plane set and colour policy. What all members share (header
// and band box, the nested coverage renderer, budgets, the ROP select, row-mask
// fetchers, area fillers, clip stack, raster access, checksum, patterns) is
// written here once; a member adds only its truly distinct code.
#pragma once

#include <algorithm>
#include <cstring>

#include "core/ccm/rmdata.h"
#include "core/dl/dlraster.h"
#include "core/render/dlbits.h"
#include "core/render/dlrender.h"

// ---------------------------------------------------------------------------
// Names of the routines a member's ROP select installs, for traces and tests.

enum DLRenderAreaVariant { DL_AREA_PLAIN, DL_AREA_MASKED, DL_AREA_TILE, DL_AREA_MASKED_TILE, DL_AREA_COPY };

struct DLRenderNames {
  const char* span[5];
  const char* rect[5];
  const char* trapezoids[5];
  const char* page[2];  // plain, Tile
  // Stencil, StencilTile, Source, SourceMasked, SourceTile, SourceMaskedTile, Or, AndNot
  const char* mask[8];
  // plain, Masked, Tile, MaskedTile, Source, SourceMasked, SourceTile, SourceMaskedTile
  const char* raster[8];
};

#define DL_RENDER_AREA_NAMES(M, Op)                                                            \
  {                                                                                            \
    "DLRender" #M "Fill" #Op, "DLRender" #M "Fill" #Op "Masked", "DLRender" #M "Fill" #Op "Tile", \
        "DLRender" #M "Fill" #Op "MaskedTile", "DLRender" #M "Fill" #Op "Copy"                  \
  }
#define DL_RENDER_NAMES(M)                                                                              \
  DLRenderNames {                                                                                       \
    DL_RENDER_AREA_NAMES(M, Span), DL_RENDER_AREA_NAMES(M, Rect), DL_RENDER_AREA_NAMES(M, Trapezoids), \
        {"DLRender" #M "FillPage", "DLRender" #M "FillPageTile"},                                       \
        {"DLRender" #M "FillMaskStencil", "DLRender" #M "FillMaskStencilTile",                          \
         "DLRender" #M "FillMaskSource", "DLRender" #M "FillMaskSourceMasked",                          \
         "DLRender" #M "FillMaskSourceTile", "DLRender" #M "FillMaskSourceMaskedTile",                  \
         "DLRender" #M "FillMaskOr", "DLRender" #M "FillMaskAndNot"},                                   \
    {                                                                                                   \
      "DLRender" #M "FillRaster", "DLRender" #M "FillRasterMasked", "DLRender" #M "FillRasterTile",     \
          "DLRender" #M "FillRasterMaskedTile", "DLRender" #M "FillRasterSource",                       \
          "DLRender" #M "FillRasterSourceMasked", "DLRender" #M "FillRasterSourceTile",                 \
          "DLRender" #M "FillRasterSourceMaskedTile"                                                    \
    }                                                                                                   \
  }

// The contone members name the same variants Pattern (tile), Clip (masked),
// PatternClip and Copy.
#define DL_RENDER_CONTONE_AREA_NAMES(M, Op)                                                      \
  {                                                                                              \
    "DLRender" #M "Fill" #Op, "DLRender" #M "Fill" #Op "Clip", "DLRender" #M "Fill" #Op "Pattern", \
        "DLRender" #M "Fill" #Op "PatternClip", "DLRender" #M "Fill" #Op "Copy"                   \
  }
#define DL_RENDER_CONTONE_NAMES(M)                                                                        \
  DLRenderNames {                                                                                         \
    DL_RENDER_CONTONE_AREA_NAMES(M, Span), DL_RENDER_CONTONE_AREA_NAMES(M, Rect),                         \
        DL_RENDER_CONTONE_AREA_NAMES(M, Trapezoids), {"DLRender" #M "FillPage", "DLRender" #M "FillPagePattern"}, \
        {"DLRender" #M "FillMaskClip", "DLRender" #M "FillMaskPatternClip", "DLRender" #M "FillMaskSource",   \
         "DLRender" #M "FillMaskSourceClip", "DLRender" #M "FillMaskSourcePattern",                          \
         "DLRender" #M "FillMaskSourcePatternClip", "DLRender" #M "FillMaskOr", "DLRender" #M "FillMaskAndNot"}, \
    {                                                                                                     \
      "DLRender" #M "FillRaster", "DLRender" #M "FillRasterClip", "DLRender" #M "FillRasterPattern",      \
          "DLRender" #M "FillRasterPatternClip", "DLRender" #M "FillRasterSource",                        \
          "DLRender" #M "FillRasterSourceClip", "DLRender" #M "FillRasterSourcePattern",                  \
          "DLRender" #M "FillRasterSourcePatternClip"                                                     \
    }                                                                                                     \
  }

inline constexpr const char* DL_RENDER_NOTHING_NAME = "DLRenderNothing";
inline constexpr const char* DL_RENDER_SKIP_NAME = "DLRenderSkipObject";
inline constexpr const char* DL_RENDER_FILL_MASK_NAME = "DLRenderFillMask";

// ---------------------------------------------------------------------------
// Helpers shared by the family's routines (dlrshared.cpp).

inline int64_t DLFloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t DLFloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Kernel row copied into a device: row 0xAA gets typed routines that do
// nothing, so that fillers never call the table's untyped no-op.
void DLRenderCopyKernels(DLRopRow* dst, unsigned code);

// Does nothing and returns 0: the area slots under 0xAA and colour without ink.
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t);
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t, int32_t);
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                         const uint8_t*);
DLStatus DLRenderNothing(DLDevice*);
DLStatus DLRenderNothingSet(DLDevice*, int32_t, uint8_t);
DLStatus DLRenderNothingAlpha(DLDevice*, uint8_t);
DLStatus DLRenderNothingKnockout(DLDevice*, int32_t);
DLStatus DLRenderNothingParams(DLDevice*, int32_t, int32_t, int32_t);
DLStatus DLRenderReclaimNothing(DLDevice*, int32_t);
DLStatus DLRenderNothingOpacity(DLDevice*, DLOpacityMask**, int32_t, uint8_t);

// Allocation of pattern memory, bracketed by PMSetNoFatal when the renderer's
// optional-memory flag is set.
void* DLRenderOptionalAlloc(DLRender* r, size_t size, uint16_t flags, const char* file, int line);

// ---------------------------------------------------------------------------
// A member's Traits give:
//   Pixels       pixel traits: kBits, kWordShift (log2 pixels per word), the
//                screen depth, the tile seeks, ramp and pattern-row builders and
//                the 1-bit mask expander (DLBitCopy, DLExpand1To2/4/8/32);
//   PlaneSet     which colour byte and which screen each plane kind takes;
//   ColourPolicy halftoned (screens, cells, ramps, threshold rows) or contone;
//   kFormat, kCellFormat (pattern tile raster), kType, kColourBytes, names(),
//   kFetcherNames, setPattern and replay; optionally
//   selectMaskFillers(device, mask index or -1, raster index), which installs
//   the mask and raster fillers the ROP select chose (names.mask/raster order).
//
// Pixel traits of the 1-bit members.

struct DLRenderPixels1 {
  static constexpr int kBits = 1;
  static constexpr int kWordShift = 5;  // log2 pixels per word
  static constexpr int kScreenDepth = 1;
  static constexpr DLRenderSeekFn kSeekWide = DLRenderTileSeek1;
  static constexpr DLRenderSeekFn kSeekWidePow2 = DLRenderTileSeek1Pow2;
  static constexpr DLRenderSeekFn kRampRow = DLRenderRampRow1;
  static constexpr DLRenderSeekFn kPatternRowThreshold = DLRenderPatternRowThreshold1;
  // Expands a 1-bit mask run to the member's pixels.
  static void expandMask(const uint32_t* src, uint32_t* dst, int shift, int count) {
    DLBitCopy(src, dst, shift, count);
  }
  // Edge masks: pixels px..end of a word, pixels 0..px; the bits of pixel p.
  // Pixel 0 is the most significant bit.
  static uint32_t leftMask(int32_t px) { return ~0u >> (px & 31); }
  static uint32_t rightMask(int32_t px) { return ~0u << (31 - (px & 31)); }
  static uint32_t pixelMask(int p) { return 0x80000000u >> p; }
};

// Pixel traits of the 2-bit members: sixteen pixels per word, pixel 0 in bits
// 31-30 of the word.
struct DLRenderPixels2 {
  static constexpr int kBits = 2;
  static constexpr int kWordShift = 4;
  static constexpr int kScreenDepth = 2;
  static constexpr DLRenderSeekFn kSeekWide = DLRenderTileSeek2;
  static constexpr DLRenderSeekFn kSeekWidePow2 = DLRenderTileSeek2Pow2;
  static constexpr DLRenderSeekFn kRampRow = DLRenderRampRow2;
  static constexpr DLRenderSeekFn kPatternRowThreshold = DLRenderPatternRowThreshold2;
  static void expandMask(const uint32_t* src, uint32_t* dst, int shift, int count) {
    DLExpand1To2(src, dst, shift, count);
  }
  static uint32_t leftMask(int32_t px) { return ~0u >> (2 * (px & 15)); }
  static uint32_t rightMask(int32_t px) { return ~0u << (30 - 2 * (px & 15)); }
  static uint32_t pixelMask(int p) { return 0xC0000000u >> (2 * p); }
};

// Pixel traits of the 4-bit members: eight pixels per word, pixel 0 in the
// most significant nibble.
struct DLRenderPixels4 {
  static constexpr int kBits = 4;
  static constexpr int kWordShift = 3;
  static constexpr int kScreenDepth = 4;
  static constexpr DLRenderSeekFn kSeekWide = DLRenderTileSeek4;
  static constexpr DLRenderSeekFn kSeekWidePow2 = DLRenderTileSeek4Pow2;
  static constexpr DLRenderSeekFn kRampRow = DLRenderRampRow4;
  static constexpr DLRenderSeekFn kPatternRowThreshold = DLRenderPatternRowThreshold4;
  static void expandMask(const uint32_t* src, uint32_t* dst, int shift, int count) {
    DLExpand1To4(src, dst, shift, count);
  }
  static uint32_t leftMask(int32_t px) { return ~0u >> (4 * (px & 7)); }
  static uint32_t rightMask(int32_t px) { return ~0u << (28 - 4 * (px & 7)); }
  static uint32_t pixelMask(int p) { return 0xF0000000u >> (4 * p); }
};

// Pixel traits of the 8-bit contone members: four pixels per word, pixel 0 in
// the least significant byte, so that memory holds the bytes in pixel order.
struct DLRenderPixels8 {
  static constexpr int kBits = 8;
  static constexpr int kWordShift = 2;
  static constexpr int kScreenDepth = 8;
  static constexpr DLRenderSeekFn kSeekWide = DLRenderTileSeek8;
  static constexpr DLRenderSeekFn kSeekWidePow2 = DLRenderTileSeek8Pow2;
  static constexpr DLRenderSeekFn kRampRow = DLRenderRampRow8;
  static void expandMask(const uint32_t* src, uint32_t* dst, int shift, int count) {
    DLExpand1To8(src, dst, shift, count);
  }
  static uint32_t leftMask(int32_t px) { return ~0u << (8 * (px & 3)); }
  static uint32_t rightMask(int32_t px) { return ~0u >> (8 * (3 - (px & 3))); }
  static uint32_t pixelMask(int p) { return 0xFFu << (8 * p); }
};

// One packed 32-bit pixel per word: no partial words, no edge masks.
struct DLRenderPixels32 {
  static constexpr int kBits = 32;
  static constexpr int kWordShift = 0;
  static constexpr int kScreenDepth = 8;
  static constexpr DLRenderSeekFn kSeekWide = DLRenderTileSeek32;
  static constexpr DLRenderSeekFn kSeekWidePow2 = DLRenderTileSeek32Pow2;
  static constexpr DLRenderSeekFn kRampRow = DLRenderRampRow32;
  static void expandMask(const uint32_t* src, uint32_t* dst, int shift, int count) {
    DLExpand1To32(src, dst, shift, count);
  }
  static uint32_t leftMask(int32_t) { return ~0u; }
  static uint32_t rightMask(int32_t) { return ~0u; }
  static uint32_t pixelMask(int) { return ~0u; }
};

// Polarity: how a member's bytes read. Subtractive planes hold ink and keep the
// display-list code bit-reversed and complemented, so that a set bit is ink in
// every operand; a covered pixel is source 1. Additive planes hold light and
// keep the code as it is; a covered pixel is source 0 (black shape).
struct DLRenderSubtractive {
  static constexpr uint8_t kPaper = 0x00;  // the colour byte that puts nothing down
  static constexpr int kAreaRow = 1;       // kernel row of the code with the source at "covered"
  static constexpr unsigned kOrCode = 0xEE, kAndNotCode = 0x22;  // mask fast paths, on the working code
  // Kernel row that takes a set mask bit as the source: the working code's
  // (a set bit is full ink) or the one with the source inverted (a set bit is black).
  static constexpr int kMaskSourceRow = 2;
  static uint8_t inkCode(uint8_t code) { return DLRenderInkCode(code); }
  static bool blankIsIdentity(unsigned e) { return (e & 0x33) == 0x22; }
};
struct DLRenderAdditive {
  static constexpr uint8_t kPaper = 0xFF;
  static constexpr int kAreaRow = 0;
  static constexpr unsigned kOrCode = 0xBB, kAndNotCode = 0x88;
  static constexpr int kMaskSourceRow = 3;
  static uint8_t inkCode(uint8_t code) { return code; }
  static bool blankIsIdentity(unsigned e) { return (e & 0xCC) == 0x88; }
};

// Plane sets. A plane set gives, per plane kind, the colour byte and the
// screen the plane takes; which plane of another raster (a pattern's tile
// raster, an image) serves a plane; the plane kinds of the member's pattern
// tile raster; and whether planes keep the erase bookkeeping of the one-plane
// skip.
//
// The grey members: one K plane, colour byte 0, screen 0.
struct DLRenderPlanesK {
  static constexpr bool kTracksErase = false;
  static constexpr bool kPacked = false;
  static constexpr int kTileKinds = 1;
  static constexpr DLPlaneKind kTileKind[1] = {DL_PLANE_K};
  static int colourIndex(DLPlaneKind kind) { return kind == DL_PLANE_K ? 0 : -1; }
  static int screenIndex(DLPlaneKind kind, int32_t count) { return kind == DL_PLANE_K && count ? 0 : -1; }
  static bool serves(DLPlaneKind plane, DLPlaneKind source) { return source == plane; }
};

// Component of a subtractive plane: C, M, Y, K in that order; any other kind
// takes the first colour byte and no screen.
inline int DLRenderSubtractiveComponent(DLPlaneKind kind) {
  switch (kind) {
    case DL_PLANE_C: return 0;
    case DL_PLANE_M: return 1;
    case DL_PLANE_Y: return 2;
    case DL_PLANE_K: return 3;
    default: return -1;
  }
}

// Three subtractive planes. A K plane of another raster also serves C, M and
// Y: the first plane of the plane's own kind or of K, in that raster's order.
struct DLRenderPlanesCMY {
  static constexpr bool kTracksErase = false;
  static constexpr bool kPacked = false;
  static constexpr int kTileKinds = 3;
  static constexpr DLPlaneKind kTileKind[3] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y};
  static int colourIndex(DLPlaneKind kind) {
    const int c = DLRenderSubtractiveComponent(kind);
    return c < 0 || c > 2 ? 0 : c;
  }
  static int screenIndex(DLPlaneKind kind, int32_t count) {
    const int c = DLRenderSubtractiveComponent(kind);
    return c < 0 || c > 2 || count <= 0 ? -1 : c % count;
  }
  static bool serves(DLPlaneKind plane, DLPlaneKind source) { return source == plane || source == DL_PLANE_K; }
};

// Four subtractive planes matched by kind alone; a band of one separation
// skips what cannot change it.
struct DLRenderPlanesCMYK {
  static constexpr bool kTracksErase = true;
  static constexpr bool kPacked = false;
  static constexpr int kTileKinds = 4;
  static constexpr DLPlaneKind kTileKind[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};
  static int colourIndex(DLPlaneKind kind) { return std::max(DLRenderSubtractiveComponent(kind), 0); }
  static int screenIndex(DLPlaneKind kind, int32_t count) {
    const int c = DLRenderSubtractiveComponent(kind);
    return c < 0 || count <= 0 ? -1 : c % count;
  }
  static bool serves(DLPlaneKind plane, DLPlaneKind source) { return source == plane; }
};

// One plane of packed RGB pixels (blue in the low byte, red in the third and
// again in the fourth, so that grey v is v x 0x01010101); every plane of the
// band takes the same pixel.
struct DLRenderPlanesRGB32 {
  static constexpr bool kTracksErase = false;
  static constexpr bool kPacked = true;
  static constexpr int kTileKinds = 1;
  static constexpr DLPlaneKind kTileKind[1] = {DL_PLANE_RGB};
  static int colourIndex(DLPlaneKind) { return 0; }
  static int screenIndex(DLPlaneKind, int32_t) { return -1; }
  static bool serves(DLPlaneKind plane, DLPlaneKind source) { return source == plane || source == DL_PLANE_GREY; }
  static uint32_t pixel(const uint8_t* rgb) {
    return (uint32_t(rgb[0]) << 24) | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
  }
};

// A plane's cursor on one solid colour word.
inline void DLRenderSetSolidWord(DLRenderPlane* pl, uint32_t word) {
  pl->tile.solid = word;
  pl->tile.row = &pl->tile.solid;
  pl->tile.phase = 0;
  pl->tile.period = 1;
  pl->tile.seek = nullptr;
}
inline void DLRenderSetSolid(DLRenderPlane* pl, bool ink) { DLRenderSetSolidWord(pl, ink ? ~0u : 0u); }

// The solid word of a halftone level: the level in every pixel field.
template <class Px>
constexpr uint32_t DLRenderLevelWord(uint32_t level) {
  return level * (~0u / ((1u << Px::kBits) - 1));
}
// Colour state of a solid word: 1 no ink, 2 full ink, else 0.
inline int DLRenderWordState(uint32_t word) { return word == 0 ? 1 : word == ~0u ? 2 : 0; }

// Colour policy of the halftoned members: a colour level becomes the halftone
// cell of the plane's screen, or a solid word of one level: the level the
// screen's solid test gives, or without a screen the level's top bits.
// Returns the plane's colour state (0 mixed, 1 no ink, 2 full ink).
struct DLRenderHalftoned {
  static constexpr bool kScreens = true;
  static constexpr bool kTags = false;
  // A drawn area fill leaves the page fill nothing to skip.
  static constexpr bool kFillRecordsState = false;
  template <class Px>
  static int setLevel(DLRenderPlane* pl, uint8_t level) {
    DLScreenInstance* inst = pl->screen ? DLRenderRefreshInstance(pl, Px::kScreenDepth) : nullptr;
    uint32_t solid = uint32_t(level) >> (8 - Px::kBits);
    if (inst) {
      const uint32_t cls = inst->test(inst, &level, 1);
      if (!(cls & (DL_SCREEN_MIXED | DL_SCREEN_SPLIT))) {
        solid = std::min<uint32_t>(cls, (1u << Px::kBits) - 1);
      } else if (level != 0) {
        CoreRefAddRef(inst);
        DLScreenCell* cell = inst->getCell(inst, pl->screen, level);
        // Cells are rows of whole words; anything else cannot be a tile.
        const bool shaped = inst->rowBytes >= 4 && inst->rowBytes % 4 == 0 && inst->height > 0;
        if (cell && cell->data && shaped) {
          CoreRefAddRef(cell);
          pl->cell = cell;
          pl->cellInstance = inst;
          pl->tile.tileBits.data = cell->data;
          pl->tile.tileBits.rowBytes = inst->rowBytes;
          pl->tile.tileBits.width = inst->width;
          pl->tile.tileBits.height = inst->height;
          DLRenderTileSetup(pl, inst->width, inst->height, inst->phase, DLRenderPlaneDropCell, Px::kWordShift);
          return 0;
        }
        // No cell: a 1-bit plane is inked for a mid-tone, a deeper one takes
        // the level's top bits.
        CoreRefRelease(inst);
        if constexpr (Px::kBits == 1) solid = 1;
      } else if constexpr (Px::kBits == 1) {
        solid = 1;
      }
    }
    const uint32_t word = DLRenderLevelWord<Px>(solid);
    DLRenderSetSolidWord(pl, word);
    return DLRenderWordState(word);
  }
};

// Colour policy of the contone members: a solid colour is one replicated word
// (or packed pixel), no screens; every drawn area fill records the colour
// state, so that a page fill in that state has nothing left to do.
struct DLRenderContone {
  static constexpr bool kScreens = false;
  static constexpr bool kTags = false;
  static constexpr bool kFillRecordsState = true;
  // Returns the plane's colour state.
  static int setWord(DLRenderPlane* pl, uint32_t word) {
    DLRenderSetSolidWord(pl, word);
    return DLRenderWordState(word);
  }
};

// Policy of the tag member: its planes hold object tags, not colour. No
// screens; every colour counts as ink and the colour state is never reduced;
// every area fill paints with the pattern copy, forcing that code first
// (mask and raster fillers force their own).
struct DLRenderTagPolicy {
  static constexpr bool kScreens = false;
  static constexpr bool kTags = true;
  static constexpr bool kFillRecordsState = false;
  static constexpr uint8_t kAreaCode = 0xF0;
  static int setWord(DLRenderPlane* pl, uint32_t word) { return DLRenderContone::setWord(pl, word); }
};

// The tag planes: no colour components, no screens, served by no plane of
// another raster.
struct DLRenderPlanesTag {
  static constexpr bool kTracksErase = false;
  static constexpr bool kPacked = false;
  static constexpr int kTileKinds = 1;
  static constexpr DLPlaneKind kTileKind[1] = {DL_PLANE_TAG};
  static int colourIndex(DLPlaneKind) { return -1; }
  static int screenIndex(DLPlaneKind, int32_t) { return -1; }
  static bool serves(DLPlaneKind, DLPlaneKind) { return false; }
};

// The record a member allocates: DLRender, or Traits::Record, which extends it.
template <class T>
struct DLRenderRecordOf {
  using type = DLRender;
};
template <class T>
  requires requires { typename T::Record; }
struct DLRenderRecordOf<T> {
  using type = typename T::Record;
};

// ---------------------------------------------------------------------------

template <class Traits>
struct DLRenderMember {
  using Px = typename Traits::Pixels;
  using Planes = typename Traits::PlaneSet;
  using Colour = typename Traits::ColourPolicy;
  using Pol = typename Traits::Polarity;
  static constexpr int B = Px::kBits;
  static constexpr int WS = Px::kWordShift;
  static constexpr int PPW = 1 << WS;
  using Record = typename DLRenderRecordOf<Traits>::type;
  // Row buffer that takes the clip bits of wider pixels before they are
  // expanded: the fourth, or one past the four that a member keeps for itself.
  static constexpr int kClipBitsRow = [] {
    if constexpr (requires { Traits::kClipBitsRow; }) return int(Traits::kClipBitsRow);
    else return 3;
  }();
  static constexpr int kRowBufferCount = kClipBitsRow > 3 ? kClipBitsRow + 1 : 4;
  // The row-mask fetchers are chosen by the effective paint mode itself, or by
  // its two low bits alone (the two readings differ only at mode 5).
  static constexpr bool kFetchByModeBits = [] {
    if constexpr (requires { Traits::kFetchByModeBits; }) return bool(Traits::kFetchByModeBits);
    else return false;
  }();

  static DLRender* self(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }
  static uint32_t leftMask(int32_t px) { return Px::leftMask(px); }
  static uint32_t rightMask(int32_t px) { return Px::rightMask(px); }
  static uint32_t* rowOf(DLRenderPlane* pl, int32_t by) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pl->plane.data) + size_t(by) * size_t(pl->plane.rowBytes));
  }
  static bool clipHasBits(const DLClip* c) { return c && c->raster.planeCount && c->raster.planes[0].data; }

  // The one-plane skip: a renderer over a single separation returns at once
  // from fills that cannot leave that plane different from its erased value.
  static bool skipOne(const DLRender* r) {
    if constexpr (!Planes::kTracksErase) return false;
    else return r->planeCount == 1 && !r->planes[0].mayChange;
  }
  static void markMayChange(DLRender* r) {
    if constexpr (Planes::kTracksErase)
      for (int i = 0; i < r->planeCount; ++i) r->planes[i].mayChange = 1;
  }

  // ---- Row-mask fetchers ---------------------------------------------------

  // Clip bitmap words of device row y for band words firstWord..+words, one
  // mask of whole pixels per pixel. Wider pixels are read as bits into the
  // fourth scratch row and expanded.
  static void clipRow(DLRender* r, int32_t y, int32_t firstWord, int32_t words, uint32_t* out) {
    if constexpr (B == 1) {
      clipBits(r, y, 32 * int64_t(firstWord), 32 * int64_t(words), out);
    } else {
      // The row buffers lie one after another, so a row past the fourth is
      // reached from it.
      uint32_t* bits = r->rowBuffers[3] + int64_t(kClipBitsRow - 3) * r->rowWords;
      clipBits(r, y, PPW * int64_t(firstWord), PPW * int64_t(words), bits);
      Px::expandMask(bits, out, 0, PPW * words);
    }
  }

  // Clip bitmap bits of device row y for `count` pixels from band pixel
  // firstPixel, most significant bit first.
  static void clipBits(DLRender* r, int32_t y, int64_t firstPixel, int64_t count, uint32_t* out) {
    const DLClip* c = r->dev.clipTop;
    const DLRasterPlane& bp = c->raster.planes[0];
    const int64_t row = int64_t(y) - c->raster.y;
    const int64_t rowWords = bp.rowBytes / 4;
    int64_t bit = int64_t(r->bandX) + firstPixel - r->clipBitsX;
    std::memset(out, 0, size_t((count + 31) >> 5) * 4);
    if (row < 0 || row >= bp.height || rowWords <= 0) return;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(bp.data) + row * bp.rowBytes);
    // Only bits inside the bitmap row are read; the rest of the span stays 0.
    int64_t skip = 0;
    if (bit < 0) {
      skip = -bit;
      bit = 0;
      if (skip >= count) return;
    }
    const int64_t avail = rowWords * 32 - bit;
    if (avail <= 0) return;
    const int64_t n = std::min(count - skip, avail);
    if (skip == 0) {
      DLBitCopy(src + (bit >> 5), out, -int(bit & 31), int(n));
    } else {
      // A span that starts left of the bitmap (band not word aligned): per pixel.
      for (int64_t p = 0; p < n; ++p) {
        const int64_t q = bit + p, t = skip + p;
        if ((src[q >> 5] >> (31 - (q & 31))) & 1) out[t >> 5] |= 0x80000000u >> (t & 31);
      }
    }
  }

  // Coverage words of a span: an owned tile row with its phase, or a row of the
  // pattern raster's coverage plane read pixel by pixel from `base`.
  struct CoverageCursor {
    const uint32_t* row = nullptr;
    int64_t phase = 0, wpr = 0;
    const uint32_t* brow = nullptr;
    int64_t base = 0, width = 0;
  };

  static CoverageCursor coverageCursor(DLRender* r, int32_t y, int32_t firstWord) {
    CoverageCursor cc;
    const DLRasterPlane& t = r->coverageTile;
    if (!t.data || r->coverageRows <= 0) return cc;
    if (r->coverageWordsPerRow >= 1) {
      // Owned tile, anchored at the device origin.
      const int64_t rows = r->coverageRows;
      const int64_t tr = DLFloorMod(y, rows);
      const int64_t rep = DLFloorDiv(y, rows);
      cc.wpr = r->coverageWordsPerRow;
      cc.row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(t.data) + tr * t.rowBytes);
      cc.phase = DLFloorMod(int64_t(firstWord) - rep * (int64_t(r->coverageXStep) / PPW), cc.wpr);
    } else {
      // Borrowed: the pattern raster's own coverage plane, anchored at the pattern origin.
      const int64_t yy = int64_t(y) - r->patternOriginY;
      const int64_t rows = r->coverageRows;
      const int64_t tr = DLFloorMod(yy, rows);
      cc.brow = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(t.data) + tr * t.rowBytes);
      cc.width = r->coverageWidth;
      cc.base = PPW * int64_t(firstWord) - r->patternOriginX - DLFloorDiv(yy, rows) * r->coverageXStep;
    }
    return cc;
  }

  static uint32_t borrowedWord(const CoverageCursor& cc, int64_t i) {
    if (!cc.brow || cc.width <= 0) return 0;
    const uint32_t* w = cc.brow;
    uint32_t out = 0;
    int64_t c = DLFloorMod(cc.base + PPW * i, cc.width);
    for (int p = 0; p < PPW; ++p) {
      if ((w[c >> 5] >> (31 - (c & 31))) & 1) out |= Px::pixelMask(p);
      if (++c == cc.width) c = 0;
    }
    return out;
  }
  static uint32_t coverageWord(const CoverageCursor& cc, int64_t i) {
    if (cc.row) return cc.wpr == 1 ? cc.row[0] : cc.row[(cc.phase + i) % cc.wpr];
    return borrowedWord(cc, i);
  }

  enum FetchKind { F_CLIP, F_CLIP_MASKED, F_CLIP_PAT, F_CLIP_PAT_MASKED, F_CLIP_PAT_ORNOT, F_PAT, F_PAT_MASKED, F_PAT_ORNOT };

  template <int K>
  static const uint32_t* fetch(DLRender* r, int32_t y, int32_t firstWord, int32_t words, const uint32_t* mask) {
    uint32_t* out = r->rowBuffers[2] + firstWord;
    constexpr bool clip = K <= F_CLIP_PAT_ORNOT;
    constexpr bool pat = K == F_CLIP_PAT || K == F_CLIP_PAT_MASKED || K == F_CLIP_PAT_ORNOT || K >= F_PAT;
    if constexpr (clip) clipRow(r, y, firstWord, words, out);
    CoverageCursor cc;
    if constexpr (pat) cc = coverageCursor(r, y, firstWord);
    for (int32_t i = 0; i < words; ++i) {
      uint32_t c = clip ? out[i] : ~0u;
      uint32_t v;
      if constexpr (K == F_CLIP) v = c;
      else if constexpr (K == F_CLIP_MASKED) v = c & mask[i];
      else if constexpr (K == F_CLIP_PAT || K == F_PAT) v = c & coverageWord(cc, i);
      else if constexpr (K == F_CLIP_PAT_MASKED || K == F_PAT_MASKED) v = c & coverageWord(cc, i) & mask[i];
      else v = c & (~mask[i] | coverageWord(cc, i));
      out[i] = v;
    }
    return out;
  }

  // ---- Area fillers ----------------------------------------------------------

  // Paints band row `by`, pixels bx0..bx1, into one plane.
  template <int V>
  static void paintRow(DLRender* r, DLRenderPlane* pl, int32_t by, int32_t bx0, int32_t bx1, const uint32_t* rowMask) {
    constexpr bool tile = V == DL_AREA_TILE || V == DL_AREA_MASKED_TILE || V == DL_AREA_COPY;
    constexpr bool masked = V == DL_AREA_MASKED || V == DL_AREA_MASKED_TILE;
    const int32_t fw = bx0 >> WS, lw = bx1 >> WS;
    const uint64_t n = uint64_t(lw - fw) + 1;
    const uint32_t lm = leftMask(bx0), rm = rightMask(bx1);
    uint32_t* dst = rowOf(pl, by) + fw;
    const DLRopRow& k = r->kernels[Pol::kAreaRow];
    const uint32_t* prow = pl->tile.row;
    const uint64_t phase = uint64_t(pl->tile.phase), period = uint64_t(pl->tile.period);
    if constexpr (V == DL_AREA_COPY) {
      // Pattern copy: the words are written directly.
      const uint32_t* pp = prow + phase;
      const uint32_t* end = period >= 2 ? prow + period : nullptr;
      auto next = [&]() {
        if (period == 0) ++pp;
        else if (period >= 2 && ++pp == end) pp = prow;
      };
      if (n == 1) {
        const uint32_t m = lm & rm;
        dst[0] = (*pp & m) | (dst[0] & ~m);
        return;
      }
      dst[0] = (*pp & lm) | (dst[0] & ~lm);
      next();
      for (uint64_t i = 1; i + 1 < n; ++i) {
        dst[i] = *pp;
        next();
      }
      dst[n - 1] = (*pp & rm) | (dst[n - 1] & ~rm);
      return;
    } else {
      if (n == 1) {
        uint32_t m = lm & rm;
        if constexpr (masked) m &= rowMask[0];
        k.WordMasked.fn(dst, ~0u, tile ? prow[phase] : 0u, m);
      } else if constexpr (!masked) {
        if constexpr (tile) k.Run.p(dst, prow, phase, period, lm, rm, n);
        else k.Run.d(dst, lm, rm, n);
      } else {
        if constexpr (tile) k.RunClip.p(dst, prow, phase, period, rowMask, lm, rm, n);
        else k.RunClip.d(dst, rowMask, lm, rm, n);
      }
    }
  }

  // A drawn area fill: the contone members remember its colour state for the
  // page fill; for the halftoned ones it leaves nothing the page fill may skip.
  static void recordFill(DLRender* r) { r->lastFill = Colour::kFillRecordsState ? r->colourState : 0; }

  static int32_t seekPlane(DLRenderPlane* pl, int32_t by, int32_t fw, int32_t words) {
    return pl->tile.seek ? pl->tile.seek(pl, by, fw, words) : 0;
  }

  // Tag member: an area fill forces the policy's code; the call then goes on
  // to whatever routine the slot holds when that is not this one.
  static void forceAreaCode(DLDevice* d) {
    if constexpr (Colour::kTags) {
      if (d->rop != Colour::kAreaCode) {
        d->rop = Colour::kAreaCode;
        d->operations.DLSetROP(d, Colour::kAreaCode);
      }
    }
  }

  template <int V>
  static DLStatus fillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
    constexpr bool tile = V == DL_AREA_TILE || V == DL_AREA_MASKED_TILE || V == DL_AREA_COPY;
    constexpr bool masked = V == DL_AREA_MASKED || V == DL_AREA_MASKED_TILE;
    if constexpr (Colour::kTags) {
      forceAreaCode(d);
      if (d->operations.DLFillSpan != &fillSpan<V>) return d->operations.DLFillSpan(d, y, x0, x1);
    }
    DLRender* r = self(d);
    if (skipOne(r)) return 0;
    int32_t cx0 = x0, cx1 = x1;
    if (x1 >= r->clipX0 && x0 <= r->clipX1 && x0 <= x1 && y >= r->clipY0 && y <= r->clipY1) {
      recordFill(r);
      cx0 = std::max(x0, r->clipX0);
      cx1 = std::min(x1, r->clipX1);
      const int32_t by = y - r->bandY, bx0 = cx0 - r->bandX, bx1 = cx1 - r->bandX;
      const int32_t fw = bx0 >> WS, words = (bx1 >> WS) - fw + 1;
      for (int i = 0; i < r->planeCount; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        if constexpr (tile) seekPlane(pl, by, fw, words);
        const uint32_t* m = nullptr;
        if constexpr (masked) m = r->rowFetcher(r, y, fw, words, nullptr);
        paintRow<V>(r, pl, by, bx0, bx1, m);
      }
    }
    if (r->coverage) r->coverage->operations.DLFillSpan(r->coverage, y, cx0, cx1);
    return 0;
  }

  template <int V>
  static DLStatus fillRectImpl(DLRender* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    constexpr bool tile = V == DL_AREA_TILE || V == DL_AREA_MASKED_TILE || V == DL_AREA_COPY;
    constexpr bool masked = V == DL_AREA_MASKED || V == DL_AREA_MASKED_TILE;
    int32_t cx0 = x0, cx1 = x1, cy0 = y0, cy1 = y1;
    if (x1 >= r->clipX0 && x0 <= r->clipX1 && x0 <= x1 && y1 >= r->clipY0 && y0 <= r->clipY1 && y0 <= y1) {
      recordFill(r);
      cx0 = std::max(x0, r->clipX0);
      cx1 = std::min(x1, r->clipX1);
      cy0 = std::max(y0, r->clipY0);
      cy1 = std::min(y1, r->clipY1);
      const int32_t bx0 = cx0 - r->bandX, bx1 = cx1 - r->bandX;
      const int32_t fw = bx0 >> WS, words = (bx1 >> WS) - fw + 1;
      for (int i = 0; i < r->planeCount; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        int32_t again = 1;
        for (int32_t y = cy0; y <= cy1; ++y) {
          const int32_t by = y - r->bandY;
          if constexpr (tile) {
            if (again) again = seekPlane(pl, by, fw, words);
          }
          const uint32_t* m = nullptr;
          if constexpr (masked) m = r->rowFetcher(r, y, fw, words, nullptr);
          paintRow<V>(r, pl, by, bx0, bx1, m);
        }
      }
    }
    if (r->coverage) r->coverage->operations.DLFillRect(r->coverage, cx0, cy0, cx1, cy1);
    return 0;
  }

  template <int V>
  static DLStatus fillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if constexpr (Colour::kTags) {
      forceAreaCode(d);
      if (d->operations.DLFillRect != &fillRect<V>) return d->operations.DLFillRect(d, x0, y0, x1, y1);
    }
    if (skipOne(self(d))) return 0;
    return fillRectImpl<V>(self(d), x0, y0, x1, y1);
  }

  // Carry bit of device row `row` in an array that starts at the byte of row y0.
  static int carryBit(const uint8_t* carry, int64_t firstByteRow, int64_t row) {
    return (carry[(row >> 3) - (firstByteRow >> 3)] >> (row & 7)) & 1;
  }

  template <int V>
  static DLStatus fillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                                 int32_t dx1, const uint8_t* carry0, const uint8_t* carry1) {
    constexpr bool tile = V == DL_AREA_TILE || V == DL_AREA_MASKED_TILE || V == DL_AREA_COPY;
    constexpr bool masked = V == DL_AREA_MASKED || V == DL_AREA_MASKED_TILE;
    if constexpr (Colour::kTags) {
      forceAreaCode(d);
      if (d->operations.DLFillTrapezoids != &fillTrapezoids<V>)
        return d->operations.DLFillTrapezoids(d, y, x0, x1, rows, dx0, dx1, carry0, carry1);
    }
    DLRender* r = self(d);
    if (skipOne(r)) return 0;
    // Edges in 64 bits: recorded steps cannot overflow them.
    int64_t ty = y, tx0 = x0, tx1 = x1, trows = rows;
    const uint8_t* c0 = carry0;
    const uint8_t* c1 = carry1;
    int64_t c0Row = y, c1Row = y;  // device row whose byte the array pointers start at
    bool drawn = false;
    if (rows > 0 && ty + trows > r->clipY0 && ty <= r->clipY1) {
      drawn = true;
      recordFill(r);
      if (ty < r->clipY0) {
        // Skip the rows above the clip box, counting their carries.
        const int64_t k = r->clipY0 - ty;
        const int64_t cy = r->clipY0;
        auto skip = [&](const uint8_t*& c, int64_t& cRow, int64_t& x, int64_t dx) {
          x += k * dx;
          if (!c) return;
          const int64_t bytes = (cy >> 3) - (cRow >> 3);
          int64_t bits = 0;
          for (int64_t b = 0; b < bytes; ++b) bits += __builtin_popcount(c[b]);
          // The byte of row clipY0 is read only when rows before it share it.
          if (cy & 7) bits += __builtin_popcount(c[bytes] & ((1u << (cy & 7)) - 1));
          x += bits;
          c += bytes;
          cRow = cy;
        };
        skip(c0, c0Row, tx0, dx0);
        skip(c1, c1Row, tx1, dx1);
        trows -= k;
        ty = cy;
      }
      if (ty + trows > int64_t(r->clipY1) + 1) trows = int64_t(r->clipY1) - ty + 1;
      for (int i = 0; i < r->planeCount; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        int64_t ex0 = tx0, ex1 = tx1;
        for (int64_t row = ty; row < ty + trows; ++row) {
          if (ex1 >= r->clipX0 && ex0 <= r->clipX1 && ex0 <= ex1) {
            const int32_t a = int32_t(std::max<int64_t>(ex0, r->clipX0)) - r->bandX;
            const int32_t b = int32_t(std::min<int64_t>(ex1, r->clipX1)) - r->bandX;
            const int32_t by = int32_t(row) - r->bandY;
            const int32_t fw = a >> WS, words = (b >> WS) - fw + 1;
            if constexpr (tile) seekPlane(pl, by, fw, words);
            const uint32_t* m = nullptr;
            if constexpr (masked) m = r->rowFetcher(r, int32_t(row), fw, words, nullptr);
            paintRow<V>(r, pl, by, a, b, m);
          }
          if (row + 1 < ty + trows) {
            ex0 += dx0 + (c0 ? carryBit(c0, c0Row, row) : 0);
            ex1 += dx1 + (c1 ? carryBit(c1, c1Row, row) : 0);
          }
        }
      }
    }
    if (r->coverage) {
      if (drawn && trows > 0) {
        // The coverage renderer gets the run cut to the clip rows, in device
        // coordinates; its arrays are handed on from the byte of the new first row.
        r->coverage->operations.DLFillTrapezoids(r->coverage, int32_t(ty), int32_t(tx0), int32_t(tx1),
                                                 int32_t(trows), dx0, dx1, c0, c1);
      } else if (!drawn) {
        r->coverage->operations.DLFillTrapezoids(r->coverage, y, x0, x1, rows, dx0, dx1, carry0, carry1);
      }
    }
    return 0;
  }

  template <bool Tile>
  static DLStatus fillPage(DLDevice* d) {
    DLRender* r = self(d);
    if (r->lastFill != 0 && r->lastFill == r->colourState) return 0;
    r->lastFill = r->colourState;
    DLDevice* cov = r->coverage;
    if (r->colourState == 1 || r->colourState == 2) {
      const int v = r->colourState == 1 ? 0x00 : 0xFF;
      for (int i = 0; i < r->planeCount; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        if (pl->plane.data && pl->plane.size > 0) std::memset(pl->plane.data, v, size_t(pl->plane.size));
        pl->erasedValue = uint8_t(v);
        pl->mayChange = 0;
      }
      if (cov) {
        setCoverageRop(cov, 0xFF);
        cov->operations.DLFillPage(cov);
        setCoverageRop(cov, 0x00);
      }
      return 0;
    }
    if (cov) setCoverageRop(cov, 0xFF);
    const DLStatus st = fillRectImpl<Tile ? DL_AREA_TILE : DL_AREA_PLAIN>(
        r, r->bandX, r->bandY, r->bandX + r->bandWidth - 1, r->bandY + r->bandHeight - 1);
    if (cov) setCoverageRop(cov, 0x00);
    return st;
  }

  // ---- Mask fillers ------------------------------------------------------------
  // Variants in the order of DLRenderNames::mask.
  enum MaskVariant { M_STENCIL, M_STENCIL_TILE, M_SOURCE, M_SOURCE_MASKED, M_SOURCE_TILE, M_SOURCE_MASKED_TILE, M_OR,
                     M_ANDNOT };

  // Visible part of an object's box: skipped rows and columns, last row, band columns.
  struct Visible {
    int32_t skipRows, skipCols, lastRow, bx0, bx1;
  };
  static bool visibleBox(const DLRender* r, int64_t x, int64_t y, int64_t w, int64_t h, Visible& v) {
    if (w <= 0 || h <= 0) return false;
    if (x > r->clipX1 || x + w - 1 < r->clipX0 || y > r->clipY1 || y + h - 1 < r->clipY0) return false;
    const int64_t vx0 = std::max<int64_t>(x, r->clipX0), vx1 = std::min<int64_t>(x + w - 1, r->clipX1);
    if (vx0 > vx1) return false;
    v.skipRows = int32_t(std::max<int64_t>(0, r->clipY0 - y));
    v.skipCols = int32_t(vx0 - x);
    v.lastRow = int32_t(std::min<int64_t>(h, int64_t(r->clipY1) - y + 1) - 1);
    v.bx0 = int32_t(vx0 - r->bandX);
    v.bx1 = int32_t(vx1 - r->bandX);
    return v.skipRows <= v.lastRow;
  }

  // Expands a 1-bit row's pixels from column `col` on into `out` (a band row of
  // the member's pixels) so that column col lands on band pixel bx0; the
  // expansion runs from the word of bx0 to bx1.
  static void alignRow(const uint32_t* row, int32_t col, uint32_t* out, int32_t bx0, int32_t bx1) {
    const int32_t fw = bx0 >> WS;
    Px::expandMask(row + (col >> 5), out + fw, (bx0 & (PPW - 1)) - (col & 31), bx1 - PPW * fw + 1);
  }

  // Paints band row `by`, pixels bx0..bx1, of one plane with the reduced code's
  // kernels k: source words S (source-dependent codes) and row-mask words R
  // (null: whole run), both aligned to the band word of bx0.
  template <bool Tile>
  static void paintMasked(const DLRopRow& k, DLRenderPlane* pl, int32_t by, int32_t bx0, int32_t bx1,
                          bool sourceDependent, const uint32_t* S, const uint32_t* R) {
    const int32_t fw = bx0 >> WS;
    const uint64_t n = uint64_t((bx1 >> WS) - fw) + 1;
    const uint32_t lm = leftMask(bx0), rm = rightMask(bx1);
    uint32_t* dst = rowOf(pl, by) + fw;
    const uint32_t* prow = pl->tile.row;
    const uint64_t phase = uint64_t(pl->tile.phase), period = uint64_t(pl->tile.period);
    if (n == 1) {
      uint32_t m = lm & rm;
      if (R) m &= R[0];
      k.WordMasked.fn(dst, sourceDependent ? S[0] : 0u, Tile ? prow[phase] : 0u, m);
      return;
    }
    if (!sourceDependent) {
      if (R) {
        if constexpr (Tile) k.RunClip.p(dst, prow, phase, period, R, lm, rm, n);
        else k.RunClip.d(dst, R, lm, rm, n);
      } else {
        if constexpr (Tile) k.Run.p(dst, prow, phase, period, lm, rm, n);
        else k.Run.d(dst, lm, rm, n);
      }
    } else if (R) {
      if constexpr (Tile) k.RunClip.sp(dst, S, prow, phase, period, R, lm, rm, n, k.WordMasked.fn);
      else k.RunClip.s(dst, S, R, lm, rm, n);
    } else {
      if constexpr (Tile) k.Run.sp(dst, S, prow, phase, period, lm, rm, n, k.Word.fn, k.WordMasked.fn);
      else k.Run.s(dst, S, lm, rm, n);
    }
  }

  // The row mask of a masked variant: the combining fetcher with `mask`, else
  // the plain fetcher, else `mask` itself. Aligned to the band word fw.
  static const uint32_t* rowMaskOf(DLRender* r, int32_t y, int32_t fw, int32_t words, const uint32_t* mask) {
    if (r->maskRowFetcher) return r->maskRowFetcher(r, y, fw, words, mask);
    if (r->rowFetcher) return r->rowFetcher(r, y, fw, words, nullptr);
    return mask;
  }

  static void passMask(DLRender* r, DLBitmap* bm, int32_t x, int32_t y) {
    if (r->coverage) r->coverage->operations.DLFillMask(r->coverage, bm, x, y);
    else CoreRefRelease(bm);
  }

  // A bitmap's bits: stored, or produced on demand into a buffer that the
  // caller frees. 0, or 3 or 5 with the bitmap released.
  static DLStatus bitmapBits(DLDevice* d, DLBitmap* bm, const uint8_t*& bits, void*& buffer) {
    bits = static_cast<const uint8_t*>(bm->bits);
    buffer = nullptr;
    if (!bm->fill) return 0;
    const int32_t size = int32_t(bm->rowBytes) * bm->height;
    buffer = PDIAlloc(d->memory, size_t(size), PM_CLASS_DISPLAY, PM_HERE);
    if (!buffer) {
      CoreRefRelease(bm);
      return DL_NO_MEMORY;
    }
    if (!bm->fill(bm, buffer, size)) {
      CoreFree(buffer);
      buffer = nullptr;
      CoreRefRelease(bm);
      return DL_FETCH_FAILED;
    }
    bits = static_cast<const uint8_t*>(buffer);
    return 0;
  }

  template <int MV>
  static DLStatus fillMask(DLDevice* d, DLBitmap* bm, int32_t x, int32_t y) {
    constexpr bool tile = MV == M_STENCIL_TILE || MV == M_SOURCE_TILE || MV == M_SOURCE_MASKED_TILE;
    constexpr bool stencil = MV == M_STENCIL || MV == M_STENCIL_TILE;
    constexpr bool masked = stencil || MV == M_SOURCE_MASKED || MV == M_SOURCE_MASKED_TILE;
    DLRender* r = self(d);
    if (!bm) return 0;
    if (skipOne(r)) {
      CoreRefRelease(bm);
      return 0;
    }
    if (stencil && r->selection == 3) {
      // The bitmap's bits change nothing: its whole box is painted.
      const DLStatus st = d->operations.DLFillRect(d, x, y, int32_t(int64_t(x) + bm->width - 1),
                                                   int32_t(int64_t(y) + bm->height - 1));
      CoreRefRelease(bm);
      return st;
    }
    Visible v;
    if ((!bm->bits && !bm->fill) || !visibleBox(r, x, y, bm->width, bm->height, v)) {
      passMask(r, bm, x, y);
      return 0;
    }
    // Rows are whole words; a row too short for its width is not read.
    if (bm->rowBytes % 4 != 0 || int64_t(bm->rowBytes) * 8 < bm->width) {
      passMask(r, bm, x, y);
      return 0;
    }
    const uint8_t* bits = nullptr;
    void* buffer = nullptr;
    if (const DLStatus st = bitmapBits(d, bm, bits, buffer)) return st;
    recordFill(r);
    const int32_t fw = v.bx0 >> WS, words = (v.bx1 >> WS) - fw + 1;
    uint32_t* scratch = r->rowBuffers[0];
    const DLRopRow& k = r->kernels[Pol::kMaskSourceRow];
    for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
      const int32_t dy = y + row, by = dy - r->bandY;
      const uint32_t* src = reinterpret_cast<const uint32_t*>(bits + size_t(row) * bm->rowBytes);
      alignRow(src, v.skipCols, scratch, v.bx0, v.bx1);
      const uint32_t* S = scratch + fw;
      if constexpr (MV == M_OR || MV == M_ANDNOT) {
        const uint32_t lm = leftMask(v.bx0), rm = rightMask(v.bx1);
        for (int i = 0; i < r->planeCount; ++i) {
          uint32_t* dst = rowOf(&r->planes[i], by) + fw;
          for (int32_t w = 0; w < words; ++w) {
            uint32_t m = S[w];
            if (w == 0) m &= lm;
            if (w == words - 1) m &= rm;
            if constexpr (MV == M_OR) dst[w] |= m;
            else dst[w] &= ~m;
          }
        }
        continue;
      }
      const uint32_t* R = nullptr;
      if constexpr (masked) R = rowMaskOf(r, dy, fw, words, S);
      for (int i = 0; i < r->planeCount; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        if constexpr (tile) seekPlane(pl, by, fw, words);
        paintMasked<tile>(k, pl, by, v.bx0, v.bx1, !stencil, S, R);
      }
    }
    if (buffer) CoreFree(buffer);
    passMask(r, bm, x, y);
    return 0;
  }

  // ---- Raster fillers ----------------------------------------------------------
  // Variants in the order of DLRenderNames::raster: bit 0 Masked, bit 1 Tile,
  // bit 2 Source.

  // Paints band row `by`, pixels bx0..bx1, of one plane with the kernel row k
  // of `code`, called in the form of the code's dependence class: source words
  // S (read only when the code depends on the source) and row-mask words R
  // (null: whole run), both aligned to the band word of bx0.
  static void paintCode(const DLRopRow& k, unsigned code, DLRenderPlane* pl, int32_t by, int32_t bx0, int32_t bx1,
                        const uint32_t* S, const uint32_t* R) {
    const int32_t fw = bx0 >> WS;
    const uint64_t n = uint64_t((bx1 >> WS) - fw) + 1;
    const uint32_t lm = leftMask(bx0), rm = rightMask(bx1);
    uint32_t* dst = rowOf(pl, by) + fw;
    const bool usesP = DLRopUsesPattern(code), usesS = DLRopUsesSource(code);
    const uint32_t* prow = pl->tile.row;
    const uint64_t phase = uint64_t(pl->tile.phase), period = uint64_t(pl->tile.period);
    if (n == 1) {
      uint32_t m = lm & rm;
      if (R) m &= R[0];
      k.WordMasked.fn(dst, usesS ? S[0] : 0u, usesP ? prow[phase] : 0u, m);
      return;
    }
    switch (DLRopClassOf(code)) {
      case DL_ROP_CLASS_D:
        if (R) k.RunClip.d(dst, R, lm, rm, n);
        else k.Run.d(dst, lm, rm, n);
        break;
      case DL_ROP_CLASS_P:
        if (R) k.RunClip.p(dst, prow, phase, period, R, lm, rm, n);
        else k.Run.p(dst, prow, phase, period, lm, rm, n);
        break;
      case DL_ROP_CLASS_S:
        if (R) k.RunClip.s(dst, S, R, lm, rm, n);
        else k.Run.s(dst, S, lm, rm, n);
        break;
      default:
        if (R) k.RunClip.sp(dst, S, prow, phase, period, R, lm, rm, n, k.WordMasked.fn);
        else k.Run.sp(dst, S, prow, phase, period, lm, rm, n, k.Word.fn, k.WordMasked.fn);
        break;
    }
  }

  // The mask plane's row stepper: an accumulator that takes the next mask row
  // whenever it turns negative. It only enlarges; a mask taller than its box is
  // stepped no further than its last row.
  struct MaskStepper {
    int64_t acc = 0, rows = 0, box = 0;
    int64_t row = -1;
    void start(int64_t maskRows, int64_t boxRows) {
      rows = maskRows;
      box = boxRows;
      acc = maskRows / 2;
      row = -1;
    }
    void step() {
      acc -= rows;
      if (acc < 0) {
        if (row + 1 < rows) ++row;
        acc += box;
      }
    }
  };

  // Bytes a plane's data may be read over: its size, or its rows when no size is given.
  static int64_t planeBytes(const DLRasterPlane& p) {
    const int64_t rows = int64_t(p.rowBytes) * p.height;
    return p.size > 0 ? std::min<int64_t>(p.size, rows) : rows;
  }
  // Whether a plane's rows hold its width at `bits` per pixel (1-bit rows are
  // whole words) and its data all its rows.
  static bool planeHolds(const DLRasterPlane& p, int bits) {
    if (p.width <= 0 || p.height <= 0 || p.rowBytes <= 0) return false;
    if (bits == 1 && p.rowBytes % 4 != 0) return false;
    if (int64_t(p.rowBytes) * 8 < int64_t(p.width) * bits) return false;
    return p.size <= 0 || int64_t(p.rowBytes) * p.height <= p.size;
  }

  // A plane's data: its own, or produced by its fetch routine into a buffer of
  // the plane's size, which the caller frees. 0, 3 or 5.
  static DLStatus planeData(DLRender* r, const DLRasterPlane& p, const uint8_t*& data, void*& buffer) {
    buffer = nullptr;
    data = static_cast<const uint8_t*>(p.data);
    if (!p.fetch) return 0;
    if (p.size <= 0) return DL_FETCH_FAILED;
    buffer = PDIAlloc(r->dev.memory, size_t(p.size), PM_CLASS_DISPLAY, PM_HERE);
    if (!buffer) return DL_NO_MEMORY;
    DLRasterPlane copy = p;
    if (p.fetch(r->dev.owner, &copy, buffer) != 0) {
      CoreFree(buffer);
      buffer = nullptr;
      return DL_FETCH_FAILED;
    }
    data = static_cast<const uint8_t*>(buffer);
    return 0;
  }

  static bool isColourKind(DLPlaneKind kind) {
    return kind != DL_PLANE_MASK && !(kind >= DL_PLANE_ALPHA && kind <= DL_PLANE_SHAPE);
  }

  // Index of the raster plane that supplies a renderer plane of `kind`: the
  // first colour plane that serves it, counted only when it has data; -1.
  static int sourcePlaneIndex(const DLRaster* ras, DLPlaneKind kind) {
    for (int k = 0; k < ras->planeCount; ++k) {
      const DLRasterPlane& p = ras->planes[k];
      if (!isColourKind(p.kind) || !Planes::serves(kind, p.kind)) continue;
      return p.data || p.fetch ? k : -1;
    }
    return -1;
  }

  // A source plane of a raster fill, with its data and stepping.
  struct RasterSource {
    int index = -1;  // raster plane
    const DLRasterPlane* plane = nullptr;
    const uint8_t* data = nullptr;
    int64_t bytes = 0;
    DLImageStep step{};
    int64_t rowOff = 0, yRem = 0;
    DLScreenInstance* inst = nullptr;  // 8-bit sources on a screened plane
    // Moves on to the next device row.
    void nextRow() {
      yRem -= step.yNumerator;
      while (yRem < 1) {
        yRem += step.yDenominator;
        rowOff += step.yStep;
      }
    }
  };

  // The mask plane of a raster: the first plane of kind 20, counted only when
  // it has data, also when it has a fetch routine: no producer in the system
  // makes planes on demand, so every member holds to this one rule.
  static const DLRasterPlane* maskPlaneOf(const DLRaster* ras) {
    for (int k = 0; k < ras->planeCount; ++k)
      if (ras->planes[k].kind == DL_PLANE_MASK) return ras->planes[k].data ? &ras->planes[k] : nullptr;
    return nullptr;
  }

  // Hands the coverage renderer an image's mask plane alone (its data in
  // hand), in a temporary image record that no release destroys.
  static void passRasterMask(DLDevice* cov, const DLImage* im, const DLRasterPlane& mp, const uint8_t* maskData) {
    DLImage tmp;
    std::memcpy(static_cast<void*>(&tmp), im, offsetof(DLImage, raster) + offsetof(DLRaster, planes));
    tmp.base.refCount = 2;
    tmp.base.destroy = nullptr;
    tmp.raster.colorFormat = 0;
    tmp.raster.planeCount = 1;
    tmp.raster.planes[0] = mp;
    tmp.raster.planes[0].data = const_cast<uint8_t*>(maskData);
    tmp.raster.planes[0].fetch = nullptr;
    cov->operations.DLFillRaster(cov, &tmp);
  }

  // Whether a source raster's colour planes can be read by a deeper member:
  // 8- and 1-bit planes, or planes of the device's own depth at the image's
  // width in orientation 0. The image front end widens everything else.
  static bool deviceSourcesFit(const DLImage* im) {
    const DLRaster* ras = &im->raster;
    const int depth = ras->colorFormat & 0x3F;
    if (depth == 7 || depth == 0) return true;
    for (int k = 0; k < ras->planeCount; ++k) {
      const DLRasterPlane& p = ras->planes[k];
      if (!isColourKind(p.kind)) continue;
      if (depth != B - 1 || (im->flags & 3) != 0 || p.width != ras->width) return false;
    }
    return true;
  }

  template <int RV>
  static DLStatus fillRaster(DLDevice* d, DLImage* im) {
    constexpr bool masked = RV & 1, tile = RV & 2, source = RV & 4;
    DLRender* r = self(d);
    if (!im) return 0;
    const DLRaster* ras = &im->raster;
    if (ras->planeCount == 0) {
      CoreRefRelease(im);
      return 0;
    }
    if constexpr (source && B > 1) {
      if (!deviceSourcesFit(im)) {
        CoreRefRelease(im);
        return DL_BAD_ARGUMENT;
      }
    }
    // Buffers, released on every way out.
    void* maskBuf = nullptr;
    void* srcBuf[DL_RENDER_MAX_PLANES] = {};
    uint32_t* scaled = nullptr;     // the mask row at the box width
    uint32_t* scaledSrc = nullptr;  // a 1-bit source row at the box width
    uint8_t* samples = nullptr;     // 8-bit samples under the visible run
    uint32_t* halftone = nullptr;   // halftoned row where the band is not word-aligned with the page
    auto finish = [&](DLStatus result) {
      if (maskBuf) CoreFree(maskBuf);
      for (void* b : srcBuf)
        if (b) CoreFree(b);
      if (scaled) CoreFree(scaled);
      if (scaledSrc) CoreFree(scaledSrc);
      if (samples) CoreFree(samples);
      if (halftone) CoreFree(halftone);
      CoreRefRelease(im);
      return result;
    };
    const DLRasterPlane* mp = maskPlaneOf(ras);
    const uint8_t* maskData = nullptr;
    if (mp) {
      if (const DLStatus st = planeData(r, *mp, maskData, maskBuf)) return finish(st);
    }
    const int64_t boxX1 = int64_t(ras->x) + ras->width - 1, boxY1 = int64_t(ras->y) + ras->height - 1;
    const int32_t x1 = int32_t(std::clamp<int64_t>(boxX1, INT32_MIN, INT32_MAX));
    const int32_t y1 = int32_t(std::clamp<int64_t>(boxY1, INT32_MIN, INT32_MAX));
    // The coverage renderer: the mask plane alone in a temporary raster object
    // that no release destroys, or the box.
    if (DLDevice* cov = r->coverage) {
      if (mp) {
        passRasterMask(cov, im, *mp, maskData);
      } else {
        cov->operations.DLFillRect(cov, ras->x, ras->y, x1, y1);
      }
    }
    // Source-independent fills without a mask plane are rectangles.
    if (!source && !mp && (!masked || !r->rowFetcher))
      return finish(d->operations.DLFillRect(d, ras->x, ras->y, x1, y1));
    Visible v;
    if (!visibleBox(r, ras->x, ras->y, ras->width, ras->height, v)) return finish(0);
    // A mask plane that is empty or whose rows do not hold it paints nothing.
    if (mp && !planeHolds(*mp, 1)) return finish(0);
    if (mp && planeBytes(*mp) < int64_t(mp->rowBytes) * mp->height) return finish(0);
    r->lastFill = 0;
    // Source pixels may leave a plane of one separation different from its
    // erased value whatever the colour.
    if constexpr (source) markMayChange(r);
    PMContext* mem = d->memory;
    const int32_t fw = v.bx0 >> WS, words = (v.bx1 >> WS) - fw + 1, count = v.bx1 - v.bx0 + 1;
    const size_t boxWords = size_t((int64_t(ras->width) + 31) / 32 + 1);
    if (mp && mp->width != ras->width) {
      scaled = static_cast<uint32_t*>(PDIAlloc(mem, boxWords * 4, PM_CLASS_DISPLAY, PM_HERE));
      if (!scaled) return finish(DL_NO_MEMORY);
    }
    // Sources, per renderer plane.
    RasterSource src[DL_RENDER_MAX_PLANES];
    const int nPlanes = std::min<int>(r->planeCount, DL_RENDER_MAX_PLANES);
    const int depth = ras->colorFormat & 0x3F;  // bits per component minus 1
    const bool eightBit = depth == 7, oneBit = depth == 0;
    // Planes of the device's own depth (deeper members): rows copied as they are.
    const bool ownDepth = B > 1 && depth == B - 1;
    const int64_t absX = int64_t(r->bandX) + v.bx0;
    bool needSamples = false, needHalftone = false, needScaledSrc = false;
    // A source that cannot be had stops the fill at its plane: the planes
    // before it are drawn, and the fill answers the failure.
    DLStatus failed = 0;
    int drawPlanes = r->planeCount;
    if constexpr (source) {
      for (int i = 0; i < nPlanes && !failed; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        RasterSource& s = src[i];
        const int k = (eightBit || oneBit || ownDepth) ? sourcePlaneIndex(ras, pl->plane.kind) : -1;
        if (k < 0) continue;
        const DLRasterPlane& p = ras->planes[k];
        if (!planeHolds(p, eightBit ? 8 : ownDepth ? B : 1)) continue;
        // Planes that share a raster plane share its data.
        for (int j = 0; j < i && !s.data; ++j)
          if (src[j].index == k) s.data = src[j].data;
        if (!s.data) {
          if (const DLStatus st = planeData(r, p, s.data, srcBuf[i])) {
            failed = st;
            drawPlanes = i;
            break;
          }
        }
        if (!s.data) continue;
        s.index = k;
        s.plane = &p;
        s.bytes = planeBytes(p);
        if (eightBit) {
          const int64_t off = DLImageStepSetup(im, &p, v.skipCols, v.skipRows, &s.step);
          if (off < 0) {
            s.plane = nullptr;
            continue;
          }
          s.rowOff = off;
          needSamples = true;
          if (pl->screen) s.inst = DLRenderRefreshInstance(pl, Px::kScreenDepth);
          if (s.inst && (absX < 0 || ((absX - v.bx0) & (PPW - 1)) != 0)) needHalftone = true;
        } else {
          // 1-bit sources (and those of the device's own depth) keep device
          // orientation: stepped by whole rows.
          DLRasterPlane bitsPlane = p;
          bitsPlane.kind = DL_PLANE_MASK;
          const int64_t off = DLImageStepSetup(im, &bitsPlane, 0, v.skipRows, &s.step);
          if (off < 0) {
            s.plane = nullptr;
            continue;
          }
          s.rowOff = off;
          if (oneBit && p.width != ras->width) needScaledSrc = true;
        }
        s.yRem = s.step.yRemainder;
      }
    }
    if (needSamples) {
      samples = static_cast<uint8_t*>(PDIAlloc(mem, size_t(count), PM_CLASS_DISPLAY, PM_HERE));
      if (!samples) return finish(DL_NO_MEMORY);
    }
    if (needHalftone) {
      halftone = static_cast<uint32_t*>(PDIAlloc(mem, size_t(words + 2) * 4, PM_CLASS_DISPLAY, PM_HERE));
      if (!halftone) return finish(DL_NO_MEMORY);
    }
    if (needScaledSrc) {
      scaledSrc = static_cast<uint32_t*>(PDIAlloc(mem, boxWords * 4, PM_CLASS_DISPLAY, PM_HERE));
      if (!scaledSrc) return finish(DL_NO_MEMORY);
    }
    uint32_t* scratch = r->rowBuffers[0];
    uint32_t* maskRow = r->rowBuffers[3];
    const bool modeOne = d->paintMode == 1;
    // The mask row is needed unless the combining fetcher is absent and the
    // plain one stands in for it; a plane without source data takes it as its
    // source all the same.
    const bool useMask = mp && (source || !masked || r->maskRowFetcher || !r->rowFetcher);
    MaskStepper my;
    if (mp) {
      my.start(mp->height, ras->height);
      for (int32_t row = 0; row < v.skipRows; ++row) my.step();
    }
    for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
      const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
      if (mp) my.step();
      // The mask row, aligned to the band.
      const uint32_t* M = nullptr;
      if (useMask) {
        const uint32_t* mrow = reinterpret_cast<const uint32_t*>(maskData + std::max<int64_t>(my.row, 0) * mp->rowBytes);
        if (scaled) {
          DLRenderScaleMaskRow(mp->width, mrow, ras->width, scaled);
          mrow = scaled;
        }
        alignRow(mrow, v.skipCols, maskRow, v.bx0, v.bx1);
        M = maskRow + fw;
      }
      // The limiting row.
      const uint32_t* R = M;
      if constexpr (masked) {
        R = M ? rowMaskOf(r, dy, fw, words, M) : (r->rowFetcher ? r->rowFetcher(r, dy, fw, words, nullptr) : nullptr);
      } else if (M && modeOne) {
        // Paint mode 1: an inked colour paints the whole run, one without ink the mask's 0 bits.
        if (r->hasInk) {
          R = nullptr;
        } else {
          uint32_t* inv = r->rowBuffers[2] + fw;
          for (int32_t w = 0; w < words; ++w) inv[w] = ~M[w];
          R = inv;
        }
      }
      for (int i = 0; i < drawPlanes; ++i) {
        DLRenderPlane* pl = &r->planes[i];
        if constexpr (tile) seekPlane(pl, by, fw, words);
        if constexpr (!source) {
          paintCode(r->kernels[2], r->kernelCodes[2], pl, by, v.bx0, v.bx1, nullptr, R);
        } else {
          RasterSource* s = i < nPlanes && src[i].plane ? &src[i] : nullptr;
          if (!s) {
            // No source data for this plane: source 0 throughout, or the mask as
            // the source (source 1 under a pure mask, 0 under a colour raster's).
            if (!M) paintCode(r->kernels[0], r->kernelCodes[0], pl, by, v.bx0, v.bx1, nullptr, R);
            else if (ras->planeCount == 1) paintCode(r->kernels[2], r->kernelCodes[2], pl, by, v.bx0, v.bx1, M, R);
            else paintCode(r->kernels[3], r->kernelCodes[3], pl, by, v.bx0, v.bx1, M, R);
            continue;
          }
          if (row > v.skipRows) s->nextRow();
          const DLRasterPlane& p = *s->plane;
          if (eightBit) {
            // The samples under the visible run, stepped across the box.
            DLImageGatherRow(s->data, s->bytes, s->rowOff, s->step.xRemainder, s->step, samples, count);
            uint32_t* out = scratch + fw;
            const int first = v.bx0 & (PPW - 1);
            if (s->inst && !halftone) {
              s->inst->span(s->inst, pl->screen, samples, out, int32_t(absX), dy, 1, nullptr, count);
            } else if (s->inst && absX >= 0) {
              s->inst->span(s->inst, pl->screen, samples, halftone, int32_t(absX), dy, 1, nullptr, count);
              DLBitCopy(halftone, out, B * (first - int(absX & (PPW - 1))), B * (first + count));
            } else {
              // No screen: the top bits of each sample.
              std::memset(out, 0, size_t(words) * 4);
              for (int32_t c = 0; c < count; ++c) {
                const int32_t b = first + c;
                out[b >> WS] |= topBits(samples[c]) << (32 - B * ((b & (PPW - 1)) + 1));
              }
            }
          } else if (ownDepth) {
            // The row's pixels from the first visible column, shifted onto the band.
            const int64_t rowBits = int64_t(p.rowBytes) * 8;
            const uint32_t* srow =
                reinterpret_cast<const uint32_t*>(s->data + (s->rowOff / rowBits) * int64_t(p.rowBytes));
            const int64_t bit = int64_t(B) * v.skipCols;
            const int first = B * (v.bx0 & (PPW - 1));
            DLBitCopy(srow + (bit >> 5), scratch + fw, first - int(bit & 31), first + B * count);
          } else {
            const int64_t rowBits = int64_t(p.rowBytes) * 8;
            const uint32_t* srow =
                reinterpret_cast<const uint32_t*>(s->data + (s->rowOff / rowBits) * int64_t(p.rowBytes));
            if (p.width != ras->width) {
              DLRenderScaleMaskRow(p.width, srow, ras->width, scaledSrc);
              srow = scaledSrc;
            }
            alignRow(srow, v.skipCols, scratch, v.bx0, v.bx1);
          }
          paintCode(r->kernels[2], r->kernelCodes[2], pl, by, v.bx0, v.bx1, scratch + fw, R);
        }
      }
    }
    return finish(failed);
  }

  // Installs the mask fillers the ROP select chose (index into names.mask, -1
  // for DLRenderFillMask).
  static constexpr DLStatus (*kMaskFillers[8])(DLDevice*, DLBitmap*, int32_t, int32_t) = {
      fillMask<0>, fillMask<1>, fillMask<2>, fillMask<3>, fillMask<4>, fillMask<5>, fillMask<6>, fillMask<7>};
  static void installMaskFillers(DLRender* r, int maskIdx, int rasterIdx) {
    static constexpr DLStatus (*rasters[8])(DLDevice*, DLImage*) = {
        fillRaster<0>, fillRaster<1>, fillRaster<2>, fillRaster<3>,
        fillRaster<4>, fillRaster<5>, fillRaster<6>, fillRaster<7>};
    r->dev.operations.DLFillMask = maskIdx < 0 ? DLRenderFillMask : kMaskFillers[maskIdx];
    r->dev.operations.DLFillRaster = rasters[rasterIdx];
  }

  static void setCoverageRop(DLDevice* cov, uint8_t code) {
    if (cov->rop == code) return;
    cov->rop = code;
    cov->operations.DLSetROP(cov, code);
  }

  // ---- ROP select ------------------------------------------------------------

  static void selectROP(DLRender* r) {
    static const DLRenderNames names = Traits::names();
    DLDeviceSlots& s = r->dev.operations;
    const bool rowMaskSource = clipHasBits(r->dev.clipTop);
    const bool coverage = r->coverageTile.data != nullptr;
    const int32_t selection = r->dev.paintMode | (coverage ? 0 : 2);
    r->selection = selection;
    unsigned e;
    if (Colour::kTags) e = r->inkCode;
    else if (r->colourState == 1) e = (r->inkCode & 0x0F) * 0x11;
    else if (r->colourState == 2) e = (r->inkCode >> 4) * 0x11;
    else e = r->inkCode;

    // Row-mask fetchers.
    DLRenderRowFetcher rf = nullptr, mf = nullptr;
    const char *rfName = "none", *mfName = "none";
    switch (kFetchByModeBits ? selection & 3 : selection) {
      case 0:
      case 4:
        rf = rowMaskSource ? fetch<F_CLIP_PAT> : fetch<F_PAT>;
        mf = rowMaskSource ? fetch<F_CLIP_PAT_MASKED> : fetch<F_PAT_MASKED>;
        rfName = rowMaskSource ? Traits::kFetcherNames[F_CLIP_PAT] : Traits::kFetcherNames[F_PAT];
        mfName = rowMaskSource ? Traits::kFetcherNames[F_CLIP_PAT_MASKED] : Traits::kFetcherNames[F_PAT_MASKED];
        break;
      case 1:
        rf = rowMaskSource ? fetch<F_CLIP_PAT> : fetch<F_PAT>;
        mf = rowMaskSource ? fetch<F_CLIP_PAT_ORNOT> : fetch<F_PAT_ORNOT>;
        rfName = rowMaskSource ? Traits::kFetcherNames[F_CLIP_PAT] : Traits::kFetcherNames[F_PAT];
        mfName = rowMaskSource ? Traits::kFetcherNames[F_CLIP_PAT_ORNOT] : Traits::kFetcherNames[F_PAT_ORNOT];
        break;
      case 2:
      case 6:
        if (rowMaskSource) {
          rf = fetch<F_CLIP>;
          mf = fetch<F_CLIP_MASKED>;
          rfName = Traits::kFetcherNames[F_CLIP];
          mfName = Traits::kFetcherNames[F_CLIP_MASKED];
        }
        break;
      default:
        if (rowMaskSource) {
          rf = fetch<F_CLIP>;
          rfName = Traits::kFetcherNames[F_CLIP];
        }
        break;
    }
    r->rowFetcher = rf;
    r->maskRowFetcher = mf;
    r->slotNames[DL_RENDER_NAME_ROW_FETCHER] = rfName;
    r->slotNames[DL_RENDER_NAME_MASK_ROW_FETCHER] = mfName;

    if (e == 0xAA) {
      s.DLFillSpan = DLRenderNothing;
      s.DLFillRect = DLRenderNothing;
      s.DLFillTrapezoids = DLRenderNothing;
      s.DLFillPage = DLRenderNothing;
      s.DLFillMask = DLRenderSkipObject;
      s.DLFillRaster = DLRenderSkipObject;
      for (int i = DL_RENDER_NAME_SPAN; i <= DL_RENDER_NAME_PAGE; ++i) r->slotNames[i] = DL_RENDER_NOTHING_NAME;
      r->slotNames[DL_RENDER_NAME_MASK] = DL_RENDER_SKIP_NAME;
      r->slotNames[DL_RENDER_NAME_RASTER] = DL_RENDER_SKIP_NAME;
      return;
    }

    // Conditions. A row mask needs a fetcher that produces it.
    const bool rowMask = (rowMaskSource || !(selection & 2)) && rf != nullptr;
    const bool maskVariant = rowMask || !(selection & 1);
    const bool underMaskOnly = rowMask || (!(selection & 1) && !Pol::blankIsIdentity(e));

    // Cofactors.
    const unsigned h = (e & 0x33) | ((e & 0x33) << 2);
    const unsigned m = (e & 0xCC) | ((e & 0xCC) >> 2);
    const unsigned k = ((e >> 2) & 0x33) | ((e & 0x33) << 2);
    r->sourceZeroCode = uint8_t(h);
    r->sourceOneCode = uint8_t(m);
    DLRenderCopyKernels(&r->kernels[0], h);
    DLRenderCopyKernels(&r->kernels[1], m);
    DLRenderCopyKernels(&r->kernels[2], e);
    DLRenderCopyKernels(&r->kernels[3], k);
    r->kernelCodes[0] = uint8_t(h);
    r->kernelCodes[1] = uint8_t(m);
    r->kernelCodes[2] = uint8_t(e);
    r->kernelCodes[3] = uint8_t(k);

    // Area fills apply the code with the source at "covered".
    const unsigned a = Pol::kAreaRow == 1 ? m : h;
    int v;
    if (DLRopUsesPattern(a)) v = rowMask ? DL_AREA_MASKED_TILE : (a == 0xF0 ? DL_AREA_COPY : DL_AREA_TILE);
    else v = rowMask ? DL_AREA_MASKED : DL_AREA_PLAIN;
    static constexpr DLStatus (*spans[5])(DLDevice*, int32_t, int32_t, int32_t) = {
        fillSpan<0>, fillSpan<1>, fillSpan<2>, fillSpan<3>, fillSpan<4>};
    static constexpr DLStatus (*rects[5])(DLDevice*, int32_t, int32_t, int32_t, int32_t) = {
        fillRect<0>, fillRect<1>, fillRect<2>, fillRect<3>, fillRect<4>};
    static constexpr DLStatus (*traps[5])(DLDevice*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          const uint8_t*, const uint8_t*) = {
        fillTrapezoids<0>, fillTrapezoids<1>, fillTrapezoids<2>, fillTrapezoids<3>, fillTrapezoids<4>};
    s.DLFillSpan = spans[v];
    s.DLFillRect = rects[v];
    s.DLFillTrapezoids = traps[v];
    r->slotNames[DL_RENDER_NAME_SPAN] = names.span[v];
    r->slotNames[DL_RENDER_NAME_RECT] = names.rect[v];
    r->slotNames[DL_RENDER_NAME_TRAPEZOIDS] = names.trapezoids[v];
    const bool pageTile = DLRopUsesPattern(a);
    s.DLFillPage = pageTile ? fillPage<true> : fillPage<false>;
    r->slotNames[DL_RENDER_NAME_PAGE] = names.page[pageTile ? 1 : 0];

    // Mask and raster fills: the choice is recorded; the mask and raster fillers
    // install themselves through Traits when the member has them.
    const bool eSource = DLRopUsesSource(e), ePattern = DLRopUsesPattern(e);
    int rasterIdx = (eSource ? 4 : 0) + (ePattern ? 2 : 0) + (maskVariant ? 1 : 0);
    int maskIdx;  // index into names.mask, -1 for DLRenderFillMask
    if (!eSource) {
      maskIdx = maskVariant ? (ePattern ? 1 : 0) : -1;
    } else {
      maskIdx = 2 + (ePattern ? 2 : 0) + (underMaskOnly ? 1 : 0);
      if (maskIdx == 2 && e == Pol::kOrCode) maskIdx = 6;
      else if (maskIdx == 2 && e == Pol::kAndNotCode) maskIdx = 7;
    }
    r->slotNames[DL_RENDER_NAME_MASK] = maskIdx < 0 ? DL_RENDER_FILL_MASK_NAME : names.mask[maskIdx];
    r->slotNames[DL_RENDER_NAME_RASTER] = names.raster[rasterIdx];
    s.DLFillMask = DLRenderFillMask;
    s.DLFillRaster = DLRenderSkipObject;
    // A member with mask and raster fillers installs the chosen ones.
    if constexpr (requires(DLRender* rr) { Traits::selectMaskFillers(rr, 0, 0); })
      Traits::selectMaskFillers(r, maskIdx, rasterIdx);
    else if constexpr (Colour::kScreens)
      installMaskFillers(r, maskIdx, rasterIdx);

    // Colour without ink.
    const int32_t mode = r->dev.paintMode;
    if ((mode == 0 || mode == 1) && !coverage && !r->hasInk && r->inkCode != 0xFF) {
      s.DLFillSpan = DLRenderNothing;
      s.DLFillRect = DLRenderNothing;
      s.DLFillTrapezoids = DLRenderNothing;
      s.DLFillRaster = DLRenderSkipObject;
      r->slotNames[DL_RENDER_NAME_SPAN] = DL_RENDER_NOTHING_NAME;
      r->slotNames[DL_RENDER_NAME_RECT] = DL_RENDER_NOTHING_NAME;
      r->slotNames[DL_RENDER_NAME_TRAPEZOIDS] = DL_RENDER_NOTHING_NAME;
      r->slotNames[DL_RENDER_NAME_RASTER] = DL_RENDER_SKIP_NAME;
      if (!(mode & 1)) {
        s.DLFillMask = DLRenderSkipObject;
        r->slotNames[DL_RENDER_NAME_MASK] = DL_RENDER_SKIP_NAME;
      }
    }
  }

  // ---- Colour ----------------------------------------------------------------

  static void dropCoverageTile(DLRender* r) {
    if (r->coverageCache) CoreRefRelease(r->coverageCache);
    else if (r->coverageWordsPerRow && r->coverageTile.data) CoreFree(r->coverageTile.data);
    if (r->coverageOwner) CoreRefRelease(r->coverageOwner);
    r->coverageOwner = nullptr;
    r->coverageCache = nullptr;
    r->coverageTile = DLRasterPlane{};
    r->coverageRows = r->coverageWidth = r->coverageXStep = r->coverageWordsPerRow = 0;
  }

  static void releasePattern(DLRender* r) {
    if (r->pattern) CoreRefRelease(r->pattern);
    r->pattern = nullptr;
  }

  static void dropPlane(DLRender* r, DLRenderPlane* pl) {
    if (pl->tile.drop) pl->tile.drop(r, pl);
    pl->tile.drop = nullptr;
  }

  static void setSolid(DLRenderPlane* pl, bool ink) { DLRenderSetSolid(pl, ink); }

  static int combineState(int acc, int st) { return acc < 0 ? st : (acc == st ? acc : 0); }

  // Puts a solid colour (the member's component bytes) into a plane; returns
  // the plane's colour state.
  static int setPlaneColour(DLRenderPlane* pl, const uint8_t* colour) {
    static const uint8_t zero[4] = {0, 0, 0, 0};
    if (!colour) colour = zero;
    if constexpr (Planes::kPacked) {
      return DLRenderContone::setWord(pl, Planes::pixel(colour));
    } else {
      const int idx = Planes::colourIndex(pl->plane.kind);
      if constexpr (Colour::kScreens) {
        const uint8_t level = idx >= 0 ? colour[idx] : 0;
        if (level != pl->erasedValue) pl->mayChange = 1;
        return Colour::template setLevel<Px>(pl, level);
      } else {
        // Contone: a plane of any other kind takes the first component.
        const uint8_t level = colour[idx >= 0 ? idx : 0];
        if (level != pl->erasedValue) pl->mayChange = 1;
        return Colour::setWord(pl, uint32_t(level) * 0x01010101u);
      }
    }
  }

  static DLStatus setColourImpl(DLDevice* d, const uint8_t* colour, bool keepPattern) {
    DLRender* r = self(d);
    if (!keepPattern) dropCoverageTile(r);
    releasePattern(r);
    r->hasInk = 0;
    for (int i = 0; i < Traits::kColourBytes; ++i)
      if ((colour ? colour[i] : 0) != Pol::kPaper) r->hasInk = 1;
    if (d->colorFormat != Traits::kFormat) return 0;
    int state = -1;
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      dropPlane(r, pl);
      state = combineState(state, setPlaneColour(pl, colour));
    }
    r->colourState = state < 0 ? 1 : state;
    selectROP(r);
    r->lastColourCall = keepPattern ? 2 : 1;
    for (int i = 0; i < Traits::kColourBytes; ++i) r->lastColour[i] = colour ? colour[i] : 0;
    return 0;
  }
  static DLStatus setColour(DLDevice* d, const uint8_t* colour) { return setColourImpl(d, colour, false); }
  static DLStatus setColourKeepPattern(DLDevice* d, const uint8_t* colour) { return setColourImpl(d, colour, true); }

  static DLStatus setColourRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy,
                                const uint8_t* base) {
    DLRender* r = self(d);
    dropCoverageTile(r);
    releasePattern(r);
    r->hasInk = 1;
    if (d->colorFormat != Traits::kFormat || !dx || !dy || !base) return 0;
    int state = -1;
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      dropPlane(r, pl);
      // Components of the plane: one, or red, green and blue of a packed pixel.
      constexpr int comps = Planes::kPacked ? 3 : 1;
      const int idx = std::max(Planes::colourIndex(pl->plane.kind), 0);
      bool flat = true;
      for (int c = 0; c < comps; ++c)
        if (dx[idx + c] != 0 || dy[idx + c] != 0) flat = false;
      if (flat) {
        if constexpr (Colour::kScreens) {
          state = combineState(state, Colour::template setLevel<Px>(pl, base[idx]));
        } else {
          state = combineState(state, setPlaneColour(pl, base));
        }
        continue;
      }
      if (pl->screen) DLRenderRefreshInstance(pl, Px::kScreenDepth);
      pl->tile.rampX0 = x0;
      pl->tile.rampY0 = y0;
      for (int c = 0; c < 3; ++c) {
        const bool used = c < comps;
        pl->tile.rampBase[c] = used ? int32_t(uint32_t(base[idx + c]) << 16) : 0;
        pl->tile.rampDx[c] = used ? dx[idx + c] : 0;
        pl->tile.rampDy[c] = used ? dy[idx + c] : 0;
      }
      pl->tile.row = r->rowBuffers[1];
      pl->tile.phase = 0;
      pl->tile.period = pl->plane.rowBytes / 4;
      std::memset(r->rowBuffers[1], 0, size_t(r->rowWords) * 4);
      pl->tile.seek = Px::kRampRow;
      state = combineState(state, 0);
    }
    markMayChange(r);
    r->colourState = state < 0 ? 1 : state;
    selectROP(r);
    r->lastColourCall = 3;
    r->lastRampX0 = x0;
    r->lastRampY0 = y0;
    for (int i = 0; i < Traits::kColourBytes; ++i) {
      r->lastColour[i] = base[i];
      r->lastRampDx[i] = dx[i];
      r->lastRampDy[i] = dy[i];
    }
    return 0;
  }

  static DLStatus reapplyColour(DLRender* r) {
    DLDevice* d = &r->dev;
    uint8_t c[4];
    int32_t dx[4], dy[4];
    std::memcpy(c, r->lastColour, sizeof c);
    std::memcpy(dx, r->lastRampDx, sizeof dx);
    std::memcpy(dy, r->lastRampDy, sizeof dy);
    switch (r->lastColourCall) {
      case 2: return setColourKeepPattern(d, c);
      case 3: return setColourRamp(d, r->lastRampX0, r->lastRampY0, dx, dy, c);
      default: return setColour(d, c);
    }
  }

  static DLStatus setScreens(DLDevice* d, int32_t count, DLScreen** screens) {
    DLRender* r = self(d);
    if (count < 0 || !screens) count = 0;
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      if (pl->screen) CoreRefRelease(pl->screen);
      pl->screen = nullptr;
      const int si = count ? Planes::screenIndex(pl->plane.kind, count) : -1;
      if (si >= 0 && si < count && screens[si]) {
        pl->screen = screens[si];
        CoreRefAddRef(pl->screen);
        DLRenderRefreshInstance(pl, Px::kScreenDepth);
      }
      if (count == 0 && pl->screenInstance) {
        CoreRefRelease(pl->screenInstance);
        pl->screenInstance = nullptr;
      }
    }
    DLRenderReleaseScreens(d, count, screens);
    return reapplyColour(r);
  }

  // ---- ROP, paint mode, clips ---------------------------------------------------

  static DLStatus setROP(DLDevice* d, uint8_t code) {
    DLRender* r = self(d);
    if (code != DL_ROP_DEFAULT) markMayChange(r);
    r->inkCode = Pol::inkCode(code);
    selectROP(r);
    return 0;
  }

  static DLStatus setPaintMode(DLDevice* d, int32_t) {
    selectROP(self(d));
    return 0;
  }

  static void clipBoxFrom(DLRender* r, const DLClip* c) {
    r->clipX0 = r->bandX;
    r->clipY0 = r->bandY;
    r->clipX1 = r->bandX + r->bandWidth - 1;
    r->clipY1 = r->bandY + r->bandHeight - 1;
    if (c) {
      const int64_t cx1 = int64_t(c->raster.x) + c->raster.width - 1;
      const int64_t cy1 = int64_t(c->raster.y) + c->raster.height - 1;
      r->clipX0 = std::max(r->clipX0, c->raster.x);
      r->clipY0 = std::max(r->clipY0, c->raster.y);
      r->clipX1 = int32_t(std::min<int64_t>(r->clipX1, cx1));
      r->clipY1 = int32_t(std::min<int64_t>(r->clipY1, cy1));
      r->clipBitsX = c->raster.x & ~31;
      // A clip that misses the band leaves a box that every fill rejects
      // (an inverted one would let clamped runs turn around).
      if (r->clipX0 > r->clipX1 || r->clipY0 > r->clipY1) {
        r->clipX0 = r->clipY0 = INT32_MAX;
        r->clipX1 = r->clipY1 = INT32_MIN;
      }
    }
  }

  static DLStatus pushClip(DLDevice* d, DLClip* clip) {
    DLRender* r = self(d);
    if (!clip) return 0;
    DLClip* top = d->clipTop;
    if (clip->parent && clip->parent != top) {
      // Derived from a clip that is not the top: refused as the base device does.
      CoreRefRelease(clip);
      return DL_CLIP_DERIVED;
    }
    DLClipIntersect(d->memory, clip, top);
    if (top) CoreRefRelease(top);
    d->clipTop = clip;
    clipBoxFrom(r, clip);
    if (clipHasBits(clip) && !clipHasBits(clip->parent)) selectROP(r);
    return 0;
  }

  static DLStatus popClip(DLDevice* d) {
    DLRender* r = self(d);
    DLClip* old = d->clipTop;
    if (!old) return 0;
    DLClip* parent = old->parent;
    if (parent) CoreRefAddRef(parent);
    d->clipTop = parent;
    clipBoxFrom(r, parent);
    if (clipHasBits(old) && !clipHasBits(parent)) selectROP(r);
    CoreRefRelease(old);
    return 0;
  }

  // ---- Raster access, checksum ------------------------------------------------

  static DLStatus getRaster(DLDevice* d, DLRaster* req) {
    DLRender* r = self(d);
    if (!req) return DL_BAD_ARGUMENT;
    if (req->x != r->bandX || req->y != r->bandY || req->width != r->bandWidth || req->height != r->bandHeight)
      return DL_MISMATCH;
    for (int i = 0; i < req->planeCount; ++i) {
      DLRasterPlane& want = req->planes[i];
      DLRenderPlane* found = nullptr;
      for (int j = 0; j < r->planeCount && !found; ++j) {
        DLRenderPlane* pl = &r->planes[j];
        if (pl->plane.rowBytes == want.rowBytes && pl->plane.dataSize == want.dataSize && pl->plane.kind == want.kind)
          found = pl;
      }
      if (!found) return DL_MISMATCH;
      if (found->plane.fetch) {
        // The fetch writes the whole band plane: a smaller buffer cannot take it.
        if (want.size < found->plane.size) return DL_MISMATCH;
        if (!want.data) {
          want.data = PDIAlloc(d->memory, size_t(std::max(want.size, 0)), PM_CLASS_DISPLAY, PM_HERE);
          if (!want.data) return DL_NO_MEMORY;
        }
        found->plane.fetch(d->owner, &found->plane, want.data);
      } else if (want.data) {
        const int32_t n = std::min(found->plane.size, want.size);
        if (found->plane.data && n > 0) std::memcpy(want.data, found->plane.data, size_t(n));
      } else {
        want.data = found->plane.data;
      }
    }
    return 0;
  }

  static uint32_t checksum(DLDevice* d) {
    DLRender* r = self(d);
    uint32_t sum = 0;
    const int64_t bits = int64_t(B) * r->bandWidth;
    const int64_t words = (bits + 31) >> 5;
    const uint32_t lastMask = rightMask(r->bandWidth - 1);
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      for (int32_t by = 0; by < r->bandHeight; ++by) {
        const uint32_t* row = rowOf(pl, by);
        const uint32_t y = uint32_t(r->bandY + by);
        for (int64_t w = 0; w < words; ++w) {
          uint32_t v = row[w];
          if (w == words - 1) v &= lastMask;
          if (v) sum += v ^ uint32_t(4 * w) ^ y;
        }
      }
    }
    return sum;
  }

  // ---- Life cycle ---------------------------------------------------------------

  static void destroy(void* obj, void*, void*, void*) {
    DLRender* r = static_cast<DLRender*>(obj);
    for (int i = 0; i < r->planeCount; ++i) dropPlane(r, &r->planes[i]);
    dropCoverageTile(r);
    releasePattern(r);
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      if (pl->screen) CoreRefRelease(pl->screen);
      if (pl->screenInstance) CoreRefRelease(pl->screenInstance);
      pl->screen = nullptr;
      pl->screenInstance = nullptr;
    }
    if (r->coverage) CoreRefRelease(r->coverage);
    if (r->coverageRaster) CoreFree(r->coverageRaster);
    DLDeviceReleaseRefs(&r->dev);
    CoreFree(r);
  }

  static DLDeviceSlots slots() {
    DLDeviceSlots s{};
    s.DLEndPage = DLRenderNothing;
    s.DLSetColor = setColour;
    s.DLSetColorRamp = setColourRamp;
    s.DLSetPattern = Traits::setPattern;
    s.DLSetPatternOrigin = DLRenderSetPatternOrigin;
    s.DLSetColorKeepPattern = setColourKeepPattern;
    if constexpr (Colour::kScreens) s.DLSetScreens = setScreens;
    else s.DLSetScreens = DLRenderReleaseScreens;
    s.DLPushClip = pushClip;
    s.DLPopClip = popClip;
    s.DLSetROP = setROP;
    s.DLSetPaintMode = setPaintMode;
    s.DLFillMask = DLRenderFillMask;
    s.DLFillRect = fillRect<DL_AREA_PLAIN>;
    s.DLFillTrapezoids = fillTrapezoids<DL_AREA_PLAIN>;
    s.DLFillSpan = fillSpan<DL_AREA_PLAIN>;
    s.DLFillRaster = DLRenderSkipObject;
    s.DLSetObjectType = DLRenderNothingSet;
    s.DLReclaim = DLRenderReclaimNothing;
    s.DLFillPage = fillPage<false>;
    s.DLGetRaster = getRaster;
    s.DLChecksum = checksum;
    s.DLQuery = DLRenderQuery;
    s.DLQueryStats = Planes::kTracksErase ? DLRenderCMYKQueryStats : DLRenderQueryStats;
    s.DLSetColorSpace = DLRenderDropObject;
    s.DLSetHalftone = DLRenderSetHalftone;
    s.DLSetAlpha = DLRenderNothingAlpha;
    s.DLSetOpacityMask = DLRenderNothingOpacity;
    s.DLSetKnockout = DLRenderNothingKnockout;
    s.DLSetBlendMode = DLRenderNothingAlpha;
    s.DLBeginGroup = DLDeviceSelf;
    s.DLEndGroup = DLDeviceSelf;
    s.DLReserved = DLRenderNothing;
    s.DLSetParams = DLRenderNothingParams;
    return s;
  }

  static DLDevice* create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
    if (!raster || !memory || raster->planeCount < 1 || raster->width < 0 || raster->height < 0) return nullptr;
    // Every painted plane must hold whole rows of the band.
    const int64_t needRow = DLRowBytesWords(B, raster->width);
    int painted = 0;
    for (int i = 0; i < raster->planeCount; ++i) {
      const DLRasterPlane& p = raster->planes[i];
      if (p.kind == DL_PLANE_MASK) continue;
      if (!p.data || p.rowBytes < needRow || int64_t(p.rowBytes) * raster->height > p.size) return nullptr;
      ++painted;
    }
    // Row buffers as long as the first painted plane's rows.
    int32_t firstRowBytes = 0;
    for (int i = 0; i < raster->planeCount && !firstRowBytes; ++i)
      if (raster->planes[i].kind != DL_PLANE_MASK) firstRowBytes = raster->planes[i].rowBytes;
    const int64_t rowWords = std::max<int64_t>((int64_t(firstRowBytes) + 3) / 4, needRow / 4);
    const int64_t bytes = int64_t(sizeof(Record)) + painted * int64_t(sizeof(DLRenderPlane)) +
                          kRowBufferCount * rowWords * 4;
    if (bytes > int64_t(CoreHeapMaxAlloc())) return nullptr;
    DLRender* r = static_cast<DLRender*>(PDIAlloc(memory, size_t(bytes), PM_CLASS_DISPLAY, PM_HERE));
    if (!r) return nullptr;
    std::memset(static_cast<void*>(r), 0, size_t(bytes));
    DLDevice& d = r->dev;
    d.base.refCount = 1;
    d.base.destroy = destroy;
    d.owner = context;
    d.type = Traits::kType;
    d.colorFormat = raster->colorFormat;
    d.memory = memory;
    d.rop = DL_ROP_DEFAULT;
    d.operations = slots();
    r->planes = reinterpret_cast<DLRenderPlane*>(reinterpret_cast<Record*>(r) + 1);
    uint32_t* buf = reinterpret_cast<uint32_t*>(r->planes + painted);
    r->rowWords = int32_t(rowWords);
    for (int i = 0; i < 4; ++i) r->rowBuffers[i] = buf + i * rowWords;
    r->bandX = raster->x;
    r->bandY = raster->y;
    r->bandWidth = raster->width;
    r->bandHeight = raster->height;
    for (int i = 0; i < raster->planeCount; ++i) {
      const DLRasterPlane& p = raster->planes[i];
      if (p.kind == DL_PLANE_MASK) {
        if (!r->coverage) makeCoverage(r, context, raster, p, optionalMemory, memory);
        continue;
      }
      DLRenderPlane* pl = &r->planes[r->planeCount++];
      pl->plane = p;
      pl->tile.tileBits.kind = p.kind;
      pl->tile.originX = -r->bandX;
      pl->tile.originY = -r->bandY;
      pl->erasedValue = 0;
      pl->mayChange = 1;
      setSolid(pl, false);
    }
    const int64_t budget = int64_t(r->bandWidth) * r->bandHeight * 30 / 100;
    r->tileBudget = budget;
    r->coverageBudget = budget;
    clipBoxFrom(r, nullptr);
    r->hasInk = 1;
    r->optionalMemory = optionalMemory;
    r->inkCode = Pol::inkCode(DL_ROP_DEFAULT);
    selectROP(r);
    if constexpr (!Colour::kTags) {
      const uint8_t zero[4] = {0, 0, 0, 0};
      setColour(&d, zero);
      r->lastColourCall = 1;
    }
    return &d;
  }

  // The nested 1-bit renderer that marks every painted pixel of a kind-20 plane.
  static void makeCoverage(DLRender* r, PDIState* context, const DLRaster* raster, const DLRasterPlane& p,
                           int32_t optionalMemory, PMContext* memory) {
    DLRaster* cr = static_cast<DLRaster*>(PDIAlloc(memory, DLRasterBytes(1), PM_CLASS_DISPLAY, PM_HERE));
    if (!cr) return;
    std::memset(static_cast<void*>(cr), 0, DLRasterBytes(1));
    cr->x = raster->x;
    cr->y = raster->y;
    cr->width = raster->width;
    cr->height = raster->height;
    cr->colorFormat = 0;
    cr->planeCount = 1;
    cr->planes[0] = p;
    cr->planes[0].kind = DL_PLANE_K;
    DLDevice* cov = DLRenderK1Create(context, cr, optionalMemory, memory);
    if (!cov) {
      CoreFree(cr);
      return;
    }
    cov->rop = 0;
    cov->operations.DLSetROP(cov, 0);
    r->coverage = cov;
    r->coverageRaster = cr;
  }

  // ---- Patterns ----------------------------------------------------------------

  // Drop routine of a plane that holds a halftoned pattern tile.
  static void releasePatternTile(DLRender*, DLRenderPlane* pl) {
    if (pl->tile.cache) CoreRefRelease(pl->tile.cache);
    else if (pl->tile.tileBits.data) CoreFree(pl->tile.tileBits.data);
    pl->tile.cache = nullptr;
    pl->tile.tileBits.data = nullptr;
    pl->tile.drop = nullptr;
  }

  // Renders the pattern's cell into its tile raster for the planes that have no
  // data yet. 0 or 3.
  static DLStatus renderPatternTile(DLRender* r, DLBrushTile* pattern) {
    PMContext* mem = r->dev.memory;
    if (!pattern->raster) {
      if (pattern->width <= 0 || pattern->height <= 0) return 0;
      // Colour rows of the cell format's pixels (8 bits, or 32 packed), whole words.
      const int64_t rb8 = DLRowBytesWords(DLFormatBitsPerPixel(Traits::kCellFormat), pattern->width);
      const int64_t rb1 = ((int64_t(pattern->width) + 31) >> 3) & ~int64_t(3);
      const int64_t s8 = DLCheckedSize(rb8, pattern->height), s1 = DLCheckedSize(rb1, pattern->height);
      if (s8 < 0 || s1 < 0) return DL_NO_MEMORY;
      // The member's colour planes, then the coverage plane.
      constexpr int nPlanes = Planes::kTileKinds + 1;
      DLRaster* ras = static_cast<DLRaster*>(PDIAlloc(mem, DLRasterBytes(nPlanes), PM_CLASS_DISPLAY, PM_HERE));
      if (!ras) return DL_NO_MEMORY;
      std::memset(static_cast<void*>(ras), 0, DLRasterBytes(nPlanes));
      ras->width = pattern->width;
      ras->height = pattern->height;
      ras->colorFormat = Traits::kCellFormat;
      ras->planeCount = nPlanes;
      for (int i = 0; i < nPlanes; ++i) {
        DLRasterPlane* p = &ras->planes[i];
        const bool cov = i == nPlanes - 1;
        p->width = pattern->width;
        p->height = pattern->height;
        p->rowBytes = int32_t(cov ? rb1 : rb8);
        p->size = p->dataSize = int32_t(cov ? s1 : s8);
        p->kind = cov ? DL_PLANE_MASK : Planes::kTileKind[i];
      }
      pattern->raster = ras;
    }
    DLRaster* ras = pattern->raster;
    // The tile planes this renderer needs: for each of its planes the one that
    // serves it (a tile raster made by another member may have none, which
    // leaves that plane without ink), then the coverage plane.
    bool wanted[256] = {};
    for (int j = 0; j < r->planeCount; ++j) {
      const int k = tilePlaneIndex(ras, r->planes[j].plane.kind);
      if (k >= 0) wanted[k] = true;
    }
    if (ras->planeCount && ras->planes[ras->planeCount - 1].kind == DL_PLANE_MASK) wanted[ras->planeCount - 1] = true;
    int missing[DL_RENDER_MAX_PLANES + 1];
    int nMissing = 0;
    for (int i = 0; i < ras->planeCount && nMissing <= DL_RENDER_MAX_PLANES; ++i) {
      DLRasterPlane& p = ras->planes[i];
      if (p.data || !wanted[i]) continue;
      // Zeroed, so that a tile device that writes nothing gives a blank tile.
      p.data = DLRenderOptionalAlloc(r, size_t(std::max(p.dataSize, 0)), PM_CLASS_DISPLAY, PM_HERE);
      if (!p.data) {
        for (int k = 0; k < nMissing; ++k) {
          CoreFree(ras->planes[missing[k]].data);
          ras->planes[missing[k]].data = nullptr;
          pattern->ownedPlanes &= ~(1u << missing[k]);
        }
        return DL_NO_MEMORY;
      }
      std::memset(p.data, 0, size_t(std::max(p.dataSize, 0)));
      if (i < 32) pattern->ownedPlanes |= 1u << i;
      missing[nMissing++] = i;
    }
    r->hasInk = 1;
    if (!nMissing || !pattern->device) return 0;
    // A raster of the missing planes; the planes' data are the tile raster's.
    DLRasterWith<DL_RENDER_MAX_PLANES + 1> req{};
    DLRaster* rq = req.get();  // the planes past the first are reached through the pointer
    rq->x = ras->x;
    rq->y = ras->y;
    rq->width = ras->width;
    rq->height = ras->height;
    rq->colorFormat = ras->colorFormat;
    rq->planeCount = uint8_t(nMissing);
    for (int k = 0; k < nMissing; ++k) rq->planes[k] = ras->planes[missing[k]];
    DLDevice* td = pattern->device;
    if (td->operations.DLGetRaster(td, rq) == DL_NO_RASTER) {
      DLDevice* cell = DLRenderCreate(static_cast<PDIState*>(r->dev.owner), rq, r->optionalMemory);
      if (cell) {
        Traits::replay(td, cell);
        CoreRefRelease(cell);
      }
    }
    return 0;
  }

  // Index of the first colour plane of `ras` that serves a plane of `kind`, or -1.
  static int tilePlaneIndex(const DLRaster* ras, DLPlaneKind kind) {
    for (int k = 0; k < ras->planeCount; ++k)
      if (ras->planes[k].kind != DL_PLANE_MASK && Planes::serves(kind, ras->planes[k].kind)) return k;
    return -1;
  }

  static DLTileCache* findCache(DLBrushTile* pattern, DLColorFormat format, DLPlaneKind kind, int32_t screenId,
                                int32_t ox, int32_t oy, bool anyScreen) {
    for (DLTileCache* c = pattern->chain; c; c = c->next) {
      if (c->colorFormat != format || c->tile.kind != kind || c->originX != ox || c->originY != oy) continue;
      if (!anyScreen && c->screenId != screenId) continue;
      if (!flatClass(c->colorClass) && !c->tile.data) continue;
      return c;
    }
    return nullptr;
  }

  static DLTileCache* pushCache(DLRender* r, DLBrushTile* pattern, DLPlaneKind kind, int32_t screenId, int32_t w,
                                int32_t h, int32_t xs, uint32_t cls, void* bits, int32_t rowBytes) {
    DLTileCache* c = static_cast<DLTileCache*>(
        DLRenderOptionalAlloc(r, sizeof(DLTileCache), PM_CLASS_GRAPHICS | PM_NO_RECLAIM, PM_HERE));
    if (!c) return nullptr;
    std::memset(static_cast<void*>(c), 0, sizeof(DLTileCache));
    c->base.refCount = 1;
    c->base.destroy = DLTileCacheFree;
    c->colorFormat = Traits::kFormat;
    c->originX = r->patternOriginX;
    c->originY = r->patternOriginY;
    c->screenId = screenId;
    c->width = w;
    c->height = h;
    c->xStep = xs;
    c->colorClass = cls;
    c->tile.width = w;
    c->tile.height = h;
    c->tile.rowBytes = rowBytes;
    c->tile.size = c->tile.dataSize = int32_t(int64_t(rowBytes) * h);
    c->tile.kind = kind;
    c->tile.data = bits;
    c->next = pattern->chain;
    pattern->chain = c;
    return c;
  }

  // Source geometry of a tile anchored at the device origin.
  struct TileWalk {
    int64_t pw, ph, pxs;
    int64_t srcRow, c0;
    void start(const DLRender* r, const DLBrushTile* pat) {
      pw = pat->width;
      ph = pat->height;
      pxs = pat->xStep;
      srcRow = DLFloorMod(-int64_t(r->patternOriginY), ph);
      c0 = DLFloorMod(r->patternOriginX + DLFloorDiv(-int64_t(r->patternOriginY), ph) * pxs, pw);
    }
    void next() {
      if (++srcRow == ph) {
        srcRow = 0;
        c0 = DLFloorMod(c0 + pxs, pw);
      }
    }
  };

  // Widens the pattern's cell to whole words. The tile cursor takes pixel
  // x - xShift at each vertical repeat, the sense DLAlignRun returns for a shift
  // given the other way round, so the pattern's x step goes in negated.
  static bool alignTile(const DLBrushTile* pat, int32_t& w, int32_t& h, int32_t& xs, int32_t unit = 32) {
    w = pat->width;
    h = pat->height;
    xs = pat->xStep == INT32_MIN ? 0 : -pat->xStep;
    if (pat->xStep == INT32_MIN) return false;
    if (DLAlignRun(unit, &w, &h, &xs) < 0) return false;
    if (xs != 0) xs = int32_t(DLFloorMod(xs, w));
    return w > 0 && h > 0;
  }

  // A solid-test result that names one level for every pixel.
  static bool flatClass(uint32_t cls) { return !(cls & (DL_SCREEN_MIXED | DL_SCREEN_SPLIT)); }

  // Makes a halftoned tile of the member's pixels from a plane's 8-bit pattern
  // plane; null when the tile cannot be aligned, is too large or cannot be
  // allocated.
  static void* makeHalftoneTile(DLRender* r, DLRenderPlane* pl, DLBrushTile* pat, const DLRasterPlane& src,
                                uint32_t cls, DLScreenInstance* inst, int32_t& w, int32_t& h, int32_t& xs) {
    if (!alignTile(pat, w, h, xs, PPW)) return nullptr;
    if (cls == DL_SCREEN_MIXED) {
      // A brick pattern whose repeat would have to be fitted to the cell too
      // is thresholded per span instead (exact, and brushes have no x step);
      // so is a screen that shifts across its rows, which a tile grown by cell
      // heights would not line up with.
      if (xs != 0) return nullptr;
      const int64_t cw = inst->width, ch = inst->height;
      if (cw <= 0 || ch <= 0 || inst->phase % cw != 0) return nullptr;
      int64_t W = w, H = h, X = xs;
      while ((W % PPW) || (W % cw)) {
        W += pat->width;
        if (W > 0x7FFFFFFF) return nullptr;
      }
      while ((X % ch) || (H % ch)) {
        H += pat->height;
        X *= 2;
        if (H > 0x7FFFFFFF || X > 0x7FFFFFFF || X < -0x7FFFFFFF) return nullptr;
      }
      w = int32_t(W);
      h = int32_t(H);
      xs = int32_t(X);
    }
    if (int64_t(w) * h >= r->tileBudget) return nullptr;
    const int64_t wpr = w / PPW;
    uint32_t* bits = static_cast<uint32_t*>(
        DLRenderOptionalAlloc(r, size_t(wpr * 4 * h), PM_CLASS_GRAPHICS | PM_NO_RECLAIM, PM_HERE));
    if (!bits) return nullptr;
    std::memset(bits, 0, size_t(wpr * 4 * h));
    TileWalk tw;
    tw.start(r, pat);
    DLScaleStep step = {1, 1, 1};
    for (int32_t y = 0; y < h; ++y, tw.next()) {
      const uint8_t* s = static_cast<const uint8_t*>(src.data) + tw.srcRow * src.rowBytes;
      uint32_t* out = bits + y * wpr;
      int64_t c = DLFloorMod(-tw.c0, tw.pw);
      if (cls == DL_SCREEN_MIXED) {
        for (int64_t x = 0; x < w;) {
          const int64_t run = std::min<int64_t>(w - x, tw.pw - c);
          inst->span(inst, pl->screen, s + c, out + (x >> WS), int32_t(x), y, 1, &step, int32_t(run));
          x += run;
          c = 0;
        }
      } else {
        // Rows flat at their own levels, or no screen: the top bits of each value.
        for (int64_t x = 0; x < w; ++x) {
          out[x >> WS] |= topBits(s[c]) << (32 - B * ((x & (PPW - 1)) + 1));
          if (++c == tw.pw) c = 0;
        }
      }
    }
    return bits;
  }

  // The member's pixel of an 8-bit value without screen: its top bits.
  static uint32_t topBits(uint8_t v) { return uint32_t(v) >> (8 - B); }

  // The coverage tile of a cache entry whose rows hold `pixelsPerWord` pixels a word.
  static void takeCoverage(DLRender* r, DLTileCache* c, int32_t pixelsPerWord) {
    CoreRefAddRef(c);
    r->coverageCache = c;
    r->coverageTile = c->tile;
    r->coverageWidth = c->width;
    r->coverageRows = c->height;
    r->coverageXStep = c->xStep;
    r->coverageWordsPerRow = c->width / pixelsPerWord;
  }

  // Borrowed: the bits stay the pattern raster's, so the pattern is kept alive
  // while the tile is in use (DLSetColorKeepPattern releases it).
  static void borrowCoverage(DLRender* r, DLBrushTile* pat, const DLRasterPlane& cp) {
    CoreRefAddRef(pat);
    r->coverageOwner = pat;
    r->coverageTile = cp;
    r->coverageWidth = pat->width;
    r->coverageRows = pat->height;
    r->coverageXStep = pat->xStep;
    r->coverageWordsPerRow = 0;
  }

  // An owned coverage tile of w x h pixels, `rowBytes` a row, cached on the
  // pattern (the renderer keeps the buffer when no entry can be made).
  static void ownCoverage(DLRender* r, DLBrushTile* pat, void* bits, int32_t w, int32_t h, int32_t xs,
                          int32_t rowBytes) {
    DLTileCache* rec = pushCache(r, pat, DL_PLANE_MASK, 0, w, h, xs, 0, bits, rowBytes);
    r->coverageTile = DLRasterPlane{};
    r->coverageTile.width = w;
    r->coverageTile.height = h;
    r->coverageTile.rowBytes = rowBytes;
    r->coverageTile.kind = DL_PLANE_MASK;
    r->coverageTile.data = bits;
    if (rec) {
      CoreRefAddRef(rec);
      r->coverageCache = rec;
    }
    r->coverageWidth = w;
    r->coverageRows = h;
    r->coverageXStep = xs;
    r->coverageWordsPerRow = rowBytes / 4;
  }

  // Coverage tile: an owned word-aligned copy of the pattern's coverage plane,
  // or the plane itself, borrowed.
  static void setCoverageTile(DLRender* r, DLBrushTile* pat, const DLRasterPlane& cp) {
    if (DLTileCache* c = findCache(pat, Traits::kFormat, DL_PLANE_MASK, 0, r->patternOriginX, r->patternOriginY, true)) {
      if (c->tile.data) return takeCoverage(r, c, PPW);
    }
    int32_t w = 0, h = 0, xs = 0;
    uint32_t* bits = nullptr;
    if (alignTile(pat, w, h, xs, PPW) && int64_t(w) * h < r->coverageBudget)
      bits = static_cast<uint32_t*>(
          DLRenderOptionalAlloc(r, size_t(w / PPW) * 4 * size_t(h), PM_CLASS_GRAPHICS | PM_NO_RECLAIM, PM_HERE));
    if (!bits) return borrowCoverage(r, pat, cp);
    const int64_t wpr = w / PPW;
    std::memset(bits, 0, size_t(wpr * 4 * h));
    TileWalk tw;
    tw.start(r, pat);
    for (int32_t y = 0; y < h; ++y, tw.next()) {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(cp.data) + tw.srcRow * cp.rowBytes);
      uint32_t* out = bits + y * wpr;
      int64_t c = DLFloorMod(-tw.c0, tw.pw);
      for (int64_t x = 0; x < w;) {
        const int64_t run = std::min<int64_t>(w - x, tw.pw - c);
        // Expand run pixels from source pixel c to tile pixel x, keeping what
        // lies before x in its word.
        uint32_t* d = out + (x >> WS);
        const int px = int(x & (PPW - 1));
        const uint32_t keep = d[0] & ~leftMask(px);
        Px::expandMask(s + (c >> 5), d, px - int(c & 31), int(run) + px);
        d[0] = keep | (d[0] & leftMask(px));
        x += run;
        c = 0;
      }
    }
    ownCoverage(r, pat, bits, w, h, xs, int32_t(wpr * 4));
  }

  static void setTileCursor(DLRender* r, DLRenderPlane* pl, const DLRasterPlane& tile, int32_t w, int32_t h,
                            int32_t xs) {
    pl->tile.tileBits = tile;
    pl->tile.originX = -r->bandX;
    pl->tile.originY = -r->bandY;
    DLRenderTileSetup(pl, w, h, xs, releasePatternTile, WS);
    if (pl->tile.period > 1) pl->tile.seek = (h > 0 && !(h & (h - 1))) ? Px::kSeekWidePow2 : Px::kSeekWide;
  }

  // Reads the pattern's tile plane `src` where it lies, a row at a time
  // through `seek`, from the pattern origin (the contone members' in-place
  // tiles and the 1-bit members' per-span thresholding).
  static void readTileInPlace(DLRender* r, DLRenderPlane* pl, const DLBrushTile* pattern, const DLRasterPlane& src,
                              DLRenderSeekFn seek) {
    DLRenderTile& t = pl->tile;
    t.tileBits = src;
    t.width = pattern->width;
    t.rows = pattern->height;
    t.xStep = pattern->xStep;
    t.originX = r->patternOriginX - r->bandX;
    t.originY = r->patternOriginY - r->bandY;
    t.curY = r->bandY;
    t.row = r->rowBuffers[1];
    t.phase = 0;
    t.period = pl->plane.rowBytes / 4;
    t.drop = DLRenderTileResetOrigin;
    t.seek = seek;
  }

  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) {
    DLRender* r = self(d);
    if (!pattern) return 0;
    dropCoverageTile(r);
    releasePattern(r);
    r->pattern = pattern;
    // A pattern paints with its own tile, whatever colour came before; a tile
    // raster made beforehand (its device already dropped) is not rendered here.
    r->hasInk = 1;
    if (pattern->device) {
      const DLStatus st = renderPatternTile(r, pattern);
      if (st) return st;
    }
    DLRaster* ras = pattern->raster;
    if (!ras || pattern->width <= 0 || pattern->height <= 0) return DL_REFUSED_SETUP;
    markMayChange(r);
    int state = -1;
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      dropPlane(r, pl);
      DLScreenInstance* inst = pl->screen ? DLRenderRefreshInstance(pl, Px::kScreenDepth) : nullptr;
      const int32_t screenId = pl->screen ? pl->screen->id : 0;
      uint32_t cls = DL_TILE_CLASS_OFF;
      if (DLTileCache* c = findCache(pattern, Traits::kFormat, pl->plane.kind, screenId, r->patternOriginX,
                                     r->patternOriginY, false)) {
        cls = c->colorClass;
        if (!flatClass(cls)) {
          CoreRefAddRef(c);
          setTileCursor(r, pl, c->tile, c->width, c->height, c->xStep);
          pl->tile.cache = c;
        }
      } else {
        const int sk = tilePlaneIndex(ras, pl->plane.kind);
        const DLRasterPlane* src = sk >= 0 && ras->planes[sk].data ? &ras->planes[sk] : nullptr;
        if (src) {
          // Classify the pattern's rows through the screen.
          if (inst) {
            const int32_t pw = std::min(pattern->width, src->rowBytes);
            for (int32_t y = 0; y < pattern->height; ++y) {
              const uint32_t res =
                  inst->test(inst, static_cast<const uint8_t*>(src->data) + int64_t(y) * src->rowBytes, pw);
              if (y == 0 || (res & (DL_SCREEN_MIXED | DL_SCREEN_SPLIT))) cls = res;
              else if (res != cls) cls = DL_SCREEN_SPLIT;
              if (cls & DL_SCREEN_MIXED) break;
            }
          } else {
            cls = DL_SCREEN_SPLIT;
          }
          void* bits = nullptr;
          int32_t w = 0, h = 0, xs = 0;
          const bool uniform = flatClass(cls);
          if (!uniform) bits = makeHalftoneTile(r, pl, pattern, *src, cls, inst, w, h, xs);
          if (uniform || bits) {
            DLTileCache* rec = pushCache(r, pattern, pl->plane.kind, screenId, w, h, xs, cls, bits, (w / PPW) * 4);
            if (!uniform) {
              DLRasterPlane tile{};
              tile.width = w;
              tile.height = h;
              tile.rowBytes = (w / PPW) * 4;
              tile.size = tile.dataSize = int32_t(int64_t(tile.rowBytes) * h);
              tile.kind = pl->plane.kind;
              tile.data = bits;
              setTileCursor(r, pl, tile, w, h, xs);
              if (rec) {
                CoreRefAddRef(rec);
                pl->tile.cache = rec;
              }
            }
          } else {
            // Thresholded per span from the 8-bit tile.
            readTileInPlace(r, pl, pattern, *src, Px::kPatternRowThreshold);
            state = combineState(state, 0);
            continue;
          }
        }
      }
      if (flatClass(cls)) {
        // One level throughout: a solid word of that level.
        const uint32_t word = DLRenderLevelWord<Px>(std::min<uint32_t>(cls, (1u << B) - 1));
        DLRenderSetSolidWord(pl, word);
        state = combineState(state, DLRenderWordState(word));
      } else {
        state = combineState(state, 0);
      }
    }
    if (ras->planeCount && ras->planes[ras->planeCount - 1].kind == DL_PLANE_MASK &&
        ras->planes[ras->planeCount - 1].data)
      setCoverageTile(r, pattern, ras->planes[ras->planeCount - 1]);
    r->colourState = state < 0 ? 1 : state;
    selectROP(r);
    return 0;
  }
};
