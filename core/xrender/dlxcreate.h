// The transparency renderers' factory, for the page device and the graphics
// layer's brushes, which draw through the renderers without their internals.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

// A transparency renderer compositing into raster (a contone buffer), chosen
// by the blending space: 8 bits with 1, 3 or 4 components. Null for any other
// space, no space (alpha only: not built yet), or a buffer the member
// refuses; then the caller keeps its reference to colorSpace, which the
// renderer otherwise takes over.
DLDevice* DLXRenderCreate(PDIState* owner, DLRaster* raster, DLColorSpace* colorSpace, DLDevice* parent,
                          DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes);
