/*
 * Logs each DLXRenderCreate call, then passes it to DLXRenderColorCreate when a colour space is
 * given or else builds a small recording device over a null device. That device appends its calls
 * to the shared g_xrenderLog, which nothing here clears, so a test sees creations and calls of
 * several devices in one sequence.
 */
#include "tests/core/dl/xrender_double.h"

#include <cstdio>
#include <cstring>

#include "core/dl/dlhelp.h"
#include "core/pdi/pdistate.h"
#include "core/xrender/dlxrender.h"

std::vector<std::string> g_xrenderLog;
// May be left empty, in which case EndPage is only logged.
std::function<void(DLRaster*)> g_xrenderPaint;

namespace {

struct XRender {
  // Must stay first, since the slots and Destroy cast the device pointer to the whole record.
  DLDevice device;
  DLRaster* raster;
  int32_t ownsPlanes;
};

void Log(const std::string& s) { g_xrenderLog.push_back(s); }

void Destroy(void* o, void*, void*, void*) {
  XRender* x = static_cast<XRender*>(o);
  // With ownsPlanes set, the plane data is freed here but the raster record is not. This has to
  // come before DLDeviceFree, after which x can no longer be read.
  if (x->ownsPlanes)
    for (int i = 0; i < x->raster->planeCount; ++i)
      if (x->raster->planes[i].data) CoreFree(x->raster->planes[i].data);
  Log("destroy");
  DLDeviceFree(o);
}

}  // namespace

DLDevice* DLXRenderCreate(PDIState* owner, DLRaster* raster, DLColorSpace* space, DLDevice* parent,
                          DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes) {
  char buf[160];
  // Parent and backdrop are logged as 0 or 1 rather than as addresses, so the text is the same
  // from run to run; a null raster shows as zeros.
  std::snprintf(buf, sizeof buf, "create %x at %d,%d %dx%d space %x parent %d backdrop %d knockout %d owns %d",
                raster ? raster->colorFormat : 0, raster ? raster->x : 0, raster ? raster->y : 0,
                raster ? raster->width : 0, raster ? raster->height : 0, space ? space->format : 0, parent != nullptr,
                backdrop != nullptr, knockout, ownsPlanes);
  Log(buf);
  // Colour spaces go to the real renderers; only the alpha-only member, not
  // built yet, is stood in for.
  if (space) return DLXRenderColorCreate(owner, raster, space, parent, backdrop, knockout, ownsPlanes, owner->memory);
  if (!raster) return nullptr;
  auto* x = static_cast<XRender*>(PMAlloc(owner->memory, sizeof(XRender), PM_CLASS_DISPLAY, PM_HERE));
  if (!x) return nullptr;
  std::memset(static_cast<void*>(x), 0, sizeof(*x));
  DLNullDeviceInit(owner, &x->device, raster->colorFormat, owner->memory);
  x->device.base.destroy = Destroy;
  x->device.type = DL_DEVICE_XALPHA;
  x->raster = raster;
  x->ownsPlanes = ownsPlanes;
  DLDeviceSlots& s = x->device.operations;
  s.DLEndPage = [](DLDevice* d) -> DLStatus {
    Log("EndPage");
    if (g_xrenderPaint) g_xrenderPaint(reinterpret_cast<XRender*>(d)->raster);
    return DL_OK;
  };
  s.DLFillRect = [](DLDevice*, int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> DLStatus {
    Log("FillRect " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
        std::to_string(y1));
    return DL_OK;
  };
  s.DLSetAlpha = [](DLDevice*, uint8_t a) -> DLStatus {
    Log("SetAlpha " + std::to_string(a));
    return DL_OK;
  };
  s.DLQuery = [](DLDevice* d, int32_t kind, void* record, void*) -> DLStatus {
    if ((kind == 1 || kind == 3) && record) {
      *static_cast<int32_t*>(record) = 1;
      return DL_OK;
    }
    return DLQueryFormatContone(d, kind, record);
  };
  return &x->device;
}
