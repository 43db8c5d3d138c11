// The object-type tag renderer on a page-wide band (4960 x 128): a tag pass of
// 10^4 glyph bitmaps and 10^3 rectangles, image fills with a 1:1 and a
// stretched mask, and mask and raster fills alternating (one forced
// reselection per fill) against runs of one kind.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/render/bench_band.h"
#include "core/ccm/rmdata.h"
#include "core/render/dlrender.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

using bench_render::kBandHeight;
using bench_render::kBandWidth;

struct TagBand : bench_render::Band {
  TagBand() : Band(0x10041, {DL_PLANE_TAG}, 2) {
    d->paintMode = 4;
    d->operations.DLSetPaintMode(d, 4);
  }
};

struct Glyph {
  DLBitmap bm{};
  uint32_t bits[32];
  Glyph() {
    for (int j = 0; j < 32; ++j) bits[j] = (0xF0F0F0F0u >> (j % 8)) & 0xFFFFFF00u;
    bm.base.refCount = 1;
    bm.bits = bits;
    bm.width = 24;
    bm.height = 32;
    bm.rowBytes = 4;
  }
};

// An image over the band with a mask plane of mw x mh pixels.
struct MaskedImage {
  std::vector<uint64_t> block;
  std::vector<uint32_t> mask;
  uint8_t colour[4] = {1, 2, 3, 4};
  DLImage* im;
  MaskedImage(int x, int y, int w, int h, int mw, int mh) : block((DLImageBytes(2) + 7) / 8, 0) {
    im = reinterpret_cast<DLImage*>(block.data());
    im->base.refCount = 1;
    DLRaster& r = im->raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = 0x1C7;
    r.planeCount = 2;
    r.planes[0] = DLRasterPlane{1, 1, 4, 4, 4, DL_PLANE_K, colour, nullptr, 0};
    const int rw = (mw + 31) / 32;
    mask.assign(size_t(rw) * mh, 0);
    for (int j = 0; j < mh; ++j)
      for (int i = 0; i < mw; ++i)
        if ((i / 3 + j) % 4) mask[size_t(j) * rw + (i >> 5)] |= 0x80000000u >> (i & 31);
    DLRasterPlane* planes = im->raster.planes;
    planes[1] = DLRasterPlane{mw, mh, rw * 4, rw * 4 * mh, rw * 4 * mh, DL_PLANE_MASK, mask.data(), nullptr, 0};
  }
  DLImage* ref() {
    CoreRefAddRef(&im->base);
    return im;
  }
};

// The tag pass of a band: 10^4 glyphs and 10^3 rectangles of changing object types.
void BM_TagPass(benchmark::State& state) {
  TagBand b;
  DLDevice* d = b.d;
  Glyph g;
  std::mt19937 rng(3);
  struct Op {
    int x, y, w, h, type;
  };
  std::vector<Op> ops;
  for (int i = 0; i < 11000; ++i) {
    const bool rect = i % 11 == 10;
    ops.push_back({int(rng() % (kBandWidth - 200)), int(rng() % (kBandHeight - 33)), rect ? int(rng() % 200) : 0,
                   rect ? int(rng() % 30) : 0, rect ? 2 : 1});
  }
  int64_t n = 0;
  for (auto _ : state) {
    for (const Op& o : ops) {
      d->operations.DLSetObjectType(d, o.type, 0);
      if (o.w) {
        d->operations.DLFillRect(d, o.x, o.y, o.x + o.w, o.y + o.h);
      } else {
        CoreRefAddRef(&g.bm);
        d->operations.DLFillMask(d, &g.bm, o.x, o.y);
      }
    }
    n += int64_t(ops.size());
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(n);
  state.SetLabel("fills: 10^4 glyphs + 10^3 rectangles");
}
BENCHMARK(BM_TagPass)->Unit(benchmark::kMillisecond);

// Image fills over the whole band: a mask of the image's size, or one a third
// of its width and half its height, stretched.
void BM_TagImage(benchmark::State& state) {
  TagBand b;
  DLDevice* d = b.d;
  d->operations.DLSetObjectType(d, 3, 0);
  const bool stretched = state.range(0) != 0;
  MaskedImage img(0, 0, kBandWidth, kBandHeight, stretched ? kBandWidth / 3 : kBandWidth,
                  stretched ? kBandHeight / 2 : kBandHeight);
  int64_t px = 0;
  for (auto _ : state) {
    d->operations.DLFillRaster(d, img.ref());
    px += int64_t(kBandWidth) * kBandHeight;
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(px);
  state.SetLabel(stretched ? "pixels, stretched mask" : "pixels, 1:1 mask");
}
BENCHMARK(BM_TagImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Small mask and raster fills alternating (every fill forces its code and
// reselects) against all masks then all rasters.
void BM_TagAlternating(benchmark::State& state) {
  TagBand b;
  DLDevice* d = b.d;
  d->operations.DLSetObjectType(d, 1, 0);
  Glyph g;
  MaskedImage img(100, 10, 48, 32, 48, 32);
  const bool alternate = state.range(0) == 0;
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const bool mask = alternate ? (i & 1) : i < 500;
      if (mask) {
        CoreRefAddRef(&g.bm);
        d->operations.DLFillMask(d, &g.bm, 40 + (i % 100) * 40, 20);
      } else {
        d->operations.DLFillRaster(d, img.ref());
      }
    }
    n += 1000;
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(n);
  state.SetLabel(alternate ? "fills, alternating kinds" : "fills, runs of one kind");
}
BENCHMARK(BM_TagAlternating)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
