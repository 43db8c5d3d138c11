// The pattern device. Spans are folded into the tile cell (wrapping right and
// down, each vertical repetition shifted by the tile's x step); masks and
// images go through at their own position.
#include "core/page/dlpattern.h"

#include <algorithm>
#include <cstring>

#include "core/page/dlcolcvt.h"
#include "core/page/dlpage.h"
#include "core/page/dlrows.h"
#include "core/state/pdistate.h"

namespace {

// Puts a second device in front of a brush tile's own: DLPatternCreate builds it and fills its
// slot table, through which callers reach the functions here. Rectangles, trapezoids and spans end
// in Fold, which cuts device-space runs at the cell edges. Other drawing and state calls, unless
// refused, do their bookkeeping and go on to whichever device the tile record holds at that
// moment. DLPattern carries the shared state: the saved ramp, which Fold issues again for each
// cell it enters, and the transparency flag, which Query reads. The casts rely on DLDevice being
// the first member of DLPattern.
inline DLPattern* P(DLDevice* d) { return reinterpret_cast<DLPattern*>(d); }
inline DLDevice* Tile(DLDevice* d) { return P(d)->tile->device; }

// Non-negative remainder and floor quotient.
inline int64_t Mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}
// Rounds towards minus infinity where C++ division truncates: row -1 of an 8-row cell gives Mod 7,
// and (-1 - 7) / 8 = -1, the repetition above the first.
inline int64_t FloorDiv(int64_t a, int64_t m) { return (a - Mod(a, m)) / m; }
inline int32_t Clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Slot is a member pointer into the slot table, so one template serves each call that needs no
// extra work. The tile device is looked up per call, so a group device put in by Regroup is used
// from the next call on.
template <auto Slot, typename... A>
DLStatus Fwd(DLDevice* d, A... a) {
  DLDevice* t = Tile(d);
  return (t->operations.*Slot)(t, a...);
}

// Replays the ramp saved by SetColorRamp at another origin. Origins are worked out in 64 bits and
// may leave the int32 range, hence the saturation.
DLStatus SetRamp(DLDevice* d, int64_t x, int64_t y) {
  DLPattern* p = P(d);
  DLDevice* t = Tile(d);
  return t->operations.DLSetColorRamp(t, Clamp32(x), Clamp32(y), p->rampDx, p->rampDy, p->rampBase);
}

// Folds the span (y, x0, x1) into the cell; the last run's result.
DLStatus Fold(DLDevice* d, int64_t y, int64_t x0, int64_t x1) {
  DLPattern* p = P(d);
  const DLBrushTile* tile = p->tile;
  const int64_t w = tile->width, h = tile->height, shift = tile->xStep;
  if (w <= 0 || h <= 0) return DL_OK;
  if (x1 < x0) std::swap(x0, x1);
  const int64_t ty = Mod(y, h);
  // Each repetition downwards moves the pattern by xStep. With a 10 x 8 cell and step 3, row 17 is
  // cell row 1 of repetition 2, so x is shifted by 6.
  const int64_t rowShift = shift ? FloorDiv(y, h) * shift : 0;
  const bool ramp = p->colourTile && p->rampOn;
  int64_t lastX = 0, lastY = 0;
  DLStatus result = DL_OK;
  DLDevice* t = Tile(d);
  // In that row the span -2..12 starts at cell column 4 and is cut into cell runs 4..9 and 0..8,
  // 15 pixels in all. The 64-bit counters keep the length from overflowing for extreme
  // coordinates.
  for (int64_t x = x0, left = x1 - x0 + 1; left > 0;) {
    const int64_t tx = Mod(x + rowShift, w);
    const int64_t run = std::min(w - tx, left);
    // Zero offsets stand for the ramp as SetColorRamp left it, so a run in the cell at the origin
    // needs no new call. Later runs call only when the cell changes.
    if (ramp && (x - tx != lastX || y - ty != lastY)) {
      // The ramp stays fixed in device space: move its origin with the cell.
      lastX = x - tx;
      lastY = y - ty;
      SetRamp(d, p->rampX - lastX, p->rampY - lastY);
    }
    result = t->operations.DLFillSpan(t, (int32_t)ty, (int32_t)tx, (int32_t)(tx + run - 1));
    // Running over budget does not stop the span; other failures do.
    if (result != DL_OK && result != DL_OVER_BUDGET) break;
    x += run;
    left -= run;
  }
  // Puts the ramp back at its device origin, since the next Fold assumes zero offsets and masks
  // are drawn there unfolded.
  if (ramp && (lastX != 0 || lastY != 0)) SetRamp(d, p->rampX, p->rampY);
  return result;
}

DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) { return Fold(d, y, x0, x1); }

// Each row goes through Fold by itself, because neighbouring rows can fall in different
// repetitions. Row results are not passed on.
DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                        const uint8_t* c0, const uint8_t* c1) {
  DLWalkRunRows(y, x0, x1, rows, dx0, dx1, c0, c1, [&](int64_t row, int64_t a, int64_t b) {
    Fold(d, row, a, b);
    return true;
  });
  return DL_OK;
}

DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Both corners are inclusive. The 64-bit counter lets the loop end even when y1 is INT32_MAX.
  for (int64_t y = y0; y <= y1; ++y) Fold(d, y, x0, x1);
  return DL_OK;
}

DLStatus FillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  Fwd<&DLDeviceSlots::DLFillMask>(d, bitmap, x, y);
  return DL_OK;
}

DLStatus FillRaster(DLDevice* d, DLImage* image) {
  if (image) {
    const DLRaster* r = &image->raster;
    // The flag is set before the image is forwarded, whatever the tile device then answers.
    for (int32_t i = 0; i < r->planeCount; ++i) {
      const DLPlaneKind k = r->planes[i].kind;
      if (k == DL_PLANE_ALPHA || k == 30 || k == DL_PLANE_SHAPE) P(d)->transparencyUsed = 1;
    }
  }
  return Fwd<&DLDeviceSlots::DLFillRaster>(d, image);
}

DLStatus SetColor(DLDevice* d, const uint8_t* colour) {
  if (!P(d)->colourTile) return DL_REFUSED_SETUP;
  // Stops Fold from replaying the old ramp over the new plain colour.
  P(d)->rampOn = 0;
  return Fwd<&DLDeviceSlots::DLSetColor>(d, colour);
}

DLStatus SetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy,
                      const uint8_t* base) {
  DLPattern* p = P(d);
  if (!p->colourTile) return DL_REFUSED_SETUP;
  p->rampOn = 1;
  p->rampX = x0;
  p->rampY = y0;
  // Fold needs the ramp after the caller's arrays are gone, so it is copied. Components past n,
  // and those of a null array, stay zero.
  std::memset(p->rampBase, 0, sizeof p->rampBase);
  std::memset(p->rampDx, 0, sizeof p->rampDx);
  std::memset(p->rampDy, 0, sizeof p->rampDy);
  const int32_t n = DLPatternRampComponents(p);
  for (int32_t i = 0; i < n; ++i) {
    p->rampBase[i] = base ? base[i] : 0;
    p->rampDx[i] = dx ? dx[i] : 0;
    p->rampDy[i] = dy ? dy[i] : 0;
  }
  return Fwd<&DLDeviceSlots::DLSetColorRamp>(d, x0, y0, dx, dy, base);
}

DLStatus SetPattern(DLDevice* d, DLBrushTile* tile) {
  P(d)->rampOn = 0;
  return Fwd<&DLDeviceSlots::DLSetPattern>(d, tile);
}

DLStatus Refuse(DLDevice*, const uint8_t*) { return DL_REFUSED_SETUP; }

DLStatus SetScreens(DLDevice* d, int32_t count, DLScreen** screens) {
  if (!P(d)->colourTile) {
    // The call takes over one reference per screen, so a refusal has to drop them too.
    for (int32_t i = count - 1; screens && i >= 0; --i) CoreRefReleaseIf(screens[i]);
    return DL_REFUSED_SETUP;
  }
  P(d)->rampOn = 0;
  return Fwd<&DLDeviceSlots::DLSetScreens>(d, count, screens);
}

DLStatus PushClip(DLDevice* d, DLClip* clip) {
  if (!clip) return DL_BAD_ARGUMENT;
  // Two clip stacks hold the clip, this device's and the tile device's. If the push here fails,
  // the extra reference is returned and the tile device is left alone, so the stacks stay in step.
  CoreRefAddRef(clip);  // one for the tile device
  const DLStatus st = DLDevicePushClip(d, clip);
  if (st != DL_OK) {
    CoreRefRelease(clip);
    return st;
  }
  return Fwd<&DLDeviceSlots::DLPushClip>(d, clip);
}

DLStatus PopClip(DLDevice* d) {
  DLDevicePopClip(d);
  return Fwd<&DLDeviceSlots::DLPopClip>(d);
}

DLStatus SetPaintMode(DLDevice* d, int32_t mode) {
  if (!P(d)->colourTile) return DL_REFUSED_SETUP;
  return DLFilterSetPaintMode(Tile(d), mode);
}

DLStatus SetColorSpace(DLDevice* d, DLColorSpace* space) {
  if (!P(d)->colourTile) {
    CoreRefReleaseIf(space);
    return DL_REFUSED_SETUP;
  }
  // The reference passed in goes on to the tile device and the added one is kept here. It is taken
  // before the old space is released, so setting the current space again cannot free it.
  if (space) CoreRefAddRef(space);
  CoreRefObject* old = d->colorSpace;
  d->colorSpace = space ? &space->header : nullptr;
  CoreRefReleaseIf(old);
  return Fwd<&DLDeviceSlots::DLSetColorSpace>(d, space);
}

DLStatus SetAlpha(DLDevice* d, uint8_t alpha) {
  // 255 is fully opaque and does not count as transparency.
  if (alpha != 255) P(d)->transparencyUsed = 1;
  return Fwd<&DLDeviceSlots::DLSetAlpha>(d, alpha);
}

DLStatus SetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t flag) {
  P(d)->transparencyUsed = 1;
  const PDIState* owner = static_cast<const PDIState*>(d->owner);
  DLDevice* page = owner ? owner->pageDevice : nullptr;
  // Masks are registered with the owner's page device first; if that fails, the tile device never
  // sees them.
  if (page && page->type == DL_DEVICE_PAGE) {
    if (DLStatus st = DLPageRegisterResource(reinterpret_cast<DLPage*>(page), masks, count)) return st;
  }
  return Fwd<&DLDeviceSlots::DLSetOpacityMask>(d, masks, count, flag);
}

DLStatus SetKnockout(DLDevice* d, int32_t knockout) {
  P(d)->transparencyUsed = 1;
  return Fwd<&DLDeviceSlots::DLSetKnockout>(d, knockout);
}

DLStatus SetBlendMode(DLDevice* d, uint8_t mode) {
  P(d)->transparencyUsed = 1;
  return Fwd<&DLDeviceSlots::DLSetBlendMode>(d, mode);
}

// A group device the tile device gives replaces it in the tile record; the
// drawing keeps going through the pattern device.
DLDevice* Regroup(DLDevice* d, DLDevice* next) {
  // A null result leaves the tile record as it was and is handed to the caller.
  if (!next) return nullptr;
  if (next != Tile(d)) P(d)->tile->device = next;
  return d;
}

DLDevice* BeginGroup(DLDevice* d, const DLGroupParams* params) {
  const PDIState* owner = static_cast<const PDIState*>(d->owner);
  P(d)->transparencyUsed = owner ? owner->transparencyEnabled : 0;
  DLDevice* t = Tile(d);
  return Regroup(d, t->operations.DLBeginGroup(t, params));
}

DLDevice* EndGroup(DLDevice* d) {
  P(d)->transparencyUsed = 1;
  DLDevice* t = Tile(d);
  return Regroup(d, t->operations.DLEndGroup(t));
}

DLStatus Query(DLDevice* d, int32_t kind, void* record, void*) {
  if (kind < 7 || kind > 10) return DL_BAD_ARGUMENT;
  // With transparency in use the device's fixed colour format no longer decides the answer, so the
  // contone query is used.
  if (P(d)->noFormat || P(d)->transparencyUsed) return DLQueryFormatContone(d, kind, record);
  return DLQueryFormat(d->colorFormat, kind, record);
}

DLStatus Reclaim(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }
uint32_t Checksum(DLDevice*) { return 0; }
int32_t QueryStats(DLDevice*, int32_t) { return 0; }

}  // namespace

int32_t DLPatternRampComponents(const DLPattern* p) {
  int32_t n = 1;
  if (!p->noFormat) {
    n = DLFormatComponents(p->device.colorFormat);
  } else if (p->device.colorSpace) {
    n = DLFormatComponents(reinterpret_cast<const DLColorSpace*>(p->device.colorSpace)->format);
  }
  // The bounds match the four-entry ramp arrays that the result indexes.
  return std::clamp(n, 1, 4);
}

DLDevice* DLPatternCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, DLBrushTile* tile) {
  if (!tile || !tile->device || !memory) return nullptr;
  auto* p = static_cast<DLPattern*>(PMAlloc(memory, sizeof(DLPattern), PM_CLASS_DISPLAY, PM_HERE));
  if (!p) return nullptr;
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  DLDevice* d = &p->device;
  // The null-device set-up comes first, so that the type and slots written below are the ones that
  // stand.
  DLNullDeviceInit(owner, d, colorFormat, memory);
  d->type = DL_DEVICE_PATTERN;
  p->tile = tile;
  p->colourTile = tile->multiComponent;
  p->noFormat = colorFormat == DL_FORMAT_NONE;

  using S = DLDeviceSlots;
  DLDeviceSlots& s = d->operations;
  s.DLEndPage = Fwd<&S::DLEndPage>;
  s.DLSetColor = SetColor;
  s.DLSetColorRamp = SetColorRamp;
  s.DLSetPattern = SetPattern;
  s.DLSetPatternOrigin = Fwd<&S::DLSetPatternOrigin>;
  // Refused for every tile, coloured or not.
  s.DLSetColorKeepPattern = Refuse;
  s.DLSetScreens = SetScreens;
  s.DLPushClip = PushClip;
  s.DLPopClip = PopClip;
  s.DLSetROP = [](DLDevice* dd, uint8_t rop) { return DLFilterSetROP(Tile(dd), rop); };
  s.DLSetPaintMode = SetPaintMode;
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
  s.DLSetColorSpace = SetColorSpace;
  s.DLSetHalftone = Fwd<&S::DLSetHalftone>;
  s.DLSetAlpha = SetAlpha;
  s.DLSetOpacityMask = SetOpacityMask;
  s.DLSetKnockout = SetKnockout;
  s.DLSetBlendMode = SetBlendMode;
  s.DLBeginGroup = BeginGroup;
  s.DLEndGroup = EndGroup;
  s.DLReserved = DLDeviceUnsupported;
  s.DLSetParams = DLDeviceUnsupported;
  return d;
}
