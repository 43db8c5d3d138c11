// Band renderers: the devices into which one band's display list is replayed.
// Every member of the family is made by DLRenderCreate from the band raster's
// colour format and paints into the raster's plane data.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"
#include "core/dl/dlscreen.h"
#include "core/render/dlrop.h"

struct DLRenderPlane;
struct DLRender;

// Positions a plane's tile cursor for band row y and a span that starts at
// word firstWord of the band row and is `words` long: sets row and phase (and
// builds the row where the colour is computed per row). 1 when the row varies
// with y, 0 when every row is the same.
typedef int32_t (*DLRenderSeekFn)(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
// Releases what a plane's cursor holds and clears the drop routine.
typedef void (*DLRenderDropFn)(DLRender* device, DLRenderPlane* plane);

// The cursor over the rows that supply a plane's colour operand.
struct DLRenderTile {
  DLRenderSeekFn seek;   // null: solid colour, nothing to seek
  DLRenderDropFn drop;   // null when nothing is held
  uint32_t solid;        // colour word of a solid colour
  int32_t rampX0, rampY0;
  // 16.16 value at the origin and steps per pixel and per row; one component,
  // or red, green, blue for a plane of packed RGB pixels.
  int32_t rampBase[3];
  int32_t rampDx[3], rampDy[3];
  DLTileCache* cache;    // record owning the tile bits; null when the plane owns them
  DLRasterPlane tileBits;  // data is the first tile row
  int32_t originX, originY;  // band-relative position of tile row 0, pixel 0
  int32_t rows, width, xStep;
  int32_t shift, mask;   // log2(rows) and rows - 1 when rows is a power of two
  int32_t curY, rowIndex, xShift;
  uint32_t* row;         // first word of the current row (points at solid for a solid colour)
  int64_t phase;         // index in the row of the word under the span's first word
  int64_t period;        // words after which the row repeats
};

// Per-plane state of every 1-, 2- and 4-bit member.
struct DLRenderPlane {
  DLRasterPlane plane;  // copy of the band raster's plane record
  DLRenderTile tile;
  DLScreen* screen;     // one reference, or null
  DLScreenInstance* screenInstance;  // one reference, or null
  DLScreenInstance* cellInstance;    // held while `cell` is in use
  DLScreenCell* cell;                // current halftone cell, one reference
  // CMYK members: erased value and may-change flag.
  uint8_t erasedValue;
  uint8_t mayChange;
};

// A row-mask fetcher: the mask words for device row y and a span of words
// starting at band word firstWord; `mask` is the extra input of the combining
// fetchers. Returns the result words (in the device's fetcher row, at firstWord).
typedef const uint32_t* (*DLRenderRowFetcher)(DLRender* device, int32_t y, int32_t firstWord, int32_t words,
                                              const uint32_t* mask);

// Slots whose choice the renderer records by name, for traces and tests.
enum DLRenderNamedSlot {
  DL_RENDER_NAME_SPAN,
  DL_RENDER_NAME_RECT,
  DL_RENDER_NAME_TRAPEZOIDS,
  DL_RENDER_NAME_PAGE,
  DL_RENDER_NAME_MASK,
  DL_RENDER_NAME_RASTER,
  DL_RENDER_NAME_ROW_FETCHER,
  DL_RENDER_NAME_MASK_ROW_FETCHER,
  DL_RENDER_NAMED_SLOTS
};

// The record every member shares after the device header.
struct DLRender {
  DLDevice dev;
  DLDevice* coverage;         // nested DLRenderK1 over the kind-20 plane, or null
  DLRaster* coverageRaster;   // owned one-plane descriptor of the coverage renderer
  int32_t bandX, bandY, bandWidth, bandHeight;
  int32_t patternOriginX, patternOriginY;
  DLBrushTile* pattern;       // one reference, or null
  int32_t clipX0, clipY0, clipX1, clipY1;  // inclusive, device pixels
  int32_t clipBitsX;
  uint8_t inkCode;            // ROP3 code in the ink convention
  uint8_t sourceOneCode, sourceZeroCode;
  int32_t hasInk;
  int32_t selection;          // paint mode, bit 1 forced when no coverage tile is set
  DLRenderRowFetcher rowFetcher, maskRowFetcher;
  int32_t colourState;        // 0 mixed, 1 every colour word 0, 2 every colour word all ones
  int32_t lastFill;
  DLRopRow kernels[4];        // rows of the source-zero, source-one, reduced and inverted-source codes
  uint8_t kernelCodes[4];     // the codes of those rows
  uint32_t* rowBuffers[4];    // scratch, ramp/pattern row, fetcher result, second mask row
  int32_t rowWords;           // words of each row buffer
  // The pattern's coverage tile.
  DLTileCache* coverageCache;
  DLRasterPlane coverageTile;
  int32_t coverageRows, coverageWidth, coverageXStep, coverageWordsPerRow;
  DLBrushTile* coverageOwner;  // pattern whose raster a borrowed coverage tile reads; one reference
  int64_t tileBudget, coverageBudget;
  int32_t optionalMemory;
  int32_t lastColourCall;     // 1 DLSetColor, 2 DLSetColorKeepPattern, 3 DLSetColorRamp
  uint8_t lastColour[4];      // one byte per component, in the member's component order
  int32_t lastRampX0, lastRampY0;
  int32_t lastRampDx[4], lastRampDy[4];
  const char* slotNames[DL_RENDER_NAMED_SLOTS];  // the routines the ROP select chose
  uint8_t planeCount;
  DLRenderPlane* planes;      // follow the record in the same block
};

typedef DLRender DLRenderK1;

constexpr int32_t DL_RENDER_MAX_PLANES = 4;

// The memory context, the first field of the rendering context.
inline PMContext* DLRenderContextMemory(PDIState* context) {
  return context ? *reinterpret_cast<PMContext**>(context) : nullptr;
}

// Constructor of a family member.
typedef DLDevice* (*DLRenderConstructor)(PDIState* context, const DLRaster* raster, int32_t optionalMemory,
                                         PMContext* memory);

// One row of the family table.
struct DLRenderFamilyRow {
  DLColorFormat format;
  const char* name;
  DLDeviceType type;
  int32_t planes;
  int32_t bits;
  bool fullPlaneRecord;
  DLRenderConstructor create;  // null until the member is built
};
extern const DLRenderFamilyRow DLRenderFamily[15];

DLDevice* DLRenderCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory);
DLDevice* DLRenderCreateMask(PDIState* context, int32_t x, int32_t y, int32_t width, int32_t height, void* bits);
DLDevice* DLRenderK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMY1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMYK1Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderK2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMY2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMYK2Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderK4Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMY4Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMYK4Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderK8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMY8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderCMYK8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderRGB8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderRGB8i32Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);
DLDevice* DLRenderTXCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory);

// The object-type tag renderer: a 2-bit tag per pixel (0 none, 1 image, 2
// text, 3 drawn) instead of colour.
struct DLRenderTX {
  DLRender render;
  int32_t objectType;          // the last type set (not its tag)
  DLRaster keptMask;           // one-plane 1-bit opacity mask; its bits are owned, or null
  int32_t maskClip;            // set while the renderer's own mask clip is the clip-stack top
};

// Tag of an object type: 1, 2, ... 6 give 2, 3, 1, 3, 3, 1; anything else 0.
constexpr uint32_t DLRenderTagOfType(int32_t type) {
  constexpr uint8_t tags[7] = {0, 2, 3, 1, 3, 3, 1};
  return uint32_t(type) <= 6 ? tags[type] : 0;
}

// The name the tag renderer reports for a tag value: "None", "Image", "Text"
// or "Drawn" (only the low two bits count).
constexpr const char* DLRenderTagName(uint32_t tag) {
  constexpr const char* names[4] = {"None", "Image", "Text", "Drawn"};
  return names[tag & 3];
}

// The ink convention: NOT(bit-reverse(code)), its own inverse.
constexpr uint8_t DLRenderInkCode(uint8_t code) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (code & (1 << i)) r |= uint8_t(0x80 >> i);
  return uint8_t(~r);
}

// Shared slot routines.
DLStatus DLRenderSetPatternOrigin(DLDevice* device, int32_t x, int32_t y);
DLStatus DLRenderSetHalftone(DLDevice* device, RMData* halftone);
// The halftone object's screens handed to the device's DLSetScreens: 0 for a
// contone object, 20 when they cannot be listed, else DLSetScreens' status.
// The object's reference stays with the caller.
DLStatus DLRenderHandScreens(DLDevice* device, RMData* halftone);
DLStatus DLRenderQuery(DLDevice* device, int32_t kind, void* answer, void* extra);
int32_t DLRenderQueryStats(DLDevice* device, int32_t kind);
int32_t DLRenderCMYKQueryStats(DLDevice* device, int32_t kind);
DLStatus DLRenderFillMask(DLDevice* device, DLBitmap* mask, int32_t x, int32_t y);
DLStatus DLRenderDropObject(DLDevice* device, DLColorSpace* object);
DLStatus DLRenderDropObject(DLDevice* device, DLBrushTile* object);
DLStatus DLRenderSkipObject(DLDevice* device, DLImage* object);
DLStatus DLRenderSkipObject(DLDevice* device, DLBitmap* object, int32_t x, int32_t y);
DLStatus DLRenderReleaseScreens(DLDevice* device, int32_t count, DLScreen** screens);

// Tile cursors.
void DLRenderPlaneDropCell(DLRender* device, DLRenderPlane* plane);
void DLRenderTileResetOrigin(DLRender* device, DLRenderPlane* plane);
// Sets a plane's cursor up over its tile bits (rows of wordShift-pixel words,
// 5 for 1-bit ... 0 for 32-bit pixels) and picks the seek from the tile's shape.
void DLRenderTileSetup(DLRenderPlane* plane, int32_t width, int32_t rows, int32_t xStep, DLRenderDropFn drop,
                       int wordShift);
void DLRenderTileSetup1(DLRenderPlane* plane, int32_t width, int32_t rows, int32_t xStep, DLRenderDropFn drop);
int32_t DLRenderTileSeekNarrow(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeekNarrowPow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek1Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek2Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek4Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek8Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek32(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeek32Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
// One-pixel-wide tiles of 32-bit pixels: only the row moves.
int32_t DLRenderTileSeekNarrow32(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileSeekNarrow32Pow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
// The modulo seek of 8-bit pixels (four pixels per word).
int32_t DLRenderTileSeek8(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);

// Rows built per span.
int32_t DLRenderRampRow1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderRampRow2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderRampRow4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderPatternRowThreshold1(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderPatternRowThreshold2(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderPatternRowThreshold4(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
// Contone ramp rows: bytes, or packed RGB pixels (blue in the low byte, fourth byte 0).
int32_t DLRenderRampRow8(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderRampRow32(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
// Tile rows read in place, copied to the span's own position of the row; a
// grey tile plane read by a packed member gives grey pixels.
int32_t DLRenderTileRow8B(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileRow32(DLRenderPlane* plane, int32_t y, int32_t firstWord, int32_t words);
int32_t DLRenderTileRowGrey32(DLRenderPlane* plane, int32_t y, int32_t firstPixel, int32_t pixels);

// Grey bytes as packed RGB pixels: grey x 0x10101 (fourth byte 0).
void DLRenderGreyToRGB32(const uint8_t* grey, int32_t count, uint32_t* out);

// Scales a 1-bit row of a pixels to b pixels; writes at most ceil(b / 32) words.
void DLRenderScaleMaskRow(int32_t a, const uint32_t* src, int32_t b, uint32_t* dst);

// Refreshes a plane's screen instance for the given depth: keeps the held one
// while it was made for the screen's current id. Returns the instance or null.
DLScreenInstance* DLRenderRefreshInstance(DLRenderPlane* plane, int32_t depth);
