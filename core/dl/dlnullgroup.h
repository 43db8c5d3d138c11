// The null-group device: swallows the content of a transparency group that has
// nothing to paint, and hands back the device that began the group at its end.
#pragma once

#include "core/dl/dl.h"

struct DLNullGroup {
  DLDevice device;   // type 42
  DLDevice* parent;  // the device that began the group; no reference held
  int32_t depth;     // groups begun inside the swallowed group and not yet ended
};

DLDevice* DLNullGroupCreate(DLDevice* parent, DLColorFormat colorFormat);
