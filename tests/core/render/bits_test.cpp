// Bit-span copy and mask expansion against a per-pixel model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/render/dlbits.h"

namespace {

typedef void (*BitFn)(const uint32_t*, uint32_t*, int, int);

struct Routine {
  const char* name;
  BitFn fn;
  int bits;     // destination bits per pixel
  bool copy;    // a copy routine (first word rule)
  bool lsb;     // memory bit order
  bool andInto; // ANDs into the destination
};

const Routine kRoutines[] = {
    {"DLBitCopy", DLBitCopy, 1, true, false, false},
    {"DLBitCopyLSB", DLBitCopyLSB, 1, true, true, false},
    {"DLExpand1To2", DLExpand1To2, 2, false, false, false},
    {"DLExpand1To2And", DLExpand1To2And, 2, false, false, true},
    {"DLExpand1To4", DLExpand1To4, 4, false, false, false},
    {"DLExpand1To8", DLExpand1To8, 8, false, false, false},
    {"DLExpand1To32", DLExpand1To32, 32, false, false, false},
};

int srcPixel(const uint32_t* src, int q, bool lsb) {
  return lsb ? (src[q >> 5] >> (q & 31)) & 1 : (src[q >> 5] >> (31 - (q & 31))) & 1;
}

// Value of destination pixel p (bits wide) in a row of words.
uint32_t getPixel(const uint32_t* row, int p, int bits, bool lsb) {
  if (bits == 1) return srcPixel(row, p, lsb);
  if (bits == 8) return reinterpret_cast<const uint8_t*>(row)[p];
  if (bits == 32) return row[p];
  const int per = 32 / bits;
  const uint32_t w = row[p / per];
  return (w >> (32 - bits * (p % per + 1))) & ((1u << bits) - 1);
}

TEST(BitSpans, AllRoutinesMatchPerPixelModel) {
  std::mt19937 rng(99);
  for (const Routine& rt : kRoutines) {
    for (int shift = -31; shift <= 31; ++shift) {
      for (int count = 0; count <= 200; ++count) {
        // Source words needed: up to the one holding the last source pixel used,
        // and word 0 whenever a copy with a positive shift writes its first word.
        const int lastQ = count - 1 - shift;
        size_t srcWords = lastQ >= 0 ? size_t(lastQ >> 5) + 1 : 0;
        if (rt.copy && shift > 0 && srcWords == 0) srcWords = 1;
        std::unique_ptr<uint32_t[]> src(new uint32_t[srcWords ? srcWords : 1]);
        for (size_t i = 0; i < srcWords; ++i) src[i] = rng();
        const int per = 32 / rt.bits;
        size_t written = size_t((count + per - 1) / per);
        if (rt.copy && shift > 0 && written == 0) written = 1;
        std::vector<uint32_t> dst(written + 2);
        for (auto& w : dst) w = rng();
        const std::vector<uint32_t> before = dst;
        rt.fn(srcWords ? src.get() : nullptr, dst.data(), shift, count);
        ASSERT_EQ(dst[written], before[written]) << rt.name << " wrote past its words, shift " << shift << " count " << count;
        ASSERT_EQ(dst[written + 1], before[written + 1]);
        const uint32_t full = rt.bits == 32 ? ~0u : (1u << rt.bits) - 1;
        for (int p = 0; p < int(written) * per; ++p) {
          uint32_t want;
          const int q = p - shift;
          bool inCount = p < count || (rt.copy && shift > 0 && p < 32);
          if (!inCount) {
            want = 0;
          } else {
            want = q >= 0 ? (srcPixel(src.get(), q, rt.lsb) ? full : 0) : 0;
          }
          if (rt.andInto) want &= getPixel(before.data(), p, rt.bits, rt.lsb);
          ASSERT_EQ(getPixel(dst.data(), p, rt.bits, rt.lsb), want)
              << rt.name << " shift " << shift << " count " << count << " pixel " << p;
        }
      }
    }
  }
}

TEST(BitSpans, EdgeCases) {
  const uint32_t src[2] = {0x80000000u | 0x12345, 0xF0F0F0F0u};
  uint32_t d[40];

  // Shift 5, count 10: one whole word, 5 zero pixels and 27 source pixels.
  std::fill(std::begin(d), std::end(d), 0x5A5A5A5Au);
  DLBitCopy(src, d, 5, 10);
  EXPECT_EQ(d[0], src[0] >> 5);
  EXPECT_EQ(d[1], 0x5A5A5A5Au);

  // Shift 0, count 40: second word keeps 8 pixels, low 24 bits 0.
  DLBitCopy(src, d, 0, 40);
  EXPECT_EQ(d[0], src[0]);
  EXPECT_EQ(d[1], 0xF0000000u);

  // Shift -7, count 20 reads only the first source word.
  std::unique_ptr<uint32_t[]> one(new uint32_t[1]{0x01234567u});
  DLBitCopy(one.get(), d, -7, 20);
  EXPECT_EQ(d[0], (0x01234567u << 7) & 0xFFFFF000u);

  // Expansions.
  const uint32_t bit0[1] = {0x80000000u};
  DLExpand1To2(bit0, d, 0, 1);
  EXPECT_EQ(d[0], 0xC0000000u);
  std::fill(std::begin(d), std::end(d), 0x77777777u);
  const uint32_t fivth[1] = {0x08000000u};
  DLExpand1To8(fivth, d, 0, 5);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
  EXPECT_EQ(b[4], 0xFF);
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[7], 0);
  EXPECT_EQ(d[2], 0x77777777u);  // two words written

  std::fill(std::begin(d), std::end(d), 0x77777777u);
  const uint32_t ones[2] = {~0u, ~0u};
  DLExpand1To4(ones, d, 0, 24);
  EXPECT_EQ(d[3], 0x77777777u);
  DLExpand1To4(ones, d, 0, 25);
  EXPECT_EQ(d[3], 0xF0000000u);
  EXPECT_EQ(d[4], 0x77777777u);
  DLExpand1To32(ones, d, 0, 33);
  EXPECT_EQ(d[32], ~0u);
  EXPECT_EQ(d[33], 0x77777777u);

  uint32_t a = 0xFFFFFFFFu;
  DLExpand1To2And(ones, &a, 2, 16);
  EXPECT_EQ(a, 0x0FFFFFFFu);

  // Count 0 writes nothing, except the first word of a copy with a positive shift.
  d[0] = d[1] = 0x77777777u;
  DLExpand1To8(ones, d, 3, 0);
  DLBitCopy(ones, d + 1, 0, 0);
  EXPECT_EQ(d[0], 0x77777777u);
  EXPECT_EQ(d[1], 0x77777777u);
  DLBitCopyLSB(ones, d, 3, 0);
  EXPECT_EQ(d[0], 0xFFFFFFF8u);
}

TEST(BitSpans, TableEntries) {
  EXPECT_EQ(DLExpandTable2[1], 0x00030000u);
  EXPECT_EQ(DLExpandTable2[255], 0xFFFF0000u);
  EXPECT_EQ(DLExpandTable4[1], 0x0000000Fu);
  EXPECT_EQ(DLExpandTable4[128], 0xF0000000u);
  uint8_t bytes[4];
  std::memcpy(bytes, &DLExpandTable8[8], 4);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(DLExpandTable8[15], 0xFFFFFFFFu);
  EXPECT_EQ(DLExpandTable32[1], 0xFFFFFFFFu);
}

}  // namespace
