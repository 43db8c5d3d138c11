// The job test host's stand-ins for the font services' start-up and
// shut-down, with the failure XPSTestServices() injects; an object of its
// own, left out where the real font service is linked.
#include "tests/core/xps/xps_job_host.h"

int32_t XPSStartUpFonts(PDIState*) { return XPSTestServices().fontsResult; }

void XPSShutDownFonts(XPSJob* job) {
  XPSTestServices().fontShutdowns++;
  job->fontCache = nullptr;
}

