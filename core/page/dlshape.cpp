// The shape device.
#include "core/page/dlshape.h"

#include <algorithm>
#include <cstring>

#include "core/dl/dlbuild.h"
#include "core/page/dlrows.h"
#include "core/render/dlrender.h"

namespace {

// Takes fills in place of a drawing device, widens an inclusive bounding box by the extent of
// masks, rectangles, spans and trapezoid rows, and passes each call on to a recorder when there is
// one. No colour slot is forwarded, so the recorder holds bare geometry. Query 14 answers the box;
// query 15 replays the recording in solid ink into a one-bit raster sized from that box, which is
// why a fill must reach the box as well as the recorder.
inline DLShape* S(DLDevice* d) { return reinterpret_cast<DLShape*>(d); }

inline int32_t Clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// The corners may come in either order. An empty box starts with its minimum above its maximum, so
// the first fill sets all four sides: x from 5 to 3 gives 3 .. 5.
void Grow(DLShape* s, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  s->minX = std::min(s->minX, Clamp32(std::min(x0, x1)));
  s->minY = std::min(s->minY, Clamp32(std::min(y0, y1)));
  s->maxX = std::max(s->maxX, Clamp32(std::max(x0, x1)));
  s->maxY = std::max(s->maxY, Clamp32(std::max(y0, y1)));
}

template <auto Slot, typename... A>
DLStatus ToRecorder(DLDevice* d, A... a) {
  DLDevice* r = S(d)->recorder;
  return r ? (r->operations.*Slot)(r, a...) : DL_OK;
}

// The bitmap's reference comes in with the call: it goes on to the recorder, and is released here
// wherever nothing is recorded.
DLStatus FillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  if (!bitmap) return DL_OK;
  if (bitmap->width == 0 || bitmap->height == 0) {
    CoreRefRelease(bitmap);
    return DL_OK;
  }
  Grow(S(d), x, y, int64_t(x) + bitmap->width - 1, int64_t(y) + bitmap->height - 1);
  if (!S(d)->recorder) {
    CoreRefRelease(bitmap);
    return DL_OK;
  }
  return ToRecorder<&DLDeviceSlots::DLFillMask>(d, bitmap, x, y);
}

DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Grow(S(d), x0, y0, x1, y1);
  return ToRecorder<&DLDeviceSlots::DLFillRect>(d, x0, y0, x1, y1);
}

DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                        const uint8_t* c0, const uint8_t* c1) {
  DLShape* s = S(d);
  // Carry bits can move an edge by one more pixel on any row, so the box takes in each row instead
  // of just the first and last.
  DLWalkRunRows(y, x0, x1, rows, dx0, dx1, c0, c1, [&](int64_t row, int64_t a, int64_t b) {
    Grow(s, a, row, b, row);
    return true;
  });
  return ToRecorder<&DLDeviceSlots::DLFillTrapezoids>(d, y, x0, x1, rows, dx0, dx1, c0, c1);
}

DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  Grow(S(d), x0, y, x1, y);
  return ToRecorder<&DLDeviceSlots::DLFillSpan>(d, y, x0, x1);
}

DLStatus FillPage(DLDevice* d) { return ToRecorder<&DLDeviceSlots::DLFillPage>(d); }

DLStatus Query(DLDevice* d, int32_t kind, void* out, void*) {
  DLShape* s = S(d);
  if (kind == 14) {
    if (!out) return DL_BAD_ARGUMENT;
    int32_t* box = static_cast<int32_t*>(out);
    box[0] = s->minX;
    box[1] = s->minY;
    // The query gives exclusive ends: an inclusive 17 becomes 18. The unsigned sum keeps the step
    // defined at INT32_MAX.
    box[2] = (int32_t)((uint32_t)s->maxX + 1u);
    box[3] = (int32_t)((uint32_t)s->maxY + 1u);
    return DL_OK;
  }
  if (kind == 15) {
    if (!out) return DL_BAD_ARGUMENT;
    return DLShapeRenderMask(s, static_cast<DLClip**>(out));
  }
  return DL_BAD_ARGUMENT;
}

void Destroy(void* o, void*, void*, void*) {
  DLShape* s = static_cast<DLShape*>(o);
  CoreRefReleaseIf(s->recorder);
  DLDeviceFree(o);
}

}  // namespace

DLDevice* DLShapeCreate(DLDevice* device, DLColorFormat colorFormat, int32_t height, int32_t kind) {
  if (!device) return nullptr;
  auto* s = static_cast<DLShape*>(PMAlloc(device->memory, sizeof(DLShape), PM_CLASS_DISPLAY, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  DLDevice* d = &s->device;
  // Comes before the type, destructor and slots below, which replace what it sets up.
  DLNullDeviceInit(device->owner, d, colorFormat, device->memory);
  d->type = DL_DEVICE_SHAPE;
  d->base.destroy = Destroy;
  s->minX = s->minY = DL_BOX_EMPTY_MIN;
  s->maxX = s->maxY = DL_BOX_EMPTY_MAX;
  if (kind != DL_SHAPE_BOX_ONLY) {
    s->recorder = DLBuildCreate(device->owner, colorFormat, device->memory, -1, 0, height);
    if (!s->recorder) {
      CoreFree(s);
      return nullptr;
    }
  }
  DLDeviceSlots& o = d->operations;
  o.DLFillMask = FillMask;
  o.DLFillRect = FillRect;
  o.DLFillTrapezoids = FillTrapezoids;
  o.DLFillSpan = FillSpan;
  o.DLFillPage = FillPage;
  o.DLQuery = Query;
  return d;
}

DLStatus DLShapeRenderMask(DLShape* s, DLClip** out) {
  *out = nullptr;
  // No fill has touched the box: DL_OK with a null clip.
  if (s->minX == DL_BOX_EMPTY_MIN) return DL_OK;
  DLDevice* d = &s->device;
  const int64_t x0 = int64_t(s->minX) & ~int64_t(31);
  const int64_t y0 = s->minY;
  // Whole 32-pixel words with at least two spare columns: for x 40 .. 70 the raster starts at 32,
  // and 70 - 32 + 34 = 72 rounds down to 64 columns.
  const int64_t width = (int64_t(s->maxX) - x0 + 34) & ~int64_t(31);
  const int64_t height = int64_t(s->maxY) - s->minY + 2;
  const int64_t rowBytes = width / 8;
  const int64_t size = DLCheckedSize(rowBytes, height);
  if (size < 0 || width > INT32_MAX || height > INT32_MAX) return DL_NO_MEMORY;

  auto* clip = static_cast<DLClip*>(PMAlloc(d->memory, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  if (!clip) return DL_NO_MEMORY;
  std::memset(static_cast<void*>(clip), 0, sizeof(*clip));
  // Counted from here on, so the error paths below need just one release.
  clip->base = {1, DLClipFree};
  DLRaster& r = clip->raster;
  r.x = (int32_t)x0;
  r.y = (int32_t)y0;
  r.width = (int32_t)width;
  r.height = (int32_t)height;
  r.colorFormat = 0;
  r.planeCount = 1;
  DLRasterPlane& p = r.planes[0];
  p = DLRasterPlane{(int32_t)width, (int32_t)height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, DL_PLANE_K,
                    nullptr, nullptr, 0};
  if (size == 0) {
    CoreRefRelease(clip);
    return DL_EMPTY;
  }
  p.data = PMAlloc(d->memory, (size_t)size, PM_CLASS_DISPLAY, PM_HERE);
  DLDevice* k1 = p.data ? DLRenderK1Create(static_cast<PDIState*>(d->owner), &r, 0, d->memory) : nullptr;
  if (!k1) {
    CoreRefRelease(clip);
    return DL_NO_MEMORY;
  }
  k1->operations.DLFillPage(k1);
  if (k1->rop != 0x80) {
    k1->rop = 0x80;
    k1->operations.DLSetROP(k1, 0x80);
  }
  const uint8_t ink[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  k1->operations.DLSetColor(k1, ink);
  const DLStatus replayed = s->recorder ? DLBuildReplay(s->recorder, k1, 0, DLReplayStatus) : DL_OK;
  // The renderer draws into the clip's own raster, so it goes before the clip is released or
  // handed out.
  CoreRefRelease(k1);
  // A failed replay is reported like an empty shape, so callers must test the clip as well as the
  // status.
  if (replayed != DL_OK) {
    CoreRefRelease(clip);
    return DL_OK;
  }
  p.kind = DL_PLANE_MASK;
  p.width = r.width;
  p.height = r.height;
  *out = clip;
  return DL_OK;
}
