// Glyphs elements on a page device: a page of 10^4 runs drawn through the
// element's drawable (mostly cached glyphs), with the glyphs the font engine
// rendered on the first and on repeated pages and the heap's peak, opaque
// and with transparency (one shape per run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/dl/dl.h"
#include "core/pdi/pdidevice.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_glyphs.h"
#include "core/xps/run/xps_traverse.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_color_support.h"
#include "tests/core/xps/xps_test_support.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

XPSGlyphsDrawable* ParseRun(XPSJob* job, const std::string& attributes) {
  const std::string text = "<Glyphs xmlns=\"http://schemas.microsoft.com/xps/2005/06\" " + attributes + "/>";
  XPSParser* parser = nullptr;
  if (XPSParserCreate("Documents/1/Pages/1.fpage", job, &XPSDesc_Glyphs, &parser) != 0) return nullptr;
  int32_t r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
  if (r == 0) r = XPSParseBuffer(parser, nullptr, 0, 1);
  auto* d = reinterpret_cast<XPSGlyphsDrawable*>(parser->root.record.resource);
  parser->root.record.resource = nullptr;
  XPSParserDestroy(parser);
  return d;
}

int64_t CachedGlyphs(XPSJob* job) {
  int64_t n = 0;
  for (auto* f = static_cast<XPSFontEntry*>(job->fontCache); f; f = f->next)
    for (XPSFontSize* s = f->sizes; s; s = s->next)
      for (XPSGlyphRecord* b : s->buckets)
        for (XPSGlyphRecord* r = b; r; r = r->next) ++n;
  return n;
}

// With onNull the runs draw into a null device: the element and the cache
// alone, without the page's display list and band rendering.
void PageOfRuns(benchmark::State& st, bool transparency, bool onNull = false) {
  std::vector<uint8_t> v = XPSTestLoadFile(kFont);
  if (v.empty()) {
    st.SkipWithError("DejaVu Sans not installed");
    return;
  }
  XPSTestColourJob p({{"Resources/DejaVuSans.ttf", std::string(v.begin(), v.end())}});
  p.host.format = 0x301C7;
  p.page.pixelWidth = p.page.pixelHeight = 2400;
  p.page.opaque = transparency ? 0 : 1;
  if (p.startResult != 0 || p.StartPage() != 0 || XPSStartUpFonts(p.state) != 0) {
    st.SkipWithError("page set-up failed");
    return;
  }
  PDISetTransparency(p.state, transparency ? 1 : 0);
  auto useNull = [&] {
    if (onNull) PDISetDevice(p.state, DLNullCreate(p.state, p.state->device.pageFormat, p.state->memory), 0);
  };
  useNull();
  // Twelve runs of 24 characters at four sizes, each drawn over and over.
  const char* texts[] = {"The quick brown fox jump", "s over the lazy dog 0123", "PACK MY BOX WITH FIVE DO"};
  const int ems[] = {10, 12, 14, 24};
  std::vector<XPSGlyphsDrawable*> runs;
  for (int i = 0; i < 12; ++i) {
    char attrs[256];
    std::snprintf(attrs, sizeof attrs,
                  "Fill=\"#FF000000\" FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"%d\" "
                  "OriginX=\"%d\" OriginY=\"%d\" UnicodeString=\"%s\"",
                  ems[i % 4], 5 + 3 * i, 20 + 30 * i, texts[i % 3]);
    if (XPSGlyphsDrawable* d = ParseRun(&p.job, attrs)) runs.push_back(d);
  }
  if (runs.size() != 12) {
    st.SkipWithError("runs did not parse");
    return;
  }
  auto page = [&] {
    int32_t failures = 0;
    for (int r = 0; r < 10000; ++r) {
      XPSGlyphsDrawable* d = runs[size_t(r) % runs.size()];
      CoreRefAddRef(d);
      failures += d->drawable.draw(&d->drawable, &p.job, p.state) != 0;
    }
    return failures;
  };
  int32_t failures = page();
  const int64_t first = CachedGlyphs(&p.job);
  int64_t glyphs = 0;
  for (auto _ : st) {
    failures += page();
    glyphs += 10000 * 24;
    st.PauseTiming();
    p.EndPage();  // the display list of the page goes
    p.StartPage();
    PDISetTransparency(p.state, transparency ? 1 : 0);
    useNull();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(glyphs);
  st.counters["glyphs_rendered_first_page"] = double(first);
  st.counters["glyphs_rendered_repeated_pages"] = double(CachedGlyphs(&p.job) - first);
  st.counters["failed_runs"] = failures;
  st.counters["peak_heap_bytes"] = double(KeshHeapPeakBytes(p.package.heap));
  for (XPSGlyphsDrawable* d : runs) XPSRelease(d);
  XPSShutDownFonts(&p.job);
}

void BM_GlyphsPageOpaque(benchmark::State& st) { PageOfRuns(st, false); }
void BM_GlyphsPageTransparent(benchmark::State& st) { PageOfRuns(st, true); }
void BM_GlyphsRunsNullDevice(benchmark::State& st) { PageOfRuns(st, false, true); }
BENCHMARK(BM_GlyphsRunsNullDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyphsPageOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyphsPageTransparent)->Unit(benchmark::kMillisecond);

}  // namespace
