// Routines that every member of the renderer family shares: small slot
// routines, tile cursors, ramp and pattern rows, mask-row scaling, queries.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/render/dlrfamily.h"

// ---------------------------------------------------------------------------
// Typed no-op kernels for row 0xAA in a device's copy of the table.

namespace {
void noopWord(uint32_t*, uint32_t, uint32_t) {}
void noopWordMasked(uint32_t*, uint32_t, uint32_t, uint32_t) {}
void noopRunD(uint32_t*, uint32_t, uint32_t, uint64_t) {}
void noopRunClipD(uint32_t*, const uint32_t*, uint32_t, uint32_t, uint64_t) {}
}  // namespace

// Fills one row of a device's kernel table for a ROP code. Code 0xAA leaves the destination as it
// is, so that row gets functions that touch nothing; other codes copy the row for their low eight
// bits from the shared table. In the 0xAA case just the four entries assigned here are written,
// and the rest of *dst keeps its old content.
void DLRenderCopyKernels(DLRopRow* dst, unsigned code) {
  if (code == 0xAA) {
    dst->Word.fn = noopWord;
    dst->WordMasked.fn = noopWordMasked;
    dst->Run.d = noopRunD;
    dst->RunClip.d = noopRunClipD;
    return;
  }
  *dst = DLRopTable[code & 0xFF];
}

// The overloads share one name so that the function type of the slot being filled picks the right
// signature. The status 0 means success.
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t) { return 0; }
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t, int32_t) { return 0; }
DLStatus DLRenderNothing(DLDevice*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                         const uint8_t*) {
  return 0;
}
DLStatus DLRenderNothing(DLDevice*) { return 0; }
DLStatus DLRenderNothingSet(DLDevice*, int32_t, uint8_t) { return 0; }
DLStatus DLRenderNothingAlpha(DLDevice*, uint8_t) { return 0; }
DLStatus DLRenderNothingKnockout(DLDevice*, int32_t) { return 0; }
DLStatus DLRenderNothingParams(DLDevice*, int32_t, int32_t, int32_t) { return 0; }
// Returns its own status instead of 0, so a caller can tell that no memory was given back.
DLStatus DLRenderReclaimNothing(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }
DLStatus DLRenderNothingOpacity(DLDevice*, DLOpacityMask**, int32_t, uint8_t) { return 0; }

// Allocates from the device's memory context. With optionalMemory set, the no-fatal setting is
// switched on for this one call and then put back to its previous value, so an outer caller that
// had already set it keeps it. The pointer is returned untested and callers must check for null.
void* DLRenderOptionalAlloc(DLRender* r, size_t size, uint16_t flags, const char* file, int line) {
  int previous = 0;
  if (r->optionalMemory) previous = PMSetNoFatal(r->dev.memory, 1);
  void* p = PDIAlloc(r->dev.memory, size, flags, file, line);
  if (r->optionalMemory) PMSetNoFatal(r->dev.memory, previous);
  return p;
}

// ---------------------------------------------------------------------------
// Small slot routines.

DLStatus DLRenderSetPatternOrigin(DLDevice* device, int32_t x, int32_t y) {
  // The cast relies on the DLDevice being the first member of DLRender, so both pointers have the
  // same address.
  DLRender* r = reinterpret_cast<DLRender*>(device);
  r->patternOriginX = x;
  r->patternOriginY = y;
  return 0;
}

// Looks up the screens of a halftone and passes them to the device. The halftone is borrowed: the
// caller still has to release it. The low six bits of the format hold the depth less one: 0x221C7
// gives 7 + 1 = 8, which is contone and returns early, while 0x10041 gives 1 + 1 = 2 and goes on.
DLStatus DLRenderHandScreens(DLDevice* device, RMData* halftone) {
  // Contone: no screens.
  if ((halftone->colorFormat & 0x3F) + 1 >= 8) return 0;
  // Capped because both arrays below have DL_RENDER_MAX_PLANES entries.
  const int32_t n = std::min(DLFormatComponents(halftone->colorFormat), DL_RENDER_MAX_PLANES);
  void* objects[DL_RENDER_MAX_PLANES] = {};
  int32_t count = 0;
  if (RMDataKindObjects(halftone, 9, &count, nullptr, objects) != 0) return DL_NO_SCREENS;
  DLScreen* screens[DL_RENDER_MAX_PLANES] = {};
  for (int32_t i = 0; i < n; ++i) {
    // A component past the count of objects found gets a null screen, so the slot still receives n
    // entries.
    const RMConversion* c = i < count ? static_cast<const RMConversion*>(objects[i]) : nullptr;
    screens[i] = c ? c->description.screen : nullptr;
    // One reference is added per screen before the hand-over. A slot such as
    // DLRenderReleaseScreens drops one per entry, so without this the conversion would lose its
    // own.
    if (screens[i]) CoreRefAddRef(screens[i]);
  }
  return device->operations.DLSetScreens(device, n, screens);
}

// Takes over the caller's reference to the halftone and drops it whether or not the screens were
// accepted. The release comes last because the screens are read out of the halftone.
DLStatus DLRenderSetHalftone(DLDevice* device, RMData* halftone) {
  if (!halftone) return 0;
  const DLStatus st = DLRenderHandScreens(device, halftone);
  CoreRefRelease(halftone);
  return st;
}

// Kinds 1 and 3 write a 32-bit 1, kinds 7 to 10 are answered from the colour format, and the rest
// are refused. A member with more kinds of its own tests them first and then calls this.
DLStatus DLRenderQuery(DLDevice* device, int32_t kind, void* answer, void*) {
  if (kind == 1 || kind == 3) {
    if (!answer) return DL_BAD_ARGUMENT;
    *static_cast<int32_t*>(answer) = 1;
    return 0;
  }
  if (kind >= 7 && kind <= 10) return DLQueryFormat(device->colorFormat, kind, answer);
  return DL_BAD_ARGUMENT;
}

int32_t DLRenderQueryStats(DLDevice* device, int32_t kind) {
  if (kind != 7) return 0;
  const DLRender* r = reinterpret_cast<const DLRender*>(device);
  // Summed unsigned, so a very large total wraps instead of overflowing a signed integer.
  uint32_t sum = 0;
  for (int i = 0; i < r->planeCount; ++i) sum += uint32_t(r->planes[i].plane.dataSize);
  if (r->coverageRaster) sum += uint32_t(r->coverageRaster->planes[0].dataSize);
  return int32_t(sum);
}

// The CMYK members' plane records carry their erase bookkeeping in the same
// record, so the sum is the same.
int32_t DLRenderCMYKQueryStats(DLDevice* device, int32_t kind) { return DLRenderQueryStats(device, kind); }

// Ignores the mask's bits and fills its whole box through the device's own rectangle slot. Corners
// are inclusive: x = 10 with width 5 fills 10 to 14. The mask's reference is dropped even when the
// fill fails.
DLStatus DLRenderFillMask(DLDevice* device, DLBitmap* mask, int32_t x, int32_t y) {
  if (!mask) return 0;
  const DLStatus st = device->operations.DLFillRect(device, x, y, int32_t(int64_t(x) + mask->width - 1),
                                                    int32_t(int64_t(y) + mask->height - 1));
  CoreRefRelease(mask);
  return st;
}

// For slots whose object the renderer has no use for: the caller's reference passes to the slot,
// so it must be dropped here or the object would leak.
DLStatus DLRenderDropObject(DLDevice*, DLColorSpace* object) {
  CoreRefReleaseIf(object);
  return 0;
}
DLStatus DLRenderDropObject(DLDevice*, DLBrushTile* object) {
  CoreRefReleaseIf(object);
  return 0;
}
DLStatus DLRenderSkipObject(DLDevice*, DLImage* object) {
  CoreRefReleaseIf(object);
  return 0;
}
DLStatus DLRenderSkipObject(DLDevice*, DLBitmap* object, int32_t, int32_t) {
  CoreRefReleaseIf(object);
  return 0;
}

// Drops one reference per entry, last to first. Null entries are allowed, and the array itself
// stays with the caller.
DLStatus DLRenderReleaseScreens(DLDevice*, int32_t count, DLScreen** screens) {
  if (!screens) return 0;
  for (int32_t i = count - 1; i >= 0; --i) CoreRefReleaseIf(screens[i]);
  return 0;
}

// ---------------------------------------------------------------------------
// Tile cursors.

DLScreenInstance* DLRenderRefreshInstance(DLRenderPlane* plane, int32_t depth) {
  // Without a screen the instance already held, possibly null, is returned unchanged.
  DLScreen* s = plane->screen;
  if (!s) return plane->screenInstance;
  // The held instance is reused while the screen's id stays the same. The depth takes no part in
  // this test.
  if (plane->screenInstance && plane->screenInstance->screenId == s->id) return plane->screenInstance;
  if (plane->screenInstance) CoreRefRelease(plane->screenInstance);
  plane->screenInstance = s->getInstance ? s->getInstance(s, depth, 32, 1) : nullptr;
  // The plane keeps a reference of its own, which the release above or DLRenderPlaneDropCell's
  // counterpart for the instance must balance; a failed getInstance leaves null here and callers
  // test for it.
  if (plane->screenInstance) CoreRefAddRef(plane->screenInstance);
  return plane->screenInstance;
}

// Releases the plane's pattern cell and its instance. Clearing the tile's data pointer as well
// makes the row makers below treat the tile as empty and write zeros.
void DLRenderPlaneDropCell(DLRender*, DLRenderPlane* plane) {
  if (plane->cell) CoreRefRelease(plane->cell);
  if (plane->cellInstance) CoreRefRelease(plane->cellInstance);
  plane->cell = nullptr;
  plane->cellInstance = nullptr;
  plane->tile.tileBits.data = nullptr;
  plane->tile.drop = nullptr;
}

// Puts the tile origin at device (0, 0), expressed in band coordinates. With bandY = 100 the
// origin is -100, so band row 5 lies 5 + 100 = 105 rows below it.
void DLRenderTileResetOrigin(DLRender* device, DLRenderPlane* plane) {
  plane->tile.tileBits.data = nullptr;
  plane->tile.originX = -device->bandX;
  plane->tile.originY = -device->bandY;
  plane->tile.drop = nullptr;
}

// Clearing the lowest set bit of a power of two leaves 0: 8 & 7 is 0, but 12 & 11 is 8. Zero and
// negative values are refused.
static bool isPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Prepares the cursor of a tile and picks its seek routine. The tile's bits and origin must be set
// beforehand, since the start row and the period are taken from them. wordShift is the base-2
// logarithm of the pixels in a 32-bit word: 0 for 32-bit pixels, 5 for 1-bit ones.
void DLRenderTileSetup(DLRenderPlane* plane, int32_t width, int32_t rows, int32_t xStep, DLRenderDropFn drop,
                       int wordShift) {
  DLRenderTile& t = plane->tile;
  t.width = width;
  t.rows = rows;
  t.xStep = xStep;
  // The cursor starts on the origin row with row index 0 and no shift. These belong together: the
  // first seek may step from this state instead of computing it afresh.
  t.curY = t.originY;
  t.xShift = 0;
  t.row = static_cast<uint32_t*>(t.tileBits.data);
  t.phase = 0;
  t.period = t.tileBits.rowBytes / 4;
  t.rowIndex = 0;
  t.drop = drop;
  // Just the Pow2 seeks read shift and mask. For 8 rows they are 3 and 7; for a single row both
  // are 0, which makes every row index 0.
  t.shift = (rows > 0 && !(rows & 1)) ? __builtin_ctz(uint32_t(rows)) : 0;
  t.mask = isPow2(rows) ? rows - 1 : 0;
  const bool pow2 = isPow2(rows);
  // A row of one word looks the same at any word position, so the seek has no phase to compute.
  if (t.period <= 1) {
    if (wordShift == 0) t.seek = pow2 ? DLRenderTileSeekNarrow32Pow2 : DLRenderTileSeekNarrow32;
    else t.seek = pow2 ? DLRenderTileSeekNarrowPow2 : DLRenderTileSeekNarrow;
    return;
  }
  switch (wordShift) {
    case 0: t.seek = pow2 ? DLRenderTileSeek32Pow2 : DLRenderTileSeek32; break;
    case 2: t.seek = pow2 ? DLRenderTileSeek8Pow2 : DLRenderTileSeek8; break;
    case 4: t.seek = pow2 ? DLRenderTileSeek2Pow2 : DLRenderTileSeek2; break;
    case 3: t.seek = pow2 ? DLRenderTileSeek4Pow2 : DLRenderTileSeek4; break;
    default: t.seek = pow2 ? DLRenderTileSeek1Pow2 : DLRenderTileSeek1; break;
  }
}

void DLRenderTileSetup1(DLRenderPlane* plane, int32_t width, int32_t rows, int32_t xStep, DLRenderDropFn drop) {
  DLRenderTileSetup(plane, width, rows, xStep, drop, 5);
}

namespace {

// The offset is formed in 64 bits, as the row index times the row size may exceed 32.
inline uint32_t* tileRow(DLRenderTile& t, int64_t index) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(t.tileBits.data) + index * int64_t(t.period) * 4);
}

// Steps or jumps a cursor to row y. Pow2 uses shift and mask instead of division.
template <bool Pow2>
inline void seekRow(DLRenderTile& t, int32_t y) {
  // A repeated row costs nothing. This holds only while curY, rowIndex, xShift and row describe
  // the same row, so they must be changed together.
  if (y == t.curY) return;
  // The common case, the next row down, avoids the division. Compared in 64 bits so that curY + 1
  // cannot overflow.
  if (int64_t(y) == int64_t(t.curY) + 1) {
    t.curY = y;
    // Past the tile's last row the cursor returns to row 0 and the next tile down is shifted by
    // xStep. With 8 rows, stepping from row 7 gives index 0 and one xStep more, the same as the
    // jump below computes for a distance of 8.
    if (++t.rowIndex >= t.rows) {
      t.rowIndex -= t.rows;
      t.xShift += t.xStep;
      t.row = tileRow(t, 0);
    } else {
      t.row += t.period;
    }
    return;
  }
  t.curY = y;
  const int64_t tt = int64_t(y) - t.originY;
  int64_t q;
  if constexpr (Pow2) {
    // The mask and the arithmetic shift round downwards, as rows above the origin need: for 8 rows
    // and a distance of -1, the index is -1 & 7 = 7 and the tile number -1 >> 3 = -1.
    t.rowIndex = int32_t(tt & t.mask);
    q = tt >> t.shift;
  } else {
    q = DLFloorDiv(tt, t.rows);
    t.rowIndex = int32_t(tt - q * t.rows);
  }
  t.xShift = int32_t(q * t.xStep);
  t.row = tileRow(t, t.rowIndex);
}

template <int Shift, bool Pow2>
inline int32_t seekWide(DLRenderPlane* plane, int32_t y, int32_t firstWord) {
  DLRenderTile& t = plane->tile;
  // An empty tile reports 0 before anything is divided by its rows or period.
  if (t.rows <= 0 || t.period <= 0) return 0;
  seekRow<Pow2>(t, y);
  // The phase is the tile word that lies under firstWord. With 1-bit pixels, a shift of 64 pixels
  // is 2 words, so firstWord 1 in a period of 4 gives (1 - 2) mod 4 = 3. Pixels of the shift short
  // of a whole word are dropped.
  t.phase = DLFloorMod(int64_t(firstWord) - (int64_t(t.xShift) >> Shift), t.period);
  return 1;
}

}  // namespace

// One-word rows: only the row moves. The 32-bit forms leave the phase alone,
// which a one-word period never reads.
template <bool Pow2, bool ClearPhase>
inline int32_t seekNarrow(DLRenderPlane* plane, int32_t y) {
  DLRenderTile& t = plane->tile;
  if (t.rows <= 0) return 0;
  seekRow<Pow2>(t, y);
  if constexpr (ClearPhase) t.phase = 0;
  return 1;
}

// These wrappers turn the template forms into plain functions of the one type that the cursor's
// seek pointer holds; the unnamed arguments are there for that type.
int32_t DLRenderTileSeekNarrow(DLRenderPlane* plane, int32_t y, int32_t, int32_t) {
  return seekNarrow<false, true>(plane, y);
}
int32_t DLRenderTileSeekNarrowPow2(DLRenderPlane* plane, int32_t y, int32_t, int32_t) {
  return seekNarrow<true, true>(plane, y);
}
int32_t DLRenderTileSeekNarrow32(DLRenderPlane* plane, int32_t y, int32_t, int32_t) {
  return seekNarrow<false, false>(plane, y);
}
int32_t DLRenderTileSeekNarrow32Pow2(DLRenderPlane* plane, int32_t y, int32_t, int32_t) {
  return seekNarrow<true, false>(plane, y);
}

// The number in each name is the bits per pixel, and the first template argument turns a pixel
// shift into words: 1-bit pixels use 5, 2-bit 4, 4-bit 3, 8-bit 2 and 32-bit 0.
int32_t DLRenderTileSeek1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<5, false>(plane, y, firstWord);
}
int32_t DLRenderTileSeek1Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<5, true>(plane, y, firstWord);
}
int32_t DLRenderTileSeek2Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<4, true>(plane, y, firstWord);
}
int32_t DLRenderTileSeek2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<4, false>(plane, y, firstWord);
}
int32_t DLRenderTileSeek4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<3, false>(plane, y, firstWord);
}
int32_t DLRenderTileSeek4Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<3, true>(plane, y, firstWord);
}
int32_t DLRenderTileSeek8Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<2, true>(plane, y, firstWord);
}
int32_t DLRenderTileSeek32(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<0, false>(plane, y, firstWord);
}
int32_t DLRenderTileSeek32Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<0, true>(plane, y, firstWord);
}
int32_t DLRenderTileSeek8(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t) {
  return seekWide<2, false>(plane, y, firstWord);
}

// ---------------------------------------------------------------------------
// Ramp rows.

namespace {

// Ramp level: v in 16.16 rounded to the nearest integer.
inline int32_t rampLevel(int32_t v) { return v >= 0 ? (int32_t(uint32_t(v) + 0x8000u) >> 16) : ((v - 0x8000) >> 16); }

// The 1-bit ramp row: 16.16 arithmetic in 32 bits, wrapping.
int32_t rampRow1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  DLRenderTile& t = plane->tile;
  const int32_t x = int32_t(int64_t(32) * firstWord - t.originX);
  const int32_t yy = int32_t(int64_t(y) - t.originY);
  // Products and sums are unsigned because wrapping is defined there, while signed overflow is
  // not.
  int32_t v = int32_t(uint32_t(t.rampBase[0]) + uint32_t(int64_t(x) - t.rampX0) * uint32_t(t.rampDx[0]) +
                      uint32_t(int64_t(yy) - t.rampY0) * uint32_t(t.rampDy[0]));
  uint32_t* out = t.row;
  // Ramp rows are written from the start of the row buffer, so the phase is 0. The pattern rows
  // below write at firstWord instead and set the phase to match.
  t.phase = 0;
  if (plane->screen) {
    DLScreenInstance* inst = DLRenderRefreshInstance(plane, 1);
    if (inst && inst->ramp) {
      inst->ramp(inst, plane->screen, out, x, yy, words * 32, v, t.rampDx[0]);
      return 1;
    }
  }
  for (int32_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    for (int p = 0; p < 32; ++p) {
      // A pixel is set from level 127.5 upwards, after rounding. The leftmost pixel of a word is
      // its top bit.
      if (rampLevel(v) >= 128) word |= 0x80000000u >> p;
      v = int32_t(uint32_t(v) + uint32_t(t.rampDx[0]));
    }
    out[w] = word;
  }
  // 0 tells the caller that the row does not change with y, which lets it be used again. The
  // screened path returns 1 regardless, as a screen may differ from row to row.
  return t.rampDy[0] != 0 ? 1 : 0;
}

}  // namespace

// The ramp's byte level of a 16.16 value: below 0 none, from 255 on full.
static inline uint32_t rampByte(int64_t v) { return v < 0 ? 0u : v > 0xFF0000 ? 255u : uint32_t((v + 0x8000) >> 16); }

// The 16.16 value of a ramp component at band pixel x, band row y, in 64 bits.
static inline int64_t rampStart(const DLRenderTile& t, int c, int64_t x, int64_t y) {
  // Distances are taken from the tile origin plus the ramp's own start point. With a step of
  // 0x8000 (half a level), zero offsets and base 0, pixel 10 gives 0x50000, which is level 5.
  return (x - t.originX - t.rampX0) * t.rampDx[c] + (y - t.originY - t.rampY0) * t.rampDy[c] + t.rampBase[c];
}

namespace {

// Ramp rows of the deeper halftoned members: the value is formed and stepped
// in 64 bits, so that a steep ramp far from its origin saturates instead of
// wrapping. Through a screen, a start value that fits the screen's 32-bit
// ramp goes there whole (it steps in 64 bits itself); any other is halftoned
// from its byte levels a chunk at a time.
template <int Bits>
int32_t rampRowDeep(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  DLRenderTile& t = plane->tile;
  constexpr int ppw = 32 / Bits;
  const int64_t x = int64_t(ppw) * firstWord - t.originX;
  const int64_t yy = int64_t(y) - t.originY;
  int64_t v = rampStart(t, 0, int64_t(ppw) * firstWord, y);
  const int64_t dx = t.rampDx[0];
  const int64_t count = int64_t(words) * ppw;
  uint32_t* out = t.row;
  t.phase = 0;
  DLScreenInstance* inst = plane->screen ? DLRenderRefreshInstance(plane, Bits) : nullptr;
  // Outside this range the cast to 32 bits below would change the start value, so the byte levels
  // are used instead.
  if (inst && inst->ramp && v >= INT32_MIN && v <= INT32_MAX) {
    inst->ramp(inst, plane->screen, out, int32_t(x), int32_t(yy), int32_t(count), int32_t(v), t.rampDx[0]);
    return 1;
  }
  if (inst && inst->span) {
    // Room for four output words of pixels: 64 levels at 2 bits, 32 at 4 bits. Chunks of whole
    // words let each one start on a word boundary of the output.
    uint8_t levels[4 * ppw];
    for (int64_t p = 0; p < count; p += 4 * ppw) {
      const int n = int(std::min<int64_t>(count - p, 4 * ppw));
      for (int i = 0; i < n; ++i, v += dx) levels[i] = uint8_t(rampByte(v));
      inst->span(inst, plane->screen, levels, out + p / ppw, int32_t(x + p), int32_t(yy), 1, nullptr, n);
    }
    return 1;
  }
  for (int32_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    // Keeps the top bits of the level, leftmost pixel highest: at 2 bits, level 200 becomes 200 >>
    // 6 = 3, and the first pixel lands in bits 31 and 30.
    for (int p = 0; p < ppw; ++p, v += dx) word |= (rampByte(v) >> (8 - Bits)) << (32 - Bits * (p + 1));
    out[w] = word;
  }
  return t.rampDy[0] != 0 ? 1 : 0;
}

// Unhalftoned 8-bit pattern row thresholded for a span.
template <int Bits>
int32_t patternRowThreshold(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  DLRenderTile& t = plane->tile;
  constexpr int ppw = 32 / Bits;
  // Written at its place in the band row, so the row buffer must hold at least firstWord + words
  // words.
  uint32_t* out = t.row + firstWord;
  t.phase = firstWord;
  const DLRasterPlane& src = t.tileBits;
  if (!src.data || t.rows <= 0 || t.width <= 0) {
    std::memset(out, 0, size_t(words) * 4);
    return 1;
  }
  const int64_t yy = int64_t(y) - t.originY;
  const int64_t r = DLFloorMod(yy, t.rows);
  // Each whole tile further down moves the pattern by xStep. With 8 rows, xStep 4 and width 10,
  // row 9 is row 1 of the second tile, and band pixel 0 reads column -4 mod 10 = 6.
  const int64_t x = int64_t(ppw) * firstWord - t.originX - DLFloorDiv(yy, t.rows) * t.xStep;
  int64_t c = DLFloorMod(x, t.width);
  const uint8_t* row = static_cast<const uint8_t*>(src.data) + r * src.rowBytes;
  const int64_t count = int64_t(words) * ppw;
  DLScreenInstance* inst = plane->screen ? DLRenderRefreshInstance(plane, Bits) : nullptr;
  if (inst && inst->span) {
    // Runs that do not cross the tile row's end; screen row is the device row
    // (the cursor's current-row field holds the band's y), column the band x.
    const int32_t bandY = t.curY;
    DLScaleStep step = {1, 1, 1};
    int64_t p = 0;
    while (p < count) {
      const int64_t run = std::min<int64_t>(count - p, t.width - c);
      inst->span(inst, plane->screen, row + c, out + (p / ppw), int32_t(ppw * int64_t(firstWord) + p),
                 int32_t(y + bandY), 1, &step, int32_t(run));
      p += run;
      // After the first run, which may begin mid-tile, each run begins at column 0.
      c = 0;
    }
    return 1;
  }
  for (int32_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    for (int p = 0; p < ppw; ++p) {
      uint32_t px;
      // One bit per pixel is a plain threshold at half level; deeper pixels keep their top bits,
      // so level 200 becomes 12 at 4 bits.
      if constexpr (Bits == 1) px = row[c] >= 128 ? 1 : 0;
      else px = uint32_t(row[c]) >> (8 - Bits);
      word |= px << (32 - Bits * (p + 1));
      if (++c == t.width) c = 0;
    }
    out[w] = word;
  }
  return 1;
}

}  // namespace

int32_t DLRenderRampRow1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return rampRow1(plane, y, firstWord, words);
}
int32_t DLRenderRampRow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return rampRowDeep<2>(plane, y, firstWord, words);
}
int32_t DLRenderRampRow4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return rampRowDeep<4>(plane, y, firstWord, words);
}
int32_t DLRenderPatternRowThreshold1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return patternRowThreshold<1>(plane, y, firstWord, words);
}
int32_t DLRenderPatternRowThreshold2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return patternRowThreshold<2>(plane, y, firstWord, words);
}

int32_t DLRenderPatternRowThreshold4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  return patternRowThreshold<4>(plane, y, firstWord, words);
}

// Repeats an 8-bit tile along a band row by copying bytes, with the same row, shift and column
// arithmetic as the thresholding form. An empty tile gives zeros.
int32_t DLRenderTileRow8B(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  DLRenderTile& t = plane->tile;
  uint8_t* out = reinterpret_cast<uint8_t*>(t.row) + 4 * int64_t(firstWord);
  t.phase = firstWord;
  const int64_t count = 4 * int64_t(words);
  if (!t.tileBits.data || t.rows <= 0 || t.width <= 0) {
    std::memset(out, 0, size_t(count));
    return 1;
  }
  const int64_t yy = int64_t(y) - t.originY;
  const int64_t r = DLFloorMod(yy, t.rows);
  const int64_t x = 4 * int64_t(firstWord) - t.originX - DLFloorDiv(yy, t.rows) * t.xStep;
  int64_t c = DLFloorMod(x, t.width);
  const uint8_t* row = static_cast<const uint8_t*>(t.tileBits.data) + r * t.tileBits.rowBytes;
  int64_t p = 0;
  while (p < count) {
    // A run ends at the tile's right edge or at the end of the span. Starting at column 6 of a
    // tile 10 wide, 16 bytes are copied as 4, 10 and 2.
    const int64_t run = std::min<int64_t>(count - p, t.width - c);
    std::memcpy(out + p, row + c, size_t(run));
    p += run;
    c = 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Contone ramp rows. The value is evaluated and stepped in 64 bits and then
// clamped, so that a steep ramp far from its origin saturates instead of
// wrapping back into range.


int32_t DLRenderRampRow8(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words) {
  DLRenderTile& t = plane->tile;
  int64_t v = rampStart(t, 0, 4 * int64_t(firstWord), y);
  const int64_t dx = t.rampDx[0];
  t.phase = 0;
  uint32_t* out = t.row;
  for (int32_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    // Byte pixels fill a word from its low byte up, which on a little-endian machine puts the
    // leftmost pixel first in memory; the packed shallow rows go from the top bit down.
    for (int p = 0; p < 4; ++p, v += dx) word |= rampByte(v) << (8 * p);
    out[w] = word;
  }
  return t.rampDy[0] != 0 ? 1 : 0;
}

int32_t DLRenderRampRow32(DLRenderPlane* plane, int32_t y, int32_t firstPixel, int32_t pixels) {
  DLRenderTile& t = plane->tile;
  int64_t r = rampStart(t, 0, firstPixel, y), g = rampStart(t, 1, firstPixel, y), b = rampStart(t, 2, firstPixel, y);
  t.phase = 0;
  uint32_t* out = t.row;
  for (int32_t k = 0; k < pixels; ++k) {
    // Component 0 is red and goes into bits 16 to 23, green into 8 to 15, blue into 0 to 7; the
    // top byte stays 0. Each is clamped by itself.
    out[k] = rampByte(b) | (rampByte(g) << 8) | (rampByte(r) << 16);
    r += t.rampDx[0];
    g += t.rampDx[1];
    b += t.rampDx[2];
  }
  // The OR is non-zero if any component changes with y, so a row is reported as constant just when
  // all three are.
  return (t.rampDy[0] | t.rampDy[1] | t.rampDy[2]) != 0 ? 1 : 0;
}

// A tile of packed pixels, or of grey bytes (a plane another member made)
// widened to grey pixels.
template <bool Grey>
static int32_t tileRow32(DLRenderPlane* plane, int32_t y, int32_t firstPixel, int32_t pixels) {
  DLRenderTile& t = plane->tile;
  uint32_t* out = t.row + firstPixel;
  t.phase = firstPixel;
  if (!t.tileBits.data || t.rows <= 0 || t.width <= 0) {
    std::memset(out, 0, size_t(pixels) * 4);
    return 1;
  }
  const int64_t d = int64_t(y) - t.originY;
  const int64_t r = DLFloorMod(d, t.rows);
  int64_t c = DLFloorMod(int64_t(firstPixel) - t.originX - DLFloorDiv(d, t.rows) * t.xStep, t.width);
  const uint8_t* row = static_cast<const uint8_t*>(t.tileBits.data) + r * t.tileBits.rowBytes;
  for (int64_t p = 0; p < pixels;) {
    const int64_t run = std::min<int64_t>(pixels - p, t.width - c);
    // The column counts pixels: a grey source has one byte for each, a packed one four, hence the
    // different offsets.
    if constexpr (Grey) DLRenderGreyToRGB32(row + c, int32_t(run), out + p);
    else std::memcpy(out + p, row + 4 * c, size_t(run) * 4);
    p += run;
    c = 0;
  }
  return 1;
}

int32_t DLRenderTileRow32(DLRenderPlane* plane, int32_t y, int32_t firstPixel, int32_t pixels) {
  return tileRow32<false>(plane, y, firstPixel, pixels);
}
int32_t DLRenderTileRowGrey32(DLRenderPlane* plane, int32_t y, int32_t firstPixel, int32_t pixels) {
  return tileRow32<true>(plane, y, firstPixel, pixels);
}

void DLRenderGreyToRGB32(const uint8_t* grey, int32_t count, uint32_t* out) {
  // The multiplication repeats the byte three times: 0x80 becomes 0x808080, with the top byte 0.
  for (int32_t k = 0; k < count; ++k) out[k] = uint32_t(grey[k]) * 0x10101u;
}

// ---------------------------------------------------------------------------
// Mask-row scaling.

namespace {

// Builds, at compile time, a table that widens each bit of a byte to K equal bits, keeping their
// order. For K = 2, byte 0x05 (bits 0 and 2) becomes 0x33. K may be at most 4, where eight bits
// fill the 32-bit entry.
template <int K>
constexpr std::array<uint32_t, 256> makeScaleTable() {
  std::array<uint32_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1u << i))
        for (int j = 0; j < K; ++j) v |= 1u << (K * i + j);
    t[b] = v;
  }
  return t;
}
constexpr auto kScale2 = makeScaleTable<2>();
constexpr auto kScale3 = makeScaleTable<3>();
constexpr auto kScale4 = makeScaleTable<4>();

// Bytes are counted from the top of each word, because the leftmost mask pixel is the highest bit.
inline uint32_t srcByte(const uint32_t* src, int64_t j) { return (src[j >> 2] >> (24 - 8 * (j & 3))) & 0xFF; }

}  // namespace

// Stretches a mask row of a pixels to b pixels, with table forms for the ratios 2, 3 and 4.
// Nothing is written if either width is not positive. The output is whole words; in the table
// forms, bits after pixel b may come from source bits after pixel a, so users must read just the
// first b.
void DLRenderScaleMaskRow(int32_t a, const uint32_t* src, int32_t b, uint32_t* dst) {
  if (a <= 0 || b <= 0) return;
  const int64_t outWords = (int64_t(b) + 31) >> 5;
  const int64_t lastByte = (int64_t(a) - 1) >> 3;  // reads stay in the word of pixel a - 1
  if (b == 2 * int64_t(a)) {
    for (int64_t w = 0; w < outWords; ++w) {
      const int64_t j = 2 * w;
      uint32_t v = kScale2[srcByte(src, j)] << 16;
      // The last word may have a single source byte. For a = 40 and b = 80, word 2 takes byte 4,
      // and byte 5 lies past the row, so the low half stays 0.
      if (j + 1 <= lastByte) v |= kScale2[srcByte(src, j + 1)];
      dst[w] = v;
    }
  } else if (b == 4 * int64_t(a)) {
    for (int64_t w = 0; w < outWords; ++w) dst[w] = kScale4[srcByte(src, w)];
  } else if (b == 3 * int64_t(a)) {
    uint64_t acc = 0;
    int bits = 0;
    int64_t w = 0;
    for (int64_t j = 0; j <= lastByte && w < outWords; ++j) {
      // Each source byte adds 24 bits and words leave as soon as 32 are waiting, so four bytes
      // make three words. At most 31 bits wait before an addition, which gives 55 and fits in 64.
      acc = (acc << 24) | kScale3[srcByte(src, j)];
      bits += 24;
      while (bits >= 32 && w < outWords) {
        dst[w++] = uint32_t(acc >> (bits - 32));
        bits -= 32;
      }
      acc &= (uint64_t(1) << bits) - 1;
    }
    // Leftover bits are moved to the top of the final word: 8 source pixels give 24 bits, shifted
    // up by 8.
    if (w < outWords) dst[w] = bits ? uint32_t(acc << (32 - bits)) : 0u;
  } else {
    // Digital differential stepper: an enlargement by any other ratio.
    int64_t d = int64_t(b) - a / 2;
    int64_t s = 0;
    uint32_t word = 0;
    for (int64_t p = 0; p < b; ++p) {
      if ((src[s >> 5] >> (31 - (s & 31))) & 1) word |= 0x80000000u >> (p & 31);
      if ((p & 31) == 31) {
        dst[p >> 5] = word;
        word = 0;
      }
      // Each output pixel costs a, and a source pixel is used up when d falls below 0. For a = 2
      // and b = 3, d starts at 2 and goes to 0, then -2 (+3 = 1, step), so the outputs read source
      // pixels 0, 0 and 1. One step at most per output pixel is why b must not be smaller than a.
      d -= a;
      if (d < 0) {
        d += b;
        // Stops at the last source pixel, so that rounding near the end cannot read beyond the
        // row.
        if (s + 1 < a) ++s;
      }
    }
    // The loop stores full words as they end; a width that is no multiple of 32 leaves a partial
    // one, padded with zeros.
    if (b & 31) dst[b >> 5] = word;
  }
}
