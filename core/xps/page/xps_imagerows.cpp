// Image rows: the row cache of tiled brushes, the rows converted into the
// device's colour space, the ring of band rows the image front end samples,
// the rasters it makes sent to the device, and the close after every draw.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/ccm/csspaces.h"
#include "core/ccm/rminfo.h"
#include "core/img/img.h"
#include "core/pdi/pdidevice.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_imagebrush.h"
#include "core/xps/xps_job.h"

#define SOURCE "xps\\xps_imagerows"
// A macro rather than a function, so that __LINE__ records the line of the failing check.
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// The row and finish callbacks receive only the decoded image, so owner must point back to the
// brush that holds the cache.
XPSImageBrush* BrushOf(XPSDecodedImage* im) { return static_cast<XPSImageBrush*>(im->owner); }

// Bytes of one decoded colour row: packed bits or one byte per sample.
uint64_t DecodedRowBytes(const XPSDecodedImage* im) {
  // Packed rows round up to whole bytes: 10 pixels of one component give (10 + 7) / 8 = 2 bytes.
  // The width is widened to 64 bits first, so adding 7 cannot wrap.
  if (im->bitsPerComponent == 1) return (uint64_t(im->width) + 7) / 8 * std::max<uint64_t>(1, im->components);
  return uint64_t(im->width) * im->components;
}

// Frees the rows and the kept profile and returns the cache to its empty state. The disabled mark
// is left alone, so a brush that was refused a cache stays without one.
void DropCache(XPSImageRowCache* c) {
  if (c->base) CoreHeapFree(c->base);
  if (c->alphaBase) CoreHeapFree(c->alphaBase);
  if (c->profile) CoreHeapFree(c->profile);
  c->base = c->alphaBase = c->cursor = c->alphaCursor = nullptr;
  c->profile = nullptr;
  c->profileSize = 0;
  c->rows = 0;
  c->cached = 0;
  c->delivered = 0;
}

// Cached mode: rows come from the cache.
int32_t CacheRead(XPSDecodedImage* im) {
  XPSImageBrush* b = BrushOf(im);
  XPSImageRowCache* c = &b->cache;
  if (c->rows >= im->height) {
    REPORT(b->brush.job, XPS_E_DATA_VALUE, "CACHEread overrun in image \"%s\"", XPSText(im->imageName));
    return XPS_E_DATA_VALUE;
  }
  // Hands out pointers into the cache itself, without a copy. The alpha cursor is stepped only
  // when alpha rows exist, so it stays NULL for images without them.
  im->row = c->cursor;
  im->alphaRow = c->alphaCursor;
  c->cursor += c->rowBytes;
  if (c->alphaCursor) c->alphaCursor += c->alphaRowBytes;
  ++c->rows;
  c->delivered = 1;
  return 0;
}

// Serves both to start a replay and as the finish operation of a cached image. It puts the cursors
// back to the first row and installs itself and CacheRead again, so each tile reads the same rows
// from the top.
void CacheRewind(XPSDecodedImage* im) {
  XPSImageRowCache* c = &BrushOf(im)->cache;
  c->cursor = c->base;
  c->alphaCursor = c->alphaBase;
  c->rows = 0;
  c->delivered = 0;
  im->row = im->alphaRow = nullptr;
  im->readRow = CacheRead;
  im->finish = CacheRewind;
}

// Filling: every row the decoder delivers is kept.
int32_t CacheFill(XPSDecodedImage* im) {
  XPSImageBrush* b = BrushOf(im);
  XPSImageRowCache* c = &b->cache;
  if (c->rows >= im->height) {
    REPORT(b->brush.job, XPS_E_DATA_VALUE, "CACHEfill overrun in image \"%s\"", XPSText(im->imageName));
    return XPS_E_DATA_VALUE;
  }
  // A decoder error or end of data returns before anything is stored or counted. The row count
  // then stays below the height, which is how CacheFillFinish recognises an incomplete cache.
  if (int32_t rc = c->decoderReadRow(im)) return rc;
  c->delivered = 1;
  // A row without colour is kept as zeros and, below, one without alpha as 255, the same alpha
  // that StoreRow fills in. The cursors move by a full row either way, so row k always starts at k
  // times the row size.
  if (im->row) memcpy(c->cursor, im->row, size_t(c->rowBytes));
  else memset(c->cursor, 0, size_t(c->rowBytes));
  c->cursor += c->rowBytes;
  if (c->alphaCursor) {
    if (im->alphaRow) memcpy(c->alphaCursor, im->alphaRow, size_t(c->alphaRowBytes));
    else memset(c->alphaCursor, 255, size_t(c->alphaRowBytes));
    c->alphaCursor += c->alphaRowBytes;
  }
  ++c->rows;
  return 0;
}

// The decoder is finished: a complete cache serves every later draw, an
// incomplete one is dropped and the next draw decodes again.
void CacheFillFinish(XPSDecodedImage* im) {
  XPSImageBrush* b = BrushOf(im);
  XPSImageRowCache* c = &b->cache;
  // The decoder's own finish runs first, while its saved pointer is still there. Only afterwards
  // are the image's operations replaced by those of the cache, or cleared.
  if (c->decoderFinish) c->decoderFinish(im);
  c->decoderReadRow = nullptr;
  c->decoderFinish = nullptr;
  if (c->rows == im->height) {
    c->cached = 1;
    CacheRewind(im);
  } else {
    DropCache(c);
    im->readRow = nullptr;
    im->finish = nullptr;
  }
}

}  // namespace

// Puts CacheFill and CacheFillFinish in front of the decoder's operations, so the first draw fills
// the cache as a side effect of reading. It needs a decoder that is already set up, and does
// nothing once the brush is cached or disabled.
void XPSImageCacheSetup(XPSImageBrush* b) {
  XPSImageRowCache* c = &b->cache;
  XPSDecodedImage* im = &b->image;
  if (c->disabled || c->cached || !im->readRow) return;
  const uint64_t rowBytes = DecodedRowBytes(im);
  const uint64_t alphaBytes = im->hasAlpha ? uint64_t(im->width) : 0;
  const uint64_t total = (rowBytes + alphaBytes) * uint64_t(im->height);
  // The limit covers colour and alpha together. A 2000 x 1000 image with three components and
  // alpha needs 8,000,000 bytes and fits below 8,388,608; at 3000 x 1000 the colour alone takes
  // 9,000,000, so the brush is disabled and each tile decodes again.
  if (rowBytes == 0 || im->height == 0 || total > XPS_IMAGE_CACHE_LIMIT) {
    c->disabled = 1;
    return;
  }
  PMContext* memory = b->brush.job->memoryContext;
  DropCache(c);
  c->base = static_cast<uint8_t*>(CoreHeapAlloc(memory, size_t(rowBytes * im->height), PM_CLASS_DISPLAY, PM_HERE));
  if (c->base && alphaBytes)
    c->alphaBase = static_cast<uint8_t*>(CoreHeapAlloc(memory, size_t(alphaBytes * im->height), PM_CLASS_DISPLAY, PM_HERE));
  // Colour and alpha are cached together or not at all. Running out of memory is reported but does
  // not stop the draw: the decoder's operations have not been replaced yet, so rows still come
  // straight from it.
  if (!c->base || (alphaBytes && !c->alphaBase)) {
    REPORT(b->brush.job, XPS_E_MEMORY, "Could not allocate memory for data cache for image \"%s\"", XPSText(im->imageName));
    DropCache(c);
    c->disabled = 1;
    return;
  }
  // Later tiles come from the cache and never see the decoder's profile:
  // keep a copy so that they get the same colours as the first.
  if (im->profileEmbedded && im->profileEmbeddedSize) {
    c->profile = static_cast<uint8_t*>(CoreHeapAlloc(memory, im->profileEmbeddedSize, PM_CLASS_DISPLAY, PM_HERE));
    if (c->profile) {
      memcpy(c->profile, im->profileEmbedded, im->profileEmbeddedSize);
      c->profileSize = im->profileEmbeddedSize;
    }
  }
  c->rowBytes = rowBytes;
  c->alphaRowBytes = alphaBytes;
  c->cursor = c->base;
  c->alphaCursor = c->alphaBase;
  c->rows = 0;
  // The operations are swapped last, after every early return, so CacheFill never runs without its
  // buffers and row sizes in place.
  c->decoderReadRow = im->readRow;
  c->decoderFinish = im->finish;
  im->readRow = CacheFill;
  im->finish = CacheFillFinish;
}

void XPSImageCacheRestoreProfile(XPSImageBrush* b) {
  XPSImageRowCache* c = &b->cache;
  XPSDecodedImage* im = &b->image;
  // XPSImageClose frees the image's profile after every draw, so a cached draw starts without one.
  // A profile that is already present is kept.
  if (!c->cached || !c->profile || im->profileEmbedded) return;
  // The image gets its own copy because XPSImageClose frees it; the cache's copy has to survive
  // for the next tile.
  im->profileEmbedded = static_cast<uint8_t*>(
      CoreHeapAlloc(b->brush.job->memoryContext, c->profileSize, PM_CLASS_DISPLAY, PM_HERE));
  if (!im->profileEmbedded) return;
  memcpy(im->profileEmbedded, c->profile, c->profileSize);
  im->profileEmbeddedSize = c->profileSize;
}

void XPSImageCacheFree(XPSImageBrush* b) { DropCache(&b->cache); }

// ---------------------------------------------------------------- rasters

namespace {

bool SpanHasBuffers(const IMGSpan* s) {
  if (s->mask || s->alpha) return true;
  for (uint8_t* p : s->planes)
    if (p) return true;
  return false;
}

// Each pointer is cleared after it is freed, so SpanHasBuffers then reports the span as empty and
// the emit loops pass over it.
void FreeSpanBuffers(IMGImageDesc* d, IMGSpan* s) {
  for (uint8_t*& p : s->planes) {
    if (p) d->free(p, PM_HERE);
    p = nullptr;
  }
  if (s->mask) d->free(s->mask, PM_HERE);
  s->mask = nullptr;
  if (s->alpha) d->free(s->alpha, PM_HERE);
  s->alpha = nullptr;
}

// The device's rop field mirrors the last code sent, so the device is called only when the code
// changes.
void SetRop(DLDevice* device, uint8_t code) {
  if (device->rop == code) return;
  device->rop = code;
  device->operations.DLSetROP(device, code);
}

// One raster to the current device: 0, 3 without a device, 29 on failure.
int32_t SendRaster(PDIState* s, DLImage* raster, uint16_t spanFlags) {
  DLDevice* device = s->device.device;
  if (!device) {
    // Without a device nobody else takes the raster, so its reference is given up here.
    CoreRefRelease(raster);
    return 3;
  }
  const bool maskDevice = s->device.mode == 1;
  if (spanFlags & IMG_SPAN_COLOUR) SetRop(device, 0xCC);
  else if (!maskDevice) SetRop(device, 0xFC);
  const DLStatus st = device->operations.DLFillRaster(device, raster);
  if (!maskDevice) SetRop(device, DL_ROP_DEFAULT);
  return st == DL_OK ? 0 : XPS_E_DL;
}

// Makes and sends the raster of one filled span: 0 or 29.
int32_t EmitSpan(PDIState* s, IMGImageDesc* d, IMGSpan* span) {
  // The flags are copied before the span is handed to IMGMakeRaster, so SendRaster works from the
  // values the span had on entry.
  const uint16_t flags = span->flags;
  DLImage* raster = IMGMakeRaster(s, d->format, 1, 1, span, 0, (d->flags & IMG_DIRECT) ? 1 : 0);
  if (!raster) {
    // When no raster was made the buffers still belong to the span and are released here.
    FreeSpanBuffers(d, span);
    return XPS_E_DL;
  }
  const int32_t rc = SendRaster(s, raster, flags);
  // A missing device (3) counts as success: there is nothing to paint on, and the remaining rows
  // can still be read.
  return rc == 3 ? 0 : rc;
}

// The band held in the ring goes through the front end; its spans become
// rasters. 0, 28 or 29.
int32_t EmitBand(PDIState* s, XPSImageBrush* b) {
  IMGImageDesc* d = &b->desc;
  const int32_t n = b->bandRows;
  // The doubled pointer table lets the front end see n consecutive rows without wrapping. With n =
  // 8 and bandStart = 13 the table starts at entry 5; entries 5 to 12 are rows 13 to 20, and
  // entries 8 to 12 repeat slots 0 to 4.
  d->rows = b->pixarray_base + (b->bandStart % n);
  d->alphaRows = b->SMpixarray_base ? b->SMpixarray_base + (b->bandStart % n) : nullptr;
  int32_t consumed = 0;
  if (IMGNextBand(s, d, b->bandStart, &consumed) != 0) return XPS_E_IMG;
  const int64_t last = int64_t(b->bandStart) + n - 1;
  for (IMGSpan* span = d->spans; span; span = span->next) {
    if (span->flags & (IMG_SPAN_SKIP | IMG_SPAN_HANDED)) continue;
    // Only spans with something to paint and whose source rows overlap the current window,
    // bandStart to bandStart + n - 1, are sent.
    if (!SpanHasBuffers(span) || span->srcY1 < b->bandStart || span->srcY0 > last) continue;
    if (int32_t rc = EmitSpan(s, d, span)) return rc;
  }
  int32_t advance = consumed;
  // When the front end reports no rows consumed, all held rows are given up so that reading can go
  // on; past the image's end nothing moves.
  if (advance <= 0) advance = b->bandStart >= d->height ? 0 : b->rowsHeld;
  // Rows not consumed stay in their slots for the next band. With n = 8 and 6 consumed, bandStart
  // goes from 0 to 6 and rowsHeld from 8 to 2; the next row lands in slot (6 + 2) % 8 = 0, which
  // is free again.
  b->bandStart += advance;
  b->rowsHeld = std::max(0, b->rowsHeld - advance);
  return 0;
}

// 1-bit packed row to one byte per pixel: set bits (black) give 0.
void ExpandBits(const uint8_t* in, uint8_t* out, uint32_t width) {
  // The highest bit is the leftmost pixel: a byte 0xA0 at width 4 gives 0, 255, 0, 255.
  for (uint32_t x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
}

// Scratch memory for one draw, reused for every row. The destructor frees it on each return path
// of XPSImageDrawRows; ownExpanded keeps it from freeing the local array.
struct RowWork {
  uint8_t local[1024];
  uint8_t* expanded = nullptr;  // width bytes
  uint8_t* four = nullptr;      // the first four samples of wide pixels
  PMContext* memory = nullptr;
  bool ownExpanded = false;
  ~RowWork() {
    if (ownExpanded && expanded) CoreHeapFree(expanded);
    if (four) CoreHeapFree(four);
  }
};

// Stores the decoder's current row into the next ring row: 0 or a code.
int32_t StoreRow(XPSImageBrush* b, RowWork* work) {
  XPSDecodedImage* im = &b->image;
  IMGImageDesc* d = &b->desc;
  const int32_t n = b->bandRows;
  const int32_t index = (b->bandStart + b->rowsHeld) % n;
  uint8_t* out = b->pixarray_base[index];
  const uint64_t outBytes = uint64_t(d->channels) * im->width;
  // Alpha is stored before the test for a missing colour row, so a row that carries only alpha
  // still delivers it. Missing alpha means opaque, 255.
  if (b->SMpixarray_base) {
    uint8_t* alphaOut = b->SMpixarray_base[index];
    if (im->alphaRow) memcpy(alphaOut, im->alphaRow, im->width);
    else memset(alphaOut, 255, im->width);
  }
  if (!im->row) return 0;
  const uint64_t inBytes = uint64_t(im->width) * im->components;
  // Equal space codes need no conversion. Samples take one byte each at 4, 8 and 16 bits alike,
  // and the copy is cut to the shorter of the decoded row and the ring row.
  if (b->sourceSpaceCode == b->dlSpaceCode) {
    if (im->bitsPerComponent == 1) {
      ExpandBits(im->row, out, uint32_t(std::min<uint64_t>(im->width, outBytes)));
    } else if (im->bitsPerComponent == 4 || im->bitsPerComponent == 8 || im->bitsPerComponent == 16) {
      memcpy(out, im->row, size_t(std::min(inBytes, outBytes)));
    } else {
      return XPS_E_IMG;
    }
    return 0;
  }
  const uint8_t* in = im->row;
  int32_t components = im->components;
  if (im->bitsPerComponent == 1) {
    ExpandBits(im->row, work->expanded, im->width);
    in = work->expanded;
    components = 1;
  } else if (components > 4) {
    // Pixels are packed down to their first four samples: with 6 components, pixel 2 is read from
    // byte 12 and written to byte 8. The buffer exists because XPSImageDrawRows allocates it under
    // the same condition.
    for (uint32_t x = 0; x < im->width; ++x) memcpy(work->four + 4 * size_t(x), in + size_t(x) * components, 4);
    in = work->four;
    components = 4;
  }
  RMInfo* context = b->colorContext;
  if (!context || !context->data) return XPS_E_RM;
  RMSpaceInstance *source = nullptr, *destination = nullptr;
  // The colour glue holds source spaces in the engine's conversion-target role.
  RMColorSpaceRetrieve(context, XPS_SPACE_TARGET, &source);
  RMColorSpaceRetrieve(context, XPS_SPACE_DEVICE, &destination);
  // The samples must be what the source space reads: never more or fewer.
  CSSpace* first = nullptr;
  CSSpace** tables = source ? RMSpaceRefTables(source) : nullptr;
  if (tables && RMFirstTable(tables, &first) == RM_OK && first && first->inputChannels != components)
    return XPS_E_COLOR_SPACE;
  const int32_t c = d->channels;
  CSSampleRun from{int32_t(im->width), uint32_t(components == 1 ? 0x61C7 : components == 3 ? 0x265C7 : 0x347C7),
                   const_cast<uint8_t*>(in)};
  // The output run has 8 bits per channel, which matches the channels x width bytes of a ring row,
  // and follows the display-list format on whether the space is additive.
  CSSampleRun to{int32_t(im->width), uint32_t(DLFormatMake(8, 8 * c, DLFormatIsAdditive(d->format), c > 1, c)), out};
  const int32_t rc = RMConvertSamples(context->data, source, destination, &from, &to);
  return rc == RM_OK ? 0 : XPSMapRMError(rc);
}

}  // namespace

// Pulls rows through readRow, so decoder, filling cache and full cache look alike here. Each row
// goes into the ring by StoreRow, and EmitBand paints whenever the ring is full. The ring and the
// row operation must already be set up, otherwise an internal error is returned.
int32_t XPSImageDrawRows(PDIState* s, XPSImageBrush* b) {
  XPSDecodedImage* im = &b->image;
  if (!b->pixarray_base || b->bandRows <= 0 || !im->readRow) return XPS_E_INTERNAL;
  RowWork work;
  PMContext* memory = b->brush.job->memoryContext;
  if (im->bitsPerComponent == 1) {
    // Rows of up to 1024 pixels expand into the local array and need no heap allocation.
    if (im->width <= sizeof work.local) {
      work.expanded = work.local;
    } else {
      work.expanded = static_cast<uint8_t*>(CoreHeapAlloc(memory, im->width, PM_CLASS_DISPLAY, PM_HERE));
      work.ownExpanded = true;
      if (!work.expanded) return XPS_E_MEMORY;
    }
  } else if (im->components > 4) {
    work.four = static_cast<uint8_t*>(CoreHeapAlloc(memory, size_t(im->width) * 4, PM_CLASS_DISPLAY, PM_HERE));
    if (!work.four) return XPS_E_MEMORY;
  }
  for (uint32_t row = 0; row < im->height; ++row) {
    int32_t rc = im->readRow(im);
    // Data that ends early is not an error: the rows read so far are still painted by the loop
    // below.
    if (rc == XPS_END_OF_DATA) break;
    if (rc != 0) return rc;
    if ((rc = StoreRow(b, &work)) != 0) return rc;
    ++b->rowsHeld;
    if (b->rowsHeld == b->bandRows)
      if ((rc = EmitBand(s, b)) != 0) return rc;
  }
  // The rows still held make a shorter band; the front end may ask for them
  // again after moving its window.
  for (int32_t guard = 0; b->rowsHeld > 0 && guard <= b->bandRows; ++guard) {
    // Each pass must lower the number of held rows. The loop stops when one does not, and the
    // guard bounds it as well, so a front end that consumes nothing cannot keep it running.
    const int32_t held = b->rowsHeld;
    if (int32_t rc = EmitBand(s, b)) return rc;
    if (b->rowsHeld >= held) break;
  }
  return 0;
}

// Unlike EmitBand, this applies no test against the band window. With followChain zero only the
// given span is sent, otherwise the whole list; the first failure ends the walk, and a NULL span
// counts as done.
int32_t XPSImageEmitRasters(PDIState* s, IMGImageDesc* d, IMGSpan* span, int32_t followChain) {
  for (; span; span = followChain ? span->next : nullptr) {
    if (!(span->flags & (IMG_SPAN_SKIP | IMG_SPAN_HANDED)) && SpanHasBuffers(span))
      if (EmitSpan(s, d, span) != 0) return 0;
    if (!followChain) break;
  }
  return 1;
}

void XPSImageClose(PDIState*, XPSImageBrush* b) {
  XPSDecodedImage* im = &b->image;
  XPSImageFinishFn finish = im->finish;
  // The operations are cleared before finish is called, not after: the cache's finish installs
  // CacheRead and CacheRewind for the next tile, and clearing later would wipe them out. An image
  // without a cache is left with no operations and must be decoded again.
  im->readRow = nullptr;
  im->finish = nullptr;
  if (finish) finish(im);
  if (im->profileEmbedded) CoreHeapFree(im->profileEmbedded);
  im->profileEmbedded = nullptr;
  im->profileEmbeddedSize = 0;
  IMGFreeBands(nullptr, &b->desc);
  auto freeRing = [&](uint8_t**& base) {
    if (!base) return;
    // Only the first ringRows entries own memory. The second half of the table repeats those
    // pointers, so going through all of it would free every row twice.
    for (int32_t i = 0; i < b->ringRows; ++i)
      if (base[i]) CoreFree(base[i]);
    CoreFree(base);
    base = nullptr;
  };
  freeRing(b->pixarray_base);
  freeRing(b->SMpixarray_base);
  b->ringRows = 0;
  b->bandRows = 0;
  b->rowsHeld = 0;
  b->desc.rows = b->desc.alphaRows = nullptr;
  // Stream and part are released after finish has run, so a decoder can still reach them while it
  // shuts down.
  XPSRelease(im->stream);
  im->stream = nullptr;
  XPSRelease(im->part);
  im->part = nullptr;
}
