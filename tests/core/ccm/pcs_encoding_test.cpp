// How the engine reads the PCS side of its tables: lut16 tables with a Lab PCS
// in the legacy 16-bit Lab encoding (0xFF00 is L* 100, 0x8000 is a* 0), grey
// profiles with a Lab PCS, and the built-in profiles end to end against
// LittleCMS on the same bytes, with no rescaling on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ccm/rmutil.h"
#include "resources/ccm/ccmdata.h"
#include "tests/core/ccm/icctest.h"

namespace {

Bytes Embedded(int i) {
  const RMBuiltinBlob& b = kRMBuiltinData[i];
  return Bytes(b.data, b.data + b.size);
}

// Slot of the relative colorimetric record, forward or reverse.
constexpr int kRelFwd = 1, kRelRev = 5;

// A version 2 RGB colour-space profile with a Lab PCS whose A2B0 and B2A0 are
// lut16 tables with linear curves around a 2-point grid sampled from `a2b` and
// `b2a` (16-bit values as the tag holds them).
Bytes LegacyLabProfile(cmsSAMPLER16 a2b, cmsSAMPLER16 b2a) {
  cmsHPROFILE p = NewLabProfile(cmsSigColorSpaceClass, cmsSigRgbData, "legacy Lab");
  auto lut = [](int in, int out, cmsSAMPLER16 fn) {
    cmsPipeline* l = cmsPipelineAlloc(nullptr, in, out);
    std::vector<cmsUInt16Number> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = cmsUInt16Number(i * 257);
    cmsToneCurve* c = cmsBuildTabulatedToneCurve16(nullptr, 256, ramp.data());
    cmsToneCurve* set[4] = {c, c, c, c};
    cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, set));
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, in, out, nullptr);
    cmsStageSampleCLut16bit(clut, fn, nullptr, 0);
    cmsPipelineInsertStage(l, cmsAT_END, clut);
    cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, set));
    cmsFreeToneCurve(c);
    return l;
  };
  cmsPipeline* f = lut(3, 3, a2b);
  cmsPipeline* r = lut(3, 3, b2a);
  cmsWriteTag(p, cmsSigAToB0Tag, f);
  cmsWriteTag(p, cmsSigBToA0Tag, r);
  cmsPipelineFree(f);
  cmsPipelineFree(r);
  return SaveProfile(p);
}

// Device (r, g, b) to legacy Lab codes: L* 0 or 100 by r, a* 0 or 127.996 by
// g, b* likewise by b; in reverse the Lab codes go straight to device values.
int DeviceToLegacyLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  out[0] = cmsUInt16Number(in[0] ? 0xFF00 : 0);
  out[1] = cmsUInt16Number(in[1] ? 0xFFFF : 0x8000);
  out[2] = cmsUInt16Number(in[2] ? 0xFFFF : 0x8000);
  return 1;
}
int LegacyLabToDevice(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  for (int i = 0; i < 3; ++i) out[i] = in[i];
  return 1;
}

}  // namespace

// Known answers of the encoding: 0xFF00 is L* 100, 0x8000 is a* 0, 0xFFFF is
// a* 127.996; and in reverse, L* 50 reaches the table as 50 × 652.8.
TEST(LegacyLab16, CodePointsDecodeAsTheEncodingSays) {
  Bytes b = LegacyLabProfile(DeviceToLegacyLab, LegacyLabToDevice);
  CcmEnv env;
  Built built(env, b);
  ASSERT_EQ(built.rc, 0);
  const double full = 0xFFFF / 256.0 - 128.0;  // a* of 0xFFFF: 127.996
  struct Case {
    float dev[3];
    double L, a, bb;
  } cases[] = {
      {{1, 0, 0}, 100.0, 0.0, 0.0},
      {{0, 0, 0}, 0.0, 0.0, 0.0},
      {{0.5f, 0, 0}, 50.0, 0.0, 0.0},
      {{1, 1, 0}, 100.0, full, 0.0},
      {{0, 0, 1}, 0.0, 0.0, full},
  };
  for (const Case& c : cases) {
    float out[3];
    CSApplyTransform(built.Slot(0), c.dev, out, 1);
    cmsCIELab got = LabFromPCS(out);
    EXPECT_NEAR(got.L, c.L, 1e-3) << c.dev[0] << " " << c.dev[1];
    EXPECT_NEAR(got.a, c.a, 1e-3) << c.dev[0] << " " << c.dev[1];
    EXPECT_NEAR(got.b, c.bb, 1e-3) << c.dev[0] << " " << c.dev[1];
  }
  // Reverse: the table hands its Lab codes back as device values.
  struct Rev {
    cmsCIELab lab;
    double code[3];
  } rev[] = {
      {{100, 0, 0}, {0xFF00, 0x8000, 0x8000}},
      {{50, -64, 32}, {50 * 652.8, 64 * 256, 160 * 256}},
      {{0, 127, -128}, {0, 255 * 256, 0}},
  };
  for (const Rev& r : rev) {
    float in[3], dev[3];
    PCSFromLab(r.lab, in);
    CSApplyTransform(built.Slot(4), in, dev, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dev[k] * 65535.0, r.code[k], 0.1) << r.lab.L << " channel " << k;
  }
}

// 8-bit lut8 tables and version 4 mAB/mBA tables keep their own scale: the
// same analytic profile as mft1, mft2 and mAB/mBA decodes alike, and like
// LittleCMS, at device values on the grid.
TEST(LegacyLab16, EveryTableTypeAgreesWithLittleCMSAtGridNodes) {
  struct Case {
    const char* what;
    Bytes profile;
  } cases[] = {
      {"mft2", GenPrinterCMYK(9, false, false)},
      {"mft1", GenPrinterCMYK(9, true, false)},
      {"mAB", GenPrinterCMYK(9, false, false, 4.3)},
  };
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  for (Case& c : cases) {
    CcmEnv env;
    Built built(env, c.profile);
    ASSERT_EQ(built.rc, 0) << c.what;
    cmsHPROFILE ref = cmsOpenProfileFromMem(c.profile.data(), cmsUInt32Number(c.profile.size()));
    cmsHTRANSFORM fwd =
        cmsCreateTransform(ref, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(fwd, nullptr);
    double worst = 0;
    // Channels 1 and 3 have gamma input curves: they sit at their ends.
    for (int i = 0; i < 9 * 2 * 9 * 2; ++i) {
      const double d[4] = {(i % 9) / 8.0, double((i / 9) % 2), ((i / 18) % 9) / 8.0, double((i / 162) % 2)};
      const double dl[4] = {d[0] * 100, d[1] * 100, d[2] * 100, d[3] * 100};
      cmsCIELab want;
      cmsDoTransform(fwd, dl, &want, 1);
      const float in[4] = {float(d[0]), float(d[1]), float(d[2]), float(d[3])};
      float out[3];
      CSApplyTransform(built.Slot(kRelFwd), in, out, 1);
      cmsCIELab got = LabFromPCS(out);
      worst = std::max(worst, cmsDeltaE(&got, &want));
    }
    EXPECT_LE(worst, 0.01) << c.what;
    cmsDeleteTransform(fwd);
    cmsCloseProfile(ref);
  }
  cmsCloseProfile(lab);
}

// The built-in lookup-table profiles' device white (paper white for the
// printer spaces) decodes to L* 100, a* 0, b* 0 through the relative
// colorimetric table, as LittleCMS reads it, and as LittleCMS reads the other
// intents' tables.
TEST(BuiltinPCS, PaperWhiteIsLabWhite) {
  struct Case {
    int index;
    double white[4];
  } cases[] = {{1, {1, 1, 1, 0}}, {2, {0, 0, 0, 0}}, {4, {0, 0, 0, 0}}, {5, {0, 0, 0, 0}}, {6, {0, 0, 0, 0}}};
  constexpr cmsUInt32Number kCmyDbl = FLOAT_SH(1) | COLORSPACE_SH(PT_CMY) | CHANNELS_SH(3) | BYTES_SH(0);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(kRMBuiltinData[c.index].name);
    Bytes b = Embedded(c.index);
    CcmEnv env;
    Built built(env, b);
    ASSERT_EQ(built.rc, 0);
    cmsHPROFILE ref = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    const cmsColorSpaceSignature space = cmsGetColorSpace(ref);
    const cmsUInt32Number fmt =
        space == cmsSigCmykData ? TYPE_CMYK_DBL : space == cmsSigCmyData ? kCmyDbl : TYPE_RGB_DBL;
    const double scale = space == cmsSigRgbData ? 1.0 : 100.0;  // LittleCMS's double CMY(K) runs 0..100
    const double dev[4] = {c.white[0] * scale, c.white[1] * scale, c.white[2] * scale, c.white[3] * scale};
    const float in[4] = {float(c.white[0]), float(c.white[1]), float(c.white[2]), float(c.white[3])};
    for (int intent : {0, 1, 2}) {
      cmsHTRANSFORM fwd = cmsCreateTransform(ref, fmt, lab, TYPE_Lab_DBL, cmsUInt32Number(intent), cmsFLAGS_NOOPTIMIZE);
      ASSERT_NE(fwd, nullptr);
      cmsCIELab want;
      cmsDoTransform(fwd, dev, &want, 1);
      cmsDeleteTransform(fwd);
      float out[3];
      CSApplyTransform(built.Slot(intent), in, out, 1);
      cmsCIELab got = LabFromPCS(out);
      EXPECT_LE(cmsDeltaE(&got, &want), 0.02) << "intent " << intent << ": " << got.L << " " << got.a << " " << got.b
                                               << " against " << want.L << " " << want.a << " " << want.b;
      if (intent != INTENT_RELATIVE_COLORIMETRIC) continue;
      for (const cmsCIELab& v : {got, want}) {
        EXPECT_NEAR(v.L, 100.0, 0.02);
        EXPECT_NEAR(v.a, 0.0, 0.02);
        EXPECT_NEAR(v.b, 0.0, 0.02);
      }
    }
    cmsCloseProfile(ref);
  }
  cmsCloseProfile(lab);
}

// An sRGB neutral ramp into each built-in CMYK profile by the engine (the
// table-to-table converter) and by LittleCMS, on the same profiles and intent.
// What the engine's CMYK prints (read back to Lab by LittleCMS) matches what
// LittleCMS's CMYK prints. Read back by the engine's own forward table, the
// ramp stays within 0.2: the residue is the two interpolations of the 9-point
// forward grids between nodes (a 4-D simplex here, LittleCMS a tetrahedron
// with the first input linear), up to 0.17 in the middle greys.
TEST(BuiltinPCS, NeutralRampThroughCMYKMatchesLittleCMS) {
  Bytes srgb = SaveProfile(cmsCreate_sRGBProfile());
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE rgbRef = cmsOpenProfileFromMem(srgb.data(), cmsUInt32Number(srgb.size()));
  for (int index : {2, 5, 6}) {
    SCOPED_TRACE(kRMBuiltinData[index].name);
    Bytes b = Embedded(index);
    CcmEnv env;
    Built src(env, srgb), dst(env, b);
    ASSERT_EQ(src.rc, 0);
    ASSERT_EQ(dst.rc, 0);
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    cmsHTRANSFORM toCmyk = cmsCreateTransform(rgbRef, TYPE_RGB_DBL, cmyk, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                              cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(cmyk, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(toCmyk, nullptr);
    ASSERT_NE(toLab, nullptr);
    for (int level = 0; level <= 256; level += 32) {
      const double v = std::min(level, 255) / 255.0;
      const double rgb[3] = {v, v, v};
      double dev[4];
      cmsCIELab want;
      cmsDoTransform(toCmyk, rgb, dev, 1);
      cmsDoTransform(toLab, dev, &want, 1);
      const float in[3] = {float(v), float(v), float(v)};
      float ours[4], pcs[3];
      ASSERT_EQ(
          RMBuiltinConvert(RM_CLASS_SRC_TABLE, RM_CLASS_DST_TABLE, src.Slot(kRelFwd), dst.Slot(kRelRev), in, ours),
          RM_OK);
      const double oursDev[4] = {ours[0] * 100.0, ours[1] * 100.0, ours[2] * 100.0, ours[3] * 100.0};
      cmsCIELab printed;
      cmsDoTransform(toLab, oursDev, &printed, 1);
      EXPECT_LE(cmsDeltaE(&printed, &want), 0.01)
          << "level " << level << ": " << printed.L << " " << printed.a << " " << printed.b << " against " << want.L
          << " " << want.a << " " << want.b;
      CSApplyTransform(dst.Slot(kRelFwd), ours, pcs, 1);
      const cmsCIELab back = LabFromPCS(pcs);
      EXPECT_LE(cmsDeltaE(&back, &want), 0.2)
          << "level " << level << ": " << back.L << " " << back.a << " " << back.b << " against " << want.L << " "
          << want.a << " " << want.b;
    }
    cmsDeleteTransform(toCmyk);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(cmyk);
  }
  cmsCloseProfile(rgbRef);
  cmsCloseProfile(lab);
}

// Both built-in grey profiles (XYZ and Lab PCS) give a* = b* = 0 at every
// level and every intent, and L* as LittleCMS reads the same bytes.
TEST(BuiltinPCS, GreyProfilesAreNeutral) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  for (int index : {0, 3}) {
    SCOPED_TRACE(kRMBuiltinData[index].name);
    Bytes b = Embedded(index);
    CcmEnv env;
    Built built(env, b);
    ASSERT_EQ(built.rc, 0);
    cmsHPROFILE ref = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    cmsHTRANSFORM fwd =
        cmsCreateTransform(ref, TYPE_GRAY_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(fwd, nullptr);
    const bool xyzPcs = cmsGetPCS(ref) == cmsSigXYZData;
    for (int slot : {0, 1, 2, 3}) {
      for (int level = 0; level < 256; ++level) {
        const float g = float(level / 255.0);
        float out[3];
        CSApplyTransform(built.Slot(slot), &g, out, 1);
        const cmsCIELab got = LabFromForward(out, xyzPcs);
        ASSERT_NEAR(got.a, 0.0, 0.01) << "slot " << slot << " level " << level;
        ASSERT_NEAR(got.b, 0.0, 0.01) << "slot " << slot << " level " << level;
        if (slot != 1) continue;
        const double gd = level / 255.0;
        cmsCIELab want;
        cmsDoTransform(fwd, &gd, &want, 1);
        ASSERT_NEAR(want.a, 0.0, 0.01) << level;
        ASSERT_NEAR(want.b, 0.0, 0.01) << level;
        ASSERT_NEAR(got.L, want.L, 0.05) << level;
      }
    }
    cmsDeleteTransform(fwd);
    cmsCloseProfile(ref);
  }
  cmsCloseProfile(lab);
}
