// Recording and replaying a display list of a million mixed entries: time per
// entry and the heap the list takes at its peak.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/dl/dlbuild.h"
#include "platform/heap.h"

namespace {

constexpr int kEntries = 1000000;

struct Context {
  PMContext ctx;
  Context() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);  // the size the render host creates
    PMContextSetup(&ctx);
  }
  ~Context() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

void BitmapKeep(void*, void*, void*, void*) {}

// A band's worth of typical calls, repeated: colours, rectangles, spans,
// runs with carry bits, glyph masks, raster operations and object types.
void Record(DLDevice* r, DLBitmap* glyph) {
  const DLDeviceSlots& s = r->operations;
  const uint8_t carry[4] = {0x5A, 0xA5, 0, 0};
  uint8_t colour[4] = {0, 64, 128, 255};
  for (int i = 0; i < kEntries; i += 8) {
    colour[0] = (uint8_t)i;
    s.DLSetColor(r, colour);
    s.DLFillRect(r, i & 1023, 0, (i & 1023) + 17, 40);
    s.DLFillSpan(r, i & 127, 3, 900);
    s.DLFillTrapezoids(r, i & 127, 10, 60, 16, 1, -1, carry, nullptr);
    CoreRefAddRef(glyph);
    s.DLFillMask(r, glyph, i & 2047, i & 127);
    s.DLSetROP(r, (i & 8) ? 0xF0 : 0xB8);
    s.DLSetObjectType(r, (i >> 3) & 3, 0);
    s.DLFillSpan(r, (i + 1) & 127, 5, 600);
  }
}

void BM_Record(benchmark::State& state) {
  Context c;
  DLBitmap glyph{};
  glyph.base = {1, BitmapKeep};
  size_t peak = 0;
  for (auto _ : state) {
    DLDevice* r = DLBuildCreate(nullptr, 0x301C7, &c.ctx, -1, 0, 128);
    Record(r, &glyph);
    peak = KeshHeapPeakBytes(c.ctx.heap);
    CoreRefRelease(r);
  }
  state.counters["ns_per_entry"] = benchmark::Counter(
      (double)kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = (double)peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
  Context c;
  DLBitmap glyph{};
  glyph.base = {1, BitmapKeep};
  DLDevice* r = DLBuildCreate(nullptr, 0x301C7, &c.ctx, -1, 0, 128);
  Record(r, &glyph);
  r->operations.DLEndPage(r);
  DLDevice* target = DLNullCreate(nullptr, 0x301C7, &c.ctx);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DLBuildReplay(r, target, 0, DLReplayStatus));
  }
  state.counters["ns_per_entry"] = benchmark::Counter(
      (double)kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = (double)KeshHeapPeakBytes(c.ctx.heap) / (1024.0 * 1024.0);
  CoreRefRelease(target);
  CoreRefRelease(r);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

// Replay that gives each block back as it goes (the recorder's destroy path).
void BM_RecordAndConsume(benchmark::State& state) {
  Context c;
  DLBitmap glyph{};
  glyph.base = {1, BitmapKeep};
  DLDevice* target = DLNullCreate(nullptr, 0x301C7, &c.ctx);
  for (auto _ : state) {
    DLDevice* r = DLBuildCreate(nullptr, 0x301C7, &c.ctx, -1, 0, 128);
    Record(r, &glyph);
    benchmark::DoNotOptimize(DLBuildReplay(r, target, 1, DLReplayStatus));
    CoreRefRelease(r);
  }
  state.counters["ns_per_entry"] = benchmark::Counter(
      (double)kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  CoreRefRelease(target);
}
BENCHMARK(BM_RecordAndConsume)->Unit(benchmark::kMillisecond);

}  // namespace
