// Fonts: glyph renders through the FreeType technology at three sizes, and a
// page of 10^4 runs through the font cache (mostly cached), with the number
// of engine calls a repeated page makes and the cache's peak bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/state/pdistate.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/run/xps_traverse.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_font_fuzz.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A memory context, a job and its state with the fonts started and DejaVu
// Sans as the cache's one font.
struct FontJob {
  PMContext ctx{};
  XPSJob job{};
  PDIState state{};
  XPSFontEntry* font = nullptr;
  int engineCalls = 0;
  bool ok = false;

  FontJob() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x100000, 0);
    PMContextSetup(&ctx);
    job.memoryContext = &ctx;
    job.schemaHandlers = XPSStubSchemaHandlers();
    job.pdiState = &state;
    state.memory = &ctx;
    state.host = &job;
    state.device.resolutionX = state.device.resolutionY = 600;
    if (XPSStartUpFonts(&state) != 0) return;
    FILE* f = std::fopen(kFont, "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    font = XPSTestFindFont(&job, "Resources/DejaVuSans.ttf", nullptr);
    auto* data = static_cast<XPSFontData*>(PMAlloc(&ctx, sizeof(XPSFontData), PM_CLASS_GRAPHICS, PM_HERE));
    std::memset(static_cast<void*>(data), 0, sizeof *data);
    data->bytes = static_cast<uint8_t*>(PMAlloc(&ctx, bytes.size(), PM_CLASS_GRAPHICS, PM_HERE));
    std::memcpy(data->bytes, bytes.data(), bytes.size());
    data->size = uint32_t(bytes.size());
    font->data = data;
    ok = FRSpclfindfont(&state, nullptr, &font->handle, data, nullptr) == 0;
  }
  ~FontJob() {
    XPSShutDownFonts(&job);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  int32_t Select(float em) {
    const PDIMatrix m{em, 0, 0, -em, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
    return FRSsetDirBoldOblFont(&state, font->handle, &m, &id, 0, 0, 0);
  }
  // One run of `text` at `em`, as a glyph run would draw it (without drawing).
  int Run(float em, const char* text) {
    font = XPSTestFindFont(&job, "Resources/DejaVuSans.ttf", nullptr);
    const PDIMatrix m{em, 0, 0, -em, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
    XPSFontSize* size = XPSFontCacheFindSize(&job, font, &m, &id, 0, 0, 0);
    bool selected = false;
    int glyphs = 0;
    for (const char* p = text; *p; ++p, ++glyphs) {
      const int32_t key = uint8_t(*p);
      if (XPSFontCacheLookupGlyph(size, key)) continue;
      if (!selected && FRSsetDirBoldOblFont(&state, font->handle, &m, &id, 0, 0, 0) != 0) break;
      selected = true;
      PDIGlyph* g;
      float adv[2];
      int32_t bytes;
      ++engineCalls;
      if (FRSgetglyph(&state, key, &g, adv, &bytes) != 0) continue;
      XPSFontCacheAddGlyph(&job, font, size, g, bytes, adv, uint32_t(key), -1, key, 0, 0, 0, 0, nullptr);
    }
    XPSFontCacheRunEnd(font, size);
    return glyphs;
  }
};

void BM_UncachedGlyphRender(benchmark::State& st) {
  FontJob fj;
  if (!fj.ok) {
    st.SkipWithError("DejaVu Sans not installed");
    return;
  }
  // The em that gives `pixels` pixels at 600 dpi is the pixel count itself.
  if (fj.Select(float(st.range(0))) != 0) {
    st.SkipWithError("selection failed");
    return;
  }
  int32_t code = 0x21;
  for (auto _ : st) {
    PDIGlyph* g;
    float adv[2];
    int32_t bytes;
    benchmark::DoNotOptimize(FRSgetglyph(&fj.state, code, &g, adv, &bytes));
    code = code == 0x7E ? 0x21 : code + 1;
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_UncachedGlyphRender)->Arg(12)->Arg(72)->Arg(300);

// A page of 10^4 runs of 24 characters at a few sizes: the first page fills
// the cache, the measured pages find every glyph there.
void BM_CachedPageOfRuns(benchmark::State& st) {
  FontJob fj;
  if (!fj.ok) {
    st.SkipWithError("DejaVu Sans not installed");
    return;
  }
  const char* texts[] = {"The quick brown fox jump", "s over the lazy dog 0123", "PACK MY BOX WITH FIVE DO"};
  const float ems[] = {10, 12, 14, 24};
  auto page = [&] {
    int64_t glyphs = 0;
    for (int r = 0; r < 10000; ++r) glyphs += fj.Run(ems[r % 4], texts[r % 3]);
    return glyphs;
  };
  page();
  const int first = fj.engineCalls;
  int64_t glyphs = 0;
  for (auto _ : st) glyphs += page();
  st.SetItemsProcessed(glyphs);
  st.counters["engine_calls_first_page"] = first;
  st.counters["engine_calls_repeated_pages"] = fj.engineCalls - first;
  st.counters["peak_heap_bytes"] = double(KeshHeapPeakBytes(fj.ctx.heap));
}
BENCHMARK(BM_CachedPageOfRuns)->Unit(benchmark::kMillisecond);

}  // namespace
