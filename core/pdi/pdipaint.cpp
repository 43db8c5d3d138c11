// The paint and clip operators: the current path flattened to a polygon and
// filled through the clip in force, or intersected with it.
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifill.h"
#include "core/pdi/pdifillfast.h"
#include "core/pdi/pdimem.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipoly.h"
#include "core/state/pdimatrix.h"

namespace {

// The clip in force narrowed by the path under a rule; the path stays.
PDIStatus Clip(PDIState* s, int32_t rule) {
  PDIPathView view{};
  PDIGetPath(s, &view);
  s->path.inUse++;
  PDIPoly* poly = PDIPathToPoly(s, &view, PDI_POLY_MEMORY);
  const int32_t code = PDIClipIntersectPath(s, poly, s->clipList, rule);
  if (poly) PDIPolyFree(&poly);
  s->path.inUse--;
  return PDIMapResult(code);
}


PDIStatus Fill(PDIState* s, int32_t rule) {
  PDIPath& p = s->path;
  // A path of one point or none, a CTM gone non-finite, or no device mode:
  // nothing to paint.
  if (PDICTMNotFinite(s) || p.end - p.first <= 1 || s->device.mode == 0) {
    PDIRnewpath(s);
    return 0;
  }
  p.inUse++;
  PDIPathView view{};
  PDIGetPath(s, &view);
  // Glyph outlines (path flag bit 1) always fill under the centre rule.
  const bool glyph = (view.pathFlags & 2) != 0;
  const int32_t pixelRule = glyph ? 1 : s->pixelRule;
  // A path marked for the fast filler tries it first; the general filler
  // takes over (and may repaint spans) when it declines.
  if (rule == 0 && glyph && (view.pathFlags & 4) && PDIFillFast(s) == 0) {
    p.inUse--;
    return 0;
  }
  PDIPoly* poly = PDIPathToPoly(s, &view, PDI_POLY_ARENA);
  const int32_t code = poly ? PDIFillPath(s, poly, s->clipList, rule, pixelRule) : 9;
  const PDIStatus rc = PDIMapResult(code);
  if (poly) PDIPolyFree(&poly);
  PDIArenaReset();
  if (rc != 0 && rule == 1 && !glyph && s->clipList && s->clipList->workPolygon)
    PDIPolyFree(&s->clipList->workPolygon);
  p.inUse--;
  if (rc != 0) return rc;
  PDIRnewpath(s);
  return 0;
}

}  // namespace

PDIStatus PDIRclip(PDIState* s) { return Clip(s, 0); }
PDIStatus PDIReoclip(PDIState* s) { return Clip(s, 1); }

PDIStatus PDIRfill(PDIState* s) { return Fill(s, 0); }
PDIStatus PDIReofill(PDIState* s) { return Fill(s, 1); }
