// Page elements: a generated page of 10^4 Paths (filled and stroked, dashed,
// arcs, round caps) through XPSProcessJob with the real page elements on a
// one-bit page at 600 dpi. Paths per second drawn into the display list, and
// with every band rendered as well.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/core/xps/xps_job_host.h"

namespace {

void RunPage(benchmark::State& state, bool renderBands) {
  const std::vector<uint8_t> data = XPSTestLoadFile(XPS_GENERATED_PAGES "/paths10k.xps");
  if (data.empty()) {
    state.SkipWithError("generated page missing");
    return;
  }
  size_t paths = 0;
  for (auto _ : state) {
    XPSTestJobRun run;
    run.host.defaultResolution = 600;
    run.host.renderBands = renderBands;
    run.host.afterDefaults = [](XPSPrintTicketSettings* s) {
      s->job.document.page.media.id = PTO_NorthAmericaLetter;
    };
    if (run.Run(data) != 0 || run.host.sides.size() != 1) {
      state.SkipWithError("job failed");
      return;
    }
    paths += 10000;
  }
  state.counters["paths/s"] = benchmark::Counter(double(paths), benchmark::Counter::kIsRate);
}

void BM_Page10kPaths(benchmark::State& state) { RunPage(state, false); }
void BM_Page10kPathsRendered(benchmark::State& state) { RunPage(state, true); }

BENCHMARK(BM_Page10kPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page10kPathsRendered)->Unit(benchmark::kMillisecond);

}  // namespace
