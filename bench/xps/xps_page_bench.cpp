// Page elements: a generated page of 10^4 Paths (filled and stroked, dashed,
// arcs, round caps) through XPSProcessJob with the real page elements on a
// one-bit page at 600 dpi. Paths per second drawn into the display list, and
// with every band rendered as well.
#include <benchmark/benchmark.h>

#include "bench/xps/xps_page_run.h"

namespace {

void RunPage(benchmark::State& state, bool renderBands) {
  const size_t pages = XPSBenchRunLetterPages(state, XPS_GENERATED_PAGES "/paths10k.xps", renderBands);
  state.counters["paths/s"] = benchmark::Counter(double(pages * 10000), benchmark::Counter::kIsRate);
}

void BM_Page10kPaths(benchmark::State& state) { RunPage(state, false); }
void BM_Page10kPathsRendered(benchmark::State& state) { RunPage(state, true); }

BENCHMARK(BM_Page10kPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page10kPathsRendered)->Unit(benchmark::kMillisecond);

}  // namespace
