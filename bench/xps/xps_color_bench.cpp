// Setting colours: XPSSetColor calls per second on an 8-bit CMYK page, opaque
// (each colour converted to the device) and with transparency (colours kept
// in their source space), and the allocations one call makes.
#include <benchmark/benchmark.h>

#include "core/pdi/pdidevice.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_color_support.h"

namespace {

void SetColours(benchmark::State& st, bool opaque) {
  XPSTestColourJob p;
  p.host.format = 0x301C7;
  p.page.pixelWidth = p.page.pixelHeight = 256;
  p.page.opaque = opaque ? 1 : 0;
  const char* colours[4] = {"#FF0000", "#336699", "sc#0.2,0.5,0.7", "#FF102030"};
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
  // Allocations of one call: the fewest the heap may grant for it to succeed.
  int32_t needed = -1;
  for (int32_t k = 0; k <= 16 && needed < 0; ++k) {
    KeshHeapFailAfter(p.package.heap, k);
    RMColorSpec s = specs[1];
    PDIRsetCA(p.state, 1.0f);
    if (XPSSetColor(&p.job, nullptr, XPS_OBJECT_GRAPHICS, &s) == 0) needed = k;
    KeshHeapFailAfter(p.package.heap, -1);
  }
  st.counters["allocations/call"] = double(needed);
}

void BM_SetColorOpaque(benchmark::State& st) { SetColours(st, true); }
void BM_SetColorTransparent(benchmark::State& st) { SetColours(st, false); }
BENCHMARK(BM_SetColorOpaque);
BENCHMARK(BM_SetColorTransparent);

}  // namespace
