// The graphics-layer operators the N-up cell frame calls that the graphics
// layer's headers do not declare yet (solid colour, stroke and clip). The
// names and arguments are the graphics layer's; these go once its headers
// carry them.
#pragma once

#include <cstdint>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdistate.h"

int32_t PDIRsetColor(PDIState* state, const uint8_t* components, int32_t flag);
int32_t PDIRstroke(PDIState* state);
int32_t PDIRclip(PDIState* state);
int32_t PDIRinitclip(PDIState* state);
