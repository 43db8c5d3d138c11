// The object-type filter device: sits in front of the object-type tag
// renderer on transparency pages; fills drawn with partial opacity are tagged
// as object type 6, partly transparent images are left out, alpha planes and
// opacity masks become 1-bit coverage.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

struct DLOTFilter {
  DLDevice device;       // type 12
  DLDevice* downstream;  // the tag renderer; the filter owns the reference
  DLClip* clipTop;       // own clip stack, used only without a downstream
  int32_t alpha;         // last DLSetAlpha value; 255 at creation
  int32_t bandX, bandY, bandWidth, bandHeight;
  int32_t maskSet;       // 1 while a mask made by the filter is installed downstream
};

// Takes over the reference to downstream (may be null); null when memory runs out.
DLDevice* DLOTFilterCreate(PDIState* owner, DLDevice* downstream, int32_t bandX, int32_t bandY, int32_t bandWidth,
                           int32_t bandHeight);
void DLOTFilterInit(PDIState* owner, DLDevice* device, DLColorFormat colorFormat, PMContext* memory);
