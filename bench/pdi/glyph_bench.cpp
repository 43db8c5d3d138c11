// Bitmap glyphs drawn into a one-bit A4 page at 600 dpi through each clip
// strategy: wholly inside the clip (the mask as it is), cut by a rectangular
// clip (a pushed rectangle), by a plain rectangle without a polygon (spans)
// and by a polygon (a clip mask made for each glyph). 10^5 glyphs per run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/pdi/bench_job.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"

namespace {

constexpr int32_t kW = 4960, kH = 7016;
constexpr int32_t kGlyphW = 64, kGlyphH = 80;
constexpr int32_t kPerIteration = 1000;
constexpr int32_t kIterations = 100;

// A ring of ink filling a 64 x 80 box, rows of two words.
std::vector<uint64_t> RingGlyph() {
  const int32_t rowBytes = kGlyphW / 8;
  std::vector<uint64_t> store((sizeof(PDIGlyph) + size_t(rowBytes) * kGlyphH + 7) / 8, 0);
  auto* g = reinterpret_cast<PDIGlyph*>(store.data());
  g->bitmap.base = CoreRefObject{1, nullptr};
  g->xOffset = 0;
  g->yOffset = -kGlyphH;
  g->rowBytes = rowBytes;
  g->rows = kGlyphH;
  g->type = PDI_GLYPH_BITMAP;
  uint8_t* data = PDIGlyphData(g);
  for (int32_t y = 0; y < kGlyphH; ++y)
    for (int32_t x = 0; x < kGlyphW; ++x) {
      const double dx = (x + 0.5 - kGlyphW / 2.0) / (kGlyphW / 2.0), dy = (y + 0.5 - kGlyphH / 2.0) / (kGlyphH / 2.0);
      const double r = dx * dx + dy * dy;
      if (r > 0.45 && r <= 1.0) {
        uint32_t w;
        std::memcpy(&w, data + size_t(y) * rowBytes + 4 * size_t(x / 32), 4);
        w |= 0x80000000u >> (x % 32);
        std::memcpy(data + size_t(y) * rowBytes + 4 * size_t(x / 32), &w, 4);
      }
    }
  return store;
}

enum Strategy { kInside, kRectangle, kSpans, kPolygon };

// Glyph origins: scattered over the page, or spread along the clip's edges
// so that each glyph is cut.
struct Origin {
  int32_t x, y;
};

std::vector<Origin> Origins(Strategy s) {
  std::vector<Origin> o;
  for (int32_t i = 0; i < kPerIteration; ++i) {
    const double t = (i + 0.5) / kPerIteration;
    if (s == kInside) {
      o.push_back({200 + (i * 97) % (kW - 400), 200 + kGlyphH + (i * 131) % (kH - 400 - kGlyphH)});
      continue;
    }
    // Around the edge of the rectangle 1000..3960 x 1000..6016 (rectangle
    // and spans), or of a diamond inside the page (polygon).
    const int side = i % 4;
    if (s == kPolygon) {
      const double cx = kW / 2.0, cy = kH / 2.0, rx = 2000, ry = 3000;
      const double a = 2 * M_PI * t;
      const double c = std::cos(a), sn = std::sin(a);
      const double k = 1.0 / (std::fabs(c) / rx + std::fabs(sn) / ry);
      o.push_back({int32_t(cx + k * c) - kGlyphW / 2, int32_t(cy + k * sn) + kGlyphH / 2});
      continue;
    }
    const int32_t along = int32_t(t * 4000) % 3000;
    switch (side) {
      case 0: o.push_back({1000 + along - kGlyphW / 2, 1000 + kGlyphH / 2}); break;
      case 1: o.push_back({3960 - kGlyphW / 2, 1000 + along + kGlyphH / 2 + 1000}); break;
      case 2: o.push_back({1000 + along - kGlyphW / 2, 6016 + kGlyphH / 2}); break;
      default: o.push_back({1000 - kGlyphW / 2, 1000 + along + kGlyphH / 2 + 1000}); break;
    }
  }
  return o;
}

void SetClip(PDIState* s, Strategy strategy) {
  PMContext* m = s->memory;
  PDIClipPop(s, &s->clipList);
  if (strategy == kSpans) {
    PDIClip* c = PDIClipNew(m, 1000, 1000, 3960, 6016);
    c->shape = 1;
    PDIClipPush(c, &s->clipList);
    return;
  }
  PDIClip* c = PDIClipNew(m, 0, 0, kW - 1, kH - 1);
  c->shape = 1;
  PDIClipPush(c, &s->clipList);
  if (strategy == kInside) return;
  PDIPoly* p = PDIPolyNew(m, PDI_POLY_MEMORY);
  if (strategy == kRectangle) {
    PDIPolyMoveTo(m, p, 1000.25f, 1000.25f);
    PDIPolyLineTo(m, p, 3960.75f, 1000.25f);
    PDIPolyLineTo(m, p, 3960.75f, 6016.75f);
    PDIPolyLineTo(m, p, 1000.25f, 6016.75f);
  } else {
    const float cx = kW / 2.0f, cy = kH / 2.0f;
    PDIPolyMoveTo(m, p, cx, cy - 3000);
    PDIPolyLineTo(m, p, cx + 2000, cy);
    PDIPolyLineTo(m, p, cx, cy + 3000);
    PDIPolyLineTo(m, p, cx - 2000, cy);
  }
  PDIClipIntersectPath(s, p, s->clipList, 0);
  PDIPolyFree(&p);
}

void BM_Glyphs(benchmark::State& st) {
  const auto strategy = Strategy(st.range(0));
  PDIBenchJob job;
  PDIState* s = job.state;
  s->device.mode = PDI_MODE_MASK;
  std::vector<uint32_t> page(size_t(kW / 32) * kH, 0);
  const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
  if (PDIdimensions(s, kW, kH, 0, &identity, page.data()) != 0) {
    st.SkipWithError("no mask device");
    return;
  }
  PDIRsetPixelRule(s, 1);
  SetClip(s, strategy);
  std::vector<uint64_t> glyph = RingGlyph();
  auto* g = reinterpret_cast<PDIGlyph*>(glyph.data());
  const std::vector<Origin> origins = Origins(strategy);
  for (auto _ : st) {
    for (const Origin& o : origins) benchmark::DoNotOptimize(PDIDrawGlyph(s, o.x, o.y, g, 1));
  }
  int64_t ink = 0;
  for (uint32_t w : page) ink += __builtin_popcount(w);
  st.counters["glyphs/s"] =
      benchmark::Counter(double(st.iterations()) * kPerIteration, benchmark::Counter::kIsRate);
  st.counters["page ink"] = double(ink);
  PDIClipListFree(s, &s->clipList);
}
BENCHMARK(BM_Glyphs)
    ->ArgName("strategy")
    ->Arg(kInside)
    ->Arg(kRectangle)
    ->Arg(kSpans)
    ->Arg(kPolygon)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

}  // namespace
