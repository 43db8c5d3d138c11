// General-path set-up of a page-size image at 1200 dpi: cutting the device box
// into spans, stepping them and sorting them by source row.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/img/img.h"
#include "core/pdi/pdigstate.h"
#include "platform/heap.h"

namespace {

struct Context {
  PMContext ctx;
  PDIState* state = nullptr;
  Context() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
    state = PDICreateState(&ctx);
  }
  ~Context() {
    PDIDestroyState(state);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// A4 at 1200 dpi.
constexpr int32_t kPageW = 9921, kPageH = 14031;

IMGImageDesc PageImage(PMContext* ctx, int32_t srcW, int32_t srcH, double degrees) {
  IMGImageDesc im{};
  im.allocContext = ctx;
  im.alloc = [](PMContext* c, size_t n, const char* file, int line) { return CoreAlloc(c, n, file, line); };
  im.free = [](void* p, const char*, int) { CoreFree(p); };
  im.flags = IMG_COLOUR;
  im.channels = 1;
  im.bitsPerComponent = 8;
  im.sampleMode = 3;
  im.format = 0;
  im.width = srcW;
  im.height = srcH;
  im.bandHeight = 128;
  const double r = degrees * M_PI / 180;
  // Scaled to fill the page's width, turned about the page centre.
  const double s = double(kPageW) / srcW;
  IMGMatrix m{s * std::cos(r), s * std::sin(r), -s * std::sin(r), s * std::cos(r), 0, 0};
  m.e = kPageW / 2.0 - (m.a * srcW + m.c * srcH) / 2;
  m.f = kPageH / 2.0 - (m.b * srcW + m.d * srcH) / 2;
  im.matrix = m;
  const double det = m.a * m.d - m.b * m.c;
  IMGMatrix inv{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  inv.e = -(m.e * inv.a + m.f * inv.c);
  inv.f = -(m.e * inv.b + m.f * inv.d);
  im.inverse = inv;
  im.devX = 0, im.devY = 0, im.devWidth = kPageW, im.devHeight = kPageH;
  return im;
}

// args: source width, source height, rotation in degrees.
void BM_SetupGeneralAndSort(benchmark::State& st) {
  Context c;
  int64_t spans = 0;
  for (auto _ : st) {
    IMGImageDesc im = PageImage(&c.ctx, int32_t(st.range(0)), int32_t(st.range(1)), double(st.range(2)));
    if (IMGSetupGeneral(c.state, &im) != 0) {
      st.SkipWithError("set-up failed");
      break;
    }
    spans = static_cast<IMGSpanBlock*>(im.spanBlock)->count;
    // The device-order sort the brush's consumers may ask for, on top.
    im.spans = IMGSortSpans(c.state, im.spans, 1);
    benchmark::DoNotOptimize(im.spans);
    IMGFreeBands(nullptr, &im);
  }
  st.counters["spans"] = double(spans);
  st.counters["spans/s"] = benchmark::Counter(double(spans) * double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SetupGeneralAndSort)
    ->Args({kPageW, kPageH, 0})  // 1200-dpi source at 1:1
    ->Args({2480, 3508, 0})      // 300-dpi source enlarged 4x
    ->Args({2480, 3508, 45})
    ->Args({2480, 3508, 90})
    ->Unit(benchmark::kMillisecond);

}  // namespace
