// The mask renderer: a 1-bit grey renderer over a caller's buffer in which
// every fill sets the bits it covers. Kept apart from the selector so a test
// can stand in for the selector alone.
#include "core/render/dlrender.h"

DLDevice* DLRenderCreateMask(PDIState* context, int32_t x, int32_t y, int32_t width, int32_t height, void* bits) {
  if (width < 0 || height < 0 || !bits) return nullptr;
  DLRasterWith<1> ras{};
  DLRaster& r = ras.raster;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.colorFormat = 0;
  r.planeCount = 1;
  DLRasterPlane& p = r.planes[0];
  p.width = width;
  p.height = height;
  p.rowBytes = int32_t(((int64_t(width) + 31) >> 3) & ~int64_t(3));
  const int64_t size = DLCheckedSize(p.rowBytes, height);
  if (size < 0) return nullptr;
  p.size = p.dataSize = int32_t(size);
  p.kind = DL_PLANE_K;
  p.data = bits;
  DLDevice* d = DLRenderK1Create(context, &r, 0, DLRenderContextMemory(context));
  if (!d) return nullptr;
  // Clear the buffer (the colour after construction puts no ink down), then
  // make every fill set the bits it covers.
  d->operations.DLFillPage(d);
  if (d->rop != 0) {
    d->rop = 0;
    d->operations.DLSetROP(d, 0);
  }
  return d;
}
