/*
 * Checks how the state sets, concatenates, inverts and applies affine matrices, in float and in
 * double. A point maps to x' = a*x + c*y + tx and y' = b*x + d*y + ty. The state keeps the CTM and
 * its inverse side by side, and a transform call given a null matrix uses that pair. Serial
 * numbers, drawn downwards from the state, tell which inverse belongs to which CTM.
 */
#include <cmath>
#include <limits>

#include "core/state/pdimatrix.h"
#include "pdi_fixture.h"

namespace {

using MatrixTest = PdiTest;

TEST_F(MatrixTest, ZeroTimesInfinityIsZero) {
  // With x = 0 and a infinite, plain IEEE arithmetic would make a*x a NaN; counted as 0 it leaves
  // 2*5 + 7 = 17.
  PDIMatrix m{std::numeric_limits<float>::infinity(), 0, 2, 1, 7, 0, 0};
  PDIRsetmatrix(state_, &m, nullptr);
  float x = 0, y = 5;
  PDIRtransform(state_, &x, &y, nullptr);
  EXPECT_EQ(x, 5 * 2 + 7);
  EXPECT_EQ(y, 5.0f);
}

TEST_F(MatrixTest, ConcatDrawsTwoSerials) {
  PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
  PDIMatrix m{2, 0, 0, 2, 1, 1, 0};
  PDIRconcat(state_, &m);
  EXPECT_EQ(state_->ctm.serial, -2);
  PDIRconcat(state_, &m);
  EXPECT_EQ(state_->ctm.serial, -4);
  // (1,1) -> (3,3) -> (7,7)
  float x = 1, y = 1;
  PDIRtransform(state_, &x, &y, nullptr);
  EXPECT_FLOAT_EQ(x, 7);
  EXPECT_FLOAT_EQ(y, 7);
  EXPECT_EQ(PDIRitransform(state_, &x, &y, nullptr), 0);
  EXPECT_FLOAT_EQ(x, 1);
  EXPECT_FLOAT_EQ(y, 1);
  // The inverse carries the serial of the CTM it was computed for.
  EXPECT_EQ(state_->inverseCtm.serial, -4);
}

TEST_F(MatrixTest, ConcatOrderAppliesTheArgumentFirst) {
  PDIMatrix scale{2, 0, 0, 2, 0, 0, 0};
  PDIRsetmatrix(state_, &scale, nullptr);
  PDIRtranslate(state_, 10, 0, nullptr);  // translate first, then scale
  float x = 0, y = 0;
  PDIRtransform(state_, &x, &y, nullptr);
  // The origin moves to 10 and is then doubled to 20; the opposite order would give 10.
  EXPECT_FLOAT_EQ(x, 20);
}

TEST_F(MatrixTest, SingularSetmatrixKeepsInverseAndReports7) {
  PDIMatrix ok{2, 0, 0, 2, 0, 0, -9};
  PDIRsetmatrix(state_, &ok, nullptr);
  PDIMatrix before = state_->inverseCtm;
  // The determinant is 1*4 - 2*2 = 0. The matrix still becomes the CTM with its own serial, but
  // the inverse of the earlier matrix stays, so the status has to be checked before that inverse
  // is used.
  PDIMatrix sing{1, 2, 2, 4, 0, 0, -11};
  PDIRsetmatrix(state_, &sing, nullptr);
  EXPECT_EQ(PDIGetCTMStatus(state_), 7);
  EXPECT_EQ(state_->ctm.serial, -11);
  EXPECT_EQ(state_->inverseCtm.a, before.a);
  float x = 3, y = 4;
  EXPECT_EQ(PDIRitransform(state_, &x, &y, nullptr), 7);
  // A failed inverse transform leaves the point as it was.
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  PDIMatrix out{};
  EXPECT_EQ(PDIRinvertmatrix(state_, &sing, &out), 7);
  EXPECT_EQ(PDIRidtransform(state_, &x, &y, &sing), 7);
}

TEST_F(MatrixTest, InverseRoundTripsFloatAndDouble) {
  PDIMatrix m{1.5f, 0.25f, -0.75f, 2, 10, -3, 0};
  PDIMatrix inv{};
  ASSERT_EQ(PDIRinvertmatrix(state_, &m, &inv), 0);
  float x = 4, y = -7;
  PDIRtransform(state_, &x, &y, &m);
  PDIRtransform(state_, &x, &y, &inv);
  EXPECT_NEAR(x, 4, 1e-5);
  EXPECT_NEAR(y, -7, 1e-5);
  PDIMatrixD md{1.5, 0.25, -0.75, 2, 10, -3, 0}, invd{};
  ASSERT_EQ(PDIRinvertmatrixD(state_, &md, &invd), 0);
  PDIMatrixD prod{};
  // An inverse concatenated with its matrix must give the identity, the translation included.
  PDIRconcatmatrixD(state_, &invd, &md, &prod);
  EXPECT_NEAR(prod.a, 1, 1e-12);
  EXPECT_NEAR(prod.b, 0, 1e-12);
  EXPECT_NEAR(prod.tx, 0, 1e-12);
  EXPECT_EQ(prod.serial, -1);
  double dx = 1, dy = 1;
  PDIRdtransformD(state_, &dx, &dy, &md);
  // The delta transform leaves out the translation (10, -3): 1.5 - 0.75 = 0.75 and 0.25 + 2 =
  // 2.25.
  EXPECT_DOUBLE_EQ(dx, 0.75);
  EXPECT_DOUBLE_EQ(dy, 2.25);
}

TEST_F(MatrixTest, SkewCheckCases) {
  struct Case {
    PDIMatrix m;
    PDIStatus want;
  } cases[] = {
      {{2, 0, 0, 3, 0, 0, 0}, 0},               // scale, same signs: step 1
      {{-2, 0, 0, -3, 0, 0, 0}, 0},             // both negative
      {{1, 0, 0, -1, 0, 0, 0}, 0},              // mirror: step 3
      {{1, 0, 1, 0.000001f, 0, 0, 0}, 7},       // step 2
      {{-1000, -1, -1000, -0.5f, 0, 0, 0}, 7},  // step 5
      {{1, 0.5f, -0.5f, 1, 0, 0, 0}, 0},        // accepted rotation-like
      {{0, 0, 0, 1, 0, 0, 0}, 7},               // zero scale
  };
  // The check looks at the angle between the axes as well as at zero scale: the -1000 case fails
  // with a determinant of -500 because its axes are almost parallel, while the rotation-like case
  // has perpendicular axes and passes.
  for (const Case& c : cases) EXPECT_EQ(PDIMatrixCheckSkew(state_, &c.m), c.want) << c.m.a << " " << c.m.b;
}

TEST_F(MatrixTest, RotateAndBuilders) {
  PDIMatrix r{};
  PDIRrotate(state_, 90, &r);
  // The cosine of 90 degrees is not exactly 0, because pi/2 has no exact float value.
  EXPECT_NEAR(r.a, -4.37e-8, 1e-9);
  EXPECT_EQ(r.b, 1.0f);
  EXPECT_EQ(r.serial, 0);
  PDIMatrix id{};
  const PDIMatrix* k = PDIRidentmatrix(state_, &id);
  EXPECT_EQ(k->a, 1);
  EXPECT_EQ(id.d, 1);
  EXPECT_EQ(PDICTMNotFinite(state_), 0);
  PDIMatrix nan{std::nanf(""), 0, 0, 1, 0, 0, 0};
  PDIRsetmatrix(state_, &nan, &id);
  EXPECT_EQ(PDICTMNotFinite(state_), 7);
}

TEST_F(MatrixTest, InitmatrixUsesDefaultWithFreshSerial) {
  state_->device.defaultMatrix = PDIMatrix{4, 0, 0, -4, 0, 100, 0};
  PDIRinitmatrix(state_);
  EXPECT_EQ(state_->ctm.d, -4);
  // The default matrix carries serial 0, so -1 shows that the CTM gets a number of its own instead
  // of a copied one.
  EXPECT_EQ(state_->ctm.serial, -1);
  EXPECT_EQ(state_->inverseCtm.a, 0.25f);
  PDIMatrixD d{};
  PDIRcurrentmatrixD(state_, &d);
  EXPECT_EQ(d.ty, 100);
}

}  // namespace
