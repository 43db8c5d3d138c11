// Tiled brushes over a Letter page at 600 dpi, through XPSProcessJob with the
// real page elements on a one-bit page: a 1024 x 1024 RGB PNG image brush and
// a visual brush of Paths, both in one-inch tiles (9 x 11 of them, each
// 600 x 600 device pixels). Pages per second drawn into the display list, and
// with every band rendered as well.
#include <benchmark/benchmark.h>

#include "bench/xps/xps_page_run.h"

namespace {

constexpr int kTiles = 9 * 11;

void RunPage(benchmark::State& state, const char* name, bool renderBands) {
  const size_t pages = XPSBenchRunLetterPages(state, std::string(XPS_GENERATED_PAGES "/") + name, renderBands);
  state.counters["tiles/s"] = benchmark::Counter(double(pages * kTiles), benchmark::Counter::kIsRate);
}

void BM_TiledImageLetter(benchmark::State& state) { RunPage(state, "bench_tiled_image.xps", false); }
void BM_TiledImageLetterRendered(benchmark::State& state) { RunPage(state, "bench_tiled_image.xps", true); }
void BM_TiledVisualLetter(benchmark::State& state) { RunPage(state, "bench_tiled_visual.xps", false); }
void BM_TiledVisualLetterRendered(benchmark::State& state) { RunPage(state, "bench_tiled_visual.xps", true); }

BENCHMARK(BM_TiledImageLetter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledImageLetterRendered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledVisualLetter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledVisualLetterRendered)->Unit(benchmark::kMillisecond);

}  // namespace
