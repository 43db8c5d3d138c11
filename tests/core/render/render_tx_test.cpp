// The object-type tag renderer: tag state, services, the ROP selection, area
// fills, mask and raster fills, the opacity-mask clip, failures, and random
// sequences against a per-pixel "last object wins" reference.
#include <random>

#include "core/render/dlrfamily.h"
#include "tests/core/render/render_tx_fixture.h"

namespace rt {
namespace {

// Drives the tag renderer through its operation table and checks the 2-bit tags it leaves in a
// band, sixteen pixels to a 32-bit word with the leftmost pixel in the top bits. A typical test
// creates a device on a band, sets paint mode, ROP, object type and clip as needed, draws, and
// compares the band with literal words or with a TagModel given the same objects. The object type
// in force at a fill decides the tag written, so type() has to come before the drawing it is meant
// for. Reference counts are watched as well: an object handed to a call must be back at count 1
// afterwards, on failure too.
class TagTest : public RenderTest {
 protected:
  // The raster handed over decides which renderer is made, so a tag band gives a tag device and an
  // 8-bit K raster, further down, a contone one. The test owns the device and ends its life with
  // CoreRefRelease.
  DLDevice* make(TagBand& b) {
    DLDevice* d = DLRenderCreate(state(), b.raster(), 0);
    EXPECT_NE(d, nullptr);
    return d;
  }
  // Both casts look at the same object and rely on the device being the leading part of the larger
  // renderer structs. They suit only devices that make() returned.
  static DLRenderTX* tx(DLDevice* d) { return reinterpret_cast<DLRenderTX*>(d); }
  static DLRender* rr(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }
  static int32_t objectType(DLDevice* d) {
    // No test sets -99 as a type, so a query that reports success without writing its answer still
    // shows up.
    int32_t v = -99;
    EXPECT_EQ(d->operations.DLQuery(d, 19, &v, nullptr), 0);
    return v;
  }
  static void type(DLDevice* d, int32_t t) { d->operations.DLSetObjectType(d, t, 0); }
};

// ---- State and services ---------------------------------------------------------

TEST_F(TagTest, ObjectTypesGiveTagsAndQueryAnswersTheType) {
  TagBand b(0, 0, 32, 2);
  DLDevice* d = make(b);
  // Types 1 to 6 give tags 2, 3, 1, 3, 3, 1, and the other numbers tried give tag 0. The query
  // must still answer the number as it was set, so 255 and -1 come back unchanged although both
  // paint tag 0.
  const struct {
    int32_t type;
    uint32_t tag;
  } cases[] = {{1, 2}, {2, 3}, {3, 1}, {4, 3}, {5, 3}, {6, 1}, {0, 0}, {7, 0}, {255, 0}, {-1, 0}};
  for (const auto& c : cases) {
    type(d, c.type);
    EXPECT_EQ(objectType(d), c.type);
    // Multiplying by 0x55555555 repeats a 2-bit tag over all sixteen pixels of a word: tag 2 gives
    // 0xAAAAAAAA and tag 3 gives 0xFFFFFFFF.
    EXPECT_EQ(rr(d)->planes[0].tile.solid, c.tag * 0x55555555u) << c.type;
    d->operations.DLFillRect(d, 0, 0, 31, 1);
    EXPECT_EQ(b.word(0, 0), c.tag * 0x55555555u) << c.type;
    // Row 1, word 1 is the far corner of the band, so together with word 0 of row 0 it shows that
    // the rectangle's right and bottom edges are inclusive.
    EXPECT_EQ(b.word(1, 1), c.tag * 0x55555555u) << c.type;
  }
  type(d, 1);
  EXPECT_EQ(rr(d)->planes[0].tile.solid, 0xAAAAAAAAu);
  // The second row buffer must follow a type change just as the tile does, before anything is
  // drawn.
  EXPECT_EQ(rr(d)->rowBuffers[1][0], 0xAAAAAAAAu);
  CoreRefRelease(d);
}

// The tags painted, by the names the renderer gives them.
TEST_F(TagTest, PaintedTagsByName) {
  TagBand b(0, 0, 32, 1);
  DLDevice* d = make(b);
  const struct {
    int32_t type;
    const char* name;
  } cases[] = {{0, "None"},  {1, "Text"},  {2, "Drawn"}, {3, "Image"}, {4, "Drawn"},
               {5, "Drawn"}, {6, "Image"}, {7, "None"},  {-3, "None"}};
  for (const auto& c : cases) {
    type(d, c.type);
    d->operations.DLFillRect(d, 0, 0, 31, 0);
    // The shift by 30 leaves the two bits of the leftmost pixel. Types 2, 4 and 5 share tag 3 and
    // therefore one name.
    EXPECT_STREQ(DLRenderTagName(b.word(0, 0) >> 30), c.name) << c.type;
  }
  CoreRefRelease(d);
}

TEST_F(TagTest, SetHalftoneSetsTheObjectTypeAndBalancesCounts) {
  TagBand b(0, 0, 16, 1);
  DLDevice* d = make(b);
  // A null halftone is accepted and leaves the type at 0.
  EXPECT_EQ(d->operations.DLSetHalftone(d, nullptr), 0);
  EXPECT_EQ(objectType(d), 0);
  ScreenHolder scr(4, 4, bayer4());
  TestRMData rm{};
  // 8 bits per component: only the object type.
  rm.data.header.refCount = 2;
  rm.data.colorFormat = 0x1C7;
  rm.data.objectType = 3;
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 0);
  EXPECT_EQ(objectType(d), 3);
  // The count was set to 2, one for the call to use up and one for the test. Ending at 1 shows a
  // single release, and it keeps the count of this stack object from reaching zero.
  EXPECT_EQ(rm.data.header.refCount, 1);
  // 1 bit: the screens go to DLSetScreens, which drops them again.
  rm.data.header.refCount = 2;
  rm.data.colorFormat = 0;
  rm.data.objectType = 1;
  rm.conv[0].description.screen = scr.get();
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 0);
  EXPECT_EQ(objectType(d), 1);
  EXPECT_EQ(rr(d)->planes[0].tile.solid, 0xAAAAAAAAu);
  // Whatever references the screen gained on its way through the listing and DLSetScreens have
  // been given back.
  EXPECT_EQ(scr.refs(), 1);
  EXPECT_EQ(rm.data.header.refCount, 1);
  // A listing that fails: 20, the type stays.
  rm.data.header.refCount = 2;
  rm.data.objectType = 2;
  rm.fail = true;
  EXPECT_EQ(d->operations.DLSetHalftone(d, &rm.data), 20);
  // The failed call asked for type 2 and the earlier type 1 is still there, so the type may change
  // only once the listing has succeeded. The data reference is used up all the same.
  EXPECT_EQ(objectType(d), 1);
  EXPECT_EQ(rm.data.header.refCount, 1);
  CoreRefRelease(d);
}

TEST_F(TagTest, CreateLeavesTheInitialSelection) {
  TagBand b(0, 0, 40, 3);
  DLDevice* d = make(b);
  EXPECT_EQ(d->type, DL_DEVICE_TAG);
  // This is the state before any drawing. Once a span or rectangle has been drawn the field reads
  // 0xF0, so the check has to come before the first fill.
  EXPECT_EQ(d->rop, 0xE2);
  EXPECT_EQ(rr(d)->inkCode, 0xE2);
  EXPECT_EQ(objectType(d), 0);
  // The slot names tell which functions are installed at the moment, so these lines pin the choice
  // made by creation alone, with no ROP, paint mode or clip set yet.
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderTXFillSpanCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RECT), "DLRenderTXFillRectCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_TRAPEZOIDS), "DLRenderTXFillTrapezoidsCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_PAGE), "DLRenderTXFillPagePat");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderTXFillMaskSrcPat");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderTXFillRasterSrcPatGated");
  // Both fetchers stay null while no clip with bits is pushed.
  EXPECT_EQ(rr(d)->rowFetcher, nullptr);
  EXPECT_EQ(rr(d)->maskRowFetcher, nullptr);
  EXPECT_EQ(d->operations.DLReclaim(d, 0), 7);
  CoreRefRelease(d);
}

TEST_F(TagTest, CreateRefusesRastersItCannotServe) {
  TagBand b(0, 0, 16, 1);
  // A raster with only a coverage plane has no tag plane.
  b.ras.raster.planes[0].kind = DL_PLANE_MASK;
  // The creator is called directly because make() expects a device and these calls must give null.
  EXPECT_EQ(DLRenderTXCreate(state(), b.raster(), 0, &ctx_), nullptr);
  // The plane kind is put back first, so the colour format is the only reason left for the next
  // refusal.
  b.ras.raster.planes[0].kind = DL_PLANE_TAG;
  b.ras.raster.colorFormat = 0x41;
  EXPECT_EQ(DLRenderTXCreate(state(), b.raster(), 0, &ctx_), nullptr);
  EXPECT_EQ(DLRenderTXCreate(state(), nullptr, 0, &ctx_), nullptr);
}

TEST_F(TagTest, ChecksumRasterAndStats) {
  {
    TagBand b(0, 5, 16, 1);
    DLDevice* d = make(b);
    EXPECT_EQ(d->operations.DLChecksum(d), 0u);
    b.words[0] = 0x55555555u;
    // A blank band at row 5 gives 0, but the word 0x55555555 gives 0x55555550, so the result is
    // not a plain sum of the words.
    EXPECT_EQ(d->operations.DLChecksum(d), 0x55555550u);
    CoreRefRelease(d);
  }
  {
    // Pixels 5-15 of the last word are not the band's.
    TagBand b(0, 0, 5, 1);
    DLDevice* d = make(b);
    b.words[0] = 0x003FFFFFu;
    EXPECT_EQ(d->operations.DLChecksum(d), 0u);
    b.words[0] = 0x00FFFFFFu;
    // Five pixels fill the top ten bits of the word. Pixel 4 sits in bits 22 and 23, so of
    // 0x00FFFFFF only 0x00C00000 counts, while 0x003FFFFF above lies wholly in the padding and
    // counts as 0.
    EXPECT_EQ(d->operations.DLChecksum(d), 0x00C00000u);
    CoreRefRelease(d);
  }
  TagBand b(16, 8, 32, 4);
  DLDevice* d = make(b);
  DLRasterWith<1> req{};
  DLRaster* q = req.get();
  q->x = 16;
  q->y = 9;  // another box
  q->width = 32;
  q->height = 4;
  q->planeCount = 1;
  q->planes[0] = b.ras.raster.planes[0];
  // A null data pointer asks for the address of the band's own words. With a buffer set, as in the
  // copy-out case of ImageMends, the words are copied instead.
  q->planes[0].data = nullptr;
  // The request must name exactly the band's box: one row off gives 12, and the same request with
  // y 8 succeeds.
  EXPECT_EQ(d->operations.DLGetRaster(d, q), 12);
  q->y = 8;
  EXPECT_EQ(d->operations.DLGetRaster(d, q), 0);
  EXPECT_EQ(q->planes[0].data, b.words.data());
  EXPECT_EQ(d->operations.DLQueryStats(d, 7), b.ras.raster.planes[0].dataSize);
  EXPECT_EQ(d->operations.DLQueryStats(d, 3), 0);
  int32_t v = 0;
  EXPECT_EQ(d->operations.DLQuery(d, 1, &v, nullptr), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(d->operations.DLQuery(d, 42, &v, nullptr), 13);
  CoreRefRelease(d);
}

// Nothing is drawn here: the fetchers must be chosen anew by each paint mode change, clip push and
// clip pop itself. The clip row source needs clip bits, and the mask row source needs both clip
// bits and, of the two modes tried, mode 4.
TEST_F(TagTest, RowSourcesFollowPaintModeAndClipBits) {
  TagBand b(0, 0, 64, 4);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 4, [](int x, int) { return x & 1; }));
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderTXClipRow");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), "DLRenderTXClipRowAnd");
  setPaintMode(d, 1);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderTXClipRow");
  EXPECT_EQ(rr(d)->maskRowFetcher, nullptr);
  d->operations.DLPopClip(d);
  EXPECT_EQ(rr(d)->rowFetcher, nullptr);
  EXPECT_EQ(rr(d)->maskRowFetcher, nullptr);
  // Mode 4 without clip bits needs no row source, so the mode alone must not install one.
  setPaintMode(d, 4);
  EXPECT_EQ(rr(d)->rowFetcher, nullptr);
  CoreRefRelease(d);
}

// ---- Area fills -----------------------------------------------------------------------

TEST_F(TagTest, SpansWriteWholeWordsUnderEdgeMasks) {
  TagBand b(0, 0, 48, 2);
  DLDevice* d = make(b);
  type(d, 2);  // tag 3
  d->operations.DLFillSpan(d, 0, 3, 20);
  // Pixel 3 is the first one set, so three pixels of two bits stay clear on the left: a shift of
  // 6. Pixel 20 is the fifth of word 1 and leaves eleven pixels clear on its right: a shift of 22.
  EXPECT_EQ(b.word(0, 0), 0xFFFFFFFFu >> 6);
  EXPECT_EQ(b.word(0, 1), 0xFFFFFFFFu << 22);
  EXPECT_EQ(b.word(0, 2), 0u);
  d->operations.DLFillSpan(d, 1, 5, 9);
  // Both ends fall into one word, so the two edge masks must be combined: pixels 0-4 clear the top
  // 10 bits and pixels 10-15 the low 12.
  EXPECT_EQ(b.word(1, 0), (0xFFFFFFFFu >> 10) & (0xFFFFFFFFu << 12));
  // Reversed, or outside the clip box: nothing.
  d->operations.DLFillSpan(d, 1, 30, 25);
  d->operations.DLFillSpan(d, 1, 48, 60);
  d->operations.DLFillSpan(d, 2, 0, 10);
  d->operations.DLFillSpan(d, -1, 0, 10);
  EXPECT_EQ(b.word(1, 1), 0u);
  EXPECT_EQ(b.word(1, 2), 0u);
  // Drawing has replaced the ROP set at creation by 0xF0, and the calls that drew nothing have not
  // changed it back.
  EXPECT_EQ(d->rop, 0xF0);
  EXPECT_TRUE(b.guardIntact());
  CoreRefRelease(d);
}

TEST_F(TagTest, TrapezoidRunStartingAboveTheClipBox) {
  TagBand b(0, 0, 64, 16);
  DLDevice* d = make(b);
  type(d, 1);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 6, 64, 10));
  // Bits of rows before the run's first row are 0.
  const uint8_t c0[] = {0xA4, 0x3C}, c1[] = {0xFC, 0x01};
  TagModel m(0, 0, 64, 16);
  m.tag = 2;
  // The model takes inclusive corners where makeClip takes a width and height, so 0, 6, 64, 10
  // becomes right edge 63 and bottom edge 15.
  m.clip(0, 6, 63, 15, nullptr);
  d->operations.DLFillTrapezoids(d, 2, 4, 10, 9, 1, 2, c0, c1);
  m.trap(2, 4, 10, 9, 1, 2, c0, c1);
  EXPECT_TRUE(sameTags(b, m, "trap_above_clip"));
  // The first visible row: both edges advanced by 4 steps and the carries of rows 2-5.
  EXPECT_EQ(b.tag(4 + 4 + 1, 6), 0);
  EXPECT_EQ(b.tag(4 + 4 + 2, 6), 2);
  EXPECT_EQ(b.tag(10 + 8 + 4, 6), 2);
  EXPECT_EQ(b.tag(10 + 8 + 5, 6), 0);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

TEST_F(TagTest, ClipBitsLeaveUncoveredPixels) {
  TagBand b(0, 0, 64, 4);
  // The band starts with tag 1 rather than 0, so a pixel outside the clip bits that was wrongly
  // cleared shows up as well as one wrongly tagged.
  b.fill(0x55555555u);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 2);  // tag 3
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 4, [](int x, int) { return (x & 1) == 0; }));
  d->operations.DLFillRect(d, 0, 0, 63, 3);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RECT), "DLRenderTXFillRectPatClip");
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.tag(x, 2), (x & 1) ? 1 : 3) << x;
  d->operations.DLFillSpan(d, 3, 7, 7);  // one pixel, outside the clip bits
  EXPECT_EQ(b.tag(7, 3), 1);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

TEST_F(TagTest, DisplayListRopDecidesOnlyWhetherToDraw) {
  for (uint8_t code : {0x00, 0xFF, 0xCC, 0x66, 0xAA, 0xB8}) {
    TagBand b(0, 0, 32, 2);
    DLDevice* d = make(b);
    type(d, 3);
    setRop(d, code);
    d->operations.DLFillRect(d, 2, 0, 20, 0);
    d->operations.DLFillSpan(d, 1, 0, 5);
    // 0xAA is the raster operation that keeps the destination, so it must tag nothing. The other
    // codes tag the object whatever they would do to colour, even 0x00 and 0xFF, which ignore the
    // source.
    const bool drawn = code != 0xAA;
    EXPECT_EQ(b.tag(2, 0), drawn ? 1 : 0) << int(code);
    EXPECT_EQ(b.tag(5, 1), drawn ? 1 : 0) << int(code);
    EXPECT_EQ(b.tag(21, 0), 0) << int(code);
    // A code that draws is replaced by 0xF0 during the fill, while 0xAA stays in place and goes on
    // blocking the page fill below.
    EXPECT_EQ(d->rop, drawn ? 0xF0 : 0xAA) << int(code);
    // The page fill under 0xAA does nothing either.
    b.fill(0xFFFFFFFFu);
    d->operations.DLFillPage(d);
    EXPECT_EQ(b.word(0, 0), drawn ? 0u : 0xFFFFFFFFu) << int(code);
    CoreRefRelease(d);
  }
}

TEST_F(TagTest, FillPageClearsThroughTheClipAndKeepsTheType) {
  TagBand b(0, 0, 48, 4);
  b.fill(0xFFFFFFFFu);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 5);
  d->operations.DLPushClip(d, makeClip(&ctx_, 8, 1, 30, 2, [](int x, int) { return x % 3 != 0; }));
  d->operations.DLFillPage(d);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 48; ++x) {
      // The clip of 30 by 2 at (8, 1) covers columns 8-37 and rows 1-2. Inside it the page fill
      // writes tag 0 where the bits allow, and the rest keeps tag 3.
      const bool in = x >= 8 && x < 38 && y >= 1 && y < 3 && x % 3 != 0;
      EXPECT_EQ(b.tag(x, y), in ? 0 : 3) << x << "," << y;
    }
  EXPECT_EQ(objectType(d), 5);
  // The page fill writes 0 without spoiling the tile of type 5, so the next object is tagged
  // correctly with no new type call.
  EXPECT_EQ(rr(d)->planes[0].tile.solid, 0xFFFFFFFFu);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

// The same list on a blank DLRenderK8 band: its non-zero pixels are the tagged ones.
TEST_F(TagTest, CrossMemberCoverageMatchesTheContoneRenderer) {
  const int W = 96, H = 24;
  TagBand b(0, 0, W, H);
  std::vector<uint8_t> k8(size_t(W) * H + 4, 0);
  DLRasterWith<1> kr{};
  DLRaster* kras = kr.get();
  kras->width = W;
  kras->height = H;
  kras->colorFormat = 0x1C7;
  kras->planeCount = 1;
  kras->planes[0].width = W;
  kras->planes[0].height = H;
  kras->planes[0].rowBytes = W;
  kras->planes[0].size = kras->planes[0].dataSize = W * H;
  kras->planes[0].kind = DL_PLANE_K;
  kras->planes[0].data = k8.data();
  DLDevice* t = make(b);
  DLDevice* k = DLRenderCreate(state(), kras, 0);
  ASSERT_NE(k, nullptr);
  // The fixed seed gives the same list on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto R = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (DLDevice* d : {t, k}) {
    setRop(d, 0xB8);
    setPaintMode(d, 4);
    type(d, 2);
    // The colour must not be 0, or painted pixels of the K band could not be told from blank ones.
    const uint8_t c = 200;
    d->operations.DLSetColor(d, &c);
  }
  // The right edge reads from the second byte on, which leaves two bytes. That is enough: eight
  // rows starting at bit 7 at the latest end at bit 14.
  const uint8_t carry[] = {0x5A, 0xC3, 0x0F};
  for (int i = 0; i < 40; ++i) {
    const int kind = R(0, 4);
    DLClip* clipT = nullptr;
    DLClip* clipK = nullptr;
    // Each device gets a clip of its own with the same box and bits, because a pushed clip belongs
    // to the device that pops it.
    if (kind == 4) {
      const int cx = R(0, W / 2), cy = R(0, H / 2), cw = R(8, W), ch = R(4, H);
      const int s = R(1, 4);
      auto in = [s](int x, int y) { return ((x * 7 + y * 3) % (s + 1)) != 0; };
      clipT = makeClip(&ctx_, cx, cy, cw, ch, in);
      clipK = makeClip(&ctx_, cx, cy, cw, ch, in);
      t->operations.DLPushClip(t, clipT);
      k->operations.DLPushClip(k, clipK);
    }
    const int x0 = R(-10, W), x1 = R(-10, W + 10), y0 = R(-3, H), y1 = R(-3, H + 3);
    for (DLDevice* d : {t, k}) {
      switch (kind) {
        case 0: d->operations.DLFillSpan(d, y0, x0, x1); break;
        // The corners are drawn independently and may be reversed, so the two renderers must also
        // agree on what such a rectangle paints. The default case below sorts its x values to make
        // sure that plenty of real area is covered.
        case 1: d->operations.DLFillRect(d, x0, y0, x1, y1); break;
        case 2: d->operations.DLFillTrapezoids(d, y0, x0, x0 + 5, 8, 1, -1, carry, carry + 1); break;
        default: d->operations.DLFillRect(d, std::min(x0, x1), y0, std::max(x0, x1), y0 + 3); break;
      }
    }
    if (kind == 4) {
      t->operations.DLPopClip(t);
      k->operations.DLPopClip(k);
    }
  }
  // The two bands hold different values, tag 3 against shades of K, so only zero against non-zero
  // can be compared.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(b.tag(x, y) != 0, k8[size_t(y) * W + x] != 0) << x << "," << y;
  CoreRefRelease(t);
  CoreRefRelease(k);
}

// ---- Masks and images ----------------------------------------------------------------------

TEST_F(TagTest, BitmapTagsItsBitsUnderEveryCodeButAA) {
  for (uint8_t code : {0xB8, 0x00, 0xFF, 0xCC, 0x66, 0x88, 0xBB, 0xAA}) {
    TagBand b(0, 0, 64, 8);
    b.fill(0x55555555u);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    type(d, 1);
    setRop(d, code);
    TestBitmap bm(21, 5, [](int i, int j) { return (i + j) % 3 == 0; });
    EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 9, 2), 0);
    // The count is checked for 0xAA too: a fill that draws nothing must still drop the reference
    // it was handed.
    EXPECT_EQ(bm.refs(), 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool in = code != 0xAA && x >= 9 && x < 30 && y >= 2 && y < 7 && (x - 9 + y - 2) % 3 == 0;
        ASSERT_EQ(b.tag(x, y), in ? 2 : 1) << int(code) << " " << x << "," << y;
      }
    EXPECT_EQ(d->rop, code == 0xAA ? 0xAA : 0xF0);
    CoreRefRelease(d);
  }
}

TEST_F(TagTest, BitmapLeftOfTheClipBoxLinesUp) {
  TagBand b(0, 0, 128, 4);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 1);
  d->operations.DLPushClip(d, makeClip(&ctx_, 50, 0, 60, 4));
  TestBitmap bm(64, 2, [](int i, int) { return i == 40 || i == 41 || i == 63; });
  d->operations.DLFillMask(d, bm.ref(), 10, 1);
  // The clip cuts off the bitmap's first 40 columns, so reading starts inside each row. Column 40
  // lands at 10 + 40 = 50, column 41 at 51 and column 63 at 73.
  EXPECT_EQ(b.tag(50, 1), 2);
  EXPECT_EQ(b.tag(51, 2), 2);
  EXPECT_EQ(b.tag(73, 1), 2);
  EXPECT_EQ(b.tag(49, 1), 0);
  EXPECT_EQ(b.tag(52, 1), 0);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

// A band with a coverage plane: the nested 1-bit renderer sees what the tag fills pass on.
TEST_F(TagTest, CoverageRendererGetsObjectsOutsideTheClipBox) {
  TagBand b(0, 0, 64, 8);
  // The coverage plane has one bit per pixel, so 64 pixels take two words in each of the eight
  // rows. Its planes must be described before make(), which sets up the nested renderer from them.
  std::vector<uint32_t> cov(2 * 8, 0);
  b.ras.raster.planeCount = 2;
  DLRasterPlane& cp = b.ras.get()->planes[1];
  cp.width = 64;
  cp.height = 8;
  cp.rowBytes = 8;
  cp.size = cp.dataSize = 64;
  cp.kind = DL_PLANE_MASK;
  cp.data = cov.data();
  DLDevice* d = make(b);
  ASSERT_NE(rr(d)->coverage, nullptr);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 16, 8));
  TestBitmap bm(8, 2, [](int, int) { return 1; });
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 40, 3), 0);
  EXPECT_EQ(b.tag(40, 3), 0);
  // Word 1 of row 3 holds columns 32-63 and so the bitmap at 40, although the clip ends at column
  // 15 and the tag plane stays empty there.
  EXPECT_NE(cov[3 * 2 + 1], 0u);  // the coverage renderer drew it
  EXPECT_EQ(bm.refs(), 1);
  // An image with a mask plane reaches it as a raster.
  TestImage img(0, 6, 32, 2, true, 32, 2, [](int i, int) { return i >= 20; });
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 0);
  // Mask columns 20-31 are the low twelve bits of the first word, hence 0xFFF.
  EXPECT_EQ(cov[6 * 2] & 0xFFFu, 0xFFFu);
  EXPECT_EQ(img.refs(), 1);
  // With an alpha plane after the mask, the coverage renderer still gets the mask.
  TestImage alpha(0, 7, 32, 1, true, 32, 1, [](int i, int) { return i < 10; }, true, true, true);
  EXPECT_EQ(d->operations.DLFillRaster(d, alpha.ref()), 0);
  // The new mask adds its columns 0-9, the top ten bits 0xFFC00000, to the 0xFFF already in row 7.
  // Coverage gathers over objects and is not replaced.
  EXPECT_EQ(cov[7 * 2], 0xFFC00FFFu);  // bits 20-31 from the image before
  EXPECT_EQ(alpha.refs(), 1);
  EXPECT_EQ(d->operations.DLQueryStats(d, 7), b.ras.raster.planes[0].dataSize + 64);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

// One table of image cases, paint mode 4 unless stated.
TEST_F(TagTest, ImageCases) {
  struct Case {
    const char* name;
    int mode;
    bool maskPlane, maskData, colourData;
    int mw, mh;  // mask size; the image is 24 x 6 at (5, 1)
    bool clipBits;
  };
  const Case cases[] = {
      {"full mask", 4, true, true, true, 24, 6, false},
      {"no mask plane", 4, false, false, true, 0, 0, false},
      {"mask without data", 4, true, false, true, 24, 6, false},
      {"no plane with data", 4, true, false, false, 24, 6, false},
      {"half-height mask", 4, true, true, true, 24, 3, false},
      {"third-width mask", 4, true, true, true, 8, 6, false},
      {"mode 0 clip bits", 0, true, true, true, 24, 6, true},
      {"mode 1", 1, true, true, true, 24, 6, false},
      {"mode 1 clip bits", 1, true, true, true, 24, 6, true},
      {"mode 3", 3, true, true, true, 24, 6, false},
      {"mode 3 clip bits", 3, true, true, true, 24, 6, true},
      {"mode 4 clip bits", 4, true, true, true, 24, 6, true},
      {"no data clip bits", 4, true, false, false, 24, 6, true},
  };
  auto maskBit = [](int i, int j) { return (i * 5 + j * 3) % 4 != 0; };
  for (const Case& c : cases) {
    TagBand b(0, 0, 48, 8);
    b.fill(0xFFFFFFFFu);
    DLDevice* d = make(b);
    setPaintMode(d, c.mode);
    type(d, 3);
    TagModel m(0, 0, 48, 8);
    // The model starts at tag 3 like the band, so pixels that no object touches compare equal.
    m.t.assign(m.t.size(), 3);
    m.paintMode = c.mode;
    m.tag = 1;
    auto clipIn = [](int x, int y) { return (x + y) % 5 != 1; };
    if (c.clipBits) {
      d->operations.DLPushClip(d, makeClip(&ctx_, 2, 0, 40, 8, clipIn));
      m.clip(2, 0, 41, 7, clipIn);
    }
    TestImage img(5, 1, 24, 6, c.maskPlane, c.mw, c.mh, maskBit, c.colourData, c.maskData);
    const DLStatus st = d->operations.DLFillRaster(d, img.ref());
    EXPECT_EQ(st, 0) << c.name;
    // A mask plane without data counts as no mask: the whole box is painted, not skipped.
    if (!c.maskPlane || !c.maskData) {
      // The whole box: the tag, or tag 0 when no plane has data.
      const bool data = c.colourData;
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 24; ++i) m.put(5 + i, 1 + j, data ? 1 : 0);
    } else {
      // Image pixels are scaled down to mask pixels with rounding toward zero. For the 8-wide
      // mask, image column 23 reads 23 * 8 / 24 = 7, the last one.
      m.image(5, 1, 24, 6, [&](int i, int j) { return maskBit(i * c.mw / 24, j * c.mh / 6); }, true);
    }
    EXPECT_TRUE(sameTags(b, m, std::string("image ") + c.name));
    EXPECT_EQ(img.refs(), 1) << c.name;
    // The ROP left behind depends on whether the image has a mask plane at all, not on whether
    // that plane has data.
    EXPECT_EQ(d->rop, c.maskPlane ? 0xCC : 0xF0) << c.name;
    if (c.clipBits) d->operations.DLPopClip(d);
    CoreRefRelease(d);
  }
}

TEST_F(TagTest, HalfHeightMaskServesTwoRowsEach) {
  TagBand b(0, 0, 16, 8);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 1);
  // Mask row r sets pixel r only.
  TestImage img(0, 0, 16, 8, true, 16, 4, [](int i, int j) { return i == j; });
  d->operations.DLFillRaster(d, img.ref());
  // Image rows 2r and 2r + 1 both read mask row r, so row 5 has just pixel 2 tagged. The diagonal
  // mask makes a slip of a single row visible.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(b.tag(x, y), x == y / 2 ? 2 : 0) << x << "," << y;
  CoreRefRelease(d);
}

TEST_F(TagTest, TwoTagPlanesGetTheSamePixels) {
  TagBand b(0, 0, 32, 4);
  std::vector<uint32_t> second(2 * 4, 0);
  b.ras.raster.planeCount = 2;
  DLRasterPlane& p2 = b.ras.get()->planes[1];
  // The second plane copies the description of the first, kind and sizes included, and differs
  // only in its storage.
  p2 = b.ras.raster.planes[0];
  p2.data = second.data();
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 2);
  TestImage img(3, 0, 20, 4, true, 10, 2, [](int i, int j) { return (i + j) & 1; });
  d->operations.DLFillRaster(d, img.ref());
  TestBitmap bm(7, 2, [](int i, int) { return i != 3; });
  d->operations.DLFillMask(d, bm.ref(), 20, 2);
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i], b.words[i]) << i;
  // Two blank planes would also be equal, so this makes sure that something was drawn.
  EXPECT_NE(b.words[0], 0u);
  CoreRefRelease(d);
}

TEST_F(TagTest, ReadyPlaneReplacesTheTagPlane) {
  TagBand b(0, 0, 32, 2);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 4, 1));
  std::vector<uint32_t> ready = {1, 2, 3, 4};
  TestImage img(0, 0, 32, 2, true, 32, 2, [](int, int) { return 1; });
  // With these flags the image's first plane is copied word for word into the tag plane. Mask,
  // type and clip play no part: word 3 lies in row 1, outside the 4 by 1 clip, and is still
  // written.
  img.im->flags = 0x30;
  DLRasterPlane& rp = img.im->first.planes[0];
  rp.size = 16;
  rp.data = ready.data();
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 0);
  EXPECT_EQ(b.words[0], 1u);
  EXPECT_EQ(b.words[3], 4u);
  EXPECT_EQ(img.refs(), 1);
  // One word larger than the tag plane: refused, nothing copied.
  std::vector<uint32_t> big(5, 7);
  // The band has two rows of two words, 16 bytes in all, so 20 is the first whole-word size that
  // does not fit.
  rp.size = 20;
  rp.data = big.data();
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 12);
  EXPECT_EQ(b.words[0], 1u);
  EXPECT_EQ(img.refs(), 1);
  EXPECT_TRUE(b.guardIntact());
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

TEST_F(TagTest, PaintModeZeroBitmapOutsideTheClipBox) {
  TagBand b(0, 0, 32, 4);
  DLDevice* d = make(b);
  type(d, 1);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 8, 4));
  TestBitmap bm(4, 2, [](int, int) { return 1; });
  // The paint mode is left as creation set it. A bitmap wholly outside the clip is no error, and
  // its reference is dropped as usual.
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 20, 1), 0);
  EXPECT_EQ(b.tag(20, 1), 0);
  EXPECT_EQ(bm.refs(), 1);
  d->operations.DLPopClip(d);
  CoreRefRelease(d);
}

// ---- Opacity mask ---------------------------------------------------------------------------

DLOpacityMask* makeMask(PMContext* mem, int x, int y, int w, int h, const std::function<int(int, int)>& in,
                        DLColorFormat format = 0) {
  DLOpacityMask* m = static_cast<DLOpacityMask*>(PDIAlloc(mem, DLImageBytes(1), PM_CLASS_DISPLAY, PM_HERE));
  // The block is cleared before the header is written, so fields not set below are zero. The
  // header then gives it one reference and the function that will free it.
  std::memset(static_cast<void*>(m), 0, DLImageBytes(1));
  m->base = {1, DLImageFree};
  DLClip* c = makeClip(mem, x, y, w, h, in);
  std::memcpy(static_cast<void*>(&m->raster), &c->raster, DLRasterBytes(1));
  // The copied raster now points at the same bits as the clip. Clearing the clip's pointer hands
  // them to the mask alone; without this, releasing the clip would free them while the mask still
  // uses them.
  c->raster.planes[0].data = nullptr;
  CoreRefRelease(c);
  // Only the label changes and the bits stay 1-bit. That is enough for a mask whose one purpose is
  // to be refused.
  m->raster.colorFormat = format;
  return m;
}

TEST_F(TagTest, OpacityMaskLimitsImagesAsTheMaskClip) {
  TagBand b(0, 0, 64, 8);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 3);
  auto opaque = [](int x, int) { return x >= 20 && x < 40; };
  // Two masks or an 8-bit one: 18.
  DLOpacityMask* two[2] = {makeMask(&ctx_, 0, 0, 64, 8, opaque), makeMask(&ctx_, 0, 0, 64, 8, opaque)};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, two, 2, 0), 18);
  DLOpacityMask* eight[1] = {makeMask(&ctx_, 0, 0, 64, 8, opaque, 0x1C7)};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, eight, 1, 0), 18);
  EXPECT_EQ(d->clipTop, nullptr);
  // A clip is pushed: the mask is kept and waits for a raster fill on an empty stack.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 8));
  DLOpacityMask* one[1] = {makeMask(&ctx_, 0, 0, 64, 8, opaque)};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, one, 1, 0), 0);
  // The call succeeds although the mask is not in use yet: 0 here means that it is kept but not on
  // the clip stack.
  EXPECT_EQ(tx(d)->maskClip, 0);
  d->operations.DLPopClip(d);
  auto maskBit = [](int i, int j) { return (i + j) % 2 == 0; };
  TestImage img(10, 0, 40, 8, true, 40, 8, maskBit);
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 0);
  EXPECT_EQ(tx(d)->maskClip, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) {
      // A pixel must lie in the opaque columns 20-39 and under a set image mask bit. The mask
      // pattern counts from the image's left edge at 10, not from the opacity mask.
      const bool in = x >= 20 && x < 40 && (x - 10 + y) % 2 == 0;
      ASSERT_EQ(b.tag(x, y), in ? 1 : 0) << x << "," << y;
    }
  // Later images likewise; area fills too, while the mask clip stays.
  type(d, 1);
  TestImage img2(0, 0, 64, 2, true, 64, 2, [](int, int) { return 1; });
  d->operations.DLFillRaster(d, img2.ref());
  EXPECT_EQ(b.tag(19, 0), 0);
  EXPECT_EQ(b.tag(20, 0), 2);
  // A clip pushed replaces the mask clip; after its pop fills are unmasked.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 8));
  EXPECT_EQ(tx(d)->maskClip, 0);
  d->operations.DLPopClip(d);
  EXPECT_EQ(d->clipTop, nullptr);
  // The kept mask comes back only with a raster fill. A span on the empty stack does not push it,
  // so column 0 is tagged.
  d->operations.DLFillSpan(d, 7, 0, 63);
  EXPECT_EQ(b.tag(0, 7), 2);
  EXPECT_EQ(img.refs(), 1);
  EXPECT_EQ(img2.refs(), 1);
  // No mask: the kept bits go.
  DLOpacityMask* none[1] = {nullptr};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, none, 1, 0), 0);
  // One null entry clears the kept mask, so later images have nothing left to push.
  EXPECT_EQ(tx(d)->keptMask.planes[0].data, nullptr);
  CoreRefRelease(d);
}

TEST_F(TagTest, OpacityMaskOnAnEmptyStackIsPushedAtOnceAndDroppedWithTheRenderer) {
  TagBand b(0, 0, 32, 4);
  DLDevice* d = make(b);
  DLOpacityMask* one[1] = {makeMask(&ctx_, 0, 0, 32, 4, [](int x, int) { return x < 8; })};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, one, 1, 0), 0);
  EXPECT_EQ(tx(d)->maskClip, 1);
  type(d, 2);
  d->operations.DLFillRect(d, 0, 0, 31, 3);
  EXPECT_EQ(b.tag(7, 2), 3);
  EXPECT_EQ(b.tag(8, 2), 0);
  // An unbalanced pop drops the mask clip only.
  d->operations.DLPopClip(d);
  EXPECT_EQ(tx(d)->maskClip, 0);
  d->operations.DLFillRect(d, 0, 0, 31, 3);
  EXPECT_EQ(b.tag(8, 2), 3);
  // Pushed again for the next image, and freed with the renderer.
  TestImage img(0, 0, 8, 1, false, 0, 0, nullptr);
  d->operations.DLFillRaster(d, img.ref());
  EXPECT_EQ(tx(d)->maskClip, 1);
  // The mask clip is still on the stack at this point, so releasing the renderer has to free it
  // together with the kept bits.
  CoreRefRelease(d);
  EXPECT_EQ(img.refs(), 1);
}

// ---- Failures and bad input -----------------------------------------------------------------

TEST_F(TagTest, FailingProducersAndAllocations) {
  TagBand b(0, 0, 32, 4);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  type(d, 1);
  // A producer that fails: 5, nothing tagged, the bitmap dropped.
  TestBitmap bm(8, 2, [](int, int) { return 1; });
  // A bitmap producer reports failure with 0 and success with 1.
  bm.bm.fill = [](DLBitmap*, void*, int32_t) -> int32_t { return 0; };
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 0, 0), 5);
  EXPECT_EQ(bm.refs(), 1);
  // A producer that works.
  bm.bm.fill = [](DLBitmap* o, void* buf, int32_t size) -> int32_t {
    std::memcpy(buf, o->bits, size_t(size));
    return 1;
  };
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 0, 0), 0);
  EXPECT_EQ(b.tag(7, 1), 2);
  // A mask plane whose fetch fails.
  TestImage img(0, 2, 16, 2, true, 16, 2, [](int, int) { return 1; });
  // A plane fetch uses the opposite sense to the bitmap producer: it returns a status, so 1 is the
  // failure and 0 the success.
  img.plane(1).fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 1; };
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 5);
  EXPECT_EQ(b.tag(0, 2), 0);
  EXPECT_EQ(img.refs(), 1);
  // Out of memory for the copies: 3, nothing tagged.
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 16, 2), 3);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(b.tag(16, 2), 0);
  // The fetch now works, so the shortage of memory is the only thing left that can make this fill
  // fail.
  img.plane(1).fetch = [](void*, DLRasterPlane* p, void* buf) -> DLStatus {
    std::memset(buf, 0xFF, size_t(p->size));
    return 0;
  };
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 3);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(b.tag(0, 2), 0);
  // The mask clip cannot be made: 3, the image dropped.
  DLOpacityMask* one[1] = {makeMask(&ctx_, 0, 0, 32, 4, [](int, int) { return 1; })};
  // The clip is pushed first so that the mask is only kept. Making the mask clip is thereby put
  // off until the raster fill, where the allocation can be made to fail.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 32, 4));
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, one, 1, 0), 0);
  d->operations.DLPopClip(d);
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 3);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(tx(d)->maskClip, 0);
  EXPECT_EQ(d->clipTop, nullptr);
  EXPECT_EQ(img.refs(), 1);
  EXPECT_EQ(bm.refs(), 1);
  EXPECT_EQ(b.tag(0, 3), 0);
  CoreRefRelease(d);
}

TEST_F(TagTest, ImageMends) {
  // Three times the band's width, with a mask a third of its width.
  {
    TagBand b(0, 0, 32, 4);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    type(d, 1);
    TestImage img(-40, 0, 96, 4, true, 32, 4, [](int i, int) { return i % 2; });
    EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 0);
    // Band column 0 is image column 40, and each mask column serves three image columns: 40 / 3 =
    // 13 is odd, so the pixel is tagged.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(b.tag(x, 1), ((x + 40) / 3) % 2 ? 2 : 0) << x;
    EXPECT_TRUE(b.guardIntact());
    CoreRefRelease(d);
  }
  // Clipped at top and left, with a scaled mask: the mask lines up with the image.
  {
    TagBand b(0, 0, 64, 16);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    type(d, 1);
    d->operations.DLPushClip(d, makeClip(&ctx_, 13, 5, 40, 10));
    auto bit = [](int i, int j) { return (i * 3 + j) % 5 < 2; };
    // The first visible pixel (13, 5) is image pixel (9, 3) and mask bit (3, 1). Image row 3 is
    // the second of the two rows that mask row 1 serves, so the scaling has to start in the middle
    // of a pair.
    TestImage img(4, 2, 36, 12, true, 12, 6, bit);
    d->operations.DLFillRaster(d, img.ref());
    TagModel m(0, 0, 64, 16);
    m.clip(13, 5, 52, 14, nullptr);
    m.tag = 2;
    m.paintMode = 4;
    m.image(4, 2, 36, 12, [&](int i, int j) { return bit(i / 3, j / 2); }, true);
    EXPECT_TRUE(sameTags(b, m, "clipped scaled mask"));
    d->operations.DLPopClip(d);
    CoreRefRelease(d);
  }
  // A mask plane of width 0 or height 0 tags nothing.
  for (int wh : {0, 1}) {
    TagBand b(0, 0, 32, 4);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    type(d, 2);
    TestImage img(0, 0, 32, 4, true, wh ? 32 : 0, wh ? 0 : 4, [](int, int) { return 1; });
    // The plane is pointed at the mask storage because one without data would count as no mask and
    // tag the whole box.
    img.plane(1).data = img.mask.data();
    EXPECT_EQ(d->operations.DLFillRaster(d, img.ref()), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(b.word(y, 0), 0u);
    EXPECT_EQ(img.refs(), 1);
    CoreRefRelease(d);
  }
  // Clip rows count from the clip's own y.
  {
    TagBand b(0, 8, 32, 8);
    DLDevice* d = make(b);
    setPaintMode(d, 4);
    type(d, 2);
    // The clip starts at row 4 and the band at row 8, so the band's first row uses clip row 8 - 4
    // = 4. Counting from the band's top would shift the diagonal by four pixels.
    d->operations.DLPushClip(d, makeClip(&ctx_, 0, 4, 32, 12, [](int x, int y) { return x == y; }));
    d->operations.DLFillRect(d, 0, 8, 31, 15);
    for (int y = 8; y < 16; ++y)
      for (int x = 0; x < 32; ++x) EXPECT_EQ(b.tag(x, y), x == y ? 3 : 0) << x << "," << y;
    d->operations.DLPopClip(d);
    CoreRefRelease(d);
  }
  // The raster copy-out copies no more than the caller's plane holds.
  {
    TagBand b(0, 0, 32, 2);
    b.fill(0x12345678u);
    DLDevice* d = make(b);
    std::vector<uint32_t> out(3, 0xEEEEEEEEu);
    DLRasterWith<1> req{};
    DLRaster* q = req.get();
    q->width = 32;
    q->height = 2;
    q->planeCount = 1;
    q->planes[0] = b.ras.raster.planes[0];
    // The band holds four words, but the caller claims room for 8 bytes. Two words are copied, and
    // the third one in the buffer is a sentinel that must survive.
    q->planes[0].size = 8;
    q->planes[0].data = out.data();
    EXPECT_EQ(d->operations.DLGetRaster(d, q), 0);
    EXPECT_EQ(out[1], 0x12345678u);
    EXPECT_EQ(out[2], 0xEEEEEEEEu);
    CoreRefRelease(d);
  }
}

// ---- Independent reference ------------------------------------------------------------------

TEST_F(TagTest, RandomSequencesMatchLastObjectWins) {
  std::mt19937 rng(20261217);
  auto R = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int modes[] = {0, 1, 3, 4};
  // 0xAA is left out, so each of these codes draws and the model needs no notion of ROP.
  const uint8_t codes[] = {0xB8, 0x00, 0xFF, 0xCC, 0x66, 0xF0, 0x88};
  for (int round = 0; round < 80; ++round) {
    // Left edge and width are multiples of 16 pixels, which keeps the band on whole words.
    const int W = 16 * R(2, 6), H = R(4, 20), BX = 16 * R(0, 3), BY = R(0, 40);
    TagBand b(BX, BY, W, H);
    DLDevice* d = make(b);
    TagModel m(BX, BY, W, H);
    const int mode = modes[R(0, 3)];
    setPaintMode(d, mode);
    m.paintMode = mode;
    setRop(d, codes[R(0, 6)]);
    for (int op = 0; op < 25; ++op) {
      // A clip, with or without bits, now and then.
      bool clipped = false;
      if (R(0, 2) == 0) {
        const int cx = BX + R(-8, W), cy = BY + R(-3, H), cw = R(1, W + 8), ch = R(1, H + 4);
        // With 0 the function stays empty and the clip is a plain box. 1 and 2 add bits, given in
        // page coordinates to both the renderer and the model.
        const int k = R(0, 2);
        std::function<int(int, int)> in;
        if (k == 1) in = [](int x, int y) { return (x * 3 + y) % 4 != 0; };
        if (k == 2) in = [](int x, int y) { return ((x >> 2) + y) & 1; };
        d->operations.DLPushClip(d, makeClip(&ctx_, cx, cy, cw, ch, in));
        m.clip(cx, cy, cx + cw - 1, cy + ch - 1, in);
        clipped = true;
      }
      const int t = R(0, 6);
      type(d, t);
      // The model takes its tag from the renderer's own mapping, so a wrong mapping would not show
      // here. The first test of this file checks it against fixed numbers.
      m.tag = int(DLRenderTagOfType(t));
      const int kind = R(0, 6);
      const int x0 = BX + R(-20, W + 4), y0 = BY + R(-4, H + 2);
      switch (kind) {
        case 0: {
          const int x1 = x0 + R(-2, 40);
          d->operations.DLFillSpan(d, y0, x0, x1);
          // The span may end up to two pixels before its start. Such a span must paint nothing, so
          // the model is not told of it.
          if (x1 >= x0) m.rect(x0, y0, x1, y0);
          break;
        }
        case 1: {
          const int x1 = x0 + R(0, 40), y1 = y0 + R(0, 8);
          d->operations.DLFillRect(d, x0, y0, x1, y1);
          m.rect(x0, y0, x1, y1);
          break;
        }
        case 2: {
          uint8_t c0[] = {uint8_t(R(0, 255)), uint8_t(R(0, 255)), uint8_t(R(0, 255))};
          uint8_t c1[] = {uint8_t(R(0, 255)), 0x11, 0x80};
          // The arrays start at the byte of the first row; earlier rows' bits are 0.
          c0[0] = uint8_t(c0[0] & ~((1u << (y0 & 7)) - 1));
          c1[0] = uint8_t(c1[0] & ~((1u << (y0 & 7)) - 1));
          const int rows = R(1, 12), dx0 = R(-2, 2), dx1 = R(-1, 3), x1 = x0 + R(0, 10);
          d->operations.DLFillTrapezoids(d, y0, x0, x1, rows, dx0, dx1, c0, c1);
          m.trap(y0, x0, x1, rows, dx0, dx1, c0, c1);
          break;
        }
        case 3: {
          const int bw = R(1, 50), bh = R(1, 6), s = R(2, 5);
          auto bit = [s](int i, int j) { return (i * i + j) % s == 0; };
          TestBitmap bm(bw, bh, bit);
          d->operations.DLFillMask(d, bm.ref(), x0, y0);
          m.bitmap(x0, y0, bw, bh, bit);
          EXPECT_EQ(bm.refs(), 1);
          break;
        }
        default: {
          // Images with full, scaled (2x, 3x) and absent masks.
          const int scale = R(1, 3), iw = 12 * R(1, 4), ih = 6 * R(1, 3);
          const bool withMask = kind != 6;
          // A scale of 3 applies to the width only and the height is then halved, which tests
          // unequal scaling. Widths are multiples of 12 and heights of 6, so the divisions leave
          // no remainder.
          const int mw = iw / scale, mh = ih / (scale == 3 ? 2 : scale);
          auto bit = [](int i, int j) { return (i + 2 * j) % 3 != 1; };
          TestImage img(x0, y0, iw, ih, withMask, mw, withMask ? mh : 0, bit);
          d->operations.DLFillRaster(d, img.ref());
          if (withMask) m.image(x0, y0, iw, ih, [&](int i, int j) { return bit(i * mw / iw, j * mh / ih); }, true);
          else m.rect(x0, y0, x0 + iw - 1, y0 + ih - 1);
          EXPECT_EQ(img.refs(), 1);
          break;
        }
      }
      // The clip is popped after its object, so at most one is on the stack and the next step
      // starts unclipped.
      if (clipped) {
        d->operations.DLPopClip(d);
        m.unclip();
      }
      // Comparing after each object, and stopping at the first difference, names the step that
      // went wrong before later objects can paint over it.
      ASSERT_TRUE(sameTags(b, m, "random_" + std::to_string(round) + "_" + std::to_string(op)))
          << "kind " << kind << " mode " << mode;
    }
    EXPECT_TRUE(b.guardIntact());
    CoreRefRelease(d);
  }
}

}  // namespace
}  // namespace rt
