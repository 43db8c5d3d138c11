// Image front end: the threshold-tile hook of the graphics state.
#pragma once

#include "core/pdi/pdistate.h"

// Installs image threshold tiles. A count below 0 releases and clears the
// installed ones; other counts are not taken yet.
int32_t IMGSetThresholds(PDIState* state, int32_t count, const PDIThresholdTile* tiles,
                         void (*release)(PDIState* state, PDIThresholdTile* tiles));
