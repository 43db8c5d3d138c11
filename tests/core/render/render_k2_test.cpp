// The 2-bit halftoned members DLRenderK2, DLRenderCMY2 and DLRenderCMYK2:
// creation and state, colours and screens, ROP selection by name, area fills,
// masks and rasters, pattern tiles and their cache, and the mends of the
// raster fillers; every case with known words or an independent rule.
#include <gtest/gtest.h>

#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"
#include "tests/core/render/render_ht_cases.h"

using namespace rt;

namespace {

constexpr DLColorFormat kK2 = Depth2::kK, kCMY2 = Depth2::kCMY, kCMYK2 = Depth2::kCMYK;

using Band2 = HTBand<2>;

class Render2 : public RenderTest {
 protected:
  DLDevice* make(Band2& b) {
    DLDevice* d = DLRenderCreate(state(), b.ras.get(), 0);
    EXPECT_NE(d, nullptr);
    return d;
  }
};

// ---------------------------------------------------------------------------
// State and services.

TEST_F(Render2, CmykRopMarksEveryPlaneTouchedButForTheInitialCode) {
  Band2 b(0, 0, 32, 2, kCMYK2, kKindsCMYK);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  auto clear = [&] {
    for (int i = 0; i < 4; ++i) r->planes[i].mayChange = 0;
  };
  clear();
  d->operations.DLSetROP(d, 0xB8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->planes[i].mayChange, 0);
  for (uint8_t code : {0x00, 0xCC, 0xAA, 0xF0}) {
    clear();
    d->operations.DLSetROP(d, code);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->planes[i].mayChange, 1) << int(code);
  }
  CoreRefRelease(d);
}

TEST_F(Render2, ChecksumAndRasterAccess) {
  Band2 b(0, 0, 64, 8, kK2, kKindsK);
  DLDevice* d = make(b);
  EXPECT_EQ(d->operations.DLChecksum(d), 0u);
  b.planes[0][5 * b.rowWords + 0] = 1;
  EXPECT_EQ(d->operations.DLChecksum(d), 4u);  // 1 ^ 0 ^ 5
  b.planes[0][5 * b.rowWords + 0] = 0;
  b.planes[0][2] = 1;
  EXPECT_EQ(d->operations.DLChecksum(d), 9u);  // 1 ^ 8 ^ 0
  CoreRefRelease(d);

  // DLGetRaster: the band's planes; a box one pixel wider, or a kind-20 plane, is refused.
  Band2 c(16, 4, 40, 3, kCMYK2, kKindsCMYK, true);
  DLDevice* dc = make(c);
  for (size_t p = 0; p < 4; ++p) c.planes[p][0] = 0x11111111u * uint32_t(p + 1);
  std::vector<uint32_t> buf(size_t(c.rowWords) * 3, 0xDEADBEEF);
  DLRasterWith<1> req{};
  DLRaster* q = req.get();
  q->x = 16;
  q->y = 4;
  q->width = 41;
  q->height = 3;
  q->planeCount = 1;
  q->planes[0] = c.ras.get()->planes[1];
  q->planes[0].data = buf.data();
  EXPECT_EQ(dc->operations.DLGetRaster(dc, q), DL_MISMATCH);
  EXPECT_EQ(buf[0], 0xDEADBEEFu);
  q->width = 40;
  q->planes[0] = c.ras.get()->planes[4];
  q->planes[0].data = buf.data();
  EXPECT_EQ(dc->operations.DLGetRaster(dc, q), DL_MISMATCH) << "the coverage plane is no band plane";
  EXPECT_EQ(buf[0], 0xDEADBEEFu);
  q->planes[0] = c.ras.get()->planes[1];
  q->planes[0].data = buf.data();
  EXPECT_EQ(dc->operations.DLGetRaster(dc, q), 0);
  EXPECT_EQ(buf[0], 0x22222222u) << "the M plane's words";
  CoreRefRelease(dc);
}

// ---------------------------------------------------------------------------
// Colours and screens.

TEST_F(Render2, SolidColoursTakeTheTopBitsWithoutAScreen) {
  Band2 b(0, 0, 32, 2, kK2, kKindsK);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  const struct {
    uint8_t c;
    uint32_t word;
    int state, ink;
  } cases[] = {{0x00, 0, 1, 0}, {0x3F, 0, 1, 1}, {0x40, 0x55555555, 0, 1}, {0x80, 0xAAAAAAAA, 0, 1},
               {0xBF, 0xAAAAAAAA, 0, 1}, {0xC0, 0xFFFFFFFF, 2, 1}, {0xFF, 0xFFFFFFFF, 2, 1}};
  for (const auto& c : cases) {
    setColour(d, c.c);
    EXPECT_EQ(r->planes[0].tile.solid, c.word) << int(c.c);
    EXPECT_EQ(r->colourState, c.state) << int(c.c);
    EXPECT_EQ(r->hasInk, c.ink) << int(c.c);
    EXPECT_EQ(r->planes[0].tile.seek, nullptr);
  }
  CoreRefRelease(d);

  // CMY takes bytes 0, 1, 2 for kinds 5, 6, 7; CMYK byte 3 for kind 1.
  Band2 cmy(0, 0, 32, 2, kCMY2, {DL_PLANE_Y, DL_PLANE_C, DL_PLANE_M});
  DLDevice* dc = make(cmy);
  setColours(dc, {0x40, 0x80, 0xC0});
  EXPECT_EQ(R(dc)->planes[0].tile.solid, 0xFFFFFFFFu);
  EXPECT_EQ(R(dc)->planes[1].tile.solid, 0x55555555u);
  EXPECT_EQ(R(dc)->planes[2].tile.solid, 0xAAAAAAAAu);
  EXPECT_EQ(R(dc)->colourState, 0);
  setColours(dc, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(R(dc)->colourState, 2);
  CoreRefRelease(dc);
  Band2 k4(0, 0, 32, 2, kCMYK2, {DL_PLANE_K, DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y});
  DLDevice* dk = make(k4);
  DLRender* rk = R(dk);
  setColours(dk, {0, 0, 0, 0x80});
  EXPECT_EQ(rk->planes[0].tile.solid, 0xAAAAAAAAu);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(rk->planes[i].tile.solid, 0u);
  // A byte equal to the plane's erase value leaves its touched flag.
  for (int i = 0; i < 4; ++i) rk->planes[i].mayChange = 0;
  setColours(dk, {0, 0x10, 0, 0x80});
  EXPECT_EQ(rk->planes[0].mayChange, 1);
  EXPECT_EQ(rk->planes[1].mayChange, 0);
  EXPECT_EQ(rk->planes[2].mayChange, 1);
  EXPECT_EQ(rk->planes[3].mayChange, 0);
  CoreRefRelease(dk);
}

TEST_F(Render2, CellsPickTheSeeksByTheirShape) {
  struct Case {
    int w, h;
    DLRenderSeekFn seek;
    int mask;
  } cases[] = {{32, 1, DLRenderTileSeek2Pow2, 0},  {32, 4, DLRenderTileSeek2Pow2, 3},
               {32, 16, DLRenderTileSeek2Pow2, 15}, {32, 6, DLRenderTileSeek2, 0},
               {16, 4, DLRenderTileSeekNarrowPow2, 3}, {8, 6, DLRenderTileSeekNarrow, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Thresholds t(&ctx_, c.w, c.h, uint32_t(c.w * 100 + c.h));
    Band2 b(0, 0, 64, 2, kK2, kKindsK);
    DLDevice* d = make(b);
    setScreens(d, {t.ref()});
    setColour(d, 0x77);
    const DLRenderTile& tile = R(d)->planes[0].tile;
    EXPECT_EQ(R(d)->colourState, 0);
    EXPECT_EQ(tile.seek, c.seek);
    EXPECT_EQ(tile.mask, c.mask);
    EXPECT_EQ(tile.period, std::max(1, c.w * 2 / 32)) << "a cell of 16-pixel words";
    CoreRefRelease(d);
  }
}

TEST_F(Render2, FlatGreysThroughAScreenFollowTheRuleAtDeviceCoordinates) {
  Thresholds t(&ctx_, 7, 5, 3);
  for (int v : {0, 1, 60, 128, 200, 254, 255}) {
    // Bands span the page's width: the cells repeat from the page's origin.
    Band2 b(0, 103, 70, 9, kK2, kKindsK);
    DLDevice* d = make(b);
    setScreens(d, {t.ref()});
    setColour(d, uint8_t(v));
    d->operations.DLFillRect(d, 0, 103, 69, 111);
    for (int y = 103; y < 112; ++y)
      for (int x = 0; x < 70; ++x) EXPECT_EQ(uint32_t(b.at(0, x, y)), t.at(x, y, v)) << v << " at " << x << "," << y;
    CoreRefRelease(d);
  }
}

TEST_F(Render2, ScreensAreAssignedByKindAndTheColourIsReapplied) {
  Thresholds a(&ctx_, 4, 4, 1), b2(&ctx_, 8, 2, 2), c(&ctx_, 3, 3, 3);
  Band2 b(0, 0, 48, 4, kCMYK2, kKindsCMYK);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  setScreens(d, {a.ref()});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->planes[i].screen, a.screen);
  setScreens(d, {a.ref(), b2.ref(), c.ref()});
  EXPECT_EQ(r->planes[0].screen, a.screen);
  EXPECT_EQ(r->planes[1].screen, b2.screen);
  EXPECT_EQ(r->planes[2].screen, c.screen);
  EXPECT_EQ(r->planes[3].screen, a.screen) << "K takes screens[3 mod 3]";
  // A ramp current while the screens change is rebuilt unchanged.
  const int32_t dx[4] = {0x8000, 0, -0x4000, 0x10000}, dy[4] = {0, 0x2000, 0, 0};
  const uint8_t base[4] = {10, 20, 30, 40};
  d->operations.DLSetColorRamp(d, -3, 7, dx, dy, base);
  EXPECT_EQ(r->planes[0].tile.seek, DLRenderRampRow2);
  setScreens(d, {c.ref()});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r->planes[i].tile.seek, DLRenderRampRow2);
    EXPECT_EQ(r->planes[i].tile.rampX0, -3);
    EXPECT_EQ(r->planes[i].tile.rampY0, 7);
    EXPECT_EQ(r->planes[i].tile.rampBase[0], int32_t(base[i]) << 16);
    EXPECT_EQ(r->planes[i].tile.rampDx[0], dx[i]);
    EXPECT_EQ(r->planes[i].tile.rampDy[0], dy[i]);
    EXPECT_EQ(r->planes[i].screen, c.screen);
  }
  // Count 0: no screens, no instances, top bits.
  setScreens(d, {});
  setColours(d, {0x80, 0x40, 0, 0xFF});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r->planes[i].screen, nullptr);
    EXPECT_EQ(r->planes[i].screenInstance, nullptr);
  }
  EXPECT_EQ(r->planes[0].tile.solid, 0xAAAAAAAAu);
  EXPECT_EQ(r->planes[1].tile.solid, 0x55555555u);
  CoreRefRelease(d);
}

// The ramp's value is formed in 64 bits: a steep ramp far from its origin
// saturates, with and without a screen, where 32 bits would wrap.
TEST_F(Render2, SteepRampsFarFromTheirOriginSaturate) {
  Thresholds t(&ctx_, 5, 3, 9);
  for (bool screened : {false, true}) {
    Band2 b(0, 0, 64, 2, kK2, kKindsK);
    DLDevice* d = make(b);
    if (screened) setScreens(d, {t.ref()});
    const int32_t dx[1] = {0x400000}, dy[1] = {0};
    const uint8_t base[1] = {0};
    // 0x400000 x 100000 pixels: far beyond 32 bits, positive.
    d->operations.DLSetColorRamp(d, -100000, 0, dx, dy, base);
    d->operations.DLFillRect(d, 0, 0, 63, 1);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 0), 3) << x << (screened ? " screened" : "");
    // Below 0 from the other side.
    const int32_t nx[1] = {-0x400000};
    d->operations.DLSetColorRamp(d, -100000, 0, nx, dy, base);
    d->operations.DLFillRect(d, 0, 0, 63, 1);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 1), 0) << x << (screened ? " screened" : "");
    CoreRefRelease(d);
  }
  // Without a screen the levels are the top bits of the rounded byte.
  Band2 b(0, 0, 64, 1, kK2, kKindsK);
  DLDevice* d = make(b);
  const int32_t dx[1] = {0x40000}, dy[1] = {0};  // four levels per pixel
  const uint8_t base[1] = {0};
  d->operations.DLSetColorRamp(d, 0, 0, dx, dy, base);
  d->operations.DLFillRect(d, 0, 0, 63, 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 0), std::min(4 * x, 255) >> 6) << x;
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Selection and fills.

TEST_F(Render2, SelectionInstallsTheNamedRoutines) {
  Band2 b(0, 0, 64, 4, kK2, kKindsK);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK2FillMaskOr");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK2FillSpan");
  setPaintMode(d, 4);
  setColour(d, 0);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK2FillMaskAndNot");
  setColour(d, 0x80);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK2FillSpanCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RECT), "DLRenderK2FillRectCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_TRAPEZOIDS), "DLRenderK2FillTrapezoidsCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_PAGE), "DLRenderK2FillPagePat");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderK2FillRasterSrcPatGated");  // paint-mode bit 0 clear
  setRop(d, 0xAA);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderNothing");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_PAGE), "DLRenderNothing");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderSkipObject");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderSkipObject");
  // Ink-free colours in paint mode 0: no spans, a working page fill.
  setRop(d, 0xB8);
  setPaintMode(d, 0);
  setColour(d, 0xFF);
  d->operations.DLFillPage(d);
  setColour(d, 0);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderNothing");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderSkipObject");
  d->operations.DLFillSpan(d, 0, 0, 63);
  EXPECT_EQ(b.at(0, 10, 0), 3);
  d->operations.DLFillPage(d);
  EXPECT_TRUE(b.blank(0));
  // Paint mode 1 keeps masks.
  setPaintMode(d, 1);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK2FillMaskAndNot");
  // DL 0x00 draws in every mode.
  for (int mode : {0, 1, 3, 4}) {
    setPaintMode(d, mode);
    setRop(d, 0x00);
    setColour(d, 0);
    d->operations.DLFillSpan(d, 1, 0, 63);
    EXPECT_EQ(b.at(0, 40, 1), 3) << mode;
    std::fill(b.planes[0].begin(), b.planes[0].end() - 1, 0u);
    setRop(d, 0xB8);
  }
  // A clip bitmap: the gated forms and the clip fetchers.
  setPaintMode(d, 4);
  setColour(d, 0x80);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 4, [](int x, int) { return x % 3 == 0; }));
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK2FillSpanPatGated");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderClipRow2");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), "DLRenderClipRowMasked2");
  d->operations.DLFillSpan(d, 2, 0, 63);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 2), x % 3 == 0 ? 2 : 0) << x;
  d->operations.DLPopClip(d);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "none");
  CoreRefRelease(d);
}

// Expected words of span fills at 2 bits.
TEST_F(Render2, AreaFillsWriteTheirWords) {
  Band2 b(0, 0, 64, 3, kK2, kKindsK);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  d->operations.DLFillSpan(d, 0, 5, 9);
  EXPECT_EQ(b.word(0, 0, 0), 0x003FF000u);
  EXPECT_EQ(b.word(0, 0, 1), 0u);
  d->operations.DLFillSpan(d, 1, 15, 16);
  EXPECT_EQ(b.word(0, 1, 0), 0x00000003u);
  EXPECT_EQ(b.word(0, 1, 1), 0xC0000000u);
  setColour(d, 0x40);  // level 1: halftoned copy
  d->operations.DLFillRect(d, 17, 2, 40, 2);
  EXPECT_EQ(b.word(0, 2, 1), 0x15555555u);
  EXPECT_EQ(b.word(0, 2, 2), 0x55554000u);
  CoreRefRelease(d);
}

// A trapezoid run from row 5 with the clip box from row 12: the edges at row
// 12 have taken 7 steps and the carries of rows 5 to 11 (bits 5-7 of the
// first byte, 0-3 of the second); row 12 then steps with bit 4 of the second.
TEST_F(Render2, RunsStartingAboveTheClipCountTheSkippedCarries) {
  Band2 b(0, 0, 128, 20, kK2, kKindsK);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 12, 128, 8));
  uint8_t c0[3] = {0xA0, 0x15, 0x00};  // rows 5, 7 | 8, 10, 12
  uint8_t c1[3] = {0xE0, 0x0F, 0x00};  // rows 5, 6, 7 | 8, 9, 10, 11
  d->operations.DLFillTrapezoids(d, 5, 10, 20, 12, 2, 1, c0, c1);
  // Row 12: left 10 + 7 x 2 + 4 carries, right 20 + 7 + 7 carries.
  for (int x = 0; x < 128; ++x) EXPECT_EQ(b.at(0, x, 12), x >= 28 && x <= 34 ? 3 : 0) << x;
  // Row 13: left + 2 + bit 4 of the second byte, right + 1.
  for (int x = 0; x < 128; ++x) EXPECT_EQ(b.at(0, x, 13), x >= 31 && x <= 35 ? 3 : 0) << x;
  for (int x = 0; x < 128; ++x) EXPECT_EQ(b.at(0, x, 11), 0);
  CoreRefRelease(d);
  // A run over 255 rows without carries steps by dx alone.
  Band2 t(0, 250, 600, 10, kK2, kKindsK);
  DLDevice* dt = make(t);
  setColour(dt, 0xFF);
  dt->operations.DLFillTrapezoids(dt, 0, 0, 1, 255, 2, 2, nullptr, nullptr);
  for (int y = 250; y < 255; ++y)
    for (int x = 0; x < 600; ++x) ASSERT_EQ(t.at(0, x, y), x >= 2 * y && x <= 2 * y + 1 ? 3 : 0) << x << "," << y;
  CoreRefRelease(dt);
}

TEST_F(Render2, PageFillsAndTheOnePlaneSkip) {
  Band2 b(0, 0, 40, 2, kK2, kKindsK);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  d->operations.DLFillPage(d);
  EXPECT_EQ(b.word(0, 1, 2), 0xFFFFFFFFu);
  b.planes[0][0] = 0x12345678;
  d->operations.DLFillPage(d);
  EXPECT_EQ(b.planes[0][0], 0x12345678u) << "a second page fill in the same solid state does nothing";
  setColour(d, 0x80);
  d->operations.DLFillPage(d);
  EXPECT_EQ(b.planes[0][0], 0xAAAAAAAAu);
  CoreRefRelease(d);

  // One untouched plane of a CMYK band ignores what cannot change it.
  Band2 c(0, 0, 64, 4, kCMYK2, {DL_PLANE_C}, true);
  DLDevice* dc = make(c);
  setColours(dc, {0, 0, 0, 0});
  dc->operations.DLFillPage(dc);
  EXPECT_EQ(R(dc)->planes[0].mayChange, 0);
  setColours(dc, {0, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(R(dc)->planes[0].mayChange, 0);
  setRop(dc, 0x00);  // would ink everything
  setRop(dc, 0xB8);  // back: the code's own change marked the plane
  R(dc)->planes[0].mayChange = 0;
  TestBitmap bm(20, 2, [](int, int) { return 1; });
  dc->operations.DLFillSpan(dc, 0, 0, 63);
  dc->operations.DLFillRect(dc, 0, 1, 63, 3);
  dc->operations.DLFillTrapezoids(dc, 0, 0, 10, 3, 1, 1, nullptr, nullptr);
  dc->operations.DLFillMask(dc, bm.ref(), 3, 1);
  EXPECT_EQ(bm.refs(), 1) << "the skipped mask is released";
  EXPECT_TRUE(c.blank(0));
  EXPECT_TRUE(c.covBlank()) << "the coverage renderer hears nothing of skipped fills";
  setColours(dc, {0x80, 0, 0, 0});
  dc->operations.DLFillSpan(dc, 0, 0, 63);
  EXPECT_EQ(c.at(0, 0, 0), 2);
  EXPECT_EQ(c.cov(0, 0), 1);
  CoreRefRelease(dc);
}

// ---------------------------------------------------------------------------
// Masks and rasters.

TEST_F(Render2, MasksClipAtTheLeftAndAlwaysReachTheCoverage) {
  Band2 b(0, 0, 128, 4, kK2, kKindsK, true);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  d->operations.DLPushClip(d, makeClip(&ctx_, 50, 0, 60, 2));
  // Only pixel 40 (word 1, bit 23) of the bitmap is set, 40 pixels left of the clip box.
  TestBitmap bm(64, 1, [](int x, int) { return x == 40; });
  EXPECT_EQ(bm.bits[1], 0x00800000u);
  d->operations.DLFillMask(d, bm.ref(), 10, 0);
  for (int x = 0; x < 128; ++x) EXPECT_EQ(b.at(0, x, 0), x == 50 ? 3 : 0) << x;
  // Wholly outside the clip box: nothing drawn, the coverage renderer marks it.
  TestBitmap out(8, 1, [](int, int) { return 1; });
  d->operations.DLFillMask(d, out.ref(), 20, 3);
  for (int x = 0; x < 128; ++x) EXPECT_EQ(b.at(0, x, 3), 0);
  for (int x = 20; x < 28; ++x) EXPECT_EQ(b.cov(x, 3), 1) << x;
  EXPECT_EQ(out.refs(), 1);
  EXPECT_EQ(bm.refs(), 1);
  CoreRefRelease(d);
}

TEST_F(Render2, RastersWithoutSourcesMasksAndFailures) {
  std::vector<std::unique_ptr<FImage>> keep;
  Band2 b(0, 0, 64, 8, kK2, kKindsK, true);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  setRop(d, 0xF0);  // the pattern copy: the raster is only where to paint
  // No kind-20 plane: the box through DLFillRect, the coverage renderer told the box.
  FImage* box = image(keep, 3, 1, 10, 2, 0x1C7, {{DL_PLANE_K, 8, 10, 2, [](int, int) { return 0u; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, box->ref()), 0);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(b.at(0, x, 1), x >= 3 && x <= 12 ? 3 : 0) << x;
    EXPECT_EQ(b.cov(x, 2), x >= 3 && x <= 12 ? 1 : 0) << x;
  }
  EXPECT_EQ(box->refs(), 1);
  // A half-size mask covers 2 x 2 pixels.
  std::fill(b.planes[0].begin(), b.planes[0].end() - 1, 0u);
  FImage* half = image(keep, 20, 4, 8, 4, 0x1C7, {{DL_PLANE_MASK, 1, 4, 2, [](int x, int y) { return x == 1 && y == 1; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, half->ref()), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(b.at(0, x, y), (x == 22 || x == 23) && (y == 6 || y == 7) ? 3 : 0) << x << "," << y;
  // A failing mask fetch: 5, nothing drawn, the object released.
  std::fill(b.planes[0].begin(), b.planes[0].end() - 1, 0u);
  FImage* fail = image(keep, 0, 0, 8, 8, 0x1C7, {{DL_PLANE_MASK, 1, 8, 8, [](int, int) { return 1u; }}});
  fail->plane(0).fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 5; };
  EXPECT_EQ(d->operations.DLFillRaster(d, fail->ref()), 5);
  EXPECT_TRUE(b.blank(0));
  EXPECT_EQ(fail->refs(), 1);
  CoreRefRelease(d);
}

// 8-bit sources: through the plane's screen at device coordinates, or the top
// bits of each sample without one.
TEST_F(Render2, EightBitSourcesHalftoneAtDeviceCoordinates) {
  std::vector<std::unique_ptr<FImage>> keep;
  Thresholds t(&ctx_, 6, 5, 21);
  auto value = [](int x, int y) { return uint32_t((x * 29 + y * 53) & 0xFF); };
  for (int bx : {0, 16, 7}) {
    for (bool screened : {false, true}) {
      SCOPED_TRACE(testing::Message() << "band x " << bx << (screened ? " screened" : ""));
      Band2 b(bx, 11, 90, 7, kK2, kKindsK);
      DLDevice* d = make(b);
      if (screened) setScreens(d, {t.ref()});
      setPaintMode(d, 4);  // drawn with an ink-free colour too
    setPaintMode(d, 4);
  setRop(d, 0xCC);
      FImage* im = image(keep, bx + 3, 9, 70, 12, 0x1C7, {{DL_PLANE_K, 8, 70, 12, value}});
      EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
      for (int y = 11; y < 18; ++y)
        for (int x = bx; x < bx + 90; ++x) {
          const bool in = x >= bx + 3 && x < bx + 73;
          const int v = in ? int(value(x - bx - 3, y - 9)) : 0;
          const uint32_t want = !in ? 0 : screened ? t.at(x, y, v) : uint32_t(v >> 6);
          ASSERT_EQ(uint32_t(b.at(0, x, y)), want) << x << "," << y;
        }
      CoreRefRelease(d);
    }
  }
}

// CMYK under 0xCC: which image plane feeds which device plane, the touched
// flags, and a K source that cannot be fetched.
TEST_F(Render2, CmykSourceRasterOutcomes) {
  std::vector<std::unique_ptr<FImage>> keep;
  auto mask = [](int x, int) { return uint32_t(x < 6); };
  auto val = [](uint32_t v) { return [v](int, int) { return v; }; };
  struct Case {
    const char* what;
    DLColorFormat f;
    std::vector<FPlane> planes;
    int want[4];  // level inside the mask (x < inside), per plane C, M, Y, K; 1 outside
    int inside = 6;
  } cases[] = {
      {"CMYK", 0x301C7, {{DL_PLANE_C, 8, 8, 1, val(0x40)}, {DL_PLANE_M, 8, 8, 1, val(0x80)},
                         {DL_PLANE_Y, 8, 8, 1, val(0xC0)}, {DL_PLANE_K, 8, 8, 1, val(0xFF)},
                         {DL_PLANE_MASK, 1, 8, 1, mask}}, {1, 2, 3, 3}},
      {"K only", 0x1C7, {{DL_PLANE_K, 8, 8, 1, val(0x80)}, {DL_PLANE_MASK, 1, 8, 1, mask}}, {0, 0, 0, 2}},
      {"CMY", 0x201C7, {{DL_PLANE_C, 8, 8, 1, val(0x40)}, {DL_PLANE_M, 8, 8, 1, val(0x40)},
                        {DL_PLANE_Y, 8, 8, 1, val(0x40)}, {DL_PLANE_MASK, 1, 8, 1, mask}}, {1, 1, 1, 0}},
      {"mask only", 0x1C7, {{DL_PLANE_MASK, 1, 8, 1, mask}}, {3, 3, 3, 3}},
      {"K only, no mask", 0x1C7, {{DL_PLANE_K, 8, 8, 1, val(0x80)}}, {0, 0, 0, 2}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Band2 b(0, 0, 16, 1, kCMYK2, kKindsCMYK);
    for (auto& p : b.planes) std::fill(p.begin(), p.end() - 1, 0x55555555u);  // level 1 everywhere
    DLDevice* d = make(b);
    setPaintMode(d, 4);  // drawn with an ink-free colour too
    setPaintMode(d, 4);
  setRop(d, 0xCC);
    for (int i = 0; i < 4; ++i) R(d)->planes[i].mayChange = 0;
    FImage* im = image(keep, 0, 0, 8, 1, c.f, c.planes);
    EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(R(d)->planes[p].mayChange, 1) << p;
      for (int x = 0; x < 16; ++x) EXPECT_EQ(b.at(size_t(p), x, 0), x < c.inside ? c.want[p] : 1) << p << " x " << x;
    }
    CoreRefRelease(d);
  }
  // The K plane's source cannot be fetched: 5, with C, M and Y drawn.
  Band2 b(0, 0, 16, 1, kCMYK2, kKindsCMYK);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  setRop(d, 0xCC);
  FImage* im = image(keep, 0, 0, 8, 1, 0x301C7, cases[0].planes);
  im->plane(3).fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 5; };
  EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 5);
  EXPECT_EQ(b.at(0, 0, 0), 1);
  EXPECT_EQ(b.at(1, 0, 0), 2);
  EXPECT_EQ(b.at(2, 0, 0), 3);
  EXPECT_EQ(b.at(3, 0, 0), 0) << "K not drawn";
  for (int p = 0; p < 4; ++p) EXPECT_EQ(R(d)->planes[p].mayChange, 1);
  EXPECT_EQ(im->refs(), 1);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Patterns.

TEST_F(Render2, FlatTilesAreSolidWordsAndSplitRowsTakeTheTopBits) {
  // Thresholds 100..200 (effective 56..156): 86 prints as level 1 (its
  // fraction 3 is below every threshold), 0 as level 0.
  Thresholds t(&ctx_, 4, 4, 8, 100, 200);
  TileSource rows{5, 2, [](int, int y) { return uint8_t(y ? 86 : 0); }, nullptr};
  TileSource flat{5, 2, [](int, int) { return uint8_t(86); }, nullptr};
  for (TileSource* s : {&flat, &rows}) {
    DLBrushTile* pat = makePattern(&ctx_, s);
    Band2 b(0, 0, 32, 4, kK2, kKindsK);
    DLDevice* d = make(b);
    setScreens(d, {t.ref()});
    roomForTiles(d);
    CoreRefAddRef(pat);
    d->operations.DLSetPattern(d, pat);
    const DLTileCache* k = pat->chain->next;
    if (s == &flat) {
      EXPECT_EQ(k->tile.data, nullptr) << "an entry without tile";
      EXPECT_EQ(R(d)->planes[0].tile.solid, 0x55555555u);
      EXPECT_EQ(R(d)->colourState, 0);
    } else {
      EXPECT_NE(k->tile.data, nullptr);
      EXPECT_EQ(k->colorClass, DL_SCREEN_SPLIT);
    }
    d->operations.DLFillRect(d, 0, 0, 31, 3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 32; ++x) EXPECT_EQ(b.at(0, x, y), s->level(0, y % 2) >> 6) << x << "," << y;
    CoreRefRelease(d);
    CoreRefRelease(pat);
  }
}

// A screen that shifts across its rows: its instance grows the cell until the
// shift is whole cells, so the pattern tile lines up with it, pixel for pixel.
TEST_F(Render2, PatternsUnderAShiftedScreenFollowTheRule) {
  std::vector<uint8_t> bytes(16 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(1 + (i * 89) % 255);
  screen_rules::ThresholdOracle rule{bytes, {16, 4, 5}};
  DLScreen* s = DLScreenCreateThreshold(&ctx_, 16, 4, 5, bytes.data(), 0);
  ASSERT_NE(s, nullptr);
  TileSource src{8, 3, [](int x, int y) { return uint8_t(30 + x * 25 + y * 9); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  Band2 b(0, 0, 64, 12, kK2, kKindsK);
  DLDevice* d = make(b);
  roomForTiles(d);
  setScreens(d, {s});
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  d->operations.DLFillRect(d, 0, 0, 63, 11);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(uint32_t(b.at(0, x, y)), rule(2, true, x, y, src.level(x % 8, y % 3))) << x << "," << y;
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

// The clip-row fetchers follow bits 0 and 1 of the effective paint mode, as
// in the 4-bit members: at mode 5 the coverage tile still gates the fills.
TEST_F(Render2, FetchersFollowTheLowTwoBitsOfThePaintMode) {
  TileSource src{3, 2, [](int, int) { return uint8_t(255); }, [](int x, int) { return x == 1; }};
  const struct {
    DLColorFormat format;
    const std::vector<DLPlaneKind>* kinds;
  } members[] = {{kK2, &kKindsK}, {kCMY2, &kKindsCMY}, {kCMYK2, &kKindsCMYK}};
  const struct {
    int mode;
    const char* masked;
  } modes[] = {{0, "DLRenderCoverageRowMasked2"},
               {1, "DLRenderCoverageRowOpaque2"},
               {4, "DLRenderCoverageRowMasked2"},
               {5, "DLRenderCoverageRowOpaque2"}};
  for (const auto& m : members) {
    for (const auto& md : modes) {
      SCOPED_TRACE(testing::Message() << "format " << std::hex << m.format << std::dec << " mode " << md.mode);
      DLBrushTile* pat = makePattern(&ctx_, &src);
      Band2 b(0, 0, 64, 2, m.format, *m.kinds);
      DLDevice* d = make(b);
      roomForTiles(d);
      CoreRefAddRef(pat);
      d->operations.DLSetPattern(d, pat);
      setPaintMode(d, md.mode);
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderCoverageRow2");
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), md.masked);
      d->operations.DLFillSpan(d, 1, 0, 63);
      for (size_t p = 0; p < m.kinds->size(); ++p) {
        const auto ink = b.at(int(p), 1, 1);
        EXPECT_NE(ink, 0) << "plane " << p;
        for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(int(p), x, 1), x % 3 == 1 ? ink : 0) << "plane " << p << " x " << x;
      }
      CoreRefRelease(d);
      CoreRefRelease(pat);
    }
  }
}

TEST_F(Render2, CoverageTilesAndMissingPlanes) {
  // A raw coverage tile 3 pixels wide repeats every 3 pixels across words.
  TileSource src{3, 2, [](int, int) { return uint8_t(255); }, [](int x, int) { return x == 1; }};
  for (bool raw : {false, true}) {
    DLBrushTile* pat = makePattern(&ctx_, &src);
    Band2 b(0, 0, 64, 2, kK2, kKindsK);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    roomForTiles(d);
    if (raw) R(d)->coverageBudget = 0;
    CoreRefAddRef(pat);
    d->operations.DLSetPattern(d, pat);
    EXPECT_EQ(R(d)->coverageWordsPerRow == 0, raw);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderCoverageRow2");
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), "DLRenderCoverageRowMasked2");
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK2FillSpanPatGated");
    d->operations.DLFillSpan(d, 1, 0, 63);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 1), x % 3 == 1 ? 3 : 0) << x << (raw ? " raw" : "");
    CoreRefRelease(d);
    CoreRefRelease(pat);
  }
  // A tile raster without kind-20 plane leaves no coverage tile; a plane kind
  // the raster lacks paints solid 0.
  std::vector<uint8_t> k(8 * 2, 0xFF);
  DLRasterWith<1> ras{};
  DLRaster* rr = ras.get();
  rr->width = 8;
  rr->height = 2;
  rr->colorFormat = 0x1C7;
  rr->planeCount = 1;
  rr->planes[0] = {};
  rr->planes[0].width = 8;
  rr->planes[0].height = 2;
  rr->planes[0].rowBytes = 8;
  rr->planes[0].size = rr->planes[0].dataSize = 16;
  rr->planes[0].kind = DL_PLANE_C;
  rr->planes[0].data = k.data();
  DLBrushTile* pat = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(pat), 0, sizeof(DLBrushTile));
  pat->base.refCount = 1;
  pat->base.destroy = [](void* o, void*, void*, void*) { static_cast<DLBrushTile*>(o)->raster = nullptr; CoreFree(o); };
  pat->raster = rr;
  pat->width = 8;
  pat->height = 2;
  Band2 b(0, 0, 32, 2, kCMY2, kKindsCMY);
  DLDevice* d = make(b);
  CoreRefAddRef(pat);
  EXPECT_EQ(d->operations.DLSetPattern(d, pat), 0);
  EXPECT_EQ(R(d)->coverageTile.data, nullptr);
  d->operations.DLFillRect(d, 0, 0, 31, 1);
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(b.at(0, x, 0), 3);
    EXPECT_EQ(b.at(1, x, 0), 0);
    EXPECT_EQ(b.at(2, x, 0), 0);
  }
  CoreRefRelease(d);
  // The renderer's cache entries go with the pattern.
  while (DLTileCache* c = pat->chain) {
    pat->chain = c->next;
    c->next = nullptr;
    CoreRefRelease(c);
  }
  CoreRefRelease(pat);
}

}  // namespace

namespace rt {
// The cases written once over the depth, at 2 bits.
INSTANTIATE_TYPED_TEST_SUITE_P(Render2, HTShared, Depth2, DepthName);
}  // namespace rt
