// Image bands: spans filled from the window of decoded source rows, wrapped
// as raster objects for the device, and the span tables released at the end.
#include <algorithm>
#include <cstring>

#include "core/img/img.h"
#include "core/img/imgutil.h"
#include "core/pdi/pdidevice.h"

void IMGClearBitRange(uint32_t* row, int32_t first, int32_t last) {
  if (!row || first < 0 || last < first) return;
  const int32_t fw = first >> 5, lw = last >> 5;
  const uint32_t head = 0xFFFFFFFFu >> (first & 31);        // pixels first.. of the first word
  const uint32_t tail = 0xFFFFFFFFu << (31 - (last & 31));  // pixels ..last of the last word
  if (fw == lw) {
    row[fw] &= ~(head & tail);
    return;
  }
  row[fw] &= ~head;
  for (int32_t w = fw + 1; w < lw; ++w) row[w] = 0;
  row[lw] &= ~tail;
}

namespace {

bool HasBuffers(const IMGSpan* s) {
  if (s->mask || s->alpha) return true;
  for (int32_t i = 0; i < IMG_MAX_PLANES; ++i)
    if (s->planes[i]) return true;
  return false;
}

// Frees whatever buffers a span still holds: planes last first, then the
// mask and the alpha buffer.
void FreeSpanBuffers(IMGImageDesc* im, IMGSpan* s) {
  for (int32_t i = IMG_MAX_PLANES - 1; i >= 0; --i) {
    if (s->planes[i]) im->free(s->planes[i], PM_HERE);
    s->planes[i] = nullptr;
  }
  s->planeCount = 0;
  if (s->mask) im->free(s->mask, PM_HERE);
  s->mask = nullptr;
  if (s->alpha) im->free(s->alpha, PM_HERE);
  s->alpha = nullptr;
}

// A zeroed buffer of rows x rowBytes bytes from the image's allocator; null
// when the size is not positive, does not fit the core heap or the
// allocation fails.
uint8_t* ZeroedBuffer(IMGImageDesc* im, int64_t rowBytes, int64_t rows) {
  const int64_t size = DLCheckedSize(rowBytes, rows);
  if (size <= 0) return nullptr;
  auto* p = static_cast<uint8_t*>(im->alloc(im->allocContext, size_t(size), PM_HERE));
  if (p) std::memset(p, 0, size_t(size));
  return p;
}

// Allocates and prepares the buffers of one span and runs the row driver.
// 0 done, 1 out of memory or refused mask fill, -1 refused by spanDone.
int32_t FillSpan(PDIState* state, IMGImageDesc* im, IMGSpan* s, int32_t v, int32_t firstRow) {
  const bool direct = (s->flags & IMG_SPAN_DIRECT) != 0;
  int64_t w;
  if (direct) {
    w = int64_t(s->srcX1) - s->srcX0 + 1;
    s->rows = s->srcY1 - s->srcY0 + 1;
  } else {
    w = int64_t(s->devX1) - s->devX0 + 1;
    s->rows = s->devY1 - s->devY0 + 1;
    // 24-bit pixels are held in 32-bit words on the device side.
    if (DLFormatIsInterleaved(im->format) && DLFormatBitsPerPixel(im->format) == 24)
      im->format = (im->format & ~(0x7F << 6)) | ((32 - 1) << 6);
  }
  const int64_t devW = int64_t(s->devX1) - s->devX0 + 1, devH = int64_t(s->devY1) - s->devY0 + 1;

  int64_t planeSize = 0, alphaSize = 0;
  if (s->flags & IMG_SPAN_COLOUR) {
    if (im->sampleMode == 4) {
      const int32_t n = std::clamp(im->channels, 1, 16);
      const DLColorFormat old = im->format;
      im->format = DLFormatMake(8, 8 * n, DLFormatIsAdditive(old), DLFormatComponents(old) > 1, n);
      if (int64_t(im->maskWidth) * im->maskHeight != 0) {
        alphaSize = DLCheckedSize(s->rows, w);
        s->alphaRowBytes = int32_t(w);
      }
    }
    const int32_t extra = int32_t(std::min<uint32_t>(im->extraChannels, IMG_MAX_PLANES));
    const int32_t count = DLFormatIsInterleaved(im->format) ? extra + 1 : extra + im->channels;
    s->planeCount = int16_t(std::clamp(count, 0, IMG_MAX_PLANES));
    if (!direct) s->rowBytes = int32_t(DLRowBytesWords(DLFormatBitsPerPixel(im->format), w));
    planeSize = DLCheckedSize(s->rowBytes, s->rows);
  }

  if (v == 0 || (s->flags & IMG_SPAN_MASK)) {
    s->flags |= IMG_SPAN_MASK;
    s->maskRowBytes = int32_t(DLRowBytesWords(1, devW));
    s->mask = reinterpret_cast<uint32_t*>(ZeroedBuffer(im, s->maskRowBytes, devH));
    if (!s->mask) {
      FreeSpanBuffers(im, s);
      return 1;
    }
  }
  if (s->flags & IMG_SPAN_COLOUR) {
    for (int32_t i = 0; i < s->planeCount; ++i) {
      s->planes[i] = ZeroedBuffer(im, planeSize, 1);
      if (!s->planes[i]) {
        FreeSpanBuffers(im, s);
        return 1;
      }
    }
    if (alphaSize > 0) {
      s->alpha = ZeroedBuffer(im, alphaSize, 1);
      if (!s->alpha) {
        FreeSpanBuffers(im, s);
        return 1;
      }
    }
  }
  if (s->mask) {
    if (v == 0) {
      if (im->maskFill && im->maskFill(state, im, s) != 0) return 1;
    } else {
      std::memset(s->mask, 0xFF, size_t(s->maskRowBytes) * size_t(devH));
    }
  }
  state->imageState.rowDriver(&state->imageState, s, firstRow);
  if (s->alpha && s->mask) {
    // The alpha buffer carries the coverage from here on.
    im->free(s->mask, PM_HERE);
    s->mask = nullptr;
    s->maskRowBytes = 0;
  }
  if (im->spanDone && im->spanDone(state, im, s, 0) != 1) return -1;
  return 0;
}

}  // namespace

int32_t IMGNextBand(PDIState* state, IMGImageDesc* im, int32_t firstRow, int32_t* next) {
  IMGRefreshRowState(state, im);
  int32_t dummy = 0;
  if (!next) next = &dummy;
  *next = im->maxSpanRows;
  if (im->sampleMode != 1) {
    const int32_t bpc = DLFormatBitsPerComponent(im->format);
    if (bpc == 2 || bpc == 4) im->format = IMGFormatWiden8(im->format);
  }
  if (!im->spans) {
    if (im->height <= firstRow + 1) *next = 0;
    return 0;
  }
  // An image with spans but nothing to fill them with cannot be drawn.
  if (!state->imageState.rowDriver) {
    *next = 0;
    return -1;
  }
  const int64_t last = int64_t(firstRow) + im->maxSpanRows - 1;
  int32_t prevY1 = -1;
  for (IMGSpan* s = im->spans; s; s = s->next) {
    const int32_t before = prevY1;
    prevY1 = s->srcY1;
    // A span whose first rows have already left the window can no longer be
    // filled: its converter would read rows the window does not hold.
    if (HasBuffers(s) || s->srcY1 < firstRow || s->srcY0 < firstRow) continue;
    if (last < s->srcY0) {
      if (before < im->height && s->srcY0 < im->height) return 0;
      *next = 0;
      return 0;
    }
    if (s->flags & IMG_SPAN_HANDED) continue;
    if (last < s->srcY1) {
      // Move the window up to the span's first row; a span taller than the
      // window could never be held and ends the image.
      *next = std::max(0, s->srcY0 - firstRow);
      if (before < im->height && s->srcY0 < im->height) return 0;
      *next = 0;
      return 0;
    }
    int32_t v = 1;
    if (im->clipTest) v = im->clipTest(state, s->devX0, s->devY0, s->devX1, s->devY1);
    if (v == -1) continue;
    if (!im->alphaRows && (im->flags & IMG_DEVICE_CLIPS)) v = 1;
    if (const int32_t rc = FillSpan(state, im, s, v, firstRow)) return rc;
  }
  *next = 0;
  return 0;
}

DLImage* IMGMakeRaster(PDIState* state, DLColorFormat format, int32_t xScale, int32_t yScale, IMGSpan* span,
                       int32_t force1Bit, int32_t direct) {
  if (!state || !span) return nullptr;
  const bool hasMask = span->mask != nullptr, hasAlpha = span->alpha != nullptr;
  const int32_t colourPlanes = (span->flags & IMG_SPAN_COLOUR) ? std::clamp<int32_t>(span->planeCount, 0, IMG_MAX_PLANES) : 0;

  if (!force1Bit) {
    const int32_t bpc = DLFormatBitsPerComponent(format);
    if (bpc == 2 || bpc == 4) {
      const bool inter = DLFormatIsInterleaved(format);
      format = DLFormatMake(8, inter ? 32 : 8, DLFormatIsAdditive(format), inter, DLFormatComponents(format));
    }
  }
  // The plane records the format describes may outnumber the span's
  // buffers (they are filled in one call): leave room for them all.
  const int32_t described = colourPlanes > 0 ? std::max(colourPlanes, DLFormatPlaneCount(format)) : 0;
  const int32_t records = std::max(described, colourPlanes + (hasMask ? 1 : 0) + (hasAlpha ? 1 : 0));
  const size_t bytes = DLImageBytes(records);
  auto* image = static_cast<DLImage*>(PDIAlloc(state->memory, bytes, PM_CLASS_DISPLAY, PM_HERE));
  if (!image) return nullptr;
  std::memset(static_cast<void*>(image), 0, bytes);

  uint32_t rotation = 0;
  if (span->flags & IMG_SPAN_DIRECT) rotation = ((span->flags & IMG_SPAN_ROTATION) >> 6) & 3;
  image->flags = rotation | (direct ? 8u : 0u);

  DLRaster* r = &image->raster;
  const int32_t boxW = span->devX1 - span->devX0 + 1, boxH = span->devY1 - span->devY0 + 1;
  r->x = int32_t(int64_t(xScale) * span->devX0 - state->device.originX);
  r->y = int32_t(int64_t(yScale) * span->devY0 - state->device.originY);
  r->width = int32_t(int64_t(xScale) * boxW);
  r->height = int32_t(int64_t(yScale) * boxH);

  int32_t pw, ph;
  if (span->flags & IMG_SPAN_DIRECT) {
    const bool turned = rotation == 1 || rotation == 3;
    pw = std::min(span->srcX1 - span->srcX0 + 1, turned ? r->height : r->width);
    ph = std::min(span->srcY1 - span->srcY0 + 1, turned ? r->width : r->height);
  } else {
    pw = xScale ? r->width / xScale : 0;
    ph = yScale ? r->height / yScale : 0;
  }
  r->colorFormat = format;
  if (force1Bit || (DLFormatComponents(format) == 1 && DLFormatBitsPerPixel(format) == 1)) image->flags |= 4;

  int32_t n = 0;
  if (colourPlanes > 0) {
    if (DLRasterSetPlanes(r, pw, ph, span->rowBytes, reinterpret_cast<void* const*>(span->planes)) != DL_OK) {
      CoreFree(image);
      return nullptr;
    }
    // Buffers beyond the format's planes (extra channels) travel with the
    // object, described like the first plane, so that its destroy frees them.
    for (int32_t i = DLFormatPlaneCount(format); i < colourPlanes; ++i) {
      r->planes[i] = r->planes[0];
      r->planes[i].data = span->planes[i];
    }
    n = colourPlanes;
  }
  if (hasMask) {
    DLRasterPlane& m = r->planes[n++];
    // The mask is in device orientation and holds the span's device rows.
    const bool rotated = (span->flags & IMG_SPAN_ROTATION) != 0;
    m.width = rotated ? boxW : pw;
    m.height = rotated ? boxH : std::min(ph, boxH);
    m.rowBytes = span->maskRowBytes;
    m.size = m.dataSize = int32_t(std::max<int64_t>(0, DLCheckedSize(span->maskRowBytes, m.height)));
    m.kind = DL_PLANE_MASK;
    m.data = span->mask;
  }
  if (hasAlpha) {
    DLRasterPlane& a = r->planes[n++];
    a.width = pw;
    a.height = ph;
    a.rowBytes = span->alphaRowBytes;
    a.size = a.dataSize = int32_t(std::max<int64_t>(0, DLCheckedSize(span->rows, span->alphaRowBytes)));
    a.kind = DL_PLANE_ALPHA;
    a.data = span->alpha;
  }
  r->planeCount = uint8_t(n);

  if (!state->device.device) PDICreateDevice(state);
  if (!state->device.device) {
    CoreFree(image);
    return nullptr;
  }
  image->base.refCount = 1;
  image->base.destroy = DLImageFree;
  span->flags |= IMG_SPAN_HANDED;
  for (uint8_t*& p : span->planes) p = nullptr;
  span->mask = nullptr;
  span->alpha = nullptr;
  return image;
}

void IMGFreeBands(void*, IMGImageDesc* im) {
  if (!im) return;
  // Buffers still attached to a span (filled but never handed over) go with
  // the tables rather than being lost.
  auto release = [](IMGImageDesc* image) {
    if (!image->spanBlock) {
      image->spans = nullptr;
      return;
    }
    IMGSpan* spans = IMGSpanBlockSpans(image->spanBlock);
    const int32_t count = static_cast<IMGSpanBlock*>(image->spanBlock)->count;
    for (int32_t i = 0; i < count; ++i) FreeSpanBuffers(image, &spans[i]);
    image->free(image->spanBlock, PM_HERE);
    image->spans = nullptr;
    image->spanBlock = nullptr;
  };
  if (im->linked && im->linked != im) release(im->linked);
  release(im);
}
