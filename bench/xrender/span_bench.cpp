// The opacity-span generator: pixels per second of one span row for each
// coverage kind (constant, 1-bit mask, raster samples) and shape mode, with
// and without opacity mask, pattern alpha and clip bits; and the blocks it
// allocates per span (none).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/pm/pm.h"
#include "core/xrender/dlxspan.h"
#include "platform/heap.h"

namespace {

// Times the three form functions of a DLXAlphaSpan on rows of 4960 pixels and reports the heap
// blocks gained per span. SpanState builds one span together with the buffers that its optional
// pattern, clip and mask point into, so those buffers have to outlive the span. BM_SpanRow runs
// spanStart and then one form function in each iteration, and compares the heap's block count
// around the loop. Arguments registers the combinations to run.
constexpr int kWidth = 4960;

// Private heap behind a PMContext. The heap is put in place between the init and setup calls, and
// is destroyed only after the context has been terminated.
struct Memory {
  PMContext ctx;
  Memory() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
  }
  ~Memory() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// The state a span is drawn in, by the flags of the benchmark's arguments.
struct SpanState {
  enum : int { kMask = 1, kPattern = 2, kClip = 4 };
  // Declared first and therefore destroyed last, after the destructor body has released the span.
  Memory memory;
  std::vector<uint8_t> alphaRow = std::vector<uint8_t>(kWidth), shapeRow = std::vector<uint8_t>(kWidth);
  std::vector<uint8_t> maskImage = std::vector<uint8_t>(DLImageBytes(1));
  std::vector<uint8_t> maskSamples = std::vector<uint8_t>(size_t(kWidth) * 64);
  DLBrushTile cell{};
  DLRasterWith<2> cellRaster{};
  std::vector<uint8_t> cellAlpha = std::vector<uint8_t>(64 * 16);
  DLClip clip{};
  // 4960 / 32 + 1 gives 156 words for a row, the same 624 bytes that the clip plane below states
  // as its row size.
  std::vector<uint32_t> clipWords = std::vector<uint32_t>(size_t(kWidth / 32 + 1) * 64);
  DLXAlphaSpan g{};

  SpanState(int trackShape, int knockout, int flags) {
    std::mt19937 rng(7);
    for (uint8_t& v : maskSamples) v = uint8_t(rng());
    for (uint8_t& v : cellAlpha) v = uint8_t(rng());
    // The OR sets the top bit of each byte, so no byte of the clip rows is empty.
    for (uint32_t& w : clipWords) w = rng() | 0x80808080u;
    DLXAlphaSpanInit(&g, trackShape, alphaRow.data(), shapeRow.data());
    DLXAlphaSpanSetKnockout(&g, knockout);
    DLXAlphaSpanSetOpacity(&g, 200);
    if (flags & kPattern) {
      cell.base.refCount = 2;
      cell.width = 64;
      cell.height = 16;
      cell.xStep = 5;
      DLRaster* r = cellRaster.get();
      r->planeCount = 2;
      r->planes[1] = DLRasterPlane{64, 16, 64, 64 * 16, 64 * 16, DL_PLANE_ALPHA, cellAlpha.data(), nullptr, 0};
      DLXAlphaSpanSetPattern(&g, &cell, r);
    }
    if (flags & kClip) {
      clip.base.refCount = 1;
      clip.raster.width = kWidth;
      clip.raster.height = 64;
      clip.raster.planeCount = 1;
      clip.raster.planes[0] =
          DLRasterPlane{kWidth, 64, (kWidth / 32 + 1) * 4, 0, 0, DL_PLANE_MASK, clipWords.data(), nullptr, 0};
      DLXAlphaSpanSetClip(&g, &clip);
    }
    if (flags & kMask) {
      auto* m = reinterpret_cast<DLOpacityMask*>(maskImage.data());
      m->base.refCount = 2;
      // The mask covers pixels 100 to 4859, so both ends of the span fall outside it.
      m->raster.x = 100;
      m->raster.width = kWidth - 200;
      m->raster.height = 64;
      m->raster.planeCount = 1;
      m->raster.planes[0] = DLRasterPlane{kWidth - 200, 64,           kWidth - 200, (kWidth - 200) * 64,
                                          0,            DL_PLANE_ALPHA, maskSamples.data(), nullptr, 0};
      DLOpacityMask* list[1] = {m};
      DLXAlphaSpanSetOpacityMask(nullptr, &g, list, 1, 128, &memory.ctx);
    }
  }
  ~SpanState() { DLXAlphaSpanRelease(&g); }
};

// Arguments: coverage kind (0 constant, 1 mask bits, 2 raster), shape mode
// (0 none, 1 coverage, 2 knockout), flags (1 mask, 2 pattern, 4 clip).
void BM_SpanRow(benchmark::State& state) {
  const int kind = int(state.range(0)), mode = int(state.range(1)), flags = int(state.range(2));
  SpanState s(mode != 0, mode == 2, flags);
  std::vector<uint32_t> bits(kWidth / 32 + 2, 0xF3CF3CF3u);
  std::vector<uint8_t> samples(kWidth);
  for (int i = 0; i < kWidth; ++i) samples[i] = uint8_t(i * 7);
  const DLXStepping one{1, 1, 1};
  // Read after SpanState is built, so its setup allocations are not charged to the spans.
  const size_t blocks = KeshHeapBlocksInUse(s.memory.ctx.heap);
  int64_t spans = 0;
  for (auto _ : state) {
    // The argument cycles through 0 to 63 because the clip and mask storage holds 64 rows.
    s.g.spanStart(&s.g, int32_t(spans & 63), 0, kWidth - 1);
    DLXAlphaForm form;
    if (kind == 0)
      form = s.g.constantForm(&s.g);
    else if (kind == 1)
      form = s.g.maskForm(&s.g, bits.data(), 0, &one);
    else
      form = s.g.rasterForm(&s.g, samples.data(), &one, 1, mode ? samples.data() : nullptr, &one, 1);
    benchmark::DoNotOptimize(form);
    benchmark::DoNotOptimize(s.g.opacityPointer);
    ++spans;
  }
  state.SetItemsProcessed(spans * kWidth);
  // Blocks taken and given back inside the loop do not show here. The divisor becomes 1 when no
  // span ran.
  state.counters["allocations per span"] =
      double(KeshHeapBlocksInUse(s.memory.ctx.heap) - blocks) / double(spans ? spans : 1);
}

// Three kinds, three modes and five flag sets give 45 combinations; the raster kind drops flags 2
// and 7 in each mode, which leaves 39.
void Arguments(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 3; ++kind)
    for (int mode = 0; mode < 3; ++mode)
      for (int flags : {0, 1, 2, 4, 7}) {
        if (kind == 2 && (flags & 2)) continue;  // the pattern does not act on raster rows
        b->Args({kind, mode, flags});
      }
  b->ArgNames({"kind", "mode", "flags"});
}
BENCHMARK(BM_SpanRow)->Apply(Arguments);

}  // namespace
