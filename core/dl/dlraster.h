// Rasters the band renderers and the page device share: alpha rasters and
// contone buffers, opacity masks and their band lookup, the integer stepping
// of image samples. The renderers take these from here, never from the page.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

// Image stepping: byte (bit, for 1-bit planes) offsets in the source plane.
// Walking a device row, each pixel subtracts xNumerator from xRemainder;
// whenever it falls below 1, xDenominator is added back and the source
// moves by xStep. Rows likewise with the y fields.
struct DLImageStep {
  int32_t xStep, xRemainder, xDenominator, xNumerator;
  int32_t yStep, yRemainder, yDenominator, yNumerator;
};
static_assert(sizeof(DLImageStep) == 32);

// A one-plane alpha raster (format 0x21C7, kind 29) at 0, 0 with a zero-filled
// buffer; null when a side is below 1 or the buffer cannot be had.
DLRaster* DLCreateAlphaRaster(int32_t width, int32_t height, PMContext* memory);
// Frees a raster made by DLCreateAlphaRaster with whatever plane buffers it
// still holds.
void DLFreeAlphaRaster(DLRaster* raster);

// Wraps the alpha raster, placed at (x, y) (negative coordinates become 0), in
// a new opacity mask that takes over the raster's plane buffer (the raster's
// data pointer is cleared). 0 or 3.
DLStatus DLCreateOpacityMask(DLOpacityMask** out, DLRaster* alphaRaster, int32_t x, int32_t y, PMContext* memory);

// Mask flag: drawn over the whole clip for the one group that follows it,
// before anything in that group was known; the page cuts it down to what the
// group drew when the group ends (DLCropOpacityMask).
constexpr uint32_t DL_MASK_GROUP_BOUND = 0x40;

// Cuts an opacity mask with its own alpha buffer down to the rectangle x0..x1,
// y0..y1 (inclusive): the samples inside stay, the rest are freed. A rectangle
// that misses the mask leaves one sample. 0, 3 (no memory: the mask stays
// whole) or 2 (a mask it cannot cut).
DLStatus DLCropOpacityMask(DLOpacityMask* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PMContext* memory);

// The mask of a list whose band window matches the band, or null.
DLOpacityMask** DLFindMaskForBand(DLOpacityMask** masks, int32_t count, int32_t band, int32_t bandHeight);

// Offset of the source pixel that pixel (x, y) of the image's device
// rectangle samples; fills the step record. -1 for a plane it cannot step.
int64_t DLImageStepSetup(const DLImage* image, const DLRasterPlane* plane, int32_t x, int32_t y, DLImageStep* record);

// count samples of one row stepped across by the x fields of a step record,
// from byte offset `offset` with remainder `remainder` on; an offset outside
// the bytes data holds gives 0.
void DLImageGatherRow(const uint8_t* data, int64_t bytes, int64_t offset, int32_t remainder, const DLImageStep& step,
                      uint8_t* out, int32_t count);

// A two-plane contone buffer at (x, y): plane 0 the colour, pixel-interleaved
// in the space's format (rows unrounded), plane 1 an 8-bit alpha plane (kind
// 29). Buffers are not cleared. Null for a format outside the blend formats,
// a bad size or no memory (everything made is freed). Free it with
// DLFreeAlphaRaster.
DLRaster* DLCreateContoneBuffer(DLColorSpace* colorSpace, int32_t x, int32_t y, int32_t width, int32_t height,
                                PMContext* memory);
