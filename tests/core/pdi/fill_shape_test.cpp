// Known answers of the shape tests, the rectangle shortcut, the small
// figures and the general filler's edge cases.
#include <gtest/gtest.h>

#include "tests/core/pdi/fill_support.h"

namespace {

// Each helper builds a polygon with Poly(), asks one predicate and frees the polygon again, so the
// test lines own nothing. Poly() does not close a contour, and a contour of one point becomes a
// lone move.
class FillShapeTest : public FillTest {
 protected:
  int32_t IsRect(const Shape& s) {
    PDIPoly* p = Poly(s);
    int32_t r = PDIPolyIsRect(p);
    PDIPolyFree(&p);
    return r;
  }
  int32_t IsSegment(const Shape& s) {
    PDIPoly* p = Poly(s);
    int32_t r = PDIPolyIsSegment(p);
    PDIPolyFree(&p);
    return r;
  }
  int32_t IsTriangle(const Shape& s) {
    PDIPoly* p = Poly(s);
    int32_t r = PDIPolyIsTriangle(p);
    PDIPolyFree(&p);
    return r;
  }
  int32_t IsQuad(const Shape& s) {
    PDIPoly* p = Poly(s);
    int32_t r = PDIPolyIsQuad(state_, p);
    PDIPolyFree(&p);
    return r;
  }
};

TEST_F(FillShapeTest, ShapeTests) {
  // Corners in pixel columns 10/20 and rows 10/30: a rectangle at pixel precision.
  EXPECT_EQ(IsRect({{{10.2f, 10.1f}, {20.7f, 10.4f}, {20.3f, 30.6f}, {10.9f, 30.2f}}}), 1);
  EXPECT_EQ(IsRect({{{2, 3}, {2, 5}, {6, 5}, {6, 3}}}), 1);                // first form
  EXPECT_EQ(IsRect({{{2, 3}, {6, 3}, {6, 5}, {2, 5}, {2, 3}}}), 1);        // closing point
  EXPECT_EQ(IsRect({{{2, 3}, {6, 3}, {6, 5}, {2, 5}}, {{9, 9}}}), 1);      // trailing move
  EXPECT_EQ(IsRect({{{2, 3}, {6, 3}, {7.5f, 5}, {2, 5}}}), 0);
  EXPECT_EQ(IsRect({{{2, 3}, {6, 3}, {6, 5}}}), 0);
  EXPECT_EQ(IsRect({{{2, 3}, {6, 3}, {6, 5}, {2, 5}, {1, 1}}}), 0);
  EXPECT_EQ(IsSegment({{{0, 0}, {5, 5}}}), 0);  // a pixel diagonal
  EXPECT_EQ(IsSegment({{{0, 0}, {5, 3}}}), 1);
  EXPECT_EQ(IsSegment({{{0.5f, 0.5f}, {0.7f, 0.2f}}}), 0);  // one pixel
  EXPECT_EQ(IsSegment({{{5, 0}, {0, 5}}}), 0);
  EXPECT_EQ(IsSegment({{{0, 0}, {5, 3}, {0, 0}}}), 1);
  EXPECT_EQ(IsSegment({{{0, 0}, {5, 3}, {1, 0}}}), 0);
  EXPECT_EQ(IsTriangle({{{0, 0}, {5, 3}, {1, 7}}}), 1);
  EXPECT_EQ(IsTriangle({{{0, 0}, {5, 3}, {5, 3}}}), 0);  // second and third coincide
  EXPECT_EQ(IsTriangle({{{0, 0}, {5, 3}, {1, 7}, {0, 0}}}), 1);
  EXPECT_EQ(IsQuad({{{10, 0}, {20, 10}, {10, 20}, {0, 10}}}), 1);
  EXPECT_EQ(IsQuad({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}), 1);
  EXPECT_EQ(IsQuad({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}), 0);  // a bow tie
}

TEST_F(FillShapeTest, RegionCodes) {
  // The codes passed along with the points number the regions around the rectangle 0,0-20,20
  // clockwise: 0 above left, 1 above, 2 above right, 3 right, 4 below right, 5 below. The points
  // are placed to match the codes given with them.
  const PDIPolyPoint aboveLeft{-5, -5, nullptr, 1, 0, nullptr};
  const PDIPolyPoint aboveRight{25, -5, nullptr, 2, 0, nullptr};
  const PDIPolyPoint below{5, 30, nullptr, 2, 0, nullptr};
  const PDIPolyPoint right{30, 5, nullptr, 2, 0, nullptr};
  const PDIPolyPoint farBelowRight{400, 25, nullptr, 2, 0, nullptr};
  int32_t w = 0;
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &aboveLeft, &aboveRight, 0, 2, &w), 2);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &aboveRight, &aboveLeft, 2, 0, &w), 2);
  EXPECT_EQ(w, 0);
  // From (-5,-5) to (5,30) the edge reaches x = 0 at y = 12.5, on the left side, so the answer is
  // 3. The next edge, from (25,-5) to (5,30), reaches x = 20 at y = 3.75 and crosses as well.
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &aboveLeft, &below, 0, 5, &w), 3);   // through the rectangle
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &aboveRight, &below, 2, 5, &w), 3);  // across its corner region
  // Right of the rectangle to below-right, far out: misses it.
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &right, &farBelowRight, 3, 4, &w), 2);
  // Top side to bottom side: opposite sides always cross.
  const PDIPolyPoint above{5, -5, nullptr, 1, 0, nullptr};
  EXPECT_EQ(PDIEdgeRegionCode(0, 0, 20, 20, &above, &below, 1, 5, &w), 3);
}

TEST_F(FillShapeTest, RectangleShortcut) {
  struct Case {
    const char* name;
    Shape shape;
    int32_t pixelRule;
    int32_t kind;
    std::vector<std::string> calls;
  };
  // The calls read left, top, right, bottom, all inclusive. Under pixel rule 1 the figures fit a
  // floored left and a right of round(x) - 1: 6 gives column 5 and 20.7 gives 20. From 2.2 to 2.4
  // that is column 2 to column 1, an empty range, which kind 1 drops and kind 6 widens to one
  // column. Under rule 0 the right edge 6.0 also claims column 6.
  const Case cases[] = {
      {"whole pixels", {Box(2, 3, 6, 5)}, 1, 1, {"FillRect 2 3 5 4"}},
      {"left floored", {Box(2.7f, 3, 6, 5)}, 1, 1, {"FillRect 2 3 5 4"}},
      {"thinner than a pixel, kind 6", {Box(2.2f, 3, 2.4f, 5)}, 1, 6, {"FillRect 2 3 2 4"}},
      {"thinner than a pixel, kind 1", {Box(2.2f, 3, 2.4f, 5)}, 1, 1, {}},
      {"touch rule", {Box(2.2f, 3.5f, 6.0f, 5.0f)}, 0, 1, {"FillRect 2 3 6 5"}},
      {"slanted quad in its pixels: filled as its box",
       {{{10.2f, 10.1f}, {20.7f, 10.4f}, {20.3f, 30.6f}, {10.9f, 30.2f}}}, 1, 1, {"FillRect 10 10 20 30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClear(rec_);
    state_->contextKind = c.kind;
    EXPECT_EQ(Fill(c.shape, 0, c.pixelRule), 0);
    EXPECT_EQ(log_, c.calls);
  }
  // Partly outside a rectangular clip: the box is cut to the clip first.
  RecordingClear(rec_);
  PDIClipFree(state_, &clip_);
  clip_ = PDIClipNew(&ctx_, 4, 0, 100, 100);
  // contextKind is still 1 from the last case. The clip's corners are inclusive, so its left
  // column 4 replaces the box's column 2, while the other three sides already lie inside.
  EXPECT_EQ(Fill({Box(2, 3, 6, 5)}, 0, 1), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillRect 4 3 5 4"}));
}

TEST_F(FillShapeTest, ResultCodes) {
  // Winding rule 3 is refused with 8; the other tests here use 0 and 1. The log is not cleared
  // before the emptiness check below, so that check covers this call too.
  EXPECT_EQ(Fill({Box(2, 3, 60, 50)}, 3, 1), 8);
  PDIPoly* p = Poly({{{2, 3}, {60, 5}, {30, 50}}});
  EXPECT_EQ(PDIFillPath(state_, p, nullptr, 0, 1), 0);  // no clip: nothing to do
  EXPECT_EQ(PDIFillPath(state_, nullptr, clip_, 0, 1), 0);
  PDIPolyFree(&p);
  EXPECT_EQ(Fill({{{2, 3}}}, 0, 1), 0);  // one point
  EXPECT_TRUE(log_.empty());
  // A device out of memory.
  rec_->failWith = DL_NO_MEMORY;
  SetMerging(false);
  EXPECT_EQ(Fill({{{2.3f, 3.2f}, {60.1f, 5.4f}, {30.6f, 50.2f}}}, 0, 1), 9);
  EXPECT_EQ(Fill({Box(2, 3, 6, 5)}, 0, 1), 9);
}

TEST_F(FillShapeTest, CentreOnAHorizontalEdge) {
  // Top edge exactly on the centre line of row 4: row 4 stays empty.
  EXPECT_EQ(Fill({{{2.3f, 4.5f}, {18.3f, 4.5f}, {10.3f, 12.7f}}}, 0, 1), 0);
  EXPECT_EQ(RecordingPicture(rec_, 0, 4, 20, 5), ".....................\n...##############....\n");
  // Bottom edge on it: row 4 is painted, from round(2.3) to round(18.3) - 1.
  RecordingClear(rec_);
  EXPECT_EQ(Fill({{{10.3f, 0.2f}, {18.3f, 4.5f}, {2.3f, 4.5f}}}, 0, 1), 0);
  EXPECT_EQ(RecordingPicture(rec_, 0, 4, 20, 5), "..################...\n.....................\n");
}

TEST_F(FillShapeTest, WindingRules) {
  // Both boxes run the same way round, so the winding number is 1 between them and 2 inside the
  // inner one. Rule 1 asks for an odd number and leaves a hole; rule 0 asks for a nonzero number
  // and fills it. The inner box starts at 30.3, left of the centre of column 30, so the hole
  // begins at column 30.
  const Shape nested = {Box(10.3f, 10.3f, 90.3f, 90.3f), Box(30.3f, 30.3f, 60.3f, 60.3f)};
  EXPECT_EQ(Fill(nested, 1, 1), 0);
  EXPECT_EQ(RecordingPicture(rec_, 29, 45, 31, 45), "#..\n");  // a ring
  RecordingClear(rec_);
  EXPECT_EQ(Fill(nested, 0, 1), 0);
  EXPECT_EQ(RecordingPicture(rec_, 29, 45, 31, 45), "###\n");  // the full outer square
  int64_t n = 0;
  for (uint8_t b : RecordingCoverage(rec_)) n += b;
  EXPECT_EQ(n, 80 * 80);
}

TEST_F(FillShapeTest, PolygonsTouchingAlongAVerticalLinePaintEachPixelOnce) {
  // The shared side lies on a pixel border, then on the centres of column 50, then between the
  // two. At 50.5 the centres lie on both polygons and exactly one of them must claim the column.
  // rec_ is not cleared between the two fills, so the overpaint count sees both.
  for (float x : {50.0f, 50.5f, 50.3f}) {
    RecordingClear(rec_);
    EXPECT_EQ(Fill({{{10.2f, 10.1f}, {x, 10.1f}, {x, 90.7f}, {20.6f, 80.2f}}}, 0, 1), 0);
    EXPECT_EQ(Fill({{{x, 10.1f}, {95.3f, 30.4f}, {80.2f, 99.9f}, {x, 90.7f}}}, 0, 1), 0);
    EXPECT_EQ(RecordingOverpaint(rec_), 0) << x;
    // Row 50 is one unbroken run across the shared line.
    EXPECT_EQ(RecordingPicture(rec_, int32_t(x) - 1, 50, int32_t(x) + 1, 50), "###\n");
  }
}

TEST_F(FillShapeTest, SweptRowsOfOneRangeBecomeOneRectangle) {
  // Not a rectangle for the shortcut, since the left corners lie in columns 2 and 1. At the row
  // centres 3.5 to 7.5 the left side runs from 2.40 to 1.73, which both round to 2, and the right
  // side stays between 10.3 and 10.45, so all five rows are columns 2 to 9.
  EXPECT_EQ(Fill({{{2.45f, 3.2f}, {10.3f, 3.2f}, {10.45f, 8.3f}, {1.6f, 8.3f}}}, 0, 1), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillRect 2 3 9 7"}));
}

TEST_F(FillShapeTest, SlopeOfAThirdIsOneRunWithCarriesEveryThirdRow) {
  EXPECT_EQ(Fill({{{10.2f, 10.2f}, {20.2f, 40.2f}, {10.2f, 40.2f}}}, 0, 1), 0);
  ASSERT_EQ(log_.size(), 1u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_[0].rfind("FillTrapezoids ", 0), 0u);
  std::vector<int> carries;
  // Each row number in the R list ends with a comma, as in R22,25,28, so a number is cut at the
  // next comma and the loop stops at the end of the string.
  size_t at = log_[0].find(" R") + 2;
  while (at < log_[0].size()) {
    size_t comma = log_[0].find(',', at);
    carries.push_back(std::stoi(log_[0].substr(at, comma - at)));
    at = comma + 1;
  }
  ASSERT_GE(carries.size(), 5u);
  for (size_t i = 1; i < carries.size(); ++i) EXPECT_EQ(carries[i] - carries[i - 1], 3);
  EXPECT_EQ(Mismatches(CentreOracle({{{10.2f, 10.2f}, {20.2f, 40.2f}, {10.2f, 40.2f}}}, 0, kWidth, kHeight, 1.0),
                       RecordingCoverage(rec_)),
            0);
}

TEST_F(FillShapeTest, TallShapeBecomesRunsOf505And95Rows) {
  InstallDevice(400, 700);
  // DeviceClip() reads the size from rec_, so it has to follow InstallDevice(); a clip of the
  // former size would cut the shape short.
  DeviceClip();
  // The row centres 20.5 to 619.5 lie inside, which is 600 rows. A run takes at most 505, so 95
  // are left for the second.
  EXPECT_EQ(Fill({{{100.3f, 20.2f}, {150.3f, 20.2f}, {250.3f, 620.2f}, {200.3f, 620.2f}}}, 0, 1), 0);
  ASSERT_EQ(log_.size(), 2u) << ::testing::PrintToString(log_);
  std::vector<int32_t> rows;
  for (const std::string& l : log_) {
    int32_t y, x0, x1, n;
    ASSERT_EQ(std::sscanf(l.c_str(), "FillTrapezoids %d %d %d %d", &y, &x0, &x1, &n), 4) << l;
    rows.push_back(n);
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{505, 95}));
}

TEST_F(FillShapeTest, StepsOf200PixelsFallBackToSpans) {
  InstallDevice(1200, 20);
  DeviceClip();
  // Both sides move 1000 pixels in 5 rows, 200 a row, which is more than a trapezoid run can step.
  EXPECT_EQ(Fill({{{0.3f, 0.3f}, {50.3f, 0.3f}, {1050.3f, 5.3f}, {1000.3f, 5.3f}}}, 0, 1), 0);
  ASSERT_FALSE(log_.empty());
  for (const std::string& l : log_) EXPECT_EQ(l.rfind("FillSpan ", 0), 0u) << l;
}

TEST_F(FillShapeTest, TouchRuleSmallFigures) {
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {
      {"segment", {{{3.3f, 4.2f}, {40.7f, 20.9f}}}},
      {"segment in one row", {{{3.3f, 4.2f}, {40.7f, 4.9f}}}},
      {"steep segment", {{{30.3f, 4.2f}, {28.7f, 90.9f}}}},
      {"triangle, horizontal top", {{{3.3f, 4.2f}, {40.7f, 4.2f}, {20.1f, 60.5f}}}},
      {"triangle", {{{3.3f, 4.2f}, {40.7f, 30.6f}, {10.1f, 60.5f}}}},
      {"flat triangle", {{{3.3f, 4.2f}, {140.7f, 5.1f}, {10.1f, 4.7f}}}},
      {"quad", {{{20.3f, 4.2f}, {60.7f, 30.6f}, {30.1f, 80.5f}, {2.2f, 40.1f}}}},
      {"quad with a flat top", {{{20.3f, 4.2f}, {60.7f, 4.2f}, {70.1f, 80.5f}, {2.2f, 40.1f}}}},
      {"thin quad", {{{20.3f, 4.2f}, {200.7f, 50.6f}, {200.9f, 51.5f}, {20.2f, 5.1f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Merging changes the device calls but must not change the pixels, so both settings face the
    // same oracle. Its band of 0.01 pixel leaves out squares that the outline barely touches or
    // barely misses.
    for (int merging = 0; merging < 2; ++merging) {
      RecordingClear(rec_);
      SetMerging(merging == 1);
      EXPECT_EQ(Fill(c.shape, 0, 0), 0);
      EXPECT_EQ(Mismatches(TouchOracle(c.shape, 0, kWidth, kHeight, 0.01), RecordingCoverage(rec_)), 0)
          << RecordingPicture(rec_, 0, 0, 70, 30);
      EXPECT_EQ(rec_->malformed, 0);
    }
  }
}

}  // namespace
