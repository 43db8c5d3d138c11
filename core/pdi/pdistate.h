// The job's graphics state record. Every layer shares this one declaration;
// the graphics layer fills in the rest of its fields after the memory context.
#pragma once

#include "core/pm/pm.h"

struct PDIState {
  // Every allocation made on behalf of the job goes to this context.
  PMContext* memory;
};
