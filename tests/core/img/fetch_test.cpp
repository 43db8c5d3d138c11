// Direct-path row fetchers: row order, bit alignment, pixel swizzles, plane
// splits, and exactly sized source rows that are never over-read (ASan).
#include <cstring>
#include <random>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "img_fixture.h"

namespace {

// Decoded source rows, each exactly as long as its pixels need, and the window
// table from a first row.
struct Source {
  // Rounded up to whole bytes: 10 one-bit pixels take 2 bytes, 3 pixels of 24 bits take 9. It must
  // stay declared before rows, whose initialiser uses it.
  int64_t rowBytes;
  // Each row is its own heap block, so ASan catches a read past the end of one row instead of
  // letting it run into the next.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t*> window;
  Source(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed = 1)
      : rowBytes((int64_t(width) * bitsPerPixel + 7) / 8), rows(size_t(height), std::vector<uint8_t>(size_t(rowBytes))) {
    std::mt19937 g(seed);
    for (auto& r : rows)
      for (auto& b : r) b = uint8_t(g());
  }
  // Entry 0 is source row first, and entries beyond the last row are null. The table belongs to
  // this object and is rebuilt by each call, so a pointer from an earlier call must not be used
  // again.
  uint8_t** Window(int32_t first, int32_t count) {
    window.clear();
    for (int32_t r = first; r < first + count && r < int32_t(rows.size()); ++r) window.push_back(rows[size_t(r)].data());
    window.resize(size_t(count), nullptr);
    return window.data();
  }
  // Pixel 0 is the top bit of byte 0; pixel 10 is bit 5 of byte 1. Padding bits within the last
  // byte return their random contents, and only pixels beyond the row's bytes read as 0.
  int Bit(int32_t row, int64_t pixel) const {
    if (pixel / 8 >= rowBytes) return 0;
    return (rows[size_t(row)][size_t(pixel / 8)] >> (7 - pixel % 8)) & 1;
  }
};

// A direct-path span over source columns x0..x1 and rows y0..y1 with one
// buffer of the given row bytes (a plane, or the mask of a stencil).
struct Span {
  IMGSpan s{};
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint32_t> mask;
  // Both ends of each range are inclusive, so rows 10 to 12 make 3 rows. Device and source
  // coordinates are equal, a placement at scale 1. A planeCount of 0 allocates no plane, as the
  // stencil test needs. s points into this object's vectors, so a copy would still write to the
  // original's buffers.
  Span(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t rowBytes, int32_t planeCount = 1) {
    s.srcX0 = x0, s.srcX1 = x1, s.srcY0 = y0, s.srcY1 = y1;
    s.devX0 = x0, s.devX1 = x1, s.devY0 = y0, s.devY1 = y1;
    s.rows = y1 - y0 + 1;
    s.rowBytes = rowBytes;
    s.flags = IMG_SPAN_DIRECT | IMG_ROTATE_NONE;
    s.planeCount = int16_t(planeCount);
    planes.assign(size_t(planeCount), std::vector<uint8_t>(size_t(rowBytes * s.rows)));
    for (int i = 0; i < planeCount; ++i) s.planes[i] = planes[size_t(i)].data();
  }
  // The mask is held in 32-bit words, so rowBytes must be a multiple of 4: 8 bytes over 3 rows
  // make 6 words. It starts zeroed.
  void StencilMask(int32_t rowBytes) {
    s.maskRowBytes = rowBytes;
    mask.assign(size_t(rowBytes / 4 * s.rows), 0);
    s.mask = mask.data();
  }
  // k counts destination rows from the top of the buffer; for a mirrored image that is not the
  // order of the source rows.
  uint8_t* Row(int plane, int32_t k) { return planes[size_t(plane)].data() + int64_t(k) * s.rowBytes; }
};

// Builds just the descriptor fields and row state the fetchers are given here, with no graphics
// state or device. rs.image points at this object's own im, so a Fetch must not be copied and then
// used.
struct Fetch {
  IMGImageDesc im{};
  IMGRowState rs{};
  Fetch(int32_t width, int32_t height, DLColorFormat format, int32_t channels, uint32_t flags = IMG_COLOUR) {
    im.width = width;
    im.height = height;
    im.format = format;
    im.channels = channels;
    im.flags = flags;
    im.bitsPerComponent = DLFormatBitsPerComponent(format);
    rs.image = &im;
  }
  // Borrows the Source's table, so the Source has to outlive the fetch. The count also becomes
  // maxSpanRows, keeping the two in step.
  void Window(Source* src, int32_t first, int32_t count) {
    im.rows = src->Window(first, count);
    im.maxSpanRows = count;
  }
};

const DLColorFormat kGrey8 = DLFormatMake(8, 8, false, false, 1);
const DLColorFormat kBit = DLFormatMake(1, 1, false, false, 1);

TEST(FetchTest, MirroredRowsComeBottomUp) {
  // Rows 10..12 with the window starting at row 8: destination rows take 12, 11, 10.
  for (DLColorFormat format : {kGrey8, kBit}) {
    for (int32_t x0 : {0, 3}) {
      const int32_t bpp = DLFormatBitsPerPixel(format);
      Source src(40, 16, bpp);
      Fetch f(40, 16, format, 1, IMG_COLOUR | IMG_BOTTOM_UP);
      f.Window(&src, 8, 6);
      // 40 one-bit pixels fill 5 bytes, held as two words, hence 8 bytes a row; the grey rows take
      // 40.
      Span sp(x0, 39, 10, 12, bpp == 1 ? 8 : 40);
      // The last argument is the source row held by window entry 0, so row 12 is found at entry 12
      // - 8 = 4.
      if (bpp == 1) IMGFetchRowsBits(&f.rs, &sp.s, 8);
      else IMGFetchRowsCopy(&f.rs, &sp.s, 8);
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t r = 12 - k;
        if (bpp == 8) {
          EXPECT_EQ(std::memcmp(sp.Row(0, k), src.rows[size_t(r)].data() + x0, size_t(40 - x0)), 0) << k;
        } else {
          // One-bit output is read as native words, with the leftmost pixel in the highest bit, so
          // the check does not depend on the machine's byte order.
          const auto* w = reinterpret_cast<const uint32_t*>(sp.Row(0, k));
          for (int32_t i = 0; i < 40 - x0; ++i)
            ASSERT_EQ((w[i / 32] >> (31 - i % 32)) & 1, uint32_t(src.Bit(r, x0 + i))) << "row " << k << " px " << i;
        }
      }
    }
  }
}

TEST(FetchTest, OneBitRowsStartAtAnyColumn) {
  // Output pixel i is source pixel start + i, pixel 0 in bit 31 of a native
  // word; bytes past the source row read as 0.
  for (int32_t width : {10, 100, 128, 130}) {
    for (int32_t start : {0, 3, 8, 31, 32, 40, 64, 65, 97}) {
      if (start >= width) continue;
      Source src(width, 2, 1, uint32_t(width * 1000 + start));
      Fetch f(width, 2, kBit, 1);
      f.Window(&src, 0, 2);
      const int32_t n = width - start;
      // Whole bytes first, then whole words: width 100 from column 3 leaves 97 pixels, which take
      // 13 bytes and so 4 words.
      const int32_t words = ((n + 7) / 8 + 3) / 4;
      Span sp(start, width - 1, 0, 1, words * 4);
      IMGFetchRowsBits(&f.rs, &sp.s, 0);
      for (int32_t k = 0; k < 2; ++k) {
        const auto* w = reinterpret_cast<const uint32_t*>(sp.Row(0, k));
        // Runs to the end of the last word and not just to pixel n, so the bits after the image
        // are checked too. For width 10 from column 0, bits 10 to 15 come from the source's last
        // byte and bits 16 to 31 must be 0.
        for (int32_t i = 0; i < words * 32; ++i)
          ASSERT_EQ((w[i / 32] >> (31 - i % 32)) & 1, uint32_t(src.Bit(k, start + i)))
              << "width " << width << " start " << start << " px " << i;
      }
    }
  }
}

TEST(FetchTest, OneBitKnownWords) {
  Source src(128, 1, 1);
  for (int i = 0; i < 16; ++i) src.rows[0][size_t(i)] = uint8_t(0x10 * i + i);  // 00 11 22 .. FF
  Fetch f(128, 1, kBit, 1);
  f.Window(&src, 0, 1);
  // Column 40: c = 8, w = 1; the first word is bits 40..71, bytes 5..8.
  Span at40(40, 127, 0, 0, 12);
  IMGFetchRowsBits(&f.rs, &at40.s, 0);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(at40.Row(0, 0))[0], 0x55667788u);
  // Column 64: whole words with their bytes reversed into native order.
  Span at64(64, 127, 0, 0, 8);
  IMGFetchRowsBits(&f.rs, &at64.s, 0);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(at64.Row(0, 0))[0], 0x8899AABBu);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(at64.Row(0, 0))[1], 0xCCDDEEFFu);
}

// Flags of 0, without IMG_COLOUR, are what make this a stencil here: the same routine then fills
// the span's mask, and the span has no planes at all.
TEST(FetchTest, StencilGoesToTheMask) {
  Source src(50, 4, 1);
  Fetch f(50, 4, kBit, 1, 0);
  f.Window(&src, 0, 4);
  for (int32_t start : {0, 5}) {
    Span sp(start, 49, 1, 3, 8, 0);
    // 50 pixels, or 45 from column 5, need two words, which is why row k starts at mask word k * 2
    // below.
    sp.StencilMask(8);
    IMGFetchRowsBits(&f.rs, &sp.s, 0);
    for (int32_t k = 0; k < 3; ++k)
      for (int32_t i = 0; i < 50 - start; ++i)
        ASSERT_EQ((sp.mask[size_t(k * 2 + i / 32)] >> (31 - i % 32)) & 1, uint32_t(src.Bit(1 + k, start + i)));
  }
}

TEST(FetchTest, SwizzleTwentyFourToThirtyTwo) {
  Source src(3, 2, 24);
  const uint8_t row[9] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
  std::memcpy(src.rows[1].data(), row, 9);
  Fetch f(3, 2, DLFormatMake(8, 32, true, true, 3), 3);
  f.Window(&src, 0, 2);
  // Only row 1 holds the known bytes, so the span is that single row; fetching row 0 instead would
  // bring in random data.
  Span sp(0, 2, 1, 1, 12);
  IMGFetchRowsSwizzle(&f.rs, &sp.s, 0);
  // Each pixel's three bytes are reversed and a zero byte is added: 10 20 30 becomes 30 20 10 00.
  const uint8_t want[12] = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0, 0x90, 0x80, 0x70, 0};
  EXPECT_EQ(std::memcmp(sp.Row(0, 0), want, 12), 0);
  // From column 1 on.
  Span from1(1, 2, 1, 1, 8);
  IMGFetchRowsSwizzle(&f.rs, &from1.s, 0);
  // Starting one pixel in skips 3 source bytes but 4 output bytes, so the expected data begins at
  // want + 4.
  EXPECT_EQ(std::memcmp(from1.Row(0, 0), want + 4, 8), 0);
  // A 24-bit format is a plain copy.
  f.im.format = DLFormatMake(8, 24, true, true, 3);
  Span copy(1, 2, 1, 1, 8);
  IMGFetchRowsSwizzle(&f.rs, &copy.s, 0);
  // Two 24-bit pixels fill 6 of the row's 8 bytes; the last two are padding and are not compared.
  EXPECT_EQ(std::memcmp(copy.Row(0, 0), row + 3, 6), 0);
}

TEST(FetchTest, PlanarSplitsPixels) {
  Source src(5, 3, 32);
  Fetch f(5, 3, DLFormatMake(8, 8, false, false, 4), 4);
  f.Window(&src, 0, 3);
  for (int32_t x0 : {0, 2}) {
    // Rows are 8 bytes for at most 5 samples, so a fetcher that advanced by the pixel count
    // instead of rowBytes would put rows 1 and 2 in the wrong place.
    Span sp(x0, 4, 0, 2, 8, 4);
    IMGFetchRowsPlanar(&f.rs, &sp.s, 0);
    for (int32_t k = 0; k < 3; ++k)
      for (int p = 0; p < 4; ++p)
        for (int32_t i = 0; i < 5 - x0; ++i)
          ASSERT_EQ(sp.Row(p, k)[i], src.rows[size_t(k)][size_t(4 * (x0 + i) + p)]) << "plane " << p;
  }
  // Three channels into three planes; a fourth plane count of 5 copies nothing.
  Source rgb(4, 1, 24);
  Fetch f3(4, 1, DLFormatMake(8, 8, true, false, 3), 3);
  f3.Window(&rgb, 0, 1);
  Span sp3(0, 3, 0, 0, 4, 3);
  IMGFetchRowsPlanar(&f3.rs, &sp3.s, 0);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sp3.Row(p, 0)[i], rgb.rows[0][size_t(3 * i + p)]);
}

TEST(FetchTest, AlphaFollowsTheRowOrder) {
  // The alpha samples have their own seed, so a fetch that took colour bytes for alpha would not
  // match by chance.
  Source src(6, 4, 24), alpha(6, 4, 8, 77);
  Fetch f(6, 4, DLFormatMake(8, 24, true, true, 3), 3, IMG_COLOUR | IMG_BOTTOM_UP);
  f.Window(&src, 0, 4);
  std::vector<uint8_t*> alphaWindow;
  for (auto& r : alpha.rows) alphaWindow.push_back(r.data());
  // The alpha table starts at the same source row as the colour window, because a single first-row
  // argument serves both.
  f.im.alphaRows = alphaWindow.data();
  Span sp(2, 5, 1, 3, 12);
  std::vector<uint8_t> a(12);
  sp.s.alpha = a.data();
  sp.s.alphaRowBytes = 4;
  IMGFetchRowsCopy(&f.rs, &sp.s, 0);
  // Bottom-up, destination row 0 takes source row 3 and row 2 takes row 1. Alpha is one byte a
  // pixel, so column 2 is byte 2 although the colour there starts at byte 6.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&a[size_t(4 * k)], alpha.rows[size_t(3 - k)].data() + 2, 4), 0);
}

TEST(FetchTest, ExactRowsAreNeverOverRead) {
  // Spans reaching the last column of rows whose length is not a whole number
  // of words: ASan reports any read past a row.
  {
    Source src(10, 3, 1);  // 2-byte rows
    Fetch f(10, 3, kBit, 1);
    f.Window(&src, 0, 3);
    for (int32_t x0 : {0, 3}) {
      Span sp(x0, 9, 0, 2, 4);
      IMGFetchRowsBits(&f.rs, &sp.s, 0);
      // Writes over the same buffer, so the words compared below are those of this second call.
      IMGFetchRowsCopy(&f.rs, &sp.s, 0);
      for (int32_t k = 0; k < 3; ++k) {
        const uint32_t w = *reinterpret_cast<uint32_t*>(sp.Row(0, k));
        // The two source bytes land in the top half of the word and the lower half must be 0,
        // since the row has no third byte.
        const uint32_t want = (uint32_t(src.rows[size_t(k)][0]) << 24 | uint32_t(src.rows[size_t(k)][1]) << 16) << x0;
        if (x0 == 0) {
          EXPECT_EQ(w, want);
        }
      }
    }
  }
  {
    Source src(5, 2, 24);  // 15-byte rows
    Fetch f(5, 2, DLFormatMake(8, 32, true, true, 3), 3);
    f.Window(&src, 0, 2);
    // Ends at the last pixel, bytes 12 to 14 of 15: loading it as a 32-bit word from byte 12 would
    // read one byte past the row.
    Span sp(1, 4, 0, 1, 16);
    IMGFetchRowsSwizzle(&f.rs, &sp.s, 0);
    f.im.format = DLFormatMake(8, 24, true, true, 3);
    IMGFetchRowsCopy(&f.rs, &sp.s, 0);
  }
  {
    Source src(3, 2, 32);  // 12-byte rows
    Fetch f(3, 2, DLFormatMake(8, 8, false, false, 4), 4);
    f.Window(&src, 0, 2);
    // Plane rows of exactly 3 bytes make the output tight as well: a 4-byte store at the start of
    // the last row would pass the end of the plane.
    Span sp(0, 2, 0, 1, 3, 4);
    IMGFetchRowsPlanar(&f.rs, &sp.s, 0);
  }
}

// ---- direct-path row bytes -------------------------------------------------

class DirectRowBytesTest : public ImgTest {
 protected:
  void TearDown() override {
    PDIEndDevice(state_, 0);
    ImgTest::TearDown();
  }
};

int32_t gAlign;
// Answers only query 6, the row alignment, and leaves the other kinds to the null device's own
// query. The value comes from a global because the function has no argument that carries the
// current case.
DLStatus AlignQuery(DLDevice* d, int32_t kind, void* record, void* extra) {
  if (kind == 6) {
    *static_cast<int32_t*>(record) = gAlign;
    return DL_OK;
  }
  return DLNullQuery(d, kind, record, extra);
}

TEST_F(DirectRowBytesTest, OneBitRowsAreWholeWordsAndAlignmentBelowOneIsOne) {
  DLDevice* d = DLNullCreate(state_, DLFormatMake(8, 8, false, false, 1), &ctx_);
  ASSERT_NE(d, nullptr);
  d->operations.DLQuery = AlignQuery;
  PDISetDevice(state_, d, 0);
  // Grey rows of 10 bytes stay at 10 for alignments 0 and -3 and grow to 16 for 8. A one-bit row
  // with alignment 3 is expected to be 4 bytes, not the 6 that rounding a whole word up to a
  // multiple of 3 would give.
  struct Case {
    DLColorFormat format;
    int32_t align;
    int32_t rowBytes;
  } cases[] = {
      {kBit, 1, 4},    // 10 one-bit pixels: 2 bytes, held as one word
      {kBit, 0, 4},    {kGrey8, 0, 10}, {kGrey8, -3, 10}, {kGrey8, 8, 16}, {kBit, 3, 4},
  };
  for (const Case& c : cases) {
    gAlign = c.align;
    IMGImageDesc im = ImgDesc(&ctx_);
    im.format = c.format;
    ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 10, 10);
    // Calls the direct set-up itself, without IMGPrepare, so the row bytes of the first span can
    // be read with no path choice involved.
    ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
    ASSERT_NE(im.spans, nullptr);
    EXPECT_EQ(im.spans->rowBytes, c.rowBytes) << "align " << c.align;
    IMGFreeBands(nullptr, &im);
  }
}

}  // namespace
