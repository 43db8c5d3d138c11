// Opacity masks of XPS elements through the alpha-only transparency renderer:
// the mask raster that reaches the device, against a float model of the
// brush's alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/core/xps/xps_brush_paint_fixture.h"

namespace {

// The masks handed to the device: each one's box and alpha samples.
struct Mask {
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> alpha;
  uint8_t at(int32_t px, int32_t py) const { return alpha[size_t(py - y) * width + (px - x)]; }
  // The box holds the pixels from (x0, y0) to (x1, y1), exclusive, within
  // the 256-pixel page (a pixel more around them may be).
  bool Covers(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return x <= x0 && y <= y0 && x + width >= std::min(x1, 256) - 1 && y + height >= std::min(y1, 256) - 1;
  }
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
  ASSERT_TRUE(m.Covers(0, 20, 256, 61)) << m.x << "," << m.y << " " << m.width << "x" << m.height;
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

// A Canvas mask of only full and no alpha goes on as a pushed bit mask; when
// the device will not pop it again, the Canvas reports it with 29.
TEST_F(MaskTest, CanvasBitMaskPopFailureIsReported) {
  static DLStatus (*pop)(DLDevice*) = nullptr;
  DLDeviceSlots& slots = rec_->logging.device.operations;
  pop = slots.DLPopClip;
  slots.DLPopClip = [](DLDevice* d) -> DLStatus {
    pop(d);  // popped all the same, so that nothing is left behind
    return 11;
  };
  const std::string mask =
      "<VisualBrush Viewbox=\"0,0,256,256\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,256,256\" "
      "ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
      "<Path Fill=\"#FF000000\" Data=\"M 20,20 L 120,20 120,80 20,80 Z\"/></VisualBrush.Visual></VisualBrush>";
  const int32_t r = Parse("<Canvas " XPS_NS " " KEY_NS "><Canvas><Canvas.OpacityMask>" + mask +
                          "</Canvas.OpacityMask><Path Fill=\"#FF000000\" Data=\"M 10,10 L 150,10 150,90 10,90 Z\"/>"
                          "</Canvas></Canvas>");
  slots.DLPopClip = pop;
  EXPECT_EQ(r, XPS_E_DL) << AllMessages();
  EXPECT_TRUE(g_masks.empty()) << "the mask went on as a clip, not as an alpha mask";
  EXPECT_NE(AllMessages().find("XPSCanvasFinishDrawing unable to clear opacity bit mask"), std::string::npos)
      << AllMessages();
}

}  // namespace

namespace {

// A radial gradient from transparent at the focus to opaque on the t = 1
// ellipse, centred and with the focus off centre: the mask's alpha at each
// pixel centre is the model's within 3 levels, t being that of the ellipse
// of the family through the pixel centre, the positive root of
//   ((X - t F) / (t rx))^2 + ((Y - t E) / (t ry))^2 = 1
// (X, Y the pixel from the focus, F, E the centre from the focus), the alpha
// padded with the last stop beyond t = 1. The 3: a ring has the colour of
// its outer end, rings are merged while within 0.8 of a level, and across
// the rings the alpha climbs up to 1.7 levels a pixel along y.
TEST_F(MaskTest, RadialGradientMaskFollowsTheEllipses) {
  struct Case {
    double cx, cy, ox, oy, rx, ry;
  } cases[] = {{128, 96, 128, 96, 300, 150}, {128, 96, 100, 110, 280, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ox);
    g_masks.clear();
    std::ostringstream brush;
    brush << "<RadialGradientBrush MappingMode=\"Absolute\" Center=\"" << c.cx << "," << c.cy
          << "\" GradientOrigin=\"" << c.ox << "," << c.oy << "\" RadiusX=\"" << c.rx << "\" RadiusY=\"" << c.ry
          << "\"><RadialGradientBrush.GradientStops>" << Stop("#00000000", 0) << Stop("#FF000000", 1)
          << "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
    ASSERT_EQ(Parse(MaskedPath(brush.str(), 0, 0, 256, 192)), 0) << AllMessages();
    ASSERT_EQ(g_masks.size(), 1u);
    const Mask& m = g_masks[0];
    const double f = c.cx - c.ox, e = c.cy - c.oy;
    const double a = f * f * c.ry * c.ry + e * e * c.rx * c.rx - c.rx * c.rx * c.ry * c.ry;
    int worst = 0;
    for (int y = std::max(0, m.y); y < std::min(192, m.y + m.height); ++y)
      for (int x = std::max(0, m.x); x < std::min(256, m.x + m.width); ++x) {
        const double px = x + 0.5 - c.ox, py = y + 0.5 - c.oy;
        const double b = px * f * c.ry * c.ry + py * e * c.rx * c.rx;
        const double cc = px * px * c.ry * c.ry + py * py * c.rx * c.rx;
        // a < 0 (the focus inside): one positive root.
        const double t = (b - std::sqrt(b * b - a * cc)) / a;
        const double model = 255.0 * std::min(1.0, t);
        const int d = std::abs(m.at(x, y) - int(std::lround(model)));
        ASSERT_LE(d, 3) << x << "," << y << " t " << t;
        worst = std::max(worst, d);
      }
    RecordProperty(c.ox == c.cx ? "worst_centred" : "worst_focus", worst);
  }
}

}  // namespace

namespace {

// A grey PNG with alpha (colour type 4), 64 x 48: the alpha ramps across,
// 255 * x / 63 (truncated), the grey down the rows.
std::string AlphaRampPng() {
  constexpr uint32_t w = 64, h = 48;
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < w; ++x) {
      raw += char(40 + 3 * y);
      raw += char(255 * x / (w - 1));
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(size);
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const char* kind, const std::string& data) {
    const std::string body = kind + data;
    return be32(uint32_t(data.size())) + body +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  const std::string header = be32(w) + be32(h) + std::string{8, 4, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

class ImageMaskTest : public MaskTest {
 protected:
  std::vector<std::pair<std::string, std::string>> Parts() override {
    auto parts = MaskTest::Parts();
    parts.emplace_back("ramp.png", AlphaRampPng());
    return parts;
  }
};

// An ImageBrush mask of the PNG, its 64 x 48 pixels over a Viewport of
// 4 device pixels each, offset by (8, 16) and tiled off: the mask at each
// pixel centre is the alpha of the image pixel the brush maps it to, within 1.
TEST_F(ImageMaskTest, ImageMaskIsTheImagesAlphaWhereTheBrushMapsIt) {
  const std::string brush =
      "<ImageBrush ImageSource=\"/ramp.png\" Viewbox=\"0,0,64,48\" ViewboxUnits=\"Absolute\" "
      "Viewport=\"8,16,256,192\" ViewportUnits=\"Absolute\" TileMode=\"None\"/>";
  ASSERT_EQ(Parse(MaskedPath(brush, 8, 16, 264, 208)), 0) << AllMessages();
  ASSERT_EQ(g_masks.size(), 1u);
  const Mask& m = g_masks[0];
  ASSERT_TRUE(m.Covers(8, 16, 264, 208)) << m.x << "," << m.y << " " << m.width << "x" << m.height;
  for (int y = 16; y < 208; ++y)
    for (int x = 8; x < std::min(256, m.x + m.width); ++x) {
      const int ix = (x - 8) / 4;
      ASSERT_NEAR(m.at(x, y), 255 * ix / 63, 1) << x << "," << y;
    }
}

}  // namespace
