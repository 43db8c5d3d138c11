// Setting colours: XPSSetColor calls per second on an 8-bit CMYK page, opaque
// (each colour converted to the device) and with transparency (colours kept
// in their source space), and the allocations a call makes on average.
#include <benchmark/benchmark.h>

#include "core/pdi/pdidevice.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_color_support.h"

namespace {

void SetColours(benchmark::State& st, bool opaque, bool mixed) {
  XPSTestColourJob p;
  p.host.format = 0x301C7;
  p.page.pixelWidth = p.page.pixelHeight = 256;
  p.page.opaque = opaque ? 1 : 0;
  // Mixed colours alternate between sRGB and scRGB, which changes the source
  // space and with it the colour engine's conversion state.
  const char* same[4] = {"#FF0000", "#336699", "#20A040", "#FF102030"};
  const char* mixedColours[4] = {"#FF0000", "sc#0.2,0.5,0.7", "#20A040", "sc#1,0.5,0"};
  const char* const* colours = mixed ? mixedColours : same;
  if (p.startResult != 0 || p.StartPage() != 0 || p.SetColour(colours[0], XPS_OBJECT_GRAPHICS, nullptr) != 0) {
    st.SkipWithError("page set-up failed");
    return;
  }
  RMColorSpec specs[4];
  for (int i = 0; i < 4; ++i) p.Parse(colours[i], &specs[i]);
  size_t calls = 0;
  for (auto _ : st) {
    PDIRsetCA(p.state, 1.0f);
    RMColorSpec s = specs[calls & 3];
    benchmark::DoNotOptimize(XPSSetColor(&p.job, nullptr, XPS_OBJECT_GRAPHICS, &s));
    ++calls;
  }
  st.counters["calls/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
  // Allocations per call over a run of 64 calls (the page's display list
  // grows now and then): the fewest the heap may grant for all to succeed.
  auto runSucceeds = [&](long grant) {
    KeshHeapFailAfter(p.package.heap, grant);
    bool ok = true;
    for (int i = 0; i < 64 && ok; ++i) {
      RMColorSpec s = specs[i & 3];
      PDIRsetCA(p.state, 1.0f);
      ok = XPSSetColor(&p.job, nullptr, XPS_OBJECT_GRAPHICS, &s) == 0;
    }
    KeshHeapFailAfter(p.package.heap, -1);
    return ok;
  };
  runSucceeds(-1);  // caches a failed trial may have dropped come back
  long low = 0, high = 1024;
  while (low < high) {
    const long mid = (low + high) / 2;
    if (runSucceeds(mid)) high = mid; else low = mid + 1;
    runSucceeds(-1);
  }
  const double needed = double(low) / 64.0;
  st.counters["allocations/call"] = double(needed);
}

void BM_SetColorOpaque(benchmark::State& st) { SetColours(st, true, false); }
void BM_SetColorTransparent(benchmark::State& st) { SetColours(st, false, false); }
void BM_SetColorOpaqueMixedSpaces(benchmark::State& st) { SetColours(st, true, true); }
BENCHMARK(BM_SetColorOpaque);
BENCHMARK(BM_SetColorTransparent);
BENCHMARK(BM_SetColorOpaqueMixedSpaces);

}  // namespace
