// The stroker's polygon callback: one outline filled through the clip in force.
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiops.h"

PDIStatus PDIRstrokeFillCallback(PDIState* s, const PDIPathPoint* points, int32_t count) {
  return PDIFillPoints(s, points, count, s->clipList) != 0 ? 2 : 0;
}
