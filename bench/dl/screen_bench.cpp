// The screen instance's span over an A4 600-dpi row set (4960 pixels x 64
// rows): the threshold kind at 1, 2 and 4 bits, the mapped and levels kinds at
// 2 and 4 bits, over photograph-like varying values, flat values, and values
// read every fourth byte (one component of interleaved CMYK). Items are
// device pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/dl/dlscreen.h"
#include "platform/heap.h"

namespace {

constexpr int kWidth = 4960, kRows = 64, kCell = 128;

// Heap and context for one benchmark run; the context is terminated before its heap is destroyed.
struct Context {
  PMContext ctx;
  Context() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
  }
  ~Context() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

enum Kind { kThreshold, kMapped, kLevels };
enum Values { kVarying, kFlat, kInterleaved };

void BM_InstanceSpan(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const int depth = int(state.range(1));
  const Values values = Values(state.range(2));
  Context c;
  std::mt19937 rng(7);
  // Thresholds per cell for the levels kind, one fewer than the output values: 3 for 2 bits, 15
  // for 4 bits.
  const int levels = depth == 2 ? 3 : 15;
  std::vector<uint8_t> t(size_t(kCell) * kCell * (kind == kLevels ? levels : 1));
  // Thresholds run from 1 to 255 and are never 0.
  for (auto& b : t) b = uint8_t(1 + rng() % 255);
  // Each cell's thresholds lie next to each other and are sorted into ascending order, so a rising
  // value passes them one after another.
  if (kind == kLevels)
    for (size_t i = 0; i < t.size(); i += levels) std::sort(t.begin() + i, t.begin() + i + levels);
  DLScreen* s = kind == kThreshold ? DLScreenCreateThreshold(&c.ctx, kCell, kCell, 0, t.data(), 0)
                : kind == kMapped  ? DLScreenCreateMapped(&c.ctx, 0, depth == 2 ? DLScreenLevelMap2 : DLScreenLevelMap4,
                                                          t.data(), kCell, kCell, depth)
                                   : DLScreenCreateLevels(&c.ctx, 0, t.data(), kCell, kCell, levels);
  DLScreenInstance* in = s ? s->getInstance(s, depth, 32, 0) : nullptr;
  if (!in) {
    state.SkipWithError("no screen instance");
    return;
  }
  // Interleaved input reads every fourth byte, so a source row takes four times the space while
  // the pixel count stays the same.
  const int step = values == kInterleaved ? 4 : 1;
  std::vector<uint8_t> src(size_t(kWidth) * step * kRows);
  // Varying values rise by one every 7 bytes, with noise of 0 to 15 on top, and wrap at 256.
  for (size_t i = 0; i < src.size(); ++i) src[i] = values == kFlat ? 140 : uint8_t((i / 7 + rng() % 16) & 0xFF);
  // Output row length in 32-bit words, rounded up, plus one spare: 4960 pixels at 1 bit need 155
  // and get 156, at 4 bits 620 and 621.
  const int words = (kWidth * depth + 31) / 32 + 1;
  std::vector<uint32_t> out(size_t(words) * kRows);
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y)
      in->span(in, s, src.data() + size_t(y) * kWidth * step, out.data() + size_t(y) * words, 0, y, step, nullptr,
               kWidth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kRows);
  CoreRefRelease(s);
}

// The mapped and levels kinds skip 1 bit, leaving 7 kind and depth pairs for each of the three
// value patterns, 21 runs in all.
void Args(benchmark::internal::Benchmark* b) {
  for (int values : {kVarying, kFlat, kInterleaved}) {
    for (int depth : {1, 2, 4}) b->Args({kThreshold, depth, values});
    for (int depth : {2, 4}) b->Args({kMapped, depth, values}), b->Args({kLevels, depth, values});
  }
  b->ArgNames({"kind", "bits", "values"});
}
BENCHMARK(BM_InstanceSpan)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace
