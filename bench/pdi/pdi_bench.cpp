// Graphics-layer benchmarks: curve flattening and the arena against the heap
// for a fill's working set.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <random>
#include <vector>

#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimem.h"
#include "core/pdi/pdipoly.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

namespace {

using Job = PDIBenchJob;

// 100,000 curves of 10 to 500 px, mostly on the page (18.14), some off it.
void BM_Flatten100k(benchmark::State& st) {
  Job job;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(-200, 5000), d(-250, 250);
  std::vector<PDIPathPoint> c(400000);
  for (size_t i = 0; i < c.size(); i += 4) {
    float x = pos(rng), y = pos(rng);
    for (int k = 0; k < 4; ++k) c[i + size_t(k)] = {x + d(rng), y + d(rng)};
  }
  int64_t points = 0;
  for (auto _ : st) {
    for (size_t i = 0; i < c.size(); i += 4) {
      void* out = nullptr;
      int32_t n = 0;
      if (PDIBezierFlattenFixed(job.state, &c[i], &out, &n, 0) == 0) {
        points += n;
        CoreFree(out);
      }
    }
  }
  st.counters["curves/s"] = benchmark::Counter(double(st.iterations()) * 100000, benchmark::Counter::kIsRate);
  st.counters["points/curve"] = double(points) / (double(st.iterations()) * 100000);
}
BENCHMARK(BM_Flatten100k)->Unit(benchmark::kMillisecond);

// A fill's working set: 2,000 polygon records and edges, freed at the end.
template <bool Arena>
void BM_WorkingSet(benchmark::State& st) {
  Job job;
  std::vector<void*> blocks(2000);
  for (auto _ : st) {
    for (size_t i = 0; i < blocks.size(); ++i)
      blocks[i] = Arena ? PDIArenaAlloc(&job.ctx, 48 + (i % 5) * 16) : CoreAlloc(&job.ctx, 48 + (i % 5) * 16, PM_HERE);
    if (Arena) {
      PDIArenaReset();
    } else {
      for (void* b : blocks) CoreFree(b);
    }
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(blocks.size()));
}
BENCHMARK(BM_WorkingSet<true>)->Name("BM_WorkingSet/arena");
BENCHMARK(BM_WorkingSet<false>)->Name("BM_WorkingSet/heap");

}  // namespace
