// The general filler against independent rasters computed in the test:
// the centre rule against the winding number at every pixel centre, the
// touch rule against the exact shape meeting each pixel square; random,
// self-intersecting, nested and touching polygons under both winding rules,
// with span merging off and on.
#include <gtest/gtest.h>

#include "core/pdi/pdipath.h"
#include "tests/core/pdi/fill_support.h"

namespace {

struct NamedShape {
  std::string name;
  Shape shape;
};

std::vector<NamedShape> OracleShapes() {
  std::vector<NamedShape> v;
  std::mt19937 rng(2024);
  for (int i = 0; i < 24; ++i) {
    const int n = 3 + int(rng() % 10);
    v.push_back({"random " + std::to_string(i) + " (" + std::to_string(n) + " points)",
                 {RandomPolygon(rng, n, -20.3f, -15.7f, 270.1f, 268.9f)}});
  }
  for (int i = 0; i < 6; ++i) {
    v.push_back({"two random contours " + std::to_string(i),
                 {RandomPolygon(rng, 6, 5.1f, 5.3f, 200.7f, 140.2f), RandomPolygon(rng, 7, 40.2f, 60.9f, 250.3f, 250.1f)}});
  }
  v.push_back({"pentagram", {Star(128.3f, 127.6f, 110.2f, 110.2f, 5, 0.1f)}});
  {
    // A pentagram drawn as one self-crossing contour.
    Contour c;
    for (int i = 0; i < 5; ++i) {
      const double a = 0.3 + i * 4 * M_PI / 5;
      c.push_back({float(128.4 + 100 * std::cos(a)), float(127.7 + 100 * std::sin(a))});
    }
    v.push_back({"pentagram one contour", {c}});
  }
  v.push_back({"star", {Star(100.2f, 120.9f, 90.3f, 30.6f, 9, 0.05f)}});
  v.push_back({"nested boxes same way", {Box(20.3f, 30.6f, 220.2f, 200.9f), Box(60.7f, 70.1f, 150.4f, 160.2f)}});
  v.push_back({"nested boxes reversed", {Box(20.3f, 30.6f, 220.2f, 200.9f), Box(60.7f, 70.1f, 150.4f, 160.2f, true)}});
  v.push_back({"nested stars", {Star(128.1f, 128.2f, 120.3f, 60.4f, 7, 0.2f),
                                Star(128.1f, 128.2f, 50.3f, 20.4f, 5, 0.7f, true)}});
  v.push_back({"touching along x = 100.3", {{{40.2f, 20.1f}, {100.3f, 20.1f}, {100.3f, 200.6f}, {55.2f, 180.3f}},
                                            {{100.3f, 20.1f}, {170.8f, 40.2f}, {160.1f, 210.4f}, {100.3f, 200.6f}}}});
  v.push_back({"touching along a slanted edge", {{{10.2f, 10.3f}, {150.7f, 30.1f}, {90.6f, 220.9f}},
                                                 {{150.7f, 30.1f}, {240.3f, 120.2f}, {90.6f, 220.9f}}}});
  {
    // 25 teeth: more than 20 edge pairs on the stretches between vertices.
    Contour c{{3.3f, 200.2f}};
    for (int i = 0; i < 25; ++i) {
      const float x = 5.1f + i * 10.0f;
      c.push_back({x, 10.3f + float(i % 3)});
      c.push_back({x + 5.2f, 10.6f + float(i % 3)});
      c.push_back({x + 5.7f, 150.2f});
    }
    c.push_back({253.9f, 200.2f});
    v.push_back({"comb of 25 teeth", {c}});
  }
  v.push_back({"thin sliver", {{{10.1f, 10.2f}, {240.6f, 13.9f}, {240.3f, 14.4f}}}});
  v.push_back({"tall thin", {{{100.1f, 0.7f}, {101.2f, 0.7f}, {130.9f, 255.3f}, {129.6f, 250.1f}}}});
  v.push_back({"beyond the device", {{{-100.3f, 40.2f}, {400.7f, -30.1f}, {300.2f, 500.9f}, {20.4f, 300.6f}}}});
  v.push_back({"diamond", {{{128.3f, 3.7f}, {250.1f, 128.4f}, {128.3f, 252.2f}, {5.9f, 128.4f}}}});
  v.push_back({"zero-area back and forth", {{{10.3f, 10.3f}, {200.6f, 100.1f}}}});
  v.push_back({"horizontal runs", {{{10.2f, 20.3f}, {50.1f, 20.3f}, {50.1f, 20.4f}, {90.7f, 20.4f}, {120.3f, 90.6f},
                                    {30.3f, 90.6f}, {30.3f, 90.2f}}}});
  return v;
}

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
