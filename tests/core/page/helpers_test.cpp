// Image and transparency helpers: alpha classification, image stepping in
// four orientations, masks of bands, alpha to 1-bit masks, alpha rasters and
// opacity masks.
#include <random>

#include "tests/core/page/page_fixture.h"

namespace {

DLStatus FailingFetch(void*, DLRasterPlane*, void*) { return DL_FETCH_FAILED; }
// Fills the buffer with 255, so an opaque answer proves that the fetched bytes were the ones
// classified.
DLStatus CopyFetch(void*, DLRasterPlane* plane, void* buffer) {
  std::memset(buffer, 255, size_t(plane->size));
  return DL_OK;
}

TEST_F(PageTest, AlphaClassify) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DLStatus answer;
  } cases[] = {
      {"0 and 255", {0, 255, 255, 0, 0, 255}, DL_OK},
      {"one 128", {0, 255, 128, 0, 0, 255}, DL_MISMATCH},
      {"all 0", {0, 0, 0, 0, 0, 0}, DL_ALPHA_ZERO},
      {"all 255", {255, 255, 255, 255, 255, 255}, DL_ALPHA_OPAQUE},
  };
  for (const Case& c : cases) {
    // The answer must be the same for both values of the last argument.
    for (int full : {0, 1}) {
      std::vector<uint8_t> bytes = c.bytes;
      DLRasterPlane plane{3, 2, 3, 6, 6, DL_PLANE_ALPHA, bytes.data(), nullptr, 0};
      EXPECT_EQ(DLAlphaClassify(&state_, &plane, full), c.answer) << c.name << " full " << full;
    }
  }
  // With no data the plane has to be fetched, and the status of the failed fetch is returned
  // unchanged.
  DLRasterPlane failing{3, 2, 3, 6, 6, DL_PLANE_ALPHA, nullptr, FailingFetch, 0};
  EXPECT_EQ(DLAlphaClassify(&state_, &failing, 1), DL_FETCH_FAILED);
  DLRasterPlane fetched{3, 2, 3, 6, 6, DL_PLANE_ALPHA, nullptr, CopyFetch, 0};
  EXPECT_EQ(DLAlphaClassify(&state_, &fetched, 0), DL_ALPHA_OPAQUE);
  EXPECT_EQ(DLAlphaClassify(&state_, nullptr, 0), DL_BAD_ARGUMENT);
}

// The source pixel of device pixel (x, y), from the meaning of each
// orientation: 0 upright, 1 a quarter turn, 2 a half turn, 3 three quarters.
int64_t Sample(int orientation, int64_t w, int64_t h, int64_t W, int64_t H, int64_t r, int64_t b, int64_t x,
               int64_t y) {
  // Integer division rounds down, so each device pixel takes the sample at or before its scaled
  // position. Turns by a quarter let device x choose the row: with 5 x 3 samples on 13 x 7 pixels,
  // orientation 1 and (12, 0) give row 12 * 3 / 13 = 2 and column 4.
  int64_t col, row;
  switch (orientation) {
    case 0: col = x * w / W, row = y * h / H; break;
    case 1: row = x * h / W, col = w - 1 - y * w / H; break;
    case 2: col = w - 1 - x * w / W, row = h - 1 - y * h / H; break;
    default: row = h - 1 - x * h / W, col = y * w / H; break;
  }
  return row * r + col * b;
}

TEST_F(PageTest, ImageSteppingAgainstABruteForceSampler) {
  // Equal size, enlarged, shrunk, a mix of unequal ratios, and a single sample stretched over the
  // whole area.
  struct Size {
    int w, h, W, H;
  } sizes[] = {{5, 3, 5, 3}, {5, 3, 13, 7}, {16, 9, 7, 4}, {3, 7, 10, 10}, {1, 1, 4, 9}};
  for (int o = 0; o < 4; ++o) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << "orientation " << o << " " << s.w << "x" << s.h << " to " << s.W << "x" << s.H);
      DLImage image{};
      image.flags = uint32_t(o);
      image.raster.width = s.W;
      image.raster.height = s.H;
      image.raster.colorFormat = 0x1C7;  // 8 bits per pixel
      // Three bytes of padding, so a step that used the width in place of the row length would
      // miss.
      const int rowBytes = s.w + 3;
      // The data pointer is null because the stepping only computes offsets and reads no samples.
      DLRasterPlane plane{s.w, s.h, rowBytes, rowBytes * s.h, rowBytes * s.h, DL_PLANE_K, nullptr, nullptr, 0};
      // Orientations 1 and 3 map device x along source rows.
      for (int y = 0; y < s.H; ++y) {
        DLImageStep st;
        int64_t off = DLImageStepSetup(&image, &plane, 0, y, &st);
        int64_t rem = st.xRemainder;
        for (int x = 0; x < s.W; ++x) {
          DLImageStep direct;
          // Each pixel is checked twice: by a fresh setup at x, and by the walk that began at
          // column 0.
          ASSERT_EQ(DLImageStepSetup(&image, &plane, x, y, &direct), Sample(o, s.w, s.h, s.W, s.H, rowBytes, 1, x, y));
          ASSERT_EQ(off, Sample(o, s.w, s.h, s.W, s.H, rowBytes, 1, x, y))
              << "walked to " << x << "," << y;
          // The remainder must match too, so that a walk may begin at any x and go on as if it had
          // come from column 0.
          ASSERT_EQ(rem, direct.xRemainder) << x << "," << y;
          // The remainder stays at 1 or more. When it drops below, the offset moves one step and
          // the denominator is added back. Shrinking can take several steps for one pixel: 16
          // samples on 7 pixels move by 2 or 3.
          rem -= st.xNumerator;
          while (rem < 1) rem += st.xDenominator, off += st.xStep;
        }
      }
      // Rows walk the same way along the device's y axis.
      DLImageStep st;
      int64_t off = DLImageStepSetup(&image, &plane, 0, 0, &st);
      int64_t rem = st.yRemainder;
      for (int y = 0; y < s.H; ++y) {
        ASSERT_EQ(off, Sample(o, s.w, s.h, s.W, s.H, rowBytes, 1, 0, y)) << "row " << y;
        rem -= st.yNumerator;
        while (rem < 1) rem += st.yDenominator, off += st.yStep;
      }
    }
  }
  // Orientation 2 starts at the last pixel of the last row and steps backwards.
  DLImage image{};
  image.flags = 2;
  image.raster.width = 4;
  image.raster.height = 3;
  image.raster.colorFormat = 0x1C7;
  DLRasterPlane plane{4, 3, 8, 24, 24, DL_PLANE_K, nullptr, nullptr, 0};
  DLImageStep st;
  EXPECT_EQ(DLImageStepSetup(&image, &plane, 0, 0, &st), 2 * 8 + 3);
  EXPECT_EQ(st.xStep, -1);
  EXPECT_EQ(st.yStep, -8);
}

TEST_F(PageTest, MaskOfABand) {
  DLOpacityMask m[3]{};
  // The masks are plain locals with only y and height set, which is all this lookup needs.
  m[0].raster.y = 0, m[0].raster.height = 128;
  m[1].raster.y = 128, m[1].raster.height = 128;
  m[2].raster.y = 256, m[2].raster.height = 100;
  DLOpacityMask* list[3] = {&m[0], &m[1], &m[2]};
  // Band 1 starts at 1 * 128 = 128, where the second mask begins. The answer is the address of the
  // list entry, not the mask itself.
  EXPECT_EQ(DLFindMaskForBand(list, 3, 1, 128), &list[1]);
  EXPECT_EQ(DLFindMaskForBand(list, 3, 0, 128), &list[0]);
  EXPECT_EQ(DLFindMaskForBand(list, 3, 2, 128), &list[2]);
  // Band 5 starts at 640, below the last mask, which ends at 356.
  EXPECT_EQ(DLFindMaskForBand(list, 3, 5, 128), nullptr);
  EXPECT_EQ(DLFindMaskForBand(list, 1, 5, 128), &list[0]);  // one mask serves every band
}

TEST_F(PageTest, AlphaToMaskSetsBitsWhereScaledAlphaIsNonzero) {
  std::mt19937 rng(5);
  for (int o = 0; o < 4; ++o) {
    const int w = 5, h = 3, W = 13, H = 7, X = 3, Y = 2;
    std::vector<uint8_t> alpha(size_t(w) * h);
    for (auto& a : alpha) a = (rng() % 3) ? uint8_t(rng() % 256) : 0;
    // Makes sure that a zero and the smallest nonzero alpha both occur, whatever the generator
    // gave.
    alpha[0] = 0, alpha[1] = 1;
    // Built at the full 13 x 7 size, then its alpha plane is cut down to 5 x 3, which fits in the
    // larger buffer.
    DLImage* mask = AlphaImage(X, Y, W, H, std::vector<uint8_t>(size_t(W) * H, 0));
    mask->flags = uint32_t(o);
    DLRasterPlane& ap = (&mask->raster)->planes[1];
    ap.width = w, ap.height = h, ap.rowBytes = w, ap.size = ap.dataSize = w * h;
    std::memcpy(ap.data, alpha.data(), alpha.size());
    // All bits start set, so the pixels outside the image also show that the call clears what it
    // does not set.
    std::vector<uint32_t> bits(16, 0xFFFFFFFFu);
    DLRasterWith<1> target{};
    DLRaster* t = target.get();
    t->width = 32, t->height = 16, t->colorFormat = 0, t->planeCount = 1;
    t->planes[0] = DLRasterPlane{32, 16, 4, 64, 64, DL_PLANE_K, bits.data(), nullptr, 0};
    ASSERT_EQ(DLAlphaToMask(&state_, mask, t), 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        bool want = false;
        if (x >= X && x < X + W && y >= Y && y < Y + H)
          want = alpha[size_t(Sample(o, w, h, W, H, w, 1, x - X, y - Y))] != 0;
        // The leftmost pixel is the top bit of each 32-bit word.
        ASSERT_EQ(((bits[size_t(y)] >> (31 - x)) & 1) != 0, want) << "orientation " << o << " at " << x << "," << y;
      }
    CoreRefRelease(mask);
  }
}

TEST_F(PageTest, AlphaRastersAndOpacityMasks) {
  DLRaster* r = DLCreateAlphaRaster(7, 5, &ctx_);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->colorFormat, 0x21C7);
  EXPECT_EQ(r->planes[0].kind, DL_PLANE_ALPHA);
  EXPECT_EQ(r->planes[0].rowBytes, 7);
  const uint8_t* p = static_cast<const uint8_t*>(r->planes[0].data);
  for (int i = 0; i < 35; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(DLCreateAlphaRaster(0, 5, &ctx_), nullptr);
  EXPECT_EQ(DLCreateAlphaRaster(5, 0, &ctx_), nullptr);
  // 2^20 times 2^20 is 2^40 bytes, too large for a 32-bit size, so creation must refuse it.
  EXPECT_EQ(DLCreateAlphaRaster(1 << 20, 1 << 20, &ctx_), nullptr);

  DLOpacityMask* m = nullptr;
  ASSERT_EQ(DLCreateOpacityMask(&m, r, -4, 9, &ctx_), 0);
  // A negative x is moved up to 0, while y = 9 is kept.
  EXPECT_EQ(m->raster.x, 0);
  EXPECT_EQ(m->raster.y, 9);
  EXPECT_EQ(m->flags, 0u);
  EXPECT_EQ(m->first.planeCount, 0);
  EXPECT_EQ(r->planes[0].data, nullptr);  // the mask owns the buffer
  // The raster must still be freed after its buffer has moved; its null data pointer keeps the
  // buffer from being freed twice.
  DLFreeAlphaRaster(r);
  CoreRefRelease(m);
}

}  // namespace
