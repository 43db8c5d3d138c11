// Runs one generated package as a whole job through the job test host, on
// Letter at 600 dpi, for as long as the benchmark wants: the pages per
// second, and with `renderBands` every band rendered as well. Returns the
// pages run (0 when the package is missing or a job failed, with the
// benchmark marked skipped).
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/core/xps/xps_job_host.h"

inline size_t XPSBenchRunLetterPages(benchmark::State& state, const std::string& path, bool renderBands) {
  const std::vector<uint8_t> data = XPSTestLoadFile(path);
  if (data.empty()) {
    state.SkipWithError("generated page missing");
    return 0;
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
      return 0;
    }
    ++pages;
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  return pages;
}
