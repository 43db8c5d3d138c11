// The page device's helpers for images and transparency: the classification
// of alpha planes, alpha to 1-bit masks, tag spans of partial alpha, the
// conversion of composited buffers into device planes and clips from alpha.
// The rasters, masks and image stepping the renderers share are in dlraster.h.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"
#include "core/dl/dlraster.h"

struct PDIState;

// 9 every byte 0, 10 every byte 255, 0 only 0 and 255, 12 another value,
// 13 no plane, 3 no memory, or the status of a failing on-demand fetch.
DLStatus DLAlphaClassify(PDIState* context, DLRasterPlane* alphaPlane, int32_t full);

// Sets the bits of a one-plane 1-bit raster where the mask's (last, kind-29)
// alpha plane, scaled to the mask's device rectangle, is nonzero.
DLStatus DLAlphaToMask(PDIState* context, DLImage* mask, DLRaster* target);

// ---------------------------------------------------------------------------
// Transparency band buffers

// Marks with the tag of objectType, in a 2-bit tag raster (format 0x10041)
// of the alpha plane's height, every pixel whose alpha is neither 0 nor 255.
// 13 for mismatched arguments, 3 when the tag renderer cannot be made.
DLStatus DLAlphaTagSpans(PDIState* context, DLRasterPlane* alphaPlane, DLRaster* tagRaster, int32_t objectType);

// The part of a buffer to convert: rows and columns, first to last inclusive.
struct DLPlaneWindow {
  int32_t firstRow, lastRow, firstColumn, lastColumn;
};

// Converts a composited contone buffer into the planes of target (8-bit
// planes by copy, fewer bits through the screens), converting colours to the
// page space (through middleSpace when given) for objectType. With a window
// only its rows and columns are converted; the rest of target is left as it is.
DLStatus DLConvertGroupPlanes(DLColorSpace* sourceSpace, DLColorSpace* pageSpace, DLColorSpace* middleSpace,
                              RMData* halftone, int32_t objectType, DLRaster* contoneBuffer, DLRaster* target,
                              int32_t screenCount, DLScreen** screens, PMContext* memory,
                              const DLPlaneWindow* window = nullptr);
// The same with halftone and screens chosen per run of pixels by the band's
// 2-bit tag raster; halftonesByType holds the eight halftones by object type.
DLStatus DLConvertBandPlanes(DLColorSpace* sourceSpace, DLColorSpace* pageSpace, RMData** halftonesByType,
                             DLRaster* contoneBuffer, DLRaster* target, DLRaster* tagRaster, PMContext* memory);

// A clip from the nonzero alpha of an opacity mask within a rectangle; x is a
// multiple of 32. 29 and no clip when nothing of the mask lies inside.
DLStatus DLClipFromAlpha(DLDevice* device, DLOpacityMask* mask, DLClip** out, int32_t x, int32_t y, int32_t width,
                         int32_t height);

