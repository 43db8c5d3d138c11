// The switches of the drawing tests' stand-ins (xps_page_doubles.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_elementtypes.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/pdi/device_doubles.h"
#include "tests/core/xps/xps_page_doubles.h"

// Hands out one shared record, built on the first call and kept until the program ends. Counts,
// flag and draw list carry over between tests unless a caller clears them through the reference.
XPSPageDoubles& XPSTestPageDoubles() {
  static XPSPageDoubles d;
  return d;
}

