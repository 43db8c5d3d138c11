// The gather of image samples along a device row against the plain walk:
// one source pixel at a time while the remainder is below 1, zero outside
// the plane's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/dl/dlraster.h"

namespace {

// Expected row, built one sample at a time. With numerator 1, denominator 4 and remainder 3, the
// remainder goes 3, 2, 1, 0, so the first byte is taken three times and each later one four times.
std::vector<uint8_t> Walk(const std::vector<uint8_t>& data, int64_t offset, int32_t remainder, const DLImageStep& st,
                          int32_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  int64_t off = offset, rem = remainder;
  for (int32_t c = 0; c < count; ++c) {
    out[size_t(c)] = off >= 0 && off < int64_t(data.size()) ? data[size_t(off)] : 0;
    rem -= st.xNumerator;
    // Reducing can pass several source pixels per sample: at 10 over 7, a remainder of 1 drops to
    // -9 and needs two steps to reach 5.
    while (rem < 1) {
      rem += st.xDenominator;
      off += st.xStep;
    }
  }
  return out;
}

TEST(GatherTest, RowsMatchTheWalk) {
  struct Case {
    const char* name;
    int32_t step, num, den, remainder;
    int64_t offset;
    int32_t count;
  } cases[] = {
      {"same size", 1, 5, 5, 5, 3, 40},
      {"same size from before the plane", 1, 1, 1, 1, -7, 40},
      {"same size past the plane's end", 1, 3, 3, 2, 30, 40},
      {"same size wholly outside", 1, 2, 2, 2, 80, 10},
      {"enlarged four times", 1, 1, 4, 3, 0, 60},
      {"enlarged 3.7 times", 1, 10, 37, 37, 2, 60},
      {"reduced", 1, 10, 7, 7, 0, 30},
      {"two bytes a pixel", 2, 1, 1, 1, 1, 20},
      {"backwards", -1, 1, 1, 1, 47, 60},
      {"backwards, enlarged", -1, 2, 5, 5, 47, 60},
      {"a row step", 8, 3, 3, 3, 0, 12},
  };
  std::vector<uint8_t> data(48);
  // The values run from 1 to 236 without wrapping, so no two bytes match and none looks like the
  // zero used outside the plane.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLImageStep st{c.step, c.remainder, c.den, c.num, 0, 0, 1, 0};
    // 0xAA is neither zero nor a value in the plane, so a sample left unwritten fails the
    // comparison.
    std::vector<uint8_t> got(size_t(c.count), 0xAA);
    DLImageGatherRow(data.data(), int64_t(data.size()), c.offset, c.remainder, st, got.data(), c.count);
    EXPECT_EQ(got, Walk(data, c.offset, c.remainder, st, c.count));
  }
}

}  // namespace
