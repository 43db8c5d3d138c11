// The object-type filter device in front of the tag renderer on transparency
// pages. Every slot tolerates a missing downstream.
#include "core/page/dlotfilter.h"

#include <algorithm>
#include <cstring>

#include "core/page/dlcolcvt.h"
#include "core/page/dlhelp.h"
#include "core/state/pdistate.h"

namespace {

// Passes drawing calls to a downstream device and adapts those that involve transparency. Fills
// under partial opacity are bracketed by a change of object type, images with an alpha plane are
// turned into 1-bit coverage, and opacity masks are reduced to a 1-bit image for the band
// rectangle. The alpha stored by SetAlpha steers both the fills and the images. Beginning or
// ending a group swaps the downstream while callers keep the same filter. Without a downstream,
// objects handed over are released and clips go to a stack of the filter's own.
inline DLOTFilter* F(DLDevice* d) { return reinterpret_cast<DLOTFilter*>(d); }
inline DLDevice* Down(DLDevice* d) { return F(d)->downstream; }
inline PDIState* Owner(DLDevice* d) { return static_cast<PDIState*>(d->owner); }

constexpr int32_t kPartialType = 6;

// The slot is a compile-time member pointer, so each instantiation is an ordinary function that
// fits the slot table; its argument types are deduced from the slot it is assigned to.
template <auto Slot, typename... A>
DLStatus Fwd(DLDevice* d, A... a) {
  DLDevice* n = Down(d);
  return n ? (n->operations.*Slot)(n, a...) : DL_OK;
}

// Slots handing over an object: released when nobody takes it.
template <auto Slot, typename T>
DLStatus FwdObject(DLDevice* d, T* object) {
  DLDevice* n = Down(d);
  if (n) return (n->operations.*Slot)(n, object);
  CoreRefReleaseIf(object);
  return DL_OK;
}

void Destroy(void* o, void*, void*, void*) {
  DLOTFilter* f = static_cast<DLOTFilter*>(o);
  CoreRefReleaseIf(f->downstream);
  // This is the filter's own clip stack, a field apart from the clipTop of the device inside it.
  // The memory goes last because both pointers are read from it.
  CoreRefReleaseIf(f->clipTop);
  DLDeviceFree(o);
}

// A fill drawn with partial opacity is tagged as type 6, then the previous
// type comes back.
template <typename Fill>
DLStatus Bracketed(DLDevice* d, Fill fill) {
  // Callers must have checked that a downstream exists, since it is used here without a test.
  DLDevice* n = Down(d);
  if (F(d)->alpha == 255) return fill(n);
  int32_t saved = 0;
  // The current type is read so that it can be put back, with 0 standing in when the query fails.
  // With alpha 128 and current type 2, the order is type 6, fill, type 2. The fill's status is
  // what the caller gets; those of the type changes are dropped.
  if (n->operations.DLQuery(n, 19, &saved, nullptr) != DL_OK) saved = 0;
  d->operations.DLSetObjectType(d, kPartialType, 1);
  const DLStatus st = fill(n);
  d->operations.DLSetObjectType(d, saved, 3);
  return st;
}

DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!Down(d)) return DL_OK;
  return Bracketed(d, [&](DLDevice* n) { return n->operations.DLFillRect(n, x0, y0, x1, y1); });
}
DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  if (!Down(d)) return DL_OK;
  return Bracketed(d, [&](DLDevice* n) { return n->operations.DLFillSpan(n, y, x0, x1); });
}
DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                        const uint8_t* c0, const uint8_t* c1) {
  if (!Down(d)) return DL_OK;
  return Bracketed(d, [&](DLDevice* n) { return n->operations.DLFillTrapezoids(n, y, x0, x1, rows, dx0, dx1, c0, c1); });
}
DLStatus FillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  if (!Down(d)) {
    // The bitmap's reference was handed in with the call, so it has to be dropped here when there
    // is no device to pass it to.
    CoreRefReleaseIf(bitmap);
    return DL_OK;
  }
  return Bracketed(d, [&](DLDevice* n) { return n->operations.DLFillMask(n, bitmap, x, y); });
}

// An image with an alpha plane reaches the tag renderer as 1-bit coverage:
// the alpha plane becomes a mask plane set where alpha is nonzero.
DLStatus FillRaster(DLDevice* d, DLImage* image) {
  if (!image) return DL_NO_MEMORY;
  DLDevice* n = Down(d);
  // Under partial opacity an image is not drawn at all: its reference is dropped and the call
  // reports success.
  if (!n || F(d)->alpha != 255) {
    CoreRefRelease(image);
    return DL_OK;
  }
  const DLRaster* src = &image->raster;
  int32_t alpha = -1;
  for (int32_t i = 0; i < src->planeCount && alpha < 0; ++i)
    if (src->planes[i].kind == DL_PLANE_ALPHA) alpha = i;
  // Without an alpha plane the image goes on unchanged, and its reference with it.
  if (alpha < 0) return n->operations.DLFillRaster(n, image);

  const int32_t count = std::max<int32_t>(src->planeCount, 1);
  auto* cov = static_cast<DLImage*>(PMAlloc(d->memory, DLImageBytes(count), PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!cov) {
    CoreRefRelease(image);
    return DL_NO_MEMORY;
  }
  // Zeroing matters because not all plane entries are filled below: mask planes ahead of the alpha
  // plane and planes behind it stay empty.
  std::memset(static_cast<void*>(cov), 0, DLImageBytes(count));
  cov->base = {1, nullptr};  // freed here once the renderer has drawn it
  cov->flags = image->flags;
  DLRaster* out = &cov->raster;
  out->x = src->x;
  out->y = src->y;
  out->width = src->width;
  out->height = src->height;
  out->colorFormat = src->colorFormat;
  out->planeCount = src->planeCount;
  // The copies are shallow and share their bytes with the source image, which therefore has to
  // outlive the downstream's drawing.
  for (int32_t i = 0; i < alpha; ++i)
    if (src->planes[i].kind != DL_PLANE_MASK) out->planes[i] = src->planes[i];
  DLRasterPlane& m = out->planes[alpha];
  // Rows of one bit per pixel are padded to whole 32-bit words: width 32 gives 63 >> 3 = 7,
  // rounded down to 4 bytes, and width 33 gives 8.
  const int64_t rowBytes = (((int64_t)src->width + 31) >> 3) & ~int64_t(3);
  const int64_t size = DLCheckedSize(rowBytes, src->height);
  // A negative size reports a failed size check and is handled like a failed allocation.
  void* bits = size >= 0 ? PMAlloc(d->memory, (size_t)std::max<int64_t>(size, 1), PM_CLASS_TRANSPARENCY, PM_HERE)
                         : nullptr;
  if (!bits) {
    CoreFree(cov);
    CoreRefRelease(image);
    return DL_NO_MEMORY;
  }
  // m refers to the plane inside cov, so this describes the new bits there. The target raster
  // below takes a copy while the kind is still DL_PLANE_K; only cov's plane becomes a mask
  // afterwards.
  m = DLRasterPlane{src->width, src->height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, DL_PLANE_K, bits, nullptr, 0};
  DLRasterWith<1> target{};
  DLRaster* t = target.get();
  t->x = src->x;
  t->y = src->y;
  t->width = src->width;
  t->height = src->height;
  t->colorFormat = 0;
  t->planeCount = 1;
  t->planes[0] = m;
  // The conversion reads the image's last plane, so an image whose alpha plane is not last ends
  // with an error and is not drawn.
  DLStatus st = DLAlphaToMask(Owner(d), image, t);
  m.kind = DL_PLANE_MASK;
  if (st == DL_OK) st = n->operations.DLFillRaster(n, cov);
  // The bits, the coverage image and the source are freed only after the downstream call, and on
  // failure as well, since the coverage borrows from both others.
  CoreFree(bits);
  CoreFree(cov);
  CoreRefRelease(image);
  return st;
}

DLStatus SetAlpha(DLDevice* d, uint8_t alpha) {
  // The value is kept even without a downstream, because Bracketed and FillRaster decide by it.
  F(d)->alpha = alpha;
  return Fwd<&DLDeviceSlots::DLSetAlpha>(d, alpha);
}

DLStatus SetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t flag) {
  DLOTFilter* f = F(d);
  DLDevice* n = Down(d);
  if (n && !masks) {
    f->maskSet = 0;
    // Removing the mask is passed on as a list with one null entry, not as a null list.
    DLOpacityMask* none[1] = {nullptr};
    return n->operations.DLSetOpacityMask(n, none, 1, flag);
  }
  DLStatus st = DL_OK;
  DLOpacityMask* first = nullptr;
  // Only the first mask that is not null shapes the result; the others are just released at the
  // end.
  for (int32_t i = 0; masks && i < count && !first; ++i) first = masks[i];
  DLClip* clip = nullptr;
  st = first ? DLClipFromAlpha(d, first, &clip, f->bandX, f->bandY, f->bandWidth, f->bandHeight) : DL_EMPTY;
  if (st == DL_OK) {
    auto* image = static_cast<DLImage*>(PMAlloc(d->memory, DLImageBytes(1), PM_CLASS_TRANSPARENCY, PM_HERE));
    if (!image) {
      CoreRefRelease(clip);
      st = DL_NO_MEMORY;
    } else {
      std::memset(static_cast<void*>(image), 0, DLImageBytes(1));
      image->base = {1, DLImageFree};
      // This copies the raster header with its plane pointer, not the bits, so for a moment the
      // clip and the image point at the same memory.
      std::memcpy(static_cast<void*>(&image->raster), &clip->raster, DLRasterBytes(1));
      // Without this the clip's release would free bits that the image still uses and later frees
      // through DLImageFree.
      clip->raster.planes[0].data = nullptr;  // the bits belong to the image now
      CoreRefRelease(clip);
      if (n) {
        DLOpacityMask* one[1] = {image};
        st = n->operations.DLSetOpacityMask(n, one, 1, (uint8_t)(flag & 0xFF));
        if (st == DL_OK) f->maskSet = 1;
      } else {
        CoreRefRelease(image);
      }
    }
  }
  // The references to the incoming masks are used up here whatever the outcome, as the downstream
  // received the new image in their place.
  for (int32_t i = 0; masks && i < count; ++i) CoreRefReleaseIf(masks[i]);
  return st;
}

DLDevice* BeginGroup(DLDevice* d, const DLGroupParams* params) {
  DLDevice* n = Down(d);
  // The device returned by the call takes the downstream's place, and the old pointer is
  // overwritten without a release here. Should the call return null, later slots take their path
  // for a missing downstream. The filter returns itself so that callers keep drawing through it.
  if (n) F(d)->downstream = n->operations.DLBeginGroup(n, params);
  return d;
}
DLDevice* EndGroup(DLDevice* d) {
  DLDevice* n = Down(d);
  if (n) F(d)->downstream = n->operations.DLEndGroup(n);
  return d;
}

// Base clip rules on the filter's own stack.
DLStatus OwnPush(DLDevice* d, DLClip* clip) {
  DLClip* saved = d->clipTop;
  // DLDevicePushClip works on the device's clipTop, so the filter's stack is swapped in for the
  // call and the previous pointer restored afterwards. PopClip uses the same exchange.
  d->clipTop = F(d)->clipTop;
  const DLStatus st = DLDevicePushClip(d, clip);
  F(d)->clipTop = d->clipTop;
  d->clipTop = saved;
  return st;
}
DLStatus PushClip(DLDevice* d, DLClip* clip) {
  if (!clip) return DL_BAD_ARGUMENT;
  if (DLDevice* n = Down(d)) return n->operations.DLPushClip(n, clip);
  return OwnPush(d, clip);
}
DLStatus PopClip(DLDevice* d) {
  DLStatus st = DL_OK;
  if (DLDevice* n = Down(d)) st = n->operations.DLPopClip(n);
  // An entry on the filter's own stack is popped in addition to the downstream's, and DL_OK then
  // replaces the downstream's status. DL_EMPTY is returned only when there is neither an own entry
  // nor a downstream.
  if (F(d)->clipTop) {
    DLClip* saved = d->clipTop;
    d->clipTop = F(d)->clipTop;
    DLDevicePopClip(d);
    F(d)->clipTop = d->clipTop;
    d->clipTop = saved;
    return DL_OK;
  }
  return Down(d) ? st : DL_EMPTY;
}

DLStatus Query(DLDevice* d, int32_t kind, void* record, void* extra) {
  if (DLDevice* n = Down(d)) return n->operations.DLQuery(n, kind, record, extra);
  // With no device to ask, only the filter's own colour format is available for the answer.
  return DLQueryFormat(d->colorFormat, kind, record);
}
DLStatus Reclaim(DLDevice* d, int32_t code) {
  if (DLDevice* n = Down(d)) return n->operations.DLReclaim(n, code);
  return DL_NOTHING_RECLAIMED;
}
DLStatus SetScreens(DLDevice* d, int32_t count, DLScreen** screens) {
  if (DLDevice* n = Down(d)) return n->operations.DLSetScreens(n, count, screens);
  // Nobody takes the screens, so their references are dropped, from last to first; a null array is
  // allowed.
  for (int32_t i = count - 1; screens && i >= 0; --i) CoreRefReleaseIf(screens[i]);
  return DL_OK;
}
uint32_t Checksum(DLDevice* d) {
  DLDevice* n = Down(d);
  return n ? n->operations.DLChecksum(n) : 0;
}
int32_t QueryStats(DLDevice* d, int32_t kind) {
  DLDevice* n = Down(d);
  return n ? n->operations.DLQueryStats(n, kind) : 0;
}

}  // namespace

void DLOTFilterInit(PDIState* owner, DLDevice* device, DLColorFormat colorFormat, PMContext* memory) {
  // The base setup has to come first, because the type, ROP, reference count, destroy function and
  // slots below overwrite what it leaves.
  DLNullDeviceInit(owner, device, colorFormat, memory);
  device->type = DL_DEVICE_OBJECT_TYPE_FILTER;
  device->rop = DL_ROP_DEFAULT;
  device->base = {1, Destroy};
  using S = DLDeviceSlots;
  DLDeviceSlots& s = device->operations;
  s.DLEndPage = Fwd<&S::DLEndPage>;
  s.DLSetColor = Fwd<&S::DLSetColor>;
  s.DLSetColorRamp = Fwd<&S::DLSetColorRamp>;
  s.DLSetPattern = FwdObject<&S::DLSetPattern, DLBrushTile>;
  s.DLSetPatternOrigin = Fwd<&S::DLSetPatternOrigin>;
  s.DLSetColorKeepPattern = Fwd<&S::DLSetColorKeepPattern>;
  s.DLSetScreens = SetScreens;
  s.DLPushClip = PushClip;
  s.DLPopClip = PopClip;
  s.DLSetROP = [](DLDevice* d, uint8_t rop) { return DLFilterSetROP(Down(d), rop); };
  s.DLSetPaintMode = [](DLDevice* d, int32_t m) { return DLFilterSetPaintMode(Down(d), m); };
  s.DLFillMask = FillMask;
  s.DLFillRect = FillRect;
  s.DLFillTrapezoids = FillTrapezoids;
  s.DLFillSpan = FillSpan;
  s.DLFillRaster = FillRaster;
  s.DLSetObjectType = Fwd<&S::DLSetObjectType>;
  s.DLReclaim = Reclaim;
  s.DLFillPage = Fwd<&S::DLFillPage>;
  s.DLGetRaster = Fwd<&S::DLGetRaster>;
  s.DLChecksum = Checksum;
  s.DLQuery = Query;
  s.DLQueryStats = QueryStats;
  s.DLSetColorSpace = FwdObject<&S::DLSetColorSpace, DLColorSpace>;
  s.DLSetHalftone = FwdObject<&S::DLSetHalftone, RMData>;
  s.DLSetAlpha = SetAlpha;
  s.DLSetOpacityMask = SetOpacityMask;
  s.DLSetKnockout = Fwd<&S::DLSetKnockout>;
  s.DLSetBlendMode = Fwd<&S::DLSetBlendMode>;
  s.DLBeginGroup = BeginGroup;
  s.DLEndGroup = EndGroup;
  s.DLReserved = Fwd<&S::DLReserved>;
  s.DLSetParams = [](DLDevice* d, int32_t a, int32_t b, int32_t c) { return DLFilterSetParams(Down(d), a, b, c); };
}

DLDevice* DLOTFilterCreate(PDIState* owner, DLDevice* downstream, int32_t bandX, int32_t bandY, int32_t bandWidth,
                           int32_t bandHeight) {
  // The filter shares the downstream's memory context and falls back to the owner's. With neither,
  // creation fails.
  PMContext* memory = downstream ? downstream->memory : owner ? owner->memory : nullptr;
  auto* f = memory ? static_cast<DLOTFilter*>(PMAlloc(memory, sizeof(DLOTFilter), PM_CLASS_DISPLAY, PM_HERE)) : nullptr;
  if (!f) {
    // The downstream's reference belongs to this function from the start, so it is dropped on
    // failure too and the caller must not release it again.
    CoreRefReleaseIf(downstream);
    return nullptr;
  }
  // Clearing has to precede the setup, or it would wipe the slot table. It also leaves the own
  // clip stack empty and maskSet at 0.
  std::memset(static_cast<void*>(f), 0, sizeof(*f));
  DLOTFilterInit(owner, &f->device, downstream ? downstream->colorFormat : DL_FORMAT_NONE, memory);
  f->downstream = downstream;
  // Full opacity must be set explicitly: the 0 left by the clearing would tag all fills as partial
  // and drop images.
  f->alpha = 255;
  // SetOpacityMask cuts masks to this rectangle through DLClipFromAlpha, which expects x to be a
  // multiple of 32.
  f->bandX = bandX;
  f->bandY = bandY;
  f->bandWidth = bandWidth;
  f->bandHeight = bandHeight;
  return &f->device;
}
