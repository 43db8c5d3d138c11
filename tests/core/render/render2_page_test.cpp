// The 2- and 4-bit members on the banded page device: pages in grey (0x41,
// 0xC3) and CMYK (0x30041, 0x300C3) rendered early (band budgets forced low, each band rendered as
// its list fills) and on demand (rendered when the host reads the band) give
// the same bytes in every plane and the same page checksum, with and without
// halftone screens; all four planes in one request equal four one-plane
// requests.
#include <gtest/gtest.h>

#include <random>

#include "tests/core/render/render_page_fixture.h"

using namespace rt;

namespace {

struct PageCase {
  DLColorFormat f;
  int n, w, h, bh;
  bool screens, pattern;
};

class Render2Page : public PageTest {
 protected:
  void earlyAndOnDemand(const std::vector<PageCase>& cases);
};

// Threshold screens of random thresholds, released by the holder.
struct Screens {
  std::vector<std::vector<uint8_t>> arrays;
  std::vector<DLScreen*> held;
  Screens(PMContext* mem, std::mt19937& rng, int n) {
    arrays.resize(size_t(n));
    for (auto& a : arrays) {
      const int w = 1 + int(rng() % 16), h = 1 + int(rng() % 16);
      a.resize(size_t(w) * h);
      for (auto& b : a) b = uint8_t(rng());
      held.push_back(DLScreenCreateThreshold(mem, w, h, 0, a.data(), 0));
    }
  }
  ~Screens() {
    for (DLScreen* s : held) CoreRefRelease(s);
  }
  // The screens with one reference each for the device.
  void give(DLDevice* d) {
    std::vector<DLScreen*> arg;
    for (DLScreen* s : held) {
      CoreRefAddRef(s);
      arg.push_back(s);
    }
    d->operations.DLSetScreens(d, int32_t(arg.size()), arg.data());
  }
};

// Draws a random page of rectangles, spans, runs, ramps, glyphs, images and a
// tiled pattern in mixed colours, under paint mode 4 and a few raster
// operations.
void drawPage(Render2Page* t, DLDevice* d, int n, int w, int h, uint32_t seed, TileSource* tile, Screens* screens) {
  static const uint8_t levels[] = {0, 255, 255, 90, 200, 30, 140};
  auto& s = d->operations;
  if (screens) screens->give(d);
  drawRandomPage(t, d, w, h, seed, levels, n, true);
  if (tile) {
    s.DLSetPatternOrigin(d, 3, 5);
    s.DLSetPattern(d, makePattern(t->mem(), tile));
    s.DLFillRect(d, w / 4, h / 3, w / 2, h / 2);
    s.DLFillSpan(d, h - 2, 0, w - 1);
  }
}

void Render2Page::earlyAndOnDemand(const std::vector<PageCase>& cases) {
  uint32_t seed = 11;
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.f << std::dec << " " << c.w << "x" << c.h << " band " << c.bh
                                    << (c.screens ? " screens" : "") << (c.pattern ? " pattern" : ""));
    std::mt19937 rng(seed);
    Screens se(&ctx_, rng, c.n);
    TileSource tile{12, 7, [](int x, int y) { return uint8_t((x * 37 + y * 11) & 0xFF); },
                    [](int x, int y) { return (x + y) % 5 != 0; }};
    DLPage* early = page(c.f, c.w, c.h, c.bh);
    DLPage* demand = page(c.f, c.w, c.h, c.bh);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(demand, nullptr);
    setBudgets(early, 64);
    setBudgets(demand, -1);
    drawPage(this, &early->device, c.n, c.w, c.h, seed, c.pattern ? &tile : nullptr, c.screens ? &se : nullptr);
    drawPage(this, &demand->device, c.n, c.w, c.h, seed, c.pattern ? &tile : nullptr, c.screens ? &se : nullptr);
    ++seed;
    int renderedEarly = 0;
    for (int b = 0; b < early->bandCount; ++b) renderedEarly += early->bands[b].raster != nullptr;
    EXPECT_EQ(renderedEarly, early->bandCount) << "every band rendered early";
    early->device.operations.DLEndPage(&early->device);
    demand->device.operations.DLEndPage(&demand->device);
    int inked = 0;
    for (int b = 0; b < early->bandCount; ++b) {
      DLStatus s1, s2;
      const auto e = readPlanes(early, b, c.n, &s1);
      const auto d = readPlanes(demand, b, c.n, &s2);
      ASSERT_EQ(s1, s2) << "band " << b;
      ASSERT_EQ(e, d) << "band " << b;
      for (const auto& plane : d)
        for (uint8_t v : plane) inked += v != 0;
      if (c.n == 4)
        for (int k = 0; k < 4; ++k) {
          DLStatus s;
          EXPECT_EQ(readPlanes(demand, b, 1, &s, k)[0], d[size_t(k)]) << "band " << b << " plane " << k << " alone";
        }
    }
    EXPECT_GT(inked, 0);
    EXPECT_EQ(DLPageChecksum(&early->device), DLPageChecksum(&demand->device));
    EXPECT_NE(DLPageChecksum(&early->device), 0u);
    CoreRefRelease(early);
    CoreRefRelease(demand);
  }
}

TEST_F(Render2Page, EarlyAndOnDemandRenderingGiveTheSameBytes) {
  earlyAndOnDemand({{0x41, 1, 160, 120, 32, false, false}, {0x41, 1, 203, 96, 16, true, true},
                    {0x30041, 4, 257, 90, 32, false, true}, {0x30041, 4, 96, 200, 16, true, false},
                    {0x30041, 4, 130, 64, 32, true, true},  {0x0, 1, 203, 96, 16, true, true},
                    {0x30000, 4, 130, 64, 32, true, true}});
}

// A page fill lets go of an early band holding more than 2047 bytes, so the
// four-plane band of 96 pixels is 8 rows here.
TEST_F(Render2Page, FourBitEarlyAndOnDemandRenderingGiveTheSameBytes) {
  earlyAndOnDemand({{0xC3, 1, 160, 120, 32, false, false}, {0xC3, 1, 203, 96, 16, true, true},
                    {0x300C3, 4, 257, 90, 32, false, true}, {0x300C3, 4, 96, 200, 8, true, false},
                    {0x300C3, 4, 130, 64, 32, true, true}, {0x200C3, 3, 131, 70, 16, true, true}});
}

}  // namespace
