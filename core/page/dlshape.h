// The shape device: captures the coverage of whatever is filled through it
// (in a recorder, with the bounding box of the fills) and renders it on
// request into a 1-bit clip.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct DLShape {
  DLDevice device;    // type 41
  DLDevice* recorder; // one reference; null for the box-only kind
  int32_t minX, minY; // 0x7FFFFFFF at creation
  int32_t maxX, maxY; // inclusive; INT32_MIN at creation
};

constexpr int32_t DL_SHAPE_BOX_ONLY = 14;
constexpr int32_t DL_SHAPE_CAPTURE = 15;

// Over `device` (owner and memory come from it); kind 14 keeps the box only.
// Null when memory runs out or the recorder cannot be made.
DLDevice* DLShapeCreate(DLDevice* device, DLColorFormat colorFormat, int32_t height, int32_t kind);

// The captured shape as a clip (query 15): null with 0 when nothing was
// filled, 3 for memory, 29 for an empty raster.
DLStatus DLShapeRenderMask(DLShape* shape, DLClip** out);
