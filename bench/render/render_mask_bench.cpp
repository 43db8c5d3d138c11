// Glyph masks through the 1-bit members, and one separation rendered with
// the one-plane skip against a four-plane CMYK band, for a page of mixed
// colours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/render/dlrender.h"
#include "platform/heap.h"
#include "bench/render/bench_band.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

using bench_render::Band;
using bench_render::kBandWidth;
using bench_render::kBandHeight;

// A 24 x 32 glyph, handed in with a reference per call as the replay does.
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

// Glyphs across the band under the default ROP (the Or path) or a code that
// needs the Source kernels.
void BM_GlyphMasks(benchmark::State& state) {
  Band b(0, {DL_PLANE_K});
  DLDevice* d = b.d;
  const uint8_t colour = 255;
  d->operations.DLSetColor(d, &colour);
  if (state.range(0)) {
    d->rop = 0x66;
    d->operations.DLSetROP(d, 0x66);
  }
  Glyph g;
  int64_t n = 0;
  for (auto _ : state) {
    for (int x = 0; x + 24 < kBandWidth; x += 25) {
      CoreRefAddRef(&g.bm);
      d->operations.DLFillMask(d, &g.bm, x + (x & 7), 40);
      ++n;
    }
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(n);
  state.SetLabel(state.range(0) ? "glyphs, Source kernels" : "glyphs, Or path");
}
BENCHMARK(BM_GlyphMasks)->Arg(0)->Arg(1);

// A page of mixed colours: rectangles and glyphs in C, M, Y and K alone and in
// mixtures. Arg 0: the four-plane band; arg 1: the K separation alone.
void BM_Separation(benchmark::State& state) {
  const bool one = state.range(0) != 0;
  Band b(0x30000, one ? std::vector<DLPlaneKind>{DL_PLANE_K}
                      : std::vector<DLPlaneKind>{DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K});
  DLDevice* d = b.d;
  const uint8_t colours[6][4] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0},
                                 {255, 255, 0, 0}, {0, 0, 0, 255}, {0, 200, 255, 0}};
  Glyph g;
  for (auto _ : state) {
    const uint8_t white[4] = {0, 0, 0, 0};
    d->operations.DLSetColor(d, white);
    d->operations.DLFillPage(d);
    for (int i = 0; i < 60; ++i) {
      d->operations.DLSetColor(d, colours[i % 6]);
      d->operations.DLFillRect(d, (i * 80) % kBandWidth, 0, (i * 80) % kBandWidth + 300, kBandHeight - 1);
      for (int x = 0; x + 24 < kBandWidth; x += 250) {
        CoreRefAddRef(&g.bm);
        d->operations.DLFillMask(d, &g.bm, x + i, (i * 3) % 96);
      }
    }
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(one ? "bands, K separation alone" : "bands, four planes");
}
BENCHMARK(BM_Separation)->Arg(0)->Arg(1);

}  // namespace
