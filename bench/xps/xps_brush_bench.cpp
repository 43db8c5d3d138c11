// Tiled brushes over a Letter page at 600 dpi, through XPSProcessJob with the
// real page elements on a one-bit page: a 1024 x 1024 RGB PNG image brush and
// a visual brush of Paths, both in one-inch tiles (9 x 11 of them, each
// 600 x 600 device pixels). Pages per second drawn into the display list, and
// with every band rendered as well.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/core/xps/xps_job_host.h"

namespace {

constexpr int kTiles = 9 * 11;

void RunPage(benchmark::State& state, const char* name, bool renderBands) {
  const std::vector<uint8_t> data = XPSTestLoadFile(std::string(XPS_BRUSH_PAGES "/") + name);
  if (data.empty()) {
    state.SkipWithError("generated page missing");
    return;
  }
  size_t pages = 0;
  for (auto _ : state) {
    XPSTestJobRun run;
    run.host.defaultResolution = 600;
    run.host.renderBands = renderBands;
    run.host.afterDefaults = [](XPSPrintTicketSettings* s) {
      s->job.document.page.media.id = PTO_NorthAmericaLetter;
    };
    if (run.Run(data) != 0 || run.host.sides.size() != 1 || run.host.renderResult != 0) {
      state.SkipWithError("job failed");
      return;
    }
    ++pages;
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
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
