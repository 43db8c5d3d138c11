// Band rendering of transparency pages: the converting pass equals the
// direct one for opaque content, the compositing pass through the
// transparency renderer, and the render-all passes under a failing heap.
#include <random>

#include "core/dl/dlbuild.h"
#include "core/page/dlpage.h"
#include "platform/heap.h"
#include "tests/core/dl/colour_fixture.h"
#include "tests/core/page/page_doubles.h"

namespace {

class BandTest : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    g_renderFailAfter = -1;
  }
  // A 1-bit K page; with transparency its blend space is its page space.
  DLPage* Page(bool transparent, int32_t w, int32_t h, int32_t bh) {
    state_.transparencyEnabled = transparent;
    DLColorSpace* page = Space(0x1C7, 1, 32);
    DLColorSpace* fill = Space(0x1C7, 1);
    DLColorSpace* blend = transparent ? Space(0x1C7, 1, 8) : nullptr;
    DLDevice* d = DLPageCreate(&state_, 0, &ctx_, page, fill, blend, w, h, bh, 0);
    return reinterpret_cast<DLPage*>(d);
  }
  std::vector<uint8_t> Read(DLPage* p, int band, DLStatus* st) {
    const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
    const int rowBytes = int(DLRowBytesWords(1, p->width));
    std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0);
    DLRasterWith<1> req{};
    DLRaster* r = req.get();
    r->y = band * p->bandHeight;
    r->height = rows;
    r->planeCount = 1;
    r->planes[0].kind = DL_PLANE_K;
    r->planes[0].data = buf.data();
    *st = p->device.operations.DLGetRaster(&p->device, r);
    if (*st == DL_ALPHA_ZERO || *st == DL_ALPHA_OPAQUE) std::fill(buf.begin(), buf.end(), *st == 9 ? 0 : 0xFF);
    return buf;
  }
  static void Draw(DLPage* p, std::mt19937& rng, int n) {
    DLDevice* d = &p->device;
    for (int i = 0; i < n; ++i) {
      const uint8_t c = uint8_t(rng() % 3 ? 255 : 0);
      d->operations.DLSetColor(d, &c);
      const int32_t x = int32_t(rng() % p->width), y = int32_t(rng() % p->height);
      d->operations.DLFillRect(d, x, y, std::min(p->width - 1, x + int32_t(rng() % 60)),
                               std::min(p->height - 1, y + int32_t(rng() % 60)));
    }
  }
};

TEST_F(BandTest, OpaqueContentThroughTheConverterEqualsTheDirectPage) {
  std::mt19937 rng(3);
  DLPage* opaque = Page(false, 200, 150, 64);
  DLPage* trans = Page(true, 200, 150, 64);
  std::mt19937 a = rng, b = rng;
  Draw(opaque, a, 60);
  Draw(trans, b, 60);
  for (DLPage* p : {opaque, trans}) p->device.operations.DLEndPage(&p->device);
  for (int band = 0; band < trans->bandCount; ++band) EXPECT_EQ(trans->bands[band].state, DL_BAND_CONVERTED);
  for (int band = 0; band < opaque->bandCount; ++band) {
    DLStatus s1, s2;
    EXPECT_EQ(Read(trans, band, &s2), Read(opaque, band, &s1)) << band;
  }
  const uint32_t want = DLPageChecksum(&opaque->device);
  EXPECT_NE(want, 0u);
  EXPECT_EQ(DLPageChecksum(&trans->device), want);
  EXPECT_EQ(trans->allRendered, 1);
  // Rendered bands answer from their rasters: the same rows again.
  for (int band = 0; band < opaque->bandCount; ++band) {
    DLStatus s1, s2;
    EXPECT_EQ(Read(trans, band, &s2), Read(opaque, band, &s1)) << band;
  }
  CoreRefRelease(opaque);
  CoreRefRelease(trans);
}

// A partly transparent band: composited by the transparency renderer into a
// contone buffer of the band's box, flattened onto the page background (0),
// tagged where alpha is partial, then screened into the band by the best
// halftone or, with a halftone for type 1, 2 or 3, by the screens its tags
// pick.
TEST_F(BandTest, CompositedBandsAreTaggedAndScreened) {
  const std::vector<uint8_t> t1 = {40, 200, 90, 250, 10, 128}, t2 = {7, 77, 177, 240, 30, 60};
  DLScreen* s1 = Threshold(3, 2, t1);
  DLScreen* s2 = Threshold(3, 2, t2);
  const int32_t w = 48, h = 20, bh = 8;
  // Colour 200 at opacity 128 over nothing: alpha 128, flattened on 0 to
  // floor(128 x 200 / 255) = 100.
  auto inHalf = [](int x, int y) { return x <= 20 && y >= 9 && y <= 12; };
  auto colourAt = [&](int x, int y) { return inHalf(x, y) ? 100 : 0; };
  for (int typed : {0, 1}) {
    SCOPED_TRACE(typed ? "by tags" : "best halftone");
    DLPage* p = Page(true, w, h, bh);
    DLDevice* d = &p->device;
    RMData* best = MakeHalftone(6, {s1});
    best->colorFormat = 0;
    d->operations.DLSetHalftone(d, best);
    if (typed) {
      RMData* one = MakeHalftone(1, {s2});
      one->colorFormat = 0;
      d->operations.DLSetHalftone(d, one);
    }
    const uint8_t half = 200;
    d->operations.DLSetColor(d, &half);
    d->operations.DLSetAlpha(d, 128);
    d->operations.DLFillRect(d, 0, 9, 20, 12);  // band 1 only
    d->operations.DLEndPage(d);
    ASSERT_EQ(p->bands[1].state, DL_BAND_TRANSPARENT);
    // A request that starts in the band above renders the transparent band first.
    const int rowBytes = int(DLRowBytesWords(1, w));
    std::vector<uint8_t> rows(size_t(rowBytes) * 6, 0);
    DLRasterWith<1> req{};
    req.get()->y = 5;
    req.get()->height = 6;
    req.get()->planeCount = 1;
    req.get()->planes[0].kind = DL_PLANE_K;
    req.get()->planes[0].data = rows.data();
    ASSERT_EQ(d->operations.DLGetRaster(d, req.get()), 0);
    ASSERT_NE(p->bands[1].raster, nullptr);
    // Tags: type 6 (tag 1) exactly where the composited alpha is partial;
    // read twice, the same.
    const auto tags = ReadTags(p, 1);
    EXPECT_EQ(ReadTags(p, 1), tags);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Tag(tags.data() + y * 12, x), inHalf(x, y + 8) ? 1u : 0u) << x << "," << y;
    // Pixels of band 1 (rows 3..5 of the request hold rows 8..10).
    for (int y = 8; y < 11; ++y)
      for (int x = 0; x < w; ++x) {
        const auto& t = typed && !inHalf(x, y) ? t2 : t1;  // tag 0 falls back to the type-1 set
        ASSERT_EQ(Bit(rows.data() + (y - 5) * rowBytes, x), ThresholdBit(t, 3, 2, x, y, colourAt(x, y)))
            << x << "," << y;
      }
    CoreRefRelease(p);
  }
  CoreRefRelease(s1);
  CoreRefRelease(s2);
}

TEST_F(BandTest, RenderAllRetriesUnderAFailingHeap) {
  std::mt19937 rng(5);
  // Count the allocations of a full render, then fail early ones.
  bool sawFailure = false, sawSuccess = false;
  for (int n = 0; n < 2000 && !(sawFailure && sawSuccess); n += 5) {
    DLPage* p = Page(true, 96, 40, 8);
    std::mt19937 r = rng;
    Draw(p, r, 20);
    p->device.operations.DLEndPage(&p->device);
    // Every band device is asked to give memory back after a failed pass.
    static std::vector<int32_t> reclaims;
    reclaims.clear();
    for (int b = 0; b < p->bandCount; ++b)
      p->bands[b].device->operations.DLReclaim = [](DLDevice*, int32_t code) -> DLStatus {
        reclaims.push_back(code);
        return DL_NOTHING_RECLAIMED;
      };
    KeshHeapFailAfter(ctx_.heap, n);
    const DLStatus st = DLPageRenderAll(p);
    KeshHeapFailAfter(ctx_.heap, -1);
    bool failedPass = false;
    for (int b = 0; b < p->bandCount; ++b) failedPass |= p->bands[b].device->type == DL_DEVICE_RECORDER;
    if (failedPass) {
      // The bands still recording were asked with 1, then 32 (rendered ones
      // answer through their renderers).
      ASSERT_FALSE(reclaims.empty()) << n;
      ASSERT_EQ(reclaims.size() % 2, 0u);
      for (size_t i = 0; i < reclaims.size(); i += 2)
        EXPECT_EQ(std::make_pair(reclaims[i], reclaims[i + 1]), std::make_pair(1, 32));
    }
    EXPECT_EQ(DLPageRenderAll(p), DL_OK);  // all rendered is set: nothing more is tried
    EXPECT_EQ(p->allRendered, 1);
    int unrendered = 0;
    for (int b = 0; b < p->bandCount; ++b) unrendered += p->bands[b].device->type == DL_DEVICE_RECORDER;
    EXPECT_EQ(st, unrendered ? DL_NO_MEMORY : DL_OK) << n;
    if (unrendered) sawFailure = true;
    else sawSuccess = true;
    CoreRefRelease(p);
  }
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

}  // namespace
