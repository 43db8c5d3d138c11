// The 1-bit row scaler: known answers, a pixel-centre model at whole-number
// scales in every axis-aligned placement, variant choice and the output-plane
// rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/img/img.h"

namespace {

// A 1-bit source image: rows of exactly (width + 7) / 8 bytes.
struct BitImage {
  int32_t width, height;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t*> table;
  BitImage(int32_t w, int32_t h) : width(w), height(h), rows(size_t(h), std::vector<uint8_t>(size_t((w + 7) / 8))) {
    for (auto& r : rows) table.push_back(r.data());
  }
  int Bit(int32_t x, int32_t y) const { return (rows[size_t(y)][size_t(x / 8)] >> (7 - x % 8)) & 1; }
  void Random(uint32_t seed) {
    std::mt19937 g(seed);
    for (auto& r : rows)
      for (auto& b : r) b = uint8_t(g());
  }
};

// A span with a zeroed 1-bit plane and a mask of all ones.
struct BitSpan {
  IMGSpan span{};
  std::vector<uint32_t> plane, mask;
  BitSpan(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t srcY0, int32_t srcY1, bool withPlane = true) {
    span.devX0 = x0, span.devY0 = y0, span.devX1 = x1, span.devY1 = y1;
    span.srcY0 = srcY0, span.srcY1 = srcY1;
    const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1, words = (w + 31) / 32;
    span.rows = h;
    span.rowBytes = span.maskRowBytes = words * 4;
    plane.assign(size_t(words * h), 0);
    mask.assign(size_t(words * h), 0xFFFFFFFFu);
    span.mask = mask.data();
    if (withPlane) {
      span.planeCount = 1;
      span.planes[0] = reinterpret_cast<uint8_t*>(plane.data());
    }
    span.flags = IMG_SPAN_MASK | IMG_SPAN_COLOUR;
  }
  int Out(int32_t x, int32_t y) const { return Get(plane, x, y); }
  int Mask(int32_t x, int32_t y) const { return Get(mask, x, y); }
  // Byte k (pixels 8k..8k+7, first pixel in the top bit) of row y.
  uint8_t OutByte(int32_t k, int32_t y) const { return Byte(plane, k, y); }
  uint8_t MaskByte(int32_t k, int32_t y) const { return Byte(mask, k, y); }

 private:
  int32_t Words() const { return span.rowBytes / 4; }
  int Get(const std::vector<uint32_t>& v, int32_t x, int32_t y) const {
    return (v[size_t(y * Words() + x / 32)] >> (31 - x % 32)) & 1;
  }
  uint8_t Byte(const std::vector<uint32_t>& v, int32_t k, int32_t y) const {
    return uint8_t(v[size_t(y * Words() + k / 4)] >> (24 - 8 * (k % 4)));
  }
};

IMGImageDesc Desc(const BitImage& src, IMGMatrix m, int32_t polarity) {
  IMGImageDesc im{};
  im.width = src.width;
  im.height = src.height;
  im.bitsPerComponent = 1;
  im.channels = 1;
  im.sampleMode = 2;
  im.polarity = polarity;
  im.format = DLFormatMake(1, 1, false, false, 1);
  im.matrix = m;
  const double det = m.a * m.d - m.b * m.c;
  IMGMatrix inv{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  inv.e = -(m.e * inv.a + m.f * inv.c);
  inv.f = -(m.e * inv.b + m.f * inv.d);
  im.inverse = inv;
  im.maxSpanRows = src.height;
  im.rows = const_cast<uint8_t**>(src.table.data());
  return im;
}

void Scale(IMGImageDesc* im, BitSpan* s, int32_t firstRow = 0) {
  IMGRowState rs{};
  rs.image = im;
  IMGBitScaleRenderRows(&rs, &s->span, firstRow);
}

TEST(BitScaleTest, DoubledSourceMakesTwoByTwoBlocks) {
  BitImage src(16, 16);
  src.rows[0][0] = 0xA0;
  for (int32_t polarity : {1, 0}) {
    IMGImageDesc im = Desc(src, IMGMatrix{2, 0, 0, 2, 0, 0}, polarity);
    BitSpan s(0, 0, 31, 31, 0, 15);
    Scale(&im, &s);
    for (int32_t y : {0, 1}) {
      EXPECT_EQ(s.OutByte(0, y), polarity ? 0xCC : 0x33) << "row " << y;
      EXPECT_EQ(s.OutByte(1, y), polarity ? 0x00 : 0xFF) << "row " << y;
    }
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(s.MaskByte(k, y), 0xFF);
  }
}

TEST(BitScaleTest, CoverageOfANarrowImage) {
  // 10 pixels wide at device column 3, rows 4..7 of a 12-row span.
  BitImage src(10, 4);
  IMGImageDesc im = Desc(src, IMGMatrix{1, 0, 0, 1, 3, 4}, 1);
  BitSpan s(0, 0, 31, 11, 0, 3);
  s.mask[5] = 0x0FFFFFFFu;  // a clip that had cut pixels 0..3 of row 5
  Scale(&im, &s);
  for (int32_t y = 0; y < 12; ++y) {
    const bool covered = y >= 4 && y < 8;
    EXPECT_EQ(s.MaskByte(0, y), covered ? (y == 5 ? 0x0F : 0x1F) : 0) << "row " << y;
    EXPECT_EQ(s.MaskByte(1, y), covered ? 0xF8 : 0) << "row " << y;
    EXPECT_EQ(s.MaskByte(2, y), 0);
    EXPECT_EQ(s.MaskByte(3, y), 0);
  }
}

// The pixel-centre model at whole-number scales: device pixel (x, y) shows the
// source pixel under its centre; the mask keeps the pixels whose centre lies on
// the image.
struct Placement {
  IMGMatrix m;
  int32_t polarity;
};

TEST(BitScaleTest, MatchesPixelCentreModel) {
  const int32_t W = 13, H = 9;
  BitImage src(W, H);
  src.Random(7);
  const Placement cases[] = {
      {{1, 0, 0, 1, 0, 0}, 1},    {{2, 0, 0, 3, 5, 2}, 1},   {{3, 0, 0, 2, 40, 7}, 0},
      {{-2, 0, 0, 1, 30, 1}, 1},  {{1, 0, 0, -2, 4, 20}, 0}, {{-3, 0, 0, -1, 50, 12}, 1},
      {{2, 0, 0, 2, -6, -3}, 1},  // partly left of and above the span
      {{0, 1, 1, 0, 2, 3}, 1},    {{0, 2, 3, 0, 5, 1}, 0},   {{0, -1, 2, 0, 4, 20}, 1},
      {{0, 2, -1, 0, 30, 2}, 0},  {{0, -2, -3, 0, 60, 30}, 1},
  };
  for (const Placement& c : cases) {
    IMGImageDesc im = Desc(src, c.m, c.polarity);
    BitSpan s(0, 0, 63, 31, 0, H - 1);
    Scale(&im, &s);
    const IMGMatrix& i = im.inverse;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const int32_t sx = int32_t(std::floor(i.a * cx + i.c * cy + i.e));
        const int32_t sy = int32_t(std::floor(i.b * cx + i.d * cy + i.f));
        const bool on = sx >= 0 && sx < W && sy >= 0 && sy < H;
        const int want = on ? (c.polarity ? src.Bit(sx, sy) : 1 - src.Bit(sx, sy)) : 0;
        ASSERT_EQ(s.Mask(x, y), on ? 1 : 0) << "case " << (&c - cases) << " at " << x << "," << y;
        ASSERT_EQ(s.Out(x, y), want) << "case " << (&c - cases) << " at " << x << "," << y;
      }
  }
}

TEST(BitScaleTest, OnlyRowsOfTheWindowAreRead) {
  // A quarter turn whose span needs source rows 4..7 while the window starts
  // at row 4: device columns of rows 0..3 get 0 bits but stay covered.
  BitImage src(8, 8);
  for (auto& r : src.rows) r[0] = 0xFF;
  IMGImageDesc im = Desc(src, IMGMatrix{0, 1, 1, 0, 0, 0}, 1);
  std::vector<uint8_t*> window(src.table.begin() + 4, src.table.end());
  im.rows = window.data();
  im.maxSpanRows = 4;
  BitSpan s(0, 0, 31, 7, 4, 7);
  Scale(&im, &s, 4);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(s.OutByte(0, y), 0x0F) << "row " << y;
    EXPECT_EQ(s.MaskByte(0, y), 0xFF) << "row " << y;
  }
}

TEST(BitScaleTest, TinyShearPicksTheVariant) {
  BitImage src(32, 32);
  src.Random(3);
  for (int32_t polarity : {1, 0}) {
    for (double b : {1e-10, -1e-10, 2e-10, -2e-10}) {
      IMGImageDesc im = Desc(src, IMGMatrix{1, b, 0, 1, 0, 0}, polarity);
      const bool rows = std::fabs(b) <= 1e-10;
      BitSpan viaDriver(0, 0, 31, 31, 0, 31), rowVariant(0, 0, 31, 31, 0, 31), columnVariant(0, 0, 31, 31, 0, 31);
      Scale(&im, &viaDriver);
      if (polarity) {
        IMGBitScaleA(&rowVariant.span, &im, 0);
        IMGBitScaleC(&columnVariant.span, &im, 0);
      } else {
        IMGBitScaleB(&rowVariant.span, &im, 0);
        IMGBitScaleD(&columnVariant.span, &im, 0);
      }
      ASSERT_NE(rowVariant.plane, columnVariant.plane);  // the case tells them apart
      EXPECT_EQ(viaDriver.plane, rows ? rowVariant.plane : columnVariant.plane) << "b = " << b;
      EXPECT_EQ(viaDriver.mask, rows ? rowVariant.mask : columnVariant.mask) << "b = " << b;
    }
  }
}

TEST(BitScaleTest, OutputPlaneOnlyForOneBitSpansWithAPlane) {
  BitImage src(16, 16);
  src.Random(11);
  // Placed at column 3: the mask is cut in every case.
  IMGImageDesc im = Desc(src, IMGMatrix{1, 0, 0, 1, 3, 0}, 1);
  BitSpan reference(0, 0, 31, 15, 0, 15);
  Scale(&im, &reference);

  BitSpan noPlane(0, 0, 31, 15, 0, 15, false);
  Scale(&im, &noPlane);
  EXPECT_EQ(noPlane.mask, reference.mask);
  EXPECT_EQ(noPlane.plane, std::vector<uint32_t>(noPlane.plane.size(), 0));

  // An 8-bit format: the plane's rows are wider than 1-bit rows and are left alone.
  im.format = DLFormatMake(8, 8, false, false, 1);
  BitSpan eightBit(0, 0, 31, 15, 0, 15);
  Scale(&im, &eightBit);
  EXPECT_EQ(eightBit.mask, reference.mask);
  EXPECT_EQ(eightBit.plane, std::vector<uint32_t>(eightBit.plane.size(), 0));
}

TEST(BitScaleTest, IsTheRowDriverOfSampleModeTwo) {
  IMGImageDesc im{};
  im.sampleMode = 2;
  im.channels = 1;
  for (DLColorFormat f : {DLFormatMake(1, 1, false, false, 1), DLFormatMake(8, 8, false, false, 4)}) {
    im.format = f;
    EXPECT_EQ(IMGSelectRowDriver(&im), &IMGBitScaleRenderRows);
  }
}

TEST(BitScaleTest, ExtremeMatricesStayInsideTheBuffers) {
  // Degenerate placements must neither read outside the rows nor write outside
  // the span's buffers (checked by the sanitizers).
  BitImage src(9, 5);
  src.Random(5);
  std::mt19937 g(99);
  std::uniform_real_distribution<double> coef(-40, 40), off(-200, 200);
  for (int t = 0; t < 400; ++t) {
    IMGMatrix m{coef(g), t % 3 == 0 ? 0.0 : coef(g), t % 3 == 1 ? 0.0 : coef(g), coef(g), off(g), off(g)};
    if (t % 7 == 0) m.a = 1e-300;
    IMGImageDesc im = Desc(src, m, t & 1);
    BitSpan s(32, 16, 95, 47, int32_t(g() % 5), 4);
    Scale(&im, &s);
  }
}

}  // namespace
