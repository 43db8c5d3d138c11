/*
 * Checks colour maths in four areas (PCS encoding, curves, stage transforms and lookup tables)
 * against hand-worked numbers and against LittleCMS as reference. Two helpers build the records by
 * hand, so no profile is parsed here. Lookup tests wrap caller arrays in sample runs of count,
 * depth code (bits minus one) and pointer, call the evaluator, then look at both the return code
 * and the destination. The fast path is held to exact equality with the general one, while the
 * comparison with LittleCMS uses a tolerance worked out from the table entries.
 */
#include "core/ccm/csspaces.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds a record without stages, so that a test adds just the stage or matrix term it is about.
CSSpace BareSpace(int direction, int in, int out, uint32_t pcs) {
  CSSpace s;
  std::memset(&s, 0, sizeof(s));
  s.direction = direction;
  s.inputChannels = uint8_t(in);
  s.outputChannels = uint8_t(out);
  s.header.pcs = pcs;
  for (int i = 0; i < 3; ++i) s.pcsIlluminant[i] = CS_D50[i];
  // Elements 0, 4 and 8 are the diagonal of the 3x3 matrix. The memset left it all zero, which is
  // not the identity.
  s.pcsMatrix[0] = s.pcsMatrix[4] = s.pcsMatrix[8] = 1.0f;
  return s;
}

// The record keeps the caller's table pointer, so the vector behind it must outlive the record.
// The grid list gives one point count per input, in input order.
CSCLUT MakeClut(int inputs, int outputs, int bits, std::initializer_list<int> grid, void* table) {
  CSCLUT c{};
  c.inputs = uint8_t(inputs);
  c.outputs = uint8_t(outputs);
  // The low bits carry the entry width minus one: 8 bits gives 7, 16 gives 15. The constant's low
  // six bits are zero, so the two parts do not overlap.
  c.entryFormat = uint32_t(bits - 1) | 0xF3FC0;
  c.table = table;
  int i = 0;
  for (int g : grid) c.gridPoints[i++] = uint16_t(g);
  return c;
}


}  // namespace

// ---- PCS conversions ----

TEST(CSMaths, XYZToLabKnownAnswers) {
  float lab[3];
  // The white point itself has L* = 100 and a* = b* = 0. L* is stored as L/100 and a*, b* as (v +
  // 128)/255, hence 1 and 128/255.
  CSXYZToLab(CS_D50, lab, CS_D50);
  EXPECT_FLOAT_EQ(lab[0], 1.0f);
  EXPECT_FLOAT_EQ(lab[1], float(128.0 / 255.0));
  EXPECT_FLOAT_EQ(lab[2], float(128.0 / 255.0));
  const float black[3] = {0, 0, 0};
  CSXYZToLab(black, lab, CS_D50);
  EXPECT_EQ(lab[0], 0.0f);  // 116 * 0.13793 - 16 is slightly below 0
  EXPECT_FLOAT_EQ(lab[1], float(128.0 / 255.0));
  EXPECT_FLOAT_EQ(lab[2], float(128.0 / 255.0));
  // a* and b* are clamped to -128..127, so the encoding stays inside 0..1.
  const float saturated[3] = {0.9f, 0.0001f, 0.0f};
  // a* comes to about 419 here: the cube root of 0.9/0.9642 is 0.977, the linear branch gives
  // 0.139 for Y, and the difference is multiplied by 500. Clamped to 127 it encodes as (127 +
  // 128)/255 = 1.
  CSXYZToLab(saturated, lab, CS_D50);
  EXPECT_FLOAT_EQ(lab[1], 1.0f);
  EXPECT_GE(lab[2], 0.0f);
}

TEST(CSMaths, XYZLabAgreeWithLittleCMS) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 5000; ++i) {
    float xyz[3] = {u(rng) * 0.96f, u(rng), u(rng) * 0.82f};
    float lab[3];
    CSXYZToLab(xyz, lab, CS_D50);
    cmsCIEXYZ x{xyz[0], xyz[1], xyz[2]};
    cmsCIELab ref;
    cmsXYZ2Lab(cmsD50_XYZ(), &ref, &x);
    // LittleCMS does not clamp a* and b* here but CSXYZToLab does, so colours beyond the encodable
    // range cannot be compared.
    if (ref.a < -128 || ref.a > 127 || ref.b < -128 || ref.b > 127) continue;
    cmsCIELab got{lab[0] * 100.0, lab[1] * 255.0 - 128.0, lab[2] * 255.0 - 128.0};
    ASSERT_LE(cmsDeltaE(&got, &ref), 0.01) << xyz[0] << ' ' << xyz[1] << ' ' << xyz[2];

    float back[3];
    CSLabToXYZ(lab, back, CS_D50);
    cmsCIEXYZ refXYZ;
    // The reference starts from the decoded result, not from ref, so this half measures the
    // inverse conversion alone.
    cmsLab2XYZ(cmsD50_XYZ(), &refXYZ, &got);
    cmsCIELab a, b;
    cmsCIEXYZ gotXYZ{back[0], back[1], back[2]};
    // Both XYZ results go back to Lab through the same LittleCMS call, so that the error is judged
    // as a colour difference and not as raw XYZ distances.
    cmsXYZ2Lab(cmsD50_XYZ(), &a, &gotXYZ);
    cmsXYZ2Lab(cmsD50_XYZ(), &b, &refXYZ);
    ASSERT_LE(cmsDeltaE(&a, &b), 0.01);
  }
}

// ---- curves ----

TEST(CSMaths, CurveEdgeCases) {
  uint16_t gamma1 = 0x0100;
  uint16_t ramp[3] = {1000, 30000, 60000};
  CSCurve c[3] = {};
  // A sampled curve with a single entry is a gamma in 8.8 fixed point, not a table: 0x0100 is
  // 256/256 = 1.0.
  c[0].kind = 1, c[0].format = 16, c[0].sampled.count = 1, c[0].sampled.table = &gamma1;
  c[1].kind = 0;
  // The ramp reaches neither 0 nor 65535, so an input clamped at either end shows up as the first
  // or last entry.
  c[2].kind = 1, c[2].format = 16, c[2].sampled.count = 3, c[2].sampled.table = ramp;
  struct Case {
    float in[3];
    float out[3];
  } cases[] = {
      {{0.3f, 0.3f, 1.0f}, {0.3f, 0.3f, 60000 / 65535.0f}},  // x = 1.0 gives the last entry exactly
      {{1.5f, 1.5f, 1.5f}, {1.0f, 1.5f, 60000 / 65535.0f}},  // gamma 1 clamps, kind 0 does not
      {{-0.5f, -0.5f, -0.2f}, {0.0f, -0.5f, 1000 / 65535.0f}},
  };
  for (const Case& k : cases) {
    float v[3] = {k.in[0], k.in[1], k.in[2]};
    // Source and destination are the same array, so this also covers use in place.
    CSApplyCurves(v, v, c, 3);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(v[i], k.out[i]) << i;
  }
  // A table curve without entries ends the stage: later channels keep their values.
  CSCurve stop[2] = {};
  stop[0].kind = 1;
  stop[1].kind = 1, stop[1].format = 16, stop[1].sampled.count = 1, stop[1].sampled.table = &gamma1;
  // Both values lie above 1 on purpose: had the gamma 1 curve of the second channel run, 3.0 would
  // have come back as 1.0.
  float v[2] = {2.0f, 3.0f};
  CSApplyCurves(v, v, stop, 2);
  EXPECT_EQ(v[0], 2.0f);
  EXPECT_EQ(v[1], 3.0f);
}

TEST(CSMaths, ParametricCurvesAgreeWithLittleCMS) {
  struct Case {
    int type;
    double p[7];
  } cases[] = {
      {0, {2.2}},
      {1, {2.4, 1.2, -0.1}},
      {2, {1.8, 0.9, 0.05, 0.02}},
      {3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
      {4, {2.2, 0.95, 0.05, 0.08, 0.05, 0.01, 0.02}},
  };
  // Parameters used by function types 0 to 4; the rest of c.params stays zero.
  static const int kCount[5] = {1, 3, 4, 5, 7};
  for (const Case& k : cases) {
    // LittleCMS numbers these functions from 1, the curve record from 0, hence the + 1.
    cmsToneCurve* ref = cmsBuildParametricToneCurve(nullptr, k.type + 1, k.p);
    CSCurve c{};
    c.kind = 2;
    c.format = uint16_t(k.type);
    for (int i = 0; i < kCount[k.type]; ++i) c.params[i] = float(k.p[i]);
    for (int j = 0; j <= 100; ++j) {
      float x = j / 100.0f, y = x;
      CSApplyCurves(&y, &y, &c, 1);
      double r = cmsEvalToneCurveFloat(ref, x);
      // The LittleCMS float evaluation can leave 0..1, so the reference is clamped before
      // comparing. Type 4 at x = 1 gives 1^2.2 + 0.01 = 1.01, which counts as 1.
      r = r < 0 ? 0 : r > 1 ? 1 : r;
      ASSERT_NEAR(y, r, 2e-5) << "type " << k.type << " x " << x;
    }
    cmsFreeToneCurve(ref);
  }
}

// ---- transforms ----

TEST(CSMaths, PCSMatrixOffDiagonalIsApplied) {
  CSSpace s = BareSpace(0, 3, 3, CS_SIG_XYZ);
  // Row 0, column 1: the first output becomes 0.2 + 0.25 * 0.4 = 0.3. A transposed matrix would
  // change the second output to 0.45 instead.
  s.pcsMatrix[1] = 0.25f;
  float v[3] = {0.2f, 0.4f, 0.6f};
  CSApplyTransform(&s, v, v, 1);
  EXPECT_FLOAT_EQ(v[0], 0.3f);
  EXPECT_FLOAT_EQ(v[1], 0.4f);
  EXPECT_FLOAT_EQ(v[2], 0.6f);
}

// With a Lab PCS the gray value becomes L* directly, and with an XYZ PCS it scales the white
// stored in the stage. The reverse space must then recover the gray from that XYZ.
TEST(CSMaths, GrayStepByPCS) {
  float w[3] = {0.9642f, 1.0f, 0.8249f};
  CSStage st{CS_STAGE_GRAY, w};
  CSSpace lab = BareSpace(0, 1, 3, CSSig("Lab "));
  lab.stageCount = 1;
  lab.stages[0] = &st;
  float in = 0.37f, out[3];
  CSApplyTransform(&lab, &in, out, 1);
  EXPECT_EQ(out[0], 0.37f);
  // Neutral: a* = b* = 0.
  EXPECT_NEAR(out[1] * 255.0 - 128.0, 0.0, 1e-4);
  EXPECT_NEAR(out[2] * 255.0 - 128.0, 0.0, 1e-4);
  CSSpace xyz = BareSpace(0, 1, 3, CS_SIG_XYZ);
  xyz.stageCount = 1;
  xyz.stages[0] = &st;
  CSApplyTransform(&xyz, &in, out, 1);
  EXPECT_FLOAT_EQ(out[0], 0.37f * w[0]);
  EXPECT_FLOAT_EQ(out[2], 0.37f * w[2]);
  CSSpace rev = BareSpace(1, 3, 1, CS_SIG_XYZ);
  rev.stageCount = 1;
  rev.stages[0] = &st;
  // Reads the XYZ left in out by the call before, so the order of these two calls matters.
  CSApplyTransform(&rev, out, &in, 1);
  EXPECT_FLOAT_EQ(in, 0.37f);
}

// ---- lookup tables ----

TEST(CSCLUT, FullScaleGivesCornerEntries) {
  std::vector<uint8_t> t8(17 * 17 * 17 * 3);
  // Neighbouring entries differ by 31 modulo 256, so a result taken one entry off would not match
  // the corner.
  for (size_t i = 0; i < t8.size(); ++i) t8[i] = uint8_t(i * 31);
  CSCLUT c = MakeClut(3, 3, 8, {17, 17, 17}, t8.data());
  const uint8_t* corner = &t8[t8.size() - 3];
  uint8_t src8[3] = {255, 255, 255}, dst8[3];
  CSSampleRun s{1, 7, src8}, d{1, 7, dst8};
  ASSERT_EQ(CSApplyCLUT(&s, &d, &c), 0);
  EXPECT_EQ(0, std::memcmp(dst8, corner, 3));
  uint16_t dst16[3];
  CSSampleRun d16{1, 15, dst16};
  ASSERT_EQ(CSApplyCLUT(&s, &d16, &c), 0);
  // 257 is 65535/255, which widens a byte exactly: 255 becomes 65535.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(dst16[k], corner[k] * 257);
  float srcf[3] = {1, 1, 1}, dstf[3];
  CSSampleRun sf{1, 31, srcf}, df{1, 31, dstf};
  ASSERT_EQ(CSApplyCLUT(&sf, &df, &c), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(dstf[k], corner[k] / 255.0f);
}

TEST(CSCLUT, LocateCellAndFraction) {
  uint32_t stride[1] = {1};
  CSFraction list[8];
  int n;
  uint16_t g17[1] = {17}, g4097[1] = {4097};
  uint16_t v = 0xFFFF;
  // Full scale lands exactly on the last of 17 points, so the base is 16 and no fraction is
  // listed. Interpolation then has no reason to read past the table.
  EXPECT_EQ(CSCLUTLocate16(&v, 1, g17, stride, list, &n), 16u);
  EXPECT_EQ(n, 0);
  for (uint32_t value : {0u, 1u, 15u, 16u, 1000u, 4095u, 40000u, 65534u}) {
    uint16_t in = uint16_t(value);
    // 4097 points make 4096 steps, one per 16 input units. 1000 is 62 * 16 + 8: cell 62, and half
    // a cell is 8 * 128 = 1024 out of 2048.
    uint32_t base = CSCLUTLocate16(&in, 1, g4097, stride, list, &n);
    EXPECT_EQ(base, value >> 4) << value;
    // With n at 0 the list holds nothing for this value, so a leftover entry from an earlier pass
    // must not be read.
    uint32_t frac = n ? list[0].fraction : 0;
    EXPECT_EQ(frac, (value & 15) * 128) << value;
  }
}

TEST(CSCLUT, EightBitFullScaleStandsFor255Over256) {
  // Entries rise by 10 per grid step of input 0.
  std::vector<uint8_t> t(17 * 17);
  for (int a = 0; a < 17; ++a)
    for (int b = 0; b < 17; ++b) t[a * 17 + b] = uint8_t(a * 10);
  CSCLUT c = MakeClut(2, 1, 8, {17, 17}, t.data());
  uint8_t src[2] = {255, 0}, dst;
  CSSampleRun s{1, 7, src}, d{1, 7, &dst};
  // 255 * 16/256 is 15.9375, so the result is 150 + 0.9375 * 10 = 159.375, stored as 159. The
  // three-input table above is expected to reach its corner entry instead.
  ASSERT_EQ(CSApplyCLUT(&s, &d, &c), 0);
  EXPECT_EQ(dst, 159);  // cell 15, fraction 15/16: not the top grid point
}

TEST(CSCLUT, UnservedCombinationsWriteNothing) {
  std::vector<uint8_t> t(17 * 17 * 17 * 3, 7);
  CSCLUT c = MakeClut(3, 3, 8, {17, 17, 17}, t.data());
  uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  // The -1 and 9 fillers reveal a write that happens before the combination is refused with code
  // 11.
  float dst[6] = {-1, -1, -1, -1, -1, -1};
  CSSampleRun s{2, 7, src}, d{2, 31, dst};
  EXPECT_EQ(CSApplyCLUT(&s, &d, &c), 11);
  for (float f : dst) EXPECT_EQ(f, -1.0f);
  float fs[3] = {0.5f, 0.5f, 0.5f};
  uint8_t d8[3] = {9, 9, 9};
  CSSampleRun sf{1, 31, fs}, dd{1, 7, d8};
  EXPECT_EQ(CSApplyCLUT(&sf, &dd, &c), 11);
  EXPECT_EQ(d8[0], 9);
  CSCLUT c12 = MakeClut(3, 3, 12, {17, 17, 17}, t.data());
  CSSampleRun d2{2, 7, d8};
  EXPECT_EQ(CSApplyCLUT(&s, &d2, &c12), 11);
}

TEST(CSCLUT, RepeatedValuesAndSixteenBitRuns) {
  std::mt19937 rng(3);
  std::vector<uint16_t> t(9 * 9 * 9 * 4);
  for (auto& v : t) v = uint16_t(rng());
  CSCLUT c = MakeClut(3, 4, 16, {9, 9, 9}, t.data());
  // Values one and two are equal, and the third differs in its last channel alone, so a shortcut
  // for repeats that compared too few channels would be caught. The fourth must give the last
  // table entry.
  uint16_t src[12] = {100, 2000, 30000, 100, 2000, 30000, 100, 2000, 30400, 0xFFFF, 0xFFFF, 0xFFFF};
  uint16_t dst[16];
  CSSampleRun s{4, 15, src}, d{4, 15, dst};
  ASSERT_EQ(CSApplyCLUT(&s, &d, &c), 0);
  EXPECT_EQ(0, std::memcmp(dst, dst + 4, 8));
  EXPECT_NE(0, std::memcmp(dst + 4, dst + 8, 8));
  EXPECT_EQ(0, std::memcmp(dst + 12, &t[t.size() - 4], 8));
  // Each value alone gives what the run gave.
  for (int v = 0; v < 4; ++v) {
    uint16_t one[4];
    CSSampleRun s1{1, 15, src + 3 * v}, d1{1, 15, one};
    ASSERT_EQ(CSApplyCLUT(&s1, &d1, &c), 0);
    EXPECT_EQ(0, std::memcmp(one, dst + 4 * v, 8)) << v;
  }
}

TEST(CSCLUT, FloatInputsOutsideRangeStayInsideTable) {
  // With one constant in the whole table, interpolating between its entries gives 1000 again, so
  // another result means something from outside was mixed in. NaN matters because ordinary
  // comparisons with it are false.
  std::vector<uint16_t> t(5 * 5 * 3, 1000);
  CSCLUT c = MakeClut(2, 3, 16, {5, 5}, t.data());
  float src[6] = {-3.0f, 7.0f, NAN, 1e30f, 0, 0}, dst[9];
  CSSampleRun s{3, 31, src}, d{3, 31, dst};
  ASSERT_EQ(CSApplyCLUT(&s, &d, &c), 0);
  for (float f : dst) EXPECT_FLOAT_EQ(f, 1000 / 65535.0f);
}

class FastPath : public ::testing::TestWithParam<int> {};

// The parameter is the number of output channels. Each pass fixes the first input and runs through
// the 65536 pairs of the other two, so 256 passes cover 16,777,216 triples with small buffers.
TEST_P(FastPath, EqualsGeneralPathForEveryTriple) {
  const int m = GetParam();
  std::mt19937 rng(11 + m);
  std::vector<uint8_t> t(17 * 17 * 17 * m);
  for (auto& v : t) v = uint8_t(rng());
  CSCLUT c = MakeClut(3, m, 8, {17, 17, 17}, t.data());
  std::vector<uint8_t> src(65536 * 3), fast(65536 * m), general(65536 * m);
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 65536; ++i) {
      src[3 * i] = uint8_t(r);
      src[3 * i + 1] = uint8_t(i >> 8);
      src[3 * i + 2] = uint8_t(i);
    }
    CSSampleRun s{65536, 7, src.data()}, df{65536, 7, fast.data()}, dg{65536, 7, general.data()};
    ASSERT_EQ(CSCLUT3Fast(&s, &df, &c), 0);
    ASSERT_EQ(CSApplyCLUTGeneral(&s, &dg, &c), 0);
    ASSERT_EQ(fast, general) << "r = " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, FastPath, ::testing::Values(3, 4));

TEST(CSCLUT, InterpolationAgreesWithLittleCMS) {
  std::mt19937 rng(5);
  struct Case {
    bool smooth;
  } cases[] = {{false}, {true}};
  for (const Case& k : cases) {
    const unsigned grid[3] = {17, 17, 17};
    std::vector<uint16_t> t(17 * 17 * 17 * 3);
    for (int a = 0; a < 17; ++a)
      for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
          for (int o = 0; o < 3; ++o) {
            // The last input varies fastest and outputs are interleaved. The largest smooth entry
            // is 19200 + 11200 + 4800 + 63 = 35263, so it fits 16 bits.
            size_t i = ((a * 17 + b) * 17 + g) * 3 + o;
            // Smooth tables keep neighbouring entries within 2048 of each other.
            t[i] = k.smooth ? uint16_t(a * 1200 + b * 700 + g * 100 * (o + 1) + (rng() & 63))
                            : uint16_t(rng());
          }
    cmsStage* st = cmsStageAllocCLut16bitGranular(nullptr, grid, 3, 3, t.data());
    cmsPipeline* p = cmsPipelineAlloc(nullptr, 3, 3);
    // The pipeline owns the stage from here on, so freeing the pipeline at the end is enough.
    cmsPipelineInsertStage(p, cmsAT_END, st);
    CSCLUT c = MakeClut(3, 3, 16, {17, 17, 17}, t.data());
    for (int n = 0; n < 20000; ++n) {
      uint16_t in[3] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())}, ref[3], got[3];
      cmsPipelineEval16(in, ref, p);
      CSSampleRun s{1, 15, in}, d{1, 15, got};
      ASSERT_EQ(CSApplyCLUT(&s, &d, &c), 0);
      // D: the entry differences along the simplex path of this value.
      // The float path on the same table (LittleCMS evaluates a 16-bit table
      // through 16-bit inputs here, so the same tolerance holds).
      float fin[3] = {in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f}, fout[3], fref[3];
      CSSampleRun sf{1, 31, fin}, df{1, 31, fout};
      ASSERT_EQ(CSApplyCLUT(&sf, &df, &c), 0);
      cmsPipelineEvalFloat(fin, fref, p);
      int cell[3], frac[3], order[3] = {0, 1, 2};
      for (int i = 0; i < 3; ++i) {
        // Adding 16, half of the 32 units the shift by 5 drops, rounds the fraction to 11 bits.
        // 0xFFFF gives 1048560 + 16 = 16 << 16: cell 16, fraction 0.
        uint32_t x = 16u * in[i] + 16;
        cell[i] = int(x >> 16);
        frac[i] = int((x >> 5) & 2047);
      }
      // The path steps along the axis with the largest fraction first; equal fractions keep input
      // order.
      std::stable_sort(order, order + 3, [&](int a, int b) { return frac[a] > frac[b]; });
      for (int o = 0; o < 3; ++o) {
        int pos[3] = {cell[0], cell[1], cell[2]};
        auto entry = [&] { return int(t[((pos[0] * 17 + pos[1]) * 17 + pos[2]) * 3 + o]); };
        int prev = entry(), d = 0;
        for (int j = 0; j < 3; ++j) {
          // An axis without a fraction is not stepped. At cell 16 the step would leave the table.
          if (frac[order[j]] == 0) break;
          ++pos[order[j]];
          d += std::abs(entry() - prev);
          prev = entry();
        }
        // 11-bit fractions (each within 1/4096 of a cell) against LittleCMS's
        // 16-bit ones; where two fractions round together the two schemes may
        // also pick neighbouring simplices. Plus one LSB of rounding each side.
        int tol = k.smooth ? 1 : 2 + d / 2048;
        ASSERT_LE(std::abs(int(got[o]) - int(ref[o])), tol)
            << "in " << in[0] << ',' << in[1] << ',' << in[2] << " out " << o;
        ASSERT_NEAR(fout[o], fref[o], (tol + 1) / 65535.0);
      }
    }
    cmsPipelineFree(p);
  }
}
