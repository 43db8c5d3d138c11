// The banded page on an A4 page at 600 dpi (4,960 x 7,016, 55 bands of 128
// rows, 1-bit K) with 10^5 rectangles, spans and runs: record time, early
// band render against on-demand replay per band, and the heap at its peak.
// Screens: cell builds per level for 64 x 64 arrays, and a flat band fill by
// cell copy against span thresholding.
// Band renders include the tag pass into the real object-type tag renderer.
// Before it, a stand-in tag renderer without clips gave (same machine, Release):
// record with early renders 21 ms per page, on-demand rows 18 us per band, rows
// of bands rendered early 191 us per band.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/dl/dlscreen.h"
#include "core/page/dlpage.h"
#include "core/state/pdistate.h"
#include "platform/diag.h"
#include "platform/heap.h"

namespace {

constexpr int kW = 4960, kH = 7016, kBand = 128, kShapes = 100000;

struct Context {
  PMContext ctx;
  PDIState state;
  Context() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x1000000, 0);
    PMContextSetup(&ctx);
    state = PDIState{};
    state.memory = &ctx;
    state.contextKind = 1;
    KeshDiagSetSink([](void*, const char*) {}, nullptr);  // keep the statistics quiet
  }
  ~Context() {
    KeshDiagSetSink(nullptr, nullptr);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

void Draw(DLDevice* d) {
  std::mt19937 rng(42);
  const uint8_t carry[8] = {0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC, 0x99, 0x66};
  for (int i = 0; i < kShapes; ++i) {
    const uint8_t k = (i % 7) ? 255 : 128;
    d->operations.DLSetColor(d, &k);
    const int x = int(rng() % (kW - 200)), y = int(rng() % (kH - 60));
    switch (i % 3) {
      case 0: d->operations.DLFillRect(d, x, y, x + int(rng() % 150), y + int(rng() % 50)); break;
      case 1: d->operations.DLFillSpan(d, y, x, x + int(rng() % 190)); break;
      default: d->operations.DLFillTrapezoids(d, y & ~7, x, x + 40, 40, 0, 1, carry, carry + 2); break;
    }
  }
}

DLPage* MakePage(Context& c, bool budgets) {
  DLPage* p = reinterpret_cast<DLPage*>(DLPageCreate(&c.state, 0, &c.ctx, nullptr, nullptr, nullptr, kW, kH, kBand, 0));
  if (!budgets)
    for (int b = 0; b < p->bandCount; ++b) reinterpret_cast<DLBuild*>(p->bands[b].device)->budget = -1;
  return p;
}

void BM_PageRecord(benchmark::State& state) {
  Context c;
  size_t peak = 0;
  for (auto _ : state) {
    DLPage* p = MakePage(c, state.range(0) != 0);
    Draw(&p->device);
    p->device.operations.DLEndPage(&p->device);
    peak = std::max(peak, KeshHeapPeakBytes(c.ctx.heap));
    CoreRefRelease(p);
  }
  state.counters["shapes_per_s"] = benchmark::Counter(double(kShapes) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_heap_MB"] = double(peak) / (1 << 20);
}
// 0: every band records; 1: bands over budget render early.
BENCHMARK(BM_PageRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading every band's rows into the host's buffer: replay on demand (0) or
// copy from bands rendered early (1; the early render is timed too).
void BM_BandRows(benchmark::State& state) {
  Context c;
  const bool early = state.range(0) != 0;
  std::vector<uint8_t> buf(size_t(DLRowBytesWords(1, kW)) * kBand);
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DLPage* p = MakePage(c, false);
    Draw(&p->device);
    p->device.operations.DLEndPage(&p->device);
    state.ResumeTiming();
    for (int b = 0; b < p->bandCount; ++b) {
      if (early) DLPageRenderBand(p, b);
      DLRasterWith<1> req{};
      DLRaster* r = req.get();
      r->y = b * kBand;
      r->height = std::min(kBand, kH - b * kBand);
      r->planeCount = 1;
      r->planes[0].kind = DL_PLANE_K;
      r->planes[0].data = buf.data();
      benchmark::DoNotOptimize(p->device.operations.DLGetRaster(&p->device, r));
    }
    state.PauseTiming();
    peak = std::max(peak, KeshHeapPeakBytes(c.ctx.heap));
    CoreRefRelease(p);
    state.ResumeTiming();
  }
  state.counters["us_per_band"] =
      benchmark::Counter(double(state.iterations()) * 55, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = double(peak) / (1 << 20);
}
BENCHMARK(BM_BandRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> Thresholds(int n) {
  std::vector<uint8_t> t(size_t(n) * n);
  std::mt19937 rng(9);
  for (auto& b : t) b = uint8_t(1 + rng() % 255);
  return t;
}

// Builds every level's cell of a 64 x 64 threshold screen; per level.
void BM_ScreenCellBuild(benchmark::State& state) {
  Context c;
  auto t = Thresholds(64);
  const int depth = int(state.range(0));
  DLScreen* s = DLScreenCreateThreshold(&c.ctx, 64, 64, 0, t.data(), 0);
  DLScreenInstance* in = s->getInstance(s, depth, 32, 1);
  for (auto _ : state) {
    for (int v = 1; v < 255; ++v) benchmark::DoNotOptimize(in->getCell(in, s, v)->data);
    state.PauseTiming();
    for (int k = 0; k < 64; ++k) s->reclaim(s, 2);  // back to a couple of cached cells
    state.ResumeTiming();
  }
  state.counters["us_per_level"] = benchmark::Counter(double(state.iterations()) * 254,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  CoreRefRelease(s);
}
BENCHMARK(BM_ScreenCellBuild)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// A flat 1-bit band (4,960 x 128) at one level: words copied from the cell, or
// every pixel thresholded by the span operation.
void BM_FlatBandFill(benchmark::State& state) {
  Context c;
  auto t = Thresholds(64);
  DLScreen* s = DLScreenCreateThreshold(&c.ctx, 64, 64, 0, t.data(), 0);
  DLScreenInstance* in = s->getInstance(s, 1, 32, 1);
  const int words = (kW + 31) / 32;
  std::vector<uint32_t> band(size_t(words) * kBand);
  std::vector<uint8_t> values(kW, 100);
  DLScreenCell* cell = in->getCell(in, s, 100);
  const uint32_t* cells = static_cast<const uint32_t*>(cell->data);
  const int cellWords = in->rowBytes / 4;
  for (auto _ : state) {
    for (int y = 0; y < kBand; ++y) {
      uint32_t* row = band.data() + size_t(y) * words;
      if (state.range(0) == 0) {
        const uint32_t* crow = cells + size_t(y % in->height) * cellWords;
        for (int w = 0; w < words; ++w) row[w] = crow[w % cellWords];
      } else {
        in->span(in, s, values.data(), row, 0, y, 1, nullptr, kW);
      }
    }
    benchmark::DoNotOptimize(band.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * words * 4 * kBand);
  CoreRefRelease(s);
}
// 0: cell copy; 1: span thresholding.
BENCHMARK(BM_FlatBandFill)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
