// Colour sources of the transparency renderers: the constant colour (converted
// into the group's space when the source space differs), linear ramps in 16.16
// fixed point, and tiled pattern cells (a ready raster, a converted copy of
// it, or the cell rendered through a nested renderer). One template over the
// component count and type serves the four members.
#include <algorithm>
#include <cstring>

#include "core/ccm/dlcolmgr.h"
#include "core/dl/dlbuild.h"
#include "core/dl/dlraster.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Two's-complement 32-bit arithmetic of the ramps, without signed overflow.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

PDIState* Owner(DLXRender* x) { return static_cast<PDIState*>(x->device.owner); }

// Conversion is needed when a source space is set that differs from the group's.
bool Converts(DLXRender* x) { return DLXRenderSourceSpace(x) && !x->sameSpace; }

// Bytes of one colour in the source format.
int32_t SourceColourBytes(DLXRender* x) {
  return DLFormatComponents(x->sourceFormat) * DLFormatBitsPerComponent(x->sourceFormat) / 8;
}

// Interleaved colour kinds a member of n components draws from.
bool MemberColourKind(int n, DLPlaneKind k) {
  switch (n) {
    case 1: return k == 0 || k == 1 || k == 22 || k == 26;
    case 3: return k == 9 || k == 11 || k == 23 || k == 24 || k == 27 || k == 28;
    default: return k == 12 || k == 13 || k == 25;
  }
}
bool InterleavedColourKind(DLPlaneKind k) {
  return k == 0 || k == 1 || (k >= 9 && k <= 13) || (k >= 16 && k <= 19) || (k >= 22 && k <= 28);
}

template <int N, class T>
struct Source {
  static constexpr bool kWide = sizeof(T) == 2;
  static constexpr int32_t kBits = 8 * int32_t(sizeof(T));
  static constexpr int32_t kPixel = N * int32_t(sizeof(T));  // bytes per pixel
  // The member's own named routine among those of the four members.
  template <class F>
  static constexpr F Pick(F wide, F one, F three, F four) {
    return kWide ? wide : N == 1 ? one : N == 3 ? three : four;
  }
  static constexpr DLXSourceRowFn kRampRow =
      Pick(&DLXRender3c16RampRow, &DLXRender1c8RampRow, &DLXRender3c8RampRow, &DLXRender4c8RampRow);
  static constexpr DLXSourceSeekFn kRampSetup =
      Pick(&DLXRenderRampSetup3x16, &DLXRenderRampSetup1x8, &DLXRenderRampSetup3x8, &DLXRenderRampSetup4x8);
  static constexpr DLXSourceSeekFn kPatternSeek = Pick(&DLXRender3c16PatternSeek, &DLXRender1c8PatternSeek,
                                                       &DLXRender3c8PatternSeek, &DLXRender4c8PatternSeek);
  static constexpr DLXSourceRowFn kPatternRow =
      Pick(&DLXRender3c16PatternRow, &DLXRender1c8PatternRow, &DLXRender3c8PatternRow, &DLXRender4c8PatternRow);

  static void Constant(DLXRender* x) {
    x->sourceSeek = DLXRenderConstantSource;
    x->sourceRow = DLXRenderConstantRow;
  }

  // The pattern's state goes; the colour source falls back to the constant
  // colour, so that no routine is left reading a released raster.
  static void Release(DLXRender* x) {
    if (!x->pattern) return;
    DLXAlphaSpanSetPattern(&x->alphaSpan, nullptr, nullptr);
    if (x->patternRenderer) {
      CoreRefRelease(x->patternRenderer);
      if (x->patternRaster) CoreFree(x->patternRaster);
    } else if (x->patternRaster && x->patternRaster != x->pattern->raster) {
      for (int i = x->patternRaster->planeCount - 1; i >= 0; --i)
        if (x->patternRaster->planes[i].data) CoreFree(x->patternRaster->planes[i].data);
      CoreFree(x->patternRaster);
    }
    x->patternRaster = nullptr;
    x->patternRenderer = nullptr;
    DLBrushTile* cell = x->pattern;
    x->pattern = nullptr;
    CoreRefRelease(cell);
    Constant(x);
  }

  static DLStatus SetConstant(DLXRender* x, const uint8_t* colour) {
    const int32_t bytes = SourceColourBytes(x);
    if (!colour || bytes > int32_t(sizeof x->sourceColor)) return DL_BAD_ARGUMENT;
    std::memcpy(x->sourceColor, colour, size_t(bytes));
    if (Converts(x)) {
      DLColMgrConvertRun(Owner(x), DLXRenderSourceSpace(x), x->groupSpace, x->halftone, colour, x->color, 1);
    } else if (kWide && DLFormatBitsPerComponent(x->sourceFormat) != 16) {
      // An 8-bit colour of the group's space: widened as the depth
      // conversion widens (v x 257).
      for (int i = 0; i < N; ++i) {
        const uint16_t w = uint16_t(colour[i] * 257);
        std::memcpy(x->color + 2 * i, &w, 2);
      }
    } else {
      // The group's own format: its components as they are.
      std::memcpy(x->color, colour, kPixel);
    }
    Constant(x);
    return DL_OK;
  }

  static DLStatus SetColor(DLDevice* d, const uint8_t* colour) {
    DLXRender* x = DLXRenderOf(d);
    if (!colour || SourceColourBytes(x) > int32_t(sizeof x->sourceColor)) return DL_BAD_ARGUMENT;
    Release(x);
    return SetConstant(x, colour);
  }

  static DLStatus SetColorKeepPattern(DLDevice* d, const uint8_t* colour) {
    return SetConstant(DLXRenderOf(d), colour);
  }

  static DLStatus SetColorRamp(DLDevice* d, int32_t ox, int32_t oy, const int32_t* stepX, const int32_t* stepY,
                               const uint8_t* base) {
    DLXRender* x = DLXRenderOf(d);
    Release(x);
    const int32_t comps = DLFormatComponents(x->sourceFormat), bits = DLFormatBitsPerComponent(x->sourceFormat);
    // Ramps come in 8- or 16-bit formats of 1, 3 or 4 components; anything
    // else would overrun the ramp's four-component storage.
    if (!stepX || !stepY || !base || comps > 4 || (bits != 8 && bits != 16)) return DL_OK;
    std::memcpy(x->color, base, size_t(comps * bits / 8));
    std::memcpy(x->rampStepX, stepX, size_t(comps) * 4);
    std::memcpy(x->rampStepY, stepY, size_t(comps) * 4);
    x->rampOrigin[0] = ox;
    x->rampOrigin[1] = oy;
    // The member's own ramp needs the base colour and steps on its own
    // depth; a ramp of the same space at the other depth is rescaled by the
    // converting rows.
    if (!Converts(x) && bits == kBits) {
      x->sourceSeek = kRampSetup;
      x->sourceRow = kRampRow;
      return DL_OK;
    }
    static constexpr DLXSourceSeekFn kSetups[2][5] = {
        {nullptr, DLXRenderRampSetup1x8, nullptr, DLXRenderRampSetup3x8, DLXRenderRampSetup4x8},
        {nullptr, DLXRenderRampSetup1x16, nullptr, DLXRenderRampSetup3x16, DLXRenderRampSetup4x16}};
    static constexpr DLXSourceRowFn kRows[5] = {nullptr, DLXRenderRampRowConvert1, nullptr,
                                                DLXRenderRampRowConvert3, DLXRenderRampRowConvert4};
    if (kRows[comps]) {
      x->sourceSeek = kSetups[bits == 16][comps];
      x->sourceRow = kRows[comps];
    }
    return DL_OK;
  }

  // The member's own ramp row: round half up, held to the component's range.
  // 8-bit values run in 32-bit two's complement; 16-bit ones in 64 bits,
  // since a 16-bit component times 65536 does not fit 32 bits.
  static int32_t RampRow(DLXRender* x) {
    if constexpr (kWide) {
      int64_t v[N];
      for (int i = 0; i < N; ++i) {
        v[i] = x->rampValue[i];
        x->rampValue[i] = v[i] + x->rampStepY[i];
      }
      auto* out = reinterpret_cast<uint16_t*>(x->colorRow);
      for (int32_t p = 0; p < x->spanLength; ++p) {
        for (int i = 0; i < N; ++i) {
          const int64_t c = v[i];
          *out++ = c > 0xFFFF0000LL ? 65535 : c < 0 ? 0 : uint16_t((c + 0x8000) >> 16);
          v[i] = c + x->rampStepX[i];
        }
      }
    } else {
      int32_t v[N];
      for (int i = 0; i < N; ++i) {
        v[i] = int32_t(x->rampValue[i]);
        x->rampValue[i] = Wrap(int64_t(v[i]) + x->rampStepY[i]);
      }
      uint8_t* out = x->colorRow;
      for (int32_t p = 0; p < x->spanLength; ++p) {
        for (int i = 0; i < N; ++i) {
          const int32_t c = v[i];
          *out++ = c > 0xFF0000 ? 255 : c < 0 ? 0 : uint8_t((c + 0x8000) >> 16);
          v[i] = Wrap(int64_t(c) + x->rampStepX[i]);
        }
      }
    }
    x->colorPointer = x->colorRow;
    return 5;
  }

  // A ready raster is drawn from as it is only when its planes have the
  // layout the pattern routines read: an alpha-only first plane, or an
  // interleaved colour plane of exactly `pixel` bytes per pixel (the member's
  // own, or the source format's when it is converted); every alpha plane of
  // width x height bytes. Band and brush tile rasters (planar, word rows) are
  // not, and the cell is rendered from its device instead.
  static bool ReadyUsable(const DLBrushTile* cell, int32_t pixel, bool member) {
    const DLRaster* r = cell->raster;
    if (!r || r->planeCount < 1 || r->width != cell->width || r->height < cell->height) return false;
    const int64_t w = cell->width, h = cell->height;
    for (int i = 0; i < r->planeCount; ++i) {
      const DLRasterPlane& p = r->planes[i];
      if (p.kind == DL_PLANE_ALPHA && (!p.data || p.rowBytes != w || p.size < w * h)) return false;
    }
    const DLRasterPlane& first = r->planes[0];
    if (first.kind == DL_PLANE_ALPHA) return true;
    if (!first.data || !(member ? MemberColourKind(N, first.kind) : InterleavedColourKind(first.kind))) return false;
    return first.rowBytes == w * pixel && first.size >= w * pixel * h;
  }

  // Every failure leaves no pattern and the constant colour as the source.
  static DLStatus Fail(DLXRender* x, DLStatus status) {
    Release(x);
    Constant(x);
    return status;
  }

  static DLStatus SetPattern(DLDevice* d, DLBrushTile* cell) {
    DLXRender* x = DLXRenderOf(d);
    Release(x);
    if (!cell) return Fail(x, DL_BAD_ARGUMENT);
    if ((!cell->raster && !cell->device) || cell->width < 1 || cell->height < 1) {
      CoreRefRelease(cell);
      return Fail(x, DL_BAD_ARGUMENT);
    }
    x->pattern = cell;
    const bool converts = Converts(x);
    const int32_t sourcePixel = DLFormatBitsPerPixel(x->sourceFormat) / 8;
    const bool ready = converts ? ReadyUsable(cell, sourcePixel, false) : ReadyUsable(cell, kPixel, true);
    if (!ready) {
      if (!cell->device) return Fail(x, DL_BAD_ARGUMENT);
      DLRaster* buffer = DLCreateContoneBuffer(x->groupSpace, 0, 0, cell->width, cell->height, x->device.memory);
      if (!buffer) return Fail(x, DL_NO_MEMORY);
      // A device that fills the buffer itself may leave pixels alone: they read transparent.
      for (int i = 0; i < buffer->planeCount; ++i) std::memset(buffer->planes[i].data, 0, size_t(buffer->planes[i].size));
      x->patternRaster = buffer;
      DLStatus st = cell->device->operations.DLGetRaster(cell->device, buffer);
      if (st == DL_NO_RASTER) {
        CoreRefAddRef(x->groupSpace);
        DLDevice* nested = DLXRenderCreate(Owner(x), buffer, x->groupSpace, nullptr, nullptr, 0, 1);
        if (!nested) {
          CoreRefRelease(x->groupSpace);
          return Fail(x, DL_NO_MEMORY);
        }
        // The cell stays unflattened: its colours are composited through its
        // own alpha, which flattening onto black would apply a second time.
        nested->operations.DLEndPage = [](DLDevice*) -> DLStatus { return DL_OK; };
        x->patternRenderer = nested;
        st = DLBuildReplay(cell->device, nested, 0, DLReplayStatus);
      }
      if (st != DL_OK) return Fail(x, st);
    } else if (converts && cell->raster->planes[0].kind != DL_PLANE_ALPHA) {
      const DLRaster* src = cell->raster;
      DLRaster* buffer = DLCreateContoneBuffer(x->groupSpace, 0, 0, cell->width, cell->height, x->device.memory);
      if (!buffer) return Fail(x, DL_NO_MEMORY);
      x->patternRaster = buffer;
      const DLStatus st = DLColMgrConvertRun(Owner(x), DLXRenderSourceSpace(x), x->groupSpace, x->halftone,
                                             src->planes[0].data, buffer->planes[0].data, cell->width * cell->height);
      if (st != DL_OK) return Fail(x, st);
      // Without an alpha plane of its own the cell is opaque.
      if (src->planeCount >= 2 && src->planes[1].kind == DL_PLANE_ALPHA)
        std::memcpy(buffer->planes[1].data, src->planes[1].data, size_t(buffer->planes[1].size));
      else
        std::memset(buffer->planes[1].data, 255, size_t(buffer->planes[1].size));
    } else {
      x->patternRaster = cell->raster;
    }
    if (x->patternRaster->planes[0].kind == DL_PLANE_ALPHA) {
      Constant(x);
    } else {
      x->patternRowBytes = cell->width * kPixel;
      x->sourceSeek = kPatternSeek;
      x->sourceRow = kPatternRow;
    }
    CoreRefAddRef(cell);
    DLXAlphaSpanSetPattern(&x->alphaSpan, cell, x->patternRaster);
    return DL_OK;
  }

  static void PatternSeek(DLXRender* x, int32_t y, int32_t x0, int32_t) {
    const DLBrushTile* cell = x->pattern;
    int64_t xr = int64_t(x0) - x->alphaSpan.originX;
    const int64_t yr = int64_t(y) - x->alphaSpan.originY;
    if (cell->xStep != 0) xr += int64_t(cell->xStep) * FloorDiv(yr, cell->height);
    x->patternRowPointer =
        static_cast<const uint8_t*>(x->patternRaster->planes[0].data) + FloorMod(yr, cell->height) * x->patternRowBytes;
    x->patternPhase = int32_t(FloorMod(xr, cell->width) * kPixel);
  }

  static int32_t PatternRow(DLXRender* x) {
    const int32_t rowBytes = x->patternRowBytes;
    int64_t left = int64_t(x->spanLength) * kPixel;
    uint8_t* out = x->colorRow;
    const int64_t first = std::min<int64_t>(left, rowBytes - x->patternPhase);
    std::memcpy(out, x->patternRowPointer + x->patternPhase, size_t(first));
    out += first;
    left -= first;
    while (left > rowBytes) {
      std::memcpy(out, x->patternRowPointer, size_t(rowBytes));
      out += rowBytes;
      left -= rowBytes;
    }
    if (left > 0) std::memcpy(out, x->patternRowPointer, size_t(left));
    const uint8_t* start = static_cast<const uint8_t*>(x->patternRaster->planes[0].data);
    x->patternRowPointer += rowBytes;
    if (x->patternRowPointer >= start + int64_t(rowBytes) * x->pattern->height) {
      x->patternRowPointer = start;
      if (x->pattern->xStep != 0)
        x->patternPhase = int32_t(FloorMod(int64_t(x->patternPhase) + int64_t(x->pattern->xStep) * kPixel, rowBytes));
    }
    x->colorPointer = x->colorRow;
    return 5;
  }
};

// Ramp set-up for a source format of K components of B bits. 8-bit values
// are formed in 32-bit two's complement; 16-bit ones in 64 bits, where a
// component above 32767 times 65536 does not wrap.
template <int K, int B>
void RampSetup(DLXRender* x, int32_t y, int32_t x0, int32_t) {
  const int64_t dx = int64_t(x0) - x->rampOrigin[0], dy = int64_t(y) - x->rampOrigin[1];
  for (int i = 0; i < K; ++i) {
    if constexpr (B == 8) {
      x->rampValue[i] = Wrap(int64_t(x->color[i]) * 65536 + dx * x->rampStepX[i] + dy * x->rampStepY[i]);
    } else {
      uint16_t w;
      std::memcpy(&w, x->color + 2 * i, 2);
      x->rampValue[i] = int64_t(w) * 65536 + dx * x->rampStepX[i] + dy * x->rampStepY[i];
    }
  }
}

// A ramp row converted into the group's space in one run; K source components.
template <int K>
int32_t RampRowConvert(DLXRender* x) {
  const int64_t steps[4] = {x->rampStepX[0], x->rampStepX[1], x->rampStepX[2], x->rampStepX[3]};
  DLColMgrConvertGradientRun(Owner(x), DLXRenderSourceSpace(x), x->groupSpace, x->halftone, x->rampValue, steps,
                             x->spanLength, x->colorRow);
  const bool wide = DLFormatBitsPerComponent(x->sourceFormat) == 16;
  for (int i = 0; i < K; ++i) {
    const int64_t next = x->rampValue[i] + x->rampStepY[i];
    x->rampValue[i] = wide ? next : Wrap(next);
  }
  x->colorPointer = x->colorRow;
  return 5;
}

}  // namespace

void DLXRenderConstantSource(DLXRender* renderer, int32_t, int32_t, int32_t) { renderer->colorPointer = renderer->color; }
int32_t DLXRenderConstantRow(DLXRender*) { return 0; }
void DLXRenderRampSetup1x8(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<1, 8>(r, y, x0, x1); }
void DLXRenderRampSetup3x8(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<3, 8>(r, y, x0, x1); }
void DLXRenderRampSetup4x8(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<4, 8>(r, y, x0, x1); }
void DLXRenderRampSetup1x16(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<1, 16>(r, y, x0, x1); }
void DLXRenderRampSetup3x16(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<3, 16>(r, y, x0, x1); }
void DLXRenderRampSetup4x16(DLXRender* r, int32_t y, int32_t x0, int32_t x1) { RampSetup<4, 16>(r, y, x0, x1); }
int32_t DLXRenderRampRowConvert1(DLXRender* r) { return RampRowConvert<1>(r); }
int32_t DLXRenderRampRowConvert3(DLXRender* r) { return RampRowConvert<3>(r); }
int32_t DLXRenderRampRowConvert4(DLXRender* r) { return RampRowConvert<4>(r); }

#define DLX_SOURCE_MEMBER(M, N, T)                                                                             \
  DLStatus DLXRender##M##SetColor(DLDevice* d, const uint8_t* c) { return Source<N, T>::SetColor(d, c); }      \
  DLStatus DLXRender##M##SetColorKeepPattern(DLDevice* d, const uint8_t* c) {                               \
    return Source<N, T>::SetColorKeepPattern(d, c);                                                            \
  }                                                                                                         \
  DLStatus DLXRender##M##SetColorRamp(DLDevice* d, int32_t x, int32_t y, const int32_t* sx, const int32_t* sy, \
                                      const uint8_t* base) {                                                \
    return Source<N, T>::SetColorRamp(d, x, y, sx, sy, base);                                                  \
  }                                                                                                         \
  DLStatus DLXRender##M##SetPattern(DLDevice* d, DLBrushTile* cell) { return Source<N, T>::SetPattern(d, cell); } \
  void DLXRender##M##ReleasePattern(DLXRender* r) { Source<N, T>::Release(r); }                                \
  int32_t DLXRender##M##RampRow(DLXRender* r) { return Source<N, T>::RampRow(r); }                             \
  void DLXRender##M##PatternSeek(DLXRender* r, int32_t y, int32_t x0, int32_t x1) {                         \
    Source<N, T>::PatternSeek(r, y, x0, x1);                                                                   \
  }                                                                                                         \
  int32_t DLXRender##M##PatternRow(DLXRender* r) { return Source<N, T>::PatternRow(r); }

DLX_SOURCE_MEMBER(1c8, 1, uint8_t)
DLX_SOURCE_MEMBER(3c8, 3, uint8_t)
DLX_SOURCE_MEMBER(4c8, 4, uint8_t)
DLX_SOURCE_MEMBER(3c16, 3, uint16_t)
