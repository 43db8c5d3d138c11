// Fill operations of the transparency renderers: spans, rectangles and
// trapezoids clipped to the box, 1-bit masks, and images sampled in every
// orientation at whole and fractional scales.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/core/xrender/xfill_fixture.h"
#include "tests/needs.h"

namespace {

class XFillOpsTest : public XFillTest {
 protected:
  // Which pixels were painted (alpha 255 after opaque fills).
  static std::vector<uint8_t> Painted(DLXRender* x) { return Alphas(x); }
};

const uint8_t kInk[4] = {10, 20, 30, 40};

// A trapezoid run whose first rows lie above the box gives, on the rows
// inside, exactly the spans of the whole run (carry bits counted over the
// skipped rows, whole bytes and part of the next).
TEST_F(XFillOpsTest, TrapezoidsStartingAboveTheBox) {
  DLColorSpace* grey = Blend(1);
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    const int32_t top = int32_t(rng() % 30), boxY = 17 + int32_t(rng() % 5), rows = 20 + int32_t(rng() % 30);
    const int32_t x0 = int32_t(rng() % 40), x1 = x0 + int32_t(rng() % 30) - 8;
    const int32_t dx0 = int32_t(rng() % 3) - 1, dx1 = int32_t(rng() % 3) - 1;
    std::vector<uint8_t> left(16), right(16);
    for (auto& b : left) b = uint8_t(rng());
    for (auto& b : right) b = uint8_t(rng());
    left[0] &= uint8_t(0xFF << (top & 7));  // no bits before the first row
    right[0] &= uint8_t(0xFF << (top & 7));
    DLXRender* x = Renderer(grey, 0, boxY, 64, 40);
    ASSERT_EQ(Ops(x).DLSetColor(Dev(x), kInk), 0);
    ASSERT_EQ(Ops(x).DLFillTrapezoids(Dev(x), top, x0, x1, rows, dx0, dx1, left.data(), right.data()), 0);
    // The model: every row of the run, drawn where it meets the box.
    std::vector<uint8_t> expect(64 * 40, 0);
    int64_t xl = x0, xr = x1;
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y = top + r;
      if (y >= boxY && y < boxY + 40)
        for (int64_t px = std::max<int64_t>(xl, 0); px <= std::min<int64_t>(xr, 63); ++px)
          expect[size_t((y - boxY) * 64 + px)] = 255;
      const int bit = y - (top & ~7);
      xl += dx0 + ((left[size_t(bit >> 3)] >> (bit & 7)) & 1);
      xr += dx1 + ((right[size_t(bit >> 3)] >> (bit & 7)) & 1);
    }
    ASSERT_EQ(Painted(x), expect) << "round " << round;
    Release(x);
  }
}

// Spans, rectangles and trapezoids outside the box, or inverted, draw nothing.
TEST_F(XFillOpsTest, OutsideOrInvertedDrawsNothing) {
  DLXRender* x = Renderer(Blend(3), 10, 10, 8, 8);
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), kInk), 0);
  EXPECT_EQ(Ops(x).DLFillSpan(Dev(x), 9, 10, 17), 0);
  EXPECT_EQ(Ops(x).DLFillSpan(Dev(x), 12, 18, 30), 0);
  EXPECT_EQ(Ops(x).DLFillSpan(Dev(x), 12, 15, 12), 0);
  EXPECT_EQ(Ops(x).DLFillRect(Dev(x), 12, 15, 11, 16), 0);
  EXPECT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 9, 30), 0);
  EXPECT_EQ(Ops(x).DLFillTrapezoids(Dev(x), 0, 0, 20, 10, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Ops(x).DLFillTrapezoids(Dev(x), 12, 14, 13, 3, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Alphas(x), std::vector<uint8_t>(64, 0));
  // Partly inside: clamped to the box.
  EXPECT_EQ(Ops(x).DLFillRect(Dev(x), 0, 16, 30, 40), 0);
  for (int32_t y = 10; y < 18; ++y)
    for (int32_t px = 10; px < 18; ++px) EXPECT_EQ(Alpha(x, px, y), y >= 16 ? 255 : 0);
  EXPECT_EQ(Pixel(x, 10, 17)[2], 30);
  Release(x);
}

// A mask whose left edge lies 33 pixels left of the box starts drawing at
// the second word of its rows, bit 30; rows above the box are skipped.
TEST_F(XFillOpsTest, MaskLeftOfTheBox) {
  DLXRender* x = Renderer(Blend(3), 40, 5, 40, 4);
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), kInk), 0);
  const int32_t w = 70, h = 6, rowBytes = 12;
  std::vector<uint32_t> bits(size_t(rowBytes / 4) * h);
  std::mt19937 rng(3);
  for (auto& b : bits) b = uint32_t(rng());
  DLBitmap bm{};
  bm.base = {2, nullptr};
  bm.bits = bits.data();
  bm.width = uint16_t(w);
  bm.height = uint16_t(h);
  bm.rowBytes = uint16_t(rowBytes);
  ASSERT_EQ(Ops(x).DLFillMask(Dev(x), &bm, 40 - 33, 3), 0);
  EXPECT_EQ(bm.base.refCount, 1);
  for (int32_t y = 5; y < 9; ++y)
    for (int32_t px = 40; px < 80; ++px) {
      const int32_t mx = px - 7, my = y - 3;
      const bool on = mx < w && my < h && ((bits[size_t(my * 3 + (mx >> 5))] >> (31 - (mx & 31))) & 1);
      ASSERT_EQ(Alpha(x, px, y), on ? 255 : 0) << px << "," << y;
    }
  Release(x);
}

// Failing fetches answer 5 and drop their object; nothing is drawn.
TEST_F(XFillOpsTest, FailingFetchesAnswerFive) {
  DLXRender* x = Renderer(Blend(1), 0, 0, 8, 8);
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), kInk), 0);
  DLBitmap bm{};
  bm.base = {2, nullptr};
  bm.width = 8;
  bm.height = 8;
  bm.rowBytes = 4;
  bm.fill = [](DLBitmap*, void*, int32_t) -> int32_t { return 0; };
  EXPECT_EQ(Ops(x).DLFillMask(Dev(x), &bm, 0, 0), DL_FETCH_FAILED);
  EXPECT_EQ(bm.base.refCount, 1);

  Image im;
  InitImage(im, 0, 0, 8, 8, Format(1), 0);
  std::vector<uint8_t> grey(64, 7);
  AddPlane(im, DL_PLANE_GREY, 8, 8, 8, grey.data());
  AddPlane(im, DL_PLANE_ALPHA, 8, 8, 8, nullptr);
  DLRaster* raster = &im.image.raster;
  raster->planes[1].fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 1; };
  EXPECT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), DL_FETCH_FAILED);
  EXPECT_EQ(im.image.base.refCount, 1);
  EXPECT_EQ(Alphas(x), std::vector<uint8_t>(64, 0));
  // A fetched mask that succeeds draws.
  bm.base.refCount = 2;
  bm.fill = [](DLBitmap*, void* buffer, int32_t size) -> int32_t {
    std::memset(buffer, 0xF0, size_t(size));
    return 1;
  };
  EXPECT_EQ(Ops(x).DLFillMask(Dev(x), &bm, 0, 0), DL_OK);
  for (int32_t px = 0; px < 8; ++px) EXPECT_EQ(Alpha(x, px, 3), (px % 8) < 4 ? 255 : 0);
  Release(x);
}

// A shape plane without an alpha plane is the opacity; an alpha plane wins
// over a 1-bit mask.
TEST_F(XFillOpsTest, OpacityPrecedence) {
  DLXRender* x = Renderer(Blend(1), 0, 0, 4, 1);
  std::vector<uint8_t> grey = {50, 60, 70, 80}, shape = {255, 0, 255, 0}, alpha = {255, 255, 0, 0};
  std::vector<uint32_t> mask = {0x50000000};  // pixels 1 and 3
  {
    Image im;
    InitImage(im, 0, 0, 4, 1, Format(1), 0);
    AddPlane(im, DL_PLANE_GREY, 4, 1, 4, grey.data());
    AddPlane(im, DL_PLANE_SHAPE, 4, 1, 4, shape.data());
    ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
    EXPECT_EQ(Alphas(x), shape);
    EXPECT_EQ(Pixel(x, 2, 0)[0], 70);
  }
  DLXRender* y = Renderer(Blend(1), 0, 0, 4, 1);
  {
    Image im;
    InitImage(im, 0, 0, 4, 1, Format(1), 0);
    AddPlane(im, DL_PLANE_GREY, 4, 1, 4, grey.data());
    AddPlane(im, DL_PLANE_MASK, 4, 1, 4, mask.data());
    AddPlane(im, DL_PLANE_ALPHA, 4, 1, 4, alpha.data());
    ASSERT_EQ(Ops(y).DLFillRaster(Dev(y), im.get()), 0);
    EXPECT_EQ(Alphas(y), alpha);
  }
  Release(x);
  Release(y);
}

// An image without a colour plane paints the current source through its
// alpha, the source seeked at the top-left visible pixel.
TEST_F(XFillOpsTest, ImageWithoutColourPaintsTheSource) {
  DLXRender* x = Renderer(Blend(1), 10, 10, 6, 3);
  const int32_t dx[1] = {0x10000}, dy[1] = {0x100000};
  const uint8_t base[1] = {0};
  ASSERT_EQ(Ops(x).DLSetColorRamp(Dev(x), 0, 0, dx, dy, base), 0);
  std::vector<uint8_t> alpha(8 * 5, 255);
  Image im;
  InitImage(im, 8, 8, 8, 5, 0x21C7, 0);
  AddPlane(im, DL_PLANE_ALPHA, 8, 5, 8, alpha.data());
  ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
  for (int32_t y = 10; y < 13; ++y)
    for (int32_t px = 10; px < 16; ++px) {
      EXPECT_EQ(Alpha(x, px, y), 255);
      EXPECT_EQ(Pixel(x, px, y)[0], std::min(255, px + 16 * y)) << px << "," << y;
    }
  Release(x);
}

// A plane larger than the image's box draws cropped: its first samples.
TEST_F(XFillOpsTest, PlaneLargerThanItsBoxDrawsCropped) {
  DLXRender* x = Renderer(Blend(3), 0, 0, 4, 2);
  const int32_t pw = 16, ph = 4;
  std::vector<uint8_t> rgb(size_t(pw) * ph * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  Image im;
  InitImage(im, 0, 0, 4, 2, Format(3), 0);
  AddPlane(im, DL_PLANE_RGB, pw, ph, pw * 3, rgb.data());
  ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t px = 0; px < 4; ++px)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Pixel(x, px, y)[i], rgb[size_t((y * pw + px) * 3 + i)]);
  Release(x);
}

// Images at 2x and 3x in each orientation against ImageMagick: -rotate 270,
// 180, 90 for orientation codes 1, 2, 3, then -sample, byte for byte.
TEST_F(XFillOpsTest, OrientationsAndScalesAgainstImageMagick) {
  KESH_NEED_TOOL(kesh_test::OnPath("convert"), "convert (ImageMagick)");
  const int32_t w = 7, h = 5;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  std::mt19937 rng(11);
  for (auto& b : rgb) b = uint8_t(rng());
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/xr_src.ppm", out = dir + "/xr_ref.ppm";
  {
    std::ofstream f(in, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
  }
  const int rotate[4] = {0, 270, 180, 90};
  for (int orientation = 0; orientation < 4; ++orientation)
    for (int scale : {2, 3}) {
      const bool turned = orientation & 1;
      const int32_t ow = (turned ? h : w) * scale, oh = (turned ? w : h) * scale;
      const std::string cmd = "convert " + in + " -rotate " + std::to_string(rotate[orientation]) + " -sample " +
                              std::to_string(ow) + "x" + std::to_string(oh) + "! " + out;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      std::ifstream f(out, std::ios::binary);
      std::string magic;
      int32_t rw = 0, rh = 0, maxv = 0;
      f >> magic >> rw >> rh >> maxv;
      f.get();
      ASSERT_EQ(magic, "P6");
      ASSERT_EQ(rw, ow);
      ASSERT_EQ(rh, oh);
      std::vector<uint8_t> ref(size_t(ow) * oh * 3);
      f.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size()));

      DLXRender* x = Renderer(Blend(3), 0, 0, ow, oh);
      Image im;
      InitImage(im, 0, 0, ow, oh, Format(3), uint32_t(orientation));
      AddPlane(im, DL_PLANE_RGB, w, h, w * 3, rgb.data());
      ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
      EXPECT_EQ(Colours(x), ref) << "orientation " << orientation << " scale " << scale;
      EXPECT_EQ(Alphas(x), std::vector<uint8_t>(size_t(ow) * oh, 255));
      Release(x);
    }
}

// A part of an image: skipped columns and rows sample what the whole image
// samples there.
TEST_F(XFillOpsTest, ClippedImageSamplesLikeTheWhole) {
  const int32_t w = 5, h = 4;
  std::vector<uint8_t> grey(size_t(w) * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 13);
  for (int orientation = 0; orientation < 4; ++orientation) {
    const int32_t ow = 13, oh = 11;
    DLXRender* whole = Renderer(Blend(1), 0, 0, ow, oh);
    DLXRender* part = Renderer(Blend(1), 3, 2, 7, 6);
    for (DLXRender* x : {whole, part}) {
      Image im;
      InitImage(im, 0, 0, ow, oh, Format(1), uint32_t(orientation));
      AddPlane(im, DL_PLANE_GREY, w, h, w, grey.data());
      ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
    }
    for (int32_t y = 2; y < 8; ++y)
      for (int32_t px = 3; px < 10; ++px)
        ASSERT_EQ(Pixel(part, px, y)[0], Pixel(whole, px, y)[0]) << orientation << ": " << px << "," << y;
    Release(whole);
    Release(part);
  }
}

}  // namespace
