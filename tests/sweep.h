// Which points of a long sweep a test tries (allocation failures, cases of a
// table): all of them when there are few, else the first 64, the last 64 and
// 256 in between chosen with a fixed seed, so every run tries the same points
// and a failure can be replayed. KESH_SWEEP=all tries every point (a deep
// run); KESH_SWEEP_SEED=N chooses the middle points with another seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kesh_test {

constexpr long kSweepEnds = 64;
constexpr long kSweepMiddle = 256;
constexpr uint64_t kSweepSeed = 68;

// The points of 0 .. count-1 to try, ascending; `what` names the sweep in the
// line that says which were chosen.
inline std::vector<long> SweepPoints(long count, const char* what) {
  std::vector<long> points;
  const char* mode = std::getenv("KESH_SWEEP");
  const bool all = mode && std::strcmp(mode, "all") == 0;
  if (all || count <= 2 * kSweepEnds + kSweepMiddle) {
    for (long i = 0; i < count; ++i) points.push_back(i);
    std::printf("%s: all %ld points\n", what, count);
    return points;
  }
  const char* seedText = std::getenv("KESH_SWEEP_SEED");
  const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : kSweepSeed;
  // A partial Fisher-Yates shuffle of the middle points over raw generator
  // output: the same choice with every standard library.
  std::vector<long> middle;
  for (long i = kSweepEnds; i < count - kSweepEnds; ++i) middle.push_back(i);
  std::mt19937_64 rng(seed);
  for (long i = 0; i < kSweepMiddle; ++i) {
    const long j = i + long(rng() % uint64_t(middle.size() - i));
    std::swap(middle[i], middle[j]);
  }
  std::vector<bool> chosen(count, false);
  for (long i = 0; i < kSweepEnds; ++i) chosen[i] = chosen[count - 1 - i] = true;
  for (long i = 0; i < kSweepMiddle; ++i) chosen[middle[i]] = true;
  for (long i = 0; i < count; ++i)
    if (chosen[i]) points.push_back(i);
  std::printf("%s: %zu of %ld points: 0-%ld, %ld-%ld and %ld between chosen with seed %llu "
              "(KESH_SWEEP=all for every point)\n",
              what, points.size(), count, kSweepEnds - 1, count - kSweepEnds, count - 1, kSweepMiddle,
              static_cast<unsigned long long>(seed));
  return points;
}

}  // namespace kesh_test
