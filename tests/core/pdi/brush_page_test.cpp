// Tiled brushes on a real one-bit page: the pattern tile (rendered through
// the 8-bit grey renderer, with a coverage plane) gives the pixels of drawing
// every tile, also over ink that lies under the brush.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimatrix.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "platform/diag.h"
#include "tests/core/dl/page_doubles.h"
#include "tests/core/pdi/page_bits.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace {

constexpr int32_t kWidth = 256, kHeight = 160;

// Content of an 8 x 4 cell: full ink in an L shape, nothing drawn elsewhere.
PDIStatus DrawCell(PDIState* s, RMInfo*, void* data, RMInfo*) {
  ++*static_cast<int*>(data);
  auto rect = [s](float x0, float y0, float x1, float y1, uint8_t ink) {
    PDIRsetColor(s, &ink, 1);
    PDIRnewpath(s);
    PDIRmoveto(s, x0, y0);
    PDIRlineto(s, x1, y0);
    PDIRlineto(s, x1, y1);
    PDIRlineto(s, x0, y1);
    PDIRclosepath(s);
    PDIRfill(s);
  };
  rect(0, 0, 3, 4, 255);
  rect(3, 3, 8, 4, 255);
  return 0;
}

class BrushPageTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    PDIRsetPixelRule(state_, 1);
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
  // The page's pixels after one brush fill of a rectangle.
  std::vector<uint8_t> Paint(const PDIMatrix& transform, int32_t mode, int32_t noPattern, int* draws,
                             bool inkUnder = false) {
    EXPECT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    EXPECT_EQ(PDIdimensions(state_, kWidth, kHeight, 0, nullptr, nullptr), 0);
    EXPECT_EQ(PDICreateDevice(state_), 1);
    EXPECT_EQ(PDIRinitclip(state_), 0);
    if (inkUnder) {
      // Full ink under part of the brush: the cell's empty pixels must leave it.
      const uint8_t ink = 255;
      PDIRsetColor(state_, &ink, 1);
      PDIRnewpath(state_);
      PDIRmovetods(state_, 20, 10);
      PDIRlinetods(state_, 120, 10);
      PDIRlinetods(state_, 120, 60);
      PDIRlinetods(state_, 20, 60);
      PDIRclosepath(state_);
      EXPECT_EQ(PDIRfill(state_), 0);
    }
    PDIBrush* brush = nullptr;
    EXPECT_EQ(PDIVisualBrushCreate(&ctx_, 0, 0, 8, 4, &transform, mode, DrawCell, draws, nullptr, &brush), 0);
    PDIRnewpath(state_);
    PDIRmovetods(state_, 13, 7);
    PDIRlinetods(state_, 201, 7);
    PDIRlinetods(state_, 201, 122);
    PDIRlinetods(state_, 13, 122);
    PDIRclosepath(state_);
    EXPECT_EQ(PDIBrushFill(state_, brush, 0, nullptr, nullptr, noPattern), 0);
    EXPECT_EQ(PDIBrushDestroy(brush), 0);
    DLDevice* page = nullptr;
    DLColorFormat format = -1;
    EXPECT_EQ(PDIFinishPage(state_, &page, &format), 0);
    std::vector<uint8_t> got = PageBits(page, kWidth, kHeight);
    CoreRefRelease(page);
    return got;
  }
};

TEST_F(BrushPageTest, PatternTileAndEveryTileGiveTheSamePixels) {
  struct Case {
    const char* what;
    PDIMatrix m;
    int32_t mode;
  } cases[] = {{"tile", {1, 0, 0, 1, 0, 0, 0}, PDI_TILE_TILE},
               {"offset, scaled by 2", {2, 0, 0, 2, 5, 3, 0}, PDI_TILE_TILE},
               {"flip x and y", {1, 0, 0, 1, 0, 0, 0}, PDI_TILE_FLIP_XY}};
  for (const Case& c : cases)
    for (bool under : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(under ? "over ink" : "on white");
      int patternDraws = 0, tileDraws = 0;
      g_k8RenderCreations = 0;
      const auto pattern = Paint(c.m, c.mode, 0, &patternDraws, under);
      EXPECT_EQ(g_k8RenderCreations, 1) << "the tile was rendered once";
      const auto tiles = Paint(c.m, c.mode, 1, &tileDraws, under);
      EXPECT_LT(patternDraws, 10);
      EXPECT_GT(tileDraws, 100);
      const int64_t ink = std::count(tiles.begin(), tiles.end(), 1);
      EXPECT_GT(ink, 3000);
      int64_t differ = 0;
      for (size_t i = 0; i < tiles.size(); ++i) differ += pattern[i] != tiles[i];
      EXPECT_EQ(differ, 0);
      if (differ) {
        std::string pic;
        for (int y = 5; y < 16; ++y) {
          for (int x = 10; x < 40; ++x) pic += pattern[size_t(y * kWidth + x)] ? '#' : '.';
          pic += "   ";
          for (int x = 10; x < 40; ++x) pic += tiles[size_t(y * kWidth + x)] ? '#' : '.';
          pic += "\n";
        }
        ADD_FAILURE() << "pattern | tiles\n" << pic;
      }
    }
}

}  // namespace
