// The contone members on a page-wide band: span and rectangle fills under the
// copy code, under a code that runs the kernels and through a clip bitmap;
// ramp rectangles; trapezoid rows; page fills; the in-place tile-row copy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/render/bench_band.h"
#include "core/dl/dlbuild.h"

namespace {

using bench_render::Band;
using bench_render::kBandHeight;
using bench_render::kBandWidth;
using bench_render::kMembers;
using bench_render::MemberOf;
using bench_render::setPaintMode;
using bench_render::setRop;
using bench_render::stripeClip;

// Arg 0: member; arg 1: 0 copy (0xB8), 1 kernels (0x5A, pattern XOR destination;
// 0x66 leaves a covered pixel as it is, so nothing is run), 2 clip bitmap;
// arg 2: 0 spans, 1 rectangles.
void BM_ContoneFill(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  Band b(m.format, m.kinds, m.bits);
  DLDevice* d = b.d;
  setPaintMode(d, 4);
  const uint8_t colour[4] = {0x40, 0x80, 0xC0, 0x20};
  d->operations.DLSetColor(d, colour);
  if (state.range(1) == 1) setRop(d, 0x5A);
  if (state.range(1) == 2) d->operations.DLPushClip(d, stripeClip(&b.ctx));
  const bool rects = state.range(2) != 0;
  for (auto _ : state) {
    if (rects) {
      d->operations.DLFillRect(d, 3, 0, kBandWidth - 4, kBandHeight - 1);
    } else {
      for (int y = 0; y < kBandHeight; ++y) d->operations.DLFillSpan(d, y, 3, kBandWidth - 4);
    }
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * (kBandWidth - 6) * kBandHeight / 1e6,
                                               benchmark::Counter::kIsRate);
  static const char* codes[] = {"copy", "kernels 0x5A", "clip bitmap"};
  state.SetLabel(std::string(m.name) + " " + codes[state.range(1)] + (rects ? " rectangles" : " spans"));
  if (state.range(1) == 2) d->operations.DLPopClip(d);
}
BENCHMARK(BM_ContoneFill)->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}});

// Ramp rectangles: a row per band row (dy not 0).
void BM_ContoneRamp(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  Band b(m.format, m.kinds, m.bits);
  DLDevice* d = b.d;
  setPaintMode(d, 4);
  const uint8_t base[4] = {10, 20, 30, 40};
  const int32_t dx[4] = {0x300, 0x200, 0x100, 0x80}, dy[4] = {0x1000, 0x800, 0x400, 0x200};
  d->operations.DLSetColorRamp(d, 0, 0, dx, dy, base);
  for (auto _ : state) {
    d->operations.DLFillRect(d, 0, 0, kBandWidth - 1, kBandHeight - 1);
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(state.iterations()) * kBandWidth * kBandHeight / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(m.name);
}
BENCHMARK(BM_ContoneRamp)->Arg(0)->Arg(2);

void BM_ContoneTrapezoidRows(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  Band b(m.format, m.kinds, m.bits);
  DLDevice* d = b.d;
  const uint8_t colour[4] = {0x40, 0x80, 0xC0, 0x20};
  d->operations.DLSetColor(d, colour);
  std::vector<uint8_t> carry(size_t(DLCarryBytes(0, kBandHeight)), 0x55);
  for (auto _ : state) {
    d->operations.DLFillTrapezoids(d, 0, 1000, 3000, kBandHeight, 3, -2, carry.data(), carry.data());
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandHeight);
  state.SetLabel(std::string(m.name) + " rows");
}
BENCHMARK(BM_ContoneTrapezoidRows)->Arg(0)->Arg(1)->Arg(2);

// Page fills of a uniform colour; the colour state is reset so that none is
// skipped.
void BM_ContoneFillPage(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  Band b(m.format, m.kinds, m.bits);
  DLDevice* d = b.d;
  DLRender* r = reinterpret_cast<DLRender*>(d);
  for (auto _ : state) {
    r->lastFill = 0;
    d->operations.DLFillPage(d);
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(std::string(m.name) + " bands");
}
BENCHMARK(BM_ContoneFillPage)->Arg(0)->Arg(1)->Arg(2);

// The in-place tile-row copy of a 37-pixel tile over a band row.
void BM_TileRowCopy(benchmark::State& state) {
  std::vector<uint8_t> tile(40 * 8);
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(i);
  std::vector<uint32_t> row(size_t(DLRowBytesWords(8, kBandWidth) / 4));
  DLRenderPlane p{};
  p.tile.tileBits.data = tile.data();
  p.tile.tileBits.rowBytes = 40;
  p.tile.width = 37;
  p.tile.rows = 8;
  p.tile.row = row.data();
  const int32_t words = int32_t(row.size());
  int32_t y = 0;
  for (auto _ : state) {
    DLRenderTileRow8B(&p, y++ & 7, 0, words);
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(state.iterations()) * 4 * words / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TileRowCopy);

}  // namespace
