// Orientation codes, fixed point against an exact integer model, and the
// installation of threshold tiles.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "img_fixture.h"

namespace {

// The product of two 64-bit fixed-point values needs up to 127 bits. __extension__ keeps pedantic
// builds from warning about the type.
__extension__ typedef __int128 Int128;

// Goes through all 81 sign patterns of a 2x2 matrix. The eight that stand for an axis-aligned
// orientation must return their position in axisCodes, the others -1.
TEST(ImgClassify, EveryPackedCode) {
  // The position in this table is the expected orientation number. 65 is 1 * 64 + 1, so a and d
  // positive, number 0; 195 is 3 * 64 + 3, both negative, number 2.
  const int32_t axisCodes[8] = {65, 52, 195, 28, 193, 20, 67, 60};
  // A sign code becomes a coefficient; 4e-6 and -4e-6 count as zero.
  auto value = [](int code, int alt) { return code == 0 ? (alt ? -4e-6 : 4e-6) : code == 1 ? 0.7 : -2.0; };
  // Two bits per coefficient: 0 for zero, 1 for positive, 3 for negative. The value 2 does not
  // occur.
  const int signs[3] = {0, 1, 3};
  int seen = 0;
  for (int a : signs)
    for (int b : signs)
      for (int c : signs)
        for (int d : signs) {
          const int32_t packed = a * 64 + b * 16 + c * 4 + d;
          int32_t want = -1;
          for (int k = 0; k < 8; ++k)
            if (axisCodes[k] == packed) want = k;
          // The second pass swaps the sign of the near-zero values, which must not change the
          // code.
          for (int alt = 0; alt < 2; ++alt) {
            EXPECT_EQ(IMGMatrixCode(value(a, alt), value(b, alt), value(c, alt), value(d, alt)), packed);
            EXPECT_EQ(IMGClassifyMatrix(value(a, alt), value(b, alt), value(c, alt), value(d, alt)), want)
                << packed;
          }
          // Ends at 8 only if each table entry was met, so a mistyped code cannot go unnoticed.
          seen += want >= 0;
        }
  EXPECT_EQ(seen, 8);
  // The zero threshold lies between these two values: 4e-6 is dropped, while 5e-6 counts as a real
  // coefficient and spoils the orientation.
  EXPECT_EQ(IMGClassifyMatrix(1, 4e-6, 0, 1), 0);
  EXPECT_EQ(IMGClassifyMatrix(1, 5e-6, 0, 1), -1);
  EXPECT_EQ(IMGClassifyMatrix(-1, 0, 0, -1), 2);
  EXPECT_EQ(IMGClassifyMatrix(1, 0, 0, -1), 6);
}

// The pair as one number in units of 2^-32.
Int128 Value(IMGFix v) { return Int128(v.integer) * (Int128(1) << 32) + v.fraction; }

// Exact |x| * 2^32 truncated, from the double's mantissa and exponent.
Int128 ExactScaledMagnitude(double x) {
  int e = 0;
  const double m = std::frexp(std::fabs(x), &e);      // |x| = m * 2^e, 0.5 <= m < 1
  const auto mant = static_cast<int64_t>(std::ldexp(m, 53));  // exact
  // |x| is mant * 2^(e - 53), and the scaling adds 32. For 2.5, m is 0.625 and e is 2, so mant is
  // 5 * 2^50, the shift is -19 and the result is 5 * 2^31, which is 2.5 * 2^32.
  const int shift = e - 53 + 32;
  if (shift >= 0) return Int128(mant) << shift;
  // mant is below 2^53, so nothing would be left. Returning early also keeps the shift count below
  // 128, beyond which the shift is undefined.
  if (shift <= -64) return 0;
  return Int128(mant) >> -shift;
}

// Conversion cuts toward zero, not down. -1e-12 is less than one unit of 2^-32 and gives {0, 0},
// while -1e-9 is 4.29 units, cut to 4, and gives {-1, 0xFFFFFFFC}.
TEST(ImgFix, FromDoubleKnownAnswers) {
  struct Case {
    double x;
    int32_t integer;
    uint32_t fraction;
  } cases[] = {{-0.25, -1, 0xC0000000u}, {2.5, 2, 0x80000000u}, {0.0, 0, 0},     {-0.0, 0, 0},
               {-3.0, -3, 0},           {1.0 / 3, 0, 0x55555555u}, {-1e-12, 0, 0}, {-1e-9, -1, 0xFFFFFFFCu}};
  for (const Case& c : cases) {
    IMGFix f{};
    IMGFixFromDouble(c.x, &f);
    EXPECT_EQ(f.integer, c.integer) << c.x;
    EXPECT_EQ(f.fraction, c.fraction) << c.x;
  }
}

TEST(ImgFix, FromDoubleMatchesExactTruncation) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mag(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // A random exponent on a random mantissa spreads the values over many magnitudes, where a
    // plain uniform draw would give almost only large ones.
    const double x = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), int(mag(rng)));
    // The integer part has to fit in a signed 32-bit field.
    if (std::fabs(x) >= 2147483647.0) continue;
    IMGFix f{};
    IMGFixFromDouble(x, &f);
    const Int128 m = ExactScaledMagnitude(x);
    // The magnitude is truncated first and negated afterwards, which is what makes negative values
    // round toward zero.
    EXPECT_TRUE(Value(f) == (x < 0 ? -m : m)) << x;
  }
}

// Independent model of the product: sign and magnitude, the magnitude built
// from 16-bit partial products, then divided by 2^32 with the remainder
// deciding the rounding (half up, judged on the signed value).
bool ModelMul(IMGFix x, IMGFix y, IMGFix* out) {
  const Int128 xv = Value(x), yv = Value(y);
  const bool neg = (xv < 0) != (yv < 0);
  // Magnitudes reach 2^63, which a signed 64-bit value could not hold.
  auto mag = [](Int128 v) { return static_cast<unsigned __int128>(v < 0 ? -v : v); };
  const unsigned __int128 mx = mag(xv), my = mag(yv);
  unsigned __int128 p = 0;
  // Four 16-bit digits cover a magnitude of up to 2^63. The sum of the shifted products is at most
  // 2^126, so p cannot overflow.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      p += (unsigned __int128)(((uint64_t)(mx >> (16 * i)) & 0xFFFF) * ((uint64_t)(my >> (16 * j)) & 0xFFFF))
           << (16 * (i + j));
  const unsigned __int128 q = p >> 32, r = p & 0xFFFFFFFFu;
  Int128 res;
  if (!neg) {
    res = Int128(q) + (r >= 0x80000000u ? 1 : 0);
  } else {
    // -(q + r/2^32): floor is -q-1 when r > 0; rounding half up moves it to -q when r <= half.
    res = -Int128(q) - (r > 0x80000000u ? 1 : 0);
  }
  // Keeps the low 64 bits, so out is written even when the product does not fit.
  const int64_t kept = static_cast<int64_t>(static_cast<uint64_t>(res));
  out->integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(kept) >> 32));
  out->fraction = static_cast<uint32_t>(kept);
  // Overflow means that the low 64 bits, read as signed, no longer equal the full result. 2^63
  // units is too large, but -2^63 still fits.
  return Int128(kept) != res;
}

TEST(ImgFix, MulMatchesModel) {
  IMGFix out{};
  EXPECT_EQ(IMGFixMul(&out, IMGFix{1, 0x80000000u}, IMGFix{-2, 0}), 0);
  EXPECT_EQ(out.integer, -3);
  EXPECT_EQ(out.fraction, 0u);
  // Half of the last unit rounds up, also for negative products.
  EXPECT_EQ(IMGFixMul(&out, IMGFix{0, 1}, IMGFix{0, 0x80000000u}), 0);
  // The product is 2^-33, exactly half a unit, and moves up to one unit. The negative counterpart
  // below is minus half a unit, and up means to zero.
  EXPECT_EQ(out.integer, 0);
  EXPECT_EQ(out.fraction, 1u);
  EXPECT_EQ(IMGFixMul(&out, IMGFix{-1, 0xFFFFFFFFu}, IMGFix{0, 0x80000000u}), 0);
  EXPECT_EQ(out.integer, 0);
  EXPECT_EQ(out.fraction, 0u);
  // 65536 * 32768 is 2^31, one too many for the integer part. The negative product on the next
  // line is INT32_MIN and is accepted.
  EXPECT_EQ(IMGFixMul(&out, IMGFix{0x10000, 0}, IMGFix{0x8000, 0}), 1);
  EXPECT_EQ(IMGFixMul(&out, IMGFix{0x10000, 0}, IMGFix{-0x8000, 0}), 0);
  EXPECT_EQ(out.integer, INT32_MIN);

  std::mt19937_64 rng(11);
  int overflows = 0;
  for (int i = 0; i < 50000; ++i) {
    // Draws a value of at most the given number of bits and negates it half of the time. bits must
    // be 1 to 64, since a shift by 64 would be undefined.
    auto pick = [&](int bits) {
      const uint64_t v = rng() >> (64 - bits);
      const uint64_t s = (rng() & 1) ? (~v + 1) : v;
      return IMGFix{static_cast<int32_t>(static_cast<uint32_t>(s >> 32)), static_cast<uint32_t>(s)};
    };
    // Varying both widths mixes tiny factors with products that overflow.
    const IMGFix x = pick(1 + int(rng() % 64)), y = pick(1 + int(rng() % 64));
    IMGFix want{}, got{};
    const bool over = ModelMul(x, y, &want);
    overflows += over;
    ASSERT_EQ(IMGFixMul(&got, x, y), over ? 1 : 0) << x.integer << " " << y.integer;
    // On overflow only the return value is compared; the contents of got are left open.
    if (!over) {
      ASSERT_EQ(got.integer, want.integer);
      ASSERT_EQ(got.fraction, want.fraction);
    }
  }
  // Makes sure that the random draw really reached the overflow branch often enough.
  EXPECT_GT(overflows, 1000);
}

// -0.25 + 0.25: the fractions add up to exactly 2^32, and the carry lifts the integer from -1 to
// 0.
TEST(ImgFix, AddCarries) {
  const IMGFix a = IMGFixAdd(IMGFix{-1, 0xC0000000u}, IMGFix{0, 0x40000000u});
  EXPECT_EQ(a.integer, 0);
  EXPECT_EQ(a.fraction, 0u);
}

// --- threshold tiles ---

constexpr DLColorFormat kCmyk1 = DLFormatMake(1, 1, false, false, 4);
constexpr DLColorFormat kGrey8 = DLFormatMake(8, 8, false, false, 1);
constexpr DLColorFormat kRgb1 = DLFormatMake(1, 1, true, false, 3);

std::vector<void*> g_released;
// Stands in for the caller's release function. It frees nothing, because the bytes belong to
// store_; it only notes each pointer handed back.
void Record(void* data) { g_released.push_back(data); }

class ThresholdTest : public ImgTest {
 protected:
  void SetFormat(DLColorFormat f) { state_->device.pageFormat = f; }
  // Fills the tile with first, first + 1 and so on, wrapping after 255: first 254 with three bytes
  // gives 254, 255, 0.
  IMGThresholdTile Tile(int w, int h, uint8_t first) {
    store_.emplace_back(size_t(w) * size_t(h));
    for (size_t i = 0; i < store_.back().size(); ++i) store_.back()[i] = uint8_t(first + i);
    return IMGThresholdTile{store_.back().data(), w, h};
  }
  void SetUp() override {
    ImgTest::SetUp();
    // The list is global and would otherwise carry releases over from the previous test.
    g_released.clear();
    store_.reserve(16);
  }
  // Owns the tile bytes for the whole test. The pointers given out stay valid when the outer
  // vector grows, because a moved inner vector keeps its buffer.
  std::vector<std::vector<uint8_t>> store_;
};

TEST_F(ThresholdTest, KeepOrNegateByPageFormat) {
  struct Case {
    DLColorFormat format;
    bool negate;
  } cases[] = {{kCmyk1, true}, {kGrey8, false}, {kRgb1, false}, {DLFormatMake(1, 1, false, false, 1), true}};
  for (const Case& c : cases) {
    SetFormat(c.format);
    IMGThresholdTile t[2] = {Tile(2, 2, 0), Tile(3, 1, 254)};
    // Drops whatever the end of the previous case released, so the counts below belong to this
    // case alone.
    g_released.clear();
    IMGSetThresholds(state_, 2, t, Record);
    const IMGRowState& rs = state_->imageState;
    EXPECT_EQ(rs.tileWidthGcd, 1);  // two tiles: no common width
    if (c.negate) {
      EXPECT_EQ(g_released.size(), 2u);  // the caller's data goes back at once
      ASSERT_NE(rs.tiles[0].data, nullptr);
      EXPECT_NE(rs.tiles[0].data, t[0].data);
      // Each byte v becomes 256 - v modulo 256: 0 stays 0, 1 becomes 255, and 254 becomes 2.
      const uint8_t want0[4] = {0, 255, 254, 253}, want1[3] = {2, 1, 0};
      EXPECT_EQ(std::memcmp(rs.tiles[0].data, want0, 4), 0);
      EXPECT_EQ(std::memcmp(rs.tiles[1].data, want1, 3), 0);
      EXPECT_EQ(rs.tileRelease, IMGFreeThresholdCopy);
    } else {
      EXPECT_TRUE(g_released.empty());
      EXPECT_EQ(rs.tiles[0].data, t[0].data);
      EXPECT_EQ(rs.tiles[1].width, 3);
      EXPECT_EQ(rs.tileRelease, Record);
    }
    // A count of -1 with no tiles uninstalls the current set. For tiles that were kept, this is
    // the moment their data goes back to Record.
    IMGSetThresholds(state_, -1, nullptr, nullptr);
    EXPECT_EQ(rs.tiles[0].data, nullptr);
    EXPECT_EQ(rs.tiles[1].data, nullptr);
    if (!c.negate) {
      EXPECT_EQ(g_released.size(), 2u);
    }
  }
}

// A common width is worked out for three or more tiles: 12 and 18 alone give 1, with 30 added they
// give 6. A zero width is skipped, and the sign of a negative one is ignored.
TEST_F(ThresholdTest, CommonWidth) {
  SetFormat(kGrey8);
  struct Case {
    std::vector<int> widths;
    int32_t gcd;
  } cases[] = {{{12, 18, 30}, 6}, {{12, 18}, 1}, {{16, 16, 16, 16}, 16}, {{7, 0, 14}, 7}, {{-12, 8, 20}, 4}};
  for (const Case& c : cases) {
    std::vector<IMGThresholdTile> t;
    // Null data will do, because with kGrey8 the tiles are installed without being copied.
    for (int w : c.widths) t.push_back(IMGThresholdTile{nullptr, w, 1});
    IMGSetThresholds(state_, int32_t(t.size()), t.data(), nullptr);
    EXPECT_EQ(state_->imageState.tileWidthGcd, c.gcd);
  }
}

// There are eight slots, and the caller must still get all ten data pointers back, whatever was
// installed.
TEST_F(ThresholdTest, TenTilesInstallEight) {
  for (DLColorFormat f : {kGrey8, kCmyk1}) {
    SetFormat(f);
    std::vector<IMGThresholdTile> t;
    for (int i = 0; i < 10; ++i) t.push_back(Tile(4, 1, uint8_t(i + 1)));
    g_released.clear();
    IMGSetThresholds(state_, 10, t.data(), Record);
    const IMGRowState& rs = state_->imageState;
    for (int i = 0; i < 8; ++i) EXPECT_NE(rs.tiles[i].data, nullptr);
    EXPECT_EQ(rs.tileWidthGcd, 4);
    // Tiles 9 and 10 are handed back now (all ten when copies were made).
    EXPECT_EQ(g_released.size(), f == kGrey8 ? 2u : 10u);
    IMGSetThresholds(state_, -1, nullptr, nullptr);
    // For kept tiles this is 2 at installation and 8 now. For copies the ten came back at once,
    // and uninstalling must not report any of them again.
    EXPECT_EQ(g_released.size(), 10u);
  }
}

TEST_F(ThresholdTest, ReinstallFreesCopiesAndFailedCopyLeavesSlotEmpty) {
  SetFormat(kCmyk1);
  IMGThresholdTile t[4] = {Tile(8, 8, 1), Tile(8, 8, 2), Tile(8, 8, 3), Tile(8, 8, 4)};
  IMGSetThresholds(state_, 4, t, nullptr);
  IMGSetThresholds(state_, 4, t, nullptr);  // the first copies are freed here
  // Lets two allocations succeed and fails the next, so the third tile is the first without a
  // copy.
  KeshHeapFailAfter(ctx_.heap, 2);
  IMGSetThresholds(state_, 4, t, Record);
  // Switches the failure off again before anything else needs the heap.
  KeshHeapFailAfter(ctx_.heap, -1);
  const IMGRowState& rs = state_->imageState;
  EXPECT_NE(rs.tiles[0].data, nullptr);
  EXPECT_NE(rs.tiles[1].data, nullptr);
  // The slots must be empty, not still pointing at copies from the previous installation, which
  // have been freed.
  EXPECT_EQ(rs.tiles[2].data, nullptr);
  EXPECT_EQ(rs.tiles[3].data, nullptr);
  // All four are handed back, including the two whose copy failed, so the caller need not know
  // which ones made it.
  EXPECT_EQ(g_released.size(), 4u);
  // Teardown releases the rest; the fixture fails on any block left.
}

}  // namespace
