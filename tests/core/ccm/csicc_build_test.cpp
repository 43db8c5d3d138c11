/*
 * Checks how ICC profiles are built into eight transform slots, 0 to 3 forward and 4 to 7 reverse,
 * one per rendering intent, where intents may share a record. The first tests pin return codes,
 * sharing, stage contents, error paths and memory cleanup on generated and installed profiles; the
 * numeric ones compare results with LittleCMS, through whole transforms and through single tag
 * pipelines. A Built depends on its CcmEnv and holds blocks from it, so it must end before a test
 * expects the block count to be zero. Random inputs come from generators with fixed seeds, so a
 * failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "tests/core/ccm/icctest.h"

namespace {

const double kGamma22[3] = {2.2, 2.2, 2.2};

Bytes MonitorRGB(bool a2b0 = false, bool b2a0 = false, const double* gamma = kGamma22) {
  return GenMatrixTRC(cmsSigDisplayClass, 2.1, gamma, *cmsD50_xyY(), a2b0, b2a0);
}

// Header field patch (big-endian) that also clears the profile ID.
Bytes Patched(Bytes b, size_t off, uint32_t value) {
  PutBE32(b, off, value);
  // The ID occupies header bytes 84 to 99 and is a digest of the profile, so the old one would no
  // longer match after the edit.
  std::memset(b.data() + 84, 0, 16);
  return b;
}

Bytes WithMediaWhite(Bytes b, double x, double y, double z) {
  std::vector<TagRef> tags = TagDirectory(b);
  const TagRef* t = FindTag(tags, CSSig("wtpt"));
  EXPECT_NE(t, nullptr);
  // The failure is already recorded; returning the profile unchanged avoids a null dereference
  // below.
  if (!t) return b;
  // XYZ tag data starts with a type signature and four reserved bytes, so X sits at offset 8.
  // Components are signed 16.16 fixed point: 0.95 becomes 62259. The int32_t step keeps the
  // two's-complement bits of a negative component.
  PutBE32(b, t->offset + 8, uint32_t(int32_t(std::lround(x * 65536))));
  PutBE32(b, t->offset + 12, uint32_t(int32_t(std::lround(y * 65536))));
  PutBE32(b, t->offset + 16, uint32_t(int32_t(std::lround(z * 65536))));
  std::memset(b.data() + 84, 0, 16);
  return b;
}

// Gives the first stage of that kind in pipeline order, or null when the space has none, so
// callers check the result where a missing stage should fail the test cleanly.
const CSStage* FindStage(const CSSpace* s, int32_t kind) {
  for (int i = 0; i < s->stageCount; ++i)
    if (s->stages[i]->kind == kind) return s->stages[i];
  return nullptr;
}

// Turns the builder into text so that a failed comparison prints a readable name. Null gives
// "none", and a builder outside the three compared here gives "other".
std::string BuilderName(CSICCBuilder b) {
  if (b == CSICCBuildGray) return "gray";
  if (b == CSICCBuildMatrixTRC) return "matrix/TRC";
  if (b == CSICCBuildLUT) return "LUT";
  return b ? "other" : "none";
}

}  // namespace

// ---- build outcomes of the edge list ----

TEST(ICCBuild, OutcomeTable) {
  // A gamma of 1.0 is an identity curve, so red and green need no curve work and blue alone does.
  const double blueOnly[3] = {1.0, 1.0, 2.2};
  // Serves two rows: once as generated, and once with its connection space, header offset 20,
  // patched to XYZ, which must be refused.
  Bytes v4Matrix = GenPrinterV4Matrix();
  struct Case {
    const char* what;
    Bytes profile;
    // Zero means the build succeeded. The rows with a negative code expect no records in either
    // direction, but success does not imply both: a scanner profile without B2A builds with an
    // empty reverse side.
    int rc;
    int forward, reverse;  // distinct records per direction
  } cases[] = {
      {"monitor sRGB-like", MonitorRGB(), 0, 2, 2},
      {"monitor sRGB (LittleCMS v4, para curves)", SaveProfile(cmsCreate_sRGBProfile()), 0, 2, 2},
      {"printer CMYK mft2", GenPrinterCMYK(9, false, false), 0, 4, 4},
      {"printer CMYK mft1", GenPrinterCMYK(9, true, false), 0, 4, 4},
      {"printer CMYK mAB/mBA", GenPrinterCMYK(9, false, false, 4.3), 0, 4, 4},
      {"printer CMYK, A2B1 linked to A2B0", GenPrinterCMYK(9, false, true), 0, 3, 3},
      {"printer RGB v4 without CLUT", v4Matrix, 0, 2, 2},
      {"printer RGB/XYZ", Patched(v4Matrix, 20, CSSig("XYZ ")), -13, 0, 0},
      {"printer RGB without A2B0", GenMatrixTRC(cmsSigOutputClass, 2.1, kGamma22, *cmsD50_xyY(), false, false), -7,
       0, 0},
      {"printer GRAY/Lab", GenGray(cmsSigOutputClass, cmsSigLabData, 1.8), 0, 2, 2},
      {"scanner GRAY", GenGray(cmsSigInputClass, cmsSigXYZData, 1.8), 0, 2, 2},
      {"scanner RGB LUT without B2A", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false), 0, 2, 0},
      {"scanner CMYK with B2A", GenLutProfile(cmsSigInputClass, cmsSigCmykData, true), -7, 0, 0},
      {"scanner CMYK without B2A", GenLutProfile(cmsSigInputClass, cmsSigCmykData, false), 0, 2, 0},
      {"monitor LUT without B2A", MonitorRGB(true, false), -7, 0, 0},
      {"monitor with A2B0 and B2A0", MonitorRGB(true, true), 0, 2, 2},
      {"named-colour class", Patched(MonitorRGB(), 12, CSSig("nmcl")), -7, 0, 0},
      {"abstract class", Patched(MonitorRGB(), 12, CSSig("abst")), -7, 0, 0},
      {"header intent 4", Patched(MonitorRGB(), 64, 4), -3, 0, 0},
      {"only the blue TRC non-identity", MonitorRGB(false, false, blueOnly), 0, 2, 2},
  };
  for (Case& c : cases) {
    // A fresh environment per row keeps a leak in one profile from showing up in the count of the
    // next. The inner block ends the Built before that count is read.
    CcmEnv env;
    {
      Built b(env, c.profile);
      EXPECT_EQ(b.rc, c.rc) << c.what;
      EXPECT_EQ(b.Distinct(0), c.forward) << c.what;
      EXPECT_EQ(b.Distinct(4), c.reverse) << c.what;
      if (b.rc == 0) {
        // This entry point reports failure as 0, whereas the Reason variant returns 0 for success
        // and a negative code for failure.
        EXPECT_EQ(CSICCBuildTransforms(nullptr), 0);
      }
    }
    EXPECT_EQ(env.BlocksInUse(), 0u) << c.what;
  }
}

TEST(ICCBuild, SharedRecordsFollowTheIntentMap) {
  CcmEnv env;
  // A2B1 points at the same tag data as A2B0 here, so slots 0 and 1 must share one record; that is
  // why the outcome table expects three forward records for this profile instead of four.
  Bytes linked = GenPrinterCMYK(9, false, true);
  Built b(env, linked);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.Slot(0), b.Slot(1));
  EXPECT_NE(b.Slot(1), b.Slot(3));  // absolute colorimetric is always its own
  EXPECT_NE(b.Slot(2), b.Slot(0));
  // Stops the test on an empty slot, since the checks below dereference the slots.
  for (int i = 0; i < 8; ++i) ASSERT_NE(b.Slot(i), nullptr) << i;
  // The intent number a record carries for each slot, which is not the slot index: slot 1 has 4
  // and slot 2 has 5.
  static const int kIntent[4] = {6, 4, 5, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.Slot(4 + i)->direction, 1);
    // Reverse records run from the three connection space channels to the four CMYK ones.
    EXPECT_EQ(b.Slot(4 + i)->inputChannels, 3);
    EXPECT_EQ(b.Slot(4 + i)->outputChannels, 4);
    EXPECT_EQ(b.Slot(4 + i)->outputFamily, 36);
    // Slot 0 is slot 1's record in this profile, so it carries 4 and not the 6 listed for it.
    if (i != 0) {
      EXPECT_EQ(b.Slot(i)->intent, kIntent[i]);
    }
  }
  // The matrix/TRC monitor: intents 0 to 2 share the record built with intent 2.
  Bytes mon = MonitorRGB();
  Built m(env, mon);
  ASSERT_EQ(m.rc, 0);
  EXPECT_EQ(m.Slot(0), m.Slot(2));
  EXPECT_EQ(m.Slot(1), m.Slot(2));
  // 5 is the number kIntent gives for slot 2, which shows which intent the shared record was built
  // with.
  EXPECT_EQ(m.Slot(2)->intent, 5);
  EXPECT_EQ(m.Slot(3)->intent, 3);
  EXPECT_EQ(m.Slot(4), m.Slot(6));
}

TEST(ICCBuild, StagesLaidDown) {
  CcmEnv env;
  // Only the blue TRC is a curve: the curve stage keeps red and green empty.
  const double blueOnly[3] = {1.0, 1.0, 2.2};
  Bytes blue = MonitorRGB(false, false, blueOnly);
  {
    Built b(env, blue);
    ASSERT_EQ(b.rc, 0);
    const CSStage* st = FindStage(b.Slot(0), CS_STAGE_INPUT_CURVES);
    ASSERT_NE(st, nullptr);
    // The stage's data is an array with one curve per channel, in the order red, green, blue.
    auto* c = static_cast<const CSCurve*>(st->data);
    EXPECT_EQ(c[0].kind, 0);
    EXPECT_EQ(c[1].kind, 0);
    EXPECT_EQ(c[2].kind, 1);
    ASSERT_NE(FindStage(b.Slot(0), CS_STAGE_MATRIX), nullptr);
  }
  // A v2 gamma curv of 0x0233: gamma 2.19921875.
  Bytes mon = MonitorRGB();
  {
    Built b(env, mon);
    ASSERT_EQ(b.rc, 0);
    auto* c = static_cast<const CSCurve*>(FindStage(b.Slot(0), CS_STAGE_INPUT_CURVES)->data);
    ASSERT_EQ(c[0].kind, 1);
    // A single entry means the table holds a gamma, not samples.
    ASSERT_EQ(c[0].sampled.count, 1u);
    // The entry is 8.8 fixed point: 2.2 * 256 = 563.2 is cut to 563, or 0x0233, and 563 / 256 =
    // 2.19921875.
    EXPECT_EQ(static_cast<const uint16_t*>(c[0].sampled.table)[0], 0x0233);
    float v = 0.5f;
    // Input and output are the same variable, so this also covers applying curves in place.
    CSApplyCurves(&v, &v, c, 1);
    EXPECT_FLOAT_EQ(v, std::pow(0.5f, 2.19921875f));
  }
  // The reverse gray curve holds 65535 entries after the gray vector.
  Bytes gray = GenGray(cmsSigInputClass, cmsSigXYZData, 1.8);
  {
    Built b(env, gray);
    ASSERT_EQ(b.rc, 0);
    const CSSpace* r = b.Slot(4);
    // The order matters in reverse: the gray stage first reduces XYZ to one value, then the output
    // curve maps that value to the device.
    ASSERT_EQ(r->stageCount, 2);
    EXPECT_EQ(r->stages[0]->kind, CS_STAGE_GRAY);
    ASSERT_EQ(r->stages[1]->kind, CS_STAGE_OUTPUT_CURVES);
    EXPECT_EQ(static_cast<const CSCurve*>(r->stages[1]->data)[0].sampled.count, 65535u);
    // Forward and back give the gray value again.
    for (float g : {0.1f, 0.5f, 0.9f}) {
      float xyz[3], back;
      CSApplyTransform(b.Slot(0), &g, xyz, 1);
      CSApplyTransform(b.Slot(4), xyz, &back, 1);
      EXPECT_NEAR(back, g, 2e-4);
    }
  }
  // A printer GRAY/Lab profile goes to the gray builder: v becomes (v, 0.5, 0.5) before its curve.
  Bytes grayLab = GenGray(cmsSigOutputClass, cmsSigLabData, 1.0);
  {
    Built b(env, grayLab);
    ASSERT_EQ(b.rc, 0);
    float in = 0.4f, out[3];
    CSApplyTransform(b.Slot(0), &in, out, 1);
    const cmsCIELab lab = LabFromPCS(out);
    EXPECT_NEAR(lab.L, 40.0, 1e-4);
    EXPECT_NEAR(lab.a, 0.0, 1e-4);  // neutral
    EXPECT_NEAR(lab.b, 0.0, 1e-4);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(ICCBuild, AbsoluteColorimetricDiagonal) {
  CcmEnv env;
  // The absolute intent scales each XYZ component by media white over D50. With D50 near (0.9642,
  // 1, 0.8249) the factors are about 0.985, 1 and 1.32.
  const float want[3] = {0.95f / CS_D50[0], 1.0f / CS_D50[1], 1.09f / CS_D50[2]};
  struct Case {
    const char* what;
    Bytes profile;
    // The scale on the matrix diagonal before the white ratio is applied. For the XYZ table it is
    // 65535 / 32768, the XYZ value that a full 16-bit code stands for; a matrix profile needs no
    // such scale.
    float base;
  } cases[] = {
      {"matrix/TRC", WithMediaWhite(MonitorRGB(), 0.95, 1.0, 1.09), 1.0f},
      {"XYZ-PCS LUT", WithMediaWhite(MonitorRGB(true, true), 0.95, 1.0, 1.09), 1.999969482421875f},
  };
  for (Case& c : cases) {
    Built b(env, c.profile);
    ASSERT_EQ(b.rc, 0) << c.what;
    const float* m = b.Slot(3)->pcsMatrix;
    // Elements 0, 4 and 8 are the diagonal of the 3x3 matrix.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[4 * k], c.base * want[k], 1e-4) << c.what << ' ' << k;
    EXPECT_EQ(m[1], 0.0f);
    // The relative record of the same profile must hold the bare scale, which proves that the
    // white ratio goes into the absolute record alone.
    const float* rel = b.Slot(1)->pcsMatrix;
    EXPECT_FLOAT_EQ(rel[0], c.base) << c.what;
    EXPECT_FLOAT_EQ(rel[8], c.base) << c.what;
    // Going in reverse the ratios are inverted, so absolute XYZ maps back.
    const float* r = b.Slot(7)->pcsMatrix;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[4 * k] * m[4 * k], 1.0f, 1e-4) << c.what << ' ' << k;
  }
}

TEST(ICCBuild, SourceAndDelivery) {
  CcmEnv env;
  Bytes mon = MonitorRGB();
  // No owner, no memory context, no source.
  RMProfileSource src;
  RMMemorySourceInit(&src, nullptr, mon.data(), uint32_t(mon.size()));
  EXPECT_EQ(CSICCBuildTransformsReason(&src), -1);
  // A named source that cannot be opened.
  RMProfileSource named{};
  named.kind = RM_SOURCE_NAMED;
  named.owner = &env.state;
  named.open = [](RMProfileSource*) { return -16; };
  // The code returned by the open callback must reach the caller unchanged, while the plain entry
  // point on the next line reduces it to 0.
  EXPECT_EQ(CSICCBuildTransformsReason(&named), -16);
  EXPECT_EQ(CSICCBuildTransforms(&named), 0);
  // Without a buffer callback nothing is delivered and nothing is kept.
  RMMemorySourceInit(&src, &env.state, mon.data(), uint32_t(mon.size()));
  src.bufferCallback = nullptr;
  // A missing callback is not an error: the build reports success and the buffer stays null.
  EXPECT_EQ(CSICCBuildTransforms(&src), 1);
  EXPECT_EQ(src.buffer, nullptr);
  // A buffer descriptor of another kind refuses the table.
  RMMemorySourceInit(&src, &env.state, mon.data(), uint32_t(mon.size()));
  src.bufferKind = 1;
  EXPECT_EQ(CSICCBuildTransformsReason(&src), -16);
  EXPECT_EQ(src.buffer, nullptr);
  // The memory reader: begin and end do nothing, an empty delivery is refused.
  void* none = nullptr;
  EXPECT_EQ(RMMemoryProfileReader(&src, 0, nullptr), 0);
  EXPECT_EQ(RMMemoryProfileReader(&src, 1, &none), -16);
  // Covers the cases above together: neither a refused nor an undelivered table may leave blocks
  // behind.
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// For each profile, the number of allocations allowed before failure grows by one until a build
// succeeds. Each allocation the build makes therefore fails in some round, and after each round
// the heap must be empty again. The three profiles take the matrix, mft2 and mAB/mBA paths.
TEST(ICCBuild, AllocationFailuresLeakNothing) {
  CcmEnv env;
  Bytes profiles[] = {MonitorRGB(), GenPrinterCMYK(9, false, false), GenPrinterCMYK(5, false, false, 4.3)};
  for (Bytes& p : profiles) {
    for (long n = 0;; ++n) {
      KeshHeapFailAfter(env.heap, n);
      int rc;
      {
        Built b(env, p);
        // Copied out because the Built must be gone before the blocks are counted.
        rc = b.rc;
      }
      // Switches the failure off again before anything else uses the heap.
      KeshHeapFailAfter(env.heap, -1);
      ASSERT_EQ(env.BlocksInUse(), 0u) << "after " << n << " allocations";
      // Comes after the leak check, so the successful round is checked too.
      if (rc == 0) break;
      // Ends the loop with a failure if a build does not succeed however many allocations it is
      // allowed.
      ASSERT_LT(n, 2000);
    }
  }
}

// ---- the fixture table ----

namespace {

// What one installed profile must give. A null tmpl means that neither the template nor the
// builder name is checked; the return code and the record counts still are.
struct Expected {
  int rc;
  const char* tmpl;
  const char* builder;
  int forward, reverse;
};

// By file name; anything not listed is a matrix/TRC display profile.
const std::map<std::string, Expected> kFixtureOutcomes = {
    {"Crayons.icc", {-7, nullptr, nullptr, 0, 0}},
    {"x11-colors.icc", {-7, nullptr, nullptr, 0, 0}},
    {"CineLogCurve.icc", {-7, nullptr, nullptr, 0, 0}},
    {"LCMSLABI.ICM", {-7, nullptr, nullptr, 0, 0}},
    {"LCMSXYZI.ICM", {-7, nullptr, nullptr, 0, 0}},
    {"Gray.icc", {0, "Display1TRCTagInfo", "gray", 2, 2}},
    {"Gray-CIE_L.icc", {0, "Display1TRCTagInfo", "gray", 2, 2}},
    {"ITULab.icc", {0, "ColorSpaceTagInfo", "LUT", 2, 2}},
};
const Expected kDisplay = {0, "Display3TRCTagInfo", "matrix/TRC", 2, 2};

}  // namespace

// Each installed profile goes through three checks: its header and tag list against LittleCMS, the
// template and builder picked for it, and the outcome of the full build.
TEST(ICCBuild, DebianFixtureTable) {
  std::vector<std::string> files;
  for (const char* pkg : {"colord-data", "icc-profiles-free"}) {
    auto f = PackageProfiles(pkg);
    KESH_NEED_PROFILES(f, pkg);
    files.insert(files.end(), f.begin(), f.end());
  }
  for (const std::string& f : files) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = f.substr(f.rfind('/') + 1);
    auto it = kFixtureOutcomes.find(base);
    const Expected& want = it != kFixtureOutcomes.end() ? it->second : kDisplay;
    Bytes b = ReadFile(f);
    CcmEnv env;
    {
      // Header fields and tag list as LittleCMS reads them.
      cmsHPROFILE ref = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
      ASSERT_NE(ref, nullptr) << f;
      RMProfileSource src;
      RMMemorySourceInit(&src, &env.state, b.data(), uint32_t(b.size()));
      CSICCHeader h;
      ASSERT_EQ(CSICCReadHeader(&src, 0, &h), 0) << f;
      EXPECT_EQ(h.deviceClass, uint32_t(cmsGetDeviceClass(ref))) << f;
      EXPECT_EQ(h.colorSpace, uint32_t(cmsGetColorSpace(ref))) << f;
      EXPECT_EQ(h.pcs, uint32_t(cmsGetPCS(ref))) << f;
      // LittleCMS keeps the major, minor and bug-fix digits only.
      EXPECT_EQ(h.version & 0xFFFF0000u, cmsGetEncodedICCversion(ref) & 0xFFFF0000u) << f;
      EXPECT_LE(CSICCValidateHeader(&h, uint32_t(b.size())), 1) << f;
      CSICCTagEntry* e;
      uint32_t n;
      ASSERT_EQ(CSICCReadTagTable(&src, &e, &n), 0) << f;
      // The counts must agree before the loop below compares the two tag lists index by index.
      ASSERT_EQ(int(n), cmsGetTagCount(ref)) << f;
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(e[i].signature, uint32_t(cmsGetTagSignature(ref, i))) << f;
      // The table belongs to the caller and comes from the counted heap, so leaving it would break
      // the block count at the end.
      CoreFree(e);
      cmsCloseProfile(ref);

      // Printer profiles are parsed for the reverse kind and other classes for the forward kind,
      // both with the intent named in the header.
      int32_t firstKind = h.deviceClass == CSSig("prtr") ? CS_KIND_REVERSE : CS_KIND_FORWARD;
      Parsed p(env, b, firstKind, int(h.intent));
      if (want.tmpl) {
        ASSERT_NE(p.tmpl, nullptr) << f;
        EXPECT_STREQ(p.tmpl->name, want.tmpl) << f;
        EXPECT_EQ(BuilderName(p.tmpl->builder), want.builder) << f;
      }
      Built built(env, b);
      EXPECT_EQ(built.rc, want.rc) << f;
      EXPECT_EQ(built.Distinct(0), want.forward) << f;
      EXPECT_EQ(built.Distinct(4), want.reverse) << f;
    }
    EXPECT_EQ(env.BlocksInUse(), 0u) << f;
  }
}

// ---- numeric agreement with LittleCMS ----

namespace {

// The profile as LittleCMS should see it: negative colorant components zeroed,
// as the engine reads them.
Bytes ZeroNegativeColorants(Bytes b) {
  std::vector<TagRef> tags = TagDirectory(b);
  for (uint32_t sig : {CSSig("rXYZ"), CSSig("gXYZ"), CSSig("bXYZ")}) {
    const TagRef* t = FindTag(tags, sig);
    // A profile may lack these tags, and is then returned as it came.
    if (!t) continue;
    // X, Y and Z lie at offsets 8, 12 and 16 of the tag. They are read unsigned, so the cast to
    // int32_t is what reveals a negative one. Overwriting in place moves no tag, so the directory
    // stays valid.
    for (int k = 0; k < 3; ++k)
      if (int32_t(GetBE32(b, t->offset + 8 + 4 * k)) < 0) PutBE32(b, t->offset + 8 + 4 * k, 0);
  }
  return b;
}

// Pure-gamma para curves become 8.8 gammas in the engine (truncated); the
// reference gets the same gamma.
Bytes TruncateParaGammas(Bytes b) {
  std::vector<TagRef> tags = TagDirectory(b);
  for (uint32_t sig : {CSSig("rTRC"), CSSig("gTRC"), CSSig("bTRC"), CSSig("kTRC")}) {
    const TagRef* t = FindTag(tags, sig);
    // The upper half of the word at offset 8 is the function type. Type 0 is a plain power with
    // its gamma at offset 12; other types have more parameters and are left alone.
    if (!t || GetBE32(b, t->offset) != CSSig("para") || (GetBE32(b, t->offset + 8) >> 16) != 0) continue;
    int32_t g = int32_t(GetBE32(b, t->offset + 12));
    // 2.2 is stored as 144179 in 16.16; times 256 that is 563.2, cut to 563, and 563 * 256 =
    // 144128 is written back, which is 2.19921875.
    int32_t g88 = int32_t(float(g / 65536.0) * 256.0f);
    PutBE32(b, t->offset + 12, uint32_t(g88 * 256));
  }
  return b;
}

}  // namespace

TEST(ICCNumeric, MatrixTRCAgainstLittleCMS) {
  std::vector<Bytes> profiles;
  for (const std::string& f : PackageProfiles("colord-data")) profiles.push_back(ReadFile(f));
  KESH_NEED_PROFILES(profiles, "colord-data");
  // Added after the check above, so the generated profiles cannot stand in for missing installed
  // ones.
  profiles.push_back(MonitorRGB());
  profiles.push_back(SaveProfile(cmsCreate_sRGBProfile()));
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int checked = 0;
  for (Bytes& b : profiles) {
    // The size test comes first because the fields at 16 (colour space) and 12 (class) lie in the
    // 128-byte header.
    if (b.size() < 128 || GetBE32(b, 16) != CSSig("RGB ") || GetBE32(b, 12) != CSSig("mntr")) continue;
    if (!FindTag(TagDirectory(b), CSSig("rTRC"))) continue;
    CcmEnv env;
    Built built(env, b);
    ASSERT_EQ(built.rc, 0);
    // LittleCMS gets the adjusted copy while the engine was built from the untouched profile, so
    // the engine's own handling of these values is under test.
    Bytes refBytes = TruncateParaGammas(ZeroNegativeColorants(b));
    cmsHPROFILE ref = cmsOpenProfileFromMem(refBytes.data(), cmsUInt32Number(refBytes.size()));
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // Header byte 8 holds the major version.
    bool v4 = b[8] >= 4;
    for (int intent : {0, 1, 2, 3}) {
      if (intent == 3 && !v4) continue;  // LittleCMS takes D50 as a v2 display's media white
      cmsHTRANSFORM fwd = cmsCreateTransform(ref, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, intent, cmsFLAGS_NOOPTIMIZE);
      cmsHTRANSFORM rev = cmsCreateTransform(xyz, TYPE_XYZ_DBL, ref, TYPE_RGB_DBL, intent, cmsFLAGS_NOOPTIMIZE);
      ASSERT_NE(fwd, nullptr);
      ASSERT_NE(rev, nullptr);
      for (int n = 0; n < 300; ++n) {
        double rgb[3] = {u(rng), u(rng), u(rng)}, x[3], back[3];
        cmsDoTransform(fwd, rgb, x, 1);
        float in[3] = {float(rgb[0]), float(rgb[1]), float(rgb[2])}, out[3];
        CSApplyTransform(built.Slot(intent), in, out, 1);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(out[k], x[k], 1e-4) << "intent " << intent << " k " << k;
        // Reverse: the device answer, taken forward again, gives the XYZ back
        // at 16-bit precision (device values themselves are steep near black).
        cmsDoTransform(rev, x, back, 1);
        // The reverse input is LittleCMS's own forward result, so it is a colour the device can
        // produce and no clipping enters the comparison.
        float xf[3] = {float(x[0]), float(x[1]), float(x[2])}, dev[3];
        CSApplyTransform(built.Slot(4 + intent), xf, dev, 1);
        double devD[3] = {dev[0], dev[1], dev[2]}, again[3];
        cmsDoTransform(fwd, devD, again, 1);
        for (int k = 0; k < 3; ++k) {
          ASSERT_NEAR(again[k], x[k], 3.0 / 65535) << "reverse intent " << intent << " k " << k;
          // Near black a small XYZ error becomes a large device error: at gamma 2.2 a device value
          // of 0.05 is about 0.0014 in linear light. Device values are therefore compared above
          // that, and the XYZ round trip covers the rest.
          if (back[k] > 0.05) {
            ASSERT_NEAR(dev[k], back[k], 2e-3) << "reverse intent " << intent << " k " << k;
          }
        }
      }
      cmsDeleteTransform(fwd);
      cmsDeleteTransform(rev);
    }
    cmsCloseProfile(xyz);
    cmsCloseProfile(ref);
    ++checked;
  }
  // Without this the filters at the top of the loop could skip nearly everything and the test
  // would still pass.
  EXPECT_GT(checked, 20);
}

TEST(ICCNumeric, LabLUTProfilesAgainstLittleCMS) {
  // LittleCMS interpolates four inputs tetrahedrally on the first three and
  // linearly along the fourth, and reverse tables with a Lab PCS trilinearly;
  // the engine is simplex throughout. The schemes agree where the extra inputs
  // sit on grid nodes, which is where they are compared.
  struct Case {
    const char* what;
    Bytes profile;
    // Grid points per table axis, used to place inputs on nodes; 0 means there is no table and
    // inputs may fall anywhere.
    int grid;
  } cases[] = {
      {"printer CMYK mft2 (legacy 16-bit Lab)", GenPrinterCMYK(17, false, false), 17},
      {"printer CMYK mft1", GenPrinterCMYK(17, true, false), 17},
      {"printer CMYK mAB/mBA", GenPrinterCMYK(17, false, false, 4.3), 17},
      {"printer RGB matrix and offsets", GenPrinterV4Matrix(), 0},
      {"scanner RGB LUT", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false), 17},
  };
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  for (Case& c : cases) {
    CcmEnv env;
    Built built(env, c.profile);
    ASSERT_EQ(built.rc, 0) << c.what;
    cmsHPROFILE ref = cmsOpenProfileFromMem(c.profile.data(), cmsUInt32Number(c.profile.size()));
    const bool cmyk = cmsGetColorSpace(ref) == cmsSigCmykData;
    const int n = cmyk ? 4 : 3;
    // Tells how the 16-bit codes of the reverse table stand for Lab, which the reverse check needs
    // to aim at its grid nodes.
    const bool legacy = HoldsLegacyLab(c.profile, CSSig("B2A1"));
    cmsUInt32Number devFmt = cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL;
    const double scale = cmyk ? 100.0 : 1.0;  // LittleCMS's double CMYK runs 0..100
    cmsHTRANSFORM fwd = cmsCreateTransform(ref, devFmt, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOOPTIMIZE);
    // A scanner profile without B2A has no reverse record, so no reference is made and the loop
    // skips the reverse part.
    cmsHTRANSFORM rev = built.Slot(5) ? cmsCreateTransform(lab, TYPE_Lab_DBL, ref, devFmt, INTENT_RELATIVE_COLORIMETRIC,
                                                           cmsFLAGS_NOOPTIMIZE)
                                      : nullptr;
    ASSERT_NE(fwd, nullptr);
    // For a grid of 17 this picks one of 0, 1/16, 2/16 up to 1; without a grid it picks a value
    // between 0 and 1.
    auto node = [&] { return c.grid ? double(rng() % c.grid) / (c.grid - 1) : u(rng); };
    double worstF = 0, worstR = 0;
    for (int k = 0; k < 400; ++k) {
      // LittleCMS's linear input of four is the first one.
    double d[4] = {c.grid && cmyk ? double(rng() % c.grid) / (c.grid - 1) : u(rng), u(rng), u(rng), u(rng) * 0.5};
      // Both sides get the same colour: LittleCMS in its own scale, the engine as 0 to 1. For RGB
      // the fourth value goes unused.
      double dl[4] = {d[0] * scale, d[1] * scale, d[2] * scale, d[3] * scale};
      cmsCIELab want;
      cmsDoTransform(fwd, dl, &want, 1);
      float in[4] = {float(d[0]), float(d[1]), float(d[2]), float(d[3])}, out[3];
      CSApplyTransform(built.Slot(1), in, out, 1);
      cmsCIELab got = LabFromPCS(out);
      worstF = std::max(worstF, cmsDeltaE(&got, &want));
      if (!rev) continue;
      // Reverse, at PCS values on the grid (what the table sees, in its own
      // encoding).
      const cmsUInt16Number code[3] = {cmsUInt16Number(std::lround(node() * 65535)),
                                       cmsUInt16Number(std::lround(node() * 65535)),
                                       cmsUInt16Number(std::lround(node() * 65535))};
      // The code is decoded in the table's own encoding, so the Lab colour given to both sides
      // lands on a node again when it is encoded for the lookup.
      cmsCIELab labIn = LabFromTableCode(code, legacy);
      float pcs[3];
      PCSFromLab(labIn, pcs);
      double refDev[4];
      cmsDoTransform(rev, &labIn, refDev, 1);
      float dev[4];
      CSApplyTransform(built.Slot(5), pcs, dev, 1);
      // Only where LittleCMS's answer lies inside the device range.
      bool inRange = true;
      for (int i = 0; i < n; ++i) inRange = inRange && refDev[i] >= 0 && refDev[i] <= scale;
      if (!inRange) continue;
      double ours[4] = {};
      // The engine may return values slightly outside the device range; they are cut to it before
      // being taken forward.
      for (int i = 0; i < n; ++i) ours[i] = std::min(scale, std::max(0.0, dev[i] * scale));
      cmsCIELab a, b;
      // Both device answers go through the same forward transform and are compared as colours, so
      // a device difference counts by how far it shifts the colour.
      cmsDoTransform(fwd, ours, &a, 1);
      cmsDoTransform(fwd, refDev, &b, 1);
      worstR = std::max(worstR, cmsDeltaE(&a, &b));
    }
    EXPECT_LE(worstF, 0.01) << c.what;
    EXPECT_LE(worstR, 0.02) << c.what;
    cmsDeleteTransform(fwd);
    if (rev) cmsDeleteTransform(rev);
    cmsCloseProfile(ref);
  }
  cmsCloseProfile(lab);
}

TEST(ICCNumeric, RawLUTStagesAgainstTagPipelines) {
  struct Case {
    const char* what;
    Bytes profile;
    bool nodesOnly;
  } cases[] = {
      {"mft2", GenPrinterCMYK(9, false, false), true},
      {"mft1", GenPrinterCMYK(9, true, false), true},
      {"mAB/mBA", GenPrinterCMYK(9, false, false, 4.3), true},
      {"mAB/mBA without CLUT", GenPrinterV4Matrix(), false},
      {"3-input mft2", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false), false},
  };
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (Case& c : cases) {
    CcmEnv env;
    Built built(env, c.profile);
    ASSERT_EQ(built.rc, 0) << c.what;
    cmsHPROFILE ref = cmsOpenProfileFromMem(c.profile.data(), cmsUInt32Number(c.profile.size()));
    // The pipelines belong to the profile handle: they are not freed here and stay valid until the
    // handle is closed.
    auto* a2b = static_cast<cmsPipeline*>(cmsReadTag(ref, cmsSigAToB0Tag));
    // Null for a profile without the tag, such as the scanner one; the reverse half is then
    // skipped.
    auto* b2a = static_cast<cmsPipeline*>(cmsReadTag(ref, cmsSigBToA0Tag));
    const int n = int(cmsPipelineInputChannels(a2b));
    // Matches the grid sizes the profiles were generated with: 9 for CMYK, 17 for the three-input
    // table.
    const int grid = n == 4 ? 9 : 17;
    const bool legacy = HoldsLegacyLab(c.profile, CSSig("A2B0"));
    for (int k = 0; k < 300; ++k) {
      float in[4];
      if (c.nodesOnly) {
        // Channels with a gamma input curve (1 and 3) sit at their ends, the others on grid nodes.
        for (int i = 0; i < n; ++i) {
          int node = int(rng() % grid);
          // Even channels take steps of 1/8. Odd ones take 0 or 1, which a gamma curve leaves
          // unchanged, so they reach the table on a node as well.
          in[i] = i % 2 == 0 ? node / float(grid - 1) : float(rng() & 1);
        }
      } else {
        for (float& v : in) v = u(rng);
      }
      // On nodes no interpolation is involved and 4e-5, under three 16-bit steps, is enough;
      // between nodes the limit is wider.
      const double tol = c.nodesOnly ? 4e-5 : 2e-4;
      float want[4], got[4];
      cmsPipelineEvalFloat(in, want, a2b);
      CSApplyTransform(built.Slot(1), in, got, 1);
      if (legacy) {
        // The tag's values are legacy Lab codes: compared as the Lab they
        // stand for (the code rounded to 16 bits).
        cmsUInt16Number code[3];
        for (int o = 0; o < 3; ++o) code[o] = cmsUInt16Number(std::lround(want[o] * 65535.0));
        const cmsCIELab w = LabFromTableCode(code, true), g = LabFromPCS(got);
        // The unit tolerance is scaled to the range of each Lab component, plus room for rounding
        // to a code: half a legacy step is about 0.0008 in L* and 0.002 in a* and b*.
        ASSERT_NEAR(g.L, w.L, tol * 100 + 1e-3) << c.what << " fwd L";
        ASSERT_NEAR(g.a, w.a, tol * 255 + 2e-3) << c.what << " fwd a";
        ASSERT_NEAR(g.b, w.b, tol * 255 + 2e-3) << c.what << " fwd b";
      } else {
        for (int o = 0; o < 3; ++o) ASSERT_NEAR(got[o], want[o], tol) << c.what << " fwd " << o;
      }
      if (!b2a || !built.Slot(5)) continue;
      // The table's input: on its grid nodes, or anywhere; the engine is given
      // the Lab colour that input stands for.
      float raw[3] = {u(rng), u(rng), u(rng)};
      if (c.nodesOnly)
        for (float& v : raw) v = float(rng() % grid) / float(grid - 1);
      cmsUInt16Number code[3];
      for (int o = 0; o < 3; ++o) {
        code[o] = cmsUInt16Number(std::lround(raw[o] * 65535.0));
        // The input is rebuilt from its rounded code, so the pipeline and the engine start from
        // exactly the same value.
        raw[o] = float(code[o] / 65535.0);
      }
      float pcs[3];
      PCSFromLab(LabFromTableCode(code, legacy), pcs);
      float wantDev[4], gotDev[4];
      cmsPipelineEvalFloat(raw, wantDev, b2a);
      CSApplyTransform(built.Slot(5), pcs, gotDev, 1);
      // An identity curve passes values outside 0..1 on where LittleCMS's table
      // clamps them: compare device values as they are finally used.
      auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
      for (int o = 0; o < int(cmsPipelineOutputChannels(b2a)); ++o)
        ASSERT_NEAR(clamp(gotDev[o]), clamp(wantDev[o]), c.nodesOnly ? 4e-5 : 2e-4) << c.what << " rev " << o;
    }
    // Must come last, since it also releases the two pipelines used above.
    cmsCloseProfile(ref);
  }
}
