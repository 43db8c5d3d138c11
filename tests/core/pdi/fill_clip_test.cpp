// Fills through a clip polygon: the painted pixels are the pixel-wise AND of
// the shape's and the clip's oracle rasters, with the clip's own rule, for
// both pixel-centre fills and both shape rules.
#include <gtest/gtest.h>

#include "tests/core/pdi/fill_support.h"

namespace {

// Checks polygon fills through a polygon clip by comparing the recorded bitmap with rasters
// computed independently for the shape and for the clip. The fixture installs the clip polygon
// with its own winding rule, separate from the rule passed to the fill. Centre-rule fills must
// equal the combined rasters wherever both are decided, while touch-rule fills are only held
// between an inner and an outer bound. A further case uses one star as both shape and clip.
class FillClipTest : public FillTest {
 protected:
  // Narrows the device clip to a polygon under a rule.
  void PolygonClip(const Shape& shape, int32_t rule) {
    // The device clip has to come first, because the assignments after it replace part of what it
    // sets up.
    DeviceClip();
    clip_->polygon = Poly(shape);
    clip_->rule = rule;
    clip_->shape = 2;
  }
};

TEST_F(FillClipTest, CentreRuleThroughAPolygonClipIsTheAndOfBothRasters) {
  std::mt19937 rng(99);
  std::vector<std::pair<std::string, Shape>> clips = {
      {"star clip", {Star(128.3f, 120.6f, 115.2f, 45.7f, 7, 0.2f)}},
      {"nested clip", {Box(10.3f, 12.6f, 240.2f, 230.1f), Box(80.7f, 90.2f, 170.1f, 150.4f)}},
      {"random clip", {RandomPolygon(rng, 9, 0.3f, 0.6f, 255.2f, 255.7f)}},
      {"rectangle clip", {Box(40.3f, 50.6f, 200.2f, 180.9f)}},
  };
  const std::vector<NamedShape> shapes = OracleShapes();
  for (const auto& [clipName, clipShape] : clips) {
    for (int32_t clipRule = 0; clipRule < 2; ++clipRule) {
      const std::vector<uint8_t> clipOracle = CentreOracle(clipShape, clipRule, kWidth, kHeight, 1.0);
      // Every third shape is enough here, since each one already runs under four pairings of clip
      // rule and shape rule.
      for (size_t i = 0; i < shapes.size(); i += 3) {
        for (int32_t rule = 0; rule < 2; ++rule) {
          SCOPED_TRACE(clipName + (clipRule ? " eo" : " nz") + " / " + shapes[i].name + (rule ? " eo" : " nz"));
          PolygonClip(clipShape, clipRule);
          RecordingClear(rec_);
          rec_->logFills = false;
          ASSERT_EQ(Fill(shapes[i].shape, rule, 1), 0);
          EXPECT_EQ(clip_->workPolygon, nullptr);
          const std::vector<uint8_t> shapeOracle = CentreOracle(shapes[i].shape, rule, kWidth, kHeight, 1.0);
          std::vector<uint8_t> both(shapeOracle.size());
          // A 2 marks a pixel too near a boundary to decide, and it has to win over the AND: 2 & 1
          // is 0, which would wrongly demand an unpainted pixel.
          for (size_t k = 0; k < both.size(); ++k)
            both[k] = (shapeOracle[k] == 2 || clipOracle[k] == 2) ? 2 : (shapeOracle[k] & clipOracle[k]);
          EXPECT_EQ(Mismatches(both, RecordingCoverage(rec_)), 0);
          EXPECT_EQ(RecordingOverpaint(rec_), 0);
        }
      }
    }
  }
}

TEST_F(FillClipTest, AShapeEqualToTheClipFillsWithoutClipEdges) {
  const Shape star = {Star(128.3f, 120.6f, 100.2f, 45.7f, 6, 0.2f)};
  PolygonClip(star, 0);
  ASSERT_EQ(Fill(star, 0, 1), 0);
  EXPECT_EQ(clip_->lastTest, 1);
  // A raster ANDed with itself is unchanged, so the star's own oracle is the whole expectation.
  EXPECT_EQ(Mismatches(CentreOracle(star, 0, kWidth, kHeight, 1.0), RecordingCoverage(rec_)), 0);
}

TEST_F(FillClipTest, TouchRuleThroughAPolygonClipStaysInsideTheTouchedPixelsOfBoth) {
  const Shape clipShape = {Star(128.3f, 120.6f, 115.2f, 45.7f, 7, 0.2f)};
  const std::vector<uint8_t> clipTouch = TouchOracle(clipShape, 0, kWidth, kHeight, 0.01);
  for (const NamedShape& s : OracleShapes()) {
    SCOPED_TRACE(s.name);
    PolygonClip(clipShape, 0);
    RecordingClear(rec_);
    rec_->logFills = false;
    ASSERT_EQ(Fill(s.shape, 0, 0), 0);
    const std::vector<uint8_t> shapeTouch = TouchOracle(s.shape, 0, kWidth, kHeight, 0.01);
    const std::vector<uint8_t> painted = RecordingCoverage(rec_);
    const std::vector<uint8_t> shapeCentre = CentreOracle(s.shape, 0, kWidth, kHeight, 1.0);
    const std::vector<uint8_t> clipCentre = CentreOracle(clipShape, 0, kWidth, kHeight, 1.0);
    // No exact AND is possible here: shape and clip may touch opposite corners of one pixel
    // without meeting inside it. Such pixels may go either way, and undecided ones (2) count in
    // neither total.
    int64_t outside = 0, missing = 0;
    for (size_t k = 0; k < painted.size(); ++k) {
      // Never beyond what either region touches; always where both hold the centre.
      if (painted[k] && (shapeTouch[k] == 0 || clipTouch[k] == 0)) ++outside;
      if (!painted[k] && shapeCentre[k] == 1 && clipCentre[k] == 1) ++missing;
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(missing, 0);
  }
}

}  // namespace
