// Stroke to path: the outline polygons of the stroke become the new path.
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistroke.h"

PDIStatus PDIRstrokepath(PDIState* s) { return PDIRstrokepathImpl(s, nullptr, 0); }

PDIStatus PDIRstrokepathImpl(PDIState* s, const PDIPathView* path, int32_t option) {
  PDIPathView view{};
  if (path)
    view = *path;
  else
    PDIGetPath(s, &view);
  PDIStatus rc = 0;
  if (view.first && view.end > view.first) {
    PDIStrokePathCopy copy{};
    rc = PDICopyStrokePath(s, &copy, &view);
    if (rc != 0) return rc;
    // The copy is read from here on; the path buffers take the outline.
    PDIRnewpath(s);
    rc = PDIStrokeCopy(s, PDIAddPolygon, &copy, option);
    PDIStrokePathCopyFree(&copy);
  }
  PDIPath& p = s->path;
  p.pathFlags |= view.pathFlags;
  if (p.end != p.first) p.subpathStart = p.end - 1;
  return rc;
}
