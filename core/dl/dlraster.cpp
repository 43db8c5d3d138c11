// Rasters the band renderers and the page device share: alpha rasters and
// contone buffers, opacity masks and their band lookup, image stepping.
#include "core/dl/dlraster.h"

#include <algorithm>
#include <cstring>

namespace {

// Plane kind of a contone buffer's colour plane; -1 for a format that is no
// blend format.
DLPlaneKind ContoneKind(DLColorFormat f) {
  // Formats of one kind can differ in bits per pixel, stored less one from bit 6 up: 0x221C7,
  // 0x265C7 and 0x267C7 carry 8, 24 and 32 and are all RGB.
  switch (f) {
    case 0x1C7: return DL_PLANE_K;
    case 0x21C7: return DL_PLANE_GREY;
    case 0x201C7: case 0x247C7: return DL_PLANE_CMY;
    case 0x221C7: case 0x265C7: case 0x267C7: return DL_PLANE_RGB;
    case 0x26BCF: return DL_PLANE_RGB16;
    case 0x301C7: case 0x347C7: return DL_PLANE_CMYK;
    case 0x321C7: case 0x367C7: return DL_PLANE_ADD4;
    default: return -1;
  }
}

}  // namespace

DLRaster* DLCreateAlphaRaster(int32_t width, int32_t height, PMContext* memory) {
  if (width < 1 || height < 1) return nullptr;
  // A negative result marks a size that cannot be used, so it is refused before anything is
  // allocated.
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
  // Rows are packed without padding, rowBytes equal to width, which DLCropOpacityMask requires.
  r->planes[0] = DLRasterPlane{width, height, width, (int32_t)size, (int32_t)size, DL_PLANE_ALPHA, data, nullptr, 0};
  return r;
}

void DLFreeAlphaRaster(DLRaster* raster) {
  if (!raster) return;
  // The loop follows planeCount, so it also serves the two-plane contone buffers. A plane whose
  // buffer has passed to a mask has null data and is skipped.
  for (int i = 0; i < raster->planeCount; ++i)
    if (raster->planes[i].data) CoreFree(raster->planes[i].data);
  CoreFree(raster);
}

DLStatus DLCreateOpacityMask(DLOpacityMask** out, DLRaster* alpha, int32_t x, int32_t y, PMContext* memory) {
  if (!out) return DL_BAD_ARGUMENT;
  *out = nullptr;
  // The mask is allocated with room for one plane, so a raster with more could not be copied
  // whole.
  if (!alpha || alpha->planeCount != 1) return DL_BAD_ARGUMENT;
  DLOpacityMask* m = static_cast<DLOpacityMask*>(PMAlloc(memory, DLImageBytes(1), PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!m) return DL_NO_MEMORY;
  std::memset(static_cast<void*>(m), 0, DLImageBytes(1));
  m->base.refCount = 1;
  m->base.destroy = DLImageFree;
  m->flags = 0;
  std::memcpy(static_cast<void*>(&m->raster), alpha, DLRasterBytes(1));
  m->raster.x = std::max(x, 0);
  m->raster.y = std::max(y, 0);
  // The source raster learns the clamped position too. Its header remains the caller's to free,
  // separately from the mask.
  alpha->x = m->raster.x;
  alpha->y = m->raster.y;
  alpha->planes[0].data = nullptr;  // the mask owns the buffer now
  *out = m;
  return DL_OK;
}

DLStatus DLCropOpacityMask(DLOpacityMask* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PMContext* memory) {
  if (!m || m->raster.planeCount != 1) return DL_BAD_ARGUMENT;
  DLRaster& r = m->raster;
  DLRasterPlane& plane = r.planes[0];
  // The copy below assumes a buffer in memory, one byte per sample and no row padding; a plane
  // with an on-demand fetch or another geometry is refused.
  if (!plane.data || plane.fetch || plane.rowBytes != r.width || plane.width != r.width || plane.height != r.height)
    return DL_BAD_ARGUMENT;
  // The sums are made in 64 bits, since position plus size could overflow 32. A mask at x 10 of
  // width 20 ends at 29; cut to 15..100 it keeps 15..29, so w is 15 and copying starts 5 bytes
  // into each row.
  int64_t left = std::max<int64_t>(x0, r.x), top = std::max<int64_t>(y0, r.y);
  int64_t right = std::min<int64_t>(x1, (int64_t)r.x + r.width - 1);
  int64_t bottom = std::min<int64_t>(y1, (int64_t)r.y + r.height - 1);
  // A miss keeps the top left sample, so the mask never gets an empty side.
  if (left > right || top > bottom) {
    left = right = r.x;
    top = bottom = r.y;
  }
  const int32_t w = (int32_t)(right - left + 1), h = (int32_t)(bottom - top + 1);
  // The kept rectangle lies inside the mask, so equal sides mean an equal rectangle and there is
  // nothing to cut.
  if (w == r.width && h == r.height) return DL_OK;
  const int64_t size = (int64_t)w * h;
  // The new buffer is obtained before the old one is freed, which leaves the mask unchanged on
  // failure.
  auto* data = static_cast<uint8_t*>(PMAlloc(memory, (size_t)size, PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!data) return DL_NO_MEMORY;
  const uint8_t* from = static_cast<const uint8_t*>(plane.data) + (top - r.y) * r.width + (left - r.x);
  for (int32_t y = 0; y < h; ++y) std::memcpy(data + (int64_t)y * w, from + (int64_t)y * r.width, (size_t)w);
  CoreFree(plane.data);
  r.x = (int32_t)left;
  r.y = (int32_t)top;
  r.width = w;
  r.height = h;
  plane = DLRasterPlane{w, h, w, (int32_t)size, (int32_t)size, plane.kind, data, nullptr, 0};
  return DL_OK;
}

DLOpacityMask** DLFindMaskForBand(DLOpacityMask** masks, int32_t count, int32_t band, int32_t bandHeight) {
  if (!masks || count < 1) return nullptr;
  // A single mask is returned without comparing positions, whichever band is asked for.
  if (count == 1) return masks;
  const int64_t top = (int64_t)band * bandHeight, end = top + bandHeight;
  for (int32_t i = 0; i < count; ++i) {
    const DLOpacityMask* m = masks[i];
    if (!m) continue;
    // The first mask is matched by its bottom edge, so it may start below the top of its band;
    // later ones are matched by their top. For band 2 of height 100, the first must end at 300,
    // the others start at 200.
    if (i == 0 ? (int64_t)m->raster.y + m->raster.height == end : (int64_t)m->raster.y == top) return &masks[i];
  }
  return nullptr;
}

int64_t DLImageStepSetup(const DLImage* image, const DLRasterPlane* plane, int32_t x, int32_t y, DLImageStep* rec) {
  if (!image || !plane || !rec) return -1;
  const int64_t W = image->raster.width, H = image->raster.height;
  if (W < 1 || H < 1 || plane->width < 1 || plane->height < 1) return -1;
  int32_t orientation = (int32_t)(image->flags & 3);
  int64_t b, r = plane->rowBytes;
  // In a 1-bit plane one pixel is one bit, so the steps and the returned offset count bits, and
  // the orientation flags are ignored.
  if (plane->kind == DL_PLANE_MASK) {
    orientation = 0;
    b = 1;
    r = (int64_t)plane->rowBytes * 8;
  } else if (plane->kind >= DL_PLANE_ALPHA && plane->kind <= DL_PLANE_SHAPE) {
    b = 1;
  } else {
    b = DLFormatBitsPerPixel(image->raster.colorFormat) / 8;
  }
  const int64_t w = plane->width, h = plane->height;
  // Positions times numerators in 64 bits: image sizes are the caller's.
  int64_t xStep, xNum, xDen, yStep, yNum, yDen, col, row;
  // Odd orientations swap the axes: walking along a device row then moves through source rows, so
  // xStep is a row stride. Mirrored directions start at the far edge and step backwards.
  switch (orientation) {
    case 0:
      xStep = b, xNum = w, xDen = W, yStep = r, yNum = h, yDen = H;
      col = x * w / W, row = y * h / H;
      break;
    case 1:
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
  // For x of 0 or more the remainder lies in 1..xDen and continues the division that gave the
  // start. With 3 source pixels over 6 device pixels, x = 3 gives column 1 and remainder 6 - 9 % 6
  // = 3; the next pixel brings it to 0, so the source moves to column 2, as 4 * 3 / 6 does.
  const int64_t xRem = xDen - ((int64_t)x * xNum) % xDen;
  const int64_t yRem = yDen - ((int64_t)y * yNum) % yDen;
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(xStep) || !fits(yStep) || !fits(xNum) || !fits(yNum) || !fits(xRem) || !fits(yRem)) return -1;
  *rec = DLImageStep{(int32_t)xStep, (int32_t)xRem, (int32_t)xDen, (int32_t)xNum,
                     (int32_t)yStep, (int32_t)yRem, (int32_t)yDen, (int32_t)yNum};
  return row * r + col * b;
}

void DLImageGatherRow(const uint8_t* data, int64_t bytes, int64_t offset, int32_t remainder, const DLImageStep& st,
                      uint8_t* out, int32_t count) {
  // The remainder stays in 1..xDenominator, so after the whole steps of the
  // numerator at most one more is due per pixel: the same walk as stepping
  // one source pixel at a time while the remainder is below 1.
  const int64_t den = st.xDenominator, step = st.xStep;
  int64_t off = offset, rem = remainder;
  // States outside the usual range take the plain walk. Its den > 0 test keeps the inner loop from
  // running forever.
  if (den < 1 || st.xNumerator < 0 || rem < 1 || rem > den) {
    for (int32_t c = 0; c < count; ++c) {
      out[c] = uint64_t(off) < uint64_t(bytes) ? data[off] : 0;
      rem -= st.xNumerator;
      while (rem < 1 && den > 0) {
        rem += den;
        off += step;
      }
    }
    return;
  }
  // For numerator 5 and denominator 2, each pixel moves 2 whole steps and leaves 1 to subtract
  // from the remainder, so every second pixel takes a third step: 5 steps per 2 pixels.
  const int64_t whole = st.xNumerator / den * step, frac = st.xNumerator % den;
  if (frac == 0 && whole == 1) {
    // Sample for pixel: the row's bytes as they are, zero outside.
    int32_t c = 0;
    // The unsigned cast turns a negative offset into a huge one, so one comparison covers both
    // ends of the data.
    for (; c < count && uint64_t(off + c) >= uint64_t(bytes); ++c) out[c] = 0;
    if (c < count && off + c >= 0) {
      // The copy stops at the end of the data or of the row, whichever comes first.
      const int32_t n = int32_t(std::min<int64_t>(count - c, bytes - (off + c)));
      std::memcpy(out + c, data + off + c, size_t(n));
      c += n;
    }
    for (; c < count; ++c) out[c] = 0;
    return;
  }
  for (int32_t c = 0; c < count; ++c) {
    out[c] = uint64_t(off) < uint64_t(bytes) ? data[off] : 0;
    rem -= frac;
    off += whole;
    const bool carry = rem < 1;
    rem += carry ? den : 0;
    off += carry ? step : 0;
  }
}

DLRaster* DLCreateContoneBuffer(DLColorSpace* space, int32_t x, int32_t y, int32_t width, int32_t height,
                                PMContext* memory) {
  if (!space || !memory || width < 1 || height < 1) return nullptr;
  const DLPlaneKind kind = ContoneKind(space->format);
  if (kind < 0) return nullptr;
  const int64_t rowBytes = DLCheckedSize(width, DLFormatBytesPerColour(space->format));
  const int64_t size = rowBytes < 0 ? -1 : DLCheckedSize(rowBytes, height);
  const int64_t alphaSize = DLCheckedSize(width, height);
  if (size < 0 || alphaSize < 0) return nullptr;
  // Running out of memory must come back as null here, so the context's setting is changed for
  // these allocations and restored before either exit.
  const int previous = PMSetNoFatal(memory, 1);
  auto* r = static_cast<DLRaster*>(PMAlloc(memory, DLRasterBytes(2), PM_CLASS_DISPLAY, PM_HERE));
  // Each allocation is tried only if the one before succeeded, so a null alpha stands for a
  // failure of any of the three.
  void* colour = r ? PMAlloc(memory, (size_t)std::max<int64_t>(size, 1), PM_CLASS_DISPLAY, PM_HERE) : nullptr;
  void* alpha = colour ? PMAlloc(memory, (size_t)std::max<int64_t>(alphaSize, 1), PM_CLASS_DISPLAY, PM_HERE) : nullptr;
  PMSetNoFatal(memory, previous);
  if (!alpha) {
    if (colour) CoreFree(colour);
    if (r) CoreFree(r);
    return nullptr;
  }
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(2));
  r->x = x;
  r->y = y;
  r->width = width;
  r->height = height;
  r->colorFormat = space->format;
  r->planeCount = 2;
  r->planes[0] = DLRasterPlane{width, height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, kind, colour, nullptr, 0};
  r->planes[1] =
      DLRasterPlane{width, height, width, (int32_t)alphaSize, (int32_t)alphaSize, DL_PLANE_ALPHA, alpha, nullptr, 0};
  return r;
}
