// Conversions: the code and format tables, the built-in converter and
// single colours against LittleCMS, sample runs through cached sampled
// tables (against LittleCMS's 17-point grid), and screens made from
// threshold arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/core/ccm/rmtest.h"

namespace {

// Format takes the bits first and the components second here: 8 bits, four components,
// subtractive.
const DLColorFormat kCMYK8 = Format(8, 4, false);

// The range starts below zero and runs past 254, the highest code used in these tests, so codes
// that neither table knows are compared as well.
TEST(RMTables, ChannelTablesDifferOnlyAtThreeCodes) {
  for (int32_t code = -2; code < 300; ++code) {
    const bool differs = RMCodeChannels(code) != RMCodeChannels2(code);
    // Checked for every code, so a new difference fails just as a lost one does. Code 29 has 3
    // channels in one table and 1 in the other.
    EXPECT_EQ(differs, code == 29 || code == 34 || code == 36) << code;
  }
  EXPECT_EQ(RMCodeChannels(29), 3);
  EXPECT_EQ(RMCodeChannels2(29), 1);
  EXPECT_EQ(RMCodeChannels(45), 0);
}

// The expected words are spelled out field by field. Code 44 at 16 bits has 16 * 4 - 1 = 63 in the
// field at bit 6, the bits of a whole pixel, while code 39 at 4 bits has 3 there, the bits of one
// component. A depth of 3 and the codes 15 and 45 give 0.
TEST(RMTables, FormatsModelsAndEngines) {
  struct Case {
    int32_t code, bits;
    DLColorFormat format;
  } cases[] = {
      {41, 8, 7u | (23u << 6) | 0x2000 | 0x4000 | (2u << 16)},
      {44, 1, 0u | (0u << 6) | (3u << 16)},
      {44, 16, 15u | (63u << 6) | 0x4000 | (3u << 16)},
      {39, 4, 3u | (3u << 6) | 0x2000},
      {41, 3, 0},
      {15, 8, 0},
      {45, 8, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RMFormatFromCode(c.code, c.bits), c.format) << c.code << "/" << c.bits;
  EXPECT_EQ(RMFormatFromSignature(CSSig("CMYK"), 8), RMFormatFromCode(44, 8));
  // By signature, grey comes without the 0x2000 bit, while code 39 has it in the table above. The
  // two lookups are not interchangeable for grey.
  EXPECT_EQ(RMFormatFromSignature(CSSig("GRAY"), 2), 1u | (1u << 6));
  // The signatures with a channel count get the 0x2000 bit, and their pixel field follows the
  // count: 6 * 8 - 1 = 47, 2 * 8 - 1 = 15.
  EXPECT_EQ(RMFormatFromSignature(CSSig("6CLR"), 8), 7u | (47u << 6) | 0x2000 | 0x4000 | (5u << 16));
  EXPECT_EQ(RMFormatFromSignature(CSSig("2CLR"), 8), 7u | (15u << 6) | 0x2000 | 0x4000 | (1u << 16));
  // An unknown signature or depth gives RM_NO_FORMAT, whereas the lookup by code answers 0.
  // Callers must test for the value that fits the function they used.
  EXPECT_EQ(RMFormatFromSignature(CSSig("RGB "), 32), RM_NO_FORMAT);
  EXPECT_EQ(RMFormatFromSignature(CSSig("abcd"), 8), RM_NO_FORMAT);
  // Model and code are two separate numberings of the same formats: additive grey is 1 in both,
  // subtractive grey is model 7 but code 2. The signature ignores the additive bit, so both greys
  // are GRAY. A format that fits none gives 255, 0 and -1.
  struct Model {
    DLColorFormat f;
    int32_t model, code;
    int32_t signature;
  } models[] = {
      {Format(8, 1, true), 1, 1, int32_t(CSSig("GRAY"))}, {Format(8, 1, false), 7, 2, int32_t(CSSig("GRAY"))},
      {Format(8, 3, true), 2, 3, int32_t(CSSig("RGB "))}, {Format(8, 3, false), 3, 4, int32_t(CSSig("CMY "))},
      {Format(8, 4, true), 4, 5, int32_t(CSSig("CMYK"))}, {Format(1, 4, false), 5, 6, int32_t(CSSig("CMYK"))},
      {Format(8, 2, true), 255, 0, -1},                   {RM_NO_FORMAT, 255, 0, -1},
  };
  for (const Model& m : models) {
    EXPECT_EQ(RMModelFromFormat(m.f), m.model);
    EXPECT_EQ(RMModelCode(m.f), m.code);
    EXPECT_EQ(RMSignatureFromFormat(m.f), m.signature);
  }
  // Both arrays are indexed by engine, and 0 and 6 lie outside the valid engines on either side.
  // Engine 5 has a mode but no class.
  const int32_t modes[] = {0, 1, 2, 4, 6, 5, 0};
  const int32_t classes[] = {0, 3, 1, 2, 4, 0, 0};
  for (int32_t e = 0; e <= 6; ++e) {
    EXPECT_EQ(RMModeFromEngine(e), modes[e]);
    EXPECT_EQ(RMEngineClass(e), classes[e]);
    // Mode 0 stands for no mode and is shared by engines 0 and 6, so it cannot be turned back into
    // an engine.
    if (modes[e]) {
      EXPECT_EQ(RMEngineFromMode(modes[e]), e);
    }
  }
  // The channel count is one hexadecimal digit, so F, for fifteen, is the last that ICC defines.
  EXPECT_TRUE(RMIsICCSpaceSignature(CSSig("FCLR")));
  EXPECT_FALSE(RMIsICCSpaceSignature(CSSig("GCLR")));
  EXPECT_EQ(RMKindTableSize(8), 256);
  EXPECT_EQ(RMKindTableSize(9), 96);
  EXPECT_EQ(RMKindTableSize(4), 0);
}

TEST(RMTables, ProfileClassRules) {
  CcmEnv env;
  // The rules read the memory mode through the owner, so env.state can be changed below without
  // touching the source again.
  RMProfileSource ps{};
  ps.owner = &env.state;
  CSICCHeader h{};
  const uint32_t kCRD = 0x43524420, kCSA = 0x43534120, kNOPF = 0x4E4F5046, kNCT = 0x4E435420;
  h.deviceClass = CSSig("prtr");
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kCRD), 0);
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kNCT), -9);
  h.deviceClass = CSSig("mntr");
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kCRD), -9);
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kCSA), 0);
  // The class stays mntr: the same header is refused for kNOPF in mode 1 and allowed in mode 6, so
  // this rule depends on the job and not on the profile.
  env.state.contextKind = 1;
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kNOPF), -9);
  env.state.contextKind = 6;
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, kNOPF), 0);
  // Three kinds of refusal have their own codes: -9 for a class that does not fit, -24 for an
  // unknown request and -21 for a missing source.
  EXPECT_EQ(RMProfileClassAllowed(&ps, &h, 0x41414141), -24);
  EXPECT_EQ(RMProfileClassAllowed(nullptr, &h, kCSA), -21);
}

// ---------------------------------------------------------------------------
// The built-in converter against LittleCMS

struct Lcms {
  // The reference profiles, owned by this object and closed in its destructor. It must not be
  // copied, since both copies would close the same handles. The third, made in the constructor,
  // has the sRGB primaries and white but a linear curve, and serves as scRGB.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
  cmsHPROFILE linear = nullptr;
  Lcms() {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
    // One curve is used for all three channels. The profile keeps its own copy, so the curve is
    // freed once, right after the profile is made.
    cmsToneCurve* c[3] = {lin, lin, lin};
    linear = cmsCreateRGBProfile(&d65, &prim, c);
    cmsFreeToneCurve(lin);
  }
  ~Lcms() {
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    cmsCloseProfile(linear);
  }
  // Converts one pixel. The flags keep LittleCMS from replacing the steps by a sampled grid, so
  // the result can be held to tight tolerances. A failed assertion leaves only this function, and
  // the calling test goes on with its output unset.
  static void Run(cmsHPROFILE a, cmsUInt32Number fa, cmsHPROFILE b, cmsUInt32Number fb, const void* in, void* out,
                  int intent = INTENT_RELATIVE_COLORIMETRIC) {
    cmsHTRANSFORM t = cmsCreateTransform(a, fa, b, fb, intent, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(t, nullptr);
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
  }
};

// Black, white, mid grey and saturated colours. In the dark one, 0.03 and 0.04 lie below the sRGB
// curve's break at 0.04045 and 0.05 above it, so both the linear and the power part are used.
const float kSamples[][3] = {{0, 0, 0},       {1, 1, 1},         {0.5f, 0.5f, 0.5f}, {0.2f, 0.6f, 0.9f},
                             {0.9f, 0.1f, 0}, {0.03f, 0.04f, 0.05f}, {0.7f, 0.7f, 0.2f}};

TEST(RMBuiltinConvert, GreyToSRGBKnownAnswer) {
  const float g = 0.5f;
  float out[3];
  ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_GRAY, RM_CLASS_DST_SRGB, nullptr, nullptr, &g, out), RM_OK);
  // The grey value is linear light: 1.055 * 0.5^(1 / 2.4) - 0.055 = 0.7354. scRGB is linear as
  // well, so there 0.5 stays as it is.
  for (float v : out) EXPECT_NEAR(v, 0.7354f, 1e-4f);
  ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_GRAY, RM_CLASS_DST_SCRGB, nullptr, nullptr, &g, out), RM_OK);
  for (float v : out) EXPECT_FLOAT_EQ(v, 0.5f);
}

// It is the pair that is refused, not the class: sRGB to Lab and grey to sRGB are both accepted in
// the tests around this one.
TEST(RMBuiltinConvert, PairsThatHaveNoPath) {
  const float in[3] = {0.5f, 0.5f, 0.5f};
  float out[8];
  EXPECT_EQ(RMBuiltinConvert(RM_CLASS_SRC_LAB, RM_CLASS_DST_SRGB, nullptr, nullptr, in, out), RM_BAD_ARG);
  EXPECT_EQ(RMBuiltinConvert(RM_CLASS_SRC_SRGB, RM_CLASS_DST_GRAY, nullptr, nullptr, in, out), RM_BAD_ARG);
  EXPECT_EQ(RMBuiltinConvert(RM_CLASS_SRC_GRAY, RM_CLASS_DST_LAB, nullptr, nullptr, in, out), RM_BAD_ARG);
}

TEST(RMBuiltinConvert, BuiltInSpacesAgreeWithLittleCMS) {
  Lcms l;
  for (const auto& s : kSamples) {
    SCOPED_TRACE(testing::Message() << s[0] << "," << s[1] << "," << s[2]);
    float got[3];
    // sRGB -> Lab (encoded 0..1).
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_SRGB, RM_CLASS_DST_LAB, nullptr, nullptr, s, got), RM_OK);
    cmsCIELab ref;
    Lcms::Run(l.srgb, TYPE_RGB_FLT, l.lab, TYPE_Lab_DBL, s, &ref);
    // Lab comes out scaled to 0..1: L / 100, and a and b as (x + 128) / 255, so a neutral colour
    // has about 0.502 there. The tolerance of 1e-3 is then 0.1 in L and about 0.26 in a and b.
    EXPECT_NEAR(got[0], ref.L / 100.0, 1e-3);
    EXPECT_NEAR(got[1], (ref.a + 128.0) / 255.0, 1e-3);
    EXPECT_NEAR(got[2], (ref.b + 128.0) / 255.0, 1e-3);
    // scRGB -> sRGB, and sRGB -> scRGB.
    float want[3];
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_SCRGB, RM_CLASS_DST_SRGB, nullptr, nullptr, s, got), RM_OK);
    // The same sample numbers are now read as linear light, through the linear profile.
    Lcms::Run(l.linear, TYPE_RGB_FLT, l.srgb, TYPE_RGB_FLT, s, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-3);
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_SRGB, RM_CLASS_DST_SCRGB, nullptr, nullptr, s, got), RM_OK);
    Lcms::Run(l.srgb, TYPE_RGB_FLT, l.linear, TYPE_RGB_FLT, s, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-3);
    // scRGB -> Lab.
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_SCRGB, RM_CLASS_DST_LAB, nullptr, nullptr, s, got), RM_OK);
    Lcms::Run(l.linear, TYPE_RGB_FLT, l.lab, TYPE_Lab_DBL, s, &ref);
    EXPECT_NEAR(got[0], ref.L / 100.0, 1e-3);
  }
  // Linear grey -> sRGB against the linear-grey profile.
  cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), lin);
  cmsFreeToneCurve(lin);
  // 0.002 lies below 0.0031308, where the sRGB curve is a straight line of slope 12.92; the others
  // above zero use its power part.
  for (float g : {0.0f, 0.002f, 0.1f, 0.5f, 0.9f, 1.0f}) {
    float got[3], want[3];
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_GRAY, RM_CLASS_DST_SRGB, nullptr, nullptr, &g, got), RM_OK);
    Lcms::Run(grey, TYPE_GRAY_FLT, l.srgb, TYPE_RGB_FLT, &g, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << g;
  }
  cmsCloseProfile(grey);
}

TEST(RMBuiltinConvert, TablePathsAgreeWithLittleCMS) {
  Lcms l;
  CcmEnv env;
  Bytes cmyk = CMYKProfile();
  Bytes srgb = SRGBProfile();
  Built src(env, cmyk), dst(env, srgb);
  // The slots are read below without further checks, so both profiles must have been built.
  ASSERT_EQ(src.rc, 0);
  ASSERT_EQ(dst.rc, 0);
  cmsHPROFILE lc = cmsOpenProfileFromMem(cmyk.data(), cmsUInt32Number(cmyk.size()));
  const float inks[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0.2f, 0.5f, 0.1f, 0}, {0.1f, 0.1f, 0.1f, 0.5f},
                           {0.6f, 0.3f, 0.9f, 0.2f}};
  for (const auto& k : inks) {
    SCOPED_TRACE(testing::Message() << k[0] << "," << k[1] << "," << k[2] << "," << k[3]);
    // Table -> table (relative colorimetric: ICC index 1), compared as Lab.
    float got[3];
    // The source reads slot 1 and the destination slot 5: the upper four slots hold the tables
    // towards the device, in the same order of intents.
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_TABLE, RM_CLASS_DST_TABLE, src.Slot(1), dst.Slot(5), k, got), RM_OK);
    float want[3];
    // LittleCMS takes floating-point CMYK as percentages of ink, while the converter here takes
    // 0..1.
    float k100[4] = {k[0] * 100, k[1] * 100, k[2] * 100, k[3] * 100};
    Lcms::Run(lc, TYPE_CMYK_FLT, l.srgb, TYPE_RGB_FLT, k100, want);
    for (float& w : want) w = std::min(1.0f, std::max(0.0f, w));  // ours clips at the device range
    cmsCIELab a, b;
    // Both RGB results go through the same sRGB to Lab step, so the difference is measured as a
    // colour distance and not channel by channel.
    Lcms::Run(l.srgb, TYPE_RGB_FLT, l.lab, TYPE_Lab_DBL, got, &a);
    Lcms::Run(l.srgb, TYPE_RGB_FLT, l.lab, TYPE_Lab_DBL, want, &b);
    EXPECT_LE(cmsDeltaE(&a, &b), 0.5) << got[0] << " " << got[1] << " " << got[2] << " vs " << want[0] << " " << want[1] << " " << want[2];
    // Table -> Lab.
    float lab[3];
    ASSERT_EQ(RMBuiltinConvert(RM_CLASS_SRC_TABLE, RM_CLASS_DST_LAB, src.Slot(1), nullptr, k, lab), RM_OK);
    cmsCIELab ref;
    Lcms::Run(lc, TYPE_CMYK_FLT, l.lab, TYPE_Lab_DBL, k100, &ref);
    // Undoes the 0..1 scaling: 0.5 becomes L 50, and a or b -0.5.
    cmsCIELab mine{lab[0] * 100.0, lab[1] * 255.0 - 128.0, lab[2] * 255.0 - 128.0};
    EXPECT_LE(cmsDeltaE(&mine, &ref), 0.5);
  }
  cmsCloseProfile(lc);
}

// ---------------------------------------------------------------------------
// Single colours and sample runs through a context

struct RunTest : ::testing::Test {
  std::map<int32_t, Bytes> profiles;
  void SetUp() override {
    profiles[5] = CMYKProfile();
    // The global points into this fixture, so TearDown has to clear it before the fixture dies;
    // otherwise a later test would read a dangling pointer.
    gTestDeviceProfiles = &profiles;
    gTestScreens = nullptr;
  }
  void TearDown() override { gTestDeviceProfiles = nullptr; }
};

void SetCode(RMInfo* c, int32_t kind, int32_t code) {
  // Relies on the code attributes of kinds 1 to 4 being consecutive bits: kind 4 is RM_ATTR_CODE1
  // shifted by 3, which is RM_ATTR_CODE4.
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_CODE1 << (kind - 1), &code), RM_OK);
}

TEST_F(RunTest, SingleColoursThroughTheRoles) {
  RMJob job(kCMYK8);
  const size_t before = job.BlocksInUse();
  FakeHost host;
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {}, {});
  SetCode(c, 4, 254);
  SetCode(c, 2, 41);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  // The space type names the role as one bit shifted by its kind: 2 for the input of kind 1, 4 for
  // the target of kind 2, and 16 for the device of kind 4.
  RMColorSpec grey{1.0f, {0.5f}, 1, 40, 2, 0};
  RMColorSpec out{};
  out.code = 41;
  out.spaceType = 4;
  ASSERT_EQ(RMConvColor(&grey, &out, c), RM_OK);
  ASSERT_EQ(out.channels, 3);
  // The sRGB target is computed from the exact curve here, so the tolerance can be this small.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.components[i], 0.7354f, 1e-4f);
  EXPECT_EQ(out.alpha, 1.0f);
  RMColorSpec lab{1.0f, {0.5f, 0.5f, 0.5f}, 3, 18, 2, 0};
  // Lab is no source for the converter, as in PairsThatHaveNoPath, and a single colour passes that
  // refusal on.
  EXPECT_EQ(RMConvColor(&lab, &out, c), RM_BAD_ARG);
  // The device role: sRGB target to the CMYK device table.
  RMColorSpec rgb{1.0f, {0.2f, 0.4f, 0.6f}, 3, 41, 4, 0};
  RMColorSpec dev{};
  dev.code = 254;
  dev.spaceType = 16;
  ASSERT_EQ(RMConvColor(&rgb, &dev, c), RM_OK);
  EXPECT_EQ(dev.channels, 4);
  RMColorSpec ch{};
  ASSERT_EQ(RMColorSpaceChannels(&ch, c, 16), RM_OK);
  EXPECT_EQ(ch.channels, 4);
  int32_t intent = 8;
  // The setter accepts the intent without complaint; it is refused only when a colour is
  // converted. Success here says nothing about the range.
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT1, &intent), RM_OK);
  EXPECT_EQ(RMConvColor(&grey, &out, c), RM_OUT_OF_RANGE);
  RMInfoRingRelease(c);
  EXPECT_EQ(job.BlocksInUse(), before);
}

// A context whose input role and device come from the host: sRGB in, CMYK out.
RMInfo* RGBToCMYK(RMJob& job, FakeHost& host) {
  // The answers must be in place before the context is made and used, and host has to outlive the
  // context, so the tests declare it first.
  host.answers[1].data = SRGBProfile();
  host.answers[4].data = SmoothCMYKProfile();
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {1, 4}, {1, 4});
  // Relative colorimetric: LittleCMS adds no black-point compensation to it.
  int32_t intent = 4;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT1, &intent), RM_OK);
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT4, &intent), RM_OK);
  int32_t code = 43;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE1, &code), RM_OK);
  code = 254;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE4, &code), RM_OK);
  RMData* d = nullptr;
  // This call builds the spaces from the attributes set above, which is why it comes last: the
  // tests then read c->inputSpace and c->data->space[3] directly. The checks are EXPECT because
  // ASSERT needs a function that returns void.
  EXPECT_EQ(RMDataGet(c, &d), RM_OK);
  return c;
}

// Counts the sampled tables cached on a destination. Slots 4 to 7 may point to the same table when
// intents share it, so a slot equal to the one before is skipped: four equal slots count once.
// Sharing is noticed between neighbours only.
int CacheEntries(RMSpaceInstance* dst) {
  CSSpace** t = RMSpaceRefTables(dst);
  int n = 0;
  for (int i = 4; i < 8; ++i)
    if (t[i] && (i == 4 || t[i] != t[i - 1]))
      for (RMCacheEntry* e = t[i]->sampledTables; e; e = e->next) ++n;
  return n;
}

TEST_F(RunTest, RunsAgreeWithLittleCMSAndReuseTheirTable) {
  RMJob job(kCMYK8);
  const size_t before = job.BlocksInUse();
  FakeHost host;
  RMInfo* c = RGBToCMYK(job, host);
  ASSERT_NE(c->inputSpace, nullptr);
  RMSpaceInstance* dst = c->data->space[3];
  ASSERT_NE(dst, nullptr);
  std::vector<uint8_t> rgb;
  // 18 * 16 * 6 = 1728 colours, and the white added below makes 1729, or 6916 samples at four inks
  // each. All three steps divide 255, so the grid ends in white too and the last two pixels are
  // equal.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 51) rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  rgb.insert(rgb.end(), {255, 255, 255});
  const int n = int(rgb.size() / 3);
  std::vector<uint8_t> mine(size_t(n) * 4), ref(size_t(n) * 4);
  CSSampleRun in{n, uint32_t(Format(8, 3, true)), rgb.data()};
  CSSampleRun out{n, uint32_t(kCMYK8), mine.data()};
  // One pixel builds no table.
  CSSampleRun one{1, in.format, rgb.data()};
  // A lone pixel is converted directly, so the cache must still be empty before the longer run
  // below adds its table.
  ASSERT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &one, &out), RM_OK);
  EXPECT_EQ(CacheEntries(dst), 0);
  ASSERT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &in, &out), RM_OK);
  EXPECT_EQ(CacheEntries(dst), 1);
  // LittleCMS over the same 17-point grid: each sample v given as v * 256, white as 65535.
  cmsHPROFILE s = cmsOpenProfileFromMem(host.answers[1].data.data(), cmsUInt32Number(host.answers[1].data.size()));
  cmsHPROFILE k = cmsOpenProfileFromMem(host.answers[4].data.data(), cmsUInt32Number(host.answers[4].data.size()));
  // The optimiser stays on here, unlike in Lcms::Run: it is what samples the transform into a
  // grid, and the flag sets that to 17 points per axis.
  cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_16, k, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_GRIDPOINTS(17));
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> rgb16(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const bool white = rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    // 255 * 256 is 65280, short of full scale, so pure white needs its own case. Other pixels with
    // a 255 in them keep 65280.
    for (int j = 0; j < 3; ++j) rgb16[i + j] = white ? 65535 : uint16_t(rgb[i + j] * 256);
  }
  cmsDoTransform(t, rgb16.data(), ref.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(s);
  cmsCloseProfile(k);
  // Takes the same 16-bit input as LittleCMS, so the two references differ only in how the tables
  // are read.
  const std::vector<uint8_t> simplex = SimplexReference(host.answers[1].data, host.answers[4].data, rgb16);
  int worst = 0, worstSimplex = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    worst = std::max(worst, std::abs(int(mine[i]) - int(ref[i])));
    worstSimplex = std::max(worstSimplex, std::abs(int(mine[i]) - int(simplex[i])));
  }
  // Against the same tables interpolated as the engine interpolates them:
  // within one level (the sampled table holds 8-bit entries).
  EXPECT_LE(worstSimplex, 1);
  // LittleCMS's own transform reads the reverse table (Lab input) trilinearly;
  // where that table clips near the gamut edge the two readings part by up to
  // three levels (three of 6916 samples here).
  EXPECT_LE(worst, 3);
  // A second run with the same source reuses the table.
  std::vector<uint8_t> again(mine.size());
  CSSampleRun out2{n, uint32_t(kCMYK8), again.data()};
  ASSERT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &in, &out2), RM_OK);
  EXPECT_EQ(CacheEntries(dst), 1);
  // Exact equality, since both runs read the same cached table.
  EXPECT_EQ(again, mine);
  // With the heap failing the pixel path answers, close to the table.
  RMReclaimMemory(c);
  KeshHeapFailAfter(job.heap, 0);
  std::vector<uint8_t> pixel(mine.size());
  CSSampleRun out3{n, uint32_t(kCMYK8), pixel.data()};
  // The result is checked with EXPECT so that the next line always runs. Leaving the test here
  // would keep the heap failing during the cleanup.
  EXPECT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &in, &out3), RM_OK);
  KeshHeapFailAfter(job.heap, -1);
  EXPECT_EQ(CacheEntries(dst), 0);
  worst = 0;
  for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(pixel[i])));
  // The direct path does not interpolate in the coarse grid, so it may differ by more than the
  // references above.
  EXPECT_LE(worst, 10);
  // Reclaim frees one cache and says so, then finds nothing.
  ASSERT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &in, &out2), RM_OK);
  EXPECT_EQ(RMReclaimMemory(c), 1);
  EXPECT_EQ(CacheEntries(dst), 0);
  EXPECT_EQ(RMReclaimMemory(c), 0);
  // Destinations of 64 bits per component are refused.
  std::vector<uint8_t> wide(size_t(n) * 32);
  // The low six bits are the depth minus one, so ORing in 63 makes it 64 bits. The buffer has room
  // for that, 32 bytes a pixel, so it is the format that is refused.
  CSSampleRun bad{n, uint32_t(kCMYK8) | 63u, wide.data()};
  EXPECT_EQ(RMConvertSamples(c->data, c->inputSpace, dst, &in, &bad), RM_NO_TABLE);
  RMInfoRingRelease(c);
  EXPECT_EQ(job.BlocksInUse(), before);
}

TEST_F(RunTest, SameProfileAtRelativeIntentsOneAndTwo) {
  RMJob job(kCMYK8);
  FakeHost host;
  host.answers[1].data = SRGBProfile();
  host.answers[2].data = SRGBProfile();
  host.answers[4].data = CMYKProfile();
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {1, 2, 4}, {1, 2, 4});
  // One variable serves both intents: the setter reads the value during the call, as the two
  // different intents checked below confirm.
  int32_t v = 1;
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT1, &v), RM_OK);
  v = 2;
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT2, &v), RM_OK);
  SetCode(c, 1, 43);
  SetCode(c, 2, 43);
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  ASSERT_NE(c->inputSpace, nullptr);
  ASSERT_NE(c->targetSpace, nullptr);
  // The two profiles have the same bytes, yet each role keeps a space with its own intent.
  EXPECT_EQ(c->inputSpace->intent, 1);
  EXPECT_EQ(c->targetSpace->intent, 2);
  // One colour: same profile, same ICC intent: copied.
  RMColorSpec in{1.0f, {0.21f, 0.52f, 0.73f}, 3, 43, 2, 0};
  RMColorSpec out{};
  out.code = 43;
  out.spaceType = 4;
  ASSERT_EQ(RMConvColor(&in, &out, c), RM_OK);
  // Compared exactly: a trip through the tables would leave small differences, a plain copy leaves
  // none.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.components[i], in.components[i]);
  // A run: the intents differ, so a sampled table converts it.
  uint8_t px[6] = {10, 20, 30, 200, 100, 50}, res[6] = {};
  CSSampleRun a{2, uint32_t(Format(8, 3, true)), px}, b{2, uint32_t(Format(8, 3, true)), res};
  ASSERT_EQ(RMConvertSamples(d, c->inputSpace, c->targetSpace, &a, &b), RM_OK);
  EXPECT_EQ(CacheEntries(c->targetSpace), 1);
  // The colours pass through a sampled 8-bit table although the profiles match, so they come back
  // only to within two levels.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(res[i], px[i], 2);
  RMInfoRingRelease(c);
}

// ---------------------------------------------------------------------------
// Screens from threshold arrays

struct ScreenJob {
  // The job is declared before the context, and the destructor releases the context in its body,
  // so the heap is still there when the blocks go back.
  RMJob job;
  RMInfo* c = nullptr;
  explicit ScreenJob(int32_t bits) : job(Format(bits, 4, false)) {
    RMInfoCreate(4, &c, &job.state);
    // The context skips RMInit, so the depth is filled in by hand, before the data record is
    // created from the context.
    c->bitsPerComponent = uint8_t(bits);
    // EXPECT, because ASSERT cannot be used in a constructor.
    EXPECT_EQ(RMDataCreate(c, 0, 0), RM_OK);
  }
  ~ScreenJob() { RMInfoRingRelease(c); }
};

TEST(RMScreens, OneBitScreenFollowsTheThresholdRule) {
  ScreenJob sj(1);
  std::vector<uint8_t> t(6 * 5);
  // Spreads thirty different thresholds over 1 to 246: 71 and 255 share no factor, so no value
  // repeats. Index 4 gives 284 % 255 + 1 = 30.
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(1 + (i * 71) % 255);
  RMThresholdHeader h{6, 5, 1};
  RMThresholdEntry e{&h, t.data()};
  RMResourceRequest r{};
  DLScreen* s = nullptr;
  ASSERT_EQ(RMScreensFromThresholds(sj.c, &r, &e, &s), RM_OK);
  ASSERT_NE(s, nullptr);
  DLScreenInstance* in = s->getInstance(s, 1, 32, 0);
  ASSERT_NE(in, nullptr);
  // 1 reaches only the lowest threshold, and 254 lies above the highest, 246, so it turns every
  // dot on and takes the branch without cell data.
  for (int v : {1, 40, 128, 200, 254}) {
    DLScreenCell* cell = in->getCell(in, s, v);
    if (!cell->data) {
      // No cell for a uniform level: every threshold is on the same side of it.
      int on = 0;
      for (uint8_t th : t) on += v >= th;
      EXPECT_TRUE(on == 0 || on == int(t.size())) << v;
      continue;
    }
    const auto* rows = static_cast<const uint32_t*>(cell->data);
    // The loops cover the whole instance, which may be larger than the 6 by 5 array, so the seams
    // between its repeats are checked too.
    for (int y = 0; y < in->height; ++y)
      for (int x = 0; x < in->width; ++x) {
        // Rows are 32-bit words with the leftmost dot in the highest bit. The product y * rowBytes
        // is formed before the division by 4 turns it into words; dot 33 is bit 30 of the second
        // word.
        const uint32_t bit = (rows[y * in->rowBytes / 4 + x / 32] >> (31 - x % 32)) & 1;
        // The array repeats in both directions: the dot at x 7, y 6 uses row 1, column 1, which is
        // entry 7.
        const bool on = v >= t[size_t((y % 5) * 6 + x % 6)];  // ink where the value reaches the threshold
        ASSERT_EQ(bit, on ? 1u : 0u) << "v " << v << " at " << x << "," << y;
      }
  }
  CoreRefRelease(s);
}

TEST(RMScreens, LevelMapsAndScreenKinds) {
  for (int v = 0; v < 256; ++v) {
    const int two = v == 0 ? 0 : v <= 15 ? 1 : v <= 31 ? 2 : 3;
    // Three values share a level: 1 to 3 give 1, and 40 to 42 give 14. From 46 on the formula
    // would pass 15, so everything from 43 up is fixed at 15.
    const int four = v == 0 ? 0 : v >= 43 ? 15 : (v - 1) / 3 + 1;
    EXPECT_EQ(DLScreenLevelMap2[v], two) << v;
    EXPECT_EQ(DLScreenLevelMap4[v], four) << v;
  }
  // Room for fifteen arrays of 4 by 4, the most that a case below can read. The values run from 1
  // to 200, never zero.
  uint8_t cells[4 * 4 * 15];
  for (size_t i = 0; i < sizeof cells; ++i) cells[i] = uint8_t(1 + i % 200);
  // A single array, kind 1, works at 1, 2 and 4 bits; the last two reach it through a level map.
  // Kind 2 goes only with 2 bits, and kind 4 is used with 4 bits, both without a map. 8 bits fails
  // with another code than 3 bits does.
  struct Case {
    int bits;
    int16_t arrayKind;
    int32_t rc;
    const uint8_t* map;  // mapped screens: the expected level map
  } cases[] = {
      {1, 1, RM_OK, nullptr},          {1, 2, RM_MISSING_DATA, nullptr}, {2, 1, RM_OK, DLScreenLevelMap2},
      {4, 1, RM_OK, DLScreenLevelMap4}, {2, 2, RM_OK, nullptr},          {4, 4, RM_OK, nullptr},
      {4, 2, RM_MISSING_DATA, nullptr}, {8, 1, RM_NO_MEMORY, nullptr},   {3, 1, RM_MISSING_DATA, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bits << " bits, array kind " << k.arrayKind);
    ScreenJob sj(k.bits);
    RMThresholdHeader h{4, 4, k.arrayKind};
    RMThresholdEntry e{&h, cells};
    RMResourceRequest r{};
    DLScreen* s = nullptr;
    EXPECT_EQ(RMScreensFromThresholds(sj.c, &r, &e, &s), k.rc);
    if (k.map) {
      // Only screens made with a level map may be read as DLMappedScreen. The map is compared by
      // address, so it has to be the shared table itself.
      EXPECT_EQ(reinterpret_cast<DLMappedScreen*>(s)->levelMap, k.map);
    }
    // The failing cases leave s null, hence the release that accepts null.
    CoreRefReleaseIf(s);
  }
}

TEST(RMScreens, BuildRefusesContoneAndEmptyEntries) {
  uint8_t cells[16];
  std::memset(cells, 9, sizeof cells);
  RMThresholdHeader ok{4, 4, 1}, zero{0, 4, 1};
  struct Case {
    int bits;
    RMThresholdEntry first;
    int32_t rc;
  } cases[] = {
      {1, {&ok, cells}, RM_OK},
      {8, {&ok, cells}, RM_MISSING_DATA},
      {1, {&zero, cells}, RM_MISSING_DATA},
      {1, {&ok, nullptr}, RM_MISSING_DATA},
  };
  for (const Case& k : cases) {
    ScreenJob sj(k.bits);
    RMThresholdSet set{};
    // All entries start out good and only the first is replaced, so a refusal can come only from
    // that one or from the depth.
    for (auto& e : set.entries) e = {&ok, cells};
    set.entries[0] = k.first;
    RMResourceRequest r{};
    r.kind = 9;
    r.data = &set;
    r.dataFlags = RM_DATA_BORROWED;
    RMConversionList out{};
    EXPECT_EQ(RMConversionBuildScreens(sj.c, 9, &r, &out), k.rc);
    // All or nothing: one bad entry leaves the list empty although the other three are good.
    // Success gives one conversion per component, each with a reference that the caller has to
    // release.
    EXPECT_EQ(out.count, k.rc == RM_OK ? 4 : 0);
    for (int i = 0; i < out.count; ++i) CoreRefRelease(out.conversions[i]);
  }
}

TEST(RMScreens, HostSetsAreCopiedAndFreed) {
  RMJob job(Format(1, 4, false));
  const size_t before = job.BlocksInUse();
  uint8_t cells[3 * 2 * 15];
  RMHostThresholdEntry host[8] = {};
  host[0] = {3, 2, 4, 0, cells};
  // Entry 1 is left empty on purpose: the copy keeps each entry at its own index, so the gap shows
  // as a null header and entry 2 does not move up.
  host[2] = {3, 2, 1, 0, cells};
  RMThresholdSet* set = nullptr;
  ASSERT_EQ(RMScreenTableCopy(host, &set, Format(1, 4, false), &job.state), RM_OK);
  EXPECT_EQ(set->entries[0].header->arrayKind, 4);
  EXPECT_EQ(set->entries[1].header, nullptr);
  EXPECT_EQ(set->entries[2].header->width, 3);
  RMScreenTableFree(0, set);
  EXPECT_EQ(job.BlocksInUse(), before);
  host[1] = {0, 2, 1, 0, cells};  // data with a zero width
  EXPECT_EQ(RMScreenTableCopy(host, &set, Format(1, 4, false), &job.state), RM_BAD_ARG);
  EXPECT_EQ(RMScreenTableCopy(host, &set, RM_NO_FORMAT, &job.state), RM_BAD_ARG);
  // Entry 0 was still valid when entry 1 was refused, so a failed copy must give back whatever it
  // had already allocated.
  EXPECT_EQ(job.BlocksInUse(), before);
}

}  // namespace
