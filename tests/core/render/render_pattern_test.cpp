// Patterns of the 1-bit grey renderer: halftoned tiles cached on the pattern,
// per-span thresholding, coverage tiles, against a per-pixel model.
#include <gtest/gtest.h>

#include "core/dl/dlbuild.h"
#include "core/render/dlrender.h"
#include "tests/core/render/render_fixture.h"

using namespace rt;

namespace {

int64_t fdiv(int64_t a, int64_t b) { return (a - (((a % b) + b) % b)) / b; }
int64_t fmod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

struct PatternCase {
  TileSource src;
  int xStep = 0;
  int ox = 0, oy = 0;
  // Pattern pixel under device (x, y).
  void at(int64_t x, int64_t y, int& c, int& r) const {
    const int64_t yy = y - oy;
    r = int(fmod(yy, src.h));
    c = int(fmod(x - ox - fdiv(yy, src.h) * xStep, src.w));
  }
};

class K1Pattern : public RenderTest {
 protected:
  // Fills the band with the pattern under `rop` and paint mode `mode`, and checks
  // every pixel against the model: where covered (or no coverage applies),
  // pattern ink; elsewhere the pixel keeps its value.
  void fillAndCheck(Band& band, PatternCase& pc, DLBrushTile* pat, int mode, TestScreen* screen,
                    const std::string& name) {
    for (size_t i = 0; i + 1 < band.bits.size(); ++i) band.bits[i] = 0xA5A5A5A5u ^ uint32_t(i * 0x9E3779B9u);
    Image want = Image::of(band);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    ASSERT_NE(d, nullptr);
    if (screen) {
      DLScreen* s = &screen->screen;
      CoreRefAddRef(s);
      d->operations.DLSetScreens(d, 1, &s);
    }
    setPaintMode(d, mode);
    setRop(d, 0xF0);
    d->operations.DLSetPatternOrigin(d, pc.ox, pc.oy);
    CoreRefAddRef(pat);  // the test keeps its own reference
    ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
    d->operations.DLFillRect(d, band.x, band.y, band.x + band.w - 1, band.y + band.h - 1);
    const bool useCoverage = mode == 0 || mode == 1 || mode == 4;
    for (int y = band.y; y < band.y + band.h; ++y)
      for (int x = band.x; x < band.x + band.w; ++x) {
        int c, r;
        pc.at(x, y, c, r);
        if (useCoverage && pc.src.covered && !pc.src.covered(c, r)) continue;
        const int level = pc.src.level(c, r);
        want.at(x, y) = uint8_t(screen ? screen->ink(level, x, y) : level >= 128);
      }
    EXPECT_TRUE(sameImage(Image::of(band), want, name));
    EXPECT_TRUE(band.guardIntact());
    last_ = reinterpret_cast<DLRender*>(d)->planes[0].tile;
    CoreRefRelease(d);
  }
  DLRenderTile last_{};
};

TEST_F(K1Pattern, NarrowPatternWidensToOneWordRepeatingItsRow) {
  PatternCase pc;
  pc.src = {8, 4, [](int x, int y) { return uint8_t((x + y) % 3 == 0 ? 200 : 0); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 32, 96, 64);
  fillAndCheck(band, pc, pat, 3, nullptr, "narrow");
  EXPECT_EQ(last_.width, 32);
  EXPECT_EQ(last_.rows, 4);
  ASSERT_NE(pat->chain, nullptr);
  const DLTileCache* k = pat->chain->tile.kind == DL_PLANE_K ? pat->chain : pat->chain->next;
  ASSERT_NE(k, nullptr);
  const uint32_t row0 = static_cast<const uint32_t*>(k->tile.data)[0];
  uint32_t want = 0;
  for (int x = 0; x < 32; ++x)
    if ((x % 8) % 3 == 0) want |= 0x80000000u >> x;
  EXPECT_EQ(row0, want);
  EXPECT_EQ(pat->base.refCount, 1);
  CoreRefRelease(pat);
}

TEST_F(K1Pattern, OriginAboveTheBandShiftsTheRows) {
  PatternCase pc;
  pc.src = {8, 10, [](int, int y) { return uint8_t(y == 3 ? 255 : 0); }, nullptr};
  pc.ox = 5;
  pc.oy = -3;
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 0, 64, 24);
  fillAndCheck(band, pc, pat, 3, nullptr, "origin");
  // Pattern row 3 lies at device row 0 (and again at row 10).
  EXPECT_EQ(band.bits[0], ~0u);
  EXPECT_EQ(band.bits[2], 0u);
  EXPECT_EQ(band.bits[20], ~0u);
  CoreRefRelease(pat);
}

TEST_F(K1Pattern, BrickPatternThroughATileOrPerSpanGivesTheSameBits) {
  PatternCase pc;
  pc.src = {12, 5, [](int x, int y) { return uint8_t((x * 7 + y * 3) % 5 < 2 ? 255 : 10); },
            [](int x, int y) { return (x + y) % 4 != 0; }};
  pc.xStep = 5;
  pc.ox = 7;
  pc.oy = -3;
  for (int mode : {0, 3}) {
    DLBrushTile* pat = makePattern(&ctx_, &pc.src, pc.xStep);
    Band big(0, 40, 320, 32);  // the 96 x 20 tile fits the budget
    fillAndCheck(big, pc, pat, mode, nullptr, "brick_tile_" + std::to_string(mode));
    EXPECT_EQ(last_.width, 96);
    EXPECT_EQ(last_.rows, 20);
    CoreRefRelease(pat);
    // The tile reaches 30% of this band: thresholded per span (a fresh pattern,
    // since a cached tile would be used whatever the band).
    pat = makePattern(&ctx_, &pc.src, pc.xStep);
    Band small(0, 40, 96, 24);
    fillAndCheck(small, pc, pat, mode, nullptr, "brick_span_" + std::to_string(mode));
    EXPECT_EQ(last_.seek, DLRenderPatternRowThreshold1);
    CoreRefRelease(pat);
  }
}

TEST_F(K1Pattern, MidTonesAreThresholdedThroughTheScreen) {
  ScreenHolder scr(4, 4, bayer4());
  PatternCase pc;
  pc.src = {8, 4, [](int x, int y) { return uint8_t(40 + 20 * ((x + y) % 8)); }, nullptr};
  pc.ox = 3;
  pc.oy = 1;
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 8, 64, 16);
  fillAndCheck(band, pc, pat, 3, scr.s.get(), "screened");
  ASSERT_NE(pat->chain, nullptr);
  EXPECT_EQ(pat->chain->next ? pat->chain->next->colorClass : pat->chain->colorClass, DL_TILE_CLASS_SCREENED);
  CoreRefRelease(pat);
  // Per span through the screen on a band too small for the tile.
  pat = makePattern(&ctx_, &pc.src);
  Band small(0, 8, 32, 4);
  fillAndCheck(small, pc, pat, 3, scr.s.get(), "screened_span");
  EXPECT_EQ(last_.seek, DLRenderPatternRowThreshold1);
  CoreRefRelease(pat);
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
}

TEST_F(K1Pattern, CacheRecordsPerPlaneKindAndOrigin) {
  ScreenHolder scr(4, 4, bayer4());
  TileSource zero{8, 4, [](int, int) { return uint8_t(0); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &zero);
  Band band(0, 0, 64, 8);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  // All-zero K plane: a blank solid, and a record without bits.
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->colourState, 1);
  EXPECT_EQ(chainLength(pat), 2);
  const DLTileCache* k = pat->chain->tile.kind == DL_PLANE_K ? pat->chain : pat->chain->next;
  EXPECT_EQ(k->colorClass, DL_TILE_CLASS_OFF);
  EXPECT_EQ(k->tile.data, nullptr);
  const int calls = zero.calls;
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  EXPECT_EQ(chainLength(pat), 2);  // the second set builds nothing
  EXPECT_EQ(zero.calls, calls);
  d->operations.DLSetPatternOrigin(d, 1, 0);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  EXPECT_EQ(chainLength(pat), 4);
  CoreRefRelease(d);
  EXPECT_EQ(pat->base.refCount, 1);
  for (const DLTileCache* c = pat->chain; c; c = c->next) EXPECT_EQ(c->base.refCount, 1);
  CoreRefRelease(pat);
  EXPECT_EQ(scr.refs(), 1);
}

TEST_F(K1Pattern, BorrowedCoverageTileRepeatsAcrossTheSpan) {
  PatternCase pc;
  pc.src = {16, 4, [](int, int) { return uint8_t(255); }, [](int x, int y) { return (x * 5 + y) % 7 < 3; }};
  pc.ox = 3;
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 0, 64, 4);  // a 32 x 4 coverage tile reaches 30% of 256 pixels: borrowed
  fillAndCheck(band, pc, pat, 0, nullptr, "borrowed_coverage");
  CoreRefRelease(pat);
}

TEST_F(K1Pattern, BorrowedCoverageOutlivesThePatternObjectUnderKeepPattern) {
  // The device's reference to the pattern goes with DLSetColorKeepPattern; the
  // borrowed coverage tile reads the pattern raster's own plane afterwards.
  TileSource src{16, 4, [](int, int) { return uint8_t(0); }, [](int x, int) { return x < 4; }};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  Band band(0, 0, 64, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  d->operations.DLSetPattern(d, pat);  // the only reference is handed over
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->coverageWordsPerRow, 0);
  const uint8_t ink = 255;
  d->operations.DLSetColorKeepPattern(d, &ink);
  d->operations.DLFillSpan(d, 2, 0, 63);
  EXPECT_EQ(band.bits[4], 0xF000F000u);
  EXPECT_EQ(band.bits[5], 0xF000F000u);
  CoreRefRelease(d);
}

TEST_F(K1Pattern, DeviceThatWritesNothingGivesABlankTile) {
  PatternCase pc;
  pc.src = {8, 4, [](int, int) { return uint8_t(255); }, nullptr};
  pc.src.writes = false;
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 0, 64, 8);
  band.fill(~0u);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  setPaintMode(d, 3);
  CoreRefAddRef(pat);
  ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
  d->operations.DLFillRect(d, 0, 0, 63, 7);
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) ASSERT_EQ(band.bits[i], 0u);
  // The coverage plane stays blank too: under paint mode 0 nothing is painted.
  band.fill(~0u);
  setPaintMode(d, 0);
  d->operations.DLFillRect(d, 0, 0, 63, 7);
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) ASSERT_EQ(band.bits[i], ~0u);
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

TEST_F(K1Pattern, NullPatternKeepsTheColourAndMissingRasterIsRefused) {
  Band band(0, 0, 32, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  setColour(d, 255);
  EXPECT_EQ(d->operations.DLSetPattern(d, nullptr), 0);
  d->operations.DLFillSpan(d, 0, 0, 31);
  EXPECT_EQ(band.bits[0], ~0u);
  DLBrushTile* bare = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(bare), 0, sizeof(DLBrushTile));
  bare->base.refCount = 1;
  bare->base.destroy = DLBrushTileFree;
  bare->width = 8;
  bare->height = 8;
  EXPECT_EQ(d->operations.DLSetPattern(d, bare), 15);
  CoreRefRelease(d);
}

// A pattern whose raster was rendered beforehand reaches the renderer without a
// tile device (the page drops it); after a colour without ink it still paints.
TEST_F(K1Pattern, PrerenderedTileRasterPaintsAfterAColourWithoutInk) {
  Band band(0, 0, 32, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  setColour(d, 0);
  DLBrushTile* pat = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(pat), 0, sizeof(DLBrushTile));
  pat->base = {1, DLBrushTileFree};
  pat->width = 8;
  pat->height = 1;
  auto* ras = static_cast<DLRaster*>(PDIAlloc(&ctx_, DLRasterBytes(1), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(ras), 0, DLRasterBytes(1));
  ras->width = 8;
  ras->height = 1;
  ras->colorFormat = 0x1C7;
  ras->planeCount = 1;
  auto* cell = static_cast<uint8_t*>(PDIAlloc(&ctx_, 8, PM_CLASS_DISPLAY, PM_HERE));
  const uint8_t levels[8] = {255, 255, 0, 0, 255, 0, 0, 0};
  std::memcpy(cell, levels, 8);
  ras->planes[0] = DLRasterPlane{8, 1, 8, 8, 8, DL_PLANE_K, cell, nullptr, 0};
  pat->raster = ras;
  pat->ownedPlanes = 1;
  ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
  d->operations.DLFillSpan(d, 0, 0, 31);
  EXPECT_EQ(band.bits[0], 0xC8C8C8C8u);
  CoreRefRelease(d);
}

TEST_F(K1Pattern, ColourKeepPatternPaintsThroughTheCoverage) {
  PatternCase pc;
  pc.src = {8, 2, [](int, int) { return uint8_t(0); }, [](int x, int) { return x < 4; }};
  DLBrushTile* pat = makePattern(&ctx_, &pc.src);
  Band band(0, 0, 64, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  const uint8_t ink = 255;
  d->operations.DLSetColorKeepPattern(d, &ink);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK1FillSpanMasked");
  d->operations.DLFillSpan(d, 0, 0, 63);
  EXPECT_EQ(band.bits[0], 0xF0F0F0F0u);
  EXPECT_EQ(band.bits[1], 0xF0F0F0F0u);
  setColour(d, 255);  // a plain colour drops the coverage tile
  d->operations.DLFillSpan(d, 1, 0, 63);
  EXPECT_EQ(band.bits[2], ~0u);
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

}  // namespace
