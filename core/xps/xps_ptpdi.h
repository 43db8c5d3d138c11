// The graphics-layer operator the N-up cell frame calls that the graphics
// layer's headers do not declare yet (stroke). The name and arguments are the
// graphics layer's; this goes once its headers carry it.
#pragma once

#include <cstdint>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistate.h"

int32_t PDIRstroke(PDIState* state);
