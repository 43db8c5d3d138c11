// The 1-bit grey renderer against a per-pixel reference model, and the
// family's selector, mask constructor, raster access, checksum and queries.
#include <gtest/gtest.h>

#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrender.h"
#include "tests/core/render/render_fixture.h"

using namespace rt;

namespace {

// ---------------------------------------------------------------------------
// Ink convention.

TEST(RenderInk, ConversionEqualsPerBitDefinition) {
  // The expected code is built bit by bit from the definition. For 0xB8, binary 10111000, the
  // clear bits 6, 2, 1 and 0 become the set bits 1, 5, 6 and 7, which gives the 0xE2 checked
  // below.
  for (unsigned code = 0; code < 256; ++code) {
    // Operands and result complemented: ink(P, S, D) = NOT code(NOT P, NOT S, NOT D).
    unsigned want = 0;
    for (unsigned i = 0; i < 8; ++i) {
      // A code's bit number is P, S and D read as a 3-bit index, so complementing the three
      // operands turns index i into 7 - i. The negated test that follows complements the result.
      const unsigned inv = 7 - i;
      if (!((code >> inv) & 1)) want |= 1u << i;
    }
    EXPECT_EQ(DLRenderInkCode(uint8_t(code)), want) << code;
    // Complementing operands and result twice cancels out, so the conversion has to be its own
    // inverse.
    EXPECT_EQ(DLRenderInkCode(DLRenderInkCode(uint8_t(code))), code);
  }
  EXPECT_EQ(DLRenderInkCode(0xB8), 0xE2);
  EXPECT_EQ(DLRenderInkCode(0x00), 0xFF);
  EXPECT_EQ(DLRenderInkCode(0x66), 0x99);
  // Codes that copy one operand unchanged (S, P and D here) survive the conversion, because the
  // two complements meet on the same operand.
  EXPECT_EQ(DLRenderInkCode(0xCC), 0xCC);
  EXPECT_EQ(DLRenderInkCode(0xF0), 0xF0);
  EXPECT_EQ(DLRenderInkCode(0xAA), 0xAA);
}

// A carry array for a run at y with `rows` rows, bits set on the given rows;
// exact size so that ASan reports any read past it.
struct Carry {
  std::unique_ptr<uint8_t[]> bytes;
  int n;
  // The rows in setRows are device rows and must lie inside the run: they index the exact-size
  // array without a bounds check.
  Carry(int y, int rows, std::vector<int> setRows) {
    n = DLCarryBytes(y, rows);
    bytes.reset(new uint8_t[n > 0 ? n : 1]);
    std::memset(bytes.get(), 0, size_t(n > 0 ? n : 1));
    // Bytes are aligned to multiples of eight device rows, not to the start of the run, with the
    // lowest row in the lowest bit. For a run at 126, row 126 is bit 6 of byte 0 and row 128 is
    // bit 0 of byte 1. The shifts round down, so negative rows work too.
    for (int r : setRows) bytes[(r >> 3) - (y >> 3)] |= uint8_t(1u << (r & 7));
  }
  // A run that needs no carry bytes passes null, although one byte was allocated to keep the
  // constructor simple.
  const uint8_t* get() const { return n > 0 ? bytes.get() : nullptr; }
};

// The primitives every case draws.
struct Prims {
  Carry c1{118, 20, {118, 120, 122}};  // starts 10 rows above a band at 128
  // Used for both edges of its run, so left and right take the same extra pixel on the same rows.
  Carry c2{130, 12, {131, 132, 135, 137}};
  // Eight carries in consecutive rows that straddle a byte boundary: rows 140 to 143 are in the
  // first byte, 144 to 147 in the second.
  Carry c3{140, 9, {140, 141, 142, 143, 144, 145, 146, 147}};
  // Starts five rows above the clip box at 131 (and two above the band): the
  // carries of the skipped rows 128 to 130 share the byte of row 131.
  Carry c4{126, 14, {126, 128, 129, 130, 133}};
  // This list and the model's list below must stay in step, in the same order, since codes that
  // read the destination depend on what was drawn before. The calls missing from the model's list
  // are those expected to draw nothing: the empty span, the span below the band and the run of no
  // rows.
  void draw(DLDevice* d) {
    auto& s = d->operations;
    s.DLFillSpan(d, 130, 3, 3);      // one pixel
    s.DLFillSpan(d, 131, 5, 29);     // inside one word
    s.DLFillSpan(d, 132, 32, 95);    // whole words
    s.DLFillSpan(d, 133, 20, 90);    // three words, partial edges
    s.DLFillSpan(d, 134, 90, 80);    // empty
    s.DLFillSpan(d, 135, -50, 500);  // beyond the band
    s.DLFillSpan(d, 500, 0, 10);     // below the band
    s.DLFillRect(d, 10, 136, 40, 140);
    s.DLFillRect(d, -10, 120, 200, 129);  // clamped on all sides
    s.DLFillRect(d, 60, 150, 99, 167);
    s.DLFillTrapezoids(d, 118, 10, 50, 20, 0, 1, c1.get(), nullptr);
    s.DLFillTrapezoids(d, 130, 60, 62, 12, -2, 1, c2.get(), c2.get());
    // The gap between the edges starts at 10 and shrinks by 5 a row before carries, so the edges
    // meet after two rows, well inside the nine-row run.
    s.DLFillTrapezoids(d, 140, 20, 30, 9, 3, -2, c3.get(), nullptr);  // edges cross
    s.DLFillTrapezoids(d, 150, 0, 99, 0, 0, 0, nullptr, nullptr);     // no rows
    s.DLFillTrapezoids(d, 151, 1, 70, 1, 5, 5, nullptr, nullptr);     // one row, no carry byte
    s.DLFillTrapezoids(d, 126, 40, 44, 14, 0, 1, c4.get(), c4.get());
  }
  void draw(Model& m) {
    m.span(130, 3, 3);
    m.span(131, 5, 29);
    m.span(132, 32, 95);
    m.span(133, 20, 90);
    m.span(135, -50, 500);
    m.rect(10, 136, 40, 140);
    m.rect(-10, 120, 200, 129);
    m.rect(60, 150, 99, 167);
    m.trap(118, 10, 50, 20, 0, 1, c1.get(), nullptr);
    m.trap(130, 60, 62, 12, -2, 1, c2.get(), c2.get());
    m.trap(140, 20, 30, 9, 3, -2, c3.get(), nullptr);
    m.trap(151, 1, 70, 1, 5, 5, nullptr, nullptr);
    m.trap(126, 40, 44, 14, 0, 1, c4.get(), c4.get());
  }
};

class K1Fill : public RenderTest {};

// Runs 19 codes, 4 colours, 3 paint modes and 3 clip choices, 684 combinations in all, each
// through a display list into a fresh band and beside it into the model.
TEST_F(K1Fill, SpansRectsAndRunsMatchTheModel) {
  const uint8_t rops[] = {0xB8, 0x00, 0xFF, 0xCC, 0xF0, 0x5A, 0x66, 0xAA, 0xE2, 0x0F,
                          0x88, 0x33, 0x55, 0xC0, 0x96, 0x1D, 0xEE, 0x11, 0x22};
  // No screen is set in this case, so the mid values are solid as well: 100 has bit 7 clear and
  // gives no ink, 200 has it set and gives full ink.
  const uint8_t colours[] = {0, 100, 200, 255};
  const int modes[] = {0, 4, 3};
  struct ClipBox {
    int x, y, w, h;
  };
  // Entry 0 is a placeholder for no clip. Entry 1 cuts through the band (x 7 to 76, y 131 to 150),
  // and entry 2 lies right of the 100-pixel band, so nothing may be drawn.
  const ClipBox clips[] = {{0, 0, 0, 0}, {7, 131, 70, 20}, {200, 0, 10, 10}};
  // The seed is fixed, but one generator runs through the whole loop, so a combination's starting
  // pixels depend on how many came before it. Cutting down the lists changes the noise seen by the
  // rest.
  std::mt19937 rng(7);
  for (uint8_t rop : rops)
    for (uint8_t colour : colours)
      for (int mode : modes)
        for (int ci = 0; ci < 3; ++ci) {
          Band band(0, 128, 100, 40);
          // Random starting pixels expose codes that read the destination. The last word of bits
          // holds no pixels and is left alone.
          for (size_t i = 0; i + 1 < band.bits.size(); ++i) band.bits[i] = rng();
          // The model has to be built after the noise is in place, because it must start from the
          // same pixels as the band.
          Model model(band);
          // Recorded as a display list, then replayed into the renderer.
          DLDevice* list = DLBuildCreate(state(), 0, &ctx_, -1, band.y, band.h);
          ASSERT_NE(list, nullptr);
          if (ci) {
            const ClipBox& c = clips[ci];
            list->operations.DLPushClip(list, makeClip(&ctx_, c.x, c.y, c.w, c.h));
            model.clipTo(c.x, c.y, c.w, c.h);
          }
          setColour(list, colour);
          setRop(list, rop);
          setPaintMode(list, mode);
          model.rop = rop;
          model.colour = colour;
          model.paintMode = mode;
          // The carry arrays belong to prims, which stays in scope until after the replay, so
          // pointers given to the list remain valid for as long as the list is used.
          Prims prims;
          prims.draw(list);
          prims.draw(model);
          DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
          ASSERT_NE(d, nullptr);
          ASSERT_EQ(DLBuildReplay(list, d, 0, DLReplayStatus), 0);
          CoreRefRelease(list);
          const std::string name = "rop" + std::to_string(rop) + "_c" + std::to_string(colour) + "_m" +
                                   std::to_string(mode) + "_clip" + std::to_string(ci);
          ASSERT_TRUE(sameImage(Image::of(band), model.im, name));
          // The image comparison covers the band's pixels; this catches writes beyond them, which
          // the primitives reaching past the edges could cause.
          ASSERT_TRUE(band.guardIntact());
          CoreRefRelease(d);
        }
}

TEST_F(K1Fill, NamedCasesFromTheFillRules) {
  // Paint mode 0, colour 0 under 0xB8 changes nothing; paint mode 4 writes zeros.
  {
    Band band(0, 0, 64, 4);
    band.fill(~0u);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    setColour(d, 0);
    d->operations.DLFillSpan(d, 1, 0, 63);
    EXPECT_EQ(band.bits[2], ~0u);
    // The slot itself must hold the do-nothing routine, a stronger check than unchanged pixels:
    // the choice is made from colour, code and paint mode together.
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderNothing");
    setPaintMode(d, 4);
    d->operations.DLFillSpan(d, 1, 0, 63);
    EXPECT_EQ(band.bits[2], 0u);
    EXPECT_EQ(band.bits[3], 0u);
    // Rows are two words long, so words 2 and 3 are row 1, and word 4, the start of row 2, must
    // still be full.
    EXPECT_EQ(band.bits[4], ~0u);
    CoreRefRelease(d);
  }
  // DL code 0x00 inks everything covered, whatever the colour.
  {
    Band band(0, 0, 64, 4);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    setColour(d, 0);
    setRop(d, 0x00);
    d->operations.DLFillRect(d, 3, 0, 40, 3);
    // Both ends of a rectangle are inclusive and pixel 0 is the top bit. Columns 3 to 40 thus
    // leave the top three bits of word 0 clear and set the top nine bits of word 1, for pixels 32
    // to 40.
    EXPECT_EQ(band.bits[0], 0x1FFFFFFFu);
    EXPECT_EQ(band.bits[1], 0xFF800000u);
    CoreRefRelease(d);
  }
  // 0xAA changes nothing and still releases what it is handed.
  {
    Band band(0, 0, 64, 4);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    setColour(d, 255);
    setRop(d, 0xAA);
    d->operations.DLFillRect(d, 0, 0, 63, 3);
    d->operations.DLFillPage(d);
    // A stack object with only the reference header filled in stands for the image. The cast holds
    // only as long as the 0xAA path reads nothing beyond that header; the count of one must drop
    // to zero, which runs countedDestroy once.
    Counted img{};
    img.base.refCount = 1;
    img.base.destroy = countedDestroy;
    d->operations.DLFillRaster(d, reinterpret_cast<DLImage*>(&img));
    Counted bm{};
    bm.base.refCount = 1;
    bm.base.destroy = countedDestroy;
    d->operations.DLFillMask(d, reinterpret_cast<DLBitmap*>(&bm), 0, 0);
    EXPECT_EQ(img.destroyed, 1);
    EXPECT_EQ(bm.destroyed, 1);
    for (size_t i = 0; i + 1 < band.bits.size(); ++i) EXPECT_EQ(band.bits[i], 0u);
    CoreRefRelease(d);
  }
}

TEST_F(K1Fill, RunStartingAboveTheClipStartsThreePixelsRight) {
  Band band(0, 128, 64, 8);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  // The three carries belong to rows above the band, so they have to be added up while those rows
  // are skipped: the left edge moves from 10 to 13, and the right edge has no carries and stays at
  // 20.
  Carry c(118, 12, {118, 120, 122});
  d->operations.DLFillTrapezoids(d, 118, 10, 20, 12, 0, 0, c.get(), nullptr);
  // Row 128 is drawn from x 13 to 20; row 129 as well; nothing else.
  EXPECT_EQ(band.bits[0], (~0u >> 13) & ~(~0u >> 21));
  EXPECT_EQ(band.bits[2], band.bits[0]);
  // The twelve rows from 118 end at 129, so row 130 must stay empty.
  EXPECT_EQ(band.bits[4], 0u);
  CoreRefRelease(d);
}

TEST_F(K1Fill, RunAboveTheOriginReadsOnlyItsCarryArray) {
  // A run at y = -1 of 27 rows with carries: floor division keeps the array
  // length and the reads in step (ASan checks the exact-size array).
  Band band(0, 0, 96, 32);
  Model model(band);
  model.colour = 255;
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  std::vector<int> rows;
  for (int r = -1; r < 25; r += 3) rows.push_back(r);
  Carry c(-1, 27, rows);
  // Rows -1 to 25 touch the byte groups -1 to 3, which is five bytes. Division that truncates
  // toward zero would put row -1 in group 0 and count only four.
  EXPECT_EQ(c.n, 5);
  d->operations.DLFillTrapezoids(d, -1, 5, 10, 27, 1, 2, c.get(), c.get());
  model.trap(-1, 5, 10, 27, 1, 2, c.get(), c.get());
  EXPECT_TRUE(sameImage(Image::of(band), model.im, "run_above_origin"));
  CoreRefRelease(d);
}

TEST_F(K1Fill, PageFillsUniformAndTwiceDoesNothing) {
  Band band(0, 0, 40, 3);
  band.fill(0x12345678u);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0x66);  // not a copy: a uniform page fill still sets every byte
  d->operations.DLFillPage(d);
  // Whole words are compared although the band is 40 pixels wide, so the page fill is expected to
  // write the padding bits of each row too.
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) EXPECT_EQ(band.bits[i], ~0u);
  // Changed directly in memory, behind the renderer's back, so that the next page fill shows
  // whether it wrote anything.
  band.bits[0] = 0;
  d->operations.DLFillPage(d);  // nothing drawn in between: nothing done
  EXPECT_EQ(band.bits[0], 0u);
  // One drawn pixel is enough to make the next page fill work again. It lies in row 1, so only the
  // page fill can restore word 0.
  d->operations.DLFillSpan(d, 1, 0, 0);
  d->operations.DLFillPage(d);
  EXPECT_EQ(band.bits[0], ~0u);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Clip bitmaps.

TEST_F(K1Fill, ClipBitmapMasksAndPopRestores) {
  // Blocks of three pixels by one row in a checkerboard, in device coordinates. The clip and the
  // model share this function, so both must ask it with the same coordinates.
  auto inside = [](int x, int y) { return ((x / 3) + y) % 2; };
  Band band(0, 64, 100, 16);
  Model model(band);
  model.colour = 255;
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK1FillSpan");
  // A clip without bits does not change the drawing methods.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 1000, 1000));
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK1FillSpan");
  d->operations.DLPushClip(d, makeClip(&ctx_, 5, 60, 80, 30, inside));
  // Clip bits switch the drawing methods to masked versions and install a routine that fetches
  // clip rows; a plain box only narrows the limits.
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK1FillSpanMasked");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderClipRow1");
  model.clipTo(5, 60, 80, 30);
  model.clipBit = inside;
  d->operations.DLFillRect(d, 0, 60, 99, 70);
  d->operations.DLFillSpan(d, 72, 3, 64);
  Carry c(73, 5, {74});
  d->operations.DLFillTrapezoids(d, 73, 10, 40, 5, 2, 3, c.get(), nullptr);
  model.rect(0, 60, 99, 70);
  model.span(72, 3, 64);
  model.trap(73, 10, 40, 5, 2, 3, c.get(), nullptr);
  EXPECT_TRUE(sameImage(Image::of(band), model.im, "clip_bitmap"));
  d->operations.DLPopClip(d);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK1FillSpan");
  // The model has no clip stack, so its state from before the push is restored by hand: no bitmap,
  // and the band's inclusive limits 0 to 99 and 64 to 79.
  model.clipBit = nullptr;
  model.cx0 = 0, model.cy0 = 64, model.cx1 = 99, model.cy1 = 79;
  // Colour 0 in paint mode 4 writes zeros, so a clip left over from the pop would show as ink
  // surviving in rows 66 and 67.
  setColour(d, 0);
  setPaintMode(d, 4);
  model.colour = 0;
  model.paintMode = 4;
  d->operations.DLFillRect(d, 0, 66, 99, 67);
  model.rect(0, 66, 99, 67);
  EXPECT_TRUE(sameImage(Image::of(band), model.im, "clip_popped"));
  d->operations.DLPopClip(d);
  d->operations.DLPopClip(d);  // empty stack: nothing
  CoreRefRelease(d);
}

TEST_F(K1Fill, EmptyClipDrawsNothing) {
  Band band(0, 0, 64, 8);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  // The corner lies inside the band, so only the zero size of the clip can stop the fills.
  d->operations.DLPushClip(d, makeClip(&ctx_, 10, 2, 0, 0));
  d->operations.DLFillRect(d, 0, 0, 63, 7);
  d->operations.DLFillSpan(d, 2, 0, 63);
  d->operations.DLFillTrapezoids(d, 0, 0, 63, 8, 0, 0, nullptr, nullptr);
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) EXPECT_EQ(band.bits[i], 0u);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Halftoned fills through the screen double.

TEST_F(K1Fill, HalftonedFillsFollowTheScreenAnchoredAtThePage) {
  ScreenHolder scr(4, 4, bayer4());
  for (int level : {0, 40, 128, 200, 255}) {
    // One band of 2h rows and two bands of h rows give the same bits.
    Band tall(0, 0, 70, 16);
    Band top(0, 0, 70, 8), bottom(0, 8, 70, 8);
    for (Band* b : {&tall, &top, &bottom}) {
      DLDevice* d = DLRenderCreate(state(), &b->ras.raster, 0);
      // Each device gets a reference of its own, which it gives back when released; the counts at
      // the end of the test rely on this.
      DLScreen* s = scr.ref();
      d->operations.DLSetScreens(d, 1, &s);
      setColour(d, uint8_t(level));
      // 0xF0 copies the pattern operand, so pixels under the threshold are written as zeros rather
      // than kept.
      setRop(d, 0xF0);
      d->operations.DLFillRect(d, 3, 0, 66, 15);
      CoreRefRelease(d);
    }
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 70; ++x) {
        const int want = (x >= 3 && x <= 66) ? scr.s->ink(level, x, y) : 0;
        ASSERT_EQ(tall.at(x, y), want) << level << " " << x << " " << y;
        ASSERT_EQ(y < 8 ? top.at(x, y) : bottom.at(x, y), want);
      }
  }
  // With the devices gone the counts must be back at one: screen, instance and cell references
  // taken while drawing have been returned.
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
  EXPECT_EQ(scr.cellRefs(40), 1);
}

TEST_F(K1Fill, CellsOfAShiftedScreenRepeatWithTheirPhase) {
  // A 3 x 2 array shifted one pixel per repeat: the cell is 96 x 2 with an x
  // shift of 32 per vertical repeat, so the cursor's phase moves every 2 rows.
  ScreenHolder scr(3, 2, {90, 170, 250, 30, 130, 210});
  scr.s->phaseShift = 1;
  for (int level : {60, 150}) {
    Band band(0, 6, 200, 20);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    DLScreen* s = scr.ref();
    d->operations.DLSetScreens(d, 1, &s);
    setColour(d, uint8_t(level));
    setRop(d, 0xF0);
    // 96 is the smallest multiple of 3 that fills whole 32-bit words. Since 32 leaves remainder 2
    // modulo 3, a shift of one whole word has the same effect on the 3-pixel pattern as one pixel
    // the other way.
    EXPECT_EQ(reinterpret_cast<DLRender*>(d)->planes[0].tile.xStep, 32);
    // The phase returns after three repeats, or six rows, so these twenty rows pass through the
    // full cycle more than three times.
    d->operations.DLFillRect(d, 5, 6, 190, 25);
    // The span redraws pixels already covered by the rectangle with a copying code, so the result
    // may change only if the phase for row 13 is worked out wrongly.
    d->operations.DLFillSpan(d, 13, 40, 100);  // a jump back to an earlier row
    for (int y = 6; y < 26; ++y)
      for (int x = 0; x < 200; ++x)
        ASSERT_EQ(band.at(x, y), (x >= 5 && x <= 190) ? scr.s->ink(level, x, y) : 0) << level << " " << x << " " << y;
    CoreRefRelease(d);
  }
}

TEST_F(K1Fill, ColourWithoutScreenIsSolidByBit7) {
  Band band(0, 0, 32, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  setColour(d, 127);
  d->operations.DLFillSpan(d, 0, 0, 31);
  setColour(d, 128);
  d->operations.DLFillSpan(d, 1, 0, 31);
  EXPECT_EQ(band.bits[0], 0u);
  EXPECT_EQ(band.bits[1], ~0u);
  CoreRefRelease(d);
}

TEST_F(K1Fill, MissingCellLeavesThePlaneFullyInked) {
  ScreenHolder scr(4, 4, bayer4());
  scr.s->failCells = true;
  Band band(0, 0, 32, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  setRop(d, 0xF0);
  setColour(d, 100);
  d->operations.DLFillSpan(d, 0, 0, 31);
  // Level 100 without a screen would give no ink, as its bit 7 is clear. Full ink therefore shows
  // the failed-cell path and not the fallback for a missing screen.
  EXPECT_EQ(band.bits[0], ~0u);
  CoreRefRelease(d);
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
}

TEST_F(K1Fill, RampRoundsToTheNearestLevel) {
  Band band(0, 0, 64, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  const uint8_t base = 127;
  // Value at x: 127 + 0.5 (x >= 32: + a little more) with dx 0 in all but the origin.
  const int32_t dx[1] = {1}, dy[1] = {0};
  // The slope is in 65536ths of a level per pixel, so the origin 32768 pixels to the left adds
  // exactly half a level at x = 0.
  d->operations.DLSetColorRamp(d, -32768, 0, dx, dy, &base);  // 127 + 32768/65536 at x = 0
  d->operations.DLFillSpan(d, 0, 0, 0);
  EXPECT_EQ(band.bits[0] >> 31, 1u);  // 127.5 rounds to 128: ink
  // The origin is now at -32112, which adds 32112/65536, just under 0.49. The value rounds to 127,
  // whose clear bit 7 means no ink.
  d->operations.DLSetColorRamp(d, -32767 + 655, 0, dx, dy, &base);  // 127.49...
  d->operations.DLFillSpan(d, 1, 0, 0);
  EXPECT_EQ(band.bits[2] >> 31, 0u);
  CoreRefRelease(d);
}

TEST_F(K1Fill, ScreensAfterColourAndPatternReapplyTheColour) {
  ScreenHolder scr(4, 4, bayer4());
  Band band(0, 0, 32, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setRop(d, 0xF0);
  setColour(d, 200);
  TileSource src{8, 4, [](int, int) { return uint8_t(0); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  // The pattern is set after the colour and replaces it as the current paint, which is the state
  // DLSetScreens then has to undo.
  d->operations.DLSetPattern(d, pat);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  // Colour 200 is back through the screen, and the pattern is gone.
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->pattern, nullptr);
  d->operations.DLFillRect(d, 0, 0, 31, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(band.at(x, y), scr.s->ink(200, x, y));
  // Count 0 removes every screen: colour 200 is solid ink again.
  d->operations.DLSetScreens(d, 0, nullptr);
  d->operations.DLFillSpan(d, 0, 0, 31);
  EXPECT_EQ(band.bits[0], ~0u);
  CoreRefRelease(d);
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(scr.instanceRefs(), 1);
  EXPECT_EQ(scr.cellRefs(200), 1);
}

// ---------------------------------------------------------------------------
// ROP select.

TEST_F(K1Fill, SelectChoosesFillersByCofactors) {
  ScreenHolder scr(4, 4, bayer4());
  Band band(0, 0, 32, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* s = scr.ref();
  d->operations.DLSetScreens(d, 1, &s);
  setColour(d, 100);  // mid-tone: mixed plane state
  // State 0 stands for a plane that is neither blank nor full. It matters here because a solid
  // colour could let simpler fillers be chosen than the tiled ones expected below.
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->colourState, 0);
  struct Case {
    uint8_t rop;
    const char* span;
    const char* mask;
  };
  // For 0xB8 the ink code 0xE2 reduces to P where S is 1 and to D where S is 0: set mask bits take
  // the pattern and clear ones keep the destination. 0xCC, 0x88 and 0xBB have equal halves, so P
  // has no effect and their fillers need no tile; 0x5A mixes P with D.
  const Case cases[] = {
      {0xB8, "DLRenderK1FillSpanCopy", "DLRenderK1FillMaskSourceTile"},  // ink 0xE2: m = 0xF0
      {0xF0, "DLRenderK1FillSpanCopy", "DLRenderK1FillMaskStencilTile"},
      {0xCC, "DLRenderK1FillSpan", "DLRenderK1FillMaskSourceMasked"},
      {0x88, "DLRenderK1FillSpan", "DLRenderK1FillMaskOr"},      // ink 0xEE
      {0xBB, "DLRenderK1FillSpan", "DLRenderK1FillMaskAndNot"},  // ink 0x22
      {0x5A, "DLRenderK1FillSpanTile", "DLRenderK1FillMaskStencilTile"},
  };
  for (const Case& c : cases) {
    setRop(d, c.rop);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), c.span) << int(c.rop);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), c.mask) << int(c.rop);
  }
  setRop(d, 0xB8);
  // The mask 0x33 picks the four results where S is 0. 0xE2 & 0x33 is 0x22, the same as D gives
  // there, so clear source bits leave the destination alone.
  setPaintMode(d, 4);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK1FillMaskSourceTile");  // e & 0x33 is 0x22
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderK1FillRasterSourceMaskedTile");
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Selector and mask constructor.

TEST_F(K1Fill, FamilyTableAndSelector) {
  struct Row {
    DLColorFormat f;
    DLDeviceType t;
    int planes, bits;
  };
  // The order matters, since each row is compared with the family table's entry of the same index.
  const Row rows[15] = {{0x0, 14, 1, 1},      {0x41, 15, 1, 2},     {0xC3, 16, 1, 4},     {0x1C7, 17, 1, 8},
                        {0x10041, 13, 1, 2},  {0x20000, 23, 3, 1},  {0x20041, 24, 3, 2},  {0x200C3, 25, 3, 4},
                        {0x201C7, 26, 3, 8},  {0x221C7, 21, 3, 8},  {0x267C7, 22, 1, 32}, {0x30000, 28, 4, 1},
                        {0x30041, 29, 4, 2},  {0x300C3, 30, 4, 4},  {0x301C7, 31, 4, 8}};
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(DLRenderFamily[i].format, rows[i].f);
    EXPECT_EQ(DLRenderFamily[i].type, rows[i].t);
    EXPECT_EQ(DLRenderFamily[i].planes, rows[i].planes);
    EXPECT_EQ(DLRenderFamily[i].bits, rows[i].bits);
  }
  Band band(0, 0, 33, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, 14);
  EXPECT_EQ(d->rop, 0xB8);
  CoreRefRelease(d);
  auto isCode = [&](DLColorFormat f) {
    for (const Row& r : rows)
      if (r.f == f) return true;
    return false;
  };
  int flipsOnCode = 0;
  for (const Row& r : rows)
    for (int bit = 0; bit < 32; ++bit) {
      // Each code is tried with each of its 32 bits flipped, 480 formats in all, so the selector
      // must compare whole codes and not just some fields.
      const DLColorFormat f = DLColorFormat(uint32_t(r.f) ^ (1u << bit));
      if (isCode(f)) {
        ++flipsOnCode;
        continue;
      }
      band.ras.raster.colorFormat = f;
      EXPECT_EQ(DLRenderCreate(state(), &band.ras.raster, 0), nullptr) << std::hex << f;
    }
  // Eleven pairs of codes differ in a single bit, such as 0x41 and 0x10041, and each pair is met
  // from both ends. A new family member changes this count.
  EXPECT_EQ(flipsOnCode, 22);
  for (DLColorFormat f : {DL_FORMAT_NONE, DLColorFormat(0x40000), DLColorFormat(0x401C7), DLColorFormat(0x70000)}) {
    band.ras.raster.colorFormat = f;
    EXPECT_EQ(DLRenderCreate(state(), &band.ras.raster, 0), nullptr);
  }
}

TEST_F(K1Fill, MaskRendererClearsItsBufferAndSetsBits) {
  // Two words a row for 33 pixels. Starting from all ones proves that creating the device clears
  // the buffer.
  std::vector<uint32_t> buf(2 * 3, 0xFFFFFFFFu);
  DLDevice* d = DLRenderCreateMask(state(), 0, 0, 33, 3, buf.data());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(reinterpret_cast<DLRender*>(d)->planes[0].plane.rowBytes, 8);
  for (uint32_t w : buf) EXPECT_EQ(w, 0u);
  d->operations.DLFillSpan(d, 1, 30, 32);
  // Pixels 30 and 31 are the two lowest bits of row 1's first word, and pixel 32 is the top bit of
  // its second.
  EXPECT_EQ(buf[2], 0x3u);
  EXPECT_EQ(buf[3], 0x80000000u);
  d->operations.DLFillRect(d, 0, 2, 0, 2);
  EXPECT_EQ(buf[4], 0x80000000u);
  CoreRefRelease(d);
}

TEST_F(K1Fill, LargeMaskBudgetsDoNotOverflow) {
  // 9000 x 8000 is 72,000,000 pixels, and times 30 that is 2,160,000,000, just above the largest
  // signed 32-bit value of 2,147,483,647. The product must be formed in 64 bits to give
  // 21,600,000.
  const int w = 9000, h = 8000;
  std::vector<uint32_t> buf(size_t((w + 31) / 32) * h);
  DLDevice* d = DLRenderCreateMask(state(), 0, 0, w, h, buf.data());
  ASSERT_NE(d, nullptr);
  DLRender* r = reinterpret_cast<DLRender*>(d);
  EXPECT_EQ(r->tileBudget, int64_t(w) * h * 30 / 100);
  EXPECT_EQ(r->coverageBudget, r->tileBudget);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Coverage plane, raster access, checksum, queries.

TEST_F(K1Fill, CoveragePlaneMarksWhatWasDrawnOnABandBelowTheTop) {
  Band band(0, 128, 64, 16, true);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  ASSERT_NE(d, nullptr);
  DLRender* r = reinterpret_cast<DLRender*>(d);
  // The coverage plane is kept apart from the colour planes and is not counted among them.
  EXPECT_EQ(r->planeCount, 1);
  ASSERT_NE(r->coverage, nullptr);
  setColour(d, 255);
  d->operations.DLPushClip(d, makeClip(&ctx_, 4, 0, 50, 1000));
  d->operations.DLFillSpan(d, 130, 0, 20);
  d->operations.DLFillRect(d, 30, 120, 70, 131);
  Carry c(140, 6, {141});
  d->operations.DLFillTrapezoids(d, 140, 10, 12, 6, 1, 1, c.get(), nullptr);
  // The band is drawn with full ink only, so the ink and coverage bits must agree at each pixel;
  // with a lighter colour they could differ.
  for (int y = 128; y < 144; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(band.cov(x, y), band.at(x, y)) << x << " " << y;
  // The comparison above would also hold if nothing were drawn or the clip were ignored, so the
  // clip's left edge at 4 is checked by itself.
  EXPECT_EQ(band.at(4, 130), 1);
  EXPECT_EQ(band.at(3, 130), 0);
  // Kind-20 planes have no record in the outer renderer.
  DLRasterWith<1> req{};
  req.raster = band.ras.raster;
  req.raster.planeCount = 1;
  req.raster.planes[0] = band.ras.raster.planes[1];
  req.raster.planes[0].data = nullptr;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 12);
  req.raster.planes[0] = band.ras.raster.planes[0];
  req.raster.planes[0].data = nullptr;
  // A null data pointer asks for the address of the renderer's own plane; a non-null one, as in
  // the next request, has the pixels copied to it.
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  EXPECT_EQ(req.raster.planes[0].data, band.bits.data());
  std::vector<uint32_t> copy(band.bits.size() - 1);
  req.raster.planes[0].data = copy.data();
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), band.bits.begin()));
  // The request must describe the same band; one at y 0 instead of 128 is refused.
  req.raster.y = 0;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 12);
  // Two planes, counting coverage, of two 4-byte words by 16 rows: 256 bytes.
  EXPECT_EQ(d->operations.DLQueryStats(d, 7), int32_t(2 * 2 * 4 * 16));
  CoreRefRelease(d);
}

TEST_F(K1Fill, Checksum) {
  Band band(0, 40, 40, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  // Zero words add nothing, not even their row number, so a blank band sums to zero wherever it
  // lies.
  EXPECT_EQ(d->operations.DLChecksum(d), 0u);
  band.bits[2 * 2] = 0x0000F000u;  // word 0 of row y = 42
  EXPECT_EQ(d->operations.DLChecksum(d), 0x0000F000u ^ 42u);
  // In a 40-pixel row only the top eight bits of the second word count. These 24 bits are all
  // masked off, leaving a zero word that adds nothing.
  band.bits[2 * 2 + 1] = 0x00FFFFFFu;  // past the band width of 40: not counted
  EXPECT_EQ(d->operations.DLChecksum(d), 0x0000F000u ^ 42u);
  band.bits[2 * 2 + 1] = 0x01000000u;  // pixel 39
  // Each non-zero word is combined with its byte offset in the row and its device row before it is
  // added: 0xF02A for the first and 0x0100002E for the second.
  EXPECT_EQ(d->operations.DLChecksum(d), (0x0000F000u ^ 42u) + (0x01000000u ^ 4u ^ 42u));
  CoreRefRelease(d);
}

TEST_F(K1Fill, QueriesAndFillMask) {
  Band band(64, 32, 128, 32);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  // A value no query here returns, so it shows that the refused queries leave the answer
  // untouched.
  int32_t answer = 77;
  EXPECT_EQ(d->operations.DLQuery(d, 8, &answer, nullptr), 28);
  EXPECT_EQ(d->operations.DLQuery(d, 2, &answer, nullptr), 13);
  EXPECT_EQ(answer, 77);
  EXPECT_EQ(d->operations.DLQuery(d, 1, &answer, nullptr), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(d->operations.DLReclaim(d, 1), 7);
  EXPECT_EQ(d->operations.DLBeginGroup(d, nullptr), d);
  setColour(d, 255);
  DLBitmap* bm = static_cast<DLBitmap*>(PDIAlloc(&ctx_, sizeof(DLBitmap), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(bm), 0, sizeof(DLBitmap));
  bm->base.refCount = 1;
  // The test never releases the bitmap itself: its one reference goes to the fill, and this frees
  // the allocation when the last reference is dropped.
  bm->base.destroy = [](void* o, void*, void*, void*) { CoreFree(o); };
  // Only the header is allocated, with no pixel data, so the fill has to work from the size alone:
  // 10 x 3 at (100, 50) covers x 100 to 109 and y 50 to 52.
  bm->width = 10;
  bm->height = 3;
  EXPECT_EQ(DLRenderFillMask(d, bm, 100, 50), 0);
  for (int y = 32; y < 64; ++y)
    for (int x = 64; x < 192; ++x)
      ASSERT_EQ(band.at(x, y), (x >= 100 && x <= 109 && y >= 50 && y <= 52) ? 1 : 0) << x << " " << y;
  CoreRefRelease(d);
}

}  // namespace
