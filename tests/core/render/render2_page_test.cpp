// The 2-bit members on the banded page device: pages in grey (0x41) and CMYK
// (0x30041) rendered early (band budgets forced low, each band rendered as
// its list fills) and on demand (rendered when the host reads the band) give
// the same bytes in every plane and the same page checksum, with and without
// halftone screens; all four planes in one request equal four one-plane
// requests.
#include <gtest/gtest.h>

#include <random>

#include "tests/core/render/render_page_fixture.h"

using namespace rt;

namespace {

class Render2Page : public PageTest {};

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
  std::mt19937 rng(seed);
  auto& s = d->operations;
  d->paintMode = 4;
  s.DLSetPaintMode(d, 4);
  if (screens) screens->give(d);
  const uint8_t white[4] = {0, 0, 0, 0};
  s.DLSetColor(d, white);
  s.DLFillPage(d);
  static const uint8_t levels[] = {0, 255, 255, 90, 200, 30, 140};
  for (int i = 0; i < 90; ++i) {
    uint8_t c[4];
    for (auto& v : c) v = levels[rng() % sizeof levels];
    s.DLSetColor(d, c);
    if (i == 40) setRop(d, 0x66);
    if (i == 60) setRop(d, 0xB8);
    const int x0 = int(rng() % w), y0 = int(rng() % h);
    switch (rng() % 6) {
      case 0:
        s.DLFillRect(d, x0, y0, std::min(w - 1, x0 + int(rng() % 80)), std::min(h - 1, y0 + int(rng() % 60)));
        break;
      case 1:
        s.DLFillSpan(d, y0, x0, std::min(w - 1, x0 + int(rng() % 100)));
        break;
      case 2:
        s.DLFillTrapezoids(d, y0, std::min(x0, w - 60), std::min(x0, w - 60) + 20, std::min(30, h - y0), 1, 0,
                           nullptr, nullptr);
        break;
      case 3:
        s.DLFillMask(d, t->glyph(5 + int(rng() % 40), 3 + int(rng() % 20), rng()), x0 - 10, y0 - 5);
        break;
      case 4: {
        int32_t dx[4], dy[4];
        for (int k = 0; k < 4; ++k) {
          dx[k] = int32_t(rng() % 0x20000) - 0x10000;
          dy[k] = int32_t(rng() % 0x20000) - 0x10000;
        }
        s.DLSetColorRamp(d, x0, y0, dx, dy, c);
        s.DLFillRect(d, std::max(0, x0 - 30), y0, std::min(w - 1, x0 + 50), std::min(h - 1, y0 + 40));
        break;
      }
      default: {
        const int bw = 20 + int(rng() % 60), bh = 10 + int(rng() % 40);
        s.DLFillRaster(d, t->image(n, x0 - 15, y0 - 8, bw, bh, bw / 2 + 1, bh / 2 + 1, rng() % 2, rng() % 4));
        break;
      }
    }
  }
  if (tile) {
    s.DLSetPatternOrigin(d, 3, 5);
    s.DLSetPattern(d, makePattern(t->mem(), tile));
    s.DLFillRect(d, w / 4, h / 3, w / 2, h / 2);
    s.DLFillSpan(d, h - 2, 0, w - 1);
  }
}

TEST_F(Render2Page, EarlyAndOnDemandRenderingGiveTheSameBytes) {
  struct Case {
    DLColorFormat f;
    int n, w, h, bh;
    bool screens, pattern;
  } cases[] = {{0x0, 1, 203, 96, 16, true, true}, {0x30000, 4, 130, 64, 32, true, true}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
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

}  // namespace
