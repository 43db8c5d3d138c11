// Routines the renderer family shares: tile seeks, mask-row scaling, ramp
// rows, the halftone object and reference bookkeeping.
#include <gtest/gtest.h>

#include <random>

#include "core/render/dlrender.h"
#include "tests/core/render/render_fixture.h"

using namespace rt;

namespace {

// Every word of the tile holds its own index, so a row pointer tells which word it stands on. The
// plane keeps a pointer into bits, so the vector must outlive the plane, and a second call with
// another size resizes the storage under the first plane.
DLRenderPlane tilePlane(std::vector<uint32_t>& bits, int wordsPerRow, int rows, int xStep, int originY = 0) {
  DLRenderPlane p{};
  bits.assign(size_t(wordsPerRow) * rows, 0);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint32_t(i);
  p.tile.tileBits.data = bits.data();
  p.tile.tileBits.rowBytes = wordsPerRow * 4;
  p.tile.originY = originY;
  DLRenderTileSetup1(&p, wordsPerRow * 32, rows, xStep, nullptr);
  return p;
}

TEST(RenderSeek, RowAboveTheOriginAndSteppingOn) {
  std::vector<uint32_t> bits;
  DLRenderPlane p = tilePlane(bits, 2, 8, 32);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek1Pow2);
  // Row -1 is the last row of the repetition above the origin: floor(-1 / 8) = -1 gives row index
  // -1 + 8 = 7, shift -1 * 32 and row start 7 * 2 = word 14.
  EXPECT_EQ(p.tile.seek(&p, -1, 0, 1), 1);
  EXPECT_EQ(p.tile.rowIndex, 7);
  EXPECT_EQ(p.tile.xShift, -32);
  EXPECT_EQ(p.tile.row, bits.data() + 14);
  EXPECT_EQ(p.tile.phase, 1);  // (0 - (-1)) mod 2
  p.tile.seek(&p, 0, 0, 1);
  const DLRenderTile stepped = p.tile;
  // Refilling bits at the same size keeps its storage, so p's row pointer stays valid and can be
  // compared with q's.
  DLRenderPlane q = tilePlane(bits, 2, 8, 32);
  // A current row far from 0 rules out a step from a neighbouring row, so q's state serves as the
  // reference for the stepped one.
  q.tile.curY = 99;
  q.tile.seek(&q, 0, 0, 1);
  EXPECT_EQ(stepped.rowIndex, q.tile.rowIndex);
  EXPECT_EQ(stepped.xShift, q.tile.xShift);
  EXPECT_EQ(stepped.row, q.tile.row);
  EXPECT_EQ(stepped.phase, q.tile.phase);
  EXPECT_EQ(stepped.rowIndex, 0);
  EXPECT_EQ(stepped.xShift, 0);
}

TEST(RenderSeek, ModuloSeeksAndPhase) {
  std::vector<uint32_t> bits;
  // Three words wide, shift 64: a span at word 0 gets phase 1 (-2 mod 3).
  DLRenderPlane p = tilePlane(bits, 3, 5, 64);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek1);
  p.tile.seek(&p, 5, 0, 1);
  EXPECT_EQ(p.tile.xShift, 64);
  EXPECT_EQ(p.tile.phase, 1);
  // Seeking the same row again keeps the row and recomputes the phase.
  uint32_t* row = p.tile.row;
  p.tile.seek(&p, 5, 2, 1);
  EXPECT_EQ(p.tile.row, row);
  EXPECT_EQ(p.tile.phase, 0);
  // Every row from -20 to 20, jumped to or stepped into, agrees with the formula.
  for (int y = -20; y <= 20; ++y) {
    p.tile.seek(&p, y, 4, 1);
    // C++ division truncates toward zero, so the remainder is first made non-negative to get a
    // floor. For y = -1 it is 4, q = (-1 - 4) / 5 = -1, the row index is 4, the shift -64 and the
    // phase (4 + 2) mod 3 = 0.
    const int64_t t = y, q = (t - (((t % 5) + 5) % 5)) / 5;
    EXPECT_EQ(p.tile.rowIndex, int(t - q * 5));
    EXPECT_EQ(p.tile.xShift, int(q * 64));
    EXPECT_EQ(p.tile.row, bits.data() + 3 * (t - q * 5));
    EXPECT_EQ(p.tile.phase, (((4 - (q * 64 >> 5)) % 3) + 3) % 3);
  }
  // This call shrinks and refills bits, so p must not be used from here on.
  DLRenderPlane n = tilePlane(bits, 1, 3, 0);
  EXPECT_EQ(n.tile.seek, DLRenderTileSeekNarrow);
  n.tile.seek(&n, -4, 7, 1);
  EXPECT_EQ(n.tile.rowIndex, 2);
  EXPECT_EQ(n.tile.phase, 0);
}

// DLRenderScaleMaskRow against a per-pixel stepper, with a guard word after
// ceil(b / 32) target words and source arrays sized to the word of pixel a - 1.
TEST(RenderScale, MatchesStepperAndStaysInBounds) {
  std::mt19937 rng(3);
  for (int a = 1; a <= 70; ++a)
    for (int b : {a, a + 1, 2 * a, 3 * a, 4 * a, 5 * a / 2 + 1, 7 * a}) {
      const int srcWords = (a + 31) / 32;
      std::unique_ptr<uint32_t[]> src(new uint32_t[srcWords]);
      for (int i = 0; i < srcWords; ++i) src[i] = rng();
      const int outWords = (b + 31) / 32;
      std::vector<uint32_t> dst(outWords + 1, 0x77777777u);
      DLRenderScaleMaskRow(a, src.get(), b, dst.data());
      ASSERT_EQ(dst[outWords], 0x77777777u) << a << " -> " << b;
      auto bit = [&](const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1; };
      for (int p = 0; p < b; ++p) {
        int s;
        // The choice goes by value, not by place in the list: for a = 1, a + 1 is 2a and 5a/2 + 1
        // is 3a. With a whole factor each source pixel repeats, so in 5 to 15 target pixels 3 to 5
        // come from source pixel 1.
        if (b == 2 * a || b == 3 * a || b == 4 * a) {
          s = p / (b / a);
        } else {
          // The stepper: d starts at b - a/2; after each pixel d -= a, and on
          // a negative d, d += b and the source advances.
          int64_t d = b - a / 2;
          s = 0;
          // The stepper is replayed from the start for each target pixel, so the expected value
          // depends on nothing carried over from the pixel before.
          for (int k = 0; k < p; ++k) {
            d -= a;
            if (d < 0) d += b, s = std::min(s + 1, a - 1);
          }
        }
        ASSERT_EQ(bit(dst.data(), p), bit(src.get(), s)) << a << " -> " << b << " pixel " << p;
      }
    }
}

TEST(RenderScale, Examples) {
  const uint32_t five = 0x60000000u;  // pixels 1 and 2 of a 5-pixel row
  uint32_t out[2] = {0, 0x12345678u};
  DLRenderScaleMaskRow(5, &five, 15, out);
  EXPECT_EQ(out[0] & 0xFFFE0000u, 0x1F800000u);  // pixels 3 to 8
  EXPECT_EQ(out[1], 0x12345678u);
  const uint32_t two = 0x40000000u;  // pixel 1
  // d starts at 5 - 1 = 4 and goes to 2, 0, then -2, which becomes 3 as the source moves on.
  // Target pixels 0 to 2 therefore show source pixel 0, and 3 and 4 show source pixel 1.
  DLRenderScaleMaskRow(2, &two, 5, out);
  EXPECT_EQ(out[0] & 0xF8000000u, 0x18000000u);  // 0, 0, 0, 1, 1
}

TEST(RenderRamp, RowsWithoutScreenVaryOnlyWithDy) {
  DLRenderPlane p{};
  std::vector<uint32_t> buf(4, 0);
  p.tile.row = buf.data();
  p.tile.rampBase[0] = 100 << 16;
  p.tile.rampDx[0] = 1 << 16;
  EXPECT_EQ(DLRenderRampRow1(&p, 0, 0, 2), 0);
  // Level 128 is reached at pixel 28.
  EXPECT_EQ(buf[0], 0x0000000Fu);
  EXPECT_EQ(buf[1], ~0u);
  // The smallest non-zero dy, 1/65536 of a level per row, is enough for the answer 1, rows that
  // vary.
  p.tile.rampDy[0] = 1;
  EXPECT_EQ(DLRenderRampRow1(&p, 0, 0, 1), 1);
}

class RenderRefs : public RenderTest {};

TEST_F(RenderRefs, SetHalftoneTakesScreensFromTheHalftoneObject) {
  ScreenHolder scr(4, 4, bayer4());
  Band band(0, 0, 32, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  TestRMData rm{};
  rm.data.header.refCount = 2;  // the test keeps one
  rm.data.colorFormat = 0;      // 1 bit, one component
  rm.conv[0].description.screen = scr.get();
  // The call uses up one reference to the object even when it changes no screen or fails; setting
  // the count to 2 before each call leaves the test its own.
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 0);
  EXPECT_EQ(rm.data.header.refCount, 1);
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->planes[0].screen, scr.get());
  EXPECT_EQ(scr.refs(), 2);
  // 8 bits per component: the screens stay.
  rm.data.header.refCount = 2;
  rm.data.colorFormat = 0x1C7;
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 0);
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->planes[0].screen, scr.get());
  EXPECT_EQ(rm.data.header.refCount, 1);
  // A failing kind-9 query gives 20 and still releases the object.
  rm.data.header.refCount = 2;
  rm.data.colorFormat = 0;
  rm.fail = true;
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 20);
  EXPECT_EQ(rm.data.header.refCount, 1);
  EXPECT_EQ(d->operations.DLSetHalftone(d, nullptr), 0);
  CoreRefRelease(d);
  EXPECT_EQ(scr.refs(), 1);
}

// DLSetScreens, DLPushClip and DLSetPattern take over the references they are given. The renderer
// is destroyed with its screens, both clips and the pattern still set, and each count read
// afterwards must be back at 1.
TEST_F(RenderRefs, EverythingHandedInComesBackAtDestroy) {
  ScreenHolder scr(4, 4, bayer4());
  TileSource src{8, 4, [](int x, int) { return uint8_t(x * 30); }, [](int x, int) { return x != 3; }};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  Band band(0, 0, 96, 32, true);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  setColour(d, 100);
  EXPECT_EQ(scr.cellRefs(100), 2);
  DLClip* c1 = makeClip(&ctx_, 0, 0, 50, 50, [](int x, int) { return x % 2; });
  DLClip* c2 = makeClip(&ctx_, 5, 5, 50, 50);
  // The extra reference lets the test read c1's count after the renderer is gone; c2 has none, so
  // it must not be touched after the push.
  CoreRefAddRef(c1);
  d->operations.DLPushClip(d, c1);
  d->operations.DLPushClip(d, c2);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  d->operations.DLFillRect(d, 0, 0, 95, 31);
  const uint8_t base = 10;
  const int32_t dx[1] = {1 << 12}, dy[1] = {0};
  d->operations.DLSetColorRamp(d, 0, 0, dx, dy, &base);
  d->operations.DLFillRect(d, 0, 0, 95, 31);
  // The ramp took the pattern's place as the colour, so the pattern is set again to be in use when
  // the renderer is destroyed.
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  CoreRefRelease(d);
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
  EXPECT_EQ(scr.cellRefs(100), 1);
  EXPECT_EQ(pat->base.refCount, 1);
  for (const DLTileCache* c = pat->chain; c; c = c->next) EXPECT_EQ(c->base.refCount, 1);
  EXPECT_EQ(c1->base.refCount, 1);
  CoreRefRelease(c1);
  CoreRefRelease(pat);
}

TEST_F(RenderRefs, RejectsRastersItCannotPaint) {
  Band band(0, 0, 64, 4);
  // Sixty-four 1-bit pixels need 8 bytes a row.
  band.ras.raster.planes[0].rowBytes = 4;  // shorter than a band row
  EXPECT_EQ(DLRenderCreate(state(), &band.ras.raster, 0), nullptr);
  Band empty(0, 0, 64, 4);
  empty.ras.raster.planes[0].data = nullptr;
  EXPECT_EQ(DLRenderCreate(state(), &empty.ras.raster, 0), nullptr);
  EXPECT_EQ(DLRenderCreate(state(), nullptr, 0), nullptr);
}

TEST_F(RenderRefs, OutOfMemoryGivesNullAndLeavesTheMaskBufferAlone) {
  std::vector<uint32_t> buf(4, ~0u);
  KeshHeapFailAfter(ctx_.heap, 0);
  PMSetNoFatal(&ctx_, 1);
  EXPECT_EQ(DLRenderCreateMask(state(), 0, 0, 32, 4, buf.data()), nullptr);
  KeshHeapFailAfter(ctx_.heap, -1);
  for (uint32_t w : buf) EXPECT_EQ(w, ~0u);
}

}  // namespace

namespace {

TEST_F(RenderRefs, ScreensAfterARampReapplyTheRamp) {
  ScreenHolder scr(4, 4, bayer4());
  Band band(0, 0, 64, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  const uint8_t base = 20;
  const int32_t dx[1] = {3 << 16}, dy[1] = {1 << 16};
  d->operations.DLSetColorRamp(d, 5, 0, dx, dy, &base);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  DLRender* r = reinterpret_cast<DLRender*>(d);
  EXPECT_EQ(r->lastColourCall, 3);
  EXPECT_EQ(r->planes[0].tile.seek, DLRenderRampRow1);
  // With a screen the ramp row always reports rows that vary.
  EXPECT_EQ(r->planes[0].tile.seek(&r->planes[0], 0, 0, 2), 1);
  d->operations.DLFillRect(d, 0, 0, 63, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; ++x) {
      // The ramp is anchored at x = 5, so levels run from 20 - 15 = 5 at (0, 0) to 20 + 58 * 3 + 3
      // = 197 at (63, 3); the screen then decides each pixel's ink from its level.
      const int64_t v = (int64_t(20) << 16) + int64_t(x - 5) * (3 << 16) + int64_t(y) * (1 << 16);
      const int level = int(std::clamp<int64_t>((v + 0x8000) >> 16, 0, 255));
      ASSERT_EQ(band.at(x, y), scr.s->ink(level, x, y)) << x << " " << y;
    }
  CoreRefRelease(d);
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
}

TEST_F(RenderRefs, UniformPageFillClearsTheCoveragePlane) {
  Band band(0, 0, 64, 4, true);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  d->operations.DLFillSpan(d, 1, 3, 40);
  EXPECT_EQ(band.cov(3, 1), 1);
  setColour(d, 0);
  d->operations.DLFillPage(d);
  for (uint32_t w : band.coverage) EXPECT_EQ(w, 0u);
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) EXPECT_EQ(band.bits[i], 0u);
  // A page fill never marks the coverage plane.
  setColour(d, 255);
  d->operations.DLFillPage(d);
  for (uint32_t w : band.coverage) EXPECT_EQ(w, 0u);
  EXPECT_EQ(band.bits[0], ~0u);
  CoreRefRelease(d);
}

int gFetches = 0;
DLStatus fetchPlane(void* owner, DLRasterPlane* plane, void* buffer) {
  ++gFetches;
  EXPECT_NE(owner, nullptr);
  // The whole plane->size is filled, so the buffer handed in must hold at least that many bytes.
  std::memset(buffer, 0xAB, size_t(plane->size));
  return 0;
}

TEST_F(RenderRefs, GetRasterProducesPlanesWithAFetchCallback) {
  Band band(0, 0, 64, 4);
  band.ras.raster.planes[0].fetch = fetchPlane;
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLRasterWith<1> req{};
  req.raster = band.ras.raster;
  // With neither data nor a fetch of its own, the request makes the renderer produce the plane
  // through the band's callback into a new buffer, which the caller then owns and frees with
  // CoreFree.
  req.raster.planes[0].data = nullptr;
  req.raster.planes[0].fetch = nullptr;
  gFetches = 0;
  ASSERT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  ASSERT_NE(req.raster.planes[0].data, nullptr);
  EXPECT_NE(req.raster.planes[0].data, band.bits.data());
  EXPECT_EQ(static_cast<uint8_t*>(req.raster.planes[0].data)[5], 0xAB);
  EXPECT_EQ(gFetches, 1);
  CoreFree(req.raster.planes[0].data);
  req.raster.planes[0].rowBytes = 12;  // no plane with these row bytes
  req.raster.planes[0].data = nullptr;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 12);
  CoreRefRelease(d);
}

}  // namespace

namespace {

TEST(RenderRows, EightBitTileRowWrapsAtTheTileWidth) {
  // A 6-pixel tile of bytes, two rows, origin (1, 0); span from word 1, 2 words.
  const uint8_t tile[2][8] = {{10, 11, 12, 13, 14, 15, 0, 0}, {20, 21, 22, 23, 24, 25, 0, 0}};
  std::vector<uint32_t> buf(4, 0xEEEEEEEEu);
  DLRenderPlane p{};
  p.tile.tileBits.data = const_cast<uint8_t*>(&tile[0][0]);
  p.tile.tileBits.rowBytes = 8;
  p.tile.rows = 2;
  p.tile.width = 6;
  p.tile.originX = 1;
  p.tile.row = buf.data();
  // Row 3 wraps to tile row 3 mod 2 = 1. Word 1 starts at pixel 4; after tile column 5 the row
  // goes on at column 0, so the two padding bytes never appear. Phase 1 is the word where the span
  // starts, and words 0 and 3 act as guards.
  EXPECT_EQ(DLRenderTileRow8B(&p, 3, 1, 2), 1);
  EXPECT_EQ(p.tile.phase, 1);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(buf.data());
  // Byte 4 of the row is pixel 4: tile column (4 - 1) mod 6 = 3 of row 1.
  const uint8_t want[8] = {23, 24, 25, 20, 21, 22, 23, 24};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[4 + i], want[i]) << i;
  EXPECT_EQ(buf[0], 0xEEEEEEEEu);
  EXPECT_EQ(buf[3], 0xEEEEEEEEu);
}

TEST(RenderRows, TwoBitPatternRowKeepsTheTopBitsOfEachByte) {
  const uint8_t tile[4] = {0x00, 0x40, 0x80, 0xFF};
  std::vector<uint32_t> buf(2, 0);
  DLRenderPlane p{};
  p.tile.tileBits.data = const_cast<uint8_t*>(tile);
  p.tile.tileBits.rowBytes = 4;
  p.tile.rows = 1;
  p.tile.width = 4;
  p.tile.row = buf.data();
  // Word 1 of 2-bit pixels starts at pixel 16, tile column 16 mod 4 = 0. The top two bits of the
  // bytes are 00, 01, 10 and 11, together 0x1B.
  EXPECT_EQ(DLRenderPatternRowThreshold2(&p, 0, 1, 1), 1);
  EXPECT_EQ(buf[1], 0x1B1B1B1Bu);  // levels 0, 1, 2, 3 repeated
  EXPECT_EQ(DLRenderPatternRowThreshold1(&p, 0, 0, 1), 1);
  EXPECT_EQ(buf[0], 0x33333333u);  // 128 and above: ink
}

}  // namespace
