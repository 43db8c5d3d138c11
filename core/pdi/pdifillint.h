// Helpers shared by the filler's source files only.
#pragma once

#include "core/pdi/pdifill.h"

namespace pdifill {

// One span or rectangle straight to the current device, less the device
// origin; a device that ran out of memory gives 9.
int32_t DeviceSpan(PDIState* state, int32_t x0, int32_t y, int32_t x1);
int32_t DeviceRect(PDIState* state, int32_t y0, int32_t y1, int32_t x0, int32_t x1);

inline int32_t Round(int32_t v) { return int32_t((int64_t(v) + 128) >> 8); }
inline int32_t Floor(int32_t v) { return v >> 8; }

}  // namespace pdifill
