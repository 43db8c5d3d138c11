// The halftoned members' cases that hold alike at 2 and 4 bits, written once
// over the depth (the traits in render_ht_fixture.h): each test program
// instantiates them at its own depth only, so that they keep its label.
#pragma once

#include <gtest/gtest.h>

#include "tests/core/render/render_ht_fixture.h"

namespace rt {

template <class D>
class HTShared : public RenderTest {
 protected:
  using Band = HTBand<D::kBits>;
  DLDevice* make(Band& b) {
    DLDevice* d = DLRenderCreate(state(), b.ras.get(), 0);
    EXPECT_NE(d, nullptr);
    return d;
  }
};

TYPED_TEST_SUITE_P(HTShared);

// Sources of the device's own depth are copied, realigned by bit shift; any
// other placement, and other depths, are refused before anything is drawn.
TYPED_TEST_P(HTShared, OwnDepthSourcesAndOtherDepths) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  std::vector<std::unique_ptr<FImage>> keep;
  // A plane of the device's depth packed by hand: FPlane has no such rows.
  auto own = [&](int x, int y, int w, int h, uint32_t flags) {
    FImage* im = image(keep, x, y, w, h, D::kK, {{DL_PLANE_K, 32, (w + D::kPerWord - 1) / D::kPerWord, h, nullptr}}, flags);
    DLRasterPlane& p = im->plane(0);
    uint32_t* words = static_cast<uint32_t*>(p.data);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        words[size_t(j) * (p.rowBytes / 4) + i / D::kPerWord] |= D::level(i, j) << (32 - D::kBits * (1 + i % D::kPerWord));
    p.width = w;
    return im;
  };
  for (int x0 : {0, D::kPerWord, 5, -7}) {
    SCOPED_TRACE(x0);
    Band b(0, 0, 64, 3, D::kK, kKindsK, true);
    DLDevice* d = this->make(b);
    setPaintMode(d, 4);  // drawn with an ink-free colour too
    setRop(d, 0xCC);
    FImage* im = own(x0, 0, 40, 3, 0);
    EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool in = x >= x0 && x < x0 + 40;
        ASSERT_EQ(uint32_t(b.at(0, x, y)), in ? D::level(x - x0, y) : 0u) << x << "," << y;
      }
    CoreRefRelease(d);
  }
  Band b(0, 0, 64, 3, D::kK, kKindsK, true);
  DLDevice* d = this->make(b);
  setPaintMode(d, 4);
  setRop(d, 0xCC);
  FImage* turned = own(0, 0, 40, 3, 1);
  EXPECT_EQ(d->operations.DLFillRaster(d, turned->ref()), DL_BAD_ARGUMENT);
  FImage* narrow = own(0, 0, 40, 3, 0);
  narrow->plane(0).width = 20;
  EXPECT_EQ(d->operations.DLFillRaster(d, narrow->ref()), DL_BAD_ARGUMENT);
  FImage* other = image(keep, 0, 0, 8, 2, D::kOtherDepth, {{DL_PLANE_K, 8, 8, 2, [](int, int) { return 0xFFu; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, other->ref()), DL_BAD_ARGUMENT);
  EXPECT_TRUE(b.blank(0));
  EXPECT_TRUE(b.covBlank()) << "refused before the coverage renderer hears of it";
  EXPECT_EQ(turned->refs(), 1);
  EXPECT_EQ(narrow->refs(), 1);
  EXPECT_EQ(other->refs(), 1);
  CoreRefRelease(d);
}

// The coverage renderer takes the kind-20 mask plane (not a following alpha
// plane) at device coordinates, also of a band that does not start at column 0.
TYPED_TEST_P(HTShared, CoverageTakesTheMaskPlaneAtDeviceCoordinates) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  std::vector<std::unique_ptr<FImage>> keep;
  for (int bx : {0, 40}) {
    SCOPED_TRACE(bx);
    Band b(bx, 0, 32, 2, D::kK, kKindsK, true);
    DLDevice* d = this->make(b);
    setPaintMode(d, 4);
    setRop(d, 0xCC);
    FImage* im = image(keep, bx, 0, 32, 2, 0x1C7,
                       {{DL_PLANE_K, 8, 32, 2, [](int, int) { return 0xFFu; }},
                        {DL_PLANE_MASK, 1, 32, 2, [](int x, int) { return uint32_t(x % 4 == 0); }},
                        {DL_PLANE_ALPHA, 8, 32, 2, [](int, int) { return 0xFFu; }}});
    EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    for (int x = bx; x < bx + 32; ++x) {
      EXPECT_EQ(b.cov(x, 1), (x - bx) % 4 == 0 ? 1 : 0) << x;
      EXPECT_EQ(b.at(0, x, 1), (x - bx) % 4 == 0 ? D::kFull : 0) << x;
    }
    d->operations.DLFillSpan(d, 0, bx + 10, bx + 12);
    for (int x = bx; x < bx + 32; ++x)
      EXPECT_EQ(b.cov(x, 0), (x - bx) % 4 == 0 || (x >= bx + 10 && x <= bx + 12) ? 1 : 0) << x;
    CoreRefRelease(d);
  }
}

// A mask of another height is stepped from the image's top, also when the
// band cuts the image: two half bands give the page of one.
TYPED_TEST_P(HTShared, MasksStepFromTheImageTopAcrossBands) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  std::vector<std::unique_ptr<FImage>> keep;
  auto value = [](int x, int y) { return uint32_t((x * 7 + y * 31) & 0xFF); };
  auto bit = [](int x, int y) { return uint32_t(((x / 3) + y) % 3 != 0); };
  std::vector<int> whole, halves;
  for (int bands : {1, 2}) {
    std::vector<int>& got = bands == 1 ? whole : halves;
    for (int k = 0; k < bands; ++k) {
      const int h = 24 / bands, y = k * h;
      Band b(0, y, 48, h, D::kK, kKindsK);
      DLDevice* d = this->make(b);
      setPaintMode(d, 4);  // drawn with an ink-free colour too
      setRop(d, 0xCC);
      FImage* im = image(keep, 5, 2, 40, 21, 0x1C7, {{DL_PLANE_K, 8, 40, 21, value}, {DL_PLANE_MASK, 1, 13, 7, bit}});
      EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
      for (int yy = y; yy < y + h; ++yy)
        for (int x = 0; x < 48; ++x) got.push_back(b.at(0, x, yy));
      CoreRefRelease(d);
    }
  }
  EXPECT_EQ(whole, halves);
}

// A box more than twice as wide as the band with a narrower mask stretches the
// mask into a row as wide as the box.
TYPED_TEST_P(HTShared, StretchedMaskWiderThanTwiceTheBand) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  std::vector<std::unique_ptr<FImage>> keep;
  Band b(100, 0, 16, 2, D::kK, kKindsK);
  DLDevice* d = this->make(b);
  setColour(d, 0xFF);
  setRop(d, 0xF0);
  FImage* im = image(keep, 0, 0, 200, 2, 0x1C7, {{DL_PLANE_MASK, 1, 50, 2, [](int x, int) { return uint32_t(x % 2); }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
  for (int x = 100; x < 116; ++x) EXPECT_EQ(b.at(0, x, 1), (x / 4) % 2 ? D::kFull : 0) << x;
  EXPECT_TRUE(b.guardsIntact());
  CoreRefRelease(d);
}

TYPED_TEST_P(HTShared, EmptyImagesAndFailedSourceCopies) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  std::vector<std::unique_ptr<FImage>> keep;
  Band b(0, 0, 32, 2, D::kK, kKindsK);
  DLDevice* d = this->make(b);
  setPaintMode(d, 4);
  setRop(d, 0xCC);
  FImage* zeroW = image(keep, 0, 0, 0, 2, 0x1C7, {{DL_PLANE_K, 8, 1, 2, nullptr}});
  FImage* zeroH = image(keep, 0, 0, 8, 0, 0x1C7, {{DL_PLANE_K, 8, 8, 1, nullptr}});
  FImage* zeroMask = image(keep, 0, 0, 8, 2, 0x1C7,
                           {{DL_PLANE_K, 8, 8, 2, [](int, int) { return 0xFFu; }}, {DL_PLANE_MASK, 1, 8, 0, nullptr}});
  for (FImage* im : {zeroW, zeroH, zeroMask}) {
    EXPECT_EQ(d->operations.DLFillRaster(d, im->ref()), 0);
    EXPECT_EQ(im->refs(), 1);
  }
  EXPECT_TRUE(b.blank(0));
  // A source copy that cannot be allocated answers 3, so that the band is retried.
  FImage* big = image(keep, 0, 0, 8, 2, 0x1C7, {{DL_PLANE_K, 8, 8, 2, [](int, int) { return 0xFFu; }}});
  big->plane(0).fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 0; };
  KeshHeapFailAfter(this->ctx_.heap, 0);
  const DLStatus st = d->operations.DLFillRaster(d, big->ref());
  KeshHeapFailAfter(this->ctx_.heap, -1);
  EXPECT_EQ(st, DL_NO_MEMORY);
  EXPECT_EQ(big->refs(), 1);
  EXPECT_TRUE(b.blank(0));
  CoreRefRelease(d);
}

// Count probes: screens, instances, cells, cache entries and patterns are
// given back exactly once (the fixture checks that no block is left).
TYPED_TEST_P(HTShared, EverythingHeldIsGivenBack) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  Thresholds t(&this->ctx_, 9, 7, 44, 1, 255, D::kBits);
  TileSource src{11, 6, [](int x, int y) { return uint8_t(x * 13 + y * 7); }, [](int x, int) { return x % 2; }};
  DLBrushTile* pat = makePattern(&this->ctx_, &src);
  for (DLColorFormat f : {D::kK, D::kCMY, D::kCMYK}) {
    const auto& kinds = f == D::kK ? kKindsK : f == D::kCMY ? kKindsCMY : kKindsCMYK;
    for (int band = 0; band < 2; ++band) {
      Band b(0, 16 * band, 80, 16, f, kinds, true);
      DLDevice* d = this->make(b);
      std::vector<DLScreen*> s(kinds.size(), nullptr);
      for (auto& x : s) x = t.ref();
      setScreens(d, s);
      setColours(d, {0x70, 0x90, 0x30, 0xA0});
      d->operations.DLFillRect(d, 0, 16 * band, 79, 16 * band + 3);
      CoreRefAddRef(pat);
      d->operations.DLSetPattern(d, pat);
      d->operations.DLFillRect(d, 0, 16 * band + 4, 79, 16 * band + 9);
      d->operations.DLSetColorKeepPattern(d, std::vector<uint8_t>{0x80, 0, 0, 0}.data());
      d->operations.DLFillRect(d, 0, 16 * band + 10, 79, 16 * band + 15);
      CoreRefRelease(d);
      EXPECT_EQ(pat->base.refCount, 1) << std::hex << f;
    }
  }
  EXPECT_EQ(t.screen->header.refCount, 1);
  CoreRefRelease(pat);
}

// Pattern tiles are halftoned once through the screen, cached on the pattern
// and shared by the next band; another origin or screen converts again.
TYPED_TEST_P(HTShared, PatternTilesAreHalftonedCachedAndShared) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  PMContext* ctx = &this->ctx_;
  Thresholds t(ctx, D::kPerWord, 4, 5, 1, 255, D::kBits), u(ctx, D::kPerWord, 2, 6, 1, 255, D::kBits);
  TileSource src{10, 3, [](int x, int y) { return uint8_t(20 + 23 * x + 40 * y); }, nullptr};
  DLBrushTile* pat = makePattern(ctx, &src);
  const void* bits = nullptr;
  for (int band = 0; band < 2; ++band) {
    Band b(0, 8 * band, 96, 8, D::kK, kKindsK);
    DLDevice* d = this->make(b);
    setScreens(d, {t.ref()});
    roomForTiles(d);
    CoreRefAddRef(pat);
    const size_t blocks = KeshHeapBlocksInUse(ctx->heap);
    ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
    if (band == 0) EXPECT_GT(KeshHeapBlocksInUse(ctx->heap), blocks);
    else EXPECT_EQ(KeshHeapBlocksInUse(ctx->heap), blocks) << "the second band allocates nothing";
    EXPECT_EQ(src.calls, 1) << "the tile raster is rendered once";
    EXPECT_EQ(chainLength(pat), 2) << "K entry and coverage entry, made by the first band only";
    const DLTileCache* k = pat->chain->next;  // the K entry, pushed first
    EXPECT_EQ(k->tile.kind, DL_PLANE_K);
    EXPECT_EQ(k->colorFormat, D::kK);
    EXPECT_EQ(k->screenId, t.screen->id);
    EXPECT_EQ(k->width, 5 * D::kPerWord) << "10 pixels widened to five words";
    EXPECT_EQ(k->tile.rowBytes, 20);
    EXPECT_EQ(k->height % 4, 0);
    EXPECT_EQ(R(d)->planes[0].tile.cache, k);
    if (band == 0) bits = k->tile.data;
    EXPECT_EQ(k->tile.data, bits) << "one converted tile";
    d->operations.DLFillRect(d, 0, 8 * band, 95, 8 * band + 7);
    // Against the rule: the pattern's value at the device pixel through the screen.
    for (int y = 8 * band; y < 8 * band + 8; ++y)
      for (int x = 0; x < 96; ++x) ASSERT_EQ(uint32_t(b.at(0, x, y)), t.at(x, y, src.level(x % 10, y % 3))) << x << "," << y;
    CoreRefRelease(d);
  }
  // Another origin, another screen: new entries.
  Band b(0, 0, 96, 8, D::kK, kKindsK);
  DLDevice* d = this->make(b);
  setScreens(d, {t.ref()});
  roomForTiles(d);
  d->operations.DLSetPatternOrigin(d, 3, 1);
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  EXPECT_EQ(chainLength(pat), 4) << "another origin converts again";
  setScreens(d, {u.ref()});
  CoreRefAddRef(pat);
  d->operations.DLSetPattern(d, pat);
  EXPECT_EQ(chainLength(pat), 5) << "the coverage entry does not depend on the screen";
  CoreRefRelease(d);
  CoreRefRelease(pat);

  // CMYK: a 10-pixel raster gives five-word tiles in every plane, the top bits without a screen.
  TileSource flat{10, 2, [](int x, int) { return uint8_t(x * 25); }, nullptr};
  DLBrushTile* cp = makePattern(ctx, &flat);
  Band c(0, 0, 64, 2, D::kCMYK, kKindsCMYK);
  DLDevice* dc = this->make(c);
  roomForTiles(dc);
  CoreRefAddRef(cp);
  ASSERT_EQ(dc->operations.DLSetPattern(dc, cp), 0);
  int entries = 0;
  for (const DLTileCache* e = cp->chain; e; e = e->next) {
    EXPECT_EQ(e->width, 5 * D::kPerWord) << e->tile.kind;
    EXPECT_EQ(e->colorFormat, D::kCMYK);
    ++entries;
  }
  EXPECT_EQ(entries, 5);
  dc->operations.DLFillRect(dc, 0, 0, 63, 1);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(c.at(3, x, 1), (x % 10) * 25 >> (8 - D::kBits)) << x;
  CoreRefRelease(dc);
  CoreRefRelease(cp);
}

// A tile over the budget runs in direct mode with the same pixels; a brick
// pattern (x step) with a screen does too.
TYPED_TEST_P(HTShared, DirectModeGivesTheCachedTilesPixels) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  PMContext* ctx = &this->ctx_;
  Thresholds t(ctx, 6, 3, 12, 1, 255, D::kBits);
  TileSource src{7, 5, [](int x, int y) { return uint8_t(x * 31 + y * 47); }, [](int x, int y) { return (x + y) % 3 != 0; }};
  std::vector<int> images[3];
  for (int mode = 0; mode < 3; ++mode) {
    DLBrushTile* pat = makePattern(ctx, &src, mode == 2 ? 3 : 0);
    Band b(0, 5, 100, 9, D::kK, kKindsK);
    DLDevice* d = this->make(b);
    setScreens(d, {t.ref()});
    roomForTiles(d);
    if (mode == 1) R(d)->tileBudget = 1;
    CoreRefAddRef(pat);
    d->operations.DLSetPattern(d, pat);
    if (mode == 0) EXPECT_NE(R(d)->planes[0].tile.cache, nullptr);
    else EXPECT_EQ(R(d)->planes[0].tile.seek, D::kPatternRow);
    d->operations.DLFillRect(d, 0, 5, 99, 13);
    for (int y = 5; y < 14; ++y)
      for (int x = 0; x < 100; ++x) {
        images[mode].push_back(b.at(0, x, y));
        // Pattern pixel under (x, y), with the repeat's x step for the brick.
        const int rep = y / 5, px = ((x - (mode == 2 ? 3 * rep : 0)) % 7 + 7) % 7;
        const uint32_t want = (px + y % 5) % 3 != 0 ? t.at(x, y, src.level(px, y % 5)) : 0u;
        if (mode == 2) {
          ASSERT_EQ(uint32_t(b.at(0, x, y)), want) << x << "," << y;
        }
      }
    CoreRefRelease(d);
    CoreRefRelease(pat);
    src.calls = 0;
  }
  EXPECT_EQ(images[0], images[1]);
}

TYPED_TEST_P(HTShared, CreateGivesTheMembersAndTheirFirstState) {
  using D = TypeParam;
  using Band = typename TestFixture::Band;
  const struct {
    DLColorFormat f;
    std::vector<DLPlaneKind> kinds;
  } cases[] = {{D::kK, kKindsK}, {D::kCMY, kKindsCMY}, {D::kCMYK, kKindsCMYK}};
  for (int m = 0; m < 3; ++m) {
    const auto& c = cases[m];
    for (bool cov : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.f << (cov ? " coverage" : ""));
      Band b(37, 19, 50, 6, c.f, c.kinds, cov);
      DLDevice* d = this->make(b);
      ASSERT_NE(d, nullptr);
      DLRender* r = R(d);
      EXPECT_EQ(int(d->type), int(D::kTypes[m]));
      EXPECT_EQ(int(r->planeCount), int(c.kinds.size())) << "a kind-20 plane makes no plane record";
      EXPECT_EQ(r->coverage != nullptr, cov);
      if (cov) {
        EXPECT_EQ(R(r->coverage)->inkCode, 0xFF) << "the coverage renderer marks whatever is drawn";
      }
      EXPECT_EQ(r->inkCode, 0xE2);
      EXPECT_EQ(r->clipX0, 37);
      EXPECT_EQ(r->clipY0, 19);
      EXPECT_EQ(r->clipX1, 86);
      EXPECT_EQ(r->clipY1, 24);
      EXPECT_EQ(r->colourState, 1);
      EXPECT_EQ(r->hasInk, 0);
      EXPECT_EQ(r->lastColourCall, 1);
      for (int i = 0; i < r->planeCount; ++i) EXPECT_EQ(r->planes[i].tile.solid, 0u);
      EXPECT_EQ(d->operations.DLQueryStats, c.f == D::kCMYK ? DLRenderCMYKQueryStats : DLRenderQueryStats);
      setColours(d, {0xFF, 0xFF, 0xFF, 0xFF});
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), D::kSpanNames[m]);
      for (int i = 0; i < r->planeCount; ++i) EXPECT_NE(r->planes[i].tile.solid, 0u);
      CoreRefRelease(d);
    }
  }
  // A raster of another format, or one whose rows cannot hold the pixels.
  const int words = (40 + D::kPerWord - 1) / D::kPerWord;
  Band b(0, 0, 40, 2, D::kK, kKindsK);
  DLDevice* ok = D::kCreateK(this->state(), b.ras.get(), 0, &this->ctx_);
  ASSERT_NE(ok, nullptr);
  CoreRefRelease(ok);
  b.ras.get()->planes[0].rowBytes = 4 * (words - 1);  // 40 pixels need `words` words
  EXPECT_EQ(DLRenderCreate(this->state(), b.ras.get(), 0), nullptr);
  b.ras.get()->planes[0].rowBytes = 4 * words;
  b.ras.get()->colorFormat = D::kCMY;
  EXPECT_EQ(D::kCreateK(this->state(), b.ras.get(), 0, &this->ctx_), nullptr);
}

// A band 5 pixels wide checksums pixels 0 to 4 of its first row's word only.
TYPED_TEST_P(HTShared, NarrowBandsChecksumTheirPixelsOnly) {
  using D = TypeParam;
  typename TestFixture::Band n(0, 0, 5, 2, D::kK, kKindsK);
  DLDevice* dn = this->make(n);
  n.planes[0][0] = D::kNarrowIgnored;
  EXPECT_EQ(dn->operations.DLChecksum(dn), 0u);
  n.planes[0][0] = D::kNarrowPixel4;
  EXPECT_EQ(dn->operations.DLChecksum(dn), D::kNarrowPixel4);
  n.planes[0][n.rowWords] = 1;  // row 1, ignored pixel
  EXPECT_EQ(dn->operations.DLChecksum(dn), D::kNarrowPixel4);
  CoreRefRelease(dn);
}

REGISTER_TYPED_TEST_SUITE_P(HTShared, OwnDepthSourcesAndOtherDepths, CoverageTakesTheMaskPlaneAtDeviceCoordinates,
                            MasksStepFromTheImageTopAcrossBands, StretchedMaskWiderThanTwiceTheBand,
                            EmptyImagesAndFailedSourceCopies, EverythingHeldIsGivenBack,
                            PatternTilesAreHalftonedCachedAndShared, DirectModeGivesTheCachedTilesPixels,
                            CreateGivesTheMembersAndTheirFirstState, NarrowBandsChecksumTheirPixelsOnly);

}  // namespace rt
