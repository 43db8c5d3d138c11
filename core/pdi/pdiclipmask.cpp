// A clip's coverage of a rectangle rendered into a caller's one-bit mask.
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/render/dlrender.h"

PDIStatus PDIMaskRectFill(PDIState* s, int32_t fillX0, int32_t fillX1, int32_t maskX0, int32_t maskX1,
                          int32_t maskY0, int32_t maskY1, void* mask) {
  PDIPathSaveRecord path = *PDIPathSave(s);
  PDIDeviceState saved = *PDISaveDeviceState(s);
  // The saved copy holds the reference that was just added; the block's own
  // one goes while the mask renderer is current.
  if (s->device.device) CoreRefRelease(s->device.device);
  s->device.device = nullptr;
  s->device.originX = s->device.originY = 0;
  s->device.mode = 1;
  PDIStatus rc = 0;
  DLDevice* dev = DLRenderCreateMask(s, maskX0, maskY0, maskX1 - maskX0 + 1, maskY1 - maskY0 + 1, mask);
  if (!dev) {
    rc = 10;
  } else {
    s->device.device = dev;
    s->device.currentFormat = dev->colorFormat;
    PDIRnewpath(s);
    float x0 = float(fillX0), x1 = float(fillX1) + 0.5f, y0 = float(maskY0), y1 = float(maskY1) + 0.5f;
    if (PDIRmovetods(s, x0, y0) == 0 && PDIRlinetods(s, x1, y0) == 0 && PDIRlinetods(s, x1, y1) == 0 &&
        PDIRlinetods(s, x0, y1) == 0 && PDIRclosepath(s) == 0)
      PDIRfill(s);
  }
  PDIRestoreDeviceState(s, &saved);
  PDIPathRestore(s, &path);
  return rc;
}
