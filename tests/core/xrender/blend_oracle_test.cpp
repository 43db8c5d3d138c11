// The blend routines against the blend functions of the W3C Compositing and
// Blending Level 1 recommendation (ISO 32000-1 §11.3.5), evaluated here in
// doubles, and against each other: subtractive routines as complements of
// additive ones, the four- and one-component members against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/xrender/dlxblend.h"
#include "tests/core/xrender/blend_model.h"

namespace {

using namespace blend_model;

// ---------------------------------------------------------------------------
// The routines under test.

template <class T>
std::array<T, 4> Call(DLXBlendFn f, std::array<T, 4> s, std::array<T, 4> b) {
  std::array<T, 4> r{};
  f(nullptr, s.data(), b.data(), r.data());
  return r;
}
DLXBlendFn Routine(const DLXBlendTable& (*t)(), int code, int subtractive) {
  return DLXBlendRoutine(t(), code, subtractive);
}
std::string Name(DLXBlendFn f) { return DLXBlendName(f) ? DLXBlendName(f) : "-"; }

// ---------------------------------------------------------------------------
// Separable modes at 8 bits: every pair, every member.

// SoftLight truncates its screen and multiply terms before mixing them, so
// it strays further from its formula in doubles than one truncation: below 3
// everywhere (each term loses under 1 before and under 1 after its mixing),
// within 2 for some 97 % of pairs.
constexpr double kSoftLightTolerance = 3;
constexpr double kSoftLightUsual = 2;

TEST(BlendOracle, SeparableModesMatchTheStandardOnEveryPair) {
  for (int code = 3; code <= 13; ++code) {
    const double tolerance = code == 13 ? kSoftLightTolerance : 1;
    long usual = 0;
    DLXBlendFn three = Routine(DLXRender3c8BlendTable, code, 0), four = Routine(DLXRender4c8BlendTable, code, 0),
               one = Routine(DLXRender1c8BlendTable, code, 0);
    double worst = 0;
    for (int s = 0; s < 256; ++s) {
      for (int b = 0; b < 256; ++b) {
        const double want = 255 * Separable(code, s / 255.0, b / 255.0);
        // Three different pairs per call, so that components stay apart.
        auto r3 = Call<uint8_t>(three, {(uint8_t)s, (uint8_t)b, (uint8_t)(255 - s), 0},
                                {(uint8_t)b, (uint8_t)s, (uint8_t)(255 - b), 0});
        const double diff = std::fabs(r3[0] - want);
        worst = std::max(worst, diff);
        usual += diff <= (code == 13 ? kSoftLightUsual : 1);
        ASSERT_LE(diff, tolerance) << Name(three) << " s " << s << " b " << b << " want " << want;
        ASSERT_LE(std::fabs(r3[1] - 255 * Separable(code, b / 255.0, s / 255.0)), tolerance) << Name(three);
        ASSERT_LE(std::fabs(r3[2] - 255 * Separable(code, 1 - s / 255.0, 1 - b / 255.0)), tolerance);
        auto r4 = Call<uint8_t>(four, {0, 0, 0, (uint8_t)s}, {0, 0, 0, (uint8_t)b});
        ASSERT_EQ(r4[3], r3[0]) << Name(four) << " s " << s << " b " << b;
        auto r1 = Call<uint8_t>(one, {(uint8_t)s, 77, 77, 77}, {(uint8_t)b, 77, 77, 77});
        ASSERT_EQ(r1[0], r3[0]) << Name(one) << " s " << s << " b " << b;
        ASSERT_EQ(r1[1], 0) << "a one-component routine writes one byte";
      }
    }
    std::printf("%s: largest difference %.3f, %.5f within %g\n", Name(three).c_str(), worst, usual / 65536.0,
                code == 13 ? kSoftLightUsual : 1);
    EXPECT_GE(usual, 65536 * (code == 13 ? 95 : 100) / 100) << Name(three);
  }
}

// Multiply truncates: s x b / 255 rounded down, exactly, in every member
// (a rounding product would still be within the tolerance of 1 above).
TEST(BlendOracle, MultiplyTruncates) {
  for (const DLXBlendTable& (*t)() : {DLXRender3c8BlendTable, DLXRender4c8BlendTable, DLXRender1c8BlendTable}) {
    DLXBlendFn f = Routine(t, 3, 0);
    int below = 0;
    for (int s = 0; s < 256; ++s)
      for (int b = 0; b < 256; ++b) {
        const auto r = Call<uint8_t>(f, {(uint8_t)s, (uint8_t)s, (uint8_t)s, (uint8_t)s},
                                     {(uint8_t)b, (uint8_t)b, (uint8_t)b, (uint8_t)b});
        ASSERT_EQ(r[0], s * b / 255) << Name(f) << " s " << s << " b " << b;
        below += (s * b) % 255 >= 128;  // pairs where rounding would give one more
      }
    EXPECT_GT(below, 10000) << "the pairs tell truncation from rounding";
  }
}

// The subtractive routine is the complement of the additive one on the
// complemented inputs, exactly; SoftLight is its additive self in both.
TEST(BlendOracle, SubtractiveSeparableModesAreComplements) {
  for (const DLXBlendTable& (*t)() : {DLXRender3c8BlendTable, DLXRender4c8BlendTable, DLXRender1c8BlendTable}) {
    for (int code = 3; code <= 13; ++code) {
      DLXBlendFn add = Routine(t, code, 0), sub = Routine(t, code, 1);
      for (int s = 0; s < 256; ++s) {
        for (int b = 0; b < 256; ++b) {
          auto rs = Call<uint8_t>(sub, {(uint8_t)s, (uint8_t)s, (uint8_t)s, (uint8_t)s},
                                  {(uint8_t)b, (uint8_t)b, (uint8_t)b, (uint8_t)b});
          const int want = code == 13 ? Call<uint8_t>(add, {(uint8_t)s}, {(uint8_t)b})[0]
                                      : 255 - Call<uint8_t>(add, {(uint8_t)(255 - s)}, {(uint8_t)(255 - b)})[0];
          ASSERT_EQ(rs[0], want) << Name(sub) << " s " << s << " b " << b;
        }
      }
    }
  }
}

TEST(BlendOracle, SeparableEdgeCases) {
  auto at = [](DLXBlendFn f, int s, int b) { return (int)Call<uint8_t>(f, {(uint8_t)s}, {(uint8_t)b})[0]; };
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(at(DLXRender3c8BlendColorDodge, 255, b), b > 0 ? 255 : 0) << b;
    EXPECT_EQ(at(DLXRender3c8BlendColorBurn, 0, b), b == 255 ? 255 : 0) << b;
    EXPECT_EQ(at(DLXRender3c8BlendSoftLight, b, 0), 0) << b;
    EXPECT_EQ(at(DLXRender3c8BlendSoftLight, b, 255), 255) << b;
    // HardLight multiplies up to 127 and screens from 128; Overlay on b.
    EXPECT_EQ(at(DLXRender3c8BlendHardLight, 127, b), 2 * 127 * b / 255) << b;
    EXPECT_EQ(at(DLXRender3c8BlendHardLight, 128, b), 255 - 2 * 127 * (255 - b) / 255) << b;
    EXPECT_EQ(at(DLXRender3c8BlendOverlay, b, 127), 2 * 127 * b / 255) << b;
    EXPECT_EQ(at(DLXRender3c8BlendOverlay, b, 128), 255 - 2 * 127 * (255 - b) / 255) << b;
  }
  EXPECT_EQ(at(DLXRender3c8BlendExclusion, 255, 255), 0);
  EXPECT_EQ(at(DLXRender3c8BlendExclusionSub, 255, 255), 255);
  EXPECT_EQ(at(DLXRender3c8BlendExclusion, 0, 0), 0);
  EXPECT_EQ(at(DLXRender3c8BlendExclusionSub, 0, 0), 255);
}

// ---------------------------------------------------------------------------
// Non-separable modes at 8 bits.

struct Tally {
  long within = 0, total = 0;
  double worst = 0;
  void Add(double diff, double tolerance) {
    ++total;
    if (diff <= tolerance) ++within;
    worst = std::max(worst, diff);
  }
  double Share() const { return total ? double(within) / total : 0; }
};

// 10^5 random colour pairs (5 x 10^4 at 16 bits) per mode: the share of
// components within the tolerances of the formulas with this system's weights
// and with the standard's, and the subtractive routine as the complement of
// the additive one on complemented inputs, exactly. The rest lie where the
// clip divides by a small difference; the largest is reported.
template <class T>
void NonSeparableAgainstTheStandard(const DLXBlendTable& (*table)(), int pairs, const LumWeights& own,
                                    double ownTolerance, double standardTolerance, uint32_t seed) {
  constexpr int M = (T)~(T)0;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, M);
  for (int code = 14; code <= 17; ++code) {
    DLXBlendFn add = Routine(table, code, 0), sub = Routine(table, code, 1);
    Tally mine, standard;
    for (int i = 0; i < pairs; ++i) {
      std::array<T, 4> s{(T)value(random), (T)value(random), (T)value(random), 0};
      std::array<T, 4> b{(T)value(random), (T)value(random), (T)value(random), 0};
      auto r = Call<T>(add, s, b);
      Colour cs{s[0] / double(M), s[1] / double(M), s[2] / double(M)};
      Colour cb{b[0] / double(M), b[1] / double(M), b[2] / double(M)};
      Colour wantOwn = NonSeparable(code, cs, cb, own), wantStd = NonSeparable(code, cs, cb, kStandard);
      for (int k = 0; k < 3; ++k) {
        mine.Add(std::fabs(r[k] - M * wantOwn[k]), ownTolerance);
        standard.Add(std::fabs(r[k] - M * wantStd[k]), standardTolerance);
      }
      auto rs = Call<T>(sub, s, b);
      auto rc = Call<T>(add, {(T)(M - s[0]), (T)(M - s[1]), (T)(M - s[2]), 0},
                        {(T)(M - b[0]), (T)(M - b[1]), (T)(M - b[2]), 0});
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rs[k], M - rc[k]) << Name(sub) << " component " << k;
    }
    std::printf("%s: %.4f within %g (own weights, largest %.2f), %.4f within %g (standard weights, largest %.2f)\n",
                Name(add).c_str(), mine.Share(), ownTolerance, mine.worst, standard.Share(), standardTolerance,
                standard.worst);
    EXPECT_GE(mine.Share(), 0.99) << Name(add);
    EXPECT_GE(standard.Share(), 0.99) << Name(add);
  }
}

TEST(BlendOracle, NonSeparableModesMatchTheStandard) {
  NonSeparableAgainstTheStandard<uint8_t>(DLXRender3c8BlendTable, 100000, kOwn, 2, 3, 37);
}

TEST(BlendOracle, NonSeparableEdgeCases) {
  auto lum = [](int c0, int c1, int c2) { return std::clamp((77 * c0 + 150 * c1 + 28 * c2 + 128) >> 8, 0, 255); };
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    const uint8_t g = (uint8_t)byte(random);
    std::array<uint8_t, 4> grey{g, g, g, 0}, b{(uint8_t)byte(random), (uint8_t)byte(random), (uint8_t)byte(random), 0};
    // Hue of a grey source: the backdrop's luminosity in grey.
    const int L = lum(b[0], b[1], b[2]), Lc = lum(255 - b[0], 255 - b[1], 255 - b[2]);
    auto r = Call<uint8_t>(DLXRender3c8BlendHue, grey, b);
    auto rs = Call<uint8_t>(DLXRender3c8BlendHueSub, grey, b);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(r[k], L) << i;
      ASSERT_EQ(rs[k], 255 - Lc) << i;
    }
    // SetSat of a grey is black (additive) or full ink (subtractive).
    uint8_t out[3];
    DLXRenderSetSat(grey.data(), out, byte(random));
    ASSERT_EQ(out[0] | out[1] | out[2], 0);
    DLXRenderSetSatSub(grey.data(), out, byte(random));
    ASSERT_EQ(out[0] & out[1] & out[2], 255);
    // In place equals out of place.
    const int target = byte(random);
    for (void (*f)(const uint8_t*, uint8_t*, int32_t) :
         {DLXRenderSetLum, DLXRenderSetLumSub, DLXRenderSetSat, DLXRenderSetSatSub}) {
      uint8_t apart[3], inPlace[3] = {b[0], b[1], b[2]};
      f(b.data(), apart, target);
      f(inPlace, inPlace, target);
      ASSERT_EQ(std::memcmp(apart, inPlace, 3), 0);
    }
  }
  const uint8_t white[3] = {255, 255, 255};
  uint8_t out[3];
  DLXRenderSetLum(white, out, 255);
  EXPECT_EQ(out[0] & out[1] & out[2], 255);
  // SetSat's ties: all the largest become s, all the smallest 0.
  const uint8_t ties[3] = {200, 200, 10}, low[3] = {10, 90, 10};
  DLXRenderSetSat(ties, out, 120);
  EXPECT_EQ(out[0], 120);
  EXPECT_EQ(out[1], 120);
  EXPECT_EQ(out[2], 0);
  DLXRenderSetSat(low, out, 120);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 120);
  EXPECT_EQ(out[2], 0);
}

// ---------------------------------------------------------------------------
// The four- and one-component members against the model.

TEST(BlendOracle, FourComponentsFollowTheModelAndTheirComponentRule) {
  std::mt19937 random(4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int code = 3; code <= 17; ++code) {
    for (int polarity = 0; polarity < 2; ++polarity) {
      DLXBlendFn four = Routine(DLXRender4c8BlendTable, code, polarity),
                 three = Routine(DLXRender3c8BlendTable, code, polarity);
      for (int i = 0; i < 3000; ++i) {
        std::array<uint8_t, 4> s, b;
        for (int k = 0; k < 4; ++k) {
          s[k] = (uint8_t)byte(random);
          b[k] = (uint8_t)byte(random);
        }
        auto r4 = Call<uint8_t>(four, s, b);
        auto r3 = Call<uint8_t>(three, s, b);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(r4[k], r3[k]) << Name(four) << " component " << k;
        int want3;
        if (code <= 13)
          want3 = Call<uint8_t>(three, {s[3], s[3], s[3], 0}, {b[3], b[3], b[3], 0})[0];
        else
          want3 = code == 14 ? s[3] : b[3];
        ASSERT_EQ(r4[3], want3) << Name(four);
      }
    }
  }
}

TEST(BlendOracle, OneComponentFollowsTheModelOnGreys) {
  for (int code = 3; code <= 17; ++code) {
    for (int polarity = 0; polarity < 2; ++polarity) {
      DLXBlendFn one = Routine(DLXRender1c8BlendTable, code, polarity),
                 three = Routine(DLXRender3c8BlendTable, code, polarity);
      for (int s = 0; s < 256; s += 3) {
        for (int b = 0; b < 256; b += 5) {
          const int r1 = Call<uint8_t>(one, {(uint8_t)s}, {(uint8_t)b})[0];
          const int want = code <= 13 ? Call<uint8_t>(three, {(uint8_t)s, (uint8_t)s, (uint8_t)s, 0},
                                                      {(uint8_t)b, (uint8_t)b, (uint8_t)b, 0})[0]
                           : code == 14 ? s
                                        : b;
          ASSERT_EQ(r1, want) << Name(one) << " s " << s << " b " << b;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The 16-bit routines, full scale 65535.

TEST(BlendOracle, SixteenBitSeparableModesMatchTheStandard) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int> word(0, 65535);
  for (int code = 3; code <= 13; ++code) {
    DLXBlendFn add = Routine(DLXRender3c16BlendTable, code, 0), sub = Routine(DLXRender3c16BlendTable, code, 1);
    const double tolerance = code == 13 ? kSoftLightTolerance : 1;
    double worst = 0;
    long usual = 0;
    for (int i = 0; i < 60000; ++i) {
      // A grid of edges and random words: 0, 1, the halves, the top.
      static constexpr int kEdges[] = {0, 1, 2, 32766, 32767, 32768, 32769, 40000, 65533, 65534, 65535};
      const int s = i < 121 ? kEdges[i % 11] : word(random), b = i < 121 ? kEdges[i / 11] : word(random);
      auto r = Call<uint16_t>(add, {(uint16_t)s, (uint16_t)b, 0, 0}, {(uint16_t)b, (uint16_t)s, 0, 0});
      const double want = 65535 * Separable(code, s / 65535.0, b / 65535.0);
      worst = std::max(worst, std::fabs(r[0] - want));
      usual += std::fabs(r[0] - want) <= (code == 13 ? kSoftLightUsual : 1);
      ASSERT_LE(std::fabs(r[0] - want), tolerance) << Name(add) << " s " << s << " b " << b << " want " << want;
      ASSERT_LE(std::fabs(r[1] - 65535 * Separable(code, b / 65535.0, s / 65535.0)), tolerance) << Name(add);
      auto rs = Call<uint16_t>(sub, {(uint16_t)s}, {(uint16_t)b});
      const int wantSub = code == 13 ? r[0]
                                     : 65535 - Call<uint16_t>(add, {(uint16_t)(65535 - s)}, {(uint16_t)(65535 - b)})[0];
      ASSERT_EQ(rs[0], wantSub) << Name(sub) << " s " << s << " b " << b;
    }
    std::printf("%s: largest difference %.3f, %.5f within %g\n", Name(add).c_str(), worst, usual / 60000.0,
                code == 13 ? kSoftLightUsual : 1);
    EXPECT_GE(usual, 60000 * (code == 13 ? 95 : 100) / 100) << Name(add);
  }
  // HardLight switches between 32767 and 32768.
  auto hard = [](int s, int b) { return (int)Call<uint16_t>(DLXRender3c16BlendHardLight, {(uint16_t)s}, {(uint16_t)b})[0]; };
  EXPECT_EQ(hard(32767, 40000), (int)(2LL * 32767 * 40000 / 65535));
  EXPECT_EQ(hard(32768, 40000), (int)(65535 - 2LL * 32767 * 25535 / 65535));
  // Full-scale words stay in range: Screen of two light words.
  EXPECT_EQ(Call<uint16_t>(DLXRender3c16BlendScreen, {40000}, {40000})[0], 65535 - 25535LL * 25535 / 65535);
}

TEST(BlendOracle, SixteenBitNonSeparableModesMatchTheStandard) {
  NonSeparableAgainstTheStandard<uint16_t>(DLXRender3c16BlendTable, 50000, kOwn16, 3, 16, 61);
  // SetLum of white towards white stays white; SetSat(Sub) of a grey.
  const uint16_t white[3] = {65535, 65535, 65535}, grey[3] = {300, 300, 300};
  uint16_t out[3];
  DLXRender3c16SetLum(white, out, 65535);
  EXPECT_EQ(out[0] & out[1] & out[2], 65535);
  DLXRender3c16SetSat(grey, out, 5000);
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
  DLXRender3c16SetSatSub(grey, out, 5000);
  EXPECT_EQ(out[0] & out[1] & out[2], 65535);
  DLXRender3c16SetLumSub(grey, out, 65535);  // luminosity 65535 of the complement: no ink
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
}

}  // namespace
