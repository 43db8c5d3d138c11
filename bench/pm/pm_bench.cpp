// Allocation and free throughput of the memory context against the C allocator.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/pm/pm.h"
#include "platform/heap.h"

namespace {

// The index is masked with 7, so the table must keep exactly eight entries.
constexpr size_t kSizes[] = {16, 24, 40, 64, 100, 256, 620, 1024};

void BM_PMAllocFree(benchmark::State& state) {
  PMContext ctx;
  XPSMemoryContextInit(&ctx);
  // The heap is set between init and setup, and outlives the context's teardown below.
  ctx.heap = HeapCreate(0, 0x8000000, 0);
  PMContextSetup(&ctx);
  std::vector<void*> live(256);
  size_t i = 0;
  for (auto _ : state) {
    // All 256 blocks are live before the first is freed, 32 of each size.
    for (auto& p : live) p = PMAlloc(&ctx, kSizes[i++ & 7], 8, PM_HERE);
    for (auto& p : live) CoreFree(p);
  }
  state.SetItemsProcessed(state.iterations() * live.size());
  PMContextTerm(&ctx);
  HeapDestroy(ctx.heap);
}
BENCHMARK(BM_PMAllocFree);

void BM_MallocFree(benchmark::State& state) {
  std::vector<void*> live(256);
  size_t i = 0;
  for (auto _ : state) {
    for (auto& p : live) {
      p = std::malloc(kSizes[i++ & 7]);
      // Keeps the compiler from removing the malloc and free pair.
      benchmark::DoNotOptimize(p);
    }
    for (auto& p : live) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * live.size());
}
BENCHMARK(BM_MallocFree);

}  // namespace
