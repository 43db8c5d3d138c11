// The stroke operator: the current path's outline filled through the clip.
// Kept in a file of its own so that test programs can stand in for it.
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"

PDIStatus PDIRstroke(PDIState* s) {
  PDIPath& p = s->path;
  if (PDICTMNotFinite(s)) {
    PDIRnewpath(s);
    return 0;
  }
  if (p.end == p.first) return 0;
  if (s->device.mode == 0) {
    PDIRnewpath(s);
    return 0;
  }
  PDIPathView view{};
  PDIGetPath(s, &view);
  p.inUse++;
  const PDIStatus rc = PDIStroke(s, PDIRstrokeFillCallback, &view, 0);
  p.inUse--;
  if (rc != 0) return rc;
  PDIRnewpath(s);
  return 0;
}
