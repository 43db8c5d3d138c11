// The general filler against independent rasters computed in the test:
// the centre rule against the winding number at every pixel centre, the
// touch rule against the exact shape meeting each pixel square; random,
// self-intersecting, nested and touching polygons under both winding rules,
// with span merging off and on.
#include <gtest/gtest.h>

#include "core/pdi/pdipath.h"
#include "tests/core/pdi/fill_support.h"

namespace {

class FillOracleTest : public FillTest {};

TEST_F(FillOracleTest, CentreRuleMatchesTheWindingAtEveryPixelCentre) {
  int64_t skipped = 0, compared = 0;
  for (const NamedShape& s : OracleShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      const std::vector<uint8_t> oracle = CentreOracle(s.shape, rule, kWidth, kHeight, 1.0);
      std::vector<uint8_t> merged;
      for (int merging = 0; merging < 2; ++merging) {
        SetMerging(merging == 1);
        RecordingClear(rec_);
        rec_->logFills = false;
        ASSERT_EQ(Fill(s.shape, rule, 1), 0);
        const std::vector<uint8_t> painted = RecordingCoverage(rec_);
        EXPECT_EQ(Mismatches(oracle, painted), 0) << (merging ? "merged" : "plain");
        EXPECT_EQ(RecordingOverpaint(rec_), 0);
        EXPECT_EQ(rec_->malformed, 0);
        EXPECT_EQ(rec_->outside, 0);
        if (merging) {
          EXPECT_TRUE(painted == merged) << "merged runs paint other pixels than plain spans";
        }
        merged = painted;
      }
      for (uint8_t o : oracle) (o == 2 ? skipped : compared)++;
    }
  }
  // The band of skipped pixels stays a thin line along the boundaries.
  EXPECT_LT(skipped * 200, compared);
}

TEST_F(FillOracleTest, TouchRuleMatchesThePixelsTheShapeMeets) {
  for (const NamedShape& s : OracleShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      const std::vector<uint8_t> oracle = TouchOracle(s.shape, rule, kWidth, kHeight, 0.01);
      std::vector<uint8_t> plain;
      for (int merging = 0; merging < 2; ++merging) {
        SetMerging(merging == 1);
        RecordingClear(rec_);
        rec_->logFills = false;
        ASSERT_EQ(Fill(s.shape, rule, 0), 0);
        const std::vector<uint8_t> painted = RecordingCoverage(rec_);
        EXPECT_EQ(Mismatches(oracle, painted), 0) << (merging ? "merged" : "plain");
        EXPECT_EQ(rec_->malformed, 0);
        if (merging) {
          EXPECT_TRUE(painted == plain);
        }
        plain = painted;
      }
    }
  }
}

// Curves reach the filler flattened: the oracle runs on the polygon that
// the path-to-polygon step returns.
TEST_F(FillOracleTest, FlattenedPathsMatchTheOracleOnTheirPolygon) {
  ASSERT_EQ(PDIRellipse(state_, 120.3f, 110.6f, 100.2f, 70.9f), 0);
  ASSERT_EQ(PDIRmovetods(state_, 30.2f, 240.1f), 0);
  ASSERT_EQ(PDIRcurvetods(state_, 250.7f, 150.3f, 10.1f, 90.4f, 240.2f, 250.6f), 0);
  ASSERT_EQ(PDIRclosepath(state_), 0);
  PDIPathView view;
  PDIGetPath(state_, &view);
  PDIPoly* poly = PDIPathToPoly(state_, &view, PDI_POLY_MEMORY);
  ASSERT_NE(poly, nullptr);
  Shape shape;
  for (const PDIPolyPoint* p = poly->first; p; p = p->next) {
    if (p->tag == 1) shape.emplace_back();
    shape.back().push_back({p->x, p->y});
  }
  for (int32_t rule = 0; rule < 2; ++rule) {
    PDIPoly* copy = PDIPolyCopy(&ctx_, poly, PDI_POLY_MEMORY);
    RecordingClear(rec_);
    ASSERT_EQ(PDIFillPath(state_, copy, clip_, rule, 1), 0);
    PDIPolyFree(&copy);
    PDIArenaReset();
    EXPECT_EQ(Mismatches(CentreOracle(shape, rule, kWidth, kHeight, 1.0), RecordingCoverage(rec_)), 0);
  }
  PDIPolyFree(&poly);
  PDIRnewpath(state_);
}

}  // namespace
