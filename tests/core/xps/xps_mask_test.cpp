// Opacity masks of XPS elements through the alpha-only transparency renderer:
// the mask raster that reaches the device, against a float model of the
// brush's alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/core/xps/xps_brush_paint_fixture.h"

namespace {

// The masks handed to the device: each one's box and alpha samples.
struct Mask {
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> alpha;
  uint8_t at(int32_t px, int32_t py) const { return alpha[size_t(py - y) * width + (px - x)]; }
};
std::vector<Mask> g_masks;

class MaskTest : public BrushPaintTest {
 protected:
  void SetUp() override {
    BrushPaintTest::SetUp();
    // The mask's brush gives the element back an equal clip, not the same record.
    sameClip_ = false;
    g_masks.clear();
    original_mask_ = rec_->logging.device.operations.DLSetOpacityMask;
    rec_->logging.device.operations.DLSetOpacityMask = [](DLDevice* d, DLOpacityMask** list, int32_t n,
                                                          uint8_t outside) -> DLStatus {
      if (list && n > 0 && list[0]) {
        const DLRaster& r = list[0]->raster;
        Mask m;
        m.x = r.x;
        m.y = r.y;
        m.width = r.width;
        m.height = r.height;
        const uint8_t* a = static_cast<const uint8_t*>(r.planes[0].data);
        for (int32_t row = 0; row < r.height; ++row)
          m.alpha.insert(m.alpha.end(), a + size_t(row) * r.planes[0].rowBytes,
                         a + size_t(row) * r.planes[0].rowBytes + r.width);
        g_masks.push_back(m);
      }
      return current_mask_(d, list, n, outside);
    };
    current_mask_ = original_mask_;
  }
  DLStatus (*original_mask_)(DLDevice*, DLOpacityMask**, int32_t, uint8_t) = nullptr;
  static inline DLStatus (*current_mask_)(DLDevice*, DLOpacityMask**, int32_t, uint8_t) = nullptr;

  static std::string MaskedPath(const std::string& brush, int x0, int y0, int x1, int y1) {
    const std::string a = std::to_string(x0), b = std::to_string(y0), c = std::to_string(x1), d = std::to_string(y1);
    return "<Canvas " XPS_NS " " KEY_NS "><Path Fill=\"#FF000000\" Data=\"M " + a + "," + b + " L " + c + "," + b +
           " " + c + "," + d + " " + a + "," + d + " Z\"><Path.OpacityMask>" + brush +
           "</Path.OpacityMask></Path></Canvas>";
  }
};

// A linear gradient from transparent to opaque over 512 pixels (so that
// neighbouring bands of the brush differ by at most one level), of which the
// masked path shows the middle 256: the mask's alpha at each pixel centre
// is the gradient's, within 2 levels.
TEST_F(MaskTest, LinearGradientMaskFollowsTheGradientsAlpha) {
  const std::string stops = Stop("#00000000", 0) + Stop("#FF000000", 1);
  ASSERT_EQ(Parse(MaskedPath(Linear("StartPoint=\"-128,0\" EndPoint=\"384,0\"", stops), 0, 20, 256, 60)), 0)
      << AllMessages();
  ASSERT_EQ(g_masks.size(), 1u);
  const Mask& m = g_masks[0];
  // The mask's box holds the path's pixels (a pixel more around them may be).
  ASSERT_LE(m.x, 0);
  ASSERT_LE(m.y, 20);
  ASSERT_GE(m.x + m.width, 255);
  ASSERT_GE(m.y + m.height, 60);
  int worst = 0;
  for (int y = 20; y < 60; ++y)
    for (int x = 0; x < std::min(256, m.x + m.width); ++x) {
      const double model = 255.0 * (x + 0.5 + 128) / 512;
      const int d = std::abs(m.at(x, y) - int(std::lround(model)));
      ASSERT_LE(d, 2) << x << "," << y;
      worst = std::max(worst, d);
    }
  RecordProperty("worst", worst);
}

// A vertical gradient through a stop of partial alpha, under a brush
// opacity: the model multiplies the interpolated alpha by the opacity.
TEST_F(MaskTest, GradientMaskWithStopsAndOpacity) {
  const std::string stops = Stop("#FF000000", 0) + Stop("#40000000", 0.5) + Stop("#C0000000", 1);
  ASSERT_EQ(Parse(MaskedPath("<LinearGradientBrush MappingMode=\"Absolute\" Opacity=\"0.5\" StartPoint=\"0,0\" "
                             "EndPoint=\"0,256\"><LinearGradientBrush.GradientStops>" +
                                 stops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
                             10, 0, 70, 256)),
            0)
      << AllMessages();
  ASSERT_EQ(g_masks.size(), 1u);
  const Mask& m = g_masks[0];
  ASSERT_GE(m.height, 250);
  for (int y = std::max(0, m.y); y < std::min(256, m.y + m.height); ++y) {
    const double t = (y + 0.5) / 256;
    const double a = t < 0.5 ? 1.0 + (0x40 / 255.0 - 1.0) * t / 0.5 : (0x40 + (0xC0 - 0x40) * (t - 0.5) / 0.5) / 255.0;
    for (int x = 10; x < 70; x += 7) ASSERT_NEAR(m.at(x, y), 255 * 0.5 * a, 3) << x << "," << y;
  }
}

}  // namespace

namespace {

// A Canvas's mask masks the Canvas as a whole: it goes on the device under
// the Canvas's group before the group begins (the group composites through
// it) and comes off after the group ends, so overlapping children are not
// each masked on their own.
TEST_F(MaskTest, CanvasMaskIsSetAroundItsGroup) {
  const std::string stops = Stop("#00000000", 0) + Stop("#FF000000", 1);
  deviceLog_.clear();
  ASSERT_EQ(Parse("<Canvas " XPS_NS " " KEY_NS "><Canvas><Canvas.OpacityMask>" +
                  Linear("StartPoint=\"0,0\" EndPoint=\"200,0\"", stops) +
                  "</Canvas.OpacityMask><Path Fill=\"#FF000000\" Data=\"M 10,10 L 120,10 120,60 10,60 Z\"/>"
                  "<Path Fill=\"#FF000000\" Data=\"M 60,30 L 180,30 180,90 60,90 Z\"/></Canvas></Canvas>"),
            0)
      << AllMessages();
  ASSERT_EQ(g_masks.size(), 1u);
  auto find = [&](const std::string& start, const std::string& has, size_t from = 0) {
    for (size_t i = from; i < deviceLog_.size(); ++i)
      if (deviceLog_[i].rfind(start, 0) == 0 && deviceLog_[i].find(has) != std::string::npos) return i;
    return deviceLog_.size();
  };
  const size_t set = find("SetOpacityMask", " 1 0");
  ASSERT_LT(set, deviceLog_.size());
  EXPECT_EQ(std::count_if(deviceLog_.begin(), deviceLog_.begin() + std::ptrdiff_t(set),
                          [](const std::string& l) { return l.rfind("BeginGroup", 0) == 0; }),
            1)
      << "the mask is set inside the outer Canvas's group, before the masked Canvas's own begins";
  const size_t begin = find("BeginGroup", "", set);
  ASSERT_LT(begin, deviceLog_.size());
  const size_t end = find("EndGroup", "", begin), off = find("SetOpacityMask", " 255", set);
  ASSERT_LT(end, deviceLog_.size());
  ASSERT_LT(off, deviceLog_.size());
  EXPECT_LT(end, off) << "the mask comes off after the group ends";
  for (size_t i = begin; i < end; ++i) EXPECT_EQ(deviceLog_[i].find("SetOpacityMask"), std::string::npos) << i;
}

}  // namespace
