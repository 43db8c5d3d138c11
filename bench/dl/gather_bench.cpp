// The image sample gather of the raster fillers: one A4 600-dpi row (4960
// pixels) stepped from an 8-bit plane at the same size, enlarged 4 and 3.7
// times and reduced to 0.7.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/dl/dlraster.h"

namespace {

constexpr int32_t kRow = 4960;

void BM_GatherRow(benchmark::State& state) {
  const int32_t num = int32_t(state.range(0)), den = int32_t(state.range(1));
  std::vector<uint8_t> source(size_t(kRow) * 2);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> out(kRow);
  DLImageStep step{1, den, den, num, 0, 0, 1, 0};
  for (auto _ : state) {
    DLImageGatherRow(source.data(), int64_t(source.size()), 0, den, step, out.data(), kRow);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRow);
}

// Source pixels per device pixel, as numerator and denominator.
BENCHMARK(BM_GatherRow)->Args({1, 1})->Args({1, 4})->Args({10, 37})->Args({10, 7})->Unit(benchmark::kMicrosecond);

}  // namespace
