// Stand-ins for the transform and brush converters in the drawing tests:
// "a,b,c,d,tx,ty" matrices and solid black brushes that count their paints.
// Linked only while kesh_xps_page does not define them.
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

// Stores a new matrix object with one reference in the field, which XPSReleaseAttributeObject
// later drops. On failure the field is left untouched.
int32_t XPSParseTransformAttribute(XPSParser* p, const char* v, void* field) {
  auto* m = static_cast<XPSMtrix*>(CoreHeapAlloc(p->job->memoryContext, sizeof(XPSMtrix), PM_CLASS_XPS, PM_HERE));
  if (!m) return XPS_E_MEMORY;
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->resource.ref = CoreRefObject{1, [](void* o, void*, void*, void*) { CoreHeapFree(o); }};
  m->resource.kind = XPS_RESOURCE_TRANSFORM;
  double d[6] = {1, 0, 0, 1, 0, 0};
  char c[5];
  // Eleven conversions are six numbers and five separators. A separator can be any single
  // character, so "1,0,0,1,10,20" and "1 0 0 1 10 20" both pass, while five numbers fail.
  if (sscanf(v, "%lf%c%lf%c%lf%c%lf%c%lf%c%lf", &d[0], &c[0], &d[1], &c[1], &d[2], &c[2], &d[3], &c[3], &d[4],
             &c[4], &d[5]) != 11) {
    CoreHeapFree(m);
    return XPS_E_ATTRIBUTE;
  }
  m->matrix = PDIMatrix{float(d[0]), float(d[1]), float(d[2]), float(d[3]), float(d[4]), float(d[5]), 0};
  *static_cast<void**>(field) = m;
  return 0;
}

int32_t XPSParseBrushAttribute(XPSParser* p, const char* v, void* field) {
  auto* b = static_cast<XPSBrush*>(CoreHeapAlloc(p->job->memoryContext, sizeof(XPSBrush), PM_CLASS_XPS, PM_HERE));
  if (!b) return XPS_E_MEMORY;
  memset(static_cast<void*>(b), 0, sizeof *b);
  // The inner brush goes first, since its pointer lives in the memory freed next.
  b->resource.ref = CoreRefObject{1, [](void* o, void*, void*, void*) {
                                    PDIBrushDestroy(static_cast<XPSBrush*>(o)->pdiBrush);
                                    CoreHeapFree(o);
                                  }};
  b->opacity = 1.0;
  b->job = p->job;
  // Tells the tests that this double is linked in, so that the paint count means something. The
  // attribute text is ignored and each brush paints the same ink.
  XPSTestPageDoubles().brushDoubles = true;
  (void)v;
  PDISolidBrushCreate(
      p->job->memoryContext,
      [](PDIState* s, RMInfo*, void*, RMInfo*) -> PDIStatus {
        // Runs when the brush is asked for its colour, so paints counts uses of the brushes, not
        // brushes created.
        XPSTestPageDoubles().paints++;
        const uint8_t ink[16] = {255, 255, 255, 255};
        return PDIRsetColor(s, ink, 0);
      },
      b, &b->pdiBrush);
  *static_cast<void**>(field) = b;
  return 0;
}

int32_t XPSReleaseAttributeObject(XPSParser*, void* field) {
  void** slot = static_cast<void**>(field);
  // The object's own destroy callback runs once the last reference is gone; clearing the slot
  // afterwards leaves no stale pointer to release again.
  XPSRelease(*slot);
  *slot = nullptr;
  return 0;
}
