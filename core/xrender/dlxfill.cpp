// Fill operations of the transparency renderers. Every drawing is cut into
// horizontal spans clipped to the renderer's box; per span the opacity-span
// generator gives the opacity (and shape), the colour source the colour, and
// one compositing routine of the renderer's table row merges them. Spans,
// rectangles and trapezoids are one body for every member; masks and rasters
// come from one template over the component count and type (count 0 for the
// alpha-only member, which has no colour).
#include <algorithm>
#include <cstring>

#include "core/ccm/dlcolmgr.h"
#include "core/dl/dlraster.h"
#include "core/xrender/dlxrender.h"

namespace {

PDIState* Owner(DLXRender* x) { return static_cast<PDIState*>(x->device.owner); }

// Sets the compositing context for the span of row y from x0 to x1.
void SpanAt(DLXRender* x, int32_t y, int32_t x0, int32_t x1) {
  const DLRaster* r = DLXRenderRaster(x);
  x->spanOffset = (y - r->y) * r->width + x0 - r->x;
  x->spanLength = x1 - x0 + 1;
  if (x->backdrop) x->backdropOffset = (y - r->y) * x->backdropWidth + x0 - r->x;
}

// Seeks the colour source and starts the opacity run.
void RunStart(DLXRender* x, int32_t y, int32_t x0, int32_t x1) {
  x->sourceSeek(x, y, x0, x1);
  x->alphaSpan.spanStart(&x->alphaSpan, y, x0, x1);
}

void Composite(DLXRender* x, DLXAlphaForm form, int32_t source) { x->compositeRow[form + source](x); }

// The next row of a run.
void NextRow(DLXRender* x) {
  x->spanOffset += DLXRenderRaster(x)->width;
  if (x->backdrop) x->backdropOffset += x->backdropWidth;
}

// One row with constant coverage.
void ConstantRow(DLXRender* x) {
  const DLXAlphaForm form = x->alphaSpan.constantForm(&x->alphaSpan);
  Composite(x, form, x->sourceRow(x));
}

// Set bits of the bytes of a carry string that lie above row `to` (the
// string starts at the byte of row `from`).
int64_t CarriesAbove(const uint8_t* carry, int64_t from, int64_t to) {
  const int64_t bytes = (to >> 3) - (from >> 3);
  int64_t bits = 0;
  for (int64_t b = 0; b < bytes; ++b) bits += __builtin_popcount(carry[b]);
  if (to & 7) bits += __builtin_popcount(carry[bytes] & ((1u << (to & 7)) - 1));
  return bits;
}

int CarryBit(const uint8_t* carry, int64_t from, int64_t row) {
  return (carry[(row >> 3) - (from >> 3)] >> (row & 7)) & 1;
}

// A source plane of DLFillRaster: its row pointer and steppings.
struct Plane {
  const uint8_t* row = nullptr;
  DLImageStep step{};
  DLXStepping x{};
  int32_t yError = 0;
  // One y step: the row moves by `advance` when the source moves.
  void NextRow(int64_t advance) {
    yError -= step.yNumerator;
    if (yError < 1) {
      yError += step.yDenominator;
      row += advance;
    }
  }
};

// The bytes the plane's stepping may reach: every row of width samples.
bool PlaneHolds(const DLRasterPlane& p, int64_t sampleBytes) {
  if (p.width < 1 || p.height < 1 || p.rowBytes < 0) return false;
  if (p.kind == DL_PLANE_MASK) return int64_t(p.rowBytes) * 8 >= p.width && int64_t(p.rowBytes) * p.height <= p.size;
  return int64_t(p.rowBytes) >= p.width * sampleBytes &&
         int64_t(p.rowBytes) * (p.height - 1) + p.width * sampleBytes <= p.size;
}

template <int N, class T>
struct Fill {
  static constexpr int32_t kPixel = N * int32_t(sizeof(T));  // bytes per pixel

  static DLStatus FillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
    DLXRender* xr = DLXRenderOf(d);
    if (!bitmap) return DL_OK;
    const int32_t* box = xr->box;
    const int64_t right = int64_t(x) + bitmap->width - 1, bottom = int64_t(y) + bitmap->height - 1;
    if (bitmap->width == 0 || bitmap->height == 0 || x > box[2] || right < box[0] || y > box[3] ||
        bottom < box[1]) {
      CoreRefRelease(bitmap);
      return DL_OK;
    }
    const int32_t rowBytes = bitmap->rowBytes & ~3;
    if (int64_t(rowBytes) * 8 < bitmap->width) {
      CoreRefRelease(bitmap);
      return DL_BAD_ARGUMENT;
    }
    const uint8_t* bits = static_cast<const uint8_t*>(bitmap->bits);
    void* fetched = nullptr;
    if (bitmap->fill) {
      const int32_t size = int32_t(bitmap->rowBytes) * bitmap->height;
      fetched = PDIAlloc(d->memory, size_t(std::max(size, 1)), PM_CLASS_DISPLAY, PM_HERE);
      if (!fetched) {
        CoreRefRelease(bitmap);
        return DL_NO_MEMORY;
      }
      if (bitmap->fill(bitmap, fetched, size) == 0) {
        CoreFree(fetched);
        CoreRefRelease(bitmap);
        return DL_FETCH_FAILED;
      }
      bits = static_cast<const uint8_t*>(fetched);
    }
    if (bits) {
      int32_t firstBit = 0, x0 = x, y0 = y;
      if (x < box[0]) {
        const int32_t skip = box[0] - x;
        firstBit = skip & 31;
        bits += int64_t(skip >> 5) * 4;
        x0 = box[0];
      }
      if (y < box[1]) {
        bits += int64_t(box[1] - y) * rowBytes;
        y0 = box[1];
      }
      const int32_t x1 = int32_t(std::min<int64_t>(right, box[2])), y1 = int32_t(std::min<int64_t>(bottom, box[3]));
      const DLXStepping stepping{1, 1, 1};
      SpanAt(xr, y0, x0, x1);
      RunStart(xr, y0, x0, x1);
      for (int32_t row = y0; row <= y1; ++row) {
        const DLXAlphaForm form =
            xr->alphaSpan.maskForm(&xr->alphaSpan, reinterpret_cast<const uint32_t*>(bits), firstBit, &stepping);
        Composite(xr, form, xr->sourceRow(xr));
        NextRow(xr);
        bits += rowBytes;
      }
    }
    if (fetched) CoreFree(fetched);
    CoreRefRelease(bitmap);
    return DL_OK;
  }

  static DLStatus FillRaster(DLDevice* d, DLImage* image) {
    DLXRender* xr = DLXRenderOf(d);
    if (!image) return DL_OK;
    // The space the colour samples are in, when they need converting.
    DLColorSpace* space = nullptr;
    if (xr->rasterSpace) {
      space = xr->rasterSpace;
      xr->rasterSpace = nullptr;
    } else if (DLColorSpace* source = DLXRenderSourceSpace(xr)) {
      // Samples of the group's own space at another depth are converted too.
      if (!xr->sameSpace || DLFormatBitsPerComponent(source->format) != 8 * int32_t(sizeof(T))) space = source;
    }
    if (space) {
      // A space of the group's own kind needs no conversion, unless its
      // samples have another depth than the member's components.
      int32_t same = 0;
      if (DLColMgrCompareSpaces(space, xr->groupSpace, &same, nullptr) == DL_OK && same &&
          DLFormatBitsPerComponent(space->format) == DLFormatBitsPerComponent(xr->groupSpace->format))
        space = nullptr;
    }

    // Buffers of the fill, freed on every way out.
    void* fetched[8] = {};
    int fetchedCount = 0;
    uint8_t* gather = nullptr;
    auto finish = [&](DLStatus status) {
      while (fetchedCount > 0) CoreFree(fetched[--fetchedCount]);
      if (gather) CoreFree(gather);
      CoreRefRelease(image);
      return status;
    };

    const DLRaster* ras = &image->raster;
    const int32_t* box = xr->box;
    const int64_t vx0 = std::max<int64_t>(ras->x, box[0]), vx1 = std::min<int64_t>(int64_t(ras->x) + ras->width - 1, box[2]);
    const int64_t vy0 = std::max<int64_t>(ras->y, box[1]), vy1 = std::min<int64_t>(int64_t(ras->y) + ras->height - 1, box[3]);
    if (vx1 < vx0 || vy1 < vy0 || ras->width < 1 || ras->height < 1) return finish(DL_OK);
    const int32_t n = int32_t(vx1 - vx0 + 1), skipX = int32_t(vx0 - ras->x), skipY = int32_t(vy0 - ras->y);

    Plane colour, alpha, shape, mask;
    bool hasColour = false, hasAlpha = false, hasShape = false, hasMask = false;
    int32_t firstBit = 0, samples = 0, maskAdvance = 0;
    const int32_t imagePixel = DLFormatBitsPerPixel(ras->colorFormat) / 8;
    const int32_t spacePixel = space ? DLFormatBitsPerPixel(space->format) / 8 : kPixel;
    for (int k = ras->planeCount - 1; k >= 0; --k) {
      const DLRasterPlane& p = ras->planes[k];
      const uint8_t* data = static_cast<const uint8_t*>(p.data);
      if (p.fetch) {
        if (fetchedCount == 8) return finish(DL_BAD_ARGUMENT);
        void* buffer = PDIAlloc(d->memory, size_t(std::max(p.size, 1)), PM_CLASS_DISPLAY, PM_HERE);
        if (!buffer) return finish(DL_NO_MEMORY);
        fetched[fetchedCount++] = buffer;
        if (p.fetch(Owner(xr), const_cast<DLRasterPlane*>(&p), buffer) != DL_OK) return finish(DL_FETCH_FAILED);
        data = static_cast<const uint8_t*>(buffer);
      }
      if (p.kind == 30 || !data) continue;
      const bool oneByte = p.kind == DL_PLANE_ALPHA || p.kind == DL_PLANE_SHAPE;
      const bool isColour = p.kind != DL_PLANE_MASK && !oneByte;
      if (N == 0 && isColour) continue;  // the alpha-only member reads no colour
      // A colour pixel must hold the bytes read from it: the member's pixel,
      // or the converted space's.
      const int64_t sampleBytes = isColour ? imagePixel : 1;
      if (isColour && (imagePixel < 1 || imagePixel < spacePixel)) return finish(DL_BAD_ARGUMENT);
      if (!PlaneHolds(p, sampleBytes)) return finish(DL_BAD_ARGUMENT);
      Plane pl;
      const int64_t offset = DLImageStepSetup(image, &p, skipX, skipY, &pl.step);
      if (offset < 0) continue;
      pl.x = DLXStepping{pl.step.xRemainder, pl.step.xDenominator, pl.step.xNumerator};
      pl.yError = pl.step.yRemainder;
      if (p.kind == DL_PLANE_MASK) {
        pl.row = data + (offset >> 5) * 4;
        firstBit = int32_t(offset & 31);
        maskAdvance = p.rowBytes & ~3;
        mask = pl;
        hasMask = true;
      } else if (p.kind == DL_PLANE_ALPHA) {
        pl.row = data + offset;
        alpha = pl;
        hasAlpha = true;
      } else if (p.kind == DL_PLANE_SHAPE) {
        pl.row = data + offset;
        shape = pl;
        hasShape = true;
      } else {
        pl.row = data + offset;
        // Source pixels a row of n output pixels touches; never more than n,
        // so that a plane larger than the box draws cropped.
        const uint64_t touched = (uint64_t(n - 1) * uint32_t(pl.step.xNumerator) + 2ull * uint32_t(pl.step.xDenominator) -
                                  uint32_t(pl.step.xRemainder)) /
                                 uint32_t(pl.step.xDenominator);
        samples = int32_t(std::min<uint64_t>(touched, uint64_t(n)));
        pl.yError += pl.step.yNumerator - pl.step.yDenominator;
        colour = pl;
        hasColour = true;
      }
    }
    if (hasColour && space && colour.step.xStep != spacePixel) {
      gather = static_cast<uint8_t*>(PDIAlloc(d->memory, size_t(spacePixel) * size_t(samples), PM_CLASS_TRANSPARENCY, PM_HERE));
      if (!gather) return finish(DL_NO_MEMORY);
    }
    if (hasShape && !hasAlpha) {
      alpha = shape;
      hasAlpha = true;
    }
    if (!xr->alphaSpan.trackShape) hasShape = false;

    const int32_t y0 = int32_t(vy0), y1 = int32_t(vy1), x0 = int32_t(vx0), x1 = int32_t(vx1);
    xr->alphaSpan.spanStart(&xr->alphaSpan, y0, x0, x1);
    SpanAt(xr, y0, x0, x1);
    if (!hasColour) xr->sourceSeek(xr, y0, x0, x1);
    const uint8_t* current = nullptr;  // the colour samples of the current source row
    bool inPlace = false;
    for (int32_t row = y0; row <= y1; ++row) {
      if (hasColour) {
        colour.yError -= colour.step.yNumerator;
        if (colour.yError < 1) {
          colour.yError += colour.step.yDenominator;
          int32_t pixelStep = colour.step.xStep;
          if (space) {
            uint8_t* dest = xr->colorRow + int64_t(n - samples) * kPixel;
            const uint8_t* source = colour.row;
            if (gather) {
              for (int32_t j = 0; j < samples; ++j)
                std::memcpy(gather + int64_t(j) * spacePixel, colour.row + int64_t(j) * pixelStep, size_t(spacePixel));
              source = gather;
            }
            DLColMgrConvertRun(Owner(xr), space, xr->groupSpace, xr->halftone, source, dest, samples);
            current = dest;
            pixelStep = kPixel;
          } else {
            current = colour.row;
          }
          colour.row += colour.step.yStep;
          inPlace = colour.x.denominator == colour.x.numerator && pixelStep == kPixel;
          if (!inPlace) {
            // Forward in the same buffer: a sample is never behind the pixel it fills.
            uint8_t* out = xr->colorRow;
            const uint8_t* p = current;
            int32_t error = colour.x.error;
            for (int i = 0; i < kPixel; ++i) out[i] = p[i];
            for (int32_t k = 1; k < n; ++k) {
              error -= colour.x.numerator;
              if (error < 1) {
                error += colour.x.denominator;
                p += pixelStep;
              }
              out += kPixel;
              for (int i = 0; i < kPixel; ++i) out[i] = p[i];
            }
          }
        }
        xr->colorPointer = inPlace ? current : xr->colorRow;
      }
      DLXAlphaForm form;
      if (hasAlpha) {
        form = xr->alphaSpan.rasterForm(&xr->alphaSpan, alpha.row, &alpha.x, alpha.step.xStep,
                                        hasShape ? shape.row : nullptr, &shape.x, shape.step.xStep);
        alpha.NextRow(alpha.step.yStep);
        if (hasShape) shape.NextRow(shape.step.yStep);
      } else if (hasMask) {
        form = xr->alphaSpan.maskForm(&xr->alphaSpan, reinterpret_cast<const uint32_t*>(mask.row), firstBit, &mask.x);
        mask.NextRow(maskAdvance);
      } else {
        form = xr->alphaSpan.constantForm(&xr->alphaSpan);
      }
      Composite(xr, form, hasColour ? 5 : xr->sourceRow(xr));
      NextRow(xr);
    }
    return finish(DL_OK);
  }
};

}  // namespace

DLStatus DLXRenderFillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  DLXRender* x = DLXRenderOf(d);
  const int32_t* box = x->box;
  if (x0 > x1 || x0 > box[2] || x1 < box[0] || y > box[3] || y < box[1]) return DL_OK;
  x0 = std::max(x0, box[0]);
  x1 = std::min(x1, box[2]);
  SpanAt(x, y, x0, x1);
  RunStart(x, y, x0, x1);
  ConstantRow(x);
  return DL_OK;
}

DLStatus DLXRenderFillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  DLXRender* x = DLXRenderOf(d);
  const int32_t* box = x->box;
  if (x0 > x1 || y0 > y1 || x0 > box[2] || x1 < box[0] || y0 > box[3] || y1 < box[1]) return DL_OK;
  x0 = std::max(x0, box[0]);
  x1 = std::min(x1, box[2]);
  y0 = std::max(y0, box[1]);
  y1 = std::min(y1, box[3]);
  SpanAt(x, y0, x0, x1);
  RunStart(x, y0, x0, x1);
  for (int32_t y = y0; y <= y1; ++y) {
    ConstantRow(x);
    NextRow(x);
  }
  return DL_OK;
}

DLStatus DLXRenderFillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                                 int32_t dx1, const uint8_t* leftCarry, const uint8_t* rightCarry) {
  DLXRender* x = DLXRenderOf(d);
  const int32_t* box = x->box;
  // Edges in 64 bits: recorded steps cannot overflow them.
  int64_t ty = y, xl = x0, xr = x1, n = rows;
  if (n < 1 || box[1] >= ty + n || box[3] < ty) return DL_OK;
  const uint8_t* left = leftCarry;
  const uint8_t* right = rightCarry;
  int64_t leftFrom = y, rightFrom = y;  // the row whose byte each string starts at
  if (ty < box[1]) {
    const int64_t k = box[1] - ty;
    xl += k * dx0;
    xr += k * dx1;
    if (left) {
      xl += CarriesAbove(left, leftFrom, box[1]);
      left += (int64_t(box[1]) >> 3) - (leftFrom >> 3);
      leftFrom = box[1];
    }
    if (right) {
      xr += CarriesAbove(right, rightFrom, box[1]);
      right += (int64_t(box[1]) >> 3) - (rightFrom >> 3);
      rightFrom = box[1];
    }
    n -= k;
    ty = box[1];
  }
  n = std::min<int64_t>(n, int64_t(box[3]) - ty + 1);
  for (int64_t row = ty; row < ty + n; ++row) {
    if (xr >= xl && xr >= box[0] && xl <= box[2]) {
      const int32_t a = int32_t(std::max<int64_t>(xl, box[0])), b = int32_t(std::min<int64_t>(xr, box[2]));
      SpanAt(x, int32_t(row), a, b);
      RunStart(x, int32_t(row), a, b);
      ConstantRow(x);
    }
    if (row + 1 < ty + n) {
      xl += dx0 + (left ? CarryBit(left, leftFrom, row) : 0);
      xr += dx1 + (right ? CarryBit(right, rightFrom, row) : 0);
    }
  }
  return DL_OK;
}

#define DLX_FILL_MEMBER(M, N, T)                                                                            \
  DLStatus DLXRender##M##FillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {                  \
    return Fill<N, T>::FillMask(d, bitmap, x, y);                                                            \
  }                                                                                                       \
  DLStatus DLXRender##M##FillRaster(DLDevice* d, DLImage* image) { return Fill<N, T>::FillRaster(d, image); }

DLX_FILL_MEMBER(1c8, 1, uint8_t)
DLX_FILL_MEMBER(3c8, 3, uint8_t)
DLX_FILL_MEMBER(4c8, 4, uint8_t)
DLX_FILL_MEMBER(3c16, 3, uint16_t)
DLX_FILL_MEMBER(Alpha, 0, uint8_t)
