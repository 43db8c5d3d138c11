// The renderer selector: the band raster's colour format alone picks the
// member of the family that paints it.
#include "core/render/dlrender.h"

// Members whose constructor has not been built yet answer NULL, which callers
// treat as out of memory.
const DLRenderFamilyRow DLRenderFamily[15] = {
    {0x0, "DLRenderK1", DL_DEVICE_K1, 1, 1, true, DLRenderK1Create},
    {0x41, "DLRenderK2", DL_DEVICE_K2, 1, 2, true, DLRenderK2Create},
    {0xC3, "DLRenderK4", DL_DEVICE_K4, 1, 4, true, DLRenderK4Create},
    {0x1C7, "DLRenderK8", DL_DEVICE_K8, 1, 8, false, DLRenderK8Create},
    {0x10041, "DLRenderTX", DL_DEVICE_TAG, 1, 2, false, DLRenderTXCreate},
    {0x20000, "DLRenderCMY1", DL_DEVICE_CMY1, 3, 1, true, DLRenderCMY1Create},
    {0x20041, "DLRenderCMY2", DL_DEVICE_CMY2, 3, 2, true, DLRenderCMY2Create},
    {0x200C3, "DLRenderCMY4", DL_DEVICE_CMY4, 3, 4, true, DLRenderCMY4Create},
    {0x201C7, "DLRenderCMY8", DL_DEVICE_CMY8, 3, 8, false, DLRenderCMY8Create},
    {0x221C7, "DLRenderRGB8", DL_DEVICE_RGB8, 3, 8, false, DLRenderRGB8Create},
    {0x267C7, "DLRenderRGB8i32", DL_DEVICE_RGB8I32, 1, 32, false, DLRenderRGB8i32Create},
    {0x30000, "DLRenderCMYK1", DL_DEVICE_CMYK1, 4, 1, true, DLRenderCMYK1Create},
    {0x30041, "DLRenderCMYK2", DL_DEVICE_CMYK2, 4, 2, true, DLRenderCMYK2Create},
    {0x300C3, "DLRenderCMYK4", DL_DEVICE_CMYK4, 4, 4, true, DLRenderCMYK4Create},
    {0x301C7, "DLRenderCMYK8", DL_DEVICE_CMYK8, 4, 8, false, DLRenderCMYK8Create},
};

DLDevice* DLRenderCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory) {
  if (!raster) return nullptr;
  for (const DLRenderFamilyRow& row : DLRenderFamily) {
    if (row.format != raster->colorFormat) continue;
    if (!row.create) return nullptr;
    return row.create(context, raster, optionalMemory, DLRenderContextMemory(context));
  }
  return nullptr;
}
