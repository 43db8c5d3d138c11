/*
 * Installs a current clip in the state, then drives the rectangle queries, spans, fills and the
 * mask fill through it, checking what reaches the recording device. The recorder counts hits per
 * pixel and keeps totals of spans, rectangles and trapezoids. Those add up across calls, so a test
 * clears the recorder before it judges a new drawing by itself. Polygon clips are judged by
 * comparing pixel centres with an independent winding computation, leaving out centres too close
 * to an edge.
 */
#include <cstring>
#include <random>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/recording_fixture.h"

using namespace cliptest;

namespace {

// The points lie on the circle, so the polygon is slightly smaller than the disc: with 96 points
// and radius 20 its area is about 1255.7 against 1256.6.
Shape Circle(double cx, double cy, double r, int n) {
  Contour c;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return {c};
}

class ClipProcTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    PDIRsetPixelRule(state_, 1);
  }
  void TearDown() override {
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    PdiRecordingTest::TearDown();
  }
  PMContext* M() { return state_->memory; }
  // Makes the state's current clip: the bounds, narrowed by a shape.
  void SetClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape* shape = nullptr, int32_t rule = 0) {
    // Drops the whole current list, so the new clip is the sole one in force. A failed assertion
    // further down leaves just this helper, not the test that called it.
    PDIClipListFree(state_, &state_->clipList);
    state_->clipList = PDIClipNew(M(), x0, y0, x1, y1);
    if (shape) {
      PDIPoly* p = MakePoly(M(), *shape);
      ASSERT_EQ(PDIClipIntersectPath(state_, p, state_->clipList, rule), 0);
      PDIPolyFree(&p);
    }
  }
  bool Painted(int32_t x, int32_t y) { return rec_->hits[size_t(y) * size_t(rec_->width) + size_t(x)] != 0; }
  // Counts a pixel once however often it was hit.
  int64_t PaintedCount() {
    int64_t n = 0;
    for (uint16_t h : rec_->hits) n += h != 0;
    return n;
  }
};

// Fixed point with eight fractional bits: 20.5 becomes 5248. The cast drops anything finer.
constexpr int32_t F(double v) { return int32_t(v * 256); }

TEST_F(ClipProcTest, RectangleTestsMapToProcedureAnswers) {
  // The procedure answers are 1 for inside, 0 for crossing and -1 for outside, where
  // PDIClipTestRect gives 1, 3 and 2.
  SetClip(10, 10, 100, 100);
  EXPECT_EQ(PDIClipProcTestRect(state_, 20, 20, 30, 30), 1);
  EXPECT_EQ(PDIClipProcTestRect(state_, 90, 90, 130, 130), 0);
  EXPECT_EQ(PDIClipProcTestRect(state_, 200, 200, 230, 230), -1);
  EXPECT_EQ(PDIClipProcTestRectFixed(state_, F(20.5), F(20), F(30), F(30)), 1);
  EXPECT_EQ(PDIClipProcTestRectFloat(state_, 95.5f, 20, 130, 30), 0);
  // x0 > x1 is outside for every form.
  EXPECT_EQ(PDIClipProcTestRect(state_, 30, 20, 20, 30), -1);
  EXPECT_EQ(PDIClipProcTestRectFixed(state_, F(30), F(20), F(20), F(30)), -1);
  EXPECT_EQ(PDIClipProcTestRectFloat(state_, 30, 20, 20, 30), -1);
  PDIClipRect r{};
  EXPECT_EQ(PDIClipProcGetRect(state_, &r), 1);
  EXPECT_EQ(r.x1, 100);
  EXPECT_EQ(PDIClipProcGetRectFixed(state_, &r), 1);
  EXPECT_EQ(r.x1, 100 * 256);
  // An empty clip: every rectangle outside, spans draw nothing.
  PDIClipSetEmpty(M(), state_->clipList);
  EXPECT_EQ(PDIClipProcTestRect(state_, 20, 20, 30, 30), -1);
  // Drawing under an empty clip counts as success. The zero count is meaningful because nothing
  // was painted earlier in this test.
  EXPECT_EQ(PDIClipProcSpan(state_, 0, 50, 200), 0);
  EXPECT_EQ(PaintedCount(), 0);
  EXPECT_EQ(PDIClipFillSpan(state_, 0, 1, 2, nullptr), 7);
}

TEST_F(ClipProcTest, SpanThroughARectangularClip) {
  SetClip(10, 10, 100, 100);
  EXPECT_EQ(PDIClipProcSpan(state_, 120, 50, 0), 0);  // reversed ends
  for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(Painted(x, 50), x >= 10 && x <= 100) << x;
  EXPECT_EQ(PDIClipProcSpan(state_, 0, 5, 50), 0);  // above the clip
  // Columns 10 to 100 inclusive make 91 pixels, all from the first span, so the second one added
  // nothing.
  EXPECT_EQ(PaintedCount(), 91);
}

TEST_F(ClipProcTest, SpanThroughATriangleStaysWithinItsRow) {
  Shape tri = {{{20.3, 10.2}, {200.7, 30.4}, {60.1, 220.6}}};
  SetClip(0, 0, 255, 255, &tri);
  for (int32_t y : {15, 40, 100, 180, 219}) {
    RecordingClear(rec_);
    ASSERT_EQ(PDIClipProcSpan(state_, 250, y, 5), 0);
    // The row is saved before the recorder is cleared, to compare with the same span drawn from
    // its other end.
    std::vector<uint8_t> forward(256);
    for (int32_t x = 0; x < 256; ++x) forward[size_t(x)] = Painted(x, y);
    RecordingClear(rec_);
    ASSERT_EQ(PDIClipProcSpan(state_, 5, y, 250), 0);
    for (int32_t x = 0; x < 256; ++x) {
      EXPECT_EQ(Painted(x, y), forward[size_t(x)] != 0) << "swapped ends at " << x << "," << y;
      double cx = x + 0.5, cy = y + 0.5;
      // Pixels more than 1.5 from the outline must match the triangle. Nearer ones may go either
      // way, though both span directions must still agree on them.
      bool deep = Inside(tri, 0, cx, cy) && EdgeDistance(tri, cx, cy) > 1.5;
      bool far = !Inside(tri, 0, cx, cy) && EdgeDistance(tri, cx, cy) > 1.5;
      if (x >= 5 && x <= 250 && deep) {
        EXPECT_TRUE(Painted(x, y)) << x << "," << y;
      }
      if (far || x < 5 || x > 250) {
        EXPECT_FALSE(Painted(x, y)) << x << "," << y;
      }
    }
    for (int32_t yy = 0; yy < 256; ++yy)
      if (yy != y) {
        for (int32_t x = 0; x < 256; ++x) ASSERT_FALSE(Painted(x, yy));
      }
  }
}

TEST_F(ClipProcTest, ClippedRectangleFills) {
  SetClip(20, 20, 200, 200);
  // Inside, one row: one span; one pixel: nothing.
  EXPECT_EQ(PDIFillRectClipped(state_, F(50) + 10, F(50) + 200, F(30), F(40) + 5), 0);
  // The arguments are y0, y1, x0, x1. Both y values fall in row 50, and x runs from pixel 30 to
  // pixel 40, hence one span of 11 pixels.
  EXPECT_EQ(rec_->spans, 1);
  EXPECT_EQ(PaintedCount(), 11);
  // Both ends now share row 60 and column 30, so the rectangle covers a single pixel and draws
  // nothing.
  EXPECT_EQ(PDIFillRectClipped(state_, F(60) + 10, F(60) + 200, F(30) + 1, F(30) + 100), 0);
  EXPECT_EQ(rec_->spans, 1);
  EXPECT_EQ(rec_->rects, 0);
  // Across the clip's edge: cut in fixed point, still one rectangle.
  RecordingClear(rec_);
  EXPECT_EQ(PDIFillRectClipped(state_, F(25), F(35), F(10), F(30.5)), 0);
  // The clip moves the left edge from 10 to 20, and 30.5 still falls in pixel 30.
  EXPECT_EQ(rec_->rects, 1);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(Painted(x, y), x >= 20 && x <= 30 && y >= 25 && y <= 35);
  // Outside: nothing.
  RecordingClear(rec_);
  EXPECT_EQ(PDIFillRectClipped(state_, F(210), F(220), F(10), F(30)), 0);
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(ClipProcTest, ClippedRectangleAcrossAPolygonClipIsAPolygonFill) {
  Shape tri = {{{20, 20}, {200, 20}, {20, 200}}};
  SetClip(0, 0, 255, 255, &tri);
  // The hypotenuse is x + y = 220. The near corner sums to 160.75 and the far one to 271.25, so
  // the rectangle is really cut by the slanted edge.
  EXPECT_EQ(PDIFillRectClipped(state_, F(100.25), F(140.75), F(60.5), F(130.5)), 0);
  EXPECT_EQ(rec_->rects + rec_->spans + rec_->trapezoids > 0, true);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      Shape rect = Rect(60.5, 100.25, 130.5, 140.75);
      bool in = Inside(tri, 0, cx, cy) && Inside(rect, 0, cx, cy);
      double d = std::min(EdgeDistance(tri, cx, cy), EdgeDistance(rect, cx, cy));
      // Centres within one fixed-point unit of an edge are skipped, since rounding the coordinates
      // can put them on either side.
      if (d > 1.0 / 256) {
        ASSERT_EQ(Painted(x, y), in) << x << "," << y;
      }
    }
}

TEST_F(ClipProcTest, FillPointsRefusesMissingPoints) {
  SetClip(0, 0, 255, 255);
  EXPECT_EQ(PDIFillPoints(state_, nullptr, 3, state_->clipList), 10);
  const PDIPathPoint pts[3] = {{10, 10}, {50, 10}, {10, 50}};
  EXPECT_EQ(PDIFillPoints(state_, pts, 3, state_->clipList), 0);
  EXPECT_GT(PaintedCount(), 0);
}

TEST_F(ClipProcTest, MaskUnderACircularClipIsADisc) {
  Shape circle = Circle(40, 40, 20, 96);
  SetClip(0, 0, 255, 255, &circle);
  DLDevice* device = state_->device.device;
  // Nonzero origins and a path in progress give the mask fill something to disturb; the checks
  // below require all of it back.
  state_->device.originX = 3;
  state_->device.originY = 4;
  PDIRnewpath(state_);
  PDIRmovetods(state_, 1, 2);
  PDIRlinetods(state_, 7, 9);
  PDIPathView before{};
  PDIGetPath(state_, &before);
  // 64 x 64 pixels at (10, 10): two words a row.
  std::vector<uint32_t> mask(64 * 2, 0xffffffffu);
  ASSERT_EQ(PDIMaskRectFill(state_, 10, 73, 10, 73, 10, 73, mask.data()), 0);
  int32_t set = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // The leftmost pixel is the top bit: x = 33 is bit 30 of the row's second word. The mask
      // began as all ones, so pixels outside the circle must have been cleared.
      bool bit = (mask[size_t(y) * 2 + size_t(x >> 5)] >> (31 - (x & 31))) & 1;
      set += bit;
      double cx = x + 10 + 0.5, cy = y + 10 + 0.5;
      if (EdgeDistance(circle, cx, cy) > 2.0 / 256) {
        EXPECT_EQ(bit, Inside(circle, 0, cx, cy)) << x << "," << y;
      }
    }
  EXPECT_NEAR(set, M_PI * 400, 40);
  EXPECT_EQ(state_->device.device, device);
  EXPECT_EQ(state_->device.originX, 3);
  EXPECT_EQ(state_->device.originY, 4);
  PDIPathView after{};
  PDIGetPath(state_, &after);
  // Compares addresses, so an equal path rebuilt elsewhere would not pass.
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.end, before.end);
  EXPECT_EQ(PaintedCount(), 0);  // nothing reached the page device
  // No mask renderer: 10, and everything as it was.
  EXPECT_EQ(PDIMaskRectFill(state_, 10, 73, 10, 73, 10, 73, nullptr), 10);
  // The failing call must restore the device, origin and path just as the successful one does.
  EXPECT_EQ(state_->device.device, device);
  EXPECT_EQ(state_->device.originX, 3);
  PDIGetPath(state_, &after);
  EXPECT_EQ(after.end, before.end);
}

}  // namespace
