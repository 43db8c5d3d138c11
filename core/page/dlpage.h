// The banded page device: a page cut into horizontal bands, each with a
// display-list recorder (or, after an early render, its band renderer), with
// graphics state delivered lazily per band; band rendering and row access.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

// Pending-state bits of a band, in delivery order.
enum : uint16_t {
  DL_PEND_GROUP = 0x800,
  DL_PEND_COLOR_SPACE = 0x001,
  DL_PEND_HALFTONE = 0x1000,
  DL_PEND_COLOR = 0x002,
  DL_PEND_ALPHA = 0x004,
  DL_PEND_KNOCKOUT = 0x008,
  DL_PEND_MASK = 0x010,
  DL_PEND_OBJECT_TYPE = 0x020,
  DL_PEND_BLEND = 0x040,
  DL_PEND_RAMP = 0x080,
  DL_PEND_PATTERN = 0x100,
  DL_PEND_PATTERN_ORIGIN = 0x200,
  DL_PEND_KEEP_COLOR = 0x400,
};

// How a band is rendered.
enum : int32_t {
  DL_BAND_TRANSPARENT = 1,  // through a compositing buffer
  DL_BAND_CONVERTED = 2,    // through a colour-converting filter
  DL_BAND_DIRECT = 3,
};

constexpr int32_t DL_PAGE_GROUPS_MAX = 31;
constexpr int32_t DL_COLOUR_BYTES = 16;

struct DLPageBand {
  // Paints waiting for the band on a page without transparency (DL_PEND_COLOR,
  // _RAMP, _PATTERN, _KEEP_COLOR), delivered after the pending state.
  uint16_t hook;
  DLDevice* device;       // recorder, or the band renderer after an early render
  DLRaster* raster;       // the band's own raster after an early render
  int32_t colourAll;      // AND of the colour words painted
  int32_t colourAny;      // OR of the colour words painted; -1 unknown
  int32_t sameComponents;
  int32_t patternOriginCache[2];
  int32_t busy;
  DLDevice* tagRenderer;
  DLRaster* tagRaster;
  int32_t opaqueFill;
  uint16_t pending;
  // Pending values (kept after delivery, to filter repeats).
  DLColorSpace* colorSpace;    // one reference
  RMData* halftone;            // one reference while pending
  uint8_t colour[DL_COLOUR_BYTES];
  uint8_t keepColour[DL_COLOUR_BYTES];
  uint8_t alpha;
  int32_t knockout;
  DLOpacityMask** masks;
  int32_t maskCount;
  uint8_t maskFlag;
  int32_t objectType;
  uint8_t objectFlag;
  uint8_t blendMode;
  int32_t patternOrigin[2];
  DLGroupParams group;         // colour space: one reference while pending
  int32_t groupsBegun;         // groups the band device has begun
  int32_t state;
};

struct DLPage {
  DLDevice device;  // type 0
  int32_t width, height;
  int32_t bandHeight;
  uint16_t firstBand, lastBand;
  int32_t bytesPerColour;
  uint8_t colour[DL_COLOUR_BYTES];
  int32_t screenCount;
  DLScreen** screens;
  DLScreen* screenList;  // head of the page's screen list
  int32_t rampOrigin[2];
  uint8_t rampBase[DL_COLOUR_BYTES];
  int32_t rampDx[4], rampDy[4];
  DLBrushTile* pattern;
  int32_t patternOrigin[2];
  int32_t ignoreBudget;
  int32_t nothingToDraw;
  int32_t colourKind;
  void* reserve;
  RMData* halftone;
  RMData* bestHalftone;
  RMData* halftoneByType[8];
  int32_t elementStats[4][6];
  uint8_t objectType;
  int32_t objectFlag;
  DLColorSpace* pageColorSpace;
  DLColorSpace* blendColorSpace;
  // Held in 16 bits like bandCount, so deep pages reach the right bands.
  uint16_t groupFirstBand[DL_PAGE_GROUPS_MAX + 1], groupLastBand[DL_PAGE_GROUPS_MAX + 1];
  uint8_t level;
  // The opacity mask list in force where each group level began (it masks
  // that group), with its count.
  DLOpacityMask** groupMasks[DL_PAGE_GROUPS_MAX + 1];
  int32_t groupMaskCounts[DL_PAGE_GROUPS_MAX + 1];
  int32_t closed;
  int32_t allRendered;
  DLOpacityMask*** maskLists;
  int32_t* maskCounts;
  int32_t maskCapacity;
  int32_t maskListCount;
  int32_t budget;
  uint16_t bandCount;
  DLPageBand* bands;
  // A converted band rendered whole for a request of some of its planes, so
  // that its other planes are not rendered (and converted) again; which band,
  // or -1.
  DLRaster* planeCache;
  int32_t planeCacheBand;
};

// Element kinds of the statistics.
enum { DL_STAT_SPAN, DL_STAT_RECT, DL_STAT_RUN, DL_STAT_MASK, DL_STAT_IMAGE, DL_STAT_ERASE };

DLDevice* DLPageCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, DLColorSpace* pageColorSpace,
                       DLColorSpace* fillColorSpace, DLColorSpace* blendColorSpace, int32_t width, int32_t height,
                       int32_t bandHeight, int32_t ignoreBudget);
DLStatus DLPageNMflush(DLPage* page, int32_t band, int32_t consume);
DLDevice* DLPageEndGroup(DLDevice* page);
DLStatus DLPageRegisterResource(DLPage* page, DLOpacityMask** list, int32_t count);

// Device-level reclaim handlers, registered in the memory context's slots.
int PDIReclaimLevel1(void* state);
int PDIReclaimLevel2(void* state);
int PDIReclaimLevel3(void* state);

// Band rendering and row access.
// Plane kinds of a band raster in this format; returns the plane count.
int32_t DLPagePlaneIds(DLColorFormat colorFormat, DLPlaneKind kinds[4]);
DLStatus DLPageRenderBand(DLPage* page, int32_t band);
// The same for a band the page is drawing into: its own busy mark does not
// refuse the render.
DLStatus DLPageRenderBandFrom(DLPage* page, int32_t band, int32_t fromDrawing);
DLStatus DLPageGetRows(DLDevice* page, DLRaster* request);
DLStatus DLPageRenderAll(DLPage* page);
uint32_t DLPageChecksum(DLDevice* page);
// 10 when the plane is solid in every band first..last (inclusive), 9 when
// no band has ink in it, else 0.
DLStatus DLPageBandPlaneTest(DLPage* page, DLPlaneKind kind, int32_t first, int32_t last);
DLStatus DLPageBandTagRaster(PDIState* owner, DLPage* page, int32_t band);
DLStatus DLPageBandTagRenderer(PDIState* owner, DLPage* page, int32_t band);

// The page counter of the statistics report (the last page number printed).
extern int32_t DLPageCounter;
