// The alpha-only renderer's compositing table: its layout, known answers, the
// mended knockout rows, a float model of group alpha and shape (ISO 32000-1
// 11.3.7 and 11.4 in doubles), and the pointer contract.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "tests/core/xrender/alpha_fixture.h"

namespace {

using xa_test::AlphaBuffer;
using xa_test::AlphaTest;

constexpr bool ConstOpacity(int form) { return form <= 1; }
constexpr bool ShapeForm(int form) { return form == 1 || form == 3 || form == 4; }

// A record pointed at planes of the test's own for one compositing call.
struct AlphaRig {
  static constexpr int kPad = 8;
  static constexpr int kBackdropAt = 5;
  int length, form;
  bool shapePlane;
  std::vector<uint8_t> alpha, shape, backdropAlpha, opacity, shapes;
  DLXRender record{};
  AlphaRig(int n, int f, bool withShape) : length(n), form(f), shapePlane(withShape) {
    alpha.assign(size_t(n + 2 * kPad), 0);
    shape.assign(size_t(n + 2 * kPad), 0);
    backdropAlpha.assign(size_t(n + kBackdropAt + kPad), 0);
    opacity.assign(ConstOpacity(f) ? 1 : size_t(n), 0);
    shapes.assign(f == 4 ? size_t(n) : 1, 255);
  }
  uint8_t& G(int i) { return alpha[size_t(kPad + i)]; }
  uint8_t& H(int i) { return shape[size_t(kPad + i)]; }
  uint8_t& Ab(int i) { return backdropAlpha[size_t(kBackdropAt + i)]; }
  uint8_t& A(int i) { return opacity[ConstOpacity(form) ? 0 : size_t(i)]; }
  uint8_t& S(int i) { return shapes[form == 4 ? size_t(i) : 0]; }
  DLXRender* Call(int row) {
    record = DLXRender{};
    DLRaster* r = DLXRenderRaster(&record);
    r->planeCount = shapePlane ? 2 : 1;
    r->planes[DLXA_ALPHA_PLANE].data = alpha.data();
    r->planes[DLXA_SHAPE_PLANE].data = shapePlane ? shape.data() : nullptr;
    record.spanOffset = kPad;
    record.spanLength = length;
    record.backdropAlpha = backdropAlpha.data();
    record.backdropOffset = kBackdropAt;
    record.alphaSpan.opacityPointer = opacity.data();
    record.alphaSpan.shapePointer = shapes.data();
    DLXRenderAlphaCompositeTable().entries[row * 20 + form](&record);
    return &record;
  }
};

TEST(AlphaCompositeTable, FifteenRoutinesRowsZeroAndTwoShared) {
  const DLXCompositeTable& t = DLXRenderAlphaCompositeTable();
  std::set<DLXCompositeFn> distinct;
  for (int row = 0; row < 4; ++row)
    for (int e = 0; e < 20; ++e) {
      ASSERT_NE(t.entries[row * 20 + e], nullptr);
      EXPECT_EQ(t.entries[row * 20 + e], t.entries[row * 20 + e % 5]) << row << " " << e;
      distinct.insert(t.entries[row * 20 + e]);
    }
  for (int e = 0; e < 5; ++e) EXPECT_EQ(t.entries[e], t.entries[40 + e]);
  EXPECT_EQ(distinct.size(), 15u);
  // None of them is a colour member's.
  for (const DLXCompositeTable* colour :
       {&DLXRender1c8CompositeTable(), &DLXRender3c8CompositeTable(), &DLXRender4c8CompositeTable()})
    for (DLXCompositeFn f : colour->entries) EXPECT_EQ(distinct.count(f), 0u);
}

TEST(AlphaCompositeTable, NothingComesOfNoOpacityOrNoShape) {
  std::mt19937 rng(7);
  for (int row = 0; row < 4; ++row)
    for (int form = 0; form < 5; ++form) {
      SCOPED_TRACE(testing::Message() << "row " << row << " form " << form);
      AlphaRig rig(9, form, true);
      for (auto& v : rig.alpha) v = uint8_t(rng());
      for (auto& v : rig.shape) v = uint8_t(rng());
      for (auto& v : rig.backdropAlpha) v = uint8_t(rng());
      for (auto& v : rig.opacity) v = ShapeForm(form) ? uint8_t(rng()) : 0;
      for (auto& v : rig.shapes) v = ShapeForm(form) ? 0 : 255;
      if (ShapeForm(form))
        for (int i = 0; i < rig.length; ++i) rig.A(i) = 0;  // opacity never above shape
      const auto alpha = rig.alpha, shape = rig.shape;
      rig.Call(row);
      EXPECT_EQ(rig.alpha, alpha);
      EXPECT_EQ(rig.shape, shape);
    }
}

TEST(AlphaCompositeTable, FullOpacitySetsAlphaAndShapeInEveryRow) {
  for (int row = 0; row < 4; ++row)
    for (int form = 0; form < 5; ++form)
      for (bool shapePlane : {false, true}) {
        SCOPED_TRACE(testing::Message() << "row " << row << " form " << form << " shape plane " << shapePlane);
        AlphaRig rig(6, form, shapePlane);
        for (int i = 0; i < 6; ++i) {
          rig.G(i) = uint8_t(40 * i);
          rig.H(i) = uint8_t(30 * i);
          rig.Ab(i) = uint8_t(100 + i);
          rig.A(i) = 255;
          rig.S(i) = 255;
        }
        rig.Call(row);
        for (int i = 0; i < 6; ++i) {
          EXPECT_EQ(rig.G(i), 255) << i;
          if (shapePlane) {
            EXPECT_EQ(rig.H(i), ShapeForm(form) ? 255 : 30 * i) << i;
          }
        }
        EXPECT_EQ(rig.G(-1), 0);
        EXPECT_EQ(rig.G(6), 0);
      }
}

TEST(AlphaCompositeTable, KnownAnswers) {
  // Union: 128 over 0 is 128; again, 128 + 128 - 64 = 192.
  for (int row : {0, 2}) {
    AlphaRig rig(3, 0, false);
    rig.A(0) = 128;
    rig.Call(row);
    EXPECT_EQ(rig.G(1), 128);
    rig.Call(row);
    EXPECT_EQ(rig.G(1), 192);
  }
  // Knockout, S = 255, A = 128: 128 whatever was there, with or without a
  // backdrop (row 1 mended: the backdrop is not the group's alpha).
  for (int row : {1, 3}) {
    AlphaRig rig(4, 1, true);
    rig.A(0) = 128;
    rig.S(0) = 255;
    for (int i = 0; i < 4; ++i) {
      rig.G(i) = uint8_t(i * 80);
      rig.Ab(i) = 100;
    }
    rig.Call(row);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.G(i), 128) << row << " " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.H(i), 255) << row << " " << i;
    // Opacity 0 with full shape knocks the group's alpha out to 0 (the
    // unmended row 1 left the backdrop's 100 there).
    rig.A(0) = 0;
    rig.Call(row);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.G(i), 0) << row << " " << i;
  }
  // Knockout with partial shape: A + D(G x (255 - S)), shape by union.
  for (int row : {1, 3}) {
    AlphaRig rig(1, 3, true);
    rig.A(0) = 50;
    rig.S(0) = 128;
    rig.G(0) = 200;
    rig.H(0) = 64;
    rig.Ab(0) = 90;
    rig.Call(row);
    EXPECT_EQ(rig.G(0), 50 + 200 * 127 / 255);
    EXPECT_EQ(rig.H(0), 64 + 128 - 64 * 128 / 255);
  }
}

// Mend: an opacity above its shape (a raster's samples) is held to the shape
// in the knockout rows; as an 8-bit difference it stored 99 here.
TEST(AlphaCompositeTable, OpacityAboveShapeIsHeldToTheShape) {
  for (int row : {1, 3})
    for (int form : {3, 4}) {
      AlphaRig rig(2, form, true);
      for (int i = 0; i < 2; ++i) {
        rig.A(i) = 200;
        rig.S(i) = 100;
        rig.G(i) = 255;
        rig.Ab(i) = 0;
      }
      rig.Call(row);
      EXPECT_EQ(rig.G(0), 100 + 255 * 155 / 255) << row << " " << form;
      EXPECT_EQ(rig.G(1), 255);
    }
}

// The float model: union for normal groups; for knockout groups the group
// alpha from an initial alpha of 0, A + G (1 - S); shape always by union.
// Forms without shape cover a pixel wherever its opacity is not 0.
TEST(AlphaCompositeTable, FloatModelOfGroupAlphaAndShape) {
  std::mt19937 rng(2026);
  auto edgy = [&] {
    const int r = int(rng() % 8);
    return r == 0 ? 0 : r == 1 ? 255 : int(rng() & 255);
  };
  int worst = 0;
  for (int trial = 0; trial < 400; ++trial)
    for (int row = 0; row < 4; ++row)
      for (int form = 0; form < 5; ++form) {
        const int n = 1 + int(rng() % 12);
        AlphaRig rig(n, form, rng() % 2 == 0);
        for (int i = 0; i < n; ++i) {
          rig.G(i) = uint8_t(edgy());
          rig.H(i) = uint8_t(edgy());
          rig.Ab(i) = uint8_t(edgy());
        }
        const int s0 = ShapeForm(form) ? edgy() : 255;
        for (auto& s : rig.shapes) s = uint8_t(form == 4 ? edgy() : s0);
        for (int i = 0; i < (ConstOpacity(form) ? 1 : n); ++i) {
          const int s = rig.S(i);
          const int r = int(rng() % 8);
          rig.A(i) = uint8_t(r == 0 ? 0 : r == 1 ? s : int(rng() % (s + 1)));
        }
        std::vector<double> wantG(static_cast<size_t>(n)), wantH(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          // Without shape a pixel of opacity 0 is not covered; any other is.
          const double G = rig.G(i) / 255.0, H = rig.H(i) / 255.0, A = rig.A(i) / 255.0;
          const double S = ShapeForm(form) ? rig.S(i) / 255.0 : rig.A(i) ? 1.0 : 0.0;
          const bool knockout = row == 1 || row == 3;
          wantG[size_t(i)] = knockout ? A + G * (1 - S) : 1 - (1 - G) * (1 - A);
          wantH[size_t(i)] = ShapeForm(form) ? 1 - (1 - H) * (1 - S) : H;
        }
        rig.Call(row);
        for (int i = 0; i < n; ++i) {
          const int dg = std::abs(rig.G(i) - int(std::lround(wantG[size_t(i)] * 255)));
          ASSERT_LE(dg, 1) << "row " << row << " form " << form << " pixel " << i;
          worst = std::max(worst, dg);
          if (rig.shapePlane) {
            ASSERT_LE(std::abs(rig.H(i) - int(std::lround(wantH[size_t(i)] * 255))), 1);
          }
        }
      }
  RecordProperty("worst", worst);
}

// Forms with per-pixel opacity move the opacity pointer (and form 4 the
// shape pointer) over the whole span, skipped pixels included; the constant
// forms never move them.
TEST(AlphaCompositeTable, PointersAdvanceOverSkippedPixels) {
  for (int row = 0; row < 4; ++row)
    for (int form = 0; form < 5; ++form)
      for (int zero : {0, 1}) {
        AlphaRig rig(7, form, true);
        for (auto& a : rig.opacity) a = zero ? 0 : 90;
        for (auto& s : rig.shapes) s = zero && ShapeForm(form) ? 0 : 200;
        const DLXRender* r = rig.Call(row);
        const ptrdiff_t moved = r->alphaSpan.opacityPointer - rig.opacity.data();
        const ptrdiff_t shapeMoved = r->alphaSpan.shapePointer - rig.shapes.data();
        EXPECT_EQ(moved, form >= 2 ? 7 : 0) << row << " " << form << " " << zero;
        EXPECT_EQ(shapeMoved, form == 4 ? 7 : 0) << row << " " << form << " " << zero;
      }
}

}  // namespace
