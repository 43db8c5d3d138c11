// Glyph drawing. Bitmaps go to the device as masks: whole when the clip holds
// them, under a pushed rectangle or a clip mask made for their box when it
// cuts them, as spans otherwise. Outlines become paths in a slot of their own.
#include "core/pdi/pdiglyph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/render/dlrender.h"

namespace {

bool IsOutline(uint8_t type) {
  return type == PDI_GLYPH_FIXED_NONZERO || type == PDI_GLYPH_FLOAT_NONZERO || type == PDI_GLYPH_FIXED_EVENODD ||
         type == PDI_GLYPH_FLOAT_EVENODD;
}
bool IsFloat(uint8_t type) { return type == PDI_GLYPH_FLOAT_NONZERO || type == PDI_GLYPH_FLOAT_EVENODD; }

// Glyph streams and bitmap rows are byte data with no alignment promise.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
constexpr auto Word = Load<uint32_t>;
constexpr auto Half = Load<uint16_t>;
constexpr auto Int = Load<int32_t>;
constexpr auto Float = Load<float>;

int64_t FloorTo32(int64_t v) { return v >= 0 ? v / 32 * 32 : -((-v + 31) / 32 * 32); }

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Coordinates after each operator.
int32_t OperandCount(int32_t op) {
  switch (op) {
    case PDI_GLYPH_OP_MOVE:
    case PDI_GLYPH_OP_LINE:
      return 2;
    case PDI_GLYPH_OP_CURVE:
      return 6;
    case PDI_GLYPH_OP_HEADER:
      return 4;
    default:
      return 0;
  }
}

// The operator of a stream value: float streams hold it as a float; values
// that name no operator draw nothing.
int32_t Operator(const uint8_t* p, bool isFloat) {
  if (!isFloat) return Int(p);
  const float f = Float(p);
  return f >= 0.0f && f <= 7.0f && f == std::floor(f) ? int32_t(f) : -1;
}

// Points of the path slot a header's four counts ask for; the default for
// counts that make no sense.
int32_t HeaderPoints(const uint8_t* counts) {
  const int64_t c1 = Int(counts), c2 = Int(counts + 4), c3 = Int(counts + 8), c4 = Int(counts + 12);
  if (c1 < 0 || c2 < 0 || c3 < 0 || c4 < 0) return PDI_GLYPH_DEFAULT_POINTS;
  const int64_t n = c1 + c2 + 3 * c3 + c4 + 1;
  return n > INT32_MAX / 16 ? PDI_GLYPH_DEFAULT_POINTS : int32_t(n);
}

// A rectangle or mask clip for the device, device coordinates; null without memory.
DLClip* NewClip(PMContext* memory, int32_t x, int32_t y, int32_t width, int32_t height) {
  auto* c = static_cast<DLClip*>(PMAlloc(memory, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  if (!c) return nullptr;
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->base = CoreRefObject{1, DLClipFree};
  c->raster.x = x;
  c->raster.y = y;
  c->raster.width = width;
  c->raster.height = height;
  return c;
}

// Gives the clip one plane of zeroed bits, rows of whole words from x rounded
// down to a multiple of 32. False without memory.
bool AddBits(PMContext* memory, DLClip* c, int32_t planeWidth, DLPlaneKind kind) {
  const int32_t rowBytes = int32_t(((int64_t(planeWidth) + 31) / 8) & ~int64_t(3));
  const int64_t size = int64_t(rowBytes) * c->raster.height;
  if (size > INT32_MAX) return false;
  void* bits = PMAlloc(memory, size_t(std::max<int64_t>(size, 1)), PM_CLASS_DISPLAY, PM_HERE);
  if (!bits) return false;
  std::memset(bits, 0, size_t(size));
  c->raster.planeCount = 1;
  c->raster.planes[0] =
      DLRasterPlane{planeWidth, c->raster.height, rowBytes, int32_t(size), int32_t(size), kind, bits, nullptr, 0};
  return true;
}

// Pushes a clip (the device takes the reference), fills the glyph's mask and
// pops it. An empty clip draws nothing.
PDIStatus FillMaskUnder(PDIState* s, DLClip* clip, PDIGlyph* g, int32_t x, int32_t y, int32_t share) {
  DLDevice* d = s->device.device;
  if (!d && PDICreateDevice(s)) d = s->device.device;
  if (!d) {
    CoreRefRelease(clip);
    return 0;
  }
  const DLStatus pushed = d->operations.DLPushClip(d, clip);
  if (pushed == DL_EMPTY) return 0;
  if (pushed != DL_OK && pushed != DL_OVER_BUDGET) return 10;
  PDIDeviceFillMask(s, g, x, y, share);
  const DLStatus popped = d->operations.DLPopClip(d);
  return popped == DL_OK || popped == DL_OVER_BUDGET ? 0 : 10;
}

// The clip is a rectangle: a rectangle clip over the polygon's box.
PDIStatus FillUnderRect(PDIState* s, const PDIClip* c, PDIGlyph* g, int32_t x, int32_t y, int32_t share) {
  const PDIDeviceState& b = s->device;
  const PDIPoly* p = c->polygon;
  // Pixel edges as the centre rule finds them: the nearest whole pixels.
  const double left = std::max(0.0, std::nearbyint(double(p->x0)) - b.originX);
  const double top = std::max(0.0, std::nearbyint(double(p->y0)) - b.originY);
  const double right = std::min(double(b.pageWidth), std::nearbyint(double(p->x1)) - b.originX);
  const double bottom = std::min(double(b.pageHeight), std::nearbyint(double(p->y1)) - b.originY);
  if (!(right > left && bottom > top)) return 0;
  DLClip* clip = NewClip(s->memory, int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top));
  if (!clip) return 10;
  return FillMaskUnder(s, clip, g, x, y, share);
}

// A general clip: its coverage of the glyph's box, widened to whole words in
// device coordinates, becomes a mask clip.
PDIStatus FillUnderMask(PDIState* s, PDIGlyph* g, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t share) {
  const PDIDeviceState& b = s->device;
  const int64_t dx0 = FloorTo32(x0 - b.originX);
  const int64_t dx1 = FloorTo32(x1 - b.originX + 31);
  const int64_t width = dx1 - dx0, height = y1 - y0;
  if (width <= 0 || height <= 0 || width > INT32_MAX / 2 || dx0 + b.originX < INT32_MIN / 2 ||
      dx1 + b.originX > INT32_MAX / 2)
    return 0;
  DLClip* clip = NewClip(s->memory, int32_t(dx0), Clamp32(y0 - b.originY), int32_t(width), int32_t(height));
  if (!clip) return 10;
  if (!AddBits(s->memory, clip, int32_t(width), DL_PLANE_MASK)) {
    CoreRefRelease(clip);
    return 10;
  }
  const int32_t mx0 = int32_t(dx0 + b.originX), mx1 = int32_t(dx1 + b.originX - 1);
  if (PDIMaskRectFill(s, mx0, mx1, mx0, mx1, int32_t(y0), int32_t(y1 - 1), clip->raster.planes[0].data) != 0) {
    CoreRefRelease(clip);
    return 10;
  }
  return FillMaskUnder(s, clip, g, int32_t(x0), int32_t(y0), share);
}

PDIStatus DrawBitmap(PDIState* s, PDIGlyph* g, int32_t test, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     int32_t share) {
  if (g->rowBytes == 0 || g->rows == 0) return 0;
  if (test == 1) {
    PDIDeviceFillMask(s, g, int32_t(x0), int32_t(y0), share);
    return 0;
  }
  PDIClip* c = s->clipList;
  const bool topAboveOrigin = y0 < s->device.originY;
  if (!c || !c->polygon || topAboveOrigin) {
    PDIGlyphBitmapSpans(s, PDIGlyphData(g), int32_t(x0), int32_t(y0), g->rowBytes, g->rows);
    return 0;
  }
  if (PDIClipBounds(s, c, nullptr)) return FillUnderRect(s, c, g, int32_t(x0), int32_t(y0), share);
  return FillUnderMask(s, g, x0, y0, x1, y1, share);
}

// Frees the slot a nested path was built in, when it is not the saved one.
void FreeNestedSlot(PDIState* s, int32_t savedSlot) {
  if (s->path.currentSlot == savedSlot) return;
  PDIPathView view{};
  PDIGetPath(s, &view);
  PDIPathStorageFree(s, &view);
}

// Builds the outline in a path of its own and hands it to `fill` with its
// rule (true for even-odd), around the caller's path.
template <typename Fill>
PDIStatus FillOutline(PDIState* s, int32_t x, int32_t y, PDIGlyph* g, Fill fill) {
  PDIPathSaveRecord saved = *PDIPathSave(s);
  const float flatness = s->line.flatness;
  const int32_t slot = s->path.currentSlot;
  PDIStatus rc = PDIGlyphOutlinePath(s, x, y, g);
  if (rc == 0) rc = fill(g->type == PDI_GLYPH_FIXED_EVENODD || g->type == PDI_GLYPH_FLOAT_EVENODD);
  if (s->contextKind != 4) FreeNestedSlot(s, slot);
  s->line.flatness = flatness;
  PDIPathRestore(s, &saved);
  return rc;
}

// The outline filled with the current colour.
PDIStatus FillOutline(PDIState* s, int32_t x, int32_t y, PDIGlyph* g) {
  return FillOutline(s, x, y, g, [s](bool evenOdd) { return evenOdd ? PDIReofill(s) : PDIRfill(s); });
}

// The device, created on first need; null when none can be made.
DLDevice* Device(PDIState* s) {
  if (!s->device.device) PDICreateDevice(s);
  return s->device.device;
}

// A fresh path slot holding the device-space box (x, y, width, height) as a
// closed rectangle. The box is covered whole under either pixel rule; the
// clip pushed with it keeps the paint inside.
PDIStatus BoxPath(PDIState* s, double x, double y, double width, double height) {
  if (PDIStatus rc = PDIPathStorageInit(s, 7)) return rc;
  PDIStatus rc = PDIRmovetods(s, float(x), float(y));
  if (rc == 0) rc = PDIRrlinetods(s, float(width), 0);
  if (rc == 0) rc = PDIRrlinetods(s, 0, float(height));
  if (rc == 0) rc = PDIRrlinetods(s, float(-width), 0);
  if (rc == 0) rc = PDIRclosepath(s);
  return rc;
}


void RestoreAlpha(PDIState* s, float alpha) {
  if (s->constantAlpha != alpha) PDIRsetCA(s, alpha);
}

}  // namespace

PDIStatus PDIDrawGlyph(PDIState* s, int32_t x, int32_t y, PDIGlyph* g, int32_t share) {
  if (!g) return 9;
  if (g->type == PDI_GLYPH_EMPTY) return 0;
  if (g->type != PDI_GLYPH_BITMAP && !IsOutline(g->type)) return 9;
  int64_t x0 = int64_t(x) + g->xOffset, y0 = int64_t(y) + g->yOffset;
  int64_t x1 = x0 + int64_t(g->rowBytes) * 8, y1 = y0 + g->rows;
  int32_t test = PDIClipProcTestRectFloat(s, float(x0), float(y0), float(x1), float(y1));
  if (test == -1) return 0;
  const PDIDeviceState& b = s->device;
  if (test == 0 && g->type == PDI_GLYPH_BITMAP && x0 >= 0 && x1 <= b.pageWidth && y0 >= 0 && y1 <= b.pageHeight) {
    int32_t leadBits = 0, leadRows = 0, trailBits = 0, trailRows = 0;
    PDIGlyphTrim(s, PDIGlyphData(g), g->rowBytes, g->rows, &leadBits, &leadRows, &trailBits, &trailRows);
    const int64_t tx0 = x0 + leadBits, tx1 = x1 - trailBits, ty0 = y0 + leadRows, ty1 = y1 - trailRows;
    if (tx0 >= tx1 || ty0 >= ty1) return 0;
    test = PDIClipProcTestRectFloat(s, float(tx0), float(ty0), float(tx1), float(ty1));
    if (test == -1) return 0;
  }
  if (g->type == PDI_GLYPH_BITMAP) return DrawBitmap(s, g, test, x0, y0, x1, y1, share);
  return FillOutline(s, x, y, g);
}

PDIStatus PDIGlyphFill(PDIState* s, int32_t x, int32_t y, PDIGlyph* g, int32_t share) {
  if (!g || !IsOutline(g->type)) return PDIDrawGlyph(s, x, y, g, share);
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return 0;
  if (!s->clipList) return 10;
  return FillOutline(s, x, y, g);
}

PDIStatus PDIGlyphOutlinePath(PDIState* s, int32_t x, int32_t y, PDIGlyph* g) {
  if (!g || !IsOutline(g->type)) return 9;
  if (s->contextKind == 4) {
    PDIRnewpath(s);
  } else {
    const uint8_t* data = PDIGlyphData(g);
    const bool header = IsFloat(g->type) ? Float(data) == 6.0f : Int(data) == PDI_GLYPH_OP_HEADER;
    const int32_t points = header ? HeaderPoints(data + 4) : PDI_GLYPH_DEFAULT_POINTS;
    if (PDIStatus rc = PDIPathStorageInit(s, points)) return rc;
  }
  PDIMarkPath(s, 3);
  s->line.flatness = 1.0f;
  return PDIGlyphOutlineToPath(s, g, x, y);
}

PDIStatus PDIGlyphOutlineToPath(PDIState* s, const PDIGlyph* g, int32_t x, int32_t y) {
  if (!g || !IsOutline(g->type)) return 9;
  const bool isFloat = IsFloat(g->type);
  const double ox = double(x) + g->xOffset, oy = double(y) + g->yOffset;
  const uint8_t* p = PDIGlyphData(g);
  for (;;) {
    const int32_t op = Operator(p, isFloat);
    p += 4;
    if (op == PDI_GLYPH_OP_END) return 0;
    const int32_t n = OperandCount(op);
    float v[6] = {};
    if (op != PDI_GLYPH_OP_HEADER) {
      for (int32_t i = 0; i < n; ++i) {
        const double c = isFloat ? double(Float(p + 4 * i)) : Int(p + 4 * i) / 65536.0;
        v[i] = float(c + ((i & 1) ? oy : ox));
      }
    }
    p += 4 * n;
    PDIStatus rc = 0;
    switch (op) {
      case PDI_GLYPH_OP_MOVE:
        rc = PDIRmovetods(s, v[0], v[1]);
        break;
      case PDI_GLYPH_OP_CURVE:
        rc = PDIRcurvetods(s, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case PDI_GLYPH_OP_LINE:
        rc = PDIRlinetods(s, v[0], v[1]);
        break;
      case PDI_GLYPH_OP_CLOSE:
        rc = PDIRclosepath(s);
        break;
      default:
        break;
    }
    if (rc) return rc;
  }
}

void PDIGlyphTrim(PDIState*, const void* bits, int32_t u, int32_t n, int32_t* leadingBits, int32_t* leadingRows,
                  int32_t* trailingBits, int32_t* trailingRows) {
  *leadingBits = *leadingRows = *trailingBits = *trailingRows = 0;
  if (u <= 0 || n <= 0 || !bits) return;
  const auto* b = static_cast<const uint8_t*>(bits);
  if (u == 2 || u == 4) {
    auto row = [&](int32_t i) -> uint32_t { return u == 4 ? Word(b + 4 * size_t(i)) : Half(b + 2 * size_t(i)); };
    int32_t top = 0;
    while (top < n && row(top) == 0) ++top;
    if (top == n) {
      // Nothing inked: margins that leave nothing.
      *leadingRows = n;
      *leadingBits = u * 8;
      return;
    }
    int32_t bottom = 0;
    while (row(n - 1 - bottom) == 0) ++bottom;
    uint32_t ink = 0;
    for (int32_t i = top; i < n - bottom; ++i) ink |= row(i);
    const int32_t width = u * 8;
    *leadingRows = top;
    *trailingRows = bottom;
    *leadingBits = std::countl_zero(ink) - (32 - width);
    *trailingBits = std::countr_zero(ink);
    return;
  }
  const size_t total = size_t(u) * size_t(n);
  size_t lead = 0;
  while (lead < total && b[lead] == 0) ++lead;
  if (lead == total) {
    *leadingRows = n;
    return;
  }
  size_t trail = 0;
  while (b[total - 1 - trail] == 0) ++trail;
  *leadingRows = int32_t(lead / size_t(u));
  *trailingRows = int32_t(trail / size_t(u));
}

PDIStatus PDIGlyphBitmapSpans(PDIState* s, const void* bits, int32_t x, int32_t y, int32_t rowBytes, int32_t rows) {
  if (!bits || rowBytes <= 0 || rows <= 0) return 0;
  int64_t first = 0, last = int64_t(rows) - 1;
  PDIClipRect r{};
  if (PDIClipProcGetRect(s, &r)) {
    first = std::max<int64_t>(first, int64_t(r.y0) - y);
    last = std::min<int64_t>(last, int64_t(r.y1) - y);
  }
  const auto* b = static_cast<const uint8_t*>(bits);
  const int32_t words = rowBytes / 4;
  for (int64_t i = first; i <= last; ++i) {
    const uint8_t* row = b + size_t(i) * size_t(rowBytes);
    const int32_t py = int32_t(y + i);
    int64_t start = -1;  // first pixel of the open run of ink
    for (int32_t w = 0; w < words; ++w) {
      uint32_t v = Word(row + 4 * size_t(w));
      int32_t pos = 0;
      while (pos < 32) {
        // Runs of equal bits from the most significant end.
        const uint32_t shifted = v << pos;
        const bool ink = (shifted & 0x80000000u) != 0;
        int32_t run = ink ? std::countl_one(shifted) : std::countl_zero(shifted);
        run = std::min(run, 32 - pos);
        const int64_t px = int64_t(x) + 32 * int64_t(w) + pos;
        if (ink && start < 0) start = px;
        if (!ink && start >= 0) {
          PDIClipProcSpan(s, Clamp32(start), py, Clamp32(px - 1));
          start = -1;
        }
        pos += run;
      }
    }
    if (start >= 0) PDIClipProcSpan(s, Clamp32(start), py, Clamp32(int64_t(x) + 32 * int64_t(words) - 1));
  }
  return 0;
}

PDIStatus PDIGlyphToClip(PDIState* s, int32_t x, int32_t y, PDIGlyph* g, int32_t share, DLClip** out) {
  if (out) *out = nullptr;
  if (!g || !out) return 13;
  const PDIDeviceState& b = s->device;
  // The clip lives in device coordinates, its words aligned there.
  const int64_t gx = int64_t(x) + g->xOffset - b.originX;
  const int64_t gy = int64_t(y) + g->yOffset - b.originY;
  const int64_t left = FloorTo32(gx), right = FloorTo32(gx + int64_t(g->rowBytes) * 8 + 31);
  if (left == right || g->rows <= 0 || g->rowBytes <= 0 || g->type == PDI_GLYPH_EMPTY) return 13;
  if (right - left > INT32_MAX / 2 || left < INT32_MIN / 2 || gy < INT32_MIN / 2 || gy > INT32_MAX / 2) return 13;
  DLClip* clip = NewClip(s->memory, int32_t(left), int32_t(gy), int32_t(right - left), g->rows);
  if (!clip) return 10;
  if (!AddBits(s->memory, clip, int32_t(right - left), DL_PLANE_K)) {
    CoreRefRelease(clip);
    return 10;
  }

  // Draw the glyph into a one-bit renderer over the clip's bits.
  PDIDeviceState saved = *PDISaveDeviceState(s);
  if (s->device.device) CoreRefRelease(s->device.device);
  s->device.device = nullptr;
  s->device.mode = PDI_MODE_MASK;
  PDIStatus rc = 0;
  DLDevice* r = DLRenderK1Create(s, &clip->raster, 0, s->memory);
  if (!r) {
    rc = 10;
  } else {
    s->device.device = r;
    s->device.currentFormat = r->colorFormat;
    r->operations.DLFillPage(r);
    if (r->rop != 0x80) {
      r->rop = 0x80;
      r->operations.DLSetROP(r, 0x80);
    }
    uint8_t ink[16];
    std::memset(ink, 255, sizeof ink);
    r->operations.DLSetColor(r, ink);
    rc = PDIDrawGlyph(s, x, y, g, share);
  }
  PDIRestoreDeviceState(s, &saved);
  if (rc != 0) {
    CoreRefRelease(clip);
    return rc;
  }

  DLRasterPlane& plane = clip->raster.planes[0];
  const auto* bytes = static_cast<const uint8_t*>(plane.data);
  if (std::all_of(bytes, bytes + plane.size, [](uint8_t v) { return v == 0; })) {
    CoreRefRelease(clip);
    return 0;
  }
  plane.kind = DL_PLANE_MASK;
  clip->raster.x = int32_t(gx);
  clip->raster.width = g->rowBytes * 8;
  if (!s->device.device && !PDICreateDevice(s)) {
    CoreRefRelease(clip);
    return 10;
  }
  *out = clip;
  return 0;
}

PDIStatus PDIBrushGlyphFill(PDIState* s, PDIBrush* brush, int32_t x, int32_t y, PDIGlyph* g, int32_t share,
                            RMInfo* cc) {
  if (!Device(s)) return 10;
  if (!brush || !g) return 9;
  if (brush->kind == PDI_BRUSH_SOLID) {
    const float alpha = s->constantAlpha;
    const PDIStatus drawn = brush->draw ? brush->draw(s, cc, brush->data, cc) : 0;
    PDIStatus rc = PDI_BRUSH_FAILED;
    if (drawn == 0 || drawn == PDI_BRUSH_NOTHING) rc = PDIDrawGlyph(s, x, y, g, share);
    RestoreAlpha(s, alpha);
    return rc;
  }
  if (brush->kind < PDI_BRUSH_IMAGE || brush->kind > PDI_BRUSH_RADIAL) return 9;
  if (g->type == PDI_GLYPH_EMPTY) return 0;

  if (IsOutline(g->type)) {
    const PDIClip* c = s->clipList;
    if (!c) return 10;
    // Nothing when the clip ends left of or above the glyph.
    if (c->bounds.x1 < float(x) && c->bounds.x1 < float(int64_t(x) + g->rowBytes)) return 0;
    if (c->bounds.y1 < float(y) && c->bounds.y1 < float(int64_t(y) + g->rows)) return 0;
    return FillOutline(s, x, y, g,
                       [&](bool evenOdd) { return PDIBrushFill(s, brush, evenOdd ? 1 : 0, cc, nullptr, 1); });
  }
  if (g->type != PDI_GLYPH_BITMAP) return 9;

  PDIPathSaveRecord saved = *PDIPathSave(s);
  const float flatness = s->line.flatness;
  const int32_t slot = s->path.currentSlot;
  DLClip* clip = nullptr;
  PDIStatus rc = PDIGlyphToClip(s, x, y, g, share, &clip);
  if (rc == 13) rc = 0;
  DLDevice* d = s->device.device;
  if (rc == 0 && clip && d) {
    const DLStatus pushed = d->operations.DLPushClip(d, clip);
    if (pushed == DL_EMPTY) {
      rc = 0;  // the glyph clip lies off the device: nothing to paint
    } else if (pushed != DL_OK) {
      rc = 10;
    } else {
      rc = BoxPath(s, double(x) + g->xOffset, double(y) + g->yOffset, double(g->rowBytes) * 8, double(g->rows));
      if (rc == 0) rc = PDIBrushFill(s, brush, 0, cc, nullptr, 1);
      if (d->operations.DLPopClip(d) != DL_OK) rc = 9;
      FreeNestedSlot(s, slot);
    }
  } else if (clip) {
    CoreRefRelease(clip);
  }
  s->line.flatness = flatness;
  PDIPathRestore(s, &saved);
  return rc;
}

PDIStatus PDIGlyphMaskFill(PDIState* s, PDIBrush* brush, RMInfo* cc, DLColorSpace* space, DLClip* mask,
                           int32_t knockout) {
  if (!mask) {
    CoreRefReleaseIf(space);
    return 9;
  }
  if (!Device(s)) {
    CoreRefReleaseIf(space);
    CoreRefRelease(mask);
    return 10;
  }
  PDIPathSaveRecord saved = *PDIPathSave(s);
  const float flatness = s->line.flatness;
  const int32_t slot = s->path.currentSlot;
  const DLRaster& box = mask->raster;
  const int64_t x0 = box.x, y0 = box.y, x1 = x0 + box.width - 1, y1 = y0 + box.height - 1;
  PDIStatus rc = PDIRbeginGroup(s, int32_t(x0), int32_t(y0), Clamp32(x1), Clamp32(y1), space, 1, knockout);
  if (rc != 0) {
    CoreRefRelease(mask);
  } else if ((rc = PDIRsetCA(s, 1.0f)) != 0) {
    CoreRefRelease(mask);
    PDIRendGroup(s);
  } else {
    DLDevice* d = s->device.device;
    if (d->operations.DLPushClip(d, mask) != DL_OK) {
      rc = 10;
    } else {
      // The path is in device space before the origin comes off.
      rc = BoxPath(s, double(x0) + s->device.originX, double(y0) + s->device.originY, double(box.width),
                   double(box.height));
      if (rc == 0) rc = PDIBrushFill(s, brush, 0, cc, nullptr, 1);
      if (d->operations.DLPopClip(d) != DL_OK) rc = 9;
      FreeNestedSlot(s, slot);
    }
    PDIRendGroup(s);
  }
  s->line.flatness = flatness;
  PDIPathRestore(s, &saved);
  return rc;
}
