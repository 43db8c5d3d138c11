// The sweep sampler: every point of a short sweep; of a long one the first
// and last 64 and 256 between, the same on every call; all under KESH_SWEEP=all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tests/sweep.h"

namespace {

// Unsets the variable when the test is left, even through a failed ASSERT, so that tests run later
// in the process do not see it.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {}
  ~EnvGuard() { unsetenv(name_); }
  const char* name_;
};

TEST(SweepPoints, ShortSweepsTryEveryPoint) {
  for (long count : {0L, 1L, 100L, 384L}) {
    SCOPED_TRACE(count);
    const std::vector<long> p = kesh_test::SweepPoints(count, "short");
    ASSERT_EQ(long(p.size()), count);
    for (long i = 0; i < count; ++i) EXPECT_EQ(p[i], i);
  }
}

TEST(SweepPoints, LongSweepsTryBothEndsAndAFixedChoiceBetween) {
  // 385 is the first count that leaves a point out, since 64 + 256 + 64 = 384.
  for (long count : {385L, 1000L, 20000L}) {
    SCOPED_TRACE(count);
    const std::vector<long> p = kesh_test::SweepPoints(count, "long");
    ASSERT_EQ(p.size(), 384u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    // Sorted order alone would let duplicates through.
    EXPECT_EQ(std::set<long>(p.begin(), p.end()).size(), p.size());
    for (long i = 0; i < 64; ++i) {
      EXPECT_EQ(p[i], i);
      // For a count of 1000, p[320] to p[383] must be 936 to 999.
      EXPECT_EQ(p[p.size() - 64 + i], count - 64 + i);
    }
    // The label must not influence the choice.
    EXPECT_EQ(kesh_test::SweepPoints(count, "again"), p);
  }
}

TEST(SweepPoints, AnotherSeedChoosesOtherMiddlePoints) {
  // Taken before the seed variable is set, so that it does not use seed 7.
  const std::vector<long> p = kesh_test::SweepPoints(20000, "seed 68");
  EnvGuard guard("KESH_SWEEP_SEED");
  setenv("KESH_SWEEP_SEED", "7", 1);
  const std::vector<long> q = kesh_test::SweepPoints(20000, "seed 7");
  ASSERT_EQ(q.size(), p.size());
  EXPECT_NE(q, p);
}

TEST(SweepPoints, DeepRunTriesEveryPoint) {
  EnvGuard guard("KESH_SWEEP");
  setenv("KESH_SWEEP", "all", 1);
  const std::vector<long> p = kesh_test::SweepPoints(5000, "deep");
  ASSERT_EQ(p.size(), 5000u);
  EXPECT_EQ(p.back(), 4999);
}

}  // namespace
