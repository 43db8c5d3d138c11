// Transparency band helpers: contone buffers, tag spans of partial alpha,
// clips from alpha and the conversion of composited buffers into planes.
#include <random>

#include "tests/core/dl/colour_fixture.h"
#include "tests/core/page/page_doubles.h"

namespace {

class PlanesTest : public ColourTest {};

// A raster of the given format and size with zeroed planes of the given
// kinds, rows whole words.
struct Target {
  // The raster has room for four planes, so kinds may hold at most four. The planes point into
  // bufs, so a copied Target would still refer to the pixels of the first.
  DLRasterWith<4> ras{};
  std::vector<std::vector<uint32_t>> bufs;
  DLRaster* r() { return ras.get(); }
  // Rows start at a word boundary of the device, not at x. With x = 37 and one bit per pixel, lead
  // is 5, and 70 pixels need 75 bits, or three words.
  Target(DLColorFormat f, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<DLPlaneKind> kinds) {
    DLRaster* t = r();
    t->x = x;
    t->y = y;
    t->width = w;
    t->height = h;
    t->colorFormat = f;
    t->planeCount = uint8_t(kinds.size());
    // An interleaved plane holds whole pixels, a planar one a single component. The result must
    // not exceed 32, as it divides 32 in the next line.
    const int32_t bits = DLFormatIsInterleaved(f) ? DLFormatBitsPerPixel(f) : DLFormatBitsPerComponent(f);
    const int32_t lead = x % (32 / bits);
    const int32_t rowBytes = int32_t(DLRowBytesWords(bits, w + lead));
    bufs.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      // The buffer gets its final size before its address is stored; resizing it later would leave
      // the plane pointing to freed memory.
      bufs[i].assign(size_t(rowBytes / 4) * h, 0);
      t->planes[i] = DLRasterPlane{w, h, rowBytes, rowBytes * h, rowBytes * h, kinds[i], bufs[i].data(), nullptr, 0};
    }
  }
  // y counts from the top of the target. The row begins at the word boundary, so a caller working
  // in bits has to add the lead to x.
  const uint8_t* Row(int plane, int y) {
    return reinterpret_cast<const uint8_t*>(bufs[plane].data()) + size_t(y) * r()->planes[plane].rowBytes;
  }
};

// The format alone selects the kind of the first plane and its bytes per pixel; a one-byte alpha
// plane follows in every case.
TEST_F(PlanesTest, ContoneBufferByFormat) {
  struct Case {
    DLColorFormat format;
    DLPlaneKind kind;
    int32_t bytesPerPixel;
  } cases[] = {{0x1C7, 1, 1},    {0x21C7, 0, 1},   {0x201C7, 11, 3}, {0x247C7, 11, 3},  {0x221C7, 9, 3},
               {0x265C7, 9, 3},  {0x267C7, 9, 3},  {0x26BCF, 28, 6}, {0x301C7, 13, 4}, {0x347C7, 13, 4},
               {0x321C7, 12, 4}, {0x367C7, 12, 4}};
  for (const Case& c : cases) {
    DLColorSpace* s = Space(c.format, 3);
    DLRaster* r = DLCreateContoneBuffer(s, 5, 7, 9, 4, &ctx_);
    ASSERT_NE(r, nullptr) << std::hex << c.format;
    EXPECT_EQ(r->x, 5);
    EXPECT_EQ(r->y, 7);
    EXPECT_EQ(r->planeCount, 2);
    EXPECT_EQ(r->colorFormat, c.format);
    EXPECT_EQ(r->planes[0].kind, c.kind);
    // Rows are not padded to words: nine pixels of three bytes take 27 bytes, and the 16-bit
    // format takes 54.
    EXPECT_EQ(r->planes[0].rowBytes, 9 * c.bytesPerPixel);
    EXPECT_EQ(r->planes[0].size, 9 * c.bytesPerPixel * 4);
    EXPECT_EQ(r->planes[1].kind, DL_PLANE_ALPHA);
    EXPECT_EQ(r->planes[1].rowBytes, 9);
    EXPECT_EQ(r->planes[1].dataSize, 36);
    DLFreeAlphaRaster(r);
    CoreRefRelease(s);
  }
  // Outside the blend formats, and bad sizes: refused.
  DLColorSpace* odd = Space(0x30000, 4);
  EXPECT_EQ(DLCreateContoneBuffer(odd, 0, 0, 4, 4, &ctx_), nullptr);
  CoreRefRelease(odd);
  DLColorSpace* k = Space(0x1C7, 1);
  // A width of 0 is refused even for a format that is otherwise accepted.
  EXPECT_EQ(DLCreateContoneBuffer(k, 0, 0, 0, 4, &ctx_), nullptr);
  // Out of memory frees what was made (the fixture checks every block).
  for (int n = 0; n < 3; ++n) {
    // The failure point moves through the first three allocations, so each stage of the creation
    // has to undo the earlier ones. The -1 below turns failures off again.
    KeshHeapFailAfter(ctx_.heap, n);
    EXPECT_EQ(DLCreateContoneBuffer(k, 0, 0, 8, 8, &ctx_), nullptr);
    KeshHeapFailAfter(ctx_.heap, -1);
  }
  CoreRefRelease(k);
}

// Alpha 0 and 255 must leave the tag at 0, and values between must receive the tag of the given
// object type. Each pixel is compared, so a run that is one too long or too short shows.
TEST_F(PlanesTest, TagSpansMarkExactlyPartialAlpha) {
  std::mt19937 rng(7);
  const int32_t w = 40, h = 3;
  std::vector<uint8_t> alpha(size_t(w) * h);
  for (auto& a : alpha) {
    const int r = int(rng() % 4);
    // A quarter of the values are 0, a quarter 255, and the rest 1 to 254, so runs are short and
    // begin and end at many columns. The fixed seed makes failures repeatable.
    a = r == 0 ? 0 : r == 1 ? 255 : uint8_t(1 + rng() % 254);
  }
  alpha[w - 1] = 128;  // a run that reaches the last pixel
  DLRasterPlane plane{w, h, w, w * h, w * h, DL_PLANE_ALPHA, alpha.data(), nullptr, 0};
  // The tag raster is 48 wide and the alpha 40, so columns 40 to 47 must stay 0. It starts at row
  // 64, while the alpha plane has no position: rows are matched by index.
  Target tags(0x10041, 0, 64, 48, h, {DL_PLANE_TAG});
  ASSERT_EQ(DLAlphaTagSpans(&state_, &plane, tags.r(), 6), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 48; ++x) {
      // The test of x comes first because the alpha rows have no entry beyond column 39.
      const bool partial = x < w && alpha[size_t(y) * w + x] != 0 && alpha[size_t(y) * w + x] != 255;
      ASSERT_EQ(Tag(tags.Row(0, y), x), partial ? TagOfType(6) : 0u) << x << "," << y;
    }
  // Mismatched arguments.
  Target wrongHeight(0x10041, 0, 0, 48, h + 1, {DL_PLANE_TAG});
  EXPECT_EQ(DLAlphaTagSpans(&state_, &plane, wrongHeight.r(), 6), 13);
  Target notTags(0x1C7, 0, 0, 48, h, {DL_PLANE_K});
  EXPECT_EQ(DLAlphaTagSpans(&state_, &plane, notTags.r(), 6), 13);
  // This changes the plane itself, so it has to come after the calls that need a valid alpha
  // plane.
  plane.kind = DL_PLANE_K;
  EXPECT_EQ(DLAlphaTagSpans(&state_, &plane, tags.r(), 6), 13);
}

// A clip is a one-bit mask with a bit for each nonzero alpha inside the requested box, widened to
// whole words on the left and right.
TEST_F(PlanesTest, ClipFromAlpha) {
  // A 20 x 3 mask at (40, 5).
  std::vector<uint8_t> a(60, 0);
  // Every third pixel is set, with values from 1 to 58. Low values must count as inside, as the
  // clip asks for nonzero and not for a threshold. Since 20 is no multiple of 3, the pattern
  // shifts from row to row.
  for (int i = 0; i < 60; i += 3) a[i] = uint8_t(1 + i);
  DLRaster* ar = DLCreateAlphaRaster(20, 3, &ctx_);
  // Copying in one piece relies on alpha rows of 20 bytes without padding.
  std::memcpy(ar->planes[0].data, a.data(), a.size());
  DLOpacityMask* mask = nullptr;
  ASSERT_EQ(DLCreateOpacityMask(&mask, ar, 40, 5, &ctx_), 0);
  DLFreeAlphaRaster(ar);
  DLDevice* dev = DLNullCreate(&state_, 0, &ctx_);
  // A non-null start value shows that the call itself writes null when the box misses the mask,
  // whose rows are 5 to 7.
  DLClip* clip = reinterpret_cast<DLClip*>(1);
  EXPECT_EQ(DLClipFromAlpha(dev, mask, &clip, 0, 10, 100, 10), 29);
  EXPECT_EQ(clip, nullptr);
  // The box cuts away columns 40 to 44 and row 7, which leaves two rows.
  ASSERT_EQ(DLClipFromAlpha(dev, mask, &clip, 45, 0, 100, 7), 0);
  ASSERT_NE(clip, nullptr);
  const DLRaster& r = clip->raster;
  // Column 45 is rounded down to 32, so the bits for 32 to 44 exist in the word and must be 0.
  EXPECT_EQ(r.x, 32);
  EXPECT_EQ(r.y, 5);
  EXPECT_EQ(r.width, 32);  // 32 .. 63 holds 45 .. 59
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.colorFormat, 0);
  EXPECT_EQ(r.planes[0].kind, DL_PLANE_MASK);
  EXPECT_EQ(r.planes[0].rowBytes, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 32; x < 64; ++x) {
      const bool in = x >= 45 && x < 60 && a[size_t(y) * 20 + (x - 40)] != 0;
      ASSERT_EQ(Bit(static_cast<uint8_t*>(r.planes[0].data) + y * 4, x - 32), in ? 1u : 0u) << x << "," << y;
    }
  CoreRefRelease(clip);
  CoreRefRelease(mask);
  CoreRefRelease(dev);
}

// 8-bit targets: kind 9 gets B, G, R, 0; planar CMYK copies every fourth byte.
TEST_F(PlanesTest, EightBitTargets) {
  DLColorSpace* rgb = Space(0x267C7, 3);
  DLColorSpace* rgbPage = Space(0x267C7, 3);
  RMData* ht = MakeHalftone(7);
  DLRaster* buf = DLCreateContoneBuffer(rgb, 0, 0, 5, 2, &ctx_);
  auto* px = static_cast<uint8_t*>(buf->planes[0].data);
  // The bytes count up from 10, so the first pixel is 10, 11, 12 and has to arrive as 12, 11, 10,
  // 0.
  for (int i = 0; i < 30; ++i) px[i] = uint8_t(10 + i);
  Target t(0x267C7, 0, 0, 5, 2, {DL_PLANE_RGB});
  ASSERT_EQ(DLConvertGroupPlanes(rgb, rgbPage, nullptr, ht, 1, buf, t.r(), 0, nullptr, &ctx_), 0);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 5; ++i) {
      // The strides differ: the source packs five pixels into 15 bytes, while the target uses four
      // bytes for each pixel.
      const uint8_t* in = px + y * 15 + i * 3;
      const uint8_t* o = t.Row(0, y) + i * 4;
      EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{in[2], in[1], in[0], 0}));
    }
  DLFreeAlphaRaster(buf);

  DLColorSpace* cmyk = Space(0x301C7, 4);
  DLColorSpace* cmykPage = Space(0x30000, 4, 32);
  // The space is made with another format and relabelled, so that its format equals that of the
  // planar target below.
  cmykPage->format = 0x301C7;
  DLRaster* cb = DLCreateContoneBuffer(cmyk, 0, 0, 6, 1, &ctx_);
  auto* cp = static_cast<uint8_t*>(cb->planes[0].data);
  // The largest value is 23 * 7 = 161, so all 24 bytes differ and a swapped component or pixel
  // cannot go unnoticed.
  for (int i = 0; i < 24; ++i) cp[i] = uint8_t(i * 7);
  Target planar(0x301C7, 0, 0, 6, 1, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K});
  ASSERT_EQ(DLConvertGroupPlanes(cmyk, cmykPage, nullptr, ht, 1, cb, planar.r(), 0, nullptr, &ctx_), 0);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(planar.Row(k, 0)[i], cp[i * 4 + k]) << k << " " << i;
  // A plane kind without a component: the diagnostic and 28.
  Target bad(0x301C7, 0, 0, 6, 1, {DL_PLANE_TAG});
  EXPECT_EQ(DLConvertGroupPlanes(cmyk, cmykPage, nullptr, ht, 1, cb, bad.r(), 0, nullptr, &ctx_), 28);
  EXPECT_EQ(diag_, "invalid plane ID: 8\n");
  // A missing target has its own code, 3, apart from the 28 for a plane that matches no component.
  EXPECT_EQ(DLConvertGroupPlanes(cmyk, cmykPage, nullptr, ht, 1, cb, nullptr, 0, nullptr, &ctx_), 3);
  DLFreeAlphaRaster(cb);
  for (DLColorSpace* s : {rgb, rgbPage, cmyk, cmykPage}) CoreRefRelease(s);
}

// Halftoned targets agree pixel for pixel with the screen rule, at the
// target's device position, from the given screens or the halftone's own.
TEST_F(PlanesTest, HalftonedTargetsFollowTheScreens) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> t(4);
  std::vector<DLScreen*> screens;
  // A tile five columns wide does not divide a 32-pixel word, so its phase changes from word to
  // word and an error in carrying it over shows.
  const int32_t sw = 5, sh = 3;
  for (auto& v : t) {
    v.resize(sw * sh);
    for (auto& b : v) b = uint8_t(1 + rng() % 255);
    screens.push_back(Threshold(sw, sh, v));
  }
  DLColorSpace* cmyk = Space(0x301C7, 4);
  DLColorSpace* page = Space(0x301C7, 4);
  // The origin is off in both directions: 37 leaves 5 pixels of lead in the word and column 2 of
  // the tile, and 200 leaves row 2. Screening from the raster's own corner would give different
  // bits.
  const int32_t w = 70, h = 4, x0 = 37, y0 = 200;
  DLRaster* buf = DLCreateContoneBuffer(cmyk, 0, 0, w, h, &ctx_);
  auto* px = static_cast<uint8_t*>(buf->planes[0].data);
  for (int i = 0; i < w * h * 4; ++i) px[i] = uint8_t(rng());
  const DLPlaneKind kinds[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};
  // The screens come first as an explicit list of four, then from the halftone with a count of 0
  // and a null list. Both ways must give the same pixels.
  for (int viaHalftone : {0, 1}) {
    Target tg(0x30000, x0, y0, w, h, {kinds[0], kinds[1], kinds[2], kinds[3]});
    RMData* ht = viaHalftone ? MakeHalftone(1, screens) : MakeHalftone(1);
    ASSERT_EQ(DLConvertGroupPlanes(cmyk, page, nullptr, ht, 1, buf, tg.r(), viaHalftone ? 0 : 4,
                                   viaHalftone ? nullptr : screens.data(), &ctx_),
              0);
    for (int k = 0; k < 4; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = px[(y * w + x) * 4 + k];
          // The two positions differ on purpose: the bit is found by the offset within the word,
          // the threshold by the device position.
          ASSERT_EQ(Bit(tg.Row(k, y), x + x0 % 32), ThresholdBit(t[k], sw, sh, x0 + x, y0 + y, v))
              << "plane " << k << " at " << x << "," << y;
        }
  }
  // A halftone without screens is refused.
  Target tg(0x30000, 0, 0, w, h, {kinds[0]});
  RMData* none = MakeHalftone(1);
  // The format is set to that of the target, which leaves the lack of screens as the reason for
  // code 20.
  none->colorFormat = 0x30000;
  EXPECT_EQ(DLConvertGroupPlanes(cmyk, page, nullptr, none, 1, buf, tg.r(), 0, nullptr, &ctx_), 20);
  DLFreeAlphaRaster(buf);
  CoreRefRelease(cmyk);
  CoreRefRelease(page);
  for (DLScreen* s : screens) CoreRefRelease(s);
}

// A 16-bit middle space: the row buffers hold two bytes per component, and
// the result is within a level of the direct conversion.
TEST_F(PlanesTest, SixteenBitMiddleSpace) {
  DLColorSpace* src = Space(0x221C7, 3);
  DLColorSpace* mid = Space(0x26BCF, 3, 8);
  DLColorSpace* page = Space(0x221C7, 3, 32);
  RMData* ht = MakeHalftone(7);
  const int32_t w = 33, h = 2;
  DLRaster* buf = DLCreateContoneBuffer(src, 0, 0, w, h, &ctx_);
  auto* px = static_cast<uint8_t*>(buf->planes[0].data);
  // The cast wraps the product at 256, which spreads the values over the byte range.
  for (int i = 0; i < w * h * 3; ++i) px[i] = uint8_t(i * 37);
  Target direct(0x221C7, 0, 0, w, h, {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B});
  Target through(0x221C7, 0, 0, w, h, {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B});
  ASSERT_EQ(DLConvertGroupPlanes(src, page, nullptr, ht, 1, buf, direct.r(), 0, nullptr, &ctx_), 0);
  ASSERT_EQ(DLConvertGroupPlanes(src, page, mid, ht, 1, buf, through.r(), 0, nullptr, &ctx_), 0);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_NEAR(through.Row(k, y)[x], direct.Row(k, y)[x], 1);
        // The direct result is also checked against the source, so the tolerance above is measured
        // from a proven reference.
        EXPECT_EQ(direct.Row(k, y)[x], px[(y * w + x) * 3 + k]);
      }
  DLFreeAlphaRaster(buf);
  for (DLColorSpace* s : {src, mid, page}) CoreRefRelease(s);
}

// Band conversion: each run of equal tags takes its screen set; empty sets
// fall back in order.
TEST_F(PlanesTest, BandPlanesPickScreensByTag) {
  const int32_t sw = 4, sh = 2, w = 64, h = 2;
  std::vector<std::vector<uint8_t>> t(4);
  std::vector<DLScreen*> scr;
  for (int i = 0; i < 4; ++i) {
    t[i].resize(sw * sh);
    // The terms for i shift the thresholds, so the four screens differ: entry 0 is 1, 72, 143 and
    // 214. A wrong choice of screen therefore changes the output.
    for (int j = 0; j < sw * sh; ++j) t[i][j] = uint8_t(1 + (j * 53 + i * 71) % 255);
    scr.push_back(Threshold(sw, sh, t[i]));
  }
  DLColorSpace* k = Space(0x1C7, 1);
  DLColorSpace* page = Space(0x1C7, 1, 32);
  DLRaster* buf = DLCreateContoneBuffer(k, 0, 0, w, h, &ctx_);
  auto* px = static_cast<uint8_t*>(buf->planes[0].data);
  for (int i = 0; i < w * h; ++i) px[i] = uint8_t(i * 29 + 3);
  Target tags(0x10041, 0, 0, w, h, {DL_PLANE_TAG});
  // Tags in runs: 0 0 0 1 1 2 3 3 ... repeating a pattern of 8.
  const uint32_t pattern[8] = {0, 0, 0, 1, 1, 2, 3, 3};
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(tags.Row(0, y)));
    // Sixteen two-bit tags share a word, the first in the top bits: x = 0 shifts by 30, x = 15 by
    // 0. Adding y moves the runs by one column per row, so in row 1 a run of zeros crosses from
    // the first word into the second.
    for (int x = 0; x < w; ++x) row[x >> 4] |= pattern[(x + y) % 8] << (30 - 2 * (x & 15));
  }
  struct Config {
    std::vector<int> types;   // object types given halftones (screen i for the i-th)
    // The first row shows the pairing: tag 0 goes with type 0, tag 1 with type 6, tag 2 with type
    // 1 and tag 3 with type 2. In the second row type 3 alone supplies tag 1, so it stands in for
    // type 6.
    int setScreen[4];         // screen index each tag uses
  } configs[] = {
      {{0, 6, 1, 2}, {0, 1, 2, 3}},  // every set has its own
      {{2, 1, 3}, {0, 2, 1, 0}},     // set 0 takes set 3
      {{1, 6}, {0, 1, 0, 0}},        // set 0 takes set 2; set 3 takes set 0's
      {{3}, {0, 0, 0, 0}},           // set 0 takes set 1
  };
  for (const Config& c : configs) {
    // Types without a halftone stay null, which is what sends a set to its fallback.
    RMData* byType[8] = {};
    for (size_t i = 0; i < c.types.size(); ++i) byType[c.types[i]] = MakeHalftone(c.types[i], {scr[i]});
    for (RMData* hd : byType)
      if (hd) hd->colorFormat = 0x0;  // 1-bit K: one screen
    Target tg(0x0, 0, 0, w, h, {DL_PLANE_K});
    ASSERT_EQ(DLConvertBandPlanes(k, page, byType, buf, tg.r(), tags.r(), &ctx_), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int tag = int(pattern[(x + y) % 8]);
        const int s = c.setScreen[tag];
        ASSERT_EQ(Bit(tg.Row(0, y), x), ThresholdBit(t[s], sw, sh, x, y, px[y * w + x]))
            << "config " << c.types.size() << " tag " << tag << " at " << x << "," << y;
      }
  }
  // An 8-bit target receives the converted row.
  RMData* byType[8] = {};
  // The halftone has no screens. That is accepted because 8-bit output is copied and not screened.
  byType[1] = MakeHalftone(1);
  Target eight(0x1C7, 0, 0, w, h, {DL_PLANE_K});
  ASSERT_EQ(DLConvertBandPlanes(k, page, byType, buf, eight.r(), tags.r(), &ctx_), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(eight.Row(0, y)[x], px[y * w + x]);
  Target bad(0x1C7, 0, 0, w, h, {DL_PLANE_ALPHA});
  // This function answers a plane without a component with 16, where DLConvertGroupPlanes uses 28;
  // the diagnostic has the same wording.
  EXPECT_EQ(DLConvertBandPlanes(k, page, byType, buf, bad.r(), tags.r(), &ctx_), 16);
  EXPECT_EQ(diag_, "invalid plane ID: 29\n");
  DLFreeAlphaRaster(buf);
  CoreRefRelease(k);
  CoreRefRelease(page);
  for (DLScreen* s : scr) CoreRefRelease(s);
}

}  // namespace
