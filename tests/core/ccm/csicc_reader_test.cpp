/*
 * Tests the ICC profile reader from the header inward: header checks and byte swapping, the tag
 * directory, the choice of template, the curve and lookup-table parsers, and the profile ID. Input
 * is either built in memory, as whole profiles or as single tags, or read from profiles that
 * installed packages provide. LittleCMS and the md5sum tool give independent answers to compare
 * with. Parser tests hand a tag slot and a small template straight to the parser; the template has
 * to go before its environment does. Several tests then count the environment's blocks to catch
 * leaks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/ccm/md5.h"
#include "tests/core/ccm/icctest.h"

namespace {

const double kGamma22[3] = {2.2, 2.2, 2.2};

Bytes MonitorRGB(bool a2b0 = false, bool b2a0 = false) {
  return GenMatrixTRC(cmsSigDisplayClass, 2.1, kGamma22, *cmsD50_xyY(), a2b0, b2a0);
}

// The source reads straight from b, so b has to stay alive and unresized during the call. A failed
// read is recorded without ending the test, and the caller still gets a header, which starts out
// zeroed.
CSICCHeader HeaderOf(Bytes& b) {
  CSICCHeader h{};
  RMProfileSource src;
  RMMemorySourceInit(&src, nullptr, b.data(), uint32_t(b.size()));
  EXPECT_EQ(CSICCReadHeader(&src, 0, &h), 0);
  return h;
}

// Converts to the signed 16.16 fixed point of ICC numbers, rounded to nearest: 2.2 * 65536 =
// 144179.2 gives 144179. The value must stay below 32768 in magnitude to fit.
int32_t S15(double v) { return int32_t(std::lround(v * 65536.0)); }

// A template record good enough for calling the parsers directly.
struct Scratch {
  CSICCTemplate t{};
  // The template points into env, so env must be declared first and outlive it. The allocation is
  // checked with EXPECT because a fatal assertion cannot return from a constructor.
  Scratch(CcmEnv& env, int32_t kind, uint32_t space = CSSig("RGB ")) {
    t.owner = &env.state;
    t.kind = kind;
    t.header.colorSpace = space;
    t.header.pcs = CSSig("Lab ");
    EXPECT_EQ(CSICCAllocColorimetry(&t), 0);
  }
  // Releases the nodes that parsers attached as well as the colorimetry record, so that block
  // counts taken on env afterwards start from nothing.
  ~Scratch() {
    CSICCFreeDataList(&t);
    CoreFree(t.colorimetry);
  }
};

struct Blob {
  // Tag bytes in file order. Each writer appends at the end and returns the object, so a tag reads
  // as one chain from its type signature onward.
  Bytes b;
  // The array reference accepts exactly four characters plus the terminator, so a signature of the
  // wrong length does not compile.
  Blob& Sig(const char (&s)[5]) { return U32(CSSig(s)); }
  Blob& U32(uint32_t v) {
    // High byte first, as ICC files store numbers: 0x01020304 is appended as 01 02 03 04 whatever
    // the byte order of the host.
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Blob& U16(uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
    return *this;
  }
  Blob& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Blob& Pad(size_t n) {
    b.resize(b.size() + n, 0);
    return *this;
  }
};

// The slot borrows the bytes of b, which must not be resized or destroyed while it is in use. It
// is flagged as already loaded because no profile source stands behind it. Parsers may rewrite
// these bytes in place, as the para to curv test shows.
CSICCTagSlot SlotOver(Bytes& b, uint32_t sig) {
  CSICCTagSlot s{};
  s.signature = sig;
  s.data = b.data();
  s.size = uint32_t(b.size());
  s.flags = CS_TAG_LOADED | CS_TAG_PRESENT;
  return s;
}

}  // namespace

// ---- header ----

TEST(ICCHeader, ValidationTable) {
  Bytes base = MonitorRGB();
  const CSICCHeader good = HeaderOf(base);
  // The unmodified header has to pass first; otherwise a row's result could not be put down to its
  // single mutation.
  ASSERT_EQ(CSICCValidateHeader(&good, 0), 0);
  struct Case {
    const char* what;
    void (*mutate)(CSICCHeader&);
    uint32_t expected;  // 0: none, 1: the header's own size, else this size
    // Results are graded: 0 accepts, 1 marks lesser deviations such as an unknown platform, 2
    // marks fields such as size, class or signature that are unusable. D50 has Z = 0.8249, so the
    // first two rows bracket the tolerance: 0.0001 off passes and 0.0003 off gives 1.
    int result;
  } cases[] = {
      {"illuminant Z 0.8250", [](CSICCHeader& h) { h.illuminant[2] = S15(0.8250); }, 0, 0},
      {"illuminant Z 0.8252", [](CSICCHeader& h) { h.illuminant[2] = S15(0.8252); }, 0, 1},
      {"illuminant Y 0.99", [](CSICCHeader& h) { h.illuminant[1] = S15(0.99); }, 0, 1},
      {"intent 4", [](CSICCHeader& h) { h.intent = 4; }, 0, 2},
      {"reserved 0x01 and 0xFF", [](CSICCHeader& h) { h.reserved[3] = 0x01, h.reserved[20] = 0xFF; }, 0, 0},
      {"one reserved byte", [](CSICCHeader& h) { h.reserved[7] = 0x01; }, 0, 1},
      {"platform unknown", [](CSICCHeader& h) { h.platform = CSSig("ABCD"); }, 0, 1},
      {"platform SGI", [](CSICCHeader& h) { h.platform = CSSig("SGI "); }, 0, 0},
      {"size zero", [](CSICCHeader& h) { h.size = 0; }, 0, 2},
      {"expected size differs", [](CSICCHeader&) {}, 12345, 2},
      {"expected size equal", [](CSICCHeader&) {}, 1, 0},
      {"class unknown", [](CSICCHeader& h) { h.deviceClass = CSSig("abcd"); }, 0, 2},
      {"colour space unknown", [](CSICCHeader& h) { h.colorSpace = CSSig("ABCD"); }, 0, 2},
      {"colour space FCLR", [](CSICCHeader& h) { h.colorSpace = CSSig("FCLR"); }, 0, 0},
      {"PCS RGB", [](CSICCHeader& h) { h.pcs = CSSig("RGB "); }, 0, 2},
      {"PCS RGB in a link", [](CSICCHeader& h) { h.pcs = CSSig("RGB "), h.deviceClass = CSSig("link"); }, 0, 0},
      {"signature", [](CSICCHeader& h) { h.magic = CSSig("acsq"); }, 0, 2},
  };
  for (const Case& c : cases) {
    CSICCHeader h = good;
    c.mutate(h);
    // The marker 1 is resolved after the mutation, so it follows whatever size the row left in the
    // header. Other values go through unchanged, and 0 turns the comparison off.
    uint32_t expected = c.expected == 1 ? h.size : c.expected;
    EXPECT_EQ(CSICCValidateHeader(&h, expected), c.result) << c.what;
  }
  EXPECT_EQ(CSICCValidateHeader(nullptr, 0), 2);
}

TEST(ICCHeader, SwapKeepsIdAndReservedBytes) {
  Bytes b = MonitorRGB();
  // Bytes 84 to 127 each hold their own offset. The ID must then read 84 + i, and the last
  // reserved byte, 100 + 27, must read 127; a swap of words in this area would reorder them.
  for (int i = 84; i < 128; ++i) b[i] = uint8_t(i);
  CSICCHeader h = HeaderOf(b);
  EXPECT_EQ(h.size, b.size());
  EXPECT_EQ(h.magic, CSSig("acsp"));
  EXPECT_EQ(h.deviceClass, CSSig("mntr"));
  // The date consists of 16-bit fields, so its bytes are swapped in pairs and not as 32-bit words.
  EXPECT_EQ(h.date[0], uint16_t(b[24] << 8 | b[25]));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h.profileID[i], 84 + i);
  EXPECT_EQ(h.reserved[27], 127);
}

TEST(ICCHeader, DirectorySizeLimits) {
  CcmEnv env;
  for (uint32_t n : {1u, 511u, 512u, 513u, 0u, 100000u}) {
    Bytes b = GenTagCount(n);
    RMProfileSource src;
    RMMemorySourceInit(&src, &env.state, b.data(), uint32_t(b.size()));
    CSICCTagEntry* e = nullptr;
    // Starts at a value that no case expects, so the zero seen after a refusal must have been
    // written by the call.
    uint32_t count = 99;
    int rc = CSICCReadTagTable(&src, &e, &count);
    if (n >= 1 && n <= 512) {
      EXPECT_EQ(rc, 0) << n;
      EXPECT_EQ(count, n);
      ASSERT_NE(e, nullptr);
      // The generator numbers its signatures from 0x7A000000, so the last of 512 entries must be
      // 0x7A0001FF. Looking at the last one shows that the whole array was filled and swapped.
      EXPECT_EQ(e[n - 1].signature, 0x7A000000u + n - 1);
      // On success the entry array belongs to the caller; the block count at the end of the test
      // relies on this release.
      CoreFree(e);
    } else {
      EXPECT_EQ(rc, -10) << n;
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(count, 0u);
    }
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(ICCHeader, ChannelCountsAndFamilies) {
  struct Case {
    const char* sig;
    // The family follows the channel count: 35 for three channels, 36 for four and 34 for the
    // rest, including 0 for an unknown space. The nCLR names carry a hex digit, so ACLR means 10
    // and FCLR 15, while G is no hex digit and gives 0.
    int channels, family;
  } cases[] = {{"GRAY", 1, 34}, {"2CLR", 2, 34}, {"RGB ", 3, 35}, {"Lab ", 3, 35}, {"CMY ", 3, 35},
               {"3CLR", 3, 35}, {"CMYK", 4, 36}, {"4CLR", 4, 36}, {"5CLR", 5, 34}, {"9CLR", 9, 34},
               {"ACLR", 10, 34}, {"FCLR", 15, 34}, {"GCLR", 0, 34}, {"nmcl", 0, 34}};
  for (const Case& c : cases) {
    // Each character passes through uint8_t so that a signed char cannot spread its sign over the
    // higher bytes. "RGB " becomes 0x52474220.
    uint32_t s = (uint32_t(uint8_t(c.sig[0])) << 24) | (uint32_t(uint8_t(c.sig[1])) << 16) |
                 (uint32_t(uint8_t(c.sig[2])) << 8) | uint8_t(c.sig[3]);
    EXPECT_EQ(CSICCChannelCount(s), c.channels) << c.sig;
    EXPECT_EQ(CSICCSpaceFamily(s), c.family) << c.sig;
  }
}

// ---- templates ----

TEST(ICCTemplate, ChoiceAndFallbacks) {
  double blueOnly[3] = {1.0, 1.0, 2.2};
  (void)blueOnly;
  struct Case {
    const char* what;
    Bytes profile;
    int32_t kind;
    int rc;
    // A null name marks a row that must yield no template. A monitor profile with both tables gets
    // the lookup template and one with neither gets the TRC template, but A2B0 without B2A0 is
    // refused with -7 even for the forward direction.
    const char* name;
  } cases[] = {
      {"monitor RGB, TRCs", MonitorRGB(), CS_KIND_FORWARD, 0, "Display3TRCTagInfo"},
      {"monitor RGB, A2B0 and B2A0", MonitorRGB(true, true), CS_KIND_FORWARD, 0, "DisplayNLUTTagInfo"},
      {"monitor RGB, A2B0 only", MonitorRGB(true, false), CS_KIND_FORWARD, -7, nullptr},
      {"printer RGB without A2B0", GenMatrixTRC(cmsSigOutputClass, 2.1, kGamma22, *cmsD50_xyY(), false, false),
       CS_KIND_FORWARD, -7, nullptr},
      {"printer CMYK forward", GenPrinterCMYK(9, false, false), CS_KIND_FORWARD, 0, "OutputNLUTTagInfo"},
      {"printer CMYK reverse", GenPrinterCMYK(9, false, false), CS_KIND_REVERSE, 0, "OutputNLUTTagInfo"},
      {"scanner RGB LUT", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false), CS_KIND_FORWARD, 0,
       "InputNLUTTagInfo"},
      {"scanner GRAY", GenGray(cmsSigInputClass, cmsSigXYZData, 1.8), CS_KIND_FORWARD, 0, "Input1TRCTagInfo"},
      {"scanner CMYK reverse", GenLutProfile(cmsSigInputClass, cmsSigCmykData, true), CS_KIND_REVERSE, -7,
       nullptr},
      {"printer GRAY reverse", GenGray(cmsSigOutputClass, cmsSigLabData, 1.8), CS_KIND_REVERSE, 0,
       "Output1TRCTagInfo"},
  };
  for (Case& c : cases) {
    CcmEnv env;
    {
      // The inner scope ends the parsed profile before the block count below, which would
      // otherwise see its live memory.
      Parsed p(env, c.profile, c.kind, 0);
      EXPECT_EQ(p.rc, c.rc) << c.what;
      if (c.name) {
        ASSERT_NE(p.tmpl, nullptr) << c.what;
        EXPECT_STREQ(p.tmpl->name, c.name) << c.what;
        EXPECT_NE(p.tmpl->builder, nullptr) << c.what;
      } else {
        EXPECT_EQ(p.tmpl, nullptr) << c.what;
      }
    }
    EXPECT_EQ(env.BlocksInUse(), 0u) << c.what;
  }
}

TEST(ICCTemplate, XYZTagsAgreeWithLittleCMS) {
  auto files = PackageProfiles("colord-data");
  KESH_NEED_PROFILES(files, "colord-data");
  int checked = 0;
  for (const std::string& f : files) {
    Bytes b = ReadFile(f);
    cmsHPROFILE ref = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    ASSERT_NE(ref, nullptr) << f;
    // A red colorant tag in an RGB profile is taken as the sign of a matrix profile; those without
    // one have no colorants to compare.
    bool matrixShaper = cmsGetColorSpace(ref) == cmsSigRgbData && cmsIsTag(ref, cmsSigRedColorantTag);
    if (matrixShaper && cmsGetDeviceClass(ref) == cmsSigDisplayClass) {
      CcmEnv env;
      Parsed p(env, b, CS_KIND_FORWARD, 0);
      ASSERT_EQ(p.rc, 0) << f;
      const cmsTagSignature sigs[4] = {cmsSigMediaWhitePointTag, cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                       cmsSigBlueColorantTag};
      // The order must match sigs: the white point, then red, green and blue as consecutive XYZ
      // triples in one array, hence the offsets 3 and 6.
      const float* got[4] = {p.tmpl->colorimetry->mediaWhite, p.tmpl->colorimetry->colorants,
                             p.tmpl->colorimetry->colorants + 3, p.tmpl->colorimetry->colorants + 6};
      for (int t = 0; t < 4; ++t) {
        // The returned structure belongs to the LittleCMS handle. It is not freed here and must be
        // read before cmsCloseProfile.
        auto* x = static_cast<cmsCIEXYZ*>(cmsReadTag(ref, sigs[t]));
        ASSERT_NE(x, nullptr);
        double want[3] = {x->X, x->Y, x->Z};
        for (int k = 0; k < 3; ++k) {
          // Negative colorant components are zeroed.
          double w = t > 0 && want[k] < 0 ? 0.0 : want[k];
          // One fixed-point step is 1 / 65536, about 1.5e-5, so a tolerance of 1e-6 does not let
          // even a single step of difference through.
          EXPECT_NEAR(got[t][k], w, 1e-6) << f << " tag " << t << " component " << k;
        }
      }
      ++checked;
    }
    cmsCloseProfile(ref);
  }
  // Keeps the test from passing when the filters above skip nearly all the files.
  EXPECT_GT(checked, 10);
}

// ---- curves ----

TEST(ICCCurves, SampledTableAnswers) {
  CcmEnv env;
  Scratch s(env, CS_KIND_FORWARD);
  struct Case {
    std::vector<uint16_t> entries;
    // No entries means the identity, and a single entry is an 8.8 gamma: 256 is 1.0, while 0x0233
    // is 563 / 256, about 2.2. With two 16-bit entries the ramp must run from exactly 0 to 65535.
    int identity;
  } cases[] = {
      {{}, 1},          {{256}, 1},         {{0x0233}, 0},         {{0, 65535}, 1},
      {{0, 65000}, 0},  {{100, 65535}, 0},
  };
  for (const Case& c : cases) {
    int ident = -1;
    // Without an output table the call still answers the identity question. The argument after the
    // table asks for the inverse, and the last one selects 16-bit (1) or 8-bit (0) entries.
    ASSERT_EQ(CSICCCurveTable(&s.t, uint32_t(c.entries.size()), c.entries.data(), nullptr, 0, &ident, 1), 0);
    EXPECT_EQ(ident, c.identity) << c.entries.size();
  }
  // 8-bit: a two-entry ramp counts as the identity close to the ends.
  uint16_t nearRamp[2] = {200, 65300};
  int ident;
  uint8_t t8[256];
  // 200 / 257 is 0.8 and 65300 / 257 is 254.1, each within one 8-bit step of its end, whereas the
  // 16-bit rows above reject a start of 100.
  CSICCCurveTable(&s.t, 2, nearRamp, t8, 0, &ident, 0);
  EXPECT_EQ(ident, 1);
  // 256 entries within 2 of i * 257 are the identity.
  std::vector<uint16_t> e(256);
  // The deviation is 0, 1 or 2 steps of 257. It stops at 250 because i = 254 would give 256 * 257
  // = 65792, which wraps to 256 in 16 bits.
  for (int i = 0; i < 256; ++i) e[i] = uint16_t(i * 257 + (i < 250 ? (i % 3) * 257 : 0));
  CSICCCurveTable(&s.t, 256, e.data(), nullptr, 0, &ident, 1);
  EXPECT_EQ(ident, 1);
  e[100] = 200 * 257;
  CSICCCurveTable(&s.t, 256, e.data(), nullptr, 0, &ident, 1);
  EXPECT_EQ(ident, 0);
}

TEST(ICCCurves, SampledAndParametricTablesAgreeWithLittleCMS) {
  CcmEnv env;
  Scratch s(env, CS_KIND_FORWARD);
  std::vector<uint16_t> table(65536);
  // curv tables of several lengths, sampled at j / (N - 1).
  for (uint32_t n : {1u, 2u, 3u, 16u, 256u, 1024u, 4096u}) {
    std::vector<uint16_t> e(n);
    // The max avoids a division by zero for a single entry, whose value is replaced below in any
    // case.
    for (uint32_t i = 0; i < n; ++i) e[i] = uint16_t(std::lround(std::pow(i / double(std::max(1u, n - 1)), 1.8) * 65535));
    if (n == 1) e[0] = 0x01CD;  // 8.8 gamma 1.80078125
    if (n == 2) e = {3000, 60000};
    int ident;
    ASSERT_EQ(CSICCCurveTable(&s.t, n, e.data(), table.data(), 0, &ident, 1), 0);
    // A single entry is a gamma and not a sample, so its reference has to be a power curve instead
    // of a table.
    cmsToneCurve* ref = n == 1 ? cmsBuildGamma(nullptr, e[0] / 256.0) : cmsBuildTabulatedToneCurve16(nullptr, n, e.data());
    for (uint32_t j = 0; j < 65536; j += 97) {
      int want = cmsEvalToneCurve16(ref, uint16_t(j));
      ASSERT_LE(std::abs(int(table[j]) - want), 2) << "n " << n << " j " << j;
    }
    cmsFreeToneCurve(ref);
  }
  // para tables, sampled at j / N.
  struct Para {
    int type;
    double p[7];
  } paras[] = {{1, {2.4, 1.1, -0.1}}, {2, {1.8, 0.9, 0.05, 0.02}}, {3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
               {4, {2.2, 0.95, 0.05, 0.08, 0.05, 0.01, 0.02}}};
  // Parameter counts of the ICC function types 0 to 4, indexed by type.
  static const int kCount[5] = {1, 3, 4, 5, 7};
  for (const Para& p : paras) {
    int32_t fixed[7] = {};
    double rounded[7] = {};
    for (int i = 0; i < kCount[p.type]; ++i) {
      fixed[i] = int32_t(std::lround(p.p[i] * 65536));
      // The reference uses the parameters as the tag can hold them. 1 / 12.92 is stored as 5072 /
      // 65536, and that rounding must not be charged to the table.
      rounded[i] = fixed[i] / 65536.0;
    }
    int ident;
    ASSERT_EQ(CSICCParaTable(&s.t, p.type, fixed, table.data(), 0, &ident, 1), 0);
    // LittleCMS numbers the same functions from 1 where ICC starts at 0, hence the added 1.
    cmsToneCurve* ref = cmsBuildParametricToneCurve(nullptr, p.type + 1, rounded);
    for (uint32_t j = 0; j < 65536; j += 89) {
      double y = cmsEvalToneCurveFloat(ref, float(j / 65536.0));
      // The float evaluation may leave the range 0 to 1, while a 16-bit table entry cannot, so the
      // reference is clamped before scaling.
      y = y < 0 ? 0 : y > 1 ? 1 : y;
      ASSERT_LE(std::abs(int(table[j]) - int(std::lround(y * 65535))), 2) << "type " << p.type << " j " << j;
    }
    cmsFreeToneCurve(ref);
  }
}

TEST(ICCCurves, InvertedTablesAgreeWithLittleCMS) {
  CcmEnv env;
  Scratch s(env, CS_KIND_REVERSE);
  std::vector<uint16_t> table(65536);
  for (double g : {1.8, 2.2, 0.45}) {
    // The cast truncates, 2.2 * 256 = 563.2 to 563, and the reference below is built from the same
    // e, so both sides invert the same gamma.
    uint16_t e = uint16_t(g * 256);
    int ident;
    ASSERT_EQ(CSICCCurveTable(&s.t, 1, &e, table.data(), 1, &ident, 1), 0);
    cmsToneCurve* fwd = cmsBuildGamma(nullptr, e / 256.0);
    cmsToneCurve* rev = cmsReverseToneCurveEx(4096, fwd);
    int worst = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
      // Away from the flat stretch near zero of a gamma above 1.
      if (g > 1 && v < 2000) continue;
      // A gamma of 0.45 flattens toward the top instead. Its inverse has a slope of about 2.2
      // there, which magnifies small differences.
      if (g < 1 && v > 63000) continue;
      worst = std::max(worst, std::abs(int(table[v]) - int(cmsEvalToneCurve16(rev, uint16_t(v)))));
    }
    EXPECT_LE(worst, 24) << g;
    cmsFreeToneCurve(rev);
    cmsFreeToneCurve(fwd);
  }
  EXPECT_EQ(env.BlocksInUse(), 1u);  // the colorimetry record of the scratch template
}

TEST(ICCCurves, InversionEdges) {
  CcmEnv env;
  Scratch s(env, CS_KIND_REVERSE);
  uint8_t t[256];
  // The curve covers just 10 to 200. Inverted in place, inputs below 10 must give 0 and inputs
  // above 200 must give 255.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(10 + i * 190 / 255);
  ASSERT_EQ(CSICCInvertCurve(&s.t, t, 0), 0);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  EXPECT_NEAR(t[105], 128, 1);  // 10 + 128 * 190 / 255 = 105.4
  // A constant curve has no inverse, and the call has to report that as -20.
  std::memset(t, 77, sizeof(t));
  EXPECT_EQ(CSICCInvertCurve(&s.t, t, 0), -20);
  // A falling ramp is its own inverse, so the ends must stay 255 and 0; a search that assumes
  // rising values would fail here.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(255 - i);
  ASSERT_EQ(CSICCInvertCurve(&s.t, t, 0), 0);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[255], 0);
}

TEST(ICCCurves, ParaGammaBecomesOneEntryCurv) {
  CcmEnv env;
  Scratch s(env, CS_KIND_FORWARD);
  Blob tag;
  // Function type 0 has gamma as its one parameter, 2.2 in fixed point. The parser replaces the
  // tag with a one-entry curv in the same bytes.
  tag.Sig("para").U32(0).U16(0).U16(0).U32(uint32_t(S15(2.2)));
  CSICCTagSlot slot = SlotOver(tag.b, CSSig("rTRC"));
  ASSERT_EQ(CSICCParseCurve(&s.t, &slot), 0);
  EXPECT_EQ(GetBE32(tag.b, 0), CSSig("curv"));
  uint32_t count;
  uint16_t gamma;
  // After parsing, the count and the gamma are in host byte order and so are copied out directly,
  // while the type signature above is still read as big-endian. The gamma becomes 8.8: 2.2 * 256 =
  // 563.2, stored as 563.
  std::memcpy(&count, tag.b.data() + 8, 4);
  std::memcpy(&gamma, tag.b.data() + 12, 2);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(gamma, 563);
  EXPECT_FALSE(slot.flags & CS_TAG_IDENTITY);

  Blob one;
  one.Sig("curv").U32(0).U32(1).U16(256).U16(0);
  CSICCTagSlot s1 = SlotOver(one.b, CSSig("gTRC"));
  ASSERT_EQ(CSICCParseCurve(&s.t, &s1), 0);
  EXPECT_TRUE(s1.flags & CS_TAG_IDENTITY);
}

TEST(ICCCurves, CurveTagFailures) {
  CcmEnv env;
  Scratch s(env, CS_KIND_FORWARD);
  struct Case {
    const char* what;
    Bytes bytes;
    // -3 is an unknown type, -14 a nonzero reserved field and -18 data that runs past the tag. A
    // count of 0x80000000 two-byte entries is 2^32 bytes, which is 0 in 32-bit arithmetic, so that
    // row fails if the size check wraps.
    int rc;
  } cases[] = {
      {"unknown type", Blob().Sig("sf32").U32(0).U32(0).b, -3},
      {"reserved bytes", Blob().Sig("curv").U32(1).U32(0).b, -14},
      {"para type 5", Blob().Sig("para").U32(0).U16(5).U16(0).U32(65536).b, -3},
      {"count past the tag", Blob().Sig("curv").U32(0).U32(0x80000000u).U16(1).b, -18},
      {"para parameters past the tag", Blob().Sig("para").U32(0).U16(4).U16(0).U32(65536).b, -18},
      {"short tag", Blob().Sig("curv").U32(0).b, -18},
  };
  for (Case& c : cases) {
    CSICCTagSlot slot = SlotOver(c.bytes, CSSig("rTRC"));
    EXPECT_EQ(CSICCParseCurve(&s.t, &slot), c.rc) << c.what;
  }
}

// ---- lookup-table and other tags ----

TEST(ICCTags, LutTagFailures) {
  CcmEnv env;
  Scratch s(env, CS_KIND_FORWARD);
  // The head takes 32 bytes and the offsets count from the start of the tag, so 32 is the first
  // usable position. Size must be at least 32, or the padding length wraps around.
  auto mab = [](uint32_t offB, uint32_t offMat, uint32_t offM, uint32_t offClut, uint32_t offA, size_t size) {
    Blob b;
    b.Sig("mAB ").U32(0).U8(3).U8(3).U16(0).U32(offB).U32(offMat).U32(offM).U32(offClut).U32(offA);
    b.Pad(size - b.b.size());
    return b.b;
  };
  auto mft2 = [](uint8_t n, uint8_t m, uint8_t g, uint16_t in, uint16_t out, size_t extra) {
    Blob b;
    b.Sig("mft2").U32(0).U8(n).U8(m).U8(g).U8(0);
    // Writes the 3x3 matrix as an identity: entries 0, 4 and 8 get 65536, which is 1.0.
    for (int i = 0; i < 9; ++i) b.U32(i % 4 == 0 ? 65536 : 0);
    b.U16(in).U16(out).Pad(extra);
    return b.b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    // Offset 0x1002 lies inside the 0x1100 bytes, so its -23 comes from not being a multiple of 4.
    // A matrix at 0xF0 needs 48 bytes where 16 remain. The mft2 grid of 17 points needs 17^3 * 3 *
    // 2 = 29478 bytes against a tag of about 150.
    int rc;
  } cases[] = {
      {"M curve offset 0x1002", mab(32, 0, 0x1002, 0, 0, 0x1100), -23},
      {"mAB offsets outside the tag", mab(0x2000, 0, 0, 0, 0, 0x100), -18},
      {"mAB matrix past the end", mab(0, 0xF0, 0, 0, 0, 0x100), -18},
      {"mAB without CLUT, 3 to 4 channels", [] { Blob b; b.Sig("mAB ").U32(0).U8(3).U8(4).U16(0).Pad(20); return b.b; }(), -20},
      {"mAB pad bytes", [] { Blob b; b.Sig("mAB ").U32(0).U8(3).U8(3).U16(1).Pad(20); return b.b; }(), -2},
      {"mAB grid size 0", [] {
         Blob b;
         b.Sig("mAB ").U32(0).U8(3).U8(3).U16(0).U32(0).U32(0).U32(0).U32(32).U32(0);
         // The CLUT head at offset 32 has 16 grid bytes, here 2, 0, 2 and 13 unused, then the
         // sample width and three pad bytes. The second dimension is the bad one.
         b.U8(2).U8(0).U8(2).Pad(13).U8(1).Pad(3).Pad(64);
         return b.b;
       }(), -18},
      {"mft2 with 16 inputs and 128 points", mft2(16, 3, 128, 256, 256, 4096), -18},
      {"mft2 with 9 inputs", mft2(9, 3, 2, 2, 2, 4096), -18},
      {"mft2 grid past the tag", mft2(3, 3, 17, 2, 2, 100), -18},
      {"mft2 with 0 grid points", mft2(3, 3, 0, 2, 2, 100), -18},
      {"unknown LUT type", Blob().Sig("mft3").U32(0).U32(0).b, -3},
      {"LUT reserved bytes", Blob().Sig("mft2").U32(9).U32(0).b, -14},
  };
  for (Case& c : cases) {
    CSICCTagSlot slot = SlotOver(c.bytes, CSSig("A2B0"));
    EXPECT_EQ(CSICCParseLut(&s.t, &slot), c.rc) << c.what;
    // The rows share one template, so any nodes that a row attached are dropped before the next.
    CSICCFreeDataList(&s.t);
  }
}

TEST(ICCTags, Named2CarriesScaledPCS) {
  CcmEnv env;
  Scratch s(env, CS_KIND_NAMED);
  Blob b;
  // Two colours with one device channel each; the 64 bytes are the name prefix and suffix. Each
  // colour is a 32-byte name, three PCS values and the device value.
  b.Sig("ncl2").U32(0).U32(0).U32(2).U32(1).Pad(64);
  b.Pad(32).U16(0x8000).U16(0x4000).U16(0xFF00).U16(7);
  b.Pad(32).U16(256).U16(0).U16(0xFFFF).U16(9);
  CSICCTagSlot slot = SlotOver(b.b, CSSig("ncl2"));
  ASSERT_EQ(CSICCParseNamed2(&s.t, &slot), 0);
  CSICCDataNode* n = CSICCFindNode(&s.t, CSSig("ncl2"));
  ASSERT_NE(n, nullptr);
  // Two colours of three 16-bit PCS values make 12 bytes; the device values 7 and 9 are not part
  // of it.
  ASSERT_EQ(n->inlineSize, 12u);
  uint16_t v[6];
  std::memcpy(v, n->Data(), 12);
  // PCS values are scaled by 65535 / 65280, which is 257 / 256, so that 0xFF00 becomes full scale:
  // 0x8000 turns into 0x8080 and 256 into 257.
  EXPECT_EQ(v[0], 0x8080);
  EXPECT_EQ(v[1], 0x4040);
  EXPECT_EQ(v[2], 0xFFFF);
  EXPECT_EQ(v[3], 257);
  EXPECT_EQ(v[5], 0xFFFF);  // clamped
  // A count that does not fit the tag.
  Blob bad;
  // 1000 colours of 40 bytes are announced, but there is room for one.
  bad.Sig("ncl2").U32(0).U32(0).U32(1000).U32(1).Pad(64).Pad(40);
  CSICCTagSlot badSlot = SlotOver(bad.b, CSSig("ncl2"));
  EXPECT_EQ(CSICCParseNamed2(&s.t, &badSlot), -18);
}

// ---- profile IDs ----

namespace {

std::string Md5SumOf(const Bytes& b) {
  // mkstemp replaces the X characters in place, so the path has to be a writable array. An empty
  // result stands for failure and cannot match a digest.
  char path[] = "/tmp/kesh-icc-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  bool ok = write(fd, b.data(), b.size()) == ssize_t(b.size());
  close(fd);
  if (!ok) return "";
  FILE* f = popen((std::string("md5sum ") + path).c_str(), "r");
  char buf[64] = {};
  if (f) {
    if (!fgets(buf, sizeof(buf), f)) buf[0] = 0;
    pclose(f);
  }
  unlink(path);
  // md5sum prints 32 hex digits and then the file name, which is cut off.
  return std::string(buf).substr(0, 32);
}

std::string Hex(const uint8_t* d) {
  char s[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator takes the 33rd character.
  for (int i = 0; i < 16; ++i) snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

}  // namespace

TEST(ICCProfileID, EmbeddedIDsOfVersion4Profiles) {
  auto files = PackageProfiles("colord-data");
  KESH_NEED_PROFILES(files, "colord-data");
  int checked = 0;
  for (const std::string& f : files) {
    Bytes b = ReadFile(f);
    if (b.size() < 128 || b[8] < 4) continue;
    Bytes embedded(b.begin() + 84, b.begin() + 100);
    if (std::all_of(embedded.begin(), embedded.end(), [](uint8_t x) { return x == 0; })) continue;
    Bytes zeroed = b;
    // The embedded ID has to be cleared first, since an ID that is present would be returned
    // without any digest being computed.
    std::memset(zeroed.data() + 84, 0, 16);
    RMProfileSource src;
    RMMemorySourceInit(&src, nullptr, zeroed.data(), uint32_t(zeroed.size()));
    uint8_t id[16];
    ASSERT_EQ(CSICCGetProfileID(&src, 0, 0, id), 0) << f;
    EXPECT_EQ(Hex(id), Hex(embedded.data())) << f;
    cmsHPROFILE p = cmsOpenProfileFromMem(zeroed.data(), cmsUInt32Number(zeroed.size()));
    ASSERT_TRUE(cmsMD5computeID(p));
    uint8_t lcms[16];
    // cmsMD5computeID leaves its digest in the handle's header, so it must be fetched before the
    // handle is closed.
    cmsGetHeaderProfileID(p, lcms);
    cmsCloseProfile(p);
    EXPECT_EQ(Hex(id), Hex(lcms)) << f;
    // With an ID present it is the answer; with the store flag the digest lands in the block.
    EXPECT_EQ(CSICCGetProfileID(&src, 0, 1, id), 0);
    EXPECT_EQ(0, std::memcmp(zeroed.data() + 84, embedded.data(), 16)) << f;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(ICCProfileID, ZeroIDsMatchMd5sumOfTheMaskedFile) {
  auto files = PackageProfiles("icc-profiles-free");
  KESH_NEED_PROFILES(files, "icc-profiles-free");
  int checked = 0;
  for (const std::string& f : files) {
    Bytes b = ReadFile(f);
    // md5sum covers the whole file, so a profile whose header states another length cannot be
    // compared.
    if (b.size() < 128 || GetBE32(b, 0) != b.size()) continue;
    if (!std::all_of(b.begin() + 84, b.begin() + 100, [](uint8_t x) { return x == 0; })) continue;
    RMProfileSource src;
    RMMemorySourceInit(&src, nullptr, b.data(), uint32_t(b.size()));
    uint8_t id[16];
    ASSERT_EQ(CSICCGetProfileID(&src, 0, 0, id), 0) << f;
    Bytes masked = b;
    // The ICC digest is defined with the flags at 44, the rendering intent at 64 and the ID at 84
    // set to zero.
    std::memset(masked.data() + 44, 0, 4);
    std::memset(masked.data() + 64, 0, 4);
    std::memset(masked.data() + 84, 0, 16);
    EXPECT_EQ(Hex(id), Md5SumOf(masked)) << f;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

TEST(ICCProfileID, SizeBeyondTheDataFails) {
  Bytes b = MonitorRGB();
  std::memset(b.data() + 84, 0, 16);
  PutBE32(b, 0, uint32_t(b.size() + 5000));
  RMProfileSource src;
  RMMemorySourceInit(&src, nullptr, b.data(), uint32_t(b.size()));
  uint8_t id[16];
  // The store flag is set, yet a failed digest must leave the ID field as it was; the loop below
  // checks those 16 bytes.
  EXPECT_EQ(CSICCGetProfileID(&src, 0, 1, id), 1);
  for (int i = 84; i < 100; ++i) EXPECT_EQ(b[i], 0);
  RMProfileSource none{};
  EXPECT_EQ(CSICCGetProfileID(&none, 0, 0, id), 1);
}
