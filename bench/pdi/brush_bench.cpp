// A 30 x 10 pixel tiled brush over an A4 page at 600 dpi on a one-bit, an 8-bit
// grey or a packed RGB page: one pattern tile against drawing every tile, the
// brush fill and the page's rendering of every row together. Pattern tiles
// render through the contone members, made by the page tests' renderer factory.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/page/dlpage.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "platform/diag.h"

namespace {

constexpr int32_t kWidth = 4960, kHeight = 7016;

// The cell's colour in the page's components: full ink, or black light.
uint8_t g_ink[4] = {255, 255, 255, 255};

// A cell: an ink bar along the top and one down the left side.
PDIStatus DrawCell(PDIState* s, RMInfo*, void* data, RMInfo*) {
  ++*static_cast<int64_t*>(data);
  PDIRsetColor(s, g_ink, 1);
  PDIRnewpath(s);
  PDIRmoveto(s, 0, 0);
  PDIRlineto(s, 30, 0);
  PDIRlineto(s, 30, 3);
  PDIRlineto(s, 4, 3);
  PDIRlineto(s, 4, 10);
  PDIRlineto(s, 0, 10);
  PDIRclosepath(s);
  return PDIRfill(s);
}

void BM_TiledBrushA4(benchmark::State& st) {
  const int32_t noPattern = int32_t(st.range(0));
  const DLColorFormat formats[3] = {0, 0x1C7, 0x267C7};
  const DLColorFormat pageFormat = formats[st.range(1)];
  const int32_t bits = pageFormat == 0 ? 1 : pageFormat == 0x1C7 ? 8 : 32;
  std::memset(g_ink, bits == 32 ? 0 : 255, sizeof g_ink);
  KeshDiagSetSink([](void*, const char*) {}, nullptr);  // page statistics
  PDIBenchJob job;
  PDIState* s = job.state;
  PDIRsetPixelRule(s, 1);
  const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
  PDIBrush* brush = nullptr;
  int64_t draws = 0, dlBytes = 0;
  PDIVisualBrushCreate(&job.ctx, 0, 0, 30, 10, &identity, PDI_TILE_TILE, DrawCell, &draws, nullptr, &brush);
  const int32_t rowBytes = int32_t(DLRowBytesWords(bits, kWidth));
  std::vector<uint32_t> rows(size_t(rowBytes / 4) * 128);
  for (auto _ : st) {
    PDIframedevice(s, [](PDIState*, PDIFrameCallbacks*) { return 1; });
    PDIdimensions(s, kWidth, kHeight, pageFormat, nullptr, nullptr);
    if (PDICreateDevice(s) != 1) {
      st.SkipWithError("no page device");
      break;
    }
    PDIBenchPagePath(s, kWidth, kHeight);
    if (PDIBrushFill(s, brush, 0, nullptr, nullptr, noPattern) != 0) {
      st.SkipWithError("brush fill failed");
      break;
    }
    DLDevice* page = nullptr;
    DLColorFormat format = 0;
    PDIFinishPage(s, &page, &format);
    dlBytes = page->operations.DLQueryStats(page, 7);
    // Every row of the page, a band at a time.
    for (int32_t y0 = 0; y0 < kHeight; y0 += 128) {
      DLRasterWith<1> req{};
      DLRaster* r = req.get();
      r->y = y0;
      r->height = std::min(128, kHeight - y0);
      r->planeCount = 1;
      r->planes[0].kind = bits == 32 ? DL_PLANE_RGB : DL_PLANE_K;
      if (bits > 1) {
        r->width = kWidth;
        r->planes[0].rowBytes = rowBytes;
        r->planes[0].size = r->planes[0].dataSize = rowBytes * r->height;
      }
      r->planes[0].data = rows.data();
      page->operations.DLGetRaster(page, r);
    }
    benchmark::DoNotOptimize(rows.data());
    CoreRefRelease(page);
  }
  PDIBrushDestroy(brush);
  KeshDiagSetSink(nullptr, nullptr);
  st.counters["draw calls/page"] = double(draws) / double(std::max<int64_t>(st.iterations(), 1));
  st.counters["DL bytes"] = double(dlBytes);
  const char* pages[3] = {"1-bit page, ", "8-bit grey page, ", "packed RGB page, "};
  st.SetLabel(std::string(pages[st.range(1)]) + (noPattern ? "every tile" : "pattern tile"));
}
BENCHMARK(BM_TiledBrushA4)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
