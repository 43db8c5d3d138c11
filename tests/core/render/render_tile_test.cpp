// Pattern tiles of the contone members: the tile build (expanded below the
// budget, read in place at or above it), the tile cache on the pattern, the
// coverage tile, the additive members' plane choice, the planar RGB member,
// and the row fetchers over coverage set up through DLSetPattern, all against
// a per-pixel reference of pattern space written from its definition.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"
#include "tests/core/render/render_tile_fixture.h"

using namespace rt;

namespace {

DLRender* R(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }

const std::vector<Member>& members() { return allContoneMembers(); }
const Member& member(const char* name) {
  for (const Member& m : members())
    if (std::string(m.name) == name) return m;
  return members()[0];
}

// What a pattern copy leaves at device (X, Y) of band plane i.
uint32_t expected(const Member& m, const Pat& pat, size_t i, int X, int Y, int ox, int oy, uint32_t before) {
  // A pixel outside the pattern's coverage keeps what the band held, so the before value must come
  // from a copy taken ahead of the paint.
  if (!pat.covered(X, Y, ox, oy)) return before;
  return patternPixel(m, pat, i, X, Y, ox, oy);
}

// Expanded and InPlace push the budgets to their extremes; Budget leaves the renderer's own
// limits, so the tile's size decides.
enum class Form { Expanded, InPlace, Budget };

class ContoneTiles : public RenderTest {
 protected:
  DLDevice* make(CBand& b) { return DLRenderCreate(state(), &b.ras.raster, 0); }
  // Sets the pattern at an origin, forcing the tile form; answers the status.
  DLStatus setPattern(DLDevice* d, DLBrushTile* p, int ox, int oy, Form form) {
    DLRender* r = R(d);
    // DLSetPattern picks the tile form as it builds the tile, so the budgets are changed first. A
    // tile below the budget is expanded: INT64_MAX forces that, and 0 forces reading in place.
    if (form == Form::Expanded) r->tileBudget = r->coverageBudget = INT64_MAX;
    if (form == Form::InPlace) r->tileBudget = r->coverageBudget = 0;
    // The origin goes in before the pattern, because the tile is built, and its cache entry keyed,
    // for the origin in force at that moment.
    d->operations.DLSetPatternOrigin(d, ox, oy);
    return d->operations.DLSetPattern(d, p);
  }
  // A pattern copy over the whole band in paint mode 4.
  void copyBand(DLDevice* d, const CBand& b) {
    setPaintMode(d, 4);
    setRop(d, 0xF0);
    // DLFillRect takes the last column and row inclusive, hence the - 1.
    d->operations.DLFillRect(d, b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
  }
  ::testing::AssertionResult bandIs(const Member& m, const CBand& b, const CBand& before, const Pat& pat, int ox,
                                    int oy, const std::string& what) {
    for (size_t i = 0; i < b.planes.size(); ++i)
      for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
          const uint32_t want = expected(m, pat, i, x, y, ox, oy, before.at(i, x, y));
          if (b.at(i, x, y) != want)
            return ::testing::AssertionFailure() << what << ": plane " << i << " at (" << x << ", " << y << ") got 0x"
                                                 << std::hex << b.at(i, x, y) << " want 0x" << want;
        }
    if (!b.guardsIntact()) return ::testing::AssertionFailure() << what << ": guard word overwritten";
    return ::testing::AssertionSuccess();
  }
};

// An entry is identified by format, plane kind and origin together; the same plane at another
// origin is a separate entry, because the phase is built into its pixels.
DLTileCache* entry(const DLBrushTile* t, DLColorFormat f, DLPlaneKind kind, int ox, int oy) {
  for (DLTileCache* c = t->chain; c; c = c->next)
    if (c->colorFormat == f && c->tile.kind == kind && c->originX == ox && c->originY == oy) return c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The tile build.

TEST_F(ContoneTiles, ThreeByTwoTileExpandsToTwelvePixelsWithItsPhase) {
  std::mt19937 rng(1);
  const Member& m = member("K8");
  Pat pat(&ctx_, 3, 2, 0, 0x1C7, {{DL_PLANE_K, 1}, {DL_PLANE_MASK, 0}}, rng);
  const uint8_t px[2][3] = {{10, 20, 30}, {40, 50, 60}};
  // Rows of three one-byte pixels are padded to 4 bytes, hence the stride of 4 for the pixels and
  // the one-word coverage rows alike.
  for (int y = 0; y < 2; ++y) std::memcpy(pat.planes[0].data.get() + y * 4, px[y], 3);
  const uint32_t cov = 0xA0000000u;  // pixels 0 and 2 covered
  for (int y = 0; y < 2; ++y) std::memcpy(pat.planes[1].data.get() + y * 4, &cov, 4);
  for (int ox : {0, 1}) {
    CBand b(m, 0, 0, 64, 8);
    DLDevice* d = make(b);
    ASSERT_EQ(setPattern(d, pat.give(), ox, 0, Form::Budget), 0);
    const DLTileCache* c = entry(pat.t, 0x1C7, DL_PLANE_K, ox, 0);
    ASSERT_NE(c, nullptr);
    // 0x80000000 goes with an entry that has pixel data. An entry for a missing plane holds its
    // solid value in this field instead and has no data.
    EXPECT_EQ(c->colorClass, 0x80000000u);
    // Twelve is the least common multiple of the tile's 3 pixels and the 4 pixels of a word: four
    // repeats of the tile fill three whole words, so a row can wrap at a word boundary.
    EXPECT_EQ(c->width, 12);
    EXPECT_EQ(c->height, 2);
    EXPECT_EQ(c->tile.rowBytes, 12);
    const uint8_t* t = static_cast<const uint8_t*>(c->tile.data);
    // Origin 1 moves the tile right by one: column 0 shows source pixel (0 + 3 - 1) mod 3 = 2, so
    // row 0 reads 30, 10, 20, 30 and so on. Adding 3 keeps the left operand from going negative.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(t[y * 12 + x], px[y][(x + 3 - ox) % 3]) << ox << " " << x << "," << y;
    // Coverage: a byte per pixel, with the same phase.
    const DLTileCache* cc = entry(pat.t, 0x1C7, DL_PLANE_MASK, ox, 0);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(R(d)->coverageWordsPerRow, 3);
    const uint8_t* cb = static_cast<const uint8_t*>(cc->tile.data);
    for (int x = 0; x < 12; ++x) ASSERT_EQ(cb[x], ((x + 3 - ox) % 3) != 1 ? 0xFF : 0x00) << x;
    // The seek of an expanded 12-pixel tile two rows high.
    EXPECT_EQ(R(d)->planes[0].tile.seek, DLRenderTileSeek8Pow2);
    CBand before = b;
    copyBand(d, b);
    EXPECT_TRUE(bandIs(m, b, before, pat, ox, 0, "origin " + std::to_string(ox)));
    CoreRefRelease(d);
  }
  // K and coverage at two origins make four entries, and they outlive the renderers that built
  // them.
  EXPECT_EQ(chainLength(pat.t), 4);
}

TEST_F(ContoneTiles, NextBandAtTheSameOriginRendersAndExpandsNothing) {
  TileSource src{5, 3, [](int x, int y) { return uint8_t(40 * x + y); }, [](int x, int y) { return (x + y) & 1; }};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  const Member& m = member("K8");
  int entries = 0;
  for (int band = 0; band < 3; ++band) {
    CBand b(m, 0, 8 * band, 40, 8);
    DLDevice* d = make(b);
    CoreRefAddRef(pat);
    ASSERT_EQ(setPattern(d, pat, 2, -1, Form::Budget), 0);
    if (band == 0) entries = chainLength(pat);
    // src.calls counts how often the cell was drawn. The first band draws it; the later ones must
    // find the pattern's raster and cache entries ready.
    EXPECT_EQ(src.calls, 1);
    EXPECT_EQ(chainLength(pat), entries);
    // Two renderers of the band share the entries: the chain's, the plane's.
    EXPECT_EQ(pat->chain->base.refCount, 2);
    CoreRefRelease(d);
  }
  EXPECT_EQ(entries, 2);  // K and coverage
  // Another origin builds new entries, without rendering again.
  CBand b(m, 0, 0, 40, 8);
  DLDevice* d = make(b);
  CoreRefAddRef(pat);
  // Moving the origin from 2 to 3 changes the phase, so K and coverage are each built once more
  // from the raster already rendered, taking the chain from 2 entries to 4.
  ASSERT_EQ(setPattern(d, pat, 3, -1, Form::Budget), 0);
  EXPECT_EQ(src.calls, 1);
  EXPECT_EQ(chainLength(pat), 4);
  CoreRefRelease(d);
  // Every entry is now held by the chain alone.
  for (const DLTileCache* c = pat->chain; c; c = c->next) EXPECT_EQ(c->base.refCount, 1);
  CoreRefRelease(pat);
}

// Count probes: one pattern set on every member over three bands and two
// origins, its tiles expanded or read in place. The pattern record and every
// cache entry are destroyed exactly once, when the last holder lets go.
int gPatternFrees = 0, gEntryFrees = 0;
// Takes the place of the pattern's destroy function: it counts, then hands on to the real one,
// which still has to free the memory.
void countPatternFree(void* o, void* a, void* b, void* c) {
  ++gPatternFrees;
  DLBrushTileFree(o, a, b, c);
}
void countEntryFree(void* o, void* a, void* b, void* c) {
  ++gEntryFrees;
  DLTileCacheFree(o, a, b, c);
}

TEST_F(ContoneTiles, PatternAndCacheEntriesAreFreedExactlyOnce) {
  for (Form form : {Form::Expanded, Form::InPlace}) {
    SCOPED_TRACE(form == Form::Expanded ? "expanded" : "in place");
    TileSource src{5, 3, [](int x, int y) { return uint8_t(40 * x + y); }, [](int x, int y) { return (x + y) & 1; }};
    DLBrushTile* pat = makePattern(&ctx_, &src);
    pat->base.destroy = countPatternFree;
    gPatternFrees = gEntryFrees = 0;
    int entries = 0;
    for (const Member& m : members())
      for (int band = 0; band < 3; ++band)
        for (int ox : {2, 3}) {
          CBand b(m, 0, 8 * band, 40, 8);
          DLDevice* d = make(b);
          CoreRefAddRef(pat);
          ASSERT_EQ(setPattern(d, pat, ox, -1, form), 0);
          copyBand(d, b);
          // Entries appear during DLSetPattern, so the chain is searched after each call. Testing
          // for DLTileCacheFree picks out the entries not yet swapped, so that each is counted
          // once.
          for (DLTileCache* c = pat->chain; c; c = c->next)
            if (c->base.destroy == DLTileCacheFree) {
              c->base.destroy = countEntryFree;
              ++entries;
            }
          CoreRefRelease(d);
        }
    EXPECT_EQ(src.calls, 1) << "the cell is rendered once";
    if (form == Form::Expanded) {
      EXPECT_GT(entries, 10);
    }
    EXPECT_EQ(entries, chainLength(pat));
    EXPECT_EQ(gPatternFrees, 0);
    EXPECT_EQ(gEntryFrees, 0) << "the chain holds its entries while the pattern lives";
    // The test's reference is the last one; dropping it must free the pattern and, through the
    // chain, every entry.
    CoreRefRelease(pat);
    EXPECT_EQ(gPatternFrees, 1);
    EXPECT_EQ(gEntryFrees, entries);
  }
}

TEST_F(ContoneTiles, TileOfThirtyPercentOfTheBandIsReadInPlace) {
  // 64 x 8 band: 152 pixels is under 30 percent, 160 over it.
  std::mt19937 rng(3);
  const Member& m = member("K8");
  for (int h : {19, 20}) {
    Pat pat(&ctx_, 8, h, 0, 0x1C7, ownKinds(m, true), rng);
    CBand b(m, 0, 0, 64, 8);
    for (auto& v : b.planes[0]) v = rng();
    // The random fill also overwrote the last word, the guard, so its value is put back before the
    // copy is taken.
    b.planes[0].back() = 0x5EA5EA5Eu;
    CBand before = b;
    DLDevice* d = make(b);
    ASSERT_EQ(setPattern(d, pat.give(), -3, 5, Form::Budget), 0);
    const bool inPlace = h == 20;
    EXPECT_EQ(R(d)->planes[0].tile.seek, inPlace ? DLRenderTileRow8B : DLRenderTileSeek8) << h;
    // Zero words per row marks coverage read in place; expanded, 8 pixels at a byte each take 2
    // words.
    EXPECT_EQ(R(d)->coverageWordsPerRow, inPlace ? 0 : 2) << h;
    EXPECT_EQ(chainLength(pat.t), inPlace ? 0 : 2) << h;  // tiles read in place are not cached
    copyBand(d, b);
    EXPECT_TRUE(bandIs(m, b, before, pat, -3, 5, "height " + std::to_string(h)));
    CoreRefRelease(d);
  }
}

TEST_F(ContoneTiles, MissingKindIsSolidAndCachedAsSuch) {
  std::mt19937 rng(4);
  // bits is what the cache entry stores, solid what the plane paints with, state the resulting
  // colourState. For RGB8 the two values differ: 0x3FFFFFFF is cached and the plane gets 0xFF in
  // all four bytes; the packed member paints with 0x3FFFFFFF itself.
  struct Case {
    const char* name;
    uint32_t bits, solid;
    int state;
  } cases[] = {{"K8", 0, 0, 1}, {"RGB8", 0x3FFFFFFF, 0xFFFFFFFF, 2}, {"RGB8i32", 0x3FFFFFFF, 0x3FFFFFFF, 0}};
  for (const Case& c : cases) {
    const Member& m = member(c.name);
    // A tile raster of C alone serves none of these members' planes.
    Pat pat(&ctx_, 4, 4, 0, 0x201C7, {{DL_PLANE_C, 1}}, rng);
    // The second round finds the missing planes on the chain; the length checked after the loop
    // stays at one entry per plane of the member.
    for (int band = 0; band < 2; ++band) {
      CBand b(m, 0, 0, 16, 4);
      DLDevice* d = make(b);
      ASSERT_EQ(setPattern(d, pat.give(), 0, 0, Form::Budget), 0);
      for (int i = 0; i < R(d)->planeCount; ++i) {
        EXPECT_EQ(R(d)->planes[i].tile.solid, c.solid) << c.name;
        // A null seek means that the plane has no rows to fetch and paints with solid.
        EXPECT_EQ(R(d)->planes[i].tile.seek, nullptr);
      }
      EXPECT_EQ(R(d)->colourState, c.state) << c.name;
      EXPECT_EQ(R(d)->coverageTile.data, nullptr);
      CBand before = b;
      copyBand(d, b);
      EXPECT_TRUE(bandIs(m, b, before, pat, 0, 0, c.name));
      CoreRefRelease(d);
    }
    EXPECT_EQ(chainLength(pat.t), int(m.kinds.size())) << c.name;
    for (const DLTileCache* e = pat.t->chain; e; e = e->next) {
      EXPECT_EQ(e->colorClass, c.bits);
      EXPECT_EQ(e->tile.data, nullptr);
    }
  }
}

TEST_F(ContoneTiles, NullAndPatternsWithoutRasterOrDevice) {
  const Member& m = member("K8");
  CBand b(m, 0, 0, 16, 2);
  DLDevice* d = make(b);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0x33}.data());
  EXPECT_EQ(d->operations.DLSetPattern(d, nullptr), 0);
  EXPECT_EQ(R(d)->planes[0].tile.solid, 0x33333333u);
  EXPECT_EQ(R(d)->pattern, nullptr);
  // Zeroed memory gives the pattern neither a raster nor a device to draw one with, so its tile
  // cannot be produced. It comes from PDIAlloc because its last release runs DLBrushTileFree.
  DLBrushTile* t = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(t), 0, sizeof(DLBrushTile));
  t->base.refCount = 1;
  t->base.destroy = DLBrushTileFree;
  t->width = t->height = 4;
  EXPECT_EQ(d->operations.DLSetPattern(d, t), DL_REFUSED_SETUP);
  // The renderer took the reference over; the planes kept their colour.
  EXPECT_EQ(R(d)->pattern, t);
  EXPECT_EQ(R(d)->planes[0].tile.solid, 0x33333333u);
  CoreRefRelease(d);  // frees the pattern too (the heap check of TearDown)
}

// ---------------------------------------------------------------------------
// Expanded and in-place tiles agree with pattern space, down a page of bands.

TEST_F(ContoneTiles, ExpandedAndInPlaceTilesShowPatternSpace) {
  std::mt19937 rng(5);
  for (const Member& m : members()) {
    for (int iter = 0; iter < 30; ++iter) {
      const int w = 1 + int(rng() % 23), h = 1 + int(rng() % 9);
      // A third of the tiles have no step; the rest step from -w to 2w - 1 pixels per repetition,
      // so the shift is also tried negative and longer than the tile.
      const int step = iter % 3 == 0 ? 0 : int(rng() % (3 * w)) - int(w);
      // Origins run from -40 to 19, so device pixels fall on both sides of the origin and the
      // floor division in Pat::at matters.
      const int ox = int(rng() % 60) - 40, oy = int(rng() % 60) - 40;
      const auto kinds = randomTileKinds(m, rng, rng() % 4 != 0);
      Pat pat(&ctx_, w, h, step, m.format, kinds, rng, rng() & 1);
      const int bw = 5 + int(rng() % 40), bh = 1 + int(rng() % 6);
      for (int band = 0; band < 4; ++band) {
        for (Form form : {Form::Expanded, Form::InPlace}) {
          // Bands follow one another down the page from y = -7; the pattern must run on across
          // their edges, because it hangs on the pattern origin and not on the band.
          CBand b(m, 0, band * bh - 7, bw, bh);
          for (auto& p : b.planes) {
            for (auto& v : p) v = rng();
            p.back() = 0x5EA5EA5Eu;
          }
          CBand before = b;
          DLDevice* d = make(b);
          ASSERT_NE(d, nullptr);
          ASSERT_EQ(setPattern(d, pat.give(), ox, oy, form), 0);
          copyBand(d, b);
          // A span that starts inside a word and a trapezoid reach the same pixels.
          ASSERT_TRUE(bandIs(m, b, before, pat, ox, oy,
                             std::string(m.name) + " iter " + std::to_string(iter) + " band " + std::to_string(band) +
                                 (form == Form::InPlace ? " in place" : " expanded")));
          CoreRefRelease(d);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The additive members.

TEST_F(ContoneTiles, PlanarRGBTakesAGreyTilePlaneForEveryPlane) {
  std::mt19937 rng(6);
  const Member& m = member("RGB8");
  Pat grey(&ctx_, 6, 3, 0, 0x1C7, {{DL_PLANE_GREY, 1}, {DL_PLANE_MASK, 0}}, rng);
  CBand b(m, 0, 0, 24, 6);
  CBand before = b;
  DLDevice* d = make(b);
  ASSERT_EQ(setPattern(d, grey.give(), 1, 1, Form::Budget), 0);
  copyBand(d, b);
  EXPECT_TRUE(bandIs(m, b, before, grey, 1, 1, "grey tile"));
  for (int x = 0; x < 24; ++x) EXPECT_EQ(b.at(0, x, 2), b.at(2, x, 2));
  // A tile raster of red alone: green and blue are white.
  Pat red(&ctx_, 6, 3, 0, 0x221C7, {{DL_PLANE_R, 1}}, rng);
  ASSERT_EQ(setPattern(d, red.give(), 0, 0, Form::Budget), 0);
  EXPECT_EQ(R(d)->planes[1].tile.solid, 0xFFFFFFFFu);
  EXPECT_EQ(R(d)->planes[2].tile.solid, 0xFFFFFFFFu);
  // Two planes are white, but red still has pixels, so the colour as a whole counts as neither
  // black nor white: state 0.
  EXPECT_EQ(R(d)->colourState, 0);
  CoreRefRelease(d);
}

TEST_F(ContoneTiles, PackedRGBTilesAreNotWidened) {
  std::mt19937 rng(7);
  const Member& m = member("RGB8i32");
  Pat three(&ctx_, 3, 2, 0, 0x267C7, {{DL_PLANE_RGB, 4}, {DL_PLANE_MASK, 0}}, rng);
  CBand b(m, 0, 0, 16, 4);
  CBand before = b;
  DLDevice* d = make(b);
  ASSERT_EQ(setPattern(d, three.give(), 1, 0, Form::Budget), 0);
  const DLTileCache* c = entry(three.t, 0x267C7, DL_PLANE_RGB, 1, 0);
  ASSERT_NE(c, nullptr);
  // A packed pixel is already a whole word, so three pixels wrap at a word boundary without
  // repeats.
  EXPECT_EQ(c->width, 3);
  EXPECT_EQ(c->tile.rowBytes, 12);
  uint32_t first;
  std::memcpy(&first, c->tile.data, 4);
  uint32_t source2;
  std::memcpy(&source2, three.planes[0].data.get() + 8, 4);
  EXPECT_EQ(first, source2);  // origin (1, 0): each row starts with source pixel 2
  EXPECT_EQ(R(d)->planes[0].tile.seek, DLRenderTileSeek32Pow2);
  // Coverage is widened to a word per pixel to match the packed pixels: 3 pixels, 3 words.
  EXPECT_EQ(R(d)->coverageWordsPerRow, 3);
  copyBand(d, b);
  EXPECT_TRUE(bandIs(m, b, before, three, 1, 0, "three"));
  // One pixel wide: the narrow seeks, one word per row.
  Pat one(&ctx_, 1, 3, 0, 0x267C7, {{DL_PLANE_RGB, 4}}, rng);
  ASSERT_EQ(setPattern(d, one.give(), 0, 0, Form::Budget), 0);
  EXPECT_EQ(R(d)->planes[0].tile.seek, DLRenderTileSeekNarrow32);
  // The band now holds the first pattern's pixels, so the reference copy is taken afresh.
  before = b;
  copyBand(d, b);
  EXPECT_TRUE(bandIs(m, b, before, one, 0, 0, "one"));
  Pat onePow2(&ctx_, 1, 4, 0, 0x267C7, {{DL_PLANE_RGB, 4}}, rng);
  ASSERT_EQ(setPattern(d, onePow2.give(), 0, 0, Form::Budget), 0);
  EXPECT_EQ(R(d)->planes[0].tile.seek, DLRenderTileSeekNarrow32Pow2);
  CoreRefRelease(d);
}

TEST_F(ContoneTiles, PackedRGBReadsAGreyTilePlaneAsGrey) {
  // Rows exactly as long as the grey plane's pixels: nothing past them is read.
  std::mt19937 rng(8);
  const Member& m = member("RGB8i32");
  for (Form form : {Form::Expanded, Form::InPlace}) {
    Pat grey(&ctx_, 7, 3, 2, 0x1C7, {{DL_PLANE_GREY, 1}}, rng, false);
    CBand b(m, 0, 0, 20, 5);
    CBand before = b;
    DLDevice* d = make(b);
    ASSERT_EQ(setPattern(d, grey.give(), -2, 1, form), 0);
    copyBand(d, b);
    EXPECT_TRUE(bandIs(m, b, before, grey, -2, 1, form == Form::InPlace ? "in place" : "expanded"));
    CoreRefRelease(d);
  }
  uint32_t out = 0xDEADBEEF;
  const uint8_t g = 0x7F;
  // The word is preset to a non-zero value, so the 0 expected in the fourth byte must have been
  // written by the call.
  DLRenderGreyToRGB32(&g, 1, &out);
  uint8_t bytes[4];
  std::memcpy(bytes, &out, 4);
  EXPECT_EQ(bytes[0], 0x7F);
  EXPECT_EQ(bytes[1], 0x7F);
  EXPECT_EQ(bytes[2], 0x7F);
  EXPECT_EQ(bytes[3], 0x00);
}

TEST_F(ContoneTiles, PlanarRGBMemberBasics) {
  const Member& m = member("RGB8");
  CBand b(m, 0, 0, 16, 3);
  DLDevice* d = make(b);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, 21);
  EXPECT_EQ(R(d)->inkCode, 0xB8);
  // A fresh renderer paints black.
  for (auto& p : b.planes) std::fill(p.begin(), p.end() - 1, 0x77777777u);
  d->operations.DLFillSpan(d, 0, 2, 9);
  for (size_t p = 0; p < 3; ++p)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(b.at(p, x, 0), x >= 2 && x <= 9 ? 0u : 0x77u) << p << " " << x;
  // hasInk is 0 for white alone of these three. colourState tells solid black, 1, and solid white,
  // 2, from a mixed colour, 0.
  struct C {
    uint8_t rgb[3];
    int ink, state;
  } cases[] = {{{255, 255, 255}, 0, 2}, {{0, 0, 0}, 1, 1}, {{255, 0, 255}, 1, 0}};
  for (const C& c : cases) {
    d->operations.DLSetColor(d, c.rgb);
    EXPECT_EQ(R(d)->hasInk, c.ink);
    EXPECT_EQ(R(d)->colourState, c.state);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(R(d)->planes[i].tile.solid, c.rgb[i] * 0x01010101u);
  }
  // A ramp whose red increments are both 0 keeps red solid; green and blue ramp.
  const int32_t dx[3] = {0, 0x10000, 0x20000}, dy[3] = {0, 0, 0x10000};
  const uint8_t base[3] = {9, 10, 20};
  d->operations.DLSetColorRamp(d, 0, 0, dx, dy, base);
  EXPECT_EQ(R(d)->planes[0].tile.seek, nullptr);
  EXPECT_EQ(R(d)->planes[0].tile.solid, 0x09090909u);
  EXPECT_EQ(R(d)->planes[1].tile.seek, DLRenderRampRow8);
  EXPECT_EQ(R(d)->planes[2].tile.seek, DLRenderRampRow8);
  setPaintMode(d, 4);
  d->operations.DLFillRect(d, 0, 0, 15, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(b.at(0, x, y), 9u);
      EXPECT_EQ(b.at(1, x, y), uint32_t(10 + x));
      EXPECT_EQ(b.at(2, x, y), uint32_t(20 + 2 * x + y));
    }
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// The row fetchers over coverage tiles set up through DLSetPattern, expanded
// and in place, against their per-pixel definitions.

TEST_F(ContoneTiles, FetchersEqualTheirPerPixelDefinitions) {
  std::mt19937 rng(26);
  for (const char* name : {"K8", "RGB8i32", "RGB8"}) {
    const Member& m = member(name);
    // A word holds one packed pixel or four byte pixels, and the fetchers count in words, so the x
    // positions below are words times this number.
    const int ppw = m.rgb32 ? 1 : 4;
    for (int iter = 0; iter < 60; ++iter) {
      const int w = 1 + int(rng() % 70);
      const int bandY = int(rng() % 40) - 20;
      CBand b(m, 0, bandY, w, 3);
      DLDevice* d = make(b);
      DLRender* r = R(d);
      // A clip bitmap starting left of the band's first word and above it.
      const int clipX = -int(rng() % 40), clipY = bandY - int(rng() % 3);
      std::vector<uint32_t> seed(64);
      for (auto& s : seed) s = rng();
      // The clip bit is computed from x and y, so the bitmap and the later check ask the same
      // function. The & 63 and & 31 keep the indices in range for negative coordinates too.
      auto clipFn = [&](int x, int y) { return int((seed[size_t((x * 7 + y * 13) & 63)] >> ((x + y) & 31)) & 1); };
      // At 200 x 20, starting at most 39 pixels left of the band and 2 rows above it, the clip
      // rectangle holds the whole band; its bitmap alone decides.
      d->operations.DLPushClip(d, makeClip(&ctx_, clipX, clipY, 200, 20, clipFn));
      // A pattern with coverage, expanded or read in place.
      const int cw = 1 + int(rng() % 40), ch = 1 + int(rng() % 5);
      const int cstep = int(rng() % 9) - 4;
      const int ox = int(rng() % 21) - 10, oy = int(rng() % 21) - 10;
      Pat pat(&ctx_, cw, ch, cstep, m.format, ownKinds(m, true), rng);
      const bool expanded = rng() & 1;
      ASSERT_EQ(setPattern(d, pat.give(), ox, oy, expanded ? Form::Expanded : Form::InPlace), 0);
      ASSERT_NE(r->coverageTile.data, nullptr);
      ASSERT_EQ(r->coverageWordsPerRow != 0, expanded);
      const int bw = m.rgb32 ? w : (w + 3) / 4;
      // First word and length stay inside the row: fw is below bw, and n runs from 1 to bw - fw.
      const int fw = int(rng() % bw), n = 1 + int(rng() % (bw - fw));
      const int y = bandY + int(rng() % 3);
      std::vector<uint32_t> input(static_cast<size_t>(n));
      for (auto& v : input) v = rng();
      for (int paint : {0, 1, 4, 2, 3}) {
        setPaintMode(d, paint);
        // An ASSERT inside the lambda ends that one check, not the test, so the remaining modes
        // still run.
        auto check = [&](DLRenderRowFetcher f, const char* fname, bool masked) {
          if (!f) return;
          const uint32_t* out = f(r, y, fw, n, masked ? input.data() : nullptr);
          // The span lies at its own word offset in row buffer 2, not at the buffer's start.
          ASSERT_EQ(out, r->rowBuffers[2] + fw);
          const std::string nm = fname;
          // What a fetcher should do is read from its slot name, so renaming one changes what is
          // expected of it here.
          const bool clip = nm.find("Clip") != std::string::npos;
          const bool pt = nm.find("Pattern") != std::string::npos;
          const bool inv = nm.find("Inverse") != std::string::npos;
          for (int k = 0; k < n; ++k)
            for (int q = 0; q < ppw; ++q) {
              const int x = (fw + k) * ppw + q;
              // Byte pixel q is byte q from the low end of the word; for packed pixels the mask is
              // the whole word.
              const uint32_t pm = m.rgb32 ? ~0u : 0xFFu << (8 * q);
              const uint32_t C = clip && !clipFn(x, y) ? 0u : pm;
              const uint32_t V = pt && !pat.covered(x, y, ox, oy) ? 0u : pm;
              const uint32_t I = input[size_t(k)] & pm;
              uint32_t want;
              if (inv) want = C & ((~I & pm) | V);
              else if (masked) want = C & I & V;
              else want = C & V;
              ASSERT_EQ(out[k] & pm, want) << name << " " << nm << " x" << x << " y" << y << " paint " << paint
                                           << (expanded ? " expanded" : " in place");
            }
        };
        check(r->rowFetcher, slotName(d, DL_RENDER_NAME_ROW_FETCHER), false);
        check(r->maskRowFetcher, slotName(d, DL_RENDER_NAME_MASK_ROW_FETCHER), true);
      }
      CoreRefRelease(d);
    }
  }
}

}  // namespace
