// An opacity mask over an A4 page at 300 dpi (2480 x 3508): a gradient brush
// drawn by PDIBrushToOpacityMask into an alpha raster through the alpha-only
// renderer. The brush paints as the XPS linear gradient does, one band of
// constant alpha per device column (alpha 0 to 1 across the page), or in
// bands of 8 columns. Pixels of the mask per second, and the blocks left
// per mask (none).
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <algorithm>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "platform/diag.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 2480, kHeight = 3508;

int32_t g_bandWidth = 1;

PDIStatus PaintBands(PDIState* s, RMInfo*, void*, RMInfo*) {
  const uint8_t ink[4] = {255, 255, 255, 255};
  PDIRsetColor(s, ink, 1);
  for (int32_t x = 0; x < kWidth; x += g_bandWidth) {
    PDIRsetCA(s, float(x) / float(kWidth - 1));
    PDIRnewpath(s);
    PDIRmovetods(s, float(x), 0);
    PDIRlinetods(s, float(std::min(kWidth, x + g_bandWidth)), 0);
    PDIRlinetods(s, float(std::min(kWidth, x + g_bandWidth)), kHeight);
    PDIRlinetods(s, float(x), kHeight);
    PDIRclosepath(s);
    if (PDIStatus rc = PDIRfill(s)) return rc;
  }
  return 0;
}

void BM_GradientMaskA4(benchmark::State& st) {
  g_bandWidth = int32_t(st.range(0));
  KeshDiagSetSink([](void*, const char*) {}, nullptr);
  PDIBenchJob job;
  PDIState* s = job.state;
  PDIframedevice(s, [](PDIState*, PDIFrameCallbacks*) { return 1; });
  PDIdimensions(s, kWidth, kHeight, 0x1C7, nullptr, nullptr);
  if (PDICreateDevice(s) != 1) {
    st.SkipWithError("no page device");
    return;
  }
  PDISetTransparency(s, 1);
  PDIBrush* brush = nullptr;
  PDILinearGradientBrushCreate(&job.ctx, PaintBands, nullptr, &brush);
  auto mask = [&]() {
    PDIBenchPagePath(s, kWidth, kHeight);
    int32_t kind = 0;
    PDIStatus rc = 0;
    DLOpacityMask** list = PDIBrushToOpacityMask(s, brush, 0, nullptr, &kind, 1, nullptr, &rc);
    if (!list || rc != 0) return false;
    benchmark::DoNotOptimize(list[0]->raster.planes[0].data);
    CoreRefRelease(list[0]);
    CoreFree(list);
    return true;
  };
  // Two masks first: what the state keeps between masks (its clip, the
  // path's storage) is not left by a mask.
  if (!mask() || !mask()) st.SkipWithError("no mask");
  const size_t blocks = KeshHeapBlocksInUse(job.ctx.heap);
  int64_t masks = 0;
  for (auto _ : st) {
    if (!mask()) {
      st.SkipWithError("no mask");
      break;
    }
    ++masks;
  }
  PDIBrushDestroy(brush);
  KeshDiagSetSink(nullptr, nullptr);
  st.SetItemsProcessed(masks * int64_t(kWidth) * kHeight);
  st.counters["blocks left per mask"] =
      double(int64_t(KeshHeapBlocksInUse(job.ctx.heap)) - int64_t(blocks)) / double(std::max<int64_t>(masks, 1));
}
BENCHMARK(BM_GradientMaskA4)->Arg(1)->Arg(8)->ArgName("band")->Unit(benchmark::kMillisecond);

}  // namespace
