/*
 * Picks a renderer by the raster's colour format and keeps the counters that the tests read. A
 * null raster or a used-up failure allowance returns null before anything is counted. An unknown
 * format is counted first and then returns null.
 */
#include "tests/core/page/page_doubles.h"

#include "core/ccm/rmdata.h"
#include "core/render/dlrender.h"

int g_renderCreations = 0;
int g_tagRenderCreations = 0;
int g_k8RenderCreations = 0;
int g_renderFailAfter = -1;

DLDevice* DLRenderCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory) {
  if (!raster) return nullptr;
  if (g_renderFailAfter == 0) return nullptr;
  // With an allowance of 2, two calls pass and the third returns null; -1 is never counted down.
  if (g_renderFailAfter > 0) --g_renderFailAfter;
  ++g_renderCreations;
  PMContext* memory = DLRenderContextMemory(context);
  if (raster->colorFormat == 0x10041) {
    ++g_tagRenderCreations;
    return DLRenderTXCreate(context, raster, optionalMemory, memory);
  }
  switch (raster->colorFormat) {
    case 0: return DLRenderK1Create(context, raster, optionalMemory, memory);
    case 0x1C7:
      ++g_k8RenderCreations;
      return DLRenderK8Create(context, raster, optionalMemory, memory);
    case 0x201C7: return DLRenderCMY8Create(context, raster, optionalMemory, memory);
    case 0x301C7: return DLRenderCMYK8Create(context, raster, optionalMemory, memory);
    case 0x221C7: return DLRenderRGB8Create(context, raster, optionalMemory, memory);
    case 0x267C7: return DLRenderRGB8i32Create(context, raster, optionalMemory, memory);
    default: return nullptr;
  }
}
