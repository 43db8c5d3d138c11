// Memory of a fill: after a warm-up, a polygon fill with at most ten live
// edges asks the memory context for nothing; under failing allocations a
// fill reports 9, never crashes, and leaves nothing behind.
#include <gtest/gtest.h>

#include <limits>

#include "tests/core/pdi/fill_support.h"

namespace {

int g_failedAllocations = 0;
void CountFailure() { ++g_failedAllocations; }

class FillMemoryTest : public FillTest {};

TEST_F(FillMemoryTest, PolygonFillAfterWarmUpAllocatesNothing) {
  const Shape shapes[] = {
      {{{10.3f, 20.1f}, {120.6f, 5.2f}, {240.2f, 90.7f}, {180.9f, 230.4f}, {60.1f, 250.3f}, {3.4f, 140.8f}}},
      {Star(128.2f, 127.9f, 110.3f, 40.6f, 5, 0.3f)},
      {Box(20.3f, 30.6f, 220.2f, 200.9f), Box(60.7f, 70.1f, 150.4f, 160.2f)},
  };
  for (int32_t pixelRule = 0; pixelRule < 2; ++pixelRule) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(pixelRule);
      RecordingClear(rec_);
      ASSERT_EQ(Fill(s, 0, pixelRule), 0);  // warm-up: pools and node blocks get made
      const std::vector<std::string> warm = log_;
      PDIPoly* p = Poly(s);
      RecordingClear(rec_);
      g_failedAllocations = 0;
      PMSetFatalHook(&ctx_, CountFailure);
      KeshHeapFailAfter(ctx_.heap, 0);  // every request fails, and the hook counts it
      const int32_t r = PDIFillPath(state_, p, clip_, 0, pixelRule);
      KeshHeapFailAfter(ctx_.heap, -1);
      PMClearFatalHook(&ctx_);
      PDIPolyFree(&p);
      PDIArenaReset();
      EXPECT_EQ(r, 0);
      EXPECT_EQ(g_failedAllocations, 0);
      EXPECT_EQ(log_, warm);
    }
  }
}

TEST_F(FillMemoryTest, FailingAllocationsGive9AndLeakNothing) {
  std::mt19937 rng(5);
  const Shape shape = {RandomPolygon(rng, 40, 3.1f, 2.7f, 250.3f, 251.9f), Star(128, 128, 100, 30, 12, 0.1f)};
  const std::vector<uint8_t> want = [&] {
    EXPECT_EQ(Fill(shape, 0, 1), 0);
    return RecordingCoverage(rec_);
  }();
  bool succeeded = false;
  for (long n = 0; n < 400 && !succeeded; ++n) {
    PDIMemTerm();  // drop the pools' blocks so that the fill has to make them again
    ASSERT_EQ(PDIMemInit(&ctx_), 0);
    PDIPoly* p = Poly(shape);
    RecordingClear(rec_);
    KeshHeapFailAfter(ctx_.heap, n);
    const int32_t r = PDIFillPath(state_, p, clip_, 0, 1);
    KeshHeapFailAfter(ctx_.heap, -1);
    PDIPolyFree(&p);
    PDIArenaReset();
    ASSERT_TRUE(r == 0 || r == 9) << r;
    if (r == 0) {
      succeeded = true;
      EXPECT_TRUE(RecordingCoverage(rec_) == want);
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace

namespace {

// Coordinates from markup can be anything: huge, infinite or not a number.
TEST_F(FillMemoryTest, ExtremeCoordinatesFillWithoutFault) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const Shape shapes[] = {
      {{{-1e30f, 10.3f}, {1e30f, 20.6f}, {50.2f, 1e30f}}},
      {{{inf, 10.3f}, {20.1f, -inf}, {50.2f, 60.7f}, {nan, 5.5f}}},
      {{{8388607.9f, -8388608.0f}, {-8388607.0f, 8388607.0f}, {3.3f, 4.4f}, {100.1f, 200.2f}}},
      {{{nan, nan}, {nan, nan}, {nan, nan}}},
      {{{10.3f, 10.3f}, {10.3f, 10.3f}, {10.3f, 10.3f}, {10.3f, 10.3f}, {10.3f, 10.3f}}},
      {{{0.3f, 100.1f}, {255.9f, 100.2f}, {0.3f, 100.3f}, {255.9f, 100.4f}, {0.3f, 100.5f}}},
  };
  for (const Shape& s : shapes) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      for (int32_t pixelRule = 0; pixelRule < 2; ++pixelRule) {
        RecordingClear(rec_);
        rec_->logFills = false;
        EXPECT_EQ(Fill(s, rule, pixelRule), 0);
        EXPECT_EQ(rec_->malformed, 0);
      }
    }
  }
}

}  // namespace
