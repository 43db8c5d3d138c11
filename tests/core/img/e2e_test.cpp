// End to end: images handed to the front end as the image brush does, drawn
// into 1-bit grey and CMYK bands; direct and general paths against each other
// and against a pixel model; a fuzz over placements, clips, bands and windows.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_driver.h"

namespace {

using imgtest::BandPage;
using imgtest::PlaceOnPage;
using imgtest::RunBands;
using imgtest::SourcePixels;
using imgtest::Thresholds;

const DLColorFormat kGrey8 = 0x1C7;     // 8-bit samples: the direct path's rasters
const DLColorFormat kCMYK8 = 0x301C7;   // four 8-bit planes
const DLColorFormat kCMYK1 = 0x30000;   // the 1-bit CMYK page

class EndToEnd : public imgtest::PageTest {
 protected:
  // Draws src placed by m with the given sample format into a fresh page of
  // bands; returns the page and whether the direct path was taken.
  std::unique_ptr<BandPage> Draw(const SourcePixels& src, IMGMatrix m, DLColorFormat format, DLColorFormat page,
                                 std::vector<DLScreen*> screens, int32_t bandHeight, bool* direct) {
    auto out = std::make_unique<BandPage>(state_, kW, kH, bandHeight, page, screens);
    IMGImageDesc im = ImgDesc(&ctx_);
    im.flags = IMG_COLOUR;
    im.channels = src.samples;
    im.format = format;
    im.bandHeight = im.spanWidth = im.spanHeight = bandHeight;
    EXPECT_TRUE(PlaceOnPage(&im, src.width, src.height, m, kW, kH));
    IMGChooseDirect(state_, &im);
    *direct = (im.flags & IMG_DIRECT) != 0;
    EXPECT_EQ(IMGPrepare(state_, &im), 0);
    EXPECT_EQ(RunBands(state_, &im, src, out->Drawer()), 0);
    EXPECT_TRUE(out->GuardsIntact());
    return out;
  }
  static constexpr int32_t kW = 192, kH = 200;
};

// Inked pixels of a page plane: the comparisons above mean something only
// when the images were drawn.
int64_t Inked(const rt::Image& im) {
  int64_t n = 0;
  for (uint8_t v : im.px) n += v;
  return n;
}

struct Placement {
  const char* name;
  IMGMatrix m;
};
const Placement kPlacements[] = {
    {"x1", {1, 0, 0, 1, 13, 29}},
    {"x2", {2, 0, 0, 2, 5, 3}},
    {"half turn", {-1, 0, 0, -1, 150, 180}},
    {"mirrored rows", {1, 0, 0, -1, 40, 170}},
    {"mirrored columns", {-1, 0, 0, 1, 150, 30}},
    {"quarter turn", {0, -1, 1, 0, 20, 180}},
    {"three-quarter turn", {0, 1, -1, 0, 120, 10}},
    {"transposed", {0, 1, 1, 0, 30, 20}},
    {"turned and mirrored", {0, -1, -1, 0, 150, 170}},
};

TEST_F(EndToEnd, GreyDirectEqualsDitheredGeneral) {
  StartPage(kW, kH, 0);
  Thresholds th(7, 5, 21);
  IMGThresholdTile tile = th.Tile();
  IMGSetThresholds(state_, 1, &tile, nullptr);
  std::mt19937 g(5);
  SourcePixels src(80, 70, 1);
  src.Random(&g);
  for (const Placement& p : kPlacements) {
    bool direct = false, general = true;
    auto viaDirect = Draw(src, p.m, kGrey8, 0, {th.screen.get()}, 48, &direct);
    auto viaGeneral = Draw(src, p.m, 0, 0, {th.screen.get()}, 48, &general);
    EXPECT_TRUE(direct) << p.name;
    EXPECT_FALSE(general) << p.name;
    EXPECT_TRUE(rt::sameImage(viaGeneral->Plane(0), viaDirect->Plane(0), std::string("img_grey_") + p.name));
    EXPECT_GT(Inked(viaDirect->Plane(0)), 1000) << p.name;
  }
}

TEST_F(EndToEnd, CmykDirectEqualsDitheredGeneral) {
  StartPage(kW, kH, kCMYK1);
  std::vector<std::unique_ptr<Thresholds>> th;
  const int32_t sizes[4][2] = {{4, 4}, {6, 3}, {5, 5}, {8, 2}};
  std::vector<IMGThresholdTile> tiles;
  std::vector<DLScreen*> screens;
  for (int i = 0; i < 4; ++i) {
    th.push_back(std::make_unique<Thresholds>(sizes[i][0], sizes[i][1], 100 + i));
    tiles.push_back(th.back()->Tile());
    screens.push_back(th.back()->screen.get());
  }
  IMGSetThresholds(state_, 4, tiles.data(), nullptr);
  EXPECT_EQ(state_->imageState.tileWidthGcd, 1);
  std::mt19937 g(8);
  SourcePixels src(60, 50, 4);
  src.Random(&g);
  for (const Placement& p : kPlacements) {
    bool direct = false, general = true;
    auto viaDirect = Draw(src, p.m, kCMYK8, kCMYK1, screens, 64, &direct);
    auto viaGeneral = Draw(src, p.m, kCMYK1, kCMYK1, screens, 64, &general);
    EXPECT_TRUE(direct) << p.name;
    EXPECT_FALSE(general) << p.name;
    for (size_t k = 0; k < 4; ++k)
      EXPECT_TRUE(rt::sameImage(viaGeneral->Plane(k), viaDirect->Plane(k),
                                std::string("img_cmyk_") + p.name + "_plane" + std::to_string(k)));
    for (size_t k = 0; k < 4; ++k) EXPECT_GT(Inked(viaDirect->Plane(k)), 500) << p.name << " plane " << k;
  }
}

// The model: the source repeated twice along both axes, placed at (e, f),
// then thresholded at device coordinates.
TEST_F(EndToEnd, GreyAtTwiceEqualsRepeatThenThreshold) {
  StartPage(kW, kH, 0);
  Thresholds th(4, 4, 3);
  IMGThresholdTile tile = th.Tile();
  IMGSetThresholds(state_, 1, &tile, nullptr);
  SourcePixels src(50, 40, 1);
  src.Fill([](int32_t x, int32_t y, int32_t) { return uint8_t((x * 37 + y * 11 + (x * y) % 7) & 0xFF); });
  const int32_t e = 21, f = 17;
  rt::Image want(0, 0, kW, kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const int32_t sx = (x - e) >> 1, sy = (y - f) >> 1;
      const bool on = x >= e && y >= f && sx < src.width && sy < src.height;
      want.at(x, y) = uint8_t(on ? th.Ink(src.At(sx, sy, 0), x, y) : 0);
    }
  for (DLColorFormat format : {kGrey8, DLColorFormat(0)}) {
    for (int32_t band : {32, 48, 128}) {
      bool direct = false;
      auto page = Draw(src, IMGMatrix{2, 0, 0, 2, double(e), double(f)}, format, 0, {th.screen.get()}, band, &direct);
      EXPECT_EQ(direct, format == kGrey8);
      EXPECT_TRUE(rt::sameImage(page->Plane(0), want,
                                "img_grey_x2_format" + std::to_string(format) + "_band" + std::to_string(band)));
    }
  }
}

// Random placements, clips, band heights, window moves and converters: the
// sanitizers check every read of the window and every write of a span buffer,
// the bands' guard words every write of a renderer, the fixture every block.
TEST_F(EndToEnd, Fuzz) {
  std::mt19937 g(20261217);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
  static std::mt19937 clipRng;
  DLColorFormat current = -1;
  int32_t drawn = 0, directImages = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const bool cmyk = iter % 4 == 3;
    const DLColorFormat page = cmyk ? kCMYK1 : 0;
    if (page != current) {
      PDIEndDevice(state_, 0);
      PDISetPageDevice(state_, nullptr);
      StartPage(kW, kH, page);
      current = page;
    }
    std::vector<std::unique_ptr<Thresholds>> th;
    std::vector<IMGThresholdTile> tiles;
    std::vector<DLScreen*> screens;
    for (int i = 0; i < (cmyk ? 4 : 1); ++i) {
      th.push_back(std::make_unique<Thresholds>(1 + int32_t(g() % 9), 1 + int32_t(g() % 9), g()));
      tiles.push_back(th.back()->Tile());
      screens.push_back(th.back()->screen.get());
    }
    // Sometimes no tile at all: planes without a tile compare with 128.
    IMGSetThresholds(state_, iter % 9 == 4 ? 0 : int32_t(tiles.size()), tiles.data(), nullptr);

    IMGImageDesc im = ImgDesc(&ctx_);
    int32_t samples = cmyk ? 4 : 1, bits = 8;
    // 0 dithered, 1 8-bit samples, 2 stencil, 3 row scaler, 4 one-bit source,
    // 5 compositing samples with a soft mask (made into rasters, not drawn:
    // the bands are no compositing buffers).
    const int kind = int(g() % 6);
    im.flags = kind == 2 ? 0 : IMG_COLOUR;
    im.format = kind == 1 ? (cmyk ? kCMYK8 : kGrey8) : page;
    if (!cmyk && (kind == 3 || kind == 4)) {
      im.sampleMode = kind == 3 ? 2 : 1;
      im.polarity = int32_t(g() % 2);
      im.bitsPerComponent = bits = 1;
    }
    im.channels = samples;
    if (kind == 5) im.sampleMode = 4;
    if (g() % 6 == 0) im.flags |= IMG_ALL_MASKS;
    const int32_t band = int32_t(8 + g() % 120);
    im.bandHeight = band;
    im.spanWidth = g() % 3 ? 0 : int32_t(1 + g() % 200);
    im.spanHeight = g() % 3 ? 0 : int32_t(1 + g() % 200);
    im.rowLimit = g() % 4 ? 0 : uint32_t(1 + g() % 40);
    const int32_t w = int32_t(1 + g() % 70), h = int32_t(1 + g() % 70);
    SourcePixels src(w, h, samples, bits);
    src.Random(&g);
    // Axis-aligned, quarter turns and mirrors with any scale, or any angle.
    const double sx = uni(0.15, 4) * (g() % 2 ? -1 : 1), sy = (g() % 3 ? sx : uni(0.15, 4)) * (g() % 2 ? -1 : 1);
    IMGMatrix m{sx, 0, 0, sy, 0, 0};
    if (g() % 3 == 0) m = IMGMatrix{0, sx, sy, 0, 0, 0};
    if (g() % 4 == 0) {
      const double r = uni(0, 2 * M_PI);
      m = IMGMatrix{sx * std::cos(r), sx * std::sin(r), -sy * std::sin(r), sy * std::cos(r), 0, 0};
    }
    m.e = uni(-60, kW + 20);
    m.f = uni(-60, kH + 20);
    if (!PlaceOnPage(&im, w, h, m, kW, kH)) continue;
    std::unique_ptr<SourcePixels> alpha;
    if (kind == 5) {
      alpha = std::make_unique<SourcePixels>(w, h, 1);
      alpha->Random(&g);
      im.maskWidth = uint16_t(w);
      im.maskHeight = uint16_t(g() % 4 ? h : h + 1);
    }
    // Clip answers per span: outside, partly inside (a random mask), inside.
    clipRng.seed(g());
    if (g() % 2) {
      im.clipTest = [](PDIState*, int32_t, int32_t, int32_t, int32_t) { return int32_t(clipRng() % 3) - 1; };
      im.maskFill = [](PDIState*, IMGImageDesc*, IMGSpan* s) {
        const int64_t words = int64_t(s->maskRowBytes / 4) * (s->devY1 - s->devY0 + 1);
        for (int64_t i = 0; i < words; ++i) s->mask[i] = uint32_t(clipRng());
        return 0;
      };
    }
    BandPage out(state_, kW, kH, band, page, screens);
    IMGChooseDirect(state_, &im);
    if (IMGPrepare(state_, &im) != 0) {
      IMGFreeBands(nullptr, &im);
      continue;
    }
    std::mt19937 jitter(g());
    directImages += (im.flags & IMG_DIRECT) != 0;
    auto draw = [&](DLImage* r) {
      ++drawn;
      if (kind != 5) out.Draw(r);
    };
    EXPECT_EQ(RunBands(state_, &im, src, draw, g() % 2 ? &jitter : nullptr, alpha.get()), 0) << "iteration " << iter;
    EXPECT_TRUE(out.GuardsIntact()) << "iteration " << iter;
    EXPECT_EQ(im.spanBlock, nullptr);
  }
  EXPECT_GT(drawn, 800);
  EXPECT_GT(directImages, 15);
}

}  // namespace
