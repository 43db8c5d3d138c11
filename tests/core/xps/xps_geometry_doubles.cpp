// Stand-ins for the geometry code in the drawing tests: figures are emitted
// as stored (segments within 1e-4 dropped), clips intersect with every
// figure, Data and Clip texts of the form "M x,y L x,y ... Z" become figure
// chains. Linked only while kesh_xps_page does not define them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdimatrix.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pdi/pdistroke.h"
#include "core/xps/xps_color.h"
#include "core/xps/xps_elementtypes.h"
#include "core/xps/xps_markup.h"
#include "core/xps/xps_ref.h"
#include "core/xps/xps_resdict.h"
#include "core/xps/xps_schema.h"
#include "tests/core/pdi/device_doubles.h"
#include "tests/core/xps/xps_page_doubles.h"

namespace {

// The zeroed record has null links and buffers, so the destroy hook can free a figure at whatever
// stage building stopped. The caller gets the one reference.
XPSPathFigure* NewFigure(PMContext* memory) {
  auto* f = static_cast<XPSPathFigure*>(CoreHeapAlloc(memory, sizeof(XPSPathFigure), PM_CLASS_XPS, PM_HERE));
  if (!f) return nullptr;
  memset(static_cast<void*>(f), 0, sizeof *f);
  f->resource.ref.refCount = 1;
  // Releasing the head frees the whole chain, since the hook follows next itself; the later
  // figures' own counts are not consulted.
  f->resource.ref.destroy = [](void* o, void*, void*, void*) {
    for (auto* g = static_cast<XPSPathFigure*>(o); g;) {
      XPSPathFigure* next = g->next;
      if (g->first) CoreFree(g->first);
      if (g->tags) CoreFree(g->tags);
      // A transform with a resource key is left alone here; one without a key gives up the
      // figure's reference.
      if (g->transform && !g->transform->resource.key) CoreRefRelease(g->transform);
      if (g->resource.key) CoreHeapFree(g->resource.key);
      CoreHeapFree(g);
      g = next;
    }
  };
  f->resource.kind = XPS_RESOURCE_GEOMETRY;
  f->isFilled = 1;
  return f;
}

// Copies the scratch path into the figure and empties it.
int32_t Store(PDIState* s, XPSPathFigure* f) {
  PDIPathView view;
  PDIGetPath(s, &view);
  PDIStrokePathCopy copy{};
  if (PDICopyStrokePath(s, &copy, &view) != 0) return XPS_E_MEMORY;
  // The figure takes over the copied buffers, and its destroy hook frees them with CoreFree.
  f->first = copy.points;
  f->end = copy.points + copy.pointCount;
  f->tags = copy.tags;
  PDIRnewpath(s);
  return 0;
}

}  // namespace

// Walks the points through PDIPathNextSegment and the raw tag bytes side by side, because the
// closing flag is read from the raw tag. A figure without tags draws nothing and returns 0.
int32_t XPSPathFigureDraw(PDIState* s, XPSPathFigure* f, XPSJob*, int32_t snap) {
  PDIPathView v{f->first, f->end, f->tags, 0, 0};
  int32_t tag = 0;
  PDIPathPoint p[3], cur{0, 0};
  const uint8_t* raw = f->tags;
  while (raw && PDIPathNextSegment(&v, &tag, p)) {
    const int32_t kind = *raw & 0x0F;
    const bool closes = *raw & 0x20;
    // A curve occupies three tag bytes, one per point, and other segments one. A wrong step here
    // would pair later segments with the wrong tags.
    raw += kind == 3 ? 3 : 1;
    int32_t r = 0;
    if (kind == 1) {
      r = snap ? PDIRmovetoHalfPixel(s, p[0].x, p[0].y) : PDIRmoveto(s, p[0].x, p[0].y);
      cur = p[0];
    } else if (kind == 3) {
      bool far = false;
      // A curve is dropped when all three points lie within 1e-4 of the current point on both
      // axes. A loop from (0,0) back to (0,0) with a control point at (5,0) is therefore kept.
      for (auto& q : p) far |= std::fabs(q.x - cur.x) > 1e-4f || std::fabs(q.y - cur.y) > 1e-4f;
      if (far) r = snap ? PDIRcurvetoHalfPixel(s, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y)
                        : PDIRcurveto(s, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
      cur = p[2];
    } else if (!closes) {
      if (std::fabs(p[0].x - cur.x) > 1e-4f || std::fabs(p[0].y - cur.y) > 1e-4f)
        r = snap ? PDIRlinetoHalfPixel(s, p[0].x, p[0].y) : PDIRlineto(s, p[0].x, p[0].y);
      // The point advances even when the line was dropped, so the next segment is measured from
      // the stored point and not from the last one emitted.
      cur = p[0];
    }
    // A closing line is not emitted itself, as closepath draws it; a curve with the flag is
    // emitted first and then closed.
    if (!r && closes) r = PDIRclosepath(s);
    if (r) return XPS_E_PDI;
  }
  return 0;
}

// The head's transform and fill rule govern the entire chain; those of later figures are not read.
int32_t XPSPathGeometryClip(PDIState* s, XPSJob* job, XPSPathFigure* g) {
  PDIRnewpath(s);
  PDIMatrix ctm, inv;
  PDIRcurrentmatrix(s, &ctm);
  PDIGetInverseCTM(s, &inv);
  if (g->transform) PDIRconcat(s, &g->transform->matrix);
  int32_t r = 0;
  for (XPSPathFigure* f = g; f && !r; f = f->next) r = XPSPathFigureDraw(s, f, job, 0);
  // Restoring comes before the error check, so a failed draw still leaves the caller's matrix as
  // it was.
  PDIRsetmatrix(s, &ctm, &inv);
  if (r) return r;
  return (g->fillRule == 0 ? PDIReoclip(s) : PDIRclip(s)) ? XPS_E_PDI : 0;
}

const char* XPSScanNumber(char, const char* text, float* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  // The test for the terminator is needed because strchr also finds the terminating zero.
  // Returning text itself, with its leading blanks, tells the caller that no number was there.
  if (!*p || !strchr("+-.0123456789eE", *p)) return text;
  const char* end = p;
  const double v = XPSStrToDouble(p, &end);
  // The rest of the token is skipped along with the blanks after it: "12px 7" yields 12 and
  // returns a pointer to "7".
  if (out) *out = float(v);
  while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  return end;
}

// "M x,y L x,y x,y ... Z", one figure per M; F1 for NonZero.
int32_t XPSST_RscRefAbbrGeomFParse(XPSParser* p, const char* v, void* field) {
  PDIState* s = p->job->pdiState;
  PMContext* memory = p->job->memoryContext;
  XPSPathFigure* first = nullptr;
  XPSPathFigure* f = nullptr;
  int32_t rule = 0;
  char command = 0;
  // The state's current path serves as scratch space, so whatever path the caller had there is
  // lost.
  PDIRnewpath(s);
  for (const char* at = v; *at;) {
    if (*at == ' ' || *at == ',') {
      ++at;
      continue;
    }
    if (*at == 'F') {
      // The rule is copied into figures started afterwards; one already begun keeps its own.
      rule = at[1] == '1' ? 1 : 0;
      at += 2;
      continue;
    }
    if (*at == 'M' || *at == 'L' || *at == 'Z') {
      command = *at++;
      if (command == 'Z' && f) {
        PDIRclosepath(s);
        f->isClosed = 1;
      }
      continue;
    }
    char* end = nullptr;
    const float x = strtof(at, &end);
    // Text that is neither a known letter nor a number ends the parse, and the figures made so far
    // are kept.
    if (end == at) break;
    at = end;
    while (*at == ' ' || *at == ',') ++at;
    const float y = strtof(at, &end);
    at = end;
    if (command == 'M') {
      if (f && Store(s, f) != 0) break;
      XPSPathFigure* n = NewFigure(memory);
      if (!n) break;
      n->fillRule = rule;
      if (f)
        f->next = n;
      else
        first = n;
      f = n;
      PDIRmovetods(s, x, y);
      // Further pairs after an M are lines: "M 0,0 4,0 4,4" gives one move and two lines.
      command = 'L';
    } else {
      PDIRlinetods(s, x, y);
    }
  }
  // An M stores the figure before it, so the last one has to be stored here.
  if (f) Store(s, f);
  PDIRnewpath(s);
  // Without a figure the field is left untouched; otherwise it receives the head and its single
  // reference.
  if (!first) return XPS_E_DATA_VALUE;
  *static_cast<void**>(field) = first;
  return 0;
}

