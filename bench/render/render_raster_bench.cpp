// Raster fills: 8-bit image rows halftoned into a grey band and into a
// four-plane CMYK band through a threshold screen, and 1-bit sources copied
// into a grey band. Items are device pixels of the image box.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/render/bench_band.h"
#include "core/ccm/rmdata.h"
#include "core/dl/dlscreen.h"
#include "core/render/dlrender.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

using bench_render::Band;
using bench_render::kBandHeight;
using bench_render::kBandWidth;

constexpr DLPlaneKind kCMYK[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};

// A raster object over the whole band: `kinds` planes of `bits` per sample at
// the given stored size; handed in with a reference per call.
struct Raster {
  std::vector<uint64_t> mem;
  std::vector<std::vector<uint8_t>> data;
  DLImage* im;
  Raster(DLColorFormat format, std::vector<DLPlaneKind> kinds, int bits, int sw, int sh, uint32_t rotation) {
    mem.assign(DLImageBytes(int(kinds.size())) / 8 + 1, 0);
    im = reinterpret_cast<DLImage*>(mem.data());
    im->base.refCount = 1;
    im->flags = rotation;
    DLRaster* r = &im->raster;
    r->width = kBandWidth;
    r->height = kBandHeight;
    r->colorFormat = format;
    r->planeCount = uint8_t(kinds.size());
    data.resize(kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) {
      const int rb = bits == 8 ? (sw + 3) & ~3 : ((sw + 31) / 32) * 4;
      data[k].resize(size_t(rb) * sh);
      for (size_t i = 0; i < data[k].size(); ++i) data[k][i] = uint8_t(i * 7 + k * 50 + i / 97);
      r->planes[k] = DLRasterPlane{sw, sh, rb, rb * sh, rb * sh, kinds[k], data[k].data(), nullptr, 0};
    }
  }
};

void screens(Band& b, DLScreen* s) {
  DLScreen* list[1] = {s};
  CoreRefAddRef(s);
  b.d->operations.DLSetScreens(b.d, 1, list);
  b.d->rop = 0xCC;
  b.d->operations.DLSetROP(b.d, 0xCC);
}

DLScreen* makeScreen(Band& b, std::vector<uint8_t>& t) {
  t.resize(16 * 16);
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(1 + (i * 97) % 255);
  return DLScreenCreateThreshold(&b.ctx, 16, 16, 0, t.data(), 0);
}

// Arg 0: 1 grey plane or 4 CMYK planes; arg 1: rotation code. The image is
// stored at half the device resolution.
void BM_EightBitRows(benchmark::State& state) {
  const bool cmyk = state.range(0) == 4;
  const uint32_t rotation = uint32_t(state.range(1));
  Band b(cmyk ? 0x30000 : 0, cmyk ? std::vector<DLPlaneKind>(kCMYK, kCMYK + 4) : std::vector<DLPlaneKind>{DL_PLANE_K});
  std::vector<uint8_t> t;
  DLScreen* s = makeScreen(b, t);
  screens(b, s);
  const uint8_t ink[4] = {255, 255, 255, 255};
  b.d->operations.DLSetColor(b.d, ink);
  int sw = kBandWidth / 2, sh = kBandHeight / 2;
  if (rotation % 2) std::swap(sw, sh);
  Raster r(cmyk ? 0x301C7 : 0x1C7,
           cmyk ? std::vector<DLPlaneKind>(kCMYK, kCMYK + 4) : std::vector<DLPlaneKind>{DL_PLANE_K}, 8, sw, sh,
           rotation);
  for (auto _ : state) {
    CoreRefAddRef(r.im);
    b.d->operations.DLFillRaster(b.d, r.im);
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandWidth * kBandHeight);
  state.SetLabel(cmyk ? "8-bit rows into four CMYK planes" : "8-bit rows into a grey band");
  CoreRefRelease(s);
}
BENCHMARK(BM_EightBitRows)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 2});

// 1-bit sources at device resolution, with and without a mask plane.
void BM_OneBitRows(benchmark::State& state) {
  Band b(0, {DL_PLANE_K});
  const uint8_t ink = 255;
  b.d->operations.DLSetColor(b.d, &ink);
  b.d->rop = 0xCC;
  b.d->operations.DLSetROP(b.d, 0xCC);
  std::vector<DLPlaneKind> kinds = {DL_PLANE_K};
  if (state.range(0)) kinds.push_back(DL_PLANE_MASK);
  Raster r(0, kinds, 1, kBandWidth, kBandHeight, 0);
  for (auto _ : state) {
    CoreRefAddRef(r.im);
    b.d->operations.DLFillRaster(b.d, r.im);
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandWidth * kBandHeight);
  state.SetLabel(state.range(0) ? "1-bit rows under a mask" : "1-bit rows");
}
BENCHMARK(BM_OneBitRows)->Arg(0)->Arg(1);

}  // namespace
