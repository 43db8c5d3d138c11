// Helpers of the display list for images and transparency: alpha rasters and
// opacity masks, the classification of alpha planes, alpha to 1-bit masks,
// the mask of a band and the integer stepping of image samples.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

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

// 9 every byte 0, 10 every byte 255, 0 only 0 and 255, 12 another value,
// 13 no plane, 3 no memory, or the status of a failing on-demand fetch.
DLStatus DLAlphaClassify(PDIState* context, DLRasterPlane* alphaPlane, int32_t full);

// Wraps the alpha raster, placed at (x, y) (negative coordinates become 0), in
// a new opacity mask that takes over the raster's plane buffer (the raster's
// data pointer is cleared). 0 or 3.
DLStatus DLCreateOpacityMask(DLOpacityMask** out, DLRaster* alphaRaster, int32_t x, int32_t y, PMContext* memory);

// The mask of a list whose band window matches the band, or null.
DLOpacityMask** DLFindMaskForBand(DLOpacityMask** masks, int32_t count, int32_t band, int32_t bandHeight);

// Offset of the source pixel that pixel (x, y) of the image's device
// rectangle samples; fills the step record. -1 for a plane it cannot step.
int64_t DLImageStepSetup(const DLImage* image, const DLRasterPlane* plane, int32_t x, int32_t y, DLImageStep* record);

// Sets the bits of a one-plane 1-bit raster where the mask's (last, kind-29)
// alpha plane, scaled to the mask's device rectangle, is nonzero.
DLStatus DLAlphaToMask(PDIState* context, DLImage* mask, DLRaster* target);

// ---------------------------------------------------------------------------
// Transparency band buffers

// A two-plane contone buffer at (x, y): plane 0 the colour, pixel-interleaved
// in the space's format (rows unrounded), plane 1 an 8-bit alpha plane (kind
// 29). Buffers are not cleared. Null for a format outside the blend formats,
// a bad size or no memory (everything made is freed). Free it with
// DLFreeAlphaRaster.
DLRaster* DLCreateContoneBuffer(DLColorSpace* colorSpace, int32_t x, int32_t y, int32_t width, int32_t height,
                                PMContext* memory);

// Marks with the tag of objectType, in a 2-bit tag raster (format 0x10041)
// of the alpha plane's height, every pixel whose alpha is neither 0 nor 255.
// 13 for mismatched arguments, 3 when the tag renderer cannot be made.
DLStatus DLAlphaTagSpans(PDIState* context, DLRasterPlane* alphaPlane, DLRaster* tagRaster, int32_t objectType);

// Converts a composited contone buffer into the planes of target (8-bit
// planes by copy, fewer bits through the screens), converting colours to the
// page space (through middleSpace when given) for objectType.
DLStatus DLConvertGroupPlanes(DLColorSpace* sourceSpace, DLColorSpace* pageSpace, DLColorSpace* middleSpace,
                              RMData* halftone, int32_t objectType, DLRaster* contoneBuffer, DLRaster* target,
                              int32_t screenCount, DLScreen** screens, PMContext* memory);
// The same with halftone and screens chosen per run of pixels by the band's
// 2-bit tag raster; halftonesByType holds the eight halftones by object type.
DLStatus DLConvertBandPlanes(DLColorSpace* sourceSpace, DLColorSpace* pageSpace, RMData** halftonesByType,
                             DLRaster* contoneBuffer, DLRaster* target, DLRaster* tagRaster, PMContext* memory);

// A clip from the nonzero alpha of an opacity mask within a rectangle; x is a
// multiple of 32. 29 and no clip when nothing of the mask lies inside.
DLStatus DLClipFromAlpha(DLDevice* device, DLOpacityMask* mask, DLClip** out, int32_t x, int32_t y, int32_t width,
                         int32_t height);

// ---------------------------------------------------------------------------
// Transparency renderers (core/xrender; the factory is dlxcreate.cpp)

// A transparency renderer compositing into raster (a contone buffer), chosen
// by the blending space: 8 bits with 1, 3 or 4 components. Null for any other
// space, no space (alpha only: not built yet), or a buffer the member
// refuses; then the caller keeps its reference to colorSpace, which the
// renderer otherwise takes over.
DLDevice* DLXRenderCreate(PDIState* owner, DLRaster* raster, DLColorSpace* colorSpace, DLDevice* parent,
                          DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes);
