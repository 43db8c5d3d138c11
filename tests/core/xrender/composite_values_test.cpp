// Known answers of the compositing routines: one pixel per case, with every
// input given, and the mended rules (row 1's group alpha, quotients above
// 255, opacity above shape).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "core/xrender/dlxcomposite_tpl.h"
#include "tests/core/xrender/composite_rig.h"

namespace {

using xrtest::Entry;
using xrtest::Rig;
using dlxcomposite::D;
using dlxcomposite::U;

// The blend result that a case's blend routine hands back, whatever it gets
// (for the cases that test the compositing of arbitrary blend results).
uint8_t g_fixedBlend[4];
int g_blendComponents;
void FixedBlend(DLXRender*, const void*, const void*, void* result) {
  std::memcpy(result, g_fixedBlend, g_blendComponents);
}

using Px = std::array<int, 4>;  // a colour; -1: no value

struct Case {
  const char* what;
  int n, row, entry;
  Px Cs, C, Cb;
  int A, S, G, H, Ab;
  Px B;  // blend result (entries 10-19)
  // Results.
  int G1, H1;  // -1: not checked
  Px C1;
  DLXBlendFn blend = nullptr;  // a real blend routine, whose result must be B; else B is handed back as it is
};

constexpr Px None{-1, -1, -1, -1};
constexpr Px All(int v) { return {v, v, v, v}; }

// Entries: 0 const/form 0, 1 const/form 1, 5 row/form 0, 10 blend const/form 0.
const Case kCases[] = {
    // The model's check values (three components alike).
    {"row 0 entry 0", 3, 0, 0, All(255), All(0), All(0), 128, 255, 0, 0, 128, None, 128, -1, All(170)},
    {"row 2 entry 0", 3, 2, 0, All(255), All(0), None, 128, 255, 128, 0, 0, None, 192, -1, All(170)},
    // Row 1 with its group alpha mended (knockout: group alpha A + D(G x (255 - S))).
    {"row 1 entry 0", 3, 1, 0, All(255), All(0), All(0), 128, 255, 0, 0, 128, None, 128, -1, All(170)},
    {"row 3 entry 1", 3, 3, 1, All(255), All(0), None, 64, 128, 200, 0, 0, None, 163, 128, All(100)},
    {"opaque blend mix", 3, 2, 10, All(255), All(0), None, 255, 255, 100, 0, 0, All(0), 255, -1, All(155),
     DLXRender3c8BlendMultiply},
    // The one-component member.
    {"1c8 Const", 1, 0, 0, All(200), All(50), All(0), 128, 255, 100, 0, 0, None, 178, -1, All(157)},
    {"1c8 Const empty", 1, 0, 0, All(200), All(0), All(0), 128, 255, 0, 0, 0, None, 128, -1, All(200)},
    {"1c8 Const backdrop", 1, 0, 0, All(200), All(50), All(0), 128, 255, 100, 0, 200, None, 178, -1, All(130)},
    {"1c8 Const opaque group", 1, 0, 0, All(200), All(77), All(0), 128, 255, 255, 0, 0, None, 255, -1, All(138)},
    {"1c8 KnockoutNoBackdropConst", 1, 3, 0, All(200), All(50), None, 128, 255, 100, 0, 0, None, 128, -1, All(200)},
    // The four-component member.
    {"4c8 row 2 entry 0", 4, 2, 0, {255, 255, 0, 100}, {0, 64, 128, 255}, None, 128, 255, 128, 0, 0, None, 192, -1,
     {170, 191, 42, 151}},
    {"4c8 row 0 entry 0", 4, 0, 0, {255, 128, 64, 0}, {0, 100, 200, 255}, None, 128, 255, 0, 0, 128, None, 128, -1,
     {170, 118, 109, 84}},
    {"4c8 row 1 entry 0", 4, 1, 0, {255, 0, 90, 10}, {0, 255, 40, 200}, {0, 255, 40, 200}, 128, 255, 0, 0, 128, None,
     128, -1, {170, 84, 73, 73}},
    {"4c8 row 3 entry 1", 4, 3, 1, {255, 255, 255, 0}, {0, 50, 100, 250}, None, 64, 128, 200, 0, 0, None, 163, 128,
     {100, 130, 161, 152}},
    {"4c8 multiply additive", 4, 2, 10, {100, 200, 255, 0}, {200, 100, 50, 255}, None, 128, 255, 128, 0, 0,
     {78, 78, 50, 0}, 192, -1, {125, 125, 118, 84}, DLXRender4c8BlendMultiply},
    {"4c8 multiply CMYK", 4, 2, 10, {100, 200, 255, 0}, {200, 100, 50, 255}, None, 128, 255, 128, 0, 0,
     {222, 222, 255, 255}, 192, -1, {173, 173, 186, 170}, DLXRender4c8BlendScreen},
    {"4c8 multiply opaque additive", 4, 2, 10, {255, 0, 128, 200}, {0, 255, 128, 60}, None, 255, 255, 100, 0, 0,
     {0, 0, 64, 47}, 255, -1, {155, 0, 102, 140}, DLXRender4c8BlendMultiply},
    {"4c8 multiply opaque CMYK", 4, 2, 10, {255, 0, 128, 200}, {0, 255, 128, 60}, None, 255, 255, 100, 0, 0,
     {255, 255, 192, 213}, 255, -1, {255, 100, 153, 205}, DLXRender4c8BlendScreen},
    // Edge cases of the model.
    {"row 0 form 1 opacity 0 keeps colour", 3, 0, 1, {10, 20, 30}, {90, 80, 70}, None, 0, 200, 77, 40, 120, None, 77,
     U(40, 200), {90, 80, 70}},
    {"row 3 form 1 opacity 0 shape 255 clears", 3, 3, 1, All(10), {90, 80, 70}, None, 0, 255, 200, 0, 0, None, 0, 255,
     {90, 80, 70}},
    {"row 2 first object", 3, 2, 0, {1, 128, 254}, All(0), None, 37, 255, 0, 0, 0, None, 37, -1, {1, 128, 254}},
    {"opaque blend over alpha 255", 3, 2, 10, All(9), All(50), None, 255, 255, 255, 0, 0, {3, 200, 77}, 255, -1,
     {3, 200, 77}},
    {"opaque blend over alpha 0", 3, 2, 10, {9, 8, 7}, All(50), None, 255, 255, 0, 0, 0, {3, 200, 77}, 255, -1,
     {9, 8, 7}},
    {"row 1 blend opaque takes the backdrop alpha", 3, 1, 10, All(255), All(30), All(0), 255, 255, 40, 0, 100, All(0),
     255, -1, All(155), DLXRender3c8BlendMultiply},
    // A quotient above 255 is stored as 255, not as its low byte.
    {"quotient above 255", 1, 0, 0, All(255), All(255), None, 55, 255, 93, 0, 2, None, 128, -1, All(255)},
};

TEST(CompositeValues, KnownAnswers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    bool shapeForm = xrtest::ShapeForm(c.entry % 5);
    Rig rig(c.n, 1, c.entry % 5, (c.entry % 10) >= 5, shapeForm);
    for (int k = 0; k < c.n; ++k) {
      rig.Cs(0)[k] = (uint8_t)c.Cs[k];
      rig.C(0)[k] = (uint8_t)c.C[k];
      if (c.Cb[k] >= 0) rig.Cb(0)[k] = (uint8_t)c.Cb[k];
      if (c.B[k] >= 0) g_fixedBlend[k] = (uint8_t)c.B[k];
    }
    rig.A(0) = (uint8_t)c.A;
    rig.S(0) = (uint8_t)c.S;
    rig.G(0) = (uint8_t)c.G;
    if (shapeForm) rig.H(0) = (uint8_t)c.H;
    rig.Ab(0) = (uint8_t)c.Ab;
    g_blendComponents = c.n;
    if (c.blend) {
      // The real routine gives the case's blend result for the pixel's backdrop.
      uint8_t B[4];
      c.blend(nullptr, rig.Cs(0), c.row == 1 ? rig.Cb(0) : rig.C(0), B);
      for (int k = 0; k < c.n; ++k) EXPECT_EQ(B[k], c.B[k]) << "blend result " << k;
    }
    rig.Call(c.row, c.entry, c.blend ? c.blend : c.entry >= 10 ? FixedBlend : nullptr);
    EXPECT_EQ(rig.G(0), c.G1);
    if (c.H1 >= 0) {
      EXPECT_EQ(rig.H(0), c.H1);
    }
    for (int k = 0; k < c.n; ++k) EXPECT_EQ(rig.C(0)[k], c.C1[k]) << "component " << k;
  }
}

TEST(CompositeValues, Union) {
  EXPECT_EQ(U(128, 128), 192u);
  EXPECT_EQ(U(100, 50), 131u);
  for (uint32_t x = 0; x < 256; ++x) {
    EXPECT_EQ(U(x, 0), x);
    EXPECT_EQ(U(x, 255), 255u);
    for (uint32_t y = 0; y < 256; ++y) {
      ASSERT_LE(U(x, y), 255u);
      ASSERT_EQ(U(x, y), U(y, x));
    }
  }
  for (uint32_t v = 0; v < 255u * 255u * 255u * 2; v += 97) ASSERT_EQ(D(v), v / 255);
}

// The reciprocal quotient by 255 x t equals the division for every divisor
// alpha, at every multiple's edge up to the largest numerator a routine forms
// and beyond, and for random 32-bit numerators.
TEST(CompositeValues, QuotientByAlphaIsExact) {
  uint32_t seed = 1;
  for (uint32_t t = 1; t < 256; ++t) {
    uint32_t d = 255 * t;
    for (uint64_t q = 0; q * d <= 0xFFFFFFFFull; q += 1 + q / 64) {
      for (int64_t delta : {-1, 0, 1}) {
        int64_t n = (int64_t)(q * d) + delta;
        if (n < 0 || n > 0xFFFFFFFFll) continue;
        ASSERT_EQ(dlxcomposite::DivideByAlpha((uint32_t)n, t), (uint32_t)n / d) << n << " / " << d;
      }
    }
    for (int i = 0; i < 2000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      ASSERT_EQ(dlxcomposite::DivideByAlpha(seed, t), seed / d);
    }
    ASSERT_EQ(dlxcomposite::DivideByAlpha(0xFFFFFFFFu, t), 0xFFFFFFFFu / d);
  }
}

// The one-component rows with a colour row: pixel i takes colour i, and the
// colour pointer ends one pixel per span pixel further.
TEST(CompositeValues, OneComponentColourRow) {
  Rig rig(1, 3, 0, true, false);
  const uint8_t row[] = {10, 20, 30}, C[] = {50, 60, 70}, G[] = {0, 255, 100};
  for (int i = 0; i < 3; ++i) {
    rig.Cs(i)[0] = row[i];
    rig.C(i)[0] = C[i];
    rig.G(i) = G[i];
  }
  rig.A(0) = 128;
  DLXRender* r = rig.Call(2, Entry(false, true, 0));
  const uint8_t C1[] = {10, 39, 41}, G1[] = {128, 255, 178};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.C(i)[0], C1[i]) << i;
    EXPECT_EQ(rig.G(i), G1[i]) << i;
  }
  EXPECT_EQ(r->colorPointer, rig.source.data() + 3);
}

// Opacity above shape: rows 1 and 3 composite the opacity cut to the shape
// (the weight S - A and the group alpha would otherwise wrap).
TEST(CompositeValues, OpacityAboveShapeIsCutToTheShape) {
  for (int row : {1, 3}) {
    for (int form : {1, 4}) {
      SCOPED_TRACE("row " + std::to_string(row) + " form " + std::to_string(form));
      auto run = [&](uint8_t A) {
        Rig rig(3, 1, form, false, true);
        for (int k = 0; k < 3; ++k) {
          rig.Cs(0)[k] = (uint8_t)(200 + k);
          rig.C(0)[k] = (uint8_t)(40 + k);
          rig.Cb(0)[k] = (uint8_t)(90 + k);
        }
        rig.A(0) = A;
        rig.S(0) = 100;
        rig.G(0) = 150;
        rig.H(0) = 20;
        rig.Ab(0) = 180;
        rig.Call(row, Entry(false, false, form));
        return std::array<int, 5>{rig.C(0)[0], rig.C(0)[1], rig.C(0)[2], rig.G(0), rig.H(0)};
      };
      std::array<int, 5> over = run(230), at = run(100);
      EXPECT_EQ(over, at);
      EXPECT_EQ(at[3], 100 + (int)D(150 * 155));
    }
  }
}

// Row 1's group alpha: knockout with initial group alpha 0, so the first
// object of a knockout group leaves exactly its opacity as group alpha
// (forms 0 and 2); the unmended A + D(Ab x (255 - A)) counts the backdrop
// twice whenever Ab x (255 - A) >= 255.
TEST(CompositeValues, RowOneGroupAlphaIsTheKnockoutAlpha) {
  int differs = 0;
  for (int Ab = 0; Ab < 256; Ab += 5) {
    for (int A = 1; A < 256; A += 7) {
      Rig rig(3, 1, 0, false, false);
      rig.A(0) = (uint8_t)A;
      rig.Ab(0) = (uint8_t)Ab;
      rig.G(0) = (uint8_t)(Ab / 3);
      rig.Call(1, Entry(false, false, 0));
      ASSERT_EQ(rig.G(0), A) << "Ab " << Ab;
      if (A + (int)D(Ab * (255 - A)) != A) ++differs;
    }
  }
  EXPECT_GT(differs, 1000);  // the unmended rule misses nearly everywhere
}

// Row 1 over a transparent backdrop gives row 3's results.
TEST(CompositeValues, RowOneOverClearBackdropIsRowThree) {
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16 & 0xFF; };
  for (int form = 0; form < 5; ++form) {
    for (int t = 0; t < 200; ++t) {
      Rig a(3, 1, form, false, xrtest::ShapeForm(form)), b(3, 1, form, false, xrtest::ShapeForm(form));
      uint8_t S = xrtest::ShapeForm(form) ? (uint8_t)next() : 255;
      uint8_t A = (uint8_t)(S ? next() % (S + 1) : 0);
      uint8_t G = (uint8_t)next(), H = (uint8_t)next();
      for (Rig* r : {&a, &b}) {
        for (int k = 0; k < 3; ++k) {
          r->Cs(0)[k] = (uint8_t)(37 * k + 11);
          r->C(0)[k] = (uint8_t)(250 - 13 * k);
          r->Cb(0)[k] = (uint8_t)(k * 100);
        }
        r->A(0) = A;
        r->S(0) = S;
        r->G(0) = G;
        if (r->shapePlane) r->H(0) = H;
      }
      a.Call(1, Entry(false, false, form));
      b.Call(3, Entry(false, false, form));
      ASSERT_EQ(a.color, b.color) << "form " << form << " A " << (int)A << " S " << (int)S;
      ASSERT_EQ(a.alpha, b.alpha);
      ASSERT_EQ(a.shape, b.shape);
    }
  }
}

}  // namespace
