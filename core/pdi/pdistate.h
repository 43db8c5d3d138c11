// The job's graphics state record. Every layer shares this one declaration;
// the graphics layer fills in the rest of its fields after the memory context.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"

struct DLDevice;

struct PDIState {
  // Every allocation made on behalf of the job goes to this context.
  PMContext* memory;
  // 1 when created; the XPS job driver sets 6.
  int32_t contextKind;
  // The page device of the current page; one reference.
  DLDevice* pageDevice;
  // Nonzero when the page may use transparency.
  int32_t transparencyEnabled;
  // Level of the device reclaim pass in progress (0 when none).
  int32_t reclaimLevel;
};
