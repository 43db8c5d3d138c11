// Tiled brushes on a real one-bit page: the pattern tile (rendered through
// the 8-bit grey renderer, with a coverage plane) gives the pixels of drawing
// every tile, also over ink that lies under the brush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "platform/diag.h"
#include "platform/heap.h"
#include "tests/core/page/page_doubles.h"
#include "tests/core/pdi/page_bits.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace {

constexpr int32_t kWidth = 256, kHeight = 160;

// Colours of the cell's content and of the ink under the brush, in the page's
// components (one byte, or red, green and blue).
uint8_t g_cellInk[4] = {255, 255, 255, 255};
uint8_t g_underInk[4] = {255, 255, 255, 255};

// Content of an 8 x 4 cell: an L shape, nothing drawn elsewhere.
PDIStatus DrawCell(PDIState* s, RMInfo*, void* data, RMInfo*) {
  ++*static_cast<int*>(data);
  auto rect = [s](float x0, float y0, float x1, float y1, const uint8_t* ink) {
    PDIRsetColor(s, ink, 1);
    PDIRnewpath(s);
    PDIRmoveto(s, x0, y0);
    PDIRlineto(s, x1, y0);
    PDIRlineto(s, x1, y1);
    PDIRlineto(s, x0, y1);
    PDIRclosepath(s);
    PDIRfill(s);
  };
  rect(0, 0, 3, 4, g_cellInk);
  rect(3, 3, 8, 4, g_cellInk);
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
    std::vector<uint8_t> got;
    PaintPage(transform, mode, noPattern, draws, inkUnder, 0,
              [&](DLDevice* page) { got = PageBits(page, kWidth, kHeight); });
    return got;
  }
  // Paints the brush on a page of the given format and hands the finished page to `read`.
  void PaintPage(const PDIMatrix& transform, int32_t mode, int32_t noPattern, int* draws, bool inkUnder,
                 DLColorFormat pageFormat, const std::function<void(DLDevice*)>& read) {
    EXPECT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    EXPECT_EQ(PDIdimensions(state_, kWidth, kHeight, pageFormat, nullptr, nullptr), 0);
    EXPECT_EQ(PDICreateDevice(state_), 1);
    EXPECT_EQ(PDIRinitclip(state_), 0);
    if (inkUnder) {
      // Full ink under part of the brush: the cell's empty pixels must leave it.
      PDIRsetColor(state_, g_underInk, 1);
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
    read(page);
    CoreRefRelease(page);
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
      std::memset(g_cellInk, 255, 4);
      std::memset(g_underInk, 255, 4);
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

// The pixels of a contone page (8-bit grey or packed RGB), read back through
// DLGetRaster a band at a time.
std::vector<uint32_t> ContonePage(DLDevice* page, DLColorFormat format) {
  const bool rgb = format == 0x267C7;
  const int32_t rowBytes = int32_t(DLRowBytesWords(rgb ? 32 : 8, kWidth));
  std::vector<uint32_t> got(size_t(kWidth) * kHeight, 0);
  for (int32_t y0 = 0; y0 < kHeight; y0 += 32) {
    const int32_t rows = std::min(32, kHeight - y0);
    std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0xCD);
    DLRasterWith<1> req{};
    DLRaster* r = req.get();
    r->y = y0;
    r->width = kWidth;
    r->height = rows;
    r->planeCount = 1;
    r->planes[0].kind = rgb ? DL_PLANE_RGB : DL_PLANE_K;
    r->planes[0].rowBytes = rowBytes;
    r->planes[0].size = r->planes[0].dataSize = int32_t(buf.size());
    r->planes[0].data = buf.data();
    EXPECT_EQ(page->operations.DLGetRaster(page, r), DL_OK);
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < kWidth; ++i) {
        uint32_t v = buf[size_t(j) * rowBytes + size_t(i)];
        if (rgb) std::memcpy(&v, buf.data() + size_t(j) * rowBytes + 4 * size_t(i), 4);
        got[size_t(y0 + j) * kWidth + size_t(i)] = v;
      }
  }
  return got;
}

// On contone pages the tile is one pattern tile again, rendered once, and
// gives the pixels of drawing every tile, on white and over ink under it.
TEST_F(BrushPageTest, ContonePatternTileAndEveryTileGiveTheSamePixels) {
  for (DLColorFormat format : {DLColorFormat(0x1C7), DLColorFormat(0x267C7)}) {
    SCOPED_TRACE(format);
    // The grey tile takes its content's grey as the packed tile takes colours.
    const uint8_t cell[2][4] = {{110}, {200, 30, 90}}, under[2][4] = {{90}, {40, 160, 250}};
    std::memcpy(g_cellInk, cell[format == 0x267C7], 4);
    std::memcpy(g_underInk, under[format == 0x267C7], 4);
    for (bool under : {false, true}) {
      SCOPED_TRACE(under ? "over ink" : "on white");
      const PDIMatrix m{2, 0, 0, 2, 5, 3, 0};
      int patternDraws = 0, tileDraws = 0;
      std::vector<uint32_t> pattern, tiles;
      g_renderCreations = 0;
      PaintPage(m, PDI_TILE_TILE, 0, &patternDraws, under, format,
                [&](DLDevice* page) { pattern = ContonePage(page, format); });
      const int patternRenderers = g_renderCreations;
      g_renderCreations = 0;
      PaintPage(m, PDI_TILE_TILE, 1, &tileDraws, under, format,
                [&](DLDevice* page) { tiles = ContonePage(page, format); });
      EXPECT_EQ(patternRenderers, g_renderCreations + 1) << "one renderer for the tile";
      EXPECT_LT(patternDraws, 10);
      EXPECT_GT(tileDraws, 100);
      const uint32_t white = format == 0x1C7 ? 0u : 0xFFFFFFFFu;
      const int64_t inked = std::count_if(tiles.begin(), tiles.end(), [&](uint32_t v) { return v != white; });
      EXPECT_GT(inked, 3000);
      int64_t differ = 0;
      for (size_t i = 0; i < tiles.size(); ++i) differ += pattern[i] != tiles[i];
      EXPECT_EQ(differ, 0);
      if (differ) {
        std::string pic;
        for (size_t i = 0; i < tiles.size(); ++i)
          if (pattern[i] != tiles[i]) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "first difference at (%d, %d): 0x%x against 0x%x\n", int(i % kWidth),
                          int(i / kWidth), pattern[i], tiles[i]);
            pic += buf;
            break;
          }
        for (int y = 5; y < 16; ++y) {
          for (int x = 10; x < 40; ++x) pic += pattern[size_t(y * kWidth + x)] != white ? '#' : '.';
          pic += "   ";
          for (int x = 10; x < 40; ++x) pic += tiles[size_t(y * kWidth + x)] != white ? '#' : '.';
          pic += "\n";
        }
        ADD_FAILURE() << "pattern | tiles\n" << pic;
      }
    }
  }
}

// Twenty pages, each with a tiled brush: after each page is released the
// memory context holds the same bytes (tile planes and cache entries go with
// their pattern).
TEST_F(BrushPageTest, TwentyContonePagesWithATiledBrushHoldNoMoreMemory) {
  for (DLColorFormat format : {DLColorFormat(0x1C7), DLColorFormat(0x267C7)}) {
    SCOPED_TRACE(format);
    std::memset(g_cellInk, format == 0x1C7 ? 255 : 60, 4);
    std::memset(g_underInk, 90, 4);
    std::vector<size_t> bytes, blocks;
    for (int page = 0; page < 20; ++page) {
      int draws = 0;
      const PDIMatrix m{1, 0, 0, 1, float(page % 5), 0, 0};
      PaintPage(m, PDI_TILE_TILE, 0, &draws, page % 2 == 1, format, [](DLDevice*) {});
      EXPECT_LT(draws, 10);
      bytes.push_back(KeshHeapBytesInUse(ctx_.heap));
      blocks.push_back(KeshHeapBlocksInUse(ctx_.heap));
    }
    for (int page = 1; page < 20; ++page) {
      EXPECT_EQ(bytes[size_t(page)], bytes[0]) << "page " << page;
      EXPECT_EQ(blocks[size_t(page)], blocks[0]) << "page " << page;
    }
  }
}

}  // namespace
