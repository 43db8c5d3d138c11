// Stand-ins for the colour glue's colour contexts and display-list spaces in
// the drawing tests: the default context is a fixed pointer, the blend space a
// fresh grey space. Linked only while kesh_xps_page does not define them.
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

RMInfo* XPSGetDefaultColorSpace(int32_t, XPSColMgr*) {
  static char context;
  return XPSTestPageDoubles().noColorContext ? nullptr : reinterpret_cast<RMInfo*>(&context);
}

int32_t XPSGetDLColorSpaces(int32_t, RMInfo*, DLColorSpace** slots, int32_t flags, int32_t, int32_t, XPSJob* job) {
  XPSPageDoubles& d = XPSTestPageDoubles();
  d.blendRequests++;
  if (d.blendResult != 0) return d.blendResult;
  if (flags & 8) slots[1] = devtest::MakeSpace(job->memoryContext, 0x1C7);
  return 0;
}

