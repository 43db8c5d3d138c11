// The alpha-only renderer (DLXRenderAlpha): its compositing routines on a
// page-wide span for every row and alpha form; a 4960 x 128 band of glyph
// masks drawn in knockout groups (each line a group); and the blocks a fill
// allocates (none: the span fills run with every allocation failing). Pixels
// per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/page/dlhelp.h"
#include "core/pm/pm.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 4960, kBand = 128;

struct Memory {
  PMContext ctx;
  Memory() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x10000000, 0);
    PMContextSetup(&ctx);
  }
  ~Memory() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// A record over alpha and shape rows of its own, a backdrop alpha row and
// the span generator's opacity and shape rows.
struct Span {
  std::vector<uint8_t> alpha, shape, backdropAlpha, opacity, shapes;
  std::unique_ptr<DLXRender> record = std::make_unique<DLXRender>();
  explicit Span(int constantOpacity) {
    std::mt19937 rng(1);
    for (auto* v : {&alpha, &shape, &backdropAlpha, &opacity, &shapes}) {
      v->resize(kWidth);
      for (auto& b : *v) b = uint8_t(rng());
    }
    // Opacity never above shape, as the span generator hands them out.
    for (int i = 0; i < kWidth; ++i) opacity[i] = uint8_t(opacity[i] % (shapes[i] + 1));
    opacity[0] = uint8_t(constantOpacity);
    shapes[0] = 255;
    DLXRender* r = record.get();
    DLXRenderRaster(r)->planeCount = 2;
    DLXRenderRaster(r)->planes[DLXA_ALPHA_PLANE].data = alpha.data();
    DLXRenderRaster(r)->planes[DLXA_SHAPE_PLANE].data = shape.data();
    r->backdropAlpha = backdropAlpha.data();
    r->spanLength = kWidth;
  }
  void Run(DLXCompositeFn fn) {
    DLXRender* r = record.get();
    r->alphaSpan.opacityPointer = opacity.data();
    r->alphaSpan.shapePointer = shapes.data();
    fn(r);
  }
};

// Arguments: row (0 backdrop, 1 knockout with backdrop, 2 no backdrop, 3
// knockout), alpha form (0-4).
void BM_AlphaComposite(benchmark::State& state) {
  const int row = int(state.range(0)), form = int(state.range(1));
  Span s(128);
  DLXCompositeFn fn = DLXRenderAlphaCompositeTable().entries[row * DLX_COMPOSITE_ROW_ENTRIES + form];
  for (auto _ : state) {
    s.Run(fn);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_AlphaComposite)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4}})->ArgNames({"row", "form"});

// A band renderer over alpha (and, when asked, shape) planes of its own.
struct Band {
  Memory memory;
  PDIState owner{};
  std::vector<uint8_t> alpha = std::vector<uint8_t>(size_t(kWidth) * kBand),
                       shape = std::vector<uint8_t>(size_t(kWidth) * kBand);
  DLRasterWith<2> raster{};
  DLDevice* d = nullptr;
  explicit Band(bool withShape) {
    owner.memory = &memory.ctx;
    DLRaster* r = raster.get();
    *r = DLRaster{0, 0, kWidth, kBand, 0x21C7, uint8_t(withShape ? 2 : 1), {}};
    const int32_t size = kWidth * kBand;
    r->planes[0] = DLRasterPlane{kWidth, kBand, kWidth, size, size, DL_PLANE_ALPHA, alpha.data(), nullptr, 0};
    r->planes[1] = DLRasterPlane{kWidth, kBand, kWidth, size, size, DL_PLANE_SHAPE, shape.data(), nullptr, 0};
    d = DLXRenderCreate(&owner, r, nullptr, nullptr, nullptr, 0, 0);
  }
  ~Band() {
    if (d) CoreRefRelease(d);
  }
};

// Glyph masks of 24 x 28 pixels, random bits, 100 to a line.
struct Glyphs {
  std::vector<std::vector<uint32_t>> bits;
  std::vector<DLBitmap> masks;
  Glyphs() {
    std::mt19937 rng(5);
    bits.resize(100, std::vector<uint32_t>(28));
    masks.resize(100);
    for (size_t i = 0; i < masks.size(); ++i) {
      for (uint32_t& w : bits[i]) w = uint32_t(rng()) & 0xFFFFFF00u;
      DLBitmap& b = masks[i];
      b.base = {1 << 20, nullptr};
      b.bits = bits[i].data();
      b.width = 24;
      b.height = 28;
      b.rowBytes = 4;
    }
  }
};

// Four lines of glyph masks, each line a knockout group (isolated or not)
// at alpha 200. Arguments: isolated, shape plane.
void BM_AlphaGlyphBand(benchmark::State& state) {
  Band band(state.range(1) != 0);
  Glyphs glyphs;
  if (!band.d) {
    state.SkipWithError("no renderer");
    return;
  }
  const size_t blocks = KeshHeapBlocksInUse(band.memory.ctx.heap);
  int64_t masks = 0;
  for (auto _ : state) {
    DLDevice* d = band.d;
    d->operations.DLSetAlpha(d, 200);
    for (int line = 0; line < 4; ++line) {
      DLGroupParams g{nullptr, 1, int32_t(state.range(0)), 0, line * 30, kWidth - 1, line * 30 + 29};
      DLDevice* group = d->operations.DLBeginGroup(d, &g);
      if (!group) {
        state.SkipWithError("no group");
        return;
      }
      for (int i = 0; i < 100; ++i) group->operations.DLFillMask(group, &glyphs.masks[size_t(i)], 40 + i * 48,
                                                                   line * 30 + 1);
      masks += 100;
      if (group->operations.DLEndGroup(group) != d) {
        state.SkipWithError("the group did not end");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kBand);
  state.counters["glyph masks/s"] = benchmark::Counter(double(masks), benchmark::Counter::kIsRate);
  state.counters["blocks left per pass"] =
      double(int64_t(KeshHeapBlocksInUse(band.memory.ctx.heap)) - int64_t(blocks)) /
      double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_AlphaGlyphBand)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"isolated", "shape"});

// Spans, rectangles and glyph masks at partial alpha with every allocation
// failing: a fill that allocated would answer 3. Counts the fills that
// failed per span drawn (0 when no fill allocates).
void BM_AlphaFillsAllocateNothing(benchmark::State& state) {
  Band band(true);
  Glyphs glyphs;
  if (!band.d) {
    state.SkipWithError("no renderer");
    return;
  }
  DLDevice* d = band.d;
  d->operations.DLSetAlpha(d, 150);
  KeshHeapFailAfter(band.memory.ctx.heap, 0);
  int64_t spans = 0, failed = 0;
  for (auto _ : state) {
    for (int32_t y = 0; y < kBand; ++y) failed += d->operations.DLFillSpan(d, y, int32_t(y * 7), kWidth - 1) != DL_OK;
    failed += d->operations.DLFillRect(d, 100, 10, 4000, 100) != DL_OK;
    for (int i = 0; i < 100; ++i) failed += d->operations.DLFillMask(d, &glyphs.masks[size_t(i)], 40 + i * 48, 50) != DL_OK;
    spans += kBand + 91 + 100 * 28;
  }
  KeshHeapFailAfter(band.memory.ctx.heap, -1);
  state.SetItemsProcessed(spans);
  state.counters["allocations per span"] = double(failed) / double(std::max<int64_t>(spans, 1));
}
BENCHMARK(BM_AlphaFillsAllocateNothing);

}  // namespace
