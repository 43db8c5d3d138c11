// Span runs: spans of consecutive rows merge into trapezoid runs with carry
// bits, rectangles or single spans, and always paint the pixels the spans
// name.
#include <gtest/gtest.h>

#include <random>

#include "core/pdi/pdifill.h"
#include "tests/core/pdi/recording_fixture.h"

namespace {

// Feeds spans straight to PDIFillEmitSpans(), without a path or a clip, so a test picks the exact
// rows. A span names its row and its first and last column, both inclusive.
class SpanRunTest : public PdiRecordingTest {
 protected:
  // Hands the spans to the merger as one fill does, then ends the fill.
  int32_t Emit(const std::vector<RecordedRow>& spans) {
    PDIEdgeTable* t = PDIEdgeTableCreate(&ctx_);
    EXPECT_NE(t, nullptr);
    int32_t result = 0;
    for (const RecordedRow& s : spans) {
      int32_t r = PDIFillEmitSpans(state_, s.x0, s.y, s.x1, t);
      if (r && !result) result = r;
    }
    // Ending the fill sends what is still held back: twelve equal rows can become one rectangle
    // only once no thirteenth can follow. The log is therefore complete after Emit() returns, not
    // before.
    PDIEdgeTableFree(state_, &t);
    EXPECT_EQ(t, nullptr);
    PDIArenaReset();
    return result;
  }
  std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> v;
    for (const std::string& l : log_)
      if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
  }
};

// left and right take the index i, counted from 0, not the row y0 + i, and give the first and last
// column of that row.
std::vector<RecordedRow> Rows(int32_t y0, int32_t n, auto left, auto right) {
  std::vector<RecordedRow> v;
  for (int32_t i = 0; i < n; ++i) v.push_back({y0 + i, int32_t(left(i)), int32_t(right(i))});
  return v;
}

TEST_F(SpanRunTest, KnownRuns) {
  struct Case {
    const char* name;
    std::vector<RecordedRow> spans;
    std::vector<std::string> calls;
  };
  // A trapezoid call reads row, left, right, number of rows, left step, right step, then the rows
  // with a carry for each side. A carry adds 1 on the way to the next row. With left 100 in row 3,
  // step -2 and carries at 3 and 5, row 4 is 100 - 2 + 1 = 99, row 5 is 97, row 6 is 96 and row 7
  // is 94.
  const Case cases[] = {
      {"constant range: one rectangle",
       Rows(10, 12, [](int) { return 5; }, [](int) { return 40; }),
       {"FillRect 5 10 40 21"}},
      {"one row: one span", {{7, 3, 9}}, {"FillSpan 7 3 9"}},
      {"right edge of slope 1/3: step 0, carry every third row",
       Rows(20, 10, [](int) { return 10; }, [](int i) { return 10 + i / 3; }),
       {"FillTrapezoids 20 10 10 10 0 0 L- R22,25,28,"}},
      {"left edge moving left by 1 or 2: the smaller step and inverted bits",
       Rows(3, 5, [](int i) { return 100 - (3 * i) / 2; }, [](int) { return 120; }),
       // left: 100, 99, 97, 96, 94 -> steps -1, -2, -1, -2: step -2, carry at rows 3 and 5
       {"FillTrapezoids 3 100 120 5 -2 0 L3,5, R-"}},
      {"a 200-pixel step falls back to spans",
       Rows(0, 3, [](int i) { return 200 * i; }, [](int i) { return 200 * i + 5; }),
       {"FillSpan 0 0 5", "FillSpan 1 200 205", "FillSpan 2 400 405"}},
      {"a step of 127 is too large for a run",
       Rows(0, 2, [](int i) { return 127 * i; }, [](int i) { return 127 * i + 1; }),
       {"FillSpan 0 0 1", "FillSpan 1 127 128"}},
      {"a step of -127 still fits",
       Rows(0, 2, [](int i) { return 300 - 127 * i; }, [](int) { return 400; }),
       {"FillTrapezoids 0 300 400 2 -127 0 L- R-"}},
      {"a third step value cuts the run",
       Rows(0, 6, [](int i) { return i < 3 ? 10 + i : 12 + 3 * (i - 2); }, [](int) { return 90; }),
       // left 10, 11, 12, 15, 18, 21: steps 1, 1, 3 (refused) -> rows 0-2, then rows 3-5 by 3
       {"FillTrapezoids 0 10 90 3 1 0 L- R-", "FillTrapezoids 3 15 90 3 3 0 L- R-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClear(rec_);
    // The expected pixels come from the spans themselves, cut to the device because one case
    // reaches column 405. The calls are thus checked twice, as text and by what they paint.
    std::vector<uint8_t> want(size_t(kWidth) * kHeight, 0);
    for (const RecordedRow& s : c.spans)
      for (int32_t x = s.x0; x <= s.x1 && x < kWidth; ++x)
        if (s.y >= 0 && s.y < kHeight && x >= 0) want[size_t(s.y) * kWidth + x] = 1;
    EXPECT_EQ(Emit(c.spans), 0);
    EXPECT_EQ(log_, c.calls);
    EXPECT_TRUE(RecordingCoverage(rec_) == want);
    EXPECT_EQ(rec_->malformed, 0);
  }
}

TEST_F(SpanRunTest, TallShapeIsCutAt505Rows) {
  InstallDevice(700, 700);
  // Left falls by 1 every second row, which is step -1 with a carry on the rows between; right
  // grows by 1 every fourth row, which is step 0 with carries. Neither side needs a third step
  // value, so nothing but the row limit cuts the run.
  EXPECT_EQ(Emit(Rows(50, 600, [](int i) { return 300 - i / 2; }, [](int i) { return 310 + i / 4; })), 0);
  const std::vector<std::string> runs = Calls("FillTrapezoids");
  ASSERT_EQ(runs.size(), 2u) << ::testing::PrintToString(log_);
  EXPECT_EQ(runs[0].rfind("FillTrapezoids 50 300 310 505 -1 0 ", 0), 0u);
  // Row 555: left 300 - 252, right 310 + 126.
  EXPECT_EQ(runs[1].rfind("FillTrapezoids 555 48 436 95 -1 0 ", 0), 0u);
  EXPECT_EQ(log_.size(), 2u);
  int64_t painted = 0;
  for (uint8_t b : RecordingCoverage(rec_)) painted += b;
  int64_t want = 0;
  for (int i = 0; i < 600; ++i) want += (310 + i / 4) - (300 - i / 2) + 1;
  EXPECT_EQ(painted, want);
}

TEST_F(SpanRunTest, SideBySideShapesKeepTwoRuns) {
  std::vector<RecordedRow> spans;
  // Each row hands over two spans, so consecutive calls alternate between the shapes. Both runs
  // have to stay open at once for just two calls to come out.
  for (int32_t y = 0; y < 30; ++y) {
    spans.push_back({y, 10, 20 + y / 2});
    spans.push_back({y, 60 - y, 80});
  }
  EXPECT_EQ(Emit(spans), 0);
  EXPECT_EQ(Calls("FillTrapezoids").size(), 2u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(SpanRunTest, DeviceOriginIsSubtractedAndBitsFollowIt) {
  state_->device.originX = 7;
  state_->device.originY = 5;  // run from row 25 is device row 20: bits from bit 4
  // Column 17 becomes 10 and row 25 becomes 20, so the call equals the one of the slope 1/3 case
  // above, carries included.
  EXPECT_EQ(Emit(Rows(25, 10, [](int) { return 17; }, [](int i) { return 17 + i / 3; })), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillTrapezoids 20 10 10 10 0 0 L- R22,25,28,"}));
}

TEST_F(SpanRunTest, MergingOffSendsEverySpan) {
  SetMerging(false);
  EXPECT_EQ(Emit(Rows(0, 3, [](int) { return 1; }, [](int) { return 4; })), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 0 1 4", "FillSpan 1 1 4", "FillSpan 2 1 4"}));
}

TEST_F(SpanRunTest, DeviceOutOfMemoryGives9) {
  rec_->failWith = DL_NO_MEMORY;
  SetMerging(false);
  EXPECT_EQ(Emit({{0, 1, 2}}), 9);
  SetMerging(true);
  // A run of spans fails at its flush.
  EXPECT_EQ(Emit(Rows(0, 40, [](int i) { return 300 * i; }, [](int i) { return 300 * i; })), 9);
}

// Random rows of disjoint spans, several shapes side by side, merged and not
// merged, paint the same pixels, each once.
TEST_F(SpanRunTest, MergedAndPlainSpansPaintTheSamePixels) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    std::vector<RecordedRow> spans;
    int32_t y = int32_t(rng() % 40);
    const int32_t rows = 1 + int32_t(rng() % 200);
    const int shapes = 1 + int(rng() % 5);
    std::vector<int32_t> a(shapes), b(shapes);
    for (int k = 0; k < shapes; ++k) a[k] = b[k] = 40 * k + 10;
    for (int32_t r = 0; r < rows && y < kHeight; ++r, ++y) {
      // lo is the first column still free in this row. A span ending at column 20 sets it to 22,
      // so column 21 stays empty and no two spans of a row touch or overlap; the overpaint check
      // relies on this.
      int32_t lo = 0;
      for (int k = 0; k < shapes; ++k) {
        // each end wanders by -3..3, sometimes jumps
        a[k] += int32_t(rng() % 7) - 3 + (rng() % 50 == 0 ? 60 : 0);
        b[k] += int32_t(rng() % 7) - 3;
        int32_t x0 = std::max(a[k], lo), x1 = std::min(b[k], kWidth - 1);
        // The ends have already moved, so after a gap the shape comes back at its new place, not
        // where it stopped.
        if (rng() % 20 == 0) continue;  // a gap in this shape
        if (x1 >= x0) {
          spans.push_back({y, x0, x1});
          lo = x1 + 2;
        }
      }
    }
    SetMerging(false);
    RecordingClear(rec_);
    ASSERT_EQ(Emit(spans), 0);
    const std::vector<uint8_t> plain = RecordingCoverage(rec_);
    SetMerging(true);
    RecordingClear(rec_);
    ASSERT_EQ(Emit(spans), 0);
    ASSERT_TRUE(RecordingCoverage(rec_) == plain) << "round " << round;
    EXPECT_EQ(RecordingOverpaint(rec_), 0) << "round " << round;
    EXPECT_EQ(rec_->malformed, 0);
    EXPECT_EQ(rec_->outside, 0);
  }
}

}  // namespace
