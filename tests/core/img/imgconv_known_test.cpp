// Known answers of the converter members: the grey converter against a
// repeat/transpose/flip model in all eight orientations, and the listed rows
// of each member.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgconv_fixture.h"

namespace {

// The seed is fixed, but the generator is shared, so the values a test draws depend on which tests
// drew before it in the same process.
std::mt19937& Rng() {
  static std::mt19937 rng(2024);
  return rng;
}

// A one-row span of len pixels at device (x0, y0) with band origin 0.
void OneRow(ConvRig& rig, int32_t len, IMGFix x, IMGFix y, IMGFix dx, IMGFix dy, int32_t x0 = 0, int32_t y0 = 0) {
  // devX1 is inclusive, hence the -1. The per-row steps keep their zero defaults, which is enough
  // because the span has a single row.
  rig.span.devX0 = x0;
  rig.span.devX1 = x0 + len - 1;
  rig.span.devY0 = rig.span.devY1 = y0;
  rig.span.srcX = x;
  rig.span.srcY = y;
  rig.span.dxPerPixel = dx;
  rig.span.dyPerPixel = dy;
}

// The four bytes are read back as a native word, the unit in which one-bit rows are stored. Pixel
// 32 * word is the top bit of the result.
uint32_t Word(const ConvRig& rig, int32_t plane, int32_t word, int32_t row = 0) {
  uint32_t w;
  std::memcpy(&w, rig.planes[size_t(plane)].data() + size_t(row) * size_t(rig.span.rowBytes) + 4 * size_t(word), 4);
  return w;
}
// Mask bits of one row as a string of 0/1, pixel 0 first.
std::string MaskBits(const ConvRig& rig, int32_t row = 0) {
  std::string s;
  for (int32_t i = 0; i < rig.Len(); ++i)
    s += ((rig.mask[size_t(row) * size_t(rig.Len() / 32) + size_t(i / 32)] >> (31 - i % 32)) & 1) ? '1' : '0';
  return s;
}
std::string Ones(int n) { return std::string(size_t(n), '1'); }
std::string Zeros(int n) { return std::string(size_t(n), '0'); }

// SetBuffers fills the mask at random, so this has to come after it. Any 0 found after Run was
// then cleared by the converter.
void AllMaskOnes(ConvRig& rig) { std::fill(rig.mask.begin(), rig.mask.end(), 0xFFFFFFFFu); }
// A known fill after SetBuffers lets a test tell untouched bytes from written ones.
void ClearPlanes(ConvRig& rig, uint8_t v = 0) {
  for (auto& p : rig.planes) std::fill(p.begin(), p.end(), v);
}

IMGFix Fix(double v) {
  IMGFix f;
  IMGFixFromDouble(v, &f);
  return f;
}

// Scale s and orientation (transpose, flip x, flip y) against the model: the
// source repeated s times along both axes, transposed, then mirrored.
TEST(ImgConvKnown, GreyEqualsRepeatTurnAndFlip) {
  // The two sides differ, so swapping rows and columns by mistake changes the sizes and the
  // samples read.
  const int32_t W = 13, H = 9;
  for (int32_t s = 1; s <= 3; ++s)
    for (int orient = 0; orient < 8; ++orient) {
      // Bit 0 flips x, bit 1 flips y and bit 2 transposes, so orientation 5 is a transpose with an
      // x flip.
      const bool transpose = orient & 4, flipX = orient & 1, flipY = orient & 2;
      ConvRig rig;
      rig.kind = ConvKind::k8K8;
      rig.SetSource(W, H, 0, 1, Rng(), false);
      const int32_t wd = (transpose ? H : W) * s, hd = (transpose ? W : H) * s;  // device size
      // The length is rounded up to whole mask words: 39 pixels become 64. None of the sizes used
      // is a multiple of 32, so each row also has pixels beyond the image.
      const int32_t len = (wd + 31) / 32 * 32;
      rig.span.devX0 = 0;
      rig.span.devX1 = len - 1;
      rig.span.devY0 = 0;
      rig.span.devY1 = hd - 1;
      // Source position of device centre (u + 0.5, v + 0.5).
      const double inv = 1.0 / s;
      // A flipped axis starts at the centre of its last device pixel and steps backwards. At scale
      // 2 with wd = 26 the start is 25.5 / 2 = 12.75, in column 12, and the unflipped start is
      // 0.25, in column 0. Sampling at centres also keeps scale 3 at least about 1/6 from any
      // column edge, so the rounding of 1/3 cannot change a column.
      const double ux = flipX ? wd - 0.5 : 0.5, vy = flipY ? hd - 0.5 : 0.5;
      const double du = flipX ? -inv : inv, dv = flipY ? -inv : inv;
      if (!transpose) {
        rig.span.srcX = Fix(ux * inv);
        rig.span.srcY = Fix(vy * inv);
        rig.span.dxPerPixel = Fix(du);
        rig.span.dyPerPixel = Fix(0);
        rig.span.dxPerRow = Fix(0);
        rig.span.dyPerRow = Fix(dv);
      } else {
        // In a transpose, moving along a device row moves down the source, so the pixel step goes
        // into y and the row step into x.
        rig.span.srcX = Fix(vy * inv);
        rig.span.srcY = Fix(ux * inv);
        rig.span.dxPerPixel = Fix(0);
        rig.span.dyPerPixel = Fix(du);
        rig.span.dxPerRow = Fix(dv);
        rig.span.dyPerRow = Fix(0);
      }
      rig.SetBuffers(1, true, false, Rng());
      AllMaskOnes(rig);
      ClearPlanes(rig, 0xEE);
      rig.Run();
      for (int32_t v = 0; v < hd; ++v)
        for (int32_t u = 0; u < len; ++u) {
          const uint8_t got = rig.planes[0][size_t(v) * size_t(len) + size_t(u)];
          const bool bit = (rig.mask[size_t(v) * size_t(len / 32) + size_t(u / 32)] >> (31 - u % 32)) & 1;
          // Beyond the image the mask bit must be cleared and the plane byte must keep its 0xEE
          // fill.
          if (u >= wd) {
            ASSERT_FALSE(bit) << s << " " << orient;
            ASSERT_EQ(got, 0xEE);
            continue;
          }
          // The model undoes the mirror first, then the transpose, then the repeat. At scale 3
          // with wd = 39, flipped pixel 0 becomes 38, and 38 / 3 = 12 is the last column.
          const int32_t cu = flipX ? wd - 1 - u : u, cv = flipY ? hd - 1 - v : v;
          const int32_t row = transpose ? cu : cv, col = transpose ? cv : cu;
          ASSERT_TRUE(bit) << "scale " << s << " orientation " << orient << " at " << u << "," << v;
          ASSERT_EQ(got, rig.rows[size_t(row / s)][col / s]) << "scale " << s << " orientation " << orient << " at " << u
                                                             << "," << v;
        }
    }
}

TEST(ImgConvKnown, GreyRowsEnteringAndLeavingAtPixelFour) {
  {
    ConvRig rig;
    rig.kind = ConvKind::k8K8;
    rig.SetSource(20, 4, 0, 1, Rng(), false);
    // Each sample is its column plus 10, so an output byte tells which column was read.
    for (int32_t c = 0; c < 20; ++c) rig.rowData[2][c] = uint8_t(10 + c);
    // From -1.0 in steps of 0.25, pixel 4 lands exactly on column 0, the first one inside. Pixel
    // 31 is at 6.75 and reads column 6, value 16.
    OneRow(rig, 32, IMGFix{-1, 0}, IMGFix{2, 0}, IMGFix{0, 0x40000000u}, IMGFix{0, 0});
    rig.SetBuffers(1, true, false, Rng());
    AllMaskOnes(rig);
    ClearPlanes(rig, 0x77);
    rig.Run();
    EXPECT_EQ(MaskBits(rig), Zeros(4) + Ones(28));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.planes[0][size_t(i)], 0x77);
    for (int32_t i = 4; i < 32; ++i) EXPECT_EQ(rig.planes[0][size_t(i)], 10 + (i - 4) / 4) << i;
  }
  {
    ConvRig rig;
    rig.kind = ConvKind::k8K8;
    rig.SetSource(10, 1, 0, 1, Rng(), false);
    // From 8.0 in steps of 0.5 the pixels read columns 8, 8, 9, 9. Pixel 4 is at 10.0, which
    // equals the width and is already outside.
    OneRow(rig, 32, IMGFix{8, 0}, IMGFix{0, 0}, IMGFix{0, 0x80000000u}, IMGFix{0, 0});
    rig.SetBuffers(1, true, false, Rng());
    AllMaskOnes(rig);
    ClearPlanes(rig, 0x77);
    rig.Run();
    EXPECT_EQ(MaskBits(rig), Ones(4) + Zeros(28));
    const uint8_t want[4] = {rig.rows[0][8], rig.rows[0][8], rig.rows[0][9], rig.rows[0][9]};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.planes[0][size_t(i)], want[i]);
    for (int32_t i = 4; i < 32; ++i) EXPECT_EQ(rig.planes[0][size_t(i)], 0x77);
  }
}

// A grey rig for the dithering member: source row 0 holds the given samples,
// tile 0 the given thresholds.
ConvRig DitherRig(int32_t width, int32_t tileWidth, int32_t tileHeight) {
  ConvRig rig;
  rig.kind = ConvKind::k8K1;
  // The source has two rows, so a test can place its samples in row 1 as well as in row 0.
  rig.SetSource(width, 2, 0, 1, Rng(), false);
  rig.SetTile(0, tileWidth, tileHeight, Rng());
  return rig;
}

TEST(ImgConvKnown, DitherComparesAtOrAboveTheThreshold) {
  ConvRig rig = DitherRig(32, 32, 1);
  for (int32_t i = 0; i < 32; ++i) {
    // Pixel 2 compares 16 with 16 and turns on, while pixel 3 compares 23 with 24 and stays off.
    rig.tileData[0][i] = uint8_t(i * 8);
    rig.rowData[0][i] = uint8_t(i * 8 - (i % 2));  // even: equal; odd: one less
  }
  rig.tileData[0][0] = 0;
  rig.rowData[0][0] = 0;  // threshold 0 gives 1 even for sample 0
  rig.rowData[0][31] = 255;
  rig.tileData[0][31] = 255;
  OneRow(rig, 32, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
  rig.SetBuffers(1, false, false, Rng());
  rig.Run();
  uint32_t want = 0;
  // Even pixels 0 to 30 are on. Pixel 31 is odd, but its pair was replaced by 255 and 255, so it
  // is added separately as the lowest bit.
  for (int32_t i = 0; i < 31; i += 2) want |= 0x80000000u >> i;
  want |= 1;  // 255 against 255
  EXPECT_EQ(Word(rig, 0, 0), want);
}

TEST(ImgConvKnown, DitherTileColumnsWrapIntoTheTile) {
  // Device column -3 relative to bandX with a 16-wide tile is tile column 13.
  ConvRig rig = DitherRig(4, 16, 1);
  // Every threshold but the one in column 13 is 255, so a sample of 1 passes in that column alone.
  for (int32_t i = 0; i < 16; ++i) rig.tileData[0][i] = 255;
  rig.tileData[0][13] = 1;
  rig.rowData[0][0] = 1;
  rig.state.bandX = 3;
  // With a zero step all 32 pixels read source column 0, so differences in the output come from
  // the tile alone. Pixel 0 is at -3 and pixel 16 at 13, and both wrap to tile column 13.
  OneRow(rig, 32, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{0, 0}, 0);
  rig.SetBuffers(1, false, false, Rng());
  rig.Run();
  EXPECT_EQ(Word(rig, 0, 0), 0x80000000u | (0x80000000u >> 16));  // pixels 0 and 16 hit column 13
}

TEST(ImgConvKnown, DitherFiftyOneWideTileInTheFastState) {
  ConvRig rig = DitherRig(64, 51, 3);
  // The sample value 100 lies between the two thresholds used, 90 and 200, so each bit shows which
  // threshold was met.
  for (int32_t i = 0; i < 64; ++i) rig.rowData[1][i] = 100;
  // Only tile row 2 holds the low thresholds, so picking another tile row would leave the output
  // empty.
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t i = 0; i < 51; ++i) rig.tileData[0][size_t(r * 51 + i)] = uint8_t(r == 2 && i % 3 == 0 ? 90 : 200);
  // Device row 5: tile row 2; step 1.0 along source row 1.
  OneRow(rig, 64, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{1, 0}, IMGFix{0, 0}, 0, 5);
  rig.SetBuffers(1, false, false, Rng());
  rig.Run();
  uint32_t w0 = 0, w1 = 0;
  // The tile width 51 is a multiple of 3, so the set pixels stay three apart across the seam
  // between pixels 50 and 51.
  for (int32_t i = 0; i < 64; ++i)
    if ((i % 51) % 3 == 0) (i < 32 ? w0 : w1) |= 0x80000000u >> (i % 32);
  EXPECT_EQ(Word(rig, 0, 0), w0);
  EXPECT_EQ(Word(rig, 0, 1), w1);
}

TEST(ImgConvKnown, DitherRowEnteringAtFortyLeavingAfterNinetyNine) {
  // Source columns 0..59 under pixels 40..99 at step 1.0.
  ConvRig rig = DitherRig(60, 32, 1);
  for (int32_t i = 0; i < 32; ++i) rig.tileData[0][i] = 1;
  for (int32_t i = 0; i < 60; ++i) rig.rowData[0][i] = 200;
  // The step has no fraction, so the small start fraction never builds up and each pixel advances
  // exactly one column. Pixel 40 is in column 0, pixel 99 in column 59, and pixel 100 reaches the
  // width of 60.
  OneRow(rig, 128, IMGFix{-40, 0x1000}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
  rig.SetBuffers(1, true, false, Rng());
  AllMaskOnes(rig);
  ClearPlanes(rig, 0xAB);
  rig.Run();
  EXPECT_EQ(MaskBits(rig), Zeros(40) + Ones(60) + Zeros(28));
  EXPECT_EQ(Word(rig, 0, 0), 0xABABABABu);  // not written
  EXPECT_EQ(Word(rig, 0, 1), 0x00FFFFFFu);  // pixels 32-39 written as 0
  EXPECT_EQ(Word(rig, 0, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Word(rig, 0, 3), 0xF0000000u);  // pixels 100-127 written as 0
}

// The whole-word fast state of loops 00-05 writes what the clipped state
// writes for the same span with an all-ones mask.
TEST(ImgConvKnown, FastStateEqualsTheClippedState) {
  std::mt19937 rng(5);
  // A negative step is a negative integer part plus a positive fraction: {-1, 0xD0000000} is
  // -0.1875. The table holds three steps along x, then three along y, with both signs on each
  // axis.
  const IMGFix steps[6][2] = {{{0, 0x30000000u}, {0, 0}}, {{-1, 0xD0000000u}, {0, 0}}, {{1, 0x100}, {0, 0}},
                              {{0, 0}, {-1, 0xE0000000u}}, {{0, 0}, {0, 0x50000000u}}, {{0, 0}, {1, 0x9000}}};
  for (ConvKind kind : {ConvKind::k8K1, ConvKind::k1K1, ConvKind::k8C1P})
    for (int32_t tileWidth : {7, 16, 32, 51, 70})
      for (const auto& st : steps) {
        ConvRig a;
        a.kind = kind;
        const int32_t spp = kind == ConvKind::k8C1P ? 4 : 1;
        a.SetSource(300, 300, 0, spp, rng, false);
        // The planar kind gets tiles of unequal width, for example 7, 10, 13 and 16, so its planes
        // wrap at different pixels. The other kinds get equal widths.
        for (int32_t t = 0; t < 4; ++t) a.SetTile(t, tileWidth + t * (kind == ConvKind::k8C1P ? 3 : 0), 5, rng);
        a.state.bandX = 3;
        a.state.bandY = -2;
        // Starting near 150, the largest step moves about 127 positions over the span and ends
        // near 277, still inside the 300 by 300 source. The unmasked run relies on this, as it has
        // no mask to report outside pixels.
        OneRow(a, 128, IMGFix{150, 0x12345678u}, IMGFix{150, 0x9ABCDEF0u}, st[0], st[1], 17, 9);
        a.SetBuffers(spp, false, false, rng);
        ClearPlanes(a, 0x5A);
        a.Run();
        // The same span with a mask of all ones runs the clipped state.
        ConvRig b;
        b.kind = kind;
        b.SetSource(300, 300, 0, spp, rng, false);
        // SetSource filled b with new random samples, so they are replaced by a's to make both
        // rigs read the same image.
        for (size_t r = 0; r < b.rowData.size(); ++r)
          std::memcpy(b.rowData[r].get(), a.rowData[r].get(), size_t(a.SourceRowBytes()));
        // The tiles are borrowed rather than copied, so a has to stay alive while b runs.
        for (int32_t t = 0; t < 4; ++t) b.state.tiles[t] = a.state.tiles[t];
        b.state.bandX = 3;
        b.state.bandY = -2;
        // The copied span still points at a's planes. SetBuffers must follow, since it redirects
        // the pointers to b's own buffers and adds the mask.
        b.span = a.span;
        b.SetBuffers(spp, true, false, rng);
        AllMaskOnes(b);
        ClearPlanes(b, 0x5A);
        b.Run();
        EXPECT_TRUE(a.planes == b.planes) << int(kind) << " tile " << tileWidth;
        EXPECT_EQ(MaskBits(b), Ones(128));
      }
}

// The threshold pattern runs on across two spans side by side and two bands.
TEST(ImgConvKnown, DitherRunsOnAcrossSpansAndBands) {
  std::mt19937 rng(11);
  auto render = [&](int32_t x0, int32_t len, int32_t y0, int32_t rows, std::vector<uint8_t>* source,
                    std::vector<uint8_t>* tile) {
    // Only the kind matters from this call; the source and the tile are replaced right below.
    ConvRig rig = DitherRig(1, 1, 1);
    rig.SetSource(256, 256, 0, 1, rng, false);
    for (int32_t r = 0; r < 256; ++r) std::memcpy(rig.rowData[size_t(r)].get(), source->data() + r * 256, 256);
    // Each render uses the caller's tile in place, so they all share the same thresholds. The
    // sides 23 and 11 divide neither 64 nor 32, so a pattern restarted at a span or band edge
    // would not line up.
    rig.state.tiles[0] = IMGThresholdTile{tile->data(), 23, 11};
    rig.span.devX0 = x0;
    rig.span.devX1 = x0 + len - 1;
    rig.span.devY0 = y0;
    rig.span.devY1 = y0 + rows - 1;
    // Scale 1/0.7 with a little shear.
    // Scale 4/3 with a little shear, in steps that are exact in binary.
    rig.span.srcX = Fix(0.25 + x0 * 0.75 + y0 * 0.0078125);
    rig.span.srcY = Fix(0.25 + y0 * 0.75);
    rig.span.dxPerPixel = Fix(0.75);
    rig.span.dyPerPixel = Fix(0);
    rig.span.dxPerRow = Fix(0.0078125);
    rig.span.dyPerRow = Fix(0.75);
    rig.SetBuffers(1, false, false, rng);
    rig.Run();
    // The rig dies with this call, so the plane is returned as a copy.
    return rig.planes[0];
  };
  std::vector<uint8_t> source(256 * 256), tile(23 * 11);
  ConvRig::Fill(source.data(), source.size(), rng);
  ConvRig::Fill(tile.data(), tile.size(), rng);
  const auto whole = render(0, 128, 0, 64, &source, &tile);
  const auto left = render(0, 64, 0, 64, &source, &tile), right = render(64, 64, 0, 64, &source, &tile);
  const auto top = render(0, 128, 0, 32, &source, &tile), bottom = render(0, 128, 32, 32, &source, &tile);
  for (int32_t r = 0; r < 64; ++r) {
    // A row of 128 pixels takes 16 bytes and a half row 8, so the left half is compared with bytes
    // 0 to 7 and the right half with bytes 8 to 15.
    EXPECT_EQ(std::memcmp(&whole[size_t(r) * 16], &left[size_t(r) * 8], 8), 0) << r;
    EXPECT_EQ(std::memcmp(&whole[size_t(r) * 16 + 8], &right[size_t(r) * 8], 8), 0) << r;
    // Rows 32 to 63 of the whole are rows 0 to 31 of the bottom band, hence the remainder below.
    const auto& band = r < 32 ? top : bottom;
    EXPECT_EQ(std::memcmp(&whole[size_t(r) * 16], &band[size_t(r % 32) * 16], 16), 0) << r;
  }
}

TEST(ImgConvKnown, OneBitSourceInvertsAndCopiesWords) {
  // 0x0F at 1:1 gives 1111 0000.
  {
    ConvRig rig;
    rig.kind = ConvKind::k1K1;
    rig.SetSource(32, 1, 0, 1, Rng(), false);
    const uint8_t bytes[4] = {0x0F, 0x00, 0xFF, 0x0F};
    std::memcpy(rig.rowData[0].get(), bytes, 4);
    // The step is just under 1.0. Starting at 0.5, the shortfall after 31 steps is only 31 units
    // of the last fraction bit, so pixel i still reads column i and the answer matches the exact
    // step used next.
    OneRow(rig, 32, IMGFix{0, 0x80000000u}, IMGFix{0, 0}, IMGFix{0, 0xFFFFFFFFu}, IMGFix{0, 0});
    rig.SetBuffers(1, false, false, Rng());
    rig.Run();
    EXPECT_EQ(Word(rig, 0, 0), 0xF0FF00F0u);
    rig.span.dxPerPixel = IMGFix{1, 0};  // the fast state of loop 02
    rig.Run();
    EXPECT_EQ(Word(rig, 0, 0), 0xF0FF00F0u);
  }
  // The word copy from source column 8 into output bit 31, and from column 0
  // into pixel 4 (bit 27), where every group is split.
  for (int32_t start : {0, 4}) {
    ConvRig rig;
    rig.kind = ConvKind::k1K1;
    rig.SetSource(72, 1, 0, 1, Rng(), false);
    // At start 0 the span covers columns 8 to 71, which are bytes 1 to 8 and end exactly at the
    // end of the row. At start 4 pixel 4 reads column 0, so the bytes begin at 0.
    const uint8_t* s = rig.rows[0] + (start == 0 ? 1 : 0);  // the first byte copied
    OneRow(rig, 64, IMGFix{start == 0 ? 8 : -4, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
    rig.SetBuffers(1, true, false, Rng());
    AllMaskOnes(rig);
    ClearPlanes(rig, 0x33);
    rig.Run();
    uint64_t bits = 0;
    // The bytes are joined with the first one on top, matching the pixel order, and are then
    // inverted as a whole.
    for (int32_t b = 0; b < 8; ++b) bits = bits << 8 | s[b];
    bits = ~bits;
    if (start == 0) {
      EXPECT_EQ(MaskBits(rig), Ones(64));
      EXPECT_EQ(Word(rig, 0, 0), uint32_t(bits >> 32));
      EXPECT_EQ(Word(rig, 0, 1), uint32_t(bits));
    } else {
      EXPECT_EQ(MaskBits(rig), Zeros(4) + Ones(60));
      // Four outside pixels push the source bits down by four. Word 0 holds columns 0 to 27 under
      // four zero bits, and word 1 holds columns 28 to 59. The zeros replace the 0x33 fill because
      // a touched word is rewritten whole.
      EXPECT_EQ(Word(rig, 0, 0), uint32_t(bits >> 36));
      EXPECT_EQ(Word(rig, 0, 1), uint32_t(bits >> 4));
    }
  }
  // Leaving at the right edge after 40 of 64 pixels.
  {
    ConvRig rig;
    rig.kind = ConvKind::k1K1;
    rig.SetSource(40, 1, 0, 1, Rng(), false);
    // Zero source bits invert to ones, so any 0 in the output marks a pixel past the right edge.
    std::memset(rig.rowData[0].get(), 0, 5);
    OneRow(rig, 64, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
    rig.SetBuffers(1, true, false, Rng());
    AllMaskOnes(rig);
    rig.Run();
    EXPECT_EQ(MaskBits(rig), Ones(40) + Zeros(24));
    EXPECT_EQ(Word(rig, 0, 0), 0xFFFFFFFFu);
    // Pixels 32 to 39 are the last eight inside. The other 24 bits of the word are written as 0,
    // although their mask bits are cleared too.
    EXPECT_EQ(Word(rig, 0, 1), 0xFF000000u);
  }
}

// A three-channel 1-bit source on a three-plane page writes the first plane only.
TEST(ImgConvKnown, OneBitSourceWritesTheFirstPlaneOnly) {
  ConvRig rig;
  rig.kind = ConvKind::k1K1;
  rig.SetSource(64, 2, 0, 1, Rng(), false);
  // The channel count is raised only after SetSource, so the rows keep their one-bit size while
  // the descriptor claims three channels.
  rig.image.channels = 3;
  OneRow(rig, 64, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{1, 0}, IMGFix{0, 0});
  rig.SetBuffers(3, false, false, Rng());
  ClearPlanes(rig, 0);
  rig.Run();
  const uint8_t* s = rig.rows[1];
  EXPECT_EQ(Word(rig, 0, 0), ~((uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3]));
  // Each plane row is 64 / 8 = 8 bytes, so a count of 8 zeros means no byte of the plane was
  // changed.
  EXPECT_EQ(std::count(rig.planes[1].begin(), rig.planes[1].end(), 0), 8);
  EXPECT_EQ(std::count(rig.planes[2].begin(), rig.planes[2].end(), 0), 8);
}

TEST(ImgConvKnown, PlanarBytesFollowTheChannelMap) {
  ConvRig rig;
  rig.kind = ConvKind::k8C8P;
  rig.SetSource(2, 1, 0, 4, Rng(), false);
  const uint8_t px[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(rig.rowData[0].get(), px, 8);
  // A step of 1/16 holds column 0 for pixels 0 to 15 and reaches column 1 at pixel 16.
  OneRow(rig, 32, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{0, 0x10000000u}, IMGFix{0, 0});
  rig.SetBuffers(4, false, false, Rng());
  rig.Run();
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(rig.planes[size_t(k)][0], px[k]) << k;
  EXPECT_EQ(rig.planes[3][15], 0x44);
  EXPECT_EQ(rig.planes[3][16], 0x88);  // column 1 from pixel 16
  // Samples 0 and 3 on one plane: sample 0 remains.
  rig.image.channelMap[3] = 0;
  rig.Run();
  EXPECT_EQ(rig.planes[0][0], 0x11);
}

TEST(ImgConvKnown, PlanarDitherSetsBitsByTileBytes) {
  ConvRig rig;
  rig.kind = ConvKind::k8C1P;
  rig.SetSource(96, 1, 0, 3, Rng(), false);
  // The tiles are 5, 7 and 9 wide, so each plane repeats with its own period.
  for (int32_t t = 0; t < 3; ++t) rig.SetTile(t, 5 + 2 * t, 2, Rng());
  // Sample 0 is 255 everywhere, samples 1 and 2 are 0.
  for (int32_t c = 0; c < 96; ++c) {
    rig.rowData[0][3 * c] = 255;
    rig.rowData[0][3 * c + 1] = rig.rowData[0][3 * c + 2] = 0;
  }
  // A sample of 0 passes only a threshold of 0, so these entries decide exactly which pixels turn
  // on in planes 1 and 2. Plane 0 needs no such setup, because 255 passes any threshold.
  rig.tileData[1][3] = 0;
  rig.tileData[2][0] = 0;
  rig.tileData[2][8] = 0;
  // The random fill may hold further zeros, each of which would set an unexpected bit, so they are
  // raised to 1.
  for (size_t t = 1; t < 3; ++t)
    for (int32_t i = 0; i < (5 + 2 * int32_t(t)) * 2; ++i)
      if (rig.tileData[t][i] == 0 && !((t == 1 && i == 3) || (t == 2 && (i == 0 || i == 8)))) rig.tileData[t][i] = 1;
  OneRow(rig, 96, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0}, 0, 2);  // tile row 0
  rig.SetBuffers(3, false, false, Rng());
  rig.Run();
  for (int32_t w = 0; w < 3; ++w) {
    EXPECT_EQ(Word(rig, 0, w), 0xFFFFFFFFu);
    uint32_t want1 = 0, want2 = 0;
    for (int32_t i = 32 * w; i < 32 * w + 32; ++i) {
      // Plane 1 is on at pixels 3, 10, 17 and so on. Plane 2 is on at 0, 8, 9, 17, 18 and so on,
      // since both ends of its tile hold a 0.
      if (i % 7 == 3) want1 |= 0x80000000u >> (i % 32);
      if (i % 9 == 0 || i % 9 == 8) want2 |= 0x80000000u >> (i % 32);
    }
    EXPECT_EQ(Word(rig, 1, w), want1) << w;
    EXPECT_EQ(Word(rig, 2, w), want2) << w;
  }
}

TEST(ImgConvKnown, PlanarDitherRunFromFortyAndToSeventy) {
  {
    ConvRig rig;
    rig.kind = ConvKind::k8C1P;
    rig.SetSource(31, 1, 0, 3, Rng(), false);
    // Full samples pass any random threshold, so the result depends only on where the run starts
    // and ends.
    for (int32_t c = 0; c < 31 * 3; ++c) rig.rowData[0][c] = 255;
    for (int32_t t = 0; t < 3; ++t) rig.SetTile(t, 4, 1, Rng());
    // Pixels 40..70 see source columns 0..30.
    OneRow(rig, 96, IMGFix{-40, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
    rig.SetBuffers(3, true, false, Rng());
    AllMaskOnes(rig);
    ClearPlanes(rig, 0xCD);
    rig.Run();
    EXPECT_EQ(MaskBits(rig), Zeros(40) + Ones(31) + Zeros(25));
    for (int32_t p = 0; p < 3; ++p) {
      EXPECT_EQ(Word(rig, p, 0), 0xCDCDCDCDu);
      EXPECT_EQ(Word(rig, p, 1), 0x00FFFFFFu);  // bits 31-24 (pixels 32-39) 0
      // Word 2 starts at pixel 64, so the seven pixels 64 to 70 give 0xFE000000.
      EXPECT_EQ(Word(rig, p, 2), 0xFE000000u);  // bits 24-0 (pixels 71-95) 0
    }
  }
}

TEST(ImgConvKnown, PlanarDitherUnequalTilesEqualPerPixelWrapping) {
  for (int32_t gcd : {1, 3}) {
    ConvRig rig;
    rig.kind = ConvKind::k8C1P;
    rig.SetSource(50, 1, 0, 3, Rng(), false);
    rig.SetTile(0, 6, 1, Rng());
    rig.SetTile(1, 9, 1, Rng());
    rig.SetTile(2, 15, 1, Rng());
    // Both 1 and 3 divide the widths 6, 9 and 15, and 3 is their greatest common divisor. The
    // output must not depend on which one the state gives.
    rig.state.tileWidthGcd = gcd;
    OneRow(rig, 64, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{0, 0x40000000u}, IMGFix{0, 0}, 5);
    rig.SetBuffers(3, true, false, Rng());
    AllMaskOnes(rig);
    // The reference copies the starting planes and mask, so it is taken before Run changes them.
    const ConvExpect want = ConvReference(rig);
    rig.Run();
    EXPECT_TRUE(want.planes == rig.planes) << gcd;
  }
}

TEST(ImgConvKnown, PlanarDitherWithoutTileComparesWith128) {
  ConvRig rig;
  rig.kind = ConvKind::k8C1P;
  rig.SetSource(32, 1, 0, 3, Rng(), false);
  for (int32_t c = 0; c < 32; ++c) {
    rig.rowData[0][3 * c] = rig.rowData[0][3 * c + 1] = uint8_t(c < 16 ? 127 : 128);
    rig.rowData[0][3 * c + 2] = 200;
  }
  // This is the only tile set through SetTile, so its block is tileData[0] although it serves
  // plane 1.
  rig.SetTile(1, 3, 1, Rng());
  rig.state.tiles[0] = IMGThresholdTile{nullptr, 4, 4};  // no data
  // The block behind this tile is filled with 255 below. Sample 200 would fail against that, so a
  // full plane 2 shows that 128 was used instead.
  rig.state.tiles[2] = IMGThresholdTile{rig.tileData[0].get(), 0, 1};  // no width
  std::memset(rig.tileData[0].get(), 255, 3);
  OneRow(rig, 32, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
  rig.SetBuffers(3, true, false, Rng());
  AllMaskOnes(rig);
  rig.Run();
  // Sample 127 is below 128 and stays off in pixels 0 to 15, while 128 is equal and turns on in
  // pixels 16 to 31.
  EXPECT_EQ(Word(rig, 0, 0), 0x0000FFFFu);
  EXPECT_EQ(Word(rig, 1, 0), 0u);
  EXPECT_EQ(Word(rig, 2, 0), 0xFFFFFFFFu);
  // The grey member the same way.
  ConvRig grey = DitherRig(32, 1, 1);
  for (int32_t c = 0; c < 32; ++c) grey.rowData[0][c] = uint8_t(c < 16 ? 127 : 128);
  // DitherRig has set up a 1 by 1 tile, which is taken away again so that the fixed threshold
  // applies.
  grey.state.tiles[0] = IMGThresholdTile{nullptr, 0, 0};
  OneRow(grey, 32, IMGFix{0, 0}, IMGFix{0, 0}, IMGFix{1, 0}, IMGFix{0, 0});
  grey.SetBuffers(1, false, false, Rng());
  grey.Run();
  EXPECT_EQ(Word(grey, 0, 0), 0x0000FFFFu);
}

TEST(ImgConvKnown, InterleavedWordsAreBlueGreenRedZero) {
  for (int32_t spp : {3, 4}) {
    ConvRig rig;
    rig.kind = ConvKind::k8C8I;
    rig.SetSource(2, 1, 0, spp, Rng(), false);
    const uint8_t px[8] = {0x12, 0x34, 0x56, 0x99, 0xAB, 0xCD, 0xEF, 0x77};
    std::memcpy(rig.rowData[0].get(), px, size_t(2 * spp));
    // Pixels 0 to 3 are at 0.5, 1.0, 1.5 and 2.0. The last equals the width, so only three pixels
    // are drawn.
    OneRow(rig, 32, IMGFix{0, 0x80000000u}, IMGFix{0, 0}, IMGFix{0, 0x80000000u}, IMGFix{0, 0});
    rig.SetBuffers(1, true, false, Rng());
    AllMaskOnes(rig);
    ClearPlanes(rig, 0xEE);
    rig.Run();
    const uint8_t* o = rig.planes[0].data();
    EXPECT_EQ(o[0], 0x56);
    EXPECT_EQ(o[1], 0x34);
    EXPECT_EQ(o[2], 0x12);
    EXPECT_EQ(o[3], 0x00);
    // Pixel 1 begins spp bytes in: 0x99, 0xAB, 0xCD with three samples, and 0xAB, 0xCD, 0xEF with
    // four, where the fourth sample must not reach the output.
    const uint8_t* s1 = px + spp;  // pixel 1 (source column 1)
    EXPECT_EQ(o[4], s1[2]);
    EXPECT_EQ(o[6], s1[0]);
    EXPECT_EQ(o[7], 0);
    EXPECT_EQ(MaskBits(rig), Ones(3) + Zeros(29));
    // Byte 12 is the first byte of pixel 3, which is outside and must keep its fill.
    EXPECT_EQ(o[12], 0xEE);
  }
  // Step -0.5 from 0.5: pixels 0 and 1 (column 0), the run ends at pixel 2.
  ConvRig rig;
  rig.kind = ConvKind::k8C8I;
  rig.SetSource(4, 1, 0, 3, Rng(), false);
  OneRow(rig, 32, IMGFix{0, 0x80000000u}, IMGFix{0, 0}, IMGFix{-1, 0x80000000u}, IMGFix{0, 0});
  rig.SetBuffers(1, true, false, Rng());
  AllMaskOnes(rig);
  rig.Run();
  EXPECT_EQ(MaskBits(rig), Ones(2) + Zeros(30));
}

TEST(ImgConvKnown, CompositingCopiesPixelsAndAlphaUnderTheMask) {
  for (int32_t spp : {1, 3, 4}) {
    ConvRig rig;
    rig.kind = ConvKind::k88T;
    // The source is 6 rows high but starts at row 2, so only rows 2 to 5 exist and rows[0] is row
    // 2.
    rig.SetSource(40, 6, 2, spp, Rng(), true);
    // Source row 1 = F - 1 is outside; rows 2.. inside. Step one column and one row per pixel.
    OneRow(rig, 32, IMGFix{0, 0}, IMGFix{1, 0x80000000u}, IMGFix{0, 0x80000000u}, IMGFix{0, 0x80000000u});
    rig.SetBuffers(1, true, true, Rng());
    AllMaskOnes(rig);
    // This clip is set before Run, so pixel 5 must stay 0 in the mask although its position is
    // inside.
    rig.mask[0] &= ~(0x80000000u >> 5);  // pixel 5 clipped
    ClearPlanes(rig, 0);
    std::fill(rig.alpha.begin(), rig.alpha.end(), 0);
    rig.Run();
    // Pixel i: column i/2, row 1.5 + i/2: row 1 (outside) for pixel 0, rows 2..5 for pixels 1..8.
    EXPECT_EQ(MaskBits(rig), Zeros(1) + Ones(4) + Zeros(1) + Ones(3) + Zeros(23));
    for (int32_t i = 1; i <= 8; ++i) {
      const int32_t col = i / 2, row = (3 + i) / 2;
      const uint8_t* s = rig.rows[size_t(row - 2)] + col * spp;
      // The pixel bytes are compared for pixel 5 as well, because clipping does not stop the
      // colour copy. Only its alpha is 0.
      EXPECT_EQ(std::memcmp(rig.planes[0].data() + i * spp, s, size_t(spp)), 0) << spp << " pixel " << i;
      EXPECT_EQ(rig.alpha[size_t(i)], i == 5 ? 0 : rig.alphaRows[size_t(row - 2)][col]) << i;
    }
    // Pixel 0 is above the first row and pixel 9, at row 6.0, is below the last, so both must keep
    // the zero fill.
    for (int32_t b = 0; b < spp; ++b) EXPECT_EQ(rig.planes[0][size_t(b)], 0);
    EXPECT_EQ(rig.alpha[0], 0);
    EXPECT_EQ(rig.planes[0][size_t(9 * spp)], 0);
  }
}

}  // namespace
