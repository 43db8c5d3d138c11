// Transparency bands of the page device through the real transparency
// renderers: tags where the flattened alpha is partial, bands rendered early
// and on demand alike, and opaque content through the compositing path equal
// to the converting path.
#include <algorithm>
#include <random>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/page/dlpage.h"
#include "tests/core/dl/colour_fixture.h"

namespace {

class XPagesTest : public ColourTest {
 protected:
  // An 8-bit K page; with transparency its blend space is a one-component
  // space of the same code, so that the conversions are copies.
  DLPage* Page(bool transparent, int32_t w, int32_t h, int32_t bh) {
    state_.transparencyEnabled = transparent;
    DLColorSpace* page = Space(0x1C7, 1, 32);
    DLColorSpace* fill = Space(0x1C7, 1);
    DLColorSpace* blend = transparent ? Space(0x1C7, 1, 8) : nullptr;
    DLDevice* d = DLPageCreate(&state_, 0x1C7, &ctx_, page, fill, blend, w, h, bh, 0);
    // Contone halftone objects: the conversions find the graphics context
    // through the best one (type 6); the objects are drawn as type 0 (tag 0).
    if (d) {
      d->operations.DLSetHalftone(d, MakeHalftone(6));
      d->operations.DLSetHalftone(d, MakeHalftone(0));
    }
    return reinterpret_cast<DLPage*>(d);
  }
  static std::vector<uint8_t> ReadK(DLPage* p, int32_t y, int32_t rows, DLStatus* st) {
    const int rowBytes = int(DLRowBytesWords(8, p->width));
    std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0xCD);
    DLRasterWith<1> req{};
    DLRaster* r = req.get();
    r->y = y;
    r->width = p->width;
    r->height = rows;
    r->planeCount = 1;
    r->planes[0].kind = DL_PLANE_K;
    r->planes[0].rowBytes = rowBytes;
    r->planes[0].size = r->planes[0].dataSize = int32_t(buf.size());
    r->planes[0].data = buf.data();
    *st = p->device.operations.DLGetRaster(&p->device, r);
    return buf;
  }
  struct Rect {
    int32_t x0, y0, x1, y1;
    uint8_t colour, alpha;
  };
  static void Draw(DLPage* p, const std::vector<Rect>& rects) {
    DLDevice* d = &p->device;
    for (const Rect& r : rects) {
      d->operations.DLSetColor(d, &r.colour);
      d->operations.DLSetAlpha(d, r.alpha);
      d->operations.DLFillRect(d, r.x0, r.y0, r.x1, r.y1);
    }
    d->operations.DLSetAlpha(d, 255);
  }
  static std::vector<Rect> RandomRects(uint32_t seed, int32_t w, int32_t h, int n, bool opaque) {
    std::mt19937 rng(seed);
    std::vector<Rect> v;
    for (int i = 0; i < n; ++i) {
      const int32_t x = int32_t(rng() % w), y = int32_t(rng() % h);
      const uint8_t a = opaque ? 255 : uint8_t(rng() % 3 == 0 ? 255 : 1 + rng() % 254);
      v.push_back({x, y, std::min(w - 1, x + int32_t(rng() % 50)), std::min(h - 1, y + int32_t(rng() % 30)),
                   uint8_t(rng()), a});
    }
    return v;
  }
};

// Tag 1 (object type 6) exactly where the flattened alpha is neither 0 nor
// 255: the pixels covered only by rectangles of partial opacity.
TEST_F(XPagesTest, TagsMarkPartialAlpha) {
  const int32_t w = 80, h = 40, bh = 16;
  DLPage* p = Page(true, w, h, bh);
  ASSERT_NE(p, nullptr);
  // Partial rectangles first, opaque ones beside them (never over them).
  std::vector<Rect> rects = {{2, 3, 30, 20, 100, 128}, {20, 10, 50, 35, 30, 60}, {55, 0, 79, 39, 200, 255},
                             {0, 30, 10, 39, 9, 1},     {60, 5, 70, 15, 40, 255}};
  Draw(p, rects);
  p->device.operations.DLEndPage(&p->device);
  for (int band = 0; band < p->bandCount; ++band) {
    const auto tags = ReadTags(p, band);
    const int rowBytes = ((w + 15) & ~15) / 4;
    for (int32_t y = band * bh; y < std::min(h, (band + 1) * bh); ++y)
      for (int32_t x = 0; x < w; ++x) {
        bool any = false, opaque = false;
        for (const Rect& r : rects)
          if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) {
            any = true;
            opaque |= r.alpha == 255;
          }
        ASSERT_EQ(Tag(tags.data() + (y - band * bh) * rowBytes, x), any && !opaque ? 1u : 0u) << x << "," << y;
      }
  }
  CoreRefRelease(p);
}

// Bands rendered all at once and rows asked for on demand: the same bytes,
// tags and page checksum.
TEST_F(XPagesTest, RenderAllAndOnDemandAgree) {
  const int32_t w = 120, h = 70, bh = 16;
  const std::vector<Rect> rects = RandomRects(7, w, h, 40, false);
  DLPage* all = Page(true, w, h, bh);
  DLPage* demand = Page(true, w, h, bh);
  Draw(all, rects);
  Draw(demand, rects);
  all->device.operations.DLEndPage(&all->device);
  demand->device.operations.DLEndPage(&demand->device);
  bool transparent = false;
  for (int b = 0; b < all->bandCount; ++b) transparent |= all->bands[b].state == DL_BAND_TRANSPARENT;
  EXPECT_TRUE(transparent);
  ASSERT_EQ(DLPageRenderAll(all), DL_OK);
  // On demand: rows that straddle bands, from the bottom up.
  std::vector<uint8_t> byDemand(size_t(DLRowBytesWords(8, w)) * h);
  for (int32_t y0 = ((h - 1) / 10) * 10; y0 >= 0; y0 -= 10) {
    const int32_t rows = std::min(10, h - y0);
    DLStatus st;
    const auto part = ReadK(demand, y0, rows, &st);
    ASSERT_EQ(st, DL_OK);
    std::copy(part.begin(), part.end(), byDemand.begin() + int64_t(y0) * DLRowBytesWords(8, w));
  }
  DLStatus st;
  EXPECT_EQ(ReadK(all, 0, h, &st), byDemand);
  for (int b = 0; b < all->bandCount; ++b) EXPECT_EQ(ReadTags(all, b), ReadTags(demand, b)) << b;
  EXPECT_EQ(DLPageChecksum(&all->device), DLPageChecksum(&demand->device));
  CoreRefRelease(all);
  CoreRefRelease(demand);
}

// Opaque content of one object type: through the compositing buffer (a
// partial pixel in a corner forces it) the bytes of the converting path,
// within one level.
TEST_F(XPagesTest, OpaqueContentThroughCompositingEqualsConversion) {
  const int32_t w = 150, h = 64, bh = 64;
  const std::vector<Rect> rects = RandomRects(9, w, h, 50, true);
  DLPage* converted = Page(true, w, h, bh);
  DLPage* composited = Page(true, w, h, bh);
  Draw(converted, rects);
  Draw(composited, rects);
  Draw(composited, {{w - 1, h - 1, w - 1, h - 1, 0, 128}});
  converted->device.operations.DLEndPage(&converted->device);
  composited->device.operations.DLEndPage(&composited->device);
  ASSERT_EQ(composited->bands[0].state, DL_BAND_TRANSPARENT);
  ASSERT_EQ(converted->bands[0].state, DL_BAND_CONVERTED);
  DLStatus s1, s2;
  const auto a = ReadK(converted, 0, h, &s1), b = ReadK(composited, 0, h, &s2);
  ASSERT_EQ(s1, DL_OK);
  ASSERT_EQ(s2, DL_OK);
  const int64_t rowBytes = DLRowBytesWords(8, w);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (x == w - 1 && y == h - 1) continue;
      ASSERT_LE(std::abs(int(a[size_t(y * rowBytes + x)]) - int(b[size_t(y * rowBytes + x)])), 1) << x << "," << y;
    }
  CoreRefRelease(converted);
  CoreRefRelease(composited);
}

}  // namespace
