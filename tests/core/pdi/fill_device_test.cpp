// The recording stand-in itself: runs decode through their carry bits as the
// display list stores them, and every fill lands in the bitmap.
#include <gtest/gtest.h>

#include "tests/core/pdi/recording_fixture.h"

namespace {

using RecordingDeviceTest = PdiRecordingTest;

TEST_F(RecordingDeviceTest, CarryBitsAddOnePixelAtTheirRowStep) {
  // Run from row 5: the step 5->6 is bit 5 of byte 0, 7->8 bit 7, 8->9 bit 0
  // of byte 1.
  const uint8_t left[4] = {0x20, 0x01, 0, 0};
  const uint8_t right[4] = {0x80, 0x00, 0, 0};
  const std::vector<RecordedRow> rows = DecodeTrapezoids(5, 10, 20, 5, 1, -1, left, right);
  const std::vector<RecordedRow> want = {{5, 10, 20}, {6, 12, 19}, {7, 13, 18}, {8, 14, 18}, {9, 16, 17}};
  EXPECT_EQ(rows, want);
  // Without carry arrays the steps alone move the edges.
  EXPECT_EQ(DecodeTrapezoids(-3, 0, 0, 3, 2, 3, nullptr, nullptr),
            (std::vector<RecordedRow>{{-3, 0, 0}, {-2, 2, 3}, {-1, 4, 6}}));
  // Negative first rows index bytes from the floor of y / 8.
  const uint8_t neg[4] = {0x80, 0x01, 0, 0};  // steps -1 -> 0 and 0 -> 1
  EXPECT_EQ(DecodeTrapezoids(-1, 0, 0, 3, 0, 0, neg, nullptr),
            (std::vector<RecordedRow>{{-1, 0, 0}, {0, 1, 0}, {1, 2, 0}}));
}

TEST_F(RecordingDeviceTest, PaintsLogsAndCountsEveryFill) {
  DLDevice* d = state_->device.device;
  const uint8_t right[4] = {0x06, 0, 0, 0};  // rows 1->2 and 2->3
  EXPECT_EQ(d->operations.DLFillSpan(d, 0, 3, 5), 0);
  EXPECT_EQ(d->operations.DLFillRect(d, 1, 1, 2, 2), 0);
  EXPECT_EQ(d->operations.DLFillTrapezoids(d, 0, 10, 10, 4, 0, 0, nullptr, right), 0);
  EXPECT_EQ(d->operations.DLFillSpan(d, 300, 0, 5), 0);  // off the bitmap: counted, not painted
  EXPECT_EQ(RecordingPicture(rec_, 0, 0, 12, 3),
            "...###....#..\n"
            ".##.......#..\n"
            ".##.......##.\n"
            "..........###\n");
  EXPECT_EQ(rec_->spans, 2);
  EXPECT_EQ(rec_->rects, 1);
  EXPECT_EQ(rec_->trapezoids, 1);
  EXPECT_EQ(rec_->outside, 6);
  EXPECT_EQ(rec_->malformed, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 0 3 5", "FillRect 1 1 2 2",
                                            "FillTrapezoids 0 10 10 4 0 0 L- R1,2,", "FillSpan 300 0 5"}));
  // Overlapping paints are counted per pixel.
  EXPECT_EQ(d->operations.DLFillSpan(d, 0, 5, 6), 0);
  EXPECT_EQ(RecordingOverpaint(rec_), 1);
  // A step beyond a signed byte breaks the slot's contract.
  EXPECT_EQ(d->operations.DLFillTrapezoids(d, 0, 0, 0, 2, 200, 0, nullptr, nullptr), 0);
  EXPECT_EQ(rec_->malformed, 1);
  rec_->failWith = DL_NO_MEMORY;
  EXPECT_EQ(d->operations.DLFillSpan(d, 9, 0, 0), DL_NO_MEMORY);
  EXPECT_EQ(rec_->hits[9 * kWidth], 0);
}

}  // namespace
