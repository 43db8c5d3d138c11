// The 1-bit CMYK member on the banded page device and through a recorded
// display list: early rendering into four-plane bands against on-demand
// replay one separation at a time, checksums and row requests, and one list
// replayed into a four-plane band and into four one-plane rasters.
#include <gtest/gtest.h>

#include <random>

#include "tests/core/render/render_page_fixture.h"

using namespace rt;

namespace {

class Render1Page : public PageTest {
 public:
  DLPage* page(int w, int h, int bh) { return PageTest::page(0x30000, w, h, bh); }
  // An 8-bit CMYK image with an optional mask plane, freed by DLImageFree.
  DLImage* image(int x, int y, int w, int h, int sw, int sh, bool withMask, uint32_t rotation = 0) {
    return PageTest::image(4, x, y, w, h, sw, sh, withMask, rotation);
  }
};

// Draws a random page of rectangles, spans, runs, glyphs and images in mixed
// colours, under paint mode 4 and a few raster operations.
void drawPage(Render1Page* t, DLDevice* d, int w, int h, uint32_t seed) {
  static const uint8_t levels[] = {0, 255, 255, 90, 200};
  drawRandomPage(t, d, w, h, seed, levels, 4, false);
}

// The rows of one plane of a band as the host reads them.
std::vector<uint8_t> readPlane(DLPage* p, int band, DLPlaneKind kind, DLStatus* st) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int rowBytes = int(DLRowBytesWords(1, p->width));
  std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0xCD);
  DLRasterWith<1> req{};
  DLRaster* r = req.get();
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = 1;
  r->planes[0].kind = kind;
  r->planes[0].data = buf.data();
  *st = p->device.operations.DLGetRaster(&p->device, r);
  if (*st == DL_ALPHA_ZERO || *st == DL_ALPHA_OPAQUE) std::fill(buf.begin(), buf.end(), *st == DL_ALPHA_ZERO ? 0 : 0xFF);
  return buf;
}

// The rows of all four planes of a band in one request.
std::vector<std::vector<uint8_t>> readFour(DLPage* p, int band, DLStatus* st) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int rowBytes = int(DLRowBytesWords(1, p->width));
  std::vector<std::vector<uint8_t>> bufs(4, std::vector<uint8_t>(size_t(rowBytes) * rows, 0xCD));
  DLRasterWith<4> req{};
  DLRaster* r = req.get();
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = 4;
  for (int k = 0; k < 4; ++k) {
    r->planes[k].kind = kCMYK[k];
    r->planes[k].data = bufs[size_t(k)].data();
  }
  *st = p->device.operations.DLGetRaster(&p->device, r);
  return bufs;
}

// Bands replayed into four-plane rasters equal the same bands replayed one
// separation at a time (where the one-plane skip applies), and the page
// checksums agree. (Bands rendered early against bands rendered on demand:
// render_tx_page_test.cpp.)
TEST_F(Render1Page, FourPlaneBandsEqualSeparationsOnDemand) {
  struct Case {
    int w, h, bh;
  } cases[] = {{160, 120, 32}, {257, 90, 64}, {96, 200, 16}};
  uint32_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " band " << c.bh);
    DLPage* whole = page(c.w, c.h, c.bh);
    DLPage* seps = page(c.w, c.h, c.bh);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(seps, nullptr);
    setBudgets(whole, -1);
    setBudgets(seps, -1);
    drawPage(this, &whole->device, c.w, c.h, seed);
    drawPage(this, &seps->device, c.w, c.h, seed);
    ++seed;
    whole->device.operations.DLEndPage(&whole->device);
    seps->device.operations.DLEndPage(&seps->device);
    int inked = 0;
    for (int b = 0; b < whole->bandCount; ++b) {
      DLStatus s4;
      const auto four = readFour(whole, b, &s4);
      ASSERT_EQ(s4, 0) << "band " << b;
      for (int k = 0; k < 4; ++k) {
        DLStatus s1;
        const auto one = readPlane(seps, b, kCMYK[k], &s1);
        ASSERT_EQ(one, four[size_t(k)]) << "band " << b << " plane " << k;
        for (uint8_t v : one) inked += v != 0;
      }
    }
    EXPECT_GT(inked, 0);
    EXPECT_EQ(DLPageChecksum(&whole->device), DLPageChecksum(&seps->device));
    EXPECT_NE(DLPageChecksum(&whole->device), 0u);
    CoreRefRelease(whole);
    CoreRefRelease(seps);
  }
}

// A request for all four planes at once equals four one-plane requests, and
// empty and solid planes are answered without rendering.
TEST_F(Render1Page, RowRequestsOfOneOrFourPlanes) {
  DLPage* p = page(128, 64, 32);
  setBudgets(p, -1);
  drawPage(this, &p->device, 128, 64, 77);
  for (int b = 0; b < p->bandCount; ++b) {
    DLStatus st4;
    const auto four = readFour(p, b, &st4);
    ASSERT_EQ(st4, 0);
    for (int k = 0; k < 4; ++k) {
      DLStatus st;
      EXPECT_EQ(readPlane(p, b, kCMYK[k], &st), four[size_t(k)]) << "band " << b << " plane " << k;
    }
  }
  CoreRefRelease(p);
  // A page erased to K only: C, M and Y read empty, K solid, without rendering.
  p = page(64, 64, 32);
  const uint8_t kOnly[4] = {0, 0, 0, 255};
  p->device.operations.DLSetColor(&p->device, kOnly);
  p->device.operations.DLFillPage(&p->device);
  DLStatus st;
  readPlane(p, 0, DL_PLANE_C, &st);
  EXPECT_EQ(st, DL_ALPHA_ZERO);
  readPlane(p, 1, DL_PLANE_K, &st);
  EXPECT_EQ(st, DL_ALPHA_OPAQUE);
  CoreRefRelease(p);
}

// One recorded list with glyphs, rectangles, a pattern and an 8-bit CMYK
// image, replayed without consuming it into a four-plane band and into four
// one-plane rasters, gives identical planes.
TEST_F(Render1Page, OneListIntoFourPlanesOrFourSeparations) {
  ScreenHolder s1(4, 4, bayer4()), s2(4, 4, bayer4());
  s2.s->phaseShift = 2;
  TileSource tile{8, 8, [](int x, int y) { return uint8_t((x * 37 + y * 11) & 0xFF); },
                  [](int x, int y) { return (x + y) % 5 != 0; }};
  const int W = 130, H = 48;
  DLDevice* list = DLBuildCreate(pdi(), 0x30000, &ctx_, -1, 0, H);
  ASSERT_NE(list, nullptr);
  auto& s = list->operations;
  DLScreen* screens[2] = {s1.ref(), s2.ref()};
  s.DLSetScreens(list, 2, screens);
  list->paintMode = 4;
  s.DLSetPaintMode(list, 4);
  const uint8_t none[4] = {0, 0, 0, 0}, red[4] = {0, 255, 255, 0}, mid[4] = {60, 128, 200, 30},
                k[4] = {0, 0, 0, 255};
  s.DLSetColor(list, none);
  s.DLFillPage(list);
  s.DLSetColor(list, mid);
  s.DLFillRect(list, 3, 2, 100, 30);
  s.DLSetColor(list, red);
  s.DLFillMask(list, glyph(40, 12, 3), 20, 10);
  s.DLSetColor(list, k);
  s.DLFillMask(list, glyph(33, 9, 1), 90, 30);
  DLBrushTile* pat = makePattern(&ctx_, &tile);
  s.DLSetPattern(list, pat);
  s.DLFillRect(list, 60, 5, 125, 40);
  s.DLSetColor(list, mid);
  s.DLFillRaster(list, image(10, 20, 70, 25, 35, 13, false, 1));
  s.DLFillRaster(list, image(-5, 0, 50, 20, 25, 10, true, 0));
  list->rop = 0x66;
  s.DLSetROP(list, 0x66);
  s.DLFillRaster(list, image(70, 25, 40, 20, 40, 20, true, 2));
  s.DLFillSpan(list, 44, 0, 129);

  PlaneBand four(0, 0, W, H, 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K});
  DLDevice* r4 = DLRenderCreate(pdi(), four.ras.get(), 0);
  ASSERT_NE(r4, nullptr);
  ASSERT_EQ(DLBuildReplay(list, r4, 0, DLReplayStatus), 0);
  CoreRefRelease(r4);
  for (int p = 0; p < 4; ++p) {
    PlaneBand one(0, 0, W, H, 0x30000, {kCMYK[p]});
    DLDevice* r1 = DLRenderCreate(pdi(), one.ras.get(), 0);
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(DLBuildReplay(list, r1, 0, DLReplayStatus), 0);
    CoreRefRelease(r1);
    EXPECT_FALSE(one.blank(0)) << p;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(one.at(0, x, y), four.at(size_t(p), x, y)) << "plane " << p << " " << x << "," << y;
    EXPECT_TRUE(one.guardsIntact());
  }
  EXPECT_EQ(tile.calls, 1) << "later replays take the planes the first one rendered";
  CoreRefRelease(list);
  EXPECT_EQ(s1.refs(), 1);
  EXPECT_EQ(s2.refs(), 1);
}

}  // namespace
