// Image and transparency helpers of the display list.
#include "core/dl/dlhelp.h"

#include <algorithm>
#include <cstring>

#include "core/pdi/pdistate.h"
#include "core/render/dlrender.h"

namespace {

// The plane's bytes: its own, or fetched into a temporary buffer (freed by
// the holder).
struct PlaneBytes {
  const uint8_t* data = nullptr;
  void* owned = nullptr;
  ~PlaneBytes() {
    if (owned) CoreFree(owned);
  }
};

// Yields the plane's bytes without exposing where they came from. A plane without a fetch callback
// is borrowed as it stands, so its data must outlive out. Otherwise the bytes go into a buffer
// that out owns, which means callers must keep out alive while they read.
DLStatus FetchPlane(PDIState* context, DLRasterPlane* plane, PMContext* memory, PlaneBytes* out) {
  if (!plane->fetch) {
    out->data = static_cast<const uint8_t*>(plane->data);
    return plane->data ? DL_OK : DL_BAD_ARGUMENT;
  }
  if (!memory || plane->size < 0) return DL_NO_MEMORY;
  // A plane of size 0 still asks for one byte, so a null result can only mean that the allocation
  // failed.
  out->owned = PMAlloc(memory, (size_t)std::max(plane->size, 1), PM_CLASS_TRANSPARENCY, PM_HERE);
  if (!out->owned) return DL_NO_MEMORY;
  // On failure data stays null, and the buffer, already recorded in owned, is freed when the
  // caller's PlaneBytes goes out of scope.
  const DLStatus st = plane->fetch(context, plane, out->owned);
  if (st != DL_OK) return st;
  out->data = static_cast<const uint8_t*>(out->owned);
  return DL_OK;
}

inline PMContext* MemoryOf(PDIState* context) { return context ? context->memory : nullptr; }

}  // namespace

// Makes a single-plane alpha raster whose samples all start at 0. The header and the samples are
// separate allocations, so they must be released as a pair with DLFreeAlphaRaster. Returns null
// for a dimension below 1, a rejected size or a failed allocation.
DLRaster* DLCreateAlphaRaster(int32_t width, int32_t height, PMContext* memory) {
  if (width < 1 || height < 1) return nullptr;
  const int64_t size = DLCheckedSize(width, height);
  if (size < 0) return nullptr;
  DLRaster* r = static_cast<DLRaster*>(PMAlloc(memory, DLRasterBytes(1), PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!r) return nullptr;
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(1));
  void* data = PMAlloc(memory, (size_t)size, PM_CLASS_TRANSPARENCY, PM_HERE);
  if (!data) {
    CoreFree(r);
    return nullptr;
  }
  std::memset(data, 0, (size_t)size);
  r->width = width;
  r->height = height;
  r->colorFormat = 0x21C7;
  r->planeCount = 1;
  r->planes[0] = DLRasterPlane{width, height, width, (int32_t)size, (int32_t)size, DL_PLANE_ALPHA, data, nullptr, 0};
  return r;
}

// Planes with null data are skipped. After DLCreateOpacityMask has taken the buffer, this frees
// just the header.
void DLFreeAlphaRaster(DLRaster* raster) {
  if (!raster) return;
  for (int i = 0; i < raster->planeCount; ++i)
    if (raster->planes[i].data) CoreFree(raster->planes[i].data);
  CoreFree(raster);
}

// Scans until the first sample that is neither 0 nor 255 and then returns DL_MISMATCH.
DLStatus DLAlphaClassify(PDIState* context, DLRasterPlane* plane, int32_t full) {
  if (!plane) return DL_BAD_ARGUMENT;
  PlaneBytes bytes;
  if (DLStatus st = FetchPlane(context, plane, MemoryOf(context), &bytes)) return st;
  bool zero = false, opaque = false;
  for (int32_t y = 0; y < plane->height; ++y) {
    const uint8_t* row = bytes.data + (int64_t)y * plane->rowBytes;
    for (int32_t x = 0; x < plane->width; ++x) {
      const uint8_t v = row[x];
      if (v == 0) {
        zero = true;
      } else if (v == 255) {
        opaque = true;
      } else {
        // Partial alpha decides the answer; a full scan finds nothing else.
        if (!full) return DL_MISMATCH;
        return DL_MISMATCH;
      }
    }
  }
  // Samples 0, 0 give DL_ALPHA_ZERO and 255, 255 give DL_ALPHA_OPAQUE. A mix such as 0, 255 sets
  // both flags and gives DL_OK, as does a plane with no samples.
  if (zero && !opaque) return DL_ALPHA_ZERO;
  if (opaque && !zero) return DL_ALPHA_OPAQUE;
  return DL_OK;
}

// Moves the sample buffer of alpha into a new mask with one reference. The caller keeps the alpha
// header and still has to free it. On failure alpha is unchanged and keeps its buffer.
DLStatus DLCreateOpacityMask(DLOpacityMask** out, DLRaster* alpha, int32_t x, int32_t y, PMContext* memory) {
  if (!out) return DL_BAD_ARGUMENT;
  *out = nullptr;
  if (!alpha || alpha->planeCount != 1) return DL_BAD_ARGUMENT;
  DLOpacityMask* m = static_cast<DLOpacityMask*>(PMAlloc(memory, DLImageBytes(1), PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!m) return DL_NO_MEMORY;
  std::memset(static_cast<void*>(m), 0, DLImageBytes(1));
  m->base.refCount = 1;
  m->base.destroy = DLImageFree;
  m->flags = 0;
  // Copies a header with room for one plane, which is why other plane counts are refused above.
  // Until the pointer in alpha is cleared below, both headers refer to the same buffer.
  std::memcpy(static_cast<void*>(&m->raster), alpha, DLRasterBytes(1));
  m->raster.x = std::max(x, 0);
  m->raster.y = std::max(y, 0);
  alpha->x = m->raster.x;
  alpha->y = m->raster.y;
  alpha->planes[0].data = nullptr;  // the mask owns the buffer now
  *out = m;
  return DL_OK;
}

// Returns a pointer to the slot inside masks, not a copy. A lone mask is returned without checking
// its position, so its slot may hold null.
DLOpacityMask** DLFindMaskForBand(DLOpacityMask** masks, int32_t count, int32_t band, int32_t bandHeight) {
  if (!masks || count < 1) return nullptr;
  if (count == 1) return masks;
  const int64_t top = (int64_t)band * bandHeight, end = top + bandHeight;
  for (int32_t i = 0; i < count; ++i) {
    const DLOpacityMask* m = masks[i];
    if (!m) continue;
    // The first mask is matched by its bottom edge, so it may start below the top of its band;
    // later ones must start exactly at the band top. With bandHeight 64, band 0 accepts a first
    // mask at y 10 with height 54, and band 1 a later mask at y 64.
    if (i == 0 ? (int64_t)m->raster.y + m->raster.height == end : (int64_t)m->raster.y == top) return &masks[i];
  }
  return nullptr;
}

// Maps image position (x, y) to an offset in the plane and fills rec so that a caller can walk on
// by adding steps instead of dividing. On -1 rec is not written.
int64_t DLImageStepSetup(const DLImage* image, const DLRasterPlane* plane, int32_t x, int32_t y, DLImageStep* rec) {
  if (!image || !plane || !rec) return -1;
  const int64_t W = image->raster.width, H = image->raster.height;
  if (W < 1 || H < 1 || plane->width < 1 || plane->height < 1) return -1;
  int32_t orientation = (int32_t)(image->flags & 3);
  int64_t b, r = plane->rowBytes;
  if (plane->kind == DL_PLANE_MASK) {
    orientation = 0;
    b = 1;
    // Offsets and steps of this kind count bits, not bytes, so a row is rowBytes * 8 long.
    r = (int64_t)plane->rowBytes * 8;
  } else if (plane->kind >= DL_PLANE_ALPHA && plane->kind <= DL_PLANE_SHAPE) {
    b = 1;
  } else {
    b = DLFormatBitsPerPixel(image->raster.colorFormat) / 8;
  }
  const int64_t w = plane->width, h = plane->height;
  // Positions times numerators in 64 bits: image sizes are the caller's.
  int64_t xStep, xNum, xDen, yStep, yNum, yDen, col, row;
  switch (orientation) {
    case 0:
      xStep = b, xNum = w, xDen = W, yStep = r, yNum = h, yDen = H;
      col = x * w / W, row = y * h / H;
      break;
    case 1:
      // In orientations 1 and 3 image x runs along plane rows, so the x step is the row stride and
      // its numerator is the plane height. Negative steps walk the plane backwards.
      xStep = r, xNum = h, xDen = W, yStep = -b, yNum = w, yDen = H;
      row = x * h / W, col = w - 1 - y * w / H;
      break;
    case 2:
      xStep = -b, xNum = w, xDen = W, yStep = -r, yNum = h, yDen = H;
      col = w - 1 - x * w / W, row = h - 1 - y * h / H;
      break;
    default:
      xStep = -r, xNum = h, xDen = W, yStep = b, yNum = w, yDen = H;
      row = h - 1 - x * h / W, col = y * w / H;
      break;
  }
  // For x of 0 or more this lies in 1 to xDen; the source moves on when it drops below 1. With w 2
  // and W 4, x 1 gives column 0 and remainder 2; subtracting 2 leaves 0, so x 2 moves to column 1.
  const int64_t xRem = xDen - ((int64_t)x * xNum) % xDen;
  const int64_t yRem = yDen - ((int64_t)y * yNum) % yDen;
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(xStep) || !fits(yStep) || !fits(xNum) || !fits(yNum) || !fits(xRem) || !fits(yRem)) return -1;
  *rec = DLImageStep{(int32_t)xStep, (int32_t)xRem, (int32_t)xDen, (int32_t)xNum,
                     (int32_t)yStep, (int32_t)yRem, (int32_t)yDen, (int32_t)yNum};
  return row * r + col * b;
}

// Draws the alpha plane, which must be the last one, into target through a temporary renderer.
// Both rasters are placed by their own x and y in shared coordinates.
DLStatus DLAlphaToMask(PDIState* context, DLImage* mask, DLRaster* target) {
  if (!mask || !target || mask->raster.planeCount < 1) return DL_BAD_ARGUMENT;
  DLRasterPlane* alpha = &(&mask->raster)->planes[mask->raster.planeCount - 1];
  if (alpha->kind != DL_PLANE_ALPHA || target->planeCount != 1 || target->colorFormat != 0) return DL_BAD_ARGUMENT;
  PlaneBytes bytes;
  if (DLStatus st = FetchPlane(context, alpha, MemoryOf(context), &bytes)) return st;
  DLDevice* r = DLRenderCreate(context, target, 0);
  if (!r) return DL_NO_MEMORY;
  const DLDeviceSlots& s = r->operations;
  // Clear, then paint every covered sample with all ones.
  r->paintMode = 3;
  s.DLSetPaintMode(r, 3);
  r->rop = 0xCC;
  s.DLSetROP(r, 0xCC);
  const uint8_t zero[4] = {0, 0, 0, 0}, ones[4] = {255, 255, 255, 255};
  s.DLSetColor(r, zero);
  // The clear must come before the colour changes to ones. Samples that no span reaches keep this
  // zero.
  s.DLFillPage(r);
  s.DLSetColor(r, ones);
  r->rop = 0xCC;
  s.DLSetROP(r, 0xCC);

  const DLRaster& m = mask->raster;
  const int64_t x0 = std::max<int64_t>(m.x, target->x), y0 = std::max<int64_t>(m.y, target->y);
  // The bounds are inclusive. A mask at x 10 with width 20 over a target at x 0 with width 16
  // gives 10 to 15. Without vertical overlap the loop is skipped and the target is just cleared.
  const int64_t x1 = std::min<int64_t>((int64_t)m.x + m.width, (int64_t)target->x + target->width) - 1;
  const int64_t y1 = std::min<int64_t>((int64_t)m.y + m.height, (int64_t)target->y + target->height) - 1;
  DLStatus result = DL_OK;
  for (int64_t y = y0; y <= y1 && result == DL_OK; ++y) {
    DLImageStep st;
    int64_t off = DLImageStepSetup(mask, alpha, (int32_t)(x0 - m.x), (int32_t)(y - m.y), &st);
    if (off < 0) {
      result = DL_BAD_ARGUMENT;
      break;
    }
    int64_t rem = st.xRemainder;
    int64_t runStart = -1;
    for (int64_t x = x0; x <= x1; ++x) {
      // Any nonzero alpha counts as covered, so 1 paints the same as 255.
      const bool on = bytes.data[off] != 0;
      if (on && runStart < 0) runStart = x;
      if (!on && runStart >= 0) {
        result = s.DLFillSpan(r, (int32_t)y, (int32_t)runStart, (int32_t)(x - 1));
        runStart = -1;
      }
      rem -= st.xNumerator;
      // A plane wider than the image can need several steps per pixel. With width 6 over 2, the
      // remainder goes from 2 to -4 and three steps bring it back to 2.
      while (rem < 1) {
        rem += st.xDenominator;
        off += st.xStep;
      }
    }
    // A run that reaches the right edge has no uncovered sample to end it, so it is drawn here.
    if (runStart >= 0 && result == DL_OK) result = s.DLFillSpan(r, (int32_t)y, (int32_t)runStart, (int32_t)x1);
  }
  CoreRefRelease(r);
  return result;
}
