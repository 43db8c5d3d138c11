// The 4-bit halftoned members DLRenderK4, DLRenderCMY4 and DLRenderCMYK4: the
// 4-bit row routines, creation and colours, screens, the eight row-mask
// functions against their per-pixel definitions, area, mask and raster fills,
// pattern tiles and their cache, and the mends at 4 bits; every case with
// known words or an independent rule.
#include <gtest/gtest.h>

#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"
#include "tests/core/render/render_ht_cases.h"

using namespace rt;

namespace {

// Checks the 4-bit renderer at two levels. Some cases fill a bare plane record by hand and call
// one row routine on it, so the words it writes and the cursor it leaves can be read directly. The
// others make a device over a Band4, set screens, colour, raster operation and paint mode through
// the operation table, fill, and then read the band's words or nibbles back. Screens, patterns and
// images are handed over with a reference of their own, and the device is released while the band
// stays readable.
constexpr DLColorFormat kK4 = Depth4::kK, kCMY4 = Depth4::kCMY, kCMYK4 = Depth4::kCMYK;

using Band4 = HTBand<4>;

// A threshold screen whose rule runs at 4 bits.
struct Thresholds4 : Thresholds {
  // The last argument fixes the depth at 4, so the expected values from t.at are levels 0 to 15.
  // The default lo of 1 matters for full ink: by the formula tested below, 255 gives 3839 + t,
  // which reaches 3840, level 15, from t = 1 on.
  Thresholds4(PMContext* mem, int w, int h, uint32_t seed, int lo = 1, int hi = 255)
      : Thresholds(mem, w, h, seed, lo, hi, 4) {}
};

class Render4 : public RenderTest {
 protected:
  // Reports a null device without stopping, because a fatal gtest assertion cannot be used in a
  // function that returns a value. The caller owns the device and ends each use with
  // CoreRefRelease.
  DLDevice* make(Band4& b) {
    DLDevice* d = DLRenderCreate(state(), b.ras.get(), 0);
    EXPECT_NE(d, nullptr);
    return d;
  }
};

// A plane record whose cursor walks `rows` rows of `period` words.
struct SeekPlane {
  // The plane record keeps a raw pointer into this vector, so it must not be resized once the
  // constructor has run.
  std::vector<uint32_t> bits;
  DLRenderPlane pl{};
  // A word holds eight 4-bit pixels, so a period of 2 words is 16 pixels and 8 bytes a row.
  // DLRenderTileSetup picks the seek routine from these sizes, which the tests check before they
  // call it.
  SeekPlane(int rows, int period, int xStep) : bits(size_t(rows) * period, 0) {
    pl.tile.tileBits.data = bits.data();
    pl.tile.tileBits.rowBytes = 4 * period;
    DLRenderTileSetup(&pl, 8 * period, rows, xStep, nullptr, 3);
  }
  // Turns the row pointer back into a row number, so that a test can see that pointer and rowIndex
  // agree. With a period of 2 words, a pointer 4 words into the tile is row 2.
  int64_t rowIndex() const { return (pl.tile.row - bits.data()) / pl.tile.period; }
};

// ---------------------------------------------------------------------------
// Row routines.

TEST_F(Render4, SolidLevelsPackFromTheTopNibble) {
  // Sixteen pixels at 4 bits make two words, and the second one must stay 0.
  Band4 b(0, 0, 16, 1, kK4, kKindsK);
  DLDevice* d = make(b);
  setRop(d, 0xF0);
  for (int x = 0; x < 8; ++x) {
    // Moves x into the top nibble of the colour byte: x = 5 gives 0x50, which is level 5.
    setColour(d, uint8_t(16 * x));  // level x without a screen
    d->operations.DLFillSpan(d, 0, x, x);
  }
  // Pixel 0 is the highest nibble of the word and pixel 7 the lowest, so the levels read from left
  // to right as hex digits.
  EXPECT_EQ(b.word(0, 0, 0), 0x01234567u);
  EXPECT_EQ(b.word(0, 0, 1), 0u);
  CoreRefRelease(d);
}

// A seek keeps its position in the plane record, so a tile can be walked row by row or entered
// anywhere. Both ways must give the same row, shift and start word, and the power-of-two routine
// must agree with the general one.
TEST_F(Render4, TileSeeksStepAndJump) {
  SeekPlane s(3, 2, 8);
  ASSERT_EQ(s.pl.tile.seek, DLRenderTileSeek4);
  // Device row, tile row, shift in pixels and start word. The shift grows by 8 with each repeat of
  // the 3 rows. Row 3 is the second repeat, 8 pixels or one word in; row 6 is the third, 16
  // pixels, which is a whole period of 2 words, so the start word is 0 again.
  const struct {
    int row, index, phase, start;
  } steps[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 0, 8, 1}, {4, 1, 8, 1},
               {5, 2, 8, 1}, {6, 0, 16, 0}, {7, 1, 16, 0}};
  // The rows go up by one from 0, so each call after the first continues from the state the last
  // one left.
  for (const auto& st : steps) {
    EXPECT_EQ(s.pl.tile.seek(&s.pl, st.row, 0, 2), 1);
    EXPECT_EQ(s.pl.tile.rowIndex, st.index) << st.row;
    EXPECT_EQ(s.rowIndex(), st.index) << st.row;
    EXPECT_EQ(s.pl.tile.xShift, st.phase) << st.row;
    EXPECT_EQ(s.pl.tile.phase, st.start) << st.row;
  }
  // A fresh record goes straight to row 7. Since 7 = 2 x 3 + 1, it must land on tile row 1 with
  // two steps of 8 pixels, the same state the walk above ended in.
  SeekPlane j(3, 2, 8);
  j.pl.tile.seek(&j.pl, 7, 0, 2);
  EXPECT_EQ(j.pl.tile.rowIndex, 1) << "a jump";
  EXPECT_EQ(j.pl.tile.xShift, 16);
  EXPECT_EQ(j.pl.tile.phase, 0);

  // The power-of-two seek at height 4 against the modulo seek, stepping and jumping.
  SeekPlane p(4, 3, 8), m(4, 3, 8);
  // Four rows are a power of two, so the setup picks the special routine.
  ASSERT_EQ(p.pl.tile.seek, DLRenderTileSeek4Pow2);
  // Forces the general routine on the second plane, so that both run over the same tile and the
  // comparison is of the routines alone.
  m.pl.tile.seek = DLRenderTileSeek4;
  std::mt19937 rng(5);
  int y = 0;
  for (int i = 0; i < 400; ++i) {
    // About two calls in three step down one row and the rest jump to a row from 0 to 199,
    // forwards or backwards. Both planes get the same y, so their states must stay equal after
    // every call.
    y = rng() % 3 ? y + 1 : int(rng() % 200);
    // First words from 0 to 8 run past the period of 3, so the start word has to wrap.
    const int fw = int(rng() % 9);
    EXPECT_EQ(p.pl.tile.seek(&p.pl, y, fw, 1), m.pl.tile.seek(&m.pl, y, fw, 1));
    ASSERT_EQ(p.pl.tile.rowIndex, m.pl.tile.rowIndex) << y;
    ASSERT_EQ(p.rowIndex(), m.rowIndex()) << y;
    ASSERT_EQ(p.pl.tile.xShift, m.pl.tile.xShift) << y;
    ASSERT_EQ(p.pl.tile.phase, m.pl.tile.phase) << y;
  }
}

// A ramp row without screen: 16.16 values rounded, below 1 none, from 255 full.
struct RampPlane {
  // Words the routine does not write keep this filler, which shows a write past the requested
  // count.
  std::vector<uint32_t> out = std::vector<uint32_t>(8, 0xDEADBEEF);
  DLRenderPlane pl{};
  // The ramp has one component, in 16.16 fixed point, with its origin at x0 and row 0. The routine
  // writes through tile.row, which points into out.
  RampPlane(int32_t base, int32_t dx, int32_t dy, int32_t x0 = 0) {
    pl.tile.row = out.data();
    pl.tile.rampBase[0] = base;
    pl.tile.rampDx[0] = dx;
    pl.tile.rampDy[0] = dy;
    pl.tile.rampX0 = x0;
  }
  // Renders row 0 from word 0 on. The result tells whether the row depends on y.
  int32_t run(int words = 1) { return DLRenderRampRow4(&pl, 0, 0, words); }
};

TEST_F(Render4, RampRowsRoundAndSaturate) {
  // The value is 16 at pixel 0 and rises by 16 a pixel, so pixel x holds 16 (x + 1). Pixel 7 holds
  // 128, which is level 8.
  RampPlane a(16 << 16, 16 << 16, 0);
  EXPECT_EQ(a.run(), 0) << "a row that does not change with y";
  EXPECT_EQ(a.out[0], 0x12345678u);
  // Even the smallest step in y makes the rows differ, and the result must then be 1.
  RampPlane b(16 << 16, 16 << 16, 1);
  EXPECT_EQ(b.run(), 1);
  // Values are rounded to a whole byte and then cut to the top nibble. 0xFE8000 is 254.5, which
  // rounds to 255 and level 15. 0xEF7FFF is just under 239.5, so it stays 239 and level 14, where
  // 240 would be 15. At 0x7FFFFFFF adding the rounding half no longer fits in a signed 32-bit
  // value.
  const struct {
    int32_t v;
    uint32_t level;
  } cases[] = {{0x7FFF, 0}, {-0x50000, 0}, {0x8000, 0}, {0xFF0000, 15}, {0xFE8000, 15}, {0x7FFFFFFF, 15},
               {0x1F0000, 1}, {0xEF7FFF, 14}};
  for (const auto& c : cases) {
    RampPlane r(c.v, 0, 0);
    r.run();
    // With no step in x the eight pixels are alike, so a level of 14 is the word 0xEEEEEEEE.
    EXPECT_EQ(r.out[0], c.level * 0x11111111u) << std::hex << c.v;
  }
  // 255.0 a pixel, 10,000 pixels right of the origin: in 32 bits the value
  // would wrap below 0.
  RampPlane far(0, 255 << 16, 0, -10000);
  // Two words, so the steps from one word to the next are covered as well as those within a word.
  far.run(2);
  EXPECT_EQ(far.out[0], 0xFFFFFFFFu);
  EXPECT_EQ(far.out[1], 0xFFFFFFFFu);
  EXPECT_EQ(far.out[2], 0xDEADBEEFu) << "only the words asked for";
}

// The same far ramp through a screen and through the fills.
TEST_F(Render4, SteepRampsFarFromTheirOriginSaturate) {
  // The screen size of 5 x 3 does not divide the eight pixels of a word, so the cells shift from
  // word to word.
  Thresholds4 t(&ctx_, 5, 3, 9);
  for (bool screened : {false, true}) {
    Band4 b(0, 0, 64, 2, kK4, kKindsK);
    DLDevice* d = make(b);
    if (screened) setScreens(d, {t.ref()});
    // The second ramp falls at the same rate. At pixel 0 the rising one has reached 10,000 x 255
    // and the falling one the same below 0, so they must be held at 255 and 0.
    const int32_t dx[1] = {255 << 16}, dy[1] = {0}, nx[1] = {-(255 << 16)};
    const uint8_t base[1] = {0};
    d->operations.DLSetColorRamp(d, -10000, 0, dx, dy, base);
    d->operations.DLFillRect(d, 0, 0, 63, 0);
    // The second ramp replaces the first for row 1. Row 0 is already painted and must keep its
    // 15s.
    d->operations.DLSetColorRamp(d, -10000, 0, nx, dy, base);
    d->operations.DLFillRect(d, 0, 1, 63, 1);
    for (int x = 0; x < 64; ++x) {
      EXPECT_EQ(b.at(0, x, 0), 15) << x << (screened ? " screened" : "");
      EXPECT_EQ(b.at(0, x, 1), 0) << x << (screened ? " screened" : "");
    }
    CoreRefRelease(d);
  }
}

TEST_F(Render4, PatternRowsThresholdedWithoutScreen) {
  // Three pattern bytes and one byte of padding that makes the row 4 bytes long. The width of 3
  // below keeps the padding out of the result.
  const uint8_t row[4] = {0x10, 0x20, 0xF0, 0};
  std::vector<uint32_t> out(4, 0xDEADBEEF);
  DLRenderPlane pl{};
  pl.tile.tileBits.data = const_cast<uint8_t*>(row);
  pl.tile.tileBits.rowBytes = 4;
  // Three pixels do not divide a word of eight, so the pattern starts at another pixel in each of
  // three words before it repeats.
  pl.tile.width = 3;
  pl.tile.rows = 1;
  pl.tile.row = out.data();
  EXPECT_EQ(DLRenderPatternRowThreshold4(&pl, 0, 0, 1), 1);
  // Without a screen each byte gives its top nibble: 1, 2, 15, then again from the start.
  EXPECT_EQ(out[0], 0x12F12F12u);
  EXPECT_EQ(pl.tile.phase, 0);
  // From word 1: the row's own position, the start index at it.
  EXPECT_EQ(DLRenderPatternRowThreshold4(&pl, 0, 1, 1), 1);
  // Word 1 begins at pixel 8, and 8 mod 3 = 2, so it starts with the third pattern byte, level 15.
  // The result goes to out[1], its own place in the row.
  EXPECT_EQ(out[1], 0xF12F12F1u);
  EXPECT_EQ(pl.tile.phase, 1);
  EXPECT_EQ(out[2], 0xDEADBEEFu);
}

// ---------------------------------------------------------------------------
// Creation, colours and screens.

TEST_F(Render4, SolidColoursAndTheirStates) {
  Thresholds4 t(&ctx_, 4, 4, 3);
  Band4 b(0, 0, 32, 2, kK4, kKindsK);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  setColour(d, 0);
  EXPECT_EQ(r->planes[0].tile.solid, 0u);
  // A colourState of 1 means no ink, 2 full ink and 0 something between. The checks below go
  // through all three.
  EXPECT_EQ(r->colourState, 1);
  setColour(d, 0x9F);
  EXPECT_EQ(r->planes[0].tile.solid, 0x99999999u) << "the top nibble without a screen";
  EXPECT_EQ(r->colourState, 0);
  setScreens(d, {t.ref()});
  setColour(d, 0xFF);
  EXPECT_EQ(r->planes[0].tile.solid, 0xFFFFFFFFu) << "the screen answers 15";
  EXPECT_EQ(r->colourState, 2);
  // A full-ink colour needs no screen cell, so the plane stays solid and has no row routine to
  // call.
  EXPECT_EQ(r->planes[0].tile.seek, nullptr);
  setColour(d, 0x80);
  EXPECT_EQ(r->colourState, 0);
  EXPECT_NE(r->planes[0].cell, nullptr) << "a mid-tone is a cell";
  CoreRefRelease(d);

  // CMY takes bytes 0, 1, 2 for kinds 5, 6, 7; CMYK byte 3 for kind 1.
  Band4 c(0, 0, 32, 2, kCMYK4, {DL_PLANE_K, DL_PLANE_Y, DL_PLANE_C, DL_PLANE_M});
  // The planes stand in the order K, Y, C, M, while colour bytes come as C, M, Y, K. Plane 0
  // therefore gets the last byte, 0xF0, and plane 2 the first, 0x10, which a lookup by plane index
  // would get wrong.
  DLDevice* dc = make(c);
  setColours(dc, {0x10, 0x80, 0xC0, 0xF0});
  EXPECT_EQ(R(dc)->planes[0].tile.solid, 0xFFFFFFFFu);
  EXPECT_EQ(R(dc)->planes[1].tile.solid, 0xCCCCCCCCu);
  EXPECT_EQ(R(dc)->planes[2].tile.solid, 0x11111111u);
  EXPECT_EQ(R(dc)->planes[3].tile.solid, 0x88888888u);
  // A byte equal to the plane's erase value leaves its touched flag.
  for (int i = 0; i < 4; ++i) R(dc)->planes[i].mayChange = 0;
  // The bytes are C 0, M 0x10, Y 0 and K 0x80. M and K differ from the erase value 0, so planes 3
  // and 0 are marked and the other two are not.
  setColours(dc, {0, 0x10, 0, 0x80});  // planes K, Y, C, M
  EXPECT_EQ(R(dc)->planes[0].mayChange, 1);
  EXPECT_EQ(R(dc)->planes[1].mayChange, 0);
  EXPECT_EQ(R(dc)->planes[2].mayChange, 0);
  EXPECT_EQ(R(dc)->planes[3].mayChange, 1);
  CoreRefRelease(dc);
}

// A flat grey 128 through a threshold screen: level 8 where the threshold
// byte t is at least 121, else 7, from (t + 15g + ((15g) >> 8)) >> 8.
TEST_F(Render4, FlatGreysFollowTheThresholdFormula) {
  Thresholds4 t(&ctx_, 7, 5, 3);
  // The band starts at row 103, which is row 3 of the 5-row screen. A screen counted from the
  // band's top instead of the page would show here.
  const int by = 103;
  Band4 b(0, by, 70, 9, kK4, kKindsK);
  DLDevice* d = make(b);
  setScreens(d, {t.ref()});
  setPaintMode(d, 4);  // an ink-free colour paints too
  // The colours are painted over one another, with 0 straight after 128, so each fill must replace
  // what the last one left.
  for (int g : {128, 0, 255, 1, 77, 200, 254}) {
    setColour(d, uint8_t(g));
    setRop(d, 0xF0);
    d->operations.DLFillRect(d, 0, by, 69, by + 8);
    for (int y = by; y < by + 9; ++y)
      for (int x = 0; x < 70; ++x) {
        const int tb = t.bytes[size_t(y % 5) * 7 + size_t(x % 7)];
        // For g = 128, 15g is 1920 and its top part 7, together 1927. Adding t reaches 2048, level
        // 8, at t = 121.
        const int want = (tb + 15 * g + ((15 * g) >> 8)) >> 8;
        if (g == 128) {
          ASSERT_EQ(want, tb >= 121 ? 8 : 7);
        }
        ASSERT_EQ(b.at(0, x, y), want) << g << " at " << x << "," << y;
        // Compares the screen helper t.at with the same formula, since the image test below relies
        // on it.
        ASSERT_EQ(uint32_t(b.at(0, x, y)), t.at(x, y, g));
      }
  }
  CoreRefRelease(d);
}

TEST_F(Render4, ScreensByKindAndTheColourIsReapplied) {
  Thresholds4 a(&ctx_, 4, 4, 1), c(&ctx_, 3, 3, 3);
  Band4 b(0, 0, 48, 4, kK4, kKindsK);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  setScreens(d, {a.ref(), c.ref()});
  EXPECT_EQ(r->planes[0].screen, a.screen) << "the K plane takes screens[0]";
  // The steps are 0.5 a pixel and 0.125 a row in 16.16, with the base byte 10 at the origin (-3,
  // 7).
  const int32_t dx[1] = {0x8000}, dy[1] = {0x2000};
  const uint8_t base[1] = {10};
  d->operations.DLSetColorRamp(d, -3, 7, dx, dy, base);
  EXPECT_EQ(r->planes[0].tile.seek, DLRenderRampRow4);
  // The device remembers the last colour call and runs it again when the screens change. The
  // caller does not set the ramp a second time, so origin, base and steps must all come from the
  // stored copy.
  setScreens(d, {c.ref()});
  EXPECT_EQ(r->planes[0].screen, c.screen);
  EXPECT_EQ(r->planes[0].tile.seek, DLRenderRampRow4) << "the same ramp, rebuilt";
  EXPECT_EQ(r->planes[0].tile.rampX0, -3);
  EXPECT_EQ(r->planes[0].tile.rampY0, 7);
  EXPECT_EQ(r->planes[0].tile.rampBase[0], 10 << 16);
  EXPECT_EQ(r->planes[0].tile.rampDx[0], 0x8000);
  EXPECT_EQ(r->planes[0].tile.rampDy[0], 0x2000);
  EXPECT_EQ(r->lastColourCall, 3);
  // A colour kept through a screen change; count 0 falls back to the top nibble.
  setColour(d, 0x9F);
  // 0x9F was set under the screen c. The new screen must give it a cell without another colour
  // call.
  setScreens(d, {a.ref()});
  EXPECT_NE(r->planes[0].cell, nullptr);
  // An empty list drops the screen, and the kept colour turns into the solid level 9.
  setScreens(d, {});
  EXPECT_EQ(r->planes[0].screen, nullptr);
  EXPECT_EQ(r->planes[0].screenInstance, nullptr);
  EXPECT_EQ(r->planes[0].tile.solid, 0x99999999u);
  // Another plane kind than K takes no screen in the grey member.
  Band4 g(0, 0, 16, 1, kK4, {DL_PLANE_C});
  DLDevice* dg = make(g);
  setScreens(dg, {a.ref()});
  EXPECT_EQ(R(dg)->planes[0].screen, nullptr);
  CoreRefRelease(dg);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Row-mask functions.

// Each of the eight against its per-pixel definition: clip bits (device
// coordinates), pattern coverage (tile from the pattern origin), input mask.
TEST_F(Render4, RowMaskFunctionsEqualTheirDefinitions) {
  std::mt19937 rng(77);
  // Paint mode, whether a pattern and a clip are set, the expected names of the plain and masked
  // row functions, and whether the functions look at pattern coverage. In mode 5 a pattern is set
  // but coverage is not read, and there is no masked function.
  const struct {
    int mode;
    bool coverage, clip;
    const char *plain, *masked;
    bool readsCoverage;
  } selections[] = {
      {0, true, false, "DLRenderPatternRow4", "DLRenderPatternRowMasked4", true},
      {0, true, true, "DLRenderClipPatternRow4", "DLRenderClipPatternRowMasked4", true},
      {1, true, false, "DLRenderPatternRow4", "DLRenderPatternRowInverse4", true},
      {1, true, true, "DLRenderClipPatternRow4", "DLRenderClipPatternRowInverse4", true},
      {0, false, true, "DLRenderClipRow4", "DLRenderClipRowMasked4", false},
      {4, true, true, "DLRenderClipPatternRow4", "DLRenderClipPatternRowMasked4", true},
      {5, true, true, "DLRenderClipRow4", "none", false},  // the exact mode, not its low bits
  };
  for (int round = 0; round < 40; ++round) {
    const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 6), by = int(rng() % 50);
    const int tw = 1 + int(rng() % 13), th = 1 + int(rng() % 5);
    // Origins up to 29 pixels left of and above the page start the band in the middle of a tile.
    const int ox = -int(rng() % 30), oy = -int(rng() % 30);
    // Odd rounds run with raw coverage and even ones with coverage expanded into words, so both
    // forms meet the same rules.
    const bool raw = round % 2;
    const uint32_t salt = rng();
    TileSource src{tw, th, [](int, int) { return uint8_t(255); },
                   [salt](int x, int y) { return int(((x * 7 + y * 13) ^ salt) % 3 != 0); }};
    // A repeatable hash gives one clip bit per pixel. The coordinates are made unsigned first
    // because the clip starts at x = -9, and the products then wrap in a defined way.
    auto clipFn = [salt](int x, int y) { return int(((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ salt) >> 9 & 1); };
    // Coverage repeats from the pattern origin. With an origin of -5 and a tile 4 wide, pixel 0 is
    // tile column 1.
    auto covAt = [&](int x, int y) {
      return src.covered(int(DLFloorMod(x - ox, tw)), int(DLFloorMod(y - oy, th)));
    };
    for (const auto& s : selections) {
      SCOPED_TRACE(testing::Message() << "round " << round << " width " << w << " tile " << tw << "x" << th
                                      << (raw ? " raw" : " expanded") << " mode " << s.mode << (s.clip ? " clip" : ""));
      Band4 b(0, by, w, h, kK4, kKindsK);
      DLDevice* d = make(b);
      DLRender* r = R(d);
      roomForTiles(d);
      // The budget has to be 0 before the pattern is set, because setting the pattern decides the
      // form. The check on coverageWordsPerRow below confirms it.
      if (raw) r->coverageBudget = 0;
      DLBrushTile* pat = makePattern(&ctx_, &src);
      d->operations.DLSetPatternOrigin(d, ox, oy);
      if (s.coverage) {
        // One reference goes to the device with DLSetPattern. The test keeps its own and gives it
        // back at the end of the loop.
        CoreRefAddRef(pat);
        ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
        EXPECT_EQ(r->coverageWordsPerRow == 0, raw);
      }
      // The clip reaches past the band on all four sides and also covers the pixels up to the end
      // of the last word. Its bits alone decide the result, not the edges of its box.
      if (s.clip) d->operations.DLPushClip(d, makeClip(&ctx_, -9, by - 3, w + 50, h + 6, clipFn));
      setPaintMode(d, s.mode);
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), s.plain);
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), s.masked);
      // Rounded up to whole words: a width of 9 needs two.
      const int words = (w + 7) / 8;
      std::vector<uint32_t> in(static_cast<size_t>(words), 0u);
      for (int y = by; y < by + h; ++y) {
        for (auto& v : in) {
          // Each random bit becomes a full or an empty nibble, the form in which a 4-bit mask row
          // is passed.
          v = 0;
          const uint32_t bits = rng();
          for (int p = 0; p < 8; ++p)
            if (bits >> p & 1) v |= 0xF0000000u >> (4 * p);
        }
        for (int masked = 0; masked < 2; ++masked) {
          DLRenderRowFetcher f = masked ? r->maskRowFetcher : r->rowFetcher;
          // Mode 5 with a clip has no masked function, so that pass is left out.
          if (!f) continue;
          const uint32_t* got = f(r, y, 0, words, in.data());
          for (int x = 0; x < 8 * words; ++x) {
            // The mask nibbles are 0 or 15, so the lowest bit of one stands for the whole pixel.
            const bool cl = !s.clip || clipFn(x, y), cv = covAt(x, y), m = (in[size_t(x / 8)] >> (28 - 4 * (x % 8))) & 1;
            bool want;
            if (!masked) want = cl && (!s.readsCoverage || cv);
            else if (s.mode == 1) want = cl && (!m || cv);
            else want = cl && (!s.readsCoverage || cv) && m;
            const uint32_t nib = (got[x / 8] >> (28 - 4 * (x % 8))) & 15;
            ASSERT_EQ(nib, want ? 15u : 0u) << (masked ? "masked" : "plain") << " x " << x << " y " << y;
          }
        }
      }
      if (s.clip) d->operations.DLPopClip(d);
      CoreRefRelease(d);
      CoreRefRelease(pat);
    }
  }
}

TEST_F(Render4, RawCoverageFourPixelsWideRepeatsInBothHalves) {
  // Covered where x + y is a multiple of 3: columns 0 and 3 in row 0 and column 2 in row 1, which
  // give the halves 0xF00F and 0x00F0.
  TileSource src{4, 2, [](int, int) { return uint8_t(255); }, [](int x, int y) { return int((x + y) % 3 == 0); }};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  Band4 b(0, 0, 64, 2, kK4, kKindsK);
  DLDevice* d = make(b);
  // With no budget the device must build its words from the tile's own coverage rows. Four pixels
  // are 16 bits, so the row has to be doubled to fill a word.
  R(d)->coverageBudget = 0;
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  ASSERT_EQ(R(d)->coverageWordsPerRow, 0);
  for (int y = 0; y < 2; ++y) {
    const uint32_t* row = R(d)->rowFetcher(R(d), y, 0, 8, nullptr);
    for (int w = 0; w < 8; ++w) {
      EXPECT_EQ(row[w] >> 16, row[w] & 0xFFFF) << w;
      EXPECT_EQ(row[w], row[0]);
    }
    EXPECT_EQ(row[0] >> 16, y == 0 ? 0xF00Fu : 0x00F0u);
  }
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

// ---------------------------------------------------------------------------
// Fillers.

TEST_F(Render4, SpansMasksAndTheirWords) {
  Band4 b(0, 0, 64, 4, kK4, kKindsK, true);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  d->operations.DLFillSpan(d, 0, 3, 5);
  // Both ends of a span are included: 3 to 5 is three nibbles after three empty ones.
  EXPECT_EQ(b.word(0, 0, 0), 0x000FFF00u);
  EXPECT_EQ(b.word(0, 0, 1), 0u);
  // A span ending on the last pixel of a word must not touch the next word, while one pixel more
  // on row 2 sets just its top nibble.
  d->operations.DLFillSpan(d, 1, 0, 7);
  EXPECT_EQ(b.word(0, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(b.word(0, 1, 1), 0u);
  d->operations.DLFillSpan(d, 2, 0, 8);
  EXPECT_EQ(b.word(0, 2, 1), 0xF0000000u);
  TestBitmap glyph(3, 1, [](int, int) { return 1; });
  // The glyph covers pixels 6 to 8 and so crosses a word boundary, two pixels before it and one
  // after.
  d->operations.DLFillMask(d, glyph.ref(), 6, 3);
  EXPECT_EQ(b.word(0, 3, 0), 0x000000FFu);
  EXPECT_EQ(b.word(0, 3, 1), 0xF0000000u);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.cov(x, 3), x >= 6 && x <= 8 ? 1 : 0) << x;
  CoreRefRelease(d);
  // CMYK4: pixels 2..5 of one word in every plane.
  Band4 c(0, 0, 16, 1, kCMYK4, kKindsCMYK);
  DLDevice* dc = make(c);
  setColours(dc, {0xFF, 0xFF, 0xFF, 0xFF});
  dc->operations.DLFillSpan(dc, 0, 2, 5);
  for (size_t p = 0; p < 4; ++p) EXPECT_EQ(c.word(p, 0, 0), 0x00FFFF00u) << p;
  CoreRefRelease(dc);
}

TEST_F(Render4, SourceRastersAtFourBits) {
  // Owns the images until the end of the test, after the devices that drew them are gone.
  std::vector<std::unique_ptr<FImage>> keep;
  Thresholds4 t(&ctx_, 6, 5, 21);
  auto constant = [](uint32_t v) { return [v](int, int) { return v; }; };
  // Constant 0 is paper, 255 full ink, through the screen.
  for (uint32_t v : {0u, 255u}) {
    Band4 b(0, 0, 40, 3, kK4, kKindsK);
    DLDevice* d = make(b);
    setScreens(d, {t.ref()});
    // Under paint mode 4 a source value of 0 is painted too.
    setPaintMode(d, 4);
    // 0xCC copies the source, so the result does not depend on the colour or on what the band
    // held.
    setRop(d, 0xCC);
    FImage* im = image(keep, 2, 0, 30, 3, 0x1C7, {{DL_PLANE_K, 8, 30, 3, constant(v)}});
    EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(b.at(0, x, 1), x >= 2 && x < 32 && v ? 15 : 0) << v << " " << x;
    CoreRefRelease(d);
  }
  // A 1-bit source: 15 and 0.
  Band4 b(0, 0, 40, 2, kK4, kKindsK);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  setRop(d, 0xCC);
  // The image covers pixels 3 to 35, so it starts inside one word and ends inside another, and the
  // bits are widened to levels across word boundaries.
  FImage* bits = image(keep, 3, 0, 33, 2, 0, {{DL_PLANE_K, 1, 33, 2, [](int x, int) { return uint32_t(x % 3 == 0); }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, bits->ref()), 0);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(b.at(0, x, 1), x >= 3 && x < 36 && (x - 3) % 3 == 0 ? 15 : 0) << x;
  CoreRefRelease(d);

  // A CMY image with a mask into CMYK4: K cleared inside the mask, C, M, Y at 4 bits.
  Band4 c(0, 0, 16, 1, kCMYK4, kKindsCMYK);
  // Level 1 everywhere, except in the last word of each plane, tells untouched pixels from cleared
  // ones.
  for (auto& p : c.planes) std::fill(p.begin(), p.end() - 1, 0x11111111u);
  DLDevice* dc = make(c);
  setPaintMode(dc, 4);
  setRop(dc, 0xCC);
  // The mask covers the first 6 of the image's 8 pixels. Pixels 6 and 7 lie in the image but must
  // keep level 1, as must the pixels to its right.
  FImage* cmy = image(keep, 0, 0, 8, 1, 0x201C7,
                      {{DL_PLANE_C, 8, 8, 1, constant(0x40)}, {DL_PLANE_M, 8, 8, 1, constant(0x80)},
                       {DL_PLANE_Y, 8, 8, 1, constant(0xC0)}, {DL_PLANE_MASK, 1, 8, 1, [](int x, int) { return uint32_t(x < 6); }}});
  EXPECT_EQ(dc->operations.DLFillRaster(dc, cmy->ref()), 0);
  const int want[4] = {4, 8, 12, 0};
  for (int p = 0; p < 4; ++p)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(c.at(size_t(p), x, 0), x < 6 ? want[p] : 1) << p << " x " << x;
  CoreRefRelease(dc);
}

// 8-bit images through the screen at device coordinates: one band against
// two, and two images side by side against one.
TEST_F(Render4, EightBitImagesMeetWithoutSeams) {
  std::vector<std::unique_ptr<FImage>> keep;
  Thresholds4 t(&ctx_, 7, 5, 31);
  // A rule in page coordinates lets every split of the image be checked against the same values.
  auto value = [](int x, int y) { return uint32_t((x * 29 + y * 53) & 0xFF); };  // device coordinates
  auto draw = [&](Band4& b, const std::vector<std::pair<int, int>>& pieces) {
    DLDevice* d = make(b);
    setScreens(d, {t.ref()});
    setPaintMode(d, 4);
    setRop(d, 0xCC);
    for (const auto& piece : pieces) {
      const int x0 = piece.first, x1 = piece.second;  // a lambda below captures them
      // The source is asked in image coordinates, so x0 and 4 are added back to reach the page.
      // Two pieces then carry the same values at their join as one whole image.
      FImage* im = image(keep, x0, 4, x1 - x0 + 1, 20, 0x1C7,
                         {{DL_PLANE_K, 8, x1 - x0 + 1, 20, [=](int i, int j) { return value(x0 + i, 4 + j); }}});
      EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    }
    CoreRefRelease(d);
  };
  // At 5 the band starts off a word boundary of the page and cuts off the image's first two
  // columns.
  for (int bx : {0, 5}) {
    // The two bands join at row 13, inside the image's rows 4 to 23. A screen counted from a
    // band's own top would break the match there.
    Band4 whole(bx, 0, 100, 30, kK4, kKindsK), top(bx, 0, 100, 13, kK4, kKindsK), bottom(bx, 13, 100, 17, kK4, kKindsK),
        sides(bx, 0, 100, 30, kK4, kKindsK);
    draw(whole, {{3, 90}});
    draw(top, {{3, 90}});
    draw(bottom, {{3, 90}});
    // The join between pixels 41 and 42 falls inside a word, so both images write to that word.
    draw(sides, {{3, 41}, {42, 90}});
    for (int y = 0; y < 30; ++y)
      for (int x = bx; x < bx + 100; ++x) {
        const bool in = x >= 3 && x <= 90 && y >= 4 && y < 24;
        const uint32_t want = in ? t.at(x, y, int(value(x, y))) : 0;
        ASSERT_EQ(uint32_t(whole.at(0, x, y)), want) << x << "," << y;
        ASSERT_EQ(uint32_t(y < 13 ? top.at(0, x, y) : bottom.at(0, x, y)), want) << "two bands " << x << "," << y;
        ASSERT_EQ(uint32_t(sides.at(0, x, y)), want) << "two images " << x << "," << y;
      }
  }
}

// ---------------------------------------------------------------------------
// Mends at 4 bits.

// Clip rows come from the clip raster's own rows, also when the clip starts
// above the band (the clip box then starts at the band's top).
TEST_F(Render4, ClipRowsFromTheClipRastersOwnRows) {
  auto fn = [](int x, int y) { return int((x + 2 * y) % 5 < 2); };
  Band4 b(0, 10, 40, 4, kK4, kKindsK);
  DLDevice* d = make(b);
  setColour(d, 0xFF);
  // The clip starts 6 rows above the band. On row 10 the inked columns are x mod 5 = 0 and 1;
  // counting the clip's rows from the box top at 10 would use its first row and ink columns 2 and
  // 3.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 4, 40, 20, fn));
  ASSERT_EQ(R(d)->clipY0, 10);
  d->operations.DLFillRect(d, 0, 10, 39, 13);
  for (int y = 10; y < 14; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(b.at(0, x, y), fn(x, y) ? 15 : 0) << x << "," << y;
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Patterns.

TEST_F(Render4, FlatTilesAreEntriesHoldingTheLevel) {
  // Thresholds 100..200 (effective 56..156): 86 is level 5 (15 x 86 + 5 =
  // 1295, fraction 15 below every threshold).
  Thresholds4 t(&ctx_, 4, 4, 8, 100, 200);
  // The tile has one grey throughout. By the formula above its sum is 1295 plus 100 to 200, which
  // stays between 1280 and 1535, so every threshold gives level 5.
  TileSource flat{5, 2, [](int, int) { return uint8_t(86); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &flat);
  Band4 b(0, 0, 32, 4, kK4, kKindsK);
  DLDevice* d = make(b);
  setScreens(d, {t.ref()});
  roomForTiles(d);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  // The entry looked at is the second in the chain after the pattern has been set.
  const DLTileCache* k = pat->chain->next;
  EXPECT_EQ(k->tile.data, nullptr) << "an entry without tile";
  EXPECT_EQ(k->colorClass, 5u) << "the entry holds the level";
  // Since every pixel has the same level, the plane is painted as a solid colour and needs no tile
  // seek.
  EXPECT_EQ(R(d)->planes[0].tile.solid, 0x55555555u);
  EXPECT_EQ(R(d)->planes[0].tile.seek, nullptr);
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

}  // namespace

namespace rt {
// The cases written once over the depth, at 4 bits.
INSTANTIATE_TYPED_TEST_SUITE_P(Render4, HTShared, Depth4, DepthName);
}  // namespace rt
