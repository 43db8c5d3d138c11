// One recorded display list with transparency and blend modes drawn through
// the page device twice: with an 8-bit RGB blend space and with a 16-bit one
// (0x26BCF). The 8-bit member truncates at every composite, the 16-bit one
// keeps eight more bits, so the device planes of the two pages stay close.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/page/dlpage.h"
#include "tests/core/dl/colour_fixture.h"

namespace {

constexpr int32_t kW = 192, kH = 96, kBand = 32;
constexpr uint8_t kCodes[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr DLPlaneKind kRGBPlanes[3] = {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B};

class X16PagesTest : public ColourTest {
 protected:
  // A planar 8-bit RGB page whose transparent bands blend in the given space;
  // every space has the same code, so the conversions are copies (and depth
  // changes).
  DLPage* Page(DLColorFormat blendFormat) {
    state_.transparencyEnabled = 1;
    DLColorSpace* page = Space(0x221C7, 6, 32);
    DLColorSpace* fill = Space(0x221C7, 6);
    DLColorSpace* blend = Space(blendFormat, 6, 8);
    DLDevice* d = DLPageCreate(&state_, 0x221C7, &ctx_, page, fill, blend, kW, kH, kBand, 0);
    if (d) {
      d->operations.DLSetHalftone(d, MakeHalftone(6));
      d->operations.DLSetHalftone(d, MakeHalftone(0));
    }
    return reinterpret_cast<DLPage*>(d);
  }
  // The R, G and B planes of the whole page as the host reads them.
  static std::array<std::vector<uint8_t>, 3> ReadRGB(DLPage* p, DLStatus* st) {
    const int32_t rowBytes = int32_t(DLRowBytesWords(8, p->width));
    std::array<std::vector<uint8_t>, 3> planes;
    DLRasterWith<3> req{};
    DLRaster* r = req.get();
    r->y = 0;
    r->width = p->width;
    r->height = p->height;
    r->planeCount = 3;
    for (int k = 0; k < 3; ++k) {
      planes[size_t(k)].assign(size_t(rowBytes) * p->height, 0xCD);
      DLRasterPlane& pl = r->planes[k];
      pl.kind = kRGBPlanes[k];
      pl.rowBytes = rowBytes;
      pl.size = pl.dataSize = int32_t(planes[size_t(k)].size());
      pl.data = planes[size_t(k)].data();
    }
    *st = p->device.operations.DLGetRaster(&p->device, r);
    return planes;
  }

  // Records a page of partly transparent rectangles in every blend mode, a
  // non-isolated group drawn with a blend mode and an opacity that holds
  // blended objects, an isolated group and a knockout group. ColorDodge,
  // ColorBurn, HardLight, Overlay, SoftLight and the non-separable modes
  // magnify a backdrop's rounding (a dodge by up to 255 / (255 - s)), so they
  // are drawn in strips over an opaque backdrop, which both pages hold
  // exactly; everything else composes freely over partial backdrops.
  DLDevice* Record(uint32_t seed) {
    DLDevice* list = DLBuildCreate(&state_, 0x221C7, &ctx_, -1, 0, kH);
    if (!list) return nullptr;
    const DLDeviceSlots& s = list->operations;
    std::mt19937 rng(seed);
    auto rect = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t code, uint8_t alpha) {
      const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      s.DLSetBlendMode(list, code);
      s.DLSetColor(list, c);
      s.DLSetAlpha(list, alpha);
      s.DLFillRect(list, x0, y0, x1, y1);
    };
    static constexpr uint8_t kSteady[7] = {0, 3, 4, 5, 6, 7, 10};
    auto randomRect = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      const int32_t ax = x0 + int32_t(rng() % (x1 - x0)), ay = y0 + int32_t(rng() % (y1 - y0));
      const int32_t bx = std::min(x1, ax + 8 + int32_t(rng() % 50)), by = std::min(y1, ay + 4 + int32_t(rng() % 30));
      const uint8_t alpha = rng() % 4 == 0 ? 255 : uint8_t(40 + rng() % 200);
      rect(ax, ay, bx, by, kSteady[rng() % 7], alpha);
    };
    // A backdrop of stripes, opaque at the top and partly transparent below;
    // every mode in its own column strip over the opaque part, then random
    // objects over everything.
    constexpr int32_t kStrips = 40;
    for (int32_t y = 0; y < kH; y += 6) rect(0, y, kW - 1, y + 5, 0, y <= kStrips || y % 12 ? 255 : 150);
    for (int m = 0; m < 16; ++m) rect(12 * m, 0, 12 * m + 11, kStrips, kCodes[m], uint8_t(120 + 8 * m));
    for (int i = 0; i < 30; ++i) randomRect(0, 0, kW - 1, kH - 1);
    // A non-isolated group drawn with Multiply at opacity 200.
    s.DLSetBlendMode(list, 3);
    s.DLSetAlpha(list, 200);
    DLGroupParams params{nullptr, 0, 0, 10, 20, 90, 80};
    if (s.DLBeginGroup(list, &params) != list) return list;
    for (int i = 0; i < 6; ++i) randomRect(10, 20, 90, 80);
    s.DLEndGroup(list);
    // An isolated group drawn with Screen.
    s.DLSetBlendMode(list, 4);
    s.DLSetAlpha(list, 230);
    params = DLGroupParams{nullptr, 0, 1, 100, 10, 150, 60};
    if (s.DLBeginGroup(list, &params) != list) return list;
    for (int i = 0; i < 5; ++i) randomRect(100, 10, 150, 60);
    s.DLEndGroup(list);
    // A non-isolated knockout group drawn with Normal.
    s.DLSetBlendMode(list, 0);
    s.DLSetAlpha(list, 255);
    params = DLGroupParams{nullptr, 1, 0, 120, 50, kW - 1, kH - 1};
    if (s.DLBeginGroup(list, &params) != list) return list;
    for (int i = 0; i < 5; ++i) randomRect(120, 50, kW - 1, kH - 1);
    s.DLEndGroup(list);
    s.DLSetBlendMode(list, 0);
    s.DLSetAlpha(list, 255);
    return list;
  }
};

TEST_F(X16PagesTest, SixteenBitBlendSpaceAgreesWithEightBit) {
  for (uint32_t seed : {5u, 17u, 2026u}) {
    SCOPED_TRACE(seed);
    DLDevice* list = Record(seed);
    ASSERT_NE(list, nullptr);
    DLPage* eight = Page(0x265C7);
    DLPage* sixteen = Page(0x26BCF);
    ASSERT_NE(eight, nullptr);
    ASSERT_NE(sixteen, nullptr);
    ASSERT_EQ(DLBuildReplay(list, &eight->device, 0, DLReplayStatus), 0);
    ASSERT_EQ(DLBuildReplay(list, &sixteen->device, 0, DLReplayStatus), 0);
    CoreRefRelease(list);
    eight->device.operations.DLEndPage(&eight->device);
    sixteen->device.operations.DLEndPage(&sixteen->device);
    for (int b = 0; b < sixteen->bandCount; ++b) {
      EXPECT_EQ(eight->bands[b].state, DL_BAND_TRANSPARENT) << "band " << b;
      EXPECT_EQ(sixteen->bands[b].state, DL_BAND_TRANSPARENT) << "band " << b;
    }
    DLStatus s8, s16;
    const auto a = ReadRGB(eight, &s8), c = ReadRGB(sixteen, &s16);
    ASSERT_EQ(s8, DL_OK);
    ASSERT_EQ(s16, DL_OK);
    const int64_t rowBytes = DLRowBytesWords(8, kW);
    int worst = 0;
    long sum = 0, differing = 0, over = 0;
    for (int k = 0; k < 3; ++k)
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const size_t i = size_t(y * rowBytes + x);
          const int d = std::abs(int(a[size_t(k)][i]) - int(c[size_t(k)][i]));
          worst = std::max(worst, d);
          sum += d;
          differing += d != 0;
          if (d > 3 && over++ < 5)
            ADD_FAILURE() << "plane " << k << " at " << x << "," << y << ": " << int(a[size_t(k)][i]) << " (8 bits) "
                          << int(c[size_t(k)][i]) << " (16 bits)";
        }
    const double mean = double(sum) / (3.0 * kW * kH);
    std::printf("seed %u: largest difference %d, mean %.3f, %ld of %d components differ\n", seed, worst, mean,
                differing, 3 * kW * kH);
    EXPECT_EQ(over, 0) << "components more than 3 levels apart";
    EXPECT_LT(mean, 1.0);
    // The two pages took different members: the 8-bit one's truncations show.
    EXPECT_GT(differing, 0);
    CoreRefRelease(eight);
    CoreRefRelease(sixteen);
  }
}

}  // namespace
