// Fills that reach or pass the page's edges ink every pixel of a real
// one-bit page, the last row and the last column included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "platform/diag.h"
#include "tests/core/page/page_doubles.h"
#include "tests/core/pdi/page_bits.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace {

class PageEdgeTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    previousSink_ = KeshDiagSetSink([](void*, const char*) {}, nullptr, &previousContext_);  // page statistics
  }
  void TearDown() override {
    KeshDiagSetSink(previousSink_, previousContext_);
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  KeshDiagSink previousSink_ = nullptr;
  void* previousContext_ = nullptr;

  // The page's pixels after one full-ink fill of a device-space polygon
  // under the given pixel rule.
  // With clipMargin >= 0, a rectangle reaching that far past every edge is
  // made the clip first.
  std::vector<uint8_t> Fill(int32_t width, int32_t height, int32_t rule, const std::vector<std::pair<float, float>>& points,
                            float clipMargin = -1.0f) {
    EXPECT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    EXPECT_EQ(PDIdimensions(state_, width, height, 0, nullptr, nullptr), 0);
    EXPECT_EQ(PDICreateDevice(state_), 1);
    EXPECT_EQ(PDIRinitclip(state_), 0);
    PDIRsetPixelRule(state_, rule);
    if (clipMargin >= 0) {
      const float m = clipMargin;
      PDIRnewpath(state_);
      PDIRmovetods(state_, -m, -m);
      PDIRlinetods(state_, float(width) + m, -m);
      PDIRlinetods(state_, float(width) + m, float(height) + m);
      PDIRlinetods(state_, -m, float(height) + m);
      PDIRclosepath(state_);
      EXPECT_EQ(PDIRclip(state_), 0);
    }
    const uint8_t ink = 255;
    PDIRsetColor(state_, &ink, 1);
    PDIRnewpath(state_);
    PDIRmovetods(state_, points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i) PDIRlinetods(state_, points[i].first, points[i].second);
    PDIRclosepath(state_);
    EXPECT_EQ(PDIRfill(state_), 0);
    DLDevice* page = nullptr;
    DLColorFormat format = -1;
    EXPECT_EQ(PDIFinishPage(state_, &page, &format), 0);
    std::vector<uint8_t> got = PageBits(page, width, height);
    CoreRefRelease(page);
    return got;
  }
};

TEST_F(PageEdgeTest, WholeDeviceFillsInkEveryPixel) {
  struct Case {
    int32_t width, height, rule;
    float margin;  // how far the shape reaches past every edge
    bool diamond;  // a tilted square (the general filler), else a rectangle
    float clipMargin = -1.0f;  // >= 0: a clip rectangle reaching this far past the edges
  };
  // Odd and word-sized widths, pages of one band and of several, both pixel
  // rules; rectangles exactly on the edges and well past them, and tilted
  // squares covering the page.
  const Case cases[] = {
      {64, 32, 0, 0.0f, false},   {64, 32, 1, 0.0f, false},   {64, 32, 0, 5.0f, false},
      {64, 32, 1, 5.0f, false},   {37, 29, 0, 0.0f, false},   {37, 29, 1, 0.5f, false},
      {37, 29, 1, 1000.0f, false}, {100, 300, 0, 2.0f, false}, {100, 300, 1, 0.0f, false},
      {129, 257, 1, 3.0f, false}, {1, 1, 1, 1.0f, false},     {1, 1, 0, 1.0f, false},
      {64, 32, 0, 1.0f, true},    {64, 32, 1, 1.0f, true},    {37, 29, 1, 0.5f, true},
      {129, 257, 0, 3.0f, true},  {129, 257, 1, 3.0f, true},
      // Through a clip path at, and past, the page's edges.
      {64, 32, 0, 5.0f, false, 0.0f}, {64, 32, 1, 5.0f, false, 0.0f}, {37, 29, 1, 5.0f, false, 2.0f},
      {37, 29, 1, 5.0f, true, 2.0f},  {129, 257, 0, 3.0f, true, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rule " + std::to_string(c.rule) +
                 " margin " + std::to_string(c.margin) + (c.diamond ? " tilted" : " rectangle") +
                 " clip " + std::to_string(c.clipMargin));
    const float w = float(c.width), h = float(c.height), m = c.margin;
    const float cx = w / 2, cy = h / 2, radius = (w + h) / 2 + m;  // its sides pass the corners by m / sqrt(2)
    const std::vector<std::pair<float, float>> shape =
        c.diamond ? std::vector<std::pair<float, float>>{{cx, cy - radius}, {cx + radius, cy}, {cx, cy + radius},
                                                         {cx - radius, cy}}
                  : std::vector<std::pair<float, float>>{{-m, -m}, {w + m, -m}, {w + m, h + m}, {-m, h + m}};
    const std::vector<uint8_t> got = Fill(c.width, c.height, c.rule, shape, c.clipMargin);
    int32_t blank = 0, blankLastRow = 0, blankLastColumn = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        if (got[size_t(y) * size_t(c.width) + size_t(x)]) continue;
        ++blank;
        blankLastRow += y == c.height - 1;
        blankLastColumn += x == c.width - 1;
      }
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(blankLastRow, 0);
    EXPECT_EQ(blankLastColumn, 0);
  }
}

}  // namespace
