/*
 * Picks a renderer for a raster by its colour format, counting creations and failing on demand.
 * Format 0x10041 goes to a small tag renderer built here on a null device with some slots
 * replaced; five other formats go to core renderers, and the rest get null. A fill paints the tag
 * that the latest SetObjectType stored, or 0 before the first. Shapes are cut into row spans,
 * masks into single pixels, and both end in Put, which holds the bounds check.
 */
#include "tests/core/dl/page_doubles.h"

#include <algorithm>
#include <cstring>

#include "core/ccm/rmdata.h"
#include "core/render/dlrender.h"

int g_renderCreations = 0;
int g_tagRenderCreations = 0;
int g_k8RenderCreations = 0;
// Negative means no forced failure. With 2, the next two calls with a raster go on and bring it to
// 0, where it stays, so later calls return null until a test sets it again.
int g_renderFailAfter = -1;

namespace {

// The 2-bit tag renderer: paints the tag of the last object type into every
// pixel a fill covers; clips are not applied.
struct TagRenderer {
  // Must stay the first member: T() casts the device pointer straight to the whole record, and
  // Destroy frees that same pointer.
  DLDevice dev;
  DLRaster* raster;  // borrowed
  int32_t lastType;
  uint32_t tag;
};

TagRenderer* T(DLDevice* d) { return reinterpret_cast<TagRenderer*>(d); }

void Put(TagRenderer* t, int64_t x, int64_t y) {
  const DLRaster* r = t->raster;
  if (x < r->x || y < r->y || x >= (int64_t)r->x + r->width || y >= (int64_t)r->y + r->height) return;
  const DLRasterPlane& p = r->planes[0];
  uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p.data) + (y - r->y) * p.rowBytes);
  const int64_t px = x - r->x;
  // Sixteen pixels share a word, the leftmost in the top two bits: px 5 gives shift 20.
  const int shift = 30 - 2 * int(px & 15);
  uint32_t& w = row[px >> 4];
  w = (w & ~(3u << shift)) | (t->tag << shift);
}

// Both ends are inclusive and may come in either order. Clamping to the raster first keeps the
// loop no longer than a row, even for a span of extreme coordinates.
void Span(TagRenderer* t, int64_t y, int64_t x0, int64_t x1) {
  if (x1 < x0) std::swap(x0, x1);
  x0 = std::max<int64_t>(x0, t->raster->x);
  x1 = std::min<int64_t>(x1, (int64_t)t->raster->x + t->raster->width - 1);
  for (int64_t x = x0; x <= x1; ++x) Put(t, x, y);
}

DLStatus SetObjectType(DLDevice* d, int32_t type, uint8_t) {
  T(d)->lastType = type;
  T(d)->tag = TagOfType(type);
  return DL_OK;
}
DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  for (int64_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y) Span(T(d), y, x0, x1);
  return DL_OK;
}
DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  Span(T(d), y, x0, x1);
  return DL_OK;
}
DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                        const uint8_t* c0, const uint8_t* c1) {
  int64_t a = x0, b = x1;
  for (int64_t row = y; row < (int64_t)y + rows; ++row) {
    Span(T(d), row, a, b);
    // Leaving before the step means the carry bits are read only between rows, so none is needed
    // for the last one.
    if (row + 1 >= (int64_t)y + rows) break;
    // Carry bits are indexed from the byte that holds the first row, low bit first: with y 10, row
    // 10 reads bit 2 of byte 0 and row 16 reads bit 0 of byte 1.
    a += dx0 + (c0 ? (c0[(row >> 3) - (y >> 3)] >> (row & 7)) & 1 : 0);
    b += dx1 + (c1 ? (c1[(row >> 3) - (y >> 3)] >> (row & 7)) & 1 : 0);
  }
  return DL_OK;
}
DLStatus FillMask(DLDevice* d, DLBitmap* bm, int32_t x, int32_t y) {
  for (int j = 0; j < bm->height; ++j) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(bm->bits) + j * bm->rowBytes);
    for (int i = 0; i < bm->width; ++i)
      if ((row[i >> 5] >> (31 - (i & 31))) & 1) Put(T(d), (int64_t)x + i, (int64_t)y + j);
  }
  // The call takes over the caller's reference to the bitmap, so it is dropped once the bits have
  // been read.
  CoreRefRelease(bm);
  return DL_OK;
}
DLStatus FillRaster(DLDevice* d, DLImage* image) {
  const DLRaster& r = image->raster;
  // Only the image's rectangle matters; its samples are not read, since the whole area takes one
  // tag.
  for (int64_t y = r.y; y < (int64_t)r.y + r.height; ++y) Span(T(d), y, r.x, (int64_t)r.x + r.width - 1);
  CoreRefRelease(image);
  return DL_OK;
}
DLStatus FillPage(DLDevice* d) {
  const DLRaster* r = T(d)->raster;
  for (int64_t y = r->y; y < (int64_t)r->y + r->height; ++y) Span(T(d), y, r->x, (int64_t)r->x + r->width - 1);
  return DL_OK;
}
DLStatus Query(DLDevice* d, int32_t kind, void* record, void*) {
  if (kind == 19 && record) {
    *static_cast<int32_t*>(record) = T(d)->lastType;
    return DL_OK;
  }
  if ((kind == 1 || kind == 3) && record) {
    *static_cast<int32_t*>(record) = 1;
    return DL_OK;
  }
  if (kind >= 7 && kind <= 10) return DLQueryFormat(d->colorFormat, kind, record);
  return DL_BAD_ARGUMENT;
}
void Destroy(void* o, void*, void*, void*) {
  DLDeviceReleaseRefs(static_cast<DLDevice*>(o));
  CoreFree(o);
}

DLDevice* TagCreate(PDIState* context, const DLRaster* raster) {
  PMContext* mem = DLRenderContextMemory(context);
  if (!raster || raster->planeCount != 1 || !raster->planes[0].data) return nullptr;
  TagRenderer* t = static_cast<TagRenderer*>(PMAlloc(mem, sizeof(TagRenderer), PM_CLASS_DISPLAY, PM_HERE));
  if (!t) return nullptr;
  // Zeroing makes lastType and tag start at 0.
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  DLNullDeviceInit(context, &t->dev, 0x10041, mem);
  t->dev.type = DL_DEVICE_TAG;
  t->dev.base.destroy = Destroy;
  t->raster = const_cast<DLRaster*>(raster);
  DLDeviceSlots& s = t->dev.operations;
  s.DLSetObjectType = SetObjectType;
  s.DLFillRect = FillRect;
  s.DLFillSpan = FillSpan;
  s.DLFillTrapezoids = FillTrapezoids;
  s.DLFillMask = FillMask;
  s.DLFillRaster = FillRaster;
  s.DLFillPage = FillPage;
  s.DLQuery = Query;
  ++g_tagRenderCreations;
  return &t->dev;
}

}  // namespace

DLDevice* DLRenderCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory) {
  if (!raster) return nullptr;
  if (g_renderFailAfter == 0) return nullptr;
  if (g_renderFailAfter > 0) --g_renderFailAfter;
  // Counted before the format is looked at, so an unknown format or a failed allocation still adds
  // one, whereas g_tagRenderCreations rises only on success.
  ++g_renderCreations;
  if (raster->colorFormat == 0x10041) return TagCreate(context, raster);
  PMContext* memory = DLRenderContextMemory(context);
  switch (raster->colorFormat) {
    case 0: return DLRenderK1Create(context, raster, optionalMemory, memory);
    case 0x1C7:
      ++g_k8RenderCreations;
      return DLRenderK8Create(context, raster, optionalMemory, memory);
    case 0x201C7: return DLRenderCMY8Create(context, raster, optionalMemory, memory);
    case 0x301C7: return DLRenderCMYK8Create(context, raster, optionalMemory, memory);
    case 0x267C7: return DLRenderRGB8i32Create(context, raster, optionalMemory, memory);
    default: return nullptr;
  }
}
