// Whole jobs: a generated 200-page package through XPSProcessJob and the job
// test host (stub page elements, bands pulled from one-bit pages at 96 dpi).
// Pages per second, and the peak bytes the job's memory context held, with
// and without a DiscardControl part that releases each page's 64 KB resource
// part when the next page is reached.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "tests/core/xps/xps_job_host.h"

namespace {

void RunJob(benchmark::State& state, const char* fixture) {
  const std::vector<uint8_t> data = XPSTestLoadFile(XPSTestJobFixture(fixture));
  if (data.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  size_t pages = 0, peak = 0;
  for (auto _ : state) {
    XPSTestJobRun run;
    if (run.Run(data) != 0) {
      state.SkipWithError("job failed");
      return;
    }
    pages += run.host.sides.size();
    run.package.Close();
    peak = std::max<size_t>(peak, KeshHeapPeakBytes(run.package.heap));
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["peak_bytes"] = double(peak);
}

void BM_Job200Pages(benchmark::State& state) { RunJob(state, "bench.xps"); }
void BM_Job200PagesDiscardControl(benchmark::State& state) { RunJob(state, "bench_discard.xps"); }

BENCHMARK(BM_Job200Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Job200PagesDiscardControl)->Unit(benchmark::kMillisecond);

}  // namespace
