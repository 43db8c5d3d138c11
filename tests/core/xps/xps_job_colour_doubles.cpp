// The job test host's stand-ins for the colour services of the page-element
// layer (context set-up, colour manager, page render information), with the
// failures XPSTestServices() injects. An object of its own: programs that
// link the real colour glue leave it out.
#include "core/dl/dlscreen.h"
#include "core/pdi/pdidevice.h"
#include "core/xps/ticket/xps_printticket.h"
#include "tests/core/xps/xps_job_host.h"

namespace {
char gColorManager;  // what the stand-in colour manager pointer points at
}

// A new one-bit page gets a small threshold screen per component, so tones
// between paper and full ink (the N-up cell frame's grey) show in the bands.
int32_t XPSInitContext(PDIState* state, DLDevice* device, int32_t flag, void*) {
  XPSTestJobServices& t = XPSTestServices();
  t.initContexts++;
  if (t.initContextResult != 0) return t.initContextResult;
  if (flag == 1 && device && DLFormatBitsPerComponent(device->colorFormat) == 1) {
    static uint8_t thresholds[16] = {16, 144, 48, 176, 208, 80, 240, 112, 64, 192, 32, 160, 255, 128, 224, 96};
    DLScreen* screens[4] = {};
    const int32_t count = DLFormatComponents(device->colorFormat);
    for (int32_t i = 0; i < count && i < 4; ++i) screens[i] = DLScreenCreateThreshold(state->memory, 4, 4, 0, thresholds, 0);
    device->operations.DLSetScreens(device, count, screens);
  }
  return 0;
}

int32_t XPSColMgrInit(XPSJob* job) {
  XPSTestJobServices& t = XPSTestServices();
  if (t.colMgrResult != 0) return t.colMgrResult;
  uint8_t types[XPS_QUERY_OBJECT_TYPES_SIZE] = {};
  if (job->hostQuery) {
    int32_t r = job->hostQuery(job, XPS_QUERY_OBJECT_TYPES, types, sizeof types);
    if (r != 0) return r;
  }
  job->colorManager = &gColorManager;
  t.colMgrCreated = true;
  return 0;
}

void XPSColMgrTerm(XPSJob* job, int32_t) {
  XPSTestServices().colMgrTerms++;
  job->colorManager = nullptr;
}

int32_t XPSSetPageRenderInfo(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* page) {
  XPSTestJobServices& t = XPSTestServices();
  t.renderInfos++;
  if (!job || !settings || !page) return XPS_E_PARAM;
  if (t.renderInfoResult != 0) return t.renderInfoResult;
  uint32_t format = uint32_t(PDIGetColorFormat(job->pdiState));
  if (job->hostQuery) {
    int32_t r = job->hostQuery(job, XPS_QUERY_OUTPUT_FORMAT, &format, sizeof format);
    if (r != 0) return r;
    if (settings->job.pagesSetUp > 1) {
      uint32_t changed = 0;
      r = job->hostQuery(job, XPS_QUERY_COLOR_CHANGED, &changed, sizeof changed);
      if (r != 0) return r;
    }
  }
  PDISetColorFormat(job->pdiState, DLColorFormat(format));
  return 0;
}

