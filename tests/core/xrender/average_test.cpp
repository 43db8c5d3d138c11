// The average colour of a brush, rendered through the real transparency
// renderer into its small gapless raster.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ccm/rmutil.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "tests/core/pdi/recording_fixture.h"

namespace {

PDIBrush* g_brush = nullptr;

void Box(PDIState* s, float x0, float y0, float x1, float y1) {
  PDIRnewpath(s);
  PDIRmoveto(s, x0, y0);
  PDIRlineto(s, x1, y0);
  PDIRlineto(s, x1, y1);
  PDIRlineto(s, x0, y1);
  PDIRclosepath(s);
  PDIRfill(s);
}

// Red over the whole viewport, then blue over its lower half.
PDIStatus RedAndBlue(PDIState* s, RMInfo*, void*, RMInfo*) {
  const PDIBrush* b = g_brush;
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  PDIRsetColor(s, red, 1);
  Box(s, b->x0, b->y0, b->x1, b->y1);
  PDIRsetColor(s, blue, 1);
  Box(s, b->x0, (b->y0 + b->y1) / 2, b->x1, b->y1);
  return 0;
}

class XAverageTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    state_->host = this;
    state_->colorSpaceRequest = RgbBlendSpaceRequest<>;
  }
};

// A 100 x 70 viewport averages over 5 x 4 pixels: two rows red, two blue.
TEST_F(XAverageTest, HalfRedHalfBlue) {
  const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
  PDIBrush* brush = nullptr;
  ASSERT_EQ(PDIVisualBrushCreate(&ctx_, 0, 0, 100, 70, &identity, PDI_TILE_TILE, RedAndBlue, nullptr, nullptr, &brush),
            0);
  g_brush = brush;
  RMColorSpec average{};
  EXPECT_EQ(PDIBrushAverageColor(state_, brush, 0, nullptr, &average), 0);
  EXPECT_EQ(average.components[0], 0.5f);
  EXPECT_EQ(average.components[1], 0.0f);
  EXPECT_EQ(average.components[2], 0.5f);
  EXPECT_EQ(average.alpha, 1.0f);
  EXPECT_EQ(PDIBrushDestroy(brush), 0);
  g_brush = nullptr;
}

}  // namespace
