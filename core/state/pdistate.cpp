// What the layers below the graphics layer may set in the job state.
#include "core/state/pdistate.h"

void PDISetInterrupt(PDIState* s) { s->interrupt = 8; }
