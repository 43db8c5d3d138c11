// The monochrome halftoning of colour bands: three screens set on the wrapper,
// object tags choosing between them, the lighten flag, and the built-in
// screen's averages. Every job is read back by the decoder and compared with
// this test's own halftone of the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "filters/output/xps_wrapper.h"
#include "tests/filters/output/event_source.h"
#include "tests/filters/output/halftone_job.h"
#include "tests/tools/kmws/kmws_test_util.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

// The screens of levels 0, 1 and 2: distinct sizes and thresholds.
const Screen kScreens[3] = {
    {2, 2, {10, 200, 60, 130}},
    {3, 1, {90, 30, 250}},
    {4, 2, {5, 100, 180, 240, 40, 140, 220, 70}},
};

TEST(OutputHalftone, TagsChooseTheScreensAndTheRuleHolds) {
  for (bool lighten : {false, true}) {
    for (DWORD width : {32u, 64u, 37u, 5u}) {
      std::string listing;
      const Image img = HalftoneJob(&kScreens, width, 6, 4, lighten, &listing);
      ASSERT_EQ(img.width, int(width)) << listing;
      ASSERT_EQ(img.height, 6);
      EXPECT_NE(listing.find("color=0 depth=1/24"), std::string::npos) << listing;
      EXPECT_NE(listing.find("STRETCHBLT flags=0x"), std::string::npos) << listing;
      int bad = 0;
      for (DWORD y = 0; y < 6; ++y)
        for (DWORD x = 0; x < width; ++x) {
          const int want = ExpectedBit(kScreens, x, y, lighten) ? 255 : 0;
          if (*img.at(int(x), int(y)) != want && bad++ < 5)
            ADD_FAILURE() << "lighten " << lighten << " width " << width << " at " << x << "," << y;
        }
    }
  }
}

TEST(OutputHalftone, BuiltinScreenValuesAndAverages) {
  const BYTE* s = BuiltinScreen();
  for (int i = 0; i < 576; ++i) {
    EXPECT_GE(s[i], 1);
    EXPECT_LE(s[i], 253);
  }
  for (int g = 0; g < 256; ++g) {
    int white = 0;
    for (int i = 0; i < 576; ++i) white += s[i] + g >= 256;
    EXPECT_NEAR(white / 576.0, g / 255.0, 0.01) << g;
    // Every 8 x 8 area averages to the grey too.
    for (int by = 0; by < 24; by += 8)
      for (int bx = 0; bx < 24; bx += 8) {
        int w = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) w += s[y * 24 + x] + g >= 256;
        EXPECT_NEAR(w / 64.0, g / 255.0, 0.04) << g << " at " << bx << "," << by;
      }
  }
  ScreenSet set;
  EXPECT_EQ(LoadScreenSetResources(nullptr, 1, 600, 600, 0, &set), 1);
  for (const ScreenEntry& e : set) {
    EXPECT_EQ(e.cellWidth, 24u);
    EXPECT_EQ(e.cellHeight, 24u);
    EXPECT_EQ(e.byteSize, 576u);
    EXPECT_EQ(e.data, s);
  }
}

}  // namespace
