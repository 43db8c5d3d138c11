// The colour-converter filter device. Transparency operations stop here and
// groups flatten into the one downstream renderer.
#include "core/page/dlcolcvt.h"

#include <algorithm>
#include <cstring>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/page/dlhelp.h"
#include "core/state/pdistate.h"

namespace {

// Implements a device that sits in front of one downstream device and converts colours and image
// planes from the source space to the target space, by way of the blend space if there is one.
// Single colours go through ConvertColour, images through FillRaster, and most other calls pass
// straight on. The source space, halftone, object type and band rows are stored by their setters
// and read by later conversions, so they must be set before the drawing they apply to. With no
// source space, colours and images go downstream unconverted.
inline DLColCvt* C(DLDevice* d) { return reinterpret_cast<DLColCvt*>(d); }
inline DLDevice* Down(DLDevice* d) { return C(d)->downstream; }
// The source space is kept in the device's own colorSpace field as a pointer to its header, the
// way SetColorSpace stores it. Null means no conversion.
inline DLColorSpace* SourceSpace(DLDevice* d) { return reinterpret_cast<DLColorSpace*>(d->colorSpace); }
inline PDIState* Owner(DLDevice* d) { return static_cast<PDIState*>(d->owner); }

// Marks a plane whose bytes FillRaster fetched into memory; ClearMarks takes it off again before
// the image is released.
constexpr uint32_t kFetchedMark = 0x4000;

// Plain forwarding to the same slot of the downstream.
template <auto Slot, typename R, typename... A>
R Forward(DLDevice* d, A... a) {
  // Only the receiver changes: the downstream's slot is called with the downstream as its device
  // and the remaining arguments as they came.
  DLDevice* n = Down(d);
  return (n->operations.*Slot)(n, a...);
}
template <auto Slot, typename... A>
DLStatus Fwd(DLDevice* d, A... a) {
  return Forward<Slot, DLStatus, A...>(d, a...);
}

// The held references are dropped before the memory that stores them is freed.
void Destroy(void* o, void*, void*, void*) {
  DLColCvt* c = static_cast<DLColCvt*>(o);
  CoreRefReleaseIf(c->downstream);
  CoreRefReleaseIf(c->targetSpace);
  CoreRefReleaseIf(c->blendSpace);
  CoreRefReleaseIf(c->halftone);
  DLDeviceFree(o);
}

// Converts one colour: through the blend space first unless direct.
DLStatus ConvertColour(DLDevice* d, const uint8_t* colour, bool direct, uint8_t* out, const uint8_t** result) {
  DLColCvt* c = C(d);
  DLColorSpace* src = SourceSpace(d);
  *result = colour;
  // Success with *result still pointing at the caller's colour, so even a null colour passes
  // through when there is no source space.
  if (!src) return DL_OK;
  // Size limits guard the fixed buffers: the source colour may take up to 16 bytes, the blend
  // colour must fit middle, and the target colour must fit the 32 bytes both callers provide.
  if (!colour || DLFormatBytesPerColour(src->format) > 16) return DL_BAD_ARGUMENT;
  uint8_t middle[32];
  const uint8_t* in = colour;
  DLColorSpace* from = src;
  // SetColorKeepPattern asks for the direct way, so its colour skips the blend space even when
  // there is one.
  if (!direct && c->blendSpace) {
    if (DLFormatBytesPerColour(c->blendSpace->format) > 32) return DL_BAD_ARGUMENT;
    if (DLStatus st = DLColMgrConvertRun(Owner(d), src, c->blendSpace, c->halftone, in, middle, 1)) return st;
    in = middle;
    from = c->blendSpace;
  }
  if (DLFormatBytesPerColour(c->targetSpace->format) > 32) return DL_BAD_ARGUMENT;
  if (DLStatus st = DLColMgrConvertRun(Owner(d), from, c->targetSpace, c->halftone, in, out, 1)) return st;
  *result = out;
  return DL_OK;
}

DLStatus SetColor(DLDevice* d, const uint8_t* colour) {
  uint8_t out[32] = {};
  const uint8_t* r = nullptr;
  // On failure the downstream is not called and keeps the colour it had.
  if (DLStatus st = ConvertColour(d, colour, false, out, &r)) return st;
  return Down(d)->operations.DLSetColor(Down(d), r);
}

DLStatus SetColorKeepPattern(DLDevice* d, const uint8_t* colour) {
  uint8_t out[32] = {};
  const uint8_t* r = nullptr;
  if (DLStatus st = ConvertColour(d, colour, true, out, &r)) return st;
  return Down(d)->operations.DLSetColorKeepPattern(Down(d), r);
}

DLStatus SetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy, const uint8_t* base) {
  if (SourceSpace(d)) return DL_OK;  // a ramp in a source space is dropped
  return Down(d)->operations.DLSetColorRamp(Down(d), x0, y0, dx, dy, base);
}

DLStatus SetObjectType(DLDevice* d, int32_t type, uint8_t flag) {
  // Kept here as well as passed on, because FillRaster hands it to the plane conversion.
  C(d)->objectType = type;
  return Down(d)->operations.DLSetObjectType(Down(d), type, flag);
}

DLStatus SetColorSpace(DLDevice* d, DLColorSpace* space) {
  // Takes over the caller's reference: the new space is stored without adding one, unlike in
  // SetHalftone. The downstream is not told.
  CoreRefReleaseIf(d->colorSpace);
  d->colorSpace = space ? &space->header : nullptr;
  return DL_OK;
}

DLStatus SetHalftone(DLDevice* d, RMData* halftone) {
  DLColCvt* c = C(d);
  // Added before the old one is released, so setting the same halftone again cannot free it in
  // between.
  if (halftone) CoreRefAddRef(halftone);
  CoreRefReleaseIf(c->halftone);
  c->halftone = halftone;
  return Down(d)->operations.DLSetHalftone(Down(d), halftone);
}

int32_t QueryStats(DLDevice*, int32_t) { return 0; }
DLStatus Zero8(DLDevice*, uint8_t) { return DL_OK; }
DLStatus Zero32(DLDevice*, int32_t) { return DL_OK; }
DLStatus DropMasks(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t) {
  return DLReleaseObjects(d, masks, count);
}

DLStatus PushClip(DLDevice* d, DLClip* clip) {
  // The clip goes on two stacks, this device's own and the downstream's, and each takes a
  // reference. The extra one is given back on the paths that stop before the downstream.
  if (clip) CoreRefAddRef(clip);
  const DLStatus st = DLDevicePushClip(d, clip);
  if (st != DL_OK) {
    CoreRefReleaseIf(clip);
    return st;
  }
  if (!Down(d)) {
    CoreRefReleaseIf(clip);
    return DL_OK;
  }
  return Down(d)->operations.DLPushClip(Down(d), clip);
}

DLStatus PopClip(DLDevice* d) {
  const DLStatus st = DLDevicePopClip(d);
  // If the device's own stack cannot pop, the downstream is left alone, so the two stacks stay
  // equally deep.
  if (st != DL_OK || !Down(d)) return st;
  return Down(d)->operations.DLPopClip(Down(d));
}

// ---- images ----

void ClearMarks(DLImage* image) {
  DLRaster* r = &image->raster;
  for (int32_t i = 0; i < r->planeCount; ++i)
    if (r->planes[i].fetchWord == (int32_t)kFetchedMark) r->planes[i].fetchWord = 0;
}

// Common failure exit of FillRaster. It uses up the source reference and drops the unfinished copy
// first, since that copy borrows the source's first raster.
DLStatus FailImage(DLImage* source, DLImage* made, DLStatus st) {
  if (made) CoreRefRelease(made);
  ClearMarks(source);
  CoreRefRelease(source);
  return st;
}

// The source rows and columns that device rows top..top+rows-1 sample (see
// DLImageStepSetup), one more on each side; an empty window when the image
// lies outside them.
void BandWindow(const DLImage* image, const DLRasterPlane& plane, int32_t top, int32_t rows, DLPlaneWindow* w) {
  const int64_t W = image->raster.width, H = image->raster.height, sw = plane.width, sh = plane.height;
  // Leaves the window as the caller set it, which is the full plane.
  if (W < 1 || H < 1) return;
  // Turns device rows into image rows, clipped to the image. With top 128, rows 128, raster y 100
  // and height 200 the range is 28 to 155.
  const int64_t y0 = std::max<int64_t>(0, (int64_t)top - image->raster.y);
  const int64_t y1 = std::min<int64_t>(H - 1, (int64_t)top + rows - 1 - image->raster.y);
  if (y1 < y0) {
    *w = DLPlaneWindow{0, -1, 0, -1};
    return;
  }
  // The band's device rows step through source rows (orientations 0 and 2)
  // or source columns (1 and 3), forwards or backwards.
  const int32_t orientation = (int32_t)(image->flags & 3);
  // The source extent that device y runs along: columns when the image is turned, rows otherwise.
  // The window's other axis is not touched.
  const int64_t n = orientation & 1 ? sw : sh;
  // Scales the rows to the source: rows 10 to 19 of an image 100 high with n = 50 give 5 to 9, and
  // 4 to 10 with the margin.
  int64_t a = y0 * n / H, b = y1 * n / H;
  // These orientations run backwards, so both ends are mirrored and swapped to keep a <= b: 5 to 9
  // becomes 40 to 44.
  if (orientation == 1 || orientation == 2) a = n - 1 - a, b = n - 1 - b, std::swap(a, b);
  a = std::max<int64_t>(0, a - 1), b = std::min<int64_t>(n - 1, b + 1);
  if (orientation & 1) w->firstColumn = (int32_t)a, w->lastColumn = (int32_t)b;
  else w->firstRow = (int32_t)a, w->lastRow = (int32_t)b;
}

// Takes over the image's reference: it is passed on with the untouched image, or released here
// after conversion or failure. A null image is refused.
DLStatus FillRaster(DLDevice* d, DLImage* image) {
  DLColCvt* c = C(d);
  if (!image) return DL_BAD_ARGUMENT;
  DLRaster* src = &image->raster;
  int32_t mask = -1, firstColour = -1;
  for (int32_t i = 0; i < src->planeCount; ++i) {
    // The mask may stand anywhere among the source planes; the first colour plane sets the sample
    // size of the output.
    if (src->planes[i].kind == DL_PLANE_MASK) mask = i;
    else if (firstColour < 0) firstColour = i;
  }
  DLColorSpace* space = SourceSpace(d);
  if (firstColour < 0 || !space) return Down(d)->operations.DLFillRaster(Down(d), image);
  PMContext* memory = d->memory;

  // Colour planes produced on demand are brought into memory first.
  for (int32_t i = 0; i < src->planeCount; ++i) {
    DLRasterPlane& p = src->planes[i];
    // The mask is left out because it is fetched later, straight into the copy's buffer.
    if (i == mask || p.kind == DL_PLANE_MASK || !p.fetch) continue;
    // A negative size counts as no memory, and a size of zero still gets one byte, so a null
    // pointer here means failure.
    void* buf = p.size >= 0 ? PMAlloc(memory, (size_t)std::max(p.size, 1), PM_CLASS_DISPLAY, PM_HERE) : nullptr;
    if (!buf) return FailImage(image, nullptr, DL_NO_MEMORY);
    if (DLStatus st = p.fetch(Owner(d), &p, buf)) {
      CoreFree(buf);
      return FailImage(image, nullptr, st);
    }
    if (p.data) CoreFree(p.data);
    p.data = buf;
    p.dataSize = p.size;
    // With fetch cleared the plane counts as being in memory and is not produced again.
    p.fetch = nullptr;
    p.fetchWord = (int32_t)kFetchedMark;
  }

  // The output format: scaled or turned images on a halftoned device are
  // converted to 8 bits and screened by the renderer; 1:1 images go straight
  // to the device depth, keeping their sub-word x position.
  const DLRasterPlane& fc = src->planes[firstColour];
  DLColorFormat f = Down(d)->colorFormat;
  const bool interleaved = DLFormatIsInterleaved(f);
  const int32_t comps = DLFormatComponents(f);
  // Also true for images that are turned at their original size, because of the orientation bits.
  const bool scaled = fc.width != src->width || fc.height != src->height || (image->flags & 3);
  int64_t rowWidth = fc.width;
  if (scaled && DLFormatBitsPerComponent(f) < 8) {
    // The widened format keeps component count, layout and polarity: a 1-bit planar CMYK device
    // gives planes of 8 bits per pixel.
    f = DLFormatMake(8, interleaved ? 8 * comps : 8, DLFormatIsAdditive(f), interleaved, comps);
  } else if (!scaled) {
    const int32_t ppw = 32 / std::max(1, std::min(32, DLFormatBitsPerPixel(f)));
    // Room for the pixels ahead of x in its 32-bit word. The double modulo keeps this positive for
    // negative x: x = -3 with 32 pixels per word adds 29.
    rowWidth += ((src->x % ppw) + ppw) % ppw;
  }
  const int64_t bits = interleaved ? DLFormatBitsPerPixel(f) : DLFormatBitsPerComponent(f);
  // Rounds up to whole 32-bit words: 100 pixels plus 29 at 1 bit make 129 bits, so 20 bytes.
  const int64_t rowBytes = ((bits * rowWidth + 31) >> 3) & ~int64_t(3);
  const int64_t size = DLCheckedSize(rowBytes, fc.height);
  const DLPlaneKind* kinds = DLPlaneKindsForFormat(f);
  const int32_t colourPlanes = DLFormatPlaneCount(f);
  // A negative size reports that the checked multiplication failed; no kinds means the format has
  // no plane layout here.
  if (size < 0 || !kinds) return FailImage(image, nullptr, DL_BAD_ARGUMENT);
  const int32_t planes = colourPlanes + (mask >= 0 ? 1 : 0);

  auto* made = static_cast<DLImage*>(PMAlloc(memory, DLImageBytes(planes), PM_CLASS_DISPLAY, PM_HERE));
  if (!made) return FailImage(image, nullptr, DL_NO_MEMORY);
  // Zeroed so that a release part way through finds null data in the planes not yet allocated.
  std::memset(static_cast<void*>(made), 0, DLImageBytes(planes));
  made->base = {1, DLImageFree};
  // The source keeps its first raster's buffers: the copy only borrows them
  // until the downstream has drawn.
  made->flags = image->flags & ~DL_IMAGE_OWNS_FIRST;
  std::memcpy(static_cast<void*>(&made->first), &image->first, sizeof(DLRaster));
  DLRaster* out = &made->raster;
  // The copy keeps the device position and size, while its planes keep the source's sample counts,
  // so scaling is left to the downstream.
  out->x = src->x;
  out->y = src->y;
  out->width = src->width;
  out->height = src->height;
  out->colorFormat = f;
  out->planeCount = (uint8_t)planes;
  for (int32_t i = 0; i < colourPlanes; ++i) {
    DLRasterPlane& p = out->planes[i];
    p = DLRasterPlane{fc.width, fc.height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, kinds[i], nullptr, nullptr, 0};
    p.data = PMAlloc(memory, (size_t)std::max<int64_t>(size, 1), PM_CLASS_DISPLAY, PM_HERE);
    if (!p.data) return FailImage(image, made, DL_NO_MEMORY);
    std::memset(p.data, 0, (size_t)size);
  }
  // In the copy the mask comes after the colour planes, wherever it stood in the source.
  if (mask >= 0) {
    const DLRasterPlane& m = src->planes[mask];
    DLRasterPlane& p = out->planes[colourPlanes];
    p = m;
    // Cleared straight after the struct copy; otherwise a failed allocation would leave the copy
    // holding the source's buffer when it is released.
    p.data = nullptr;
    if (m.data || m.fetch) {
      // Large enough for both uses: dataSize bytes are copied in, and a fetch fills the plane by
      // its size.
      const int32_t n = std::max(m.size, m.dataSize);
      p.data = n >= 0 ? PMAlloc(memory, (size_t)std::max(n, 1), PM_CLASS_DISPLAY, PM_HERE) : nullptr;
      if (!p.data) return FailImage(image, made, DL_NO_MEMORY);
      std::memset(p.data, 0, (size_t)std::max(n, 1));
      // Copy the bytes only when there are some; an on-demand plane is fetched.
      if (m.data && m.dataSize > 0) std::memcpy(p.data, m.data, (size_t)m.dataSize);
      if (m.fetch) {
        // The callback gets the copy's plane, so the source mask stays on demand. Unlike for
        // colour planes, its own status is replaced by DL_FETCH_FAILED.
        if (m.fetch(Owner(d), &p, p.data) != DL_OK) return FailImage(image, made, DL_FETCH_FAILED);
        p.fetch = nullptr;
        p.fetchWord = 0;
        p.dataSize = p.size;
      }
    }
  }

  // Starts as the whole plane; BandWindow narrows it when band rows are set, so that just the part
  // the band samples needs converting.
  DLPlaneWindow window{0, fc.height - 1, 0, fc.width - 1};
  if (c->bandRows > 0) BandWindow(image, fc, c->bandTop, c->bandRows, &window);
  const DLStatus st = DLConvertGroupPlanes(space, c->targetSpace, c->blendSpace, c->halftone, c->objectType, src, out,
                                           c->screenCount, c->screens, memory, &window);
  ClearMarks(image);
  if (st != DL_OK) return FailImage(image, made, st);
  const DLStatus drawn = Down(d)->operations.DLFillRaster(Down(d), made);
  // Released after drawing, because the copy borrows buffers from the source until then. The copy
  // itself was handed to the downstream with its reference.
  CoreRefRelease(image);
  return drawn;
}

DLDevice* SelfGroup(DLDevice* d, const DLGroupParams*) { return d; }
DLDevice* SelfEnd(DLDevice* d) { return d; }

}  // namespace

// Records the value on the device it is given, here the downstream, and calls its slot only on a
// change. A null device counts as success.
DLStatus DLFilterSetROP(DLDevice* n, uint8_t rop) {
  if (!n || n->rop == rop) return DL_OK;
  n->rop = rop;
  return n->operations.DLSetROP(n, rop);
}

DLStatus DLFilterSetPaintMode(DLDevice* n, int32_t mode) {
  if (!n || n->paintMode == mode) return DL_OK;
  n->paintMode = mode;
  return n->operations.DLSetPaintMode(n, mode);
}

DLStatus DLFilterSetParams(DLDevice* n, int32_t p0, int32_t p1, int32_t p2) {
  // A change in one of the three sends all of them.
  if (!n || (n->params[0] == p0 && n->params[1] == p1 && n->params[2] == p2)) return DL_OK;
  n->params[0] = p0;
  n->params[1] = p1;
  n->params[2] = p2;
  return n->operations.DLSetParams(n, p0, p1, p2);
}

void DLColCvtSetBandRows(DLDevice* d, int32_t top, int32_t rows) {
  // The cast to a converter is valid for this device type alone. A rows value of zero or less
  // turns the band window off.
  if (!d || d->type != DL_DEVICE_COLOR_CONVERTER) return;
  C(d)->bandTop = top;
  C(d)->bandRows = rows;
}

// Takes over the references to the downstream and both spaces, also on failure, when they are
// released here. The blend space may be null; the other two may not.
DLDevice* DLColCvtCreate(PDIState* owner, PMContext* memory, DLDevice* downstream, DLColorSpace* targetSpace,
                         DLColorSpace* blendSpace) {
  DLColCvt* c = nullptr;
  if (downstream && targetSpace && memory)
    c = static_cast<DLColCvt*>(PMAlloc(memory, sizeof(DLColCvt), PM_CLASS_DISPLAY, PM_HERE));
  if (!c) {
    CoreRefReleaseIf(downstream);
    CoreRefReleaseIf(targetSpace);
    CoreRefReleaseIf(blendSpace);
    return nullptr;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  DLDevice* d = &c->device;
  // Fills the slots with the null device's defaults, so it must run before the type, rop and slots
  // below are set; slots not replaced keep those defaults.
  DLNullDeviceInit(owner, d, targetSpace->format, memory);
  d->base = {1, Destroy};
  d->type = DL_DEVICE_COLOR_CONVERTER;
  d->rop = DL_ROP_DEFAULT;
  c->downstream = downstream;
  c->targetSpace = targetSpace;
  c->blendSpace = blendSpace;

  using S = DLDeviceSlots;
  DLDeviceSlots& s = d->operations;
  s.DLEndPage = Fwd<&S::DLEndPage>;
  s.DLSetColor = SetColor;
  s.DLSetColorRamp = SetColorRamp;
  s.DLSetPattern = Fwd<&S::DLSetPattern>;
  s.DLSetPatternOrigin = Fwd<&S::DLSetPatternOrigin>;
  s.DLSetColorKeepPattern = SetColorKeepPattern;
  s.DLSetScreens = Fwd<&S::DLSetScreens>;
  s.DLPushClip = PushClip;
  s.DLPopClip = PopClip;
  // Goes through the filter helper instead of plain forwarding, so repeated values do not reach
  // the downstream's slot.
  s.DLSetROP = [](DLDevice* dd, uint8_t rop) { return DLFilterSetROP(Down(dd), rop); };
  s.DLSetPaintMode = [](DLDevice* dd, int32_t m) { return DLFilterSetPaintMode(Down(dd), m); };
  s.DLFillMask = Fwd<&S::DLFillMask>;
  s.DLFillRect = Fwd<&S::DLFillRect>;
  s.DLFillTrapezoids = Fwd<&S::DLFillTrapezoids>;
  s.DLFillSpan = Fwd<&S::DLFillSpan>;
  s.DLFillRaster = FillRaster;
  s.DLSetObjectType = SetObjectType;
  s.DLReclaim = Fwd<&S::DLReclaim>;
  s.DLFillPage = Fwd<&S::DLFillPage>;
  s.DLGetRaster = Fwd<&S::DLGetRaster>;
  // Uses Forward directly because this slot returns a checksum, not a status.
  s.DLChecksum = Forward<&S::DLChecksum, uint32_t>;
  s.DLQuery = Fwd<&S::DLQuery>;
  s.DLQueryStats = QueryStats;
  s.DLSetColorSpace = SetColorSpace;
  s.DLSetHalftone = SetHalftone;
  // Alpha, knockout and blend mode are accepted with DL_OK and have no effect, so callers need not
  // check for transparency support.
  s.DLSetAlpha = Zero8;
  s.DLSetOpacityMask = DropMasks;
  s.DLSetKnockout = Zero32;
  s.DLSetBlendMode = Zero8;
  s.DLBeginGroup = SelfGroup;
  s.DLEndGroup = SelfEnd;
  s.DLReserved = Fwd<&S::DLReserved>;
  s.DLSetParams = [](DLDevice* dd, int32_t a, int32_t b, int32_t e) { return DLFilterSetParams(Down(dd), a, b, e); };
  return d;
}
