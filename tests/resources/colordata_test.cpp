// keshcolordata checked from outside: the catalogue through FindResourceW, the
// profiles through LittleCMS and the core's ICC engine, the cell sizes against
// their list, the threshold matrices through the core's screens.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dl/dlscreen.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/core/ccm/icctest.h"
#include "tests/core/dl/dl_fixture.h"

namespace {

// ---- the catalogue, written out independently of the generator ----

constexpr int kProfiles[] = {110, 111, 112, 113, 114, 115};

struct ScreenRow {
  int bits, dpi, level, cells, firstMatrix;
  uint8_t size[8];  // width, height of the four colorants
};
const ScreenRow kRows[12] = {
    {1, 600, 0, 1001, 201, {32, 32, 32, 32, 32, 32, 32, 32}},
    {1, 600, 1, 1002, 205, {40, 40, 40, 40, 32, 32, 24, 24}},
    {1, 600, 2, 1003, 209, {40, 40, 40, 40, 32, 32, 24, 24}},
    {2, 600, 0, 1004, 221, {16, 16, 16, 16, 16, 16, 16, 16}},
    {2, 600, 1, 1005, 225, {24, 24, 24, 24, 24, 24, 24, 24}},
    {2, 600, 2, 1006, 229, {24, 24, 24, 24, 24, 24, 24, 24}},
    {4, 600, 0, 1007, 241, {8, 8, 8, 8, 8, 8, 8, 8}},
    {4, 600, 1, 1008, 245, {24, 16, 24, 16, 24, 24, 40, 40}},
    {4, 600, 2, 1009, 249, {24, 16, 24, 16, 24, 24, 40, 40}},
    {1, 1200, 0, 1010, 301, {32, 32, 32, 32, 32, 32, 32, 32}},
    {1, 1200, 1, 1011, 305, {40, 40, 40, 40, 40, 40, 32, 32}},
    {1, 1200, 2, 1012, 309, {40, 40, 40, 40, 40, 40, 32, 32}},
};

std::vector<int> CatalogueIds() {
  std::vector<int> ids(std::begin(kProfiles), std::end(kProfiles));
  for (const ScreenRow& r : kRows) {
    ids.push_back(r.cells);
    for (int j = 0; j < 4; ++j) ids.push_back(r.firstMatrix + j);
  }
  return ids;
}

// The library, loaded once for the whole program.
class Library {
 public:
  static HMODULE Get() {
    static HMODULE m = LoadLibraryW(KeshWideFromUtf8(KESH_COLORDATA_DLL).c_str());
    return m;
  }
  static Bytes Resource(int id) {
    HMODULE m = Get();
    HRSRC r = m ? FindResourceW(m, MAKEINTRESOURCEW(id), RT_RCDATA) : nullptr;
    if (!r) return {};
    const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
    return Bytes(p, p + SizeofResource(m, r));
  }
};

TEST(ColorDataCatalogue, FindsEveryIdAndNoneOfTheAbsentOnes) {
  HMODULE m = Library::Get();
  ASSERT_NE(m, nullptr) << KESH_COLORDATA_DLL;
  const std::vector<int> ids = CatalogueIds();
  ASSERT_EQ(ids.size(), 66u);
  for (int id : ids) {
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), RT_RCDATA);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_GT(SizeofResource(m, r), 0u) << id;
    // Every resource is in language 1041 and nothing else.
    EXPECT_NE(FindResourceExW(m, RT_RCDATA, MAKEINTRESOURCEW(id), 1041), nullptr) << id;
    EXPECT_EQ(FindResourceExW(m, RT_RCDATA, MAKEINTRESOURCEW(id), 1033), nullptr) << id;
  }
  for (int id = 101; id <= 105; ++id) EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(id), RT_RCDATA), nullptr) << id;
  // The library holds the catalogue and nothing more.
  auto* dir = reinterpret_cast<const KeshResourceDirectory*>(GetProcAddress(m, KESH_RESOURCE_SYMBOL));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->count, ids.size());
  for (DWORD i = 0; i < dir->count; ++i) {
    const KeshResourceEntry& e = dir->entries[i];
    EXPECT_EQ(e.typeName, nullptr);
    EXPECT_EQ(e.typeId, 10);
    EXPECT_EQ(e.language, 1041);
    EXPECT_NE(std::find(ids.begin(), ids.end(), int(e.nameId)), ids.end()) << e.nameId;
  }
}

TEST(ColorDataCatalogue, CellSizesAreTheListedOnes) {
  for (const ScreenRow& r : kRows) {
    Bytes b = Library::Resource(r.cells);
    ASSERT_EQ(b, Bytes(std::begin(r.size), std::end(r.size))) << r.cells;
  }
}

// ---- threshold matrices ----

class ColorDataScreens : public MemoryTest {};

// Pixel i of a packed row (most significant bits first).
uint32_t PixelOf(const uint32_t* row, int64_t i, int depth) {
  const int ppw = 32 / depth;
  return (row[i / ppw] >> (32 - depth * (int(i % ppw) + 1))) & ((1u << depth) - 1);
}

TEST_F(ColorDataScreens, MatricesHaveTheirSizeAndAnEvenShareOfThresholds) {
  for (const ScreenRow& r : kRows) {
    const int f = r.bits == 1 ? 1 : r.bits == 2 ? 3 : 15;
    for (int j = 0; j < 4; ++j) {
      const int id = r.firstMatrix + j, w = r.size[2 * j], h = r.size[2 * j + 1], n = w * h;
      SCOPED_TRACE(testing::Message() << "matrix " << id << " " << w << "x" << h << " f " << f);
      Bytes t = Library::Resource(id);
      ASSERT_EQ(t.size(), size_t(f * n));
      EXPECT_EQ(std::count(t.begin(), t.end(), 0), 0);
      for (int p = 0; p < n; ++p)
        for (int k = 1; k < f; ++k) ASSERT_LE(t[p * f + k - 1], t[p * f + k]) << "position " << p;
      // Through the core's own screens: the threshold kind for one bit, the
      // levels kind otherwise; the cell of every value, level by level.
      DLScreen* s = f == 1 ? DLScreenCreateThreshold(&ctx_, w, h, 0, t.data(), 0)
                           : DLScreenCreateLevels(&ctx_, 0, t.data(), w, h, f);
      ASSERT_NE(s, nullptr);
      DLScreenInstance* in = s->getInstance(s, r.bits, 32, 0);
      ASSERT_NE(in, nullptr);
      ASSERT_EQ(in->height % h, 0);
      for (int v = 0; v < 256; ++v) {
        // The share of thresholds at most v (every level of every position).
        const double share = double(std::count_if(t.begin(), t.end(), [&](uint8_t x) { return x <= v; })) / (f * n);
        ASSERT_NEAR(share, v / 255.0, 1.0 / n + 1e-12) << "v " << v;
        DLScreenCell* cell = in->getCell(in, s, v);
        int64_t sum = 0;
        if (cell->data) {
          const auto* data = static_cast<const uint32_t*>(cell->data);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sum += PixelOf(data + y * in->rowBytes / 4, x, r.bits);
        } else {
          // A uniform level: every pixel is that level.
          const uint8_t vv = uint8_t(v);
          const uint32_t code = in->test(in, &vv, 1);
          ASSERT_NE(code, DL_SCREEN_MIXED);
          sum = int64_t(code) * n;
        }
        // Mean level over the cell: linear in v within one pixel's step.
        const double mean = double(sum) / n, want = v * f / 255.0;
        ASSERT_NEAR(mean, want, 1.0 / n + 1e-12) << "v " << v;
      }
      CoreRefRelease(s);
    }
  }
}

// ---- profiles ----

struct Tag {
  uint32_t sig, offset, size;
};

std::vector<Tag> Directory(const Bytes& b) {
  std::vector<Tag> out;
  for (const TagRef& t : TagDirectory(b)) out.push_back({t.sig, t.offset, t.size});
  return out;
}

constexpr uint32_t Sig(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The CLUT stage of a tag's pipeline as LittleCMS read it.
const cmsStage* ClutStage(const cmsPipeline* lut) {
  for (const cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s))
    if (cmsStageType(s) == cmsSigCLutElemType) return s;
  return nullptr;
}

TEST(ColorDataProfiles, LittleCMSReadsTheirShape) {
  const cmsTagSignature order[12] = {cmsSigProfileDescriptionTag, cmsSigDeviceMfgDescTag,
                                     cmsSigDeviceModelDescTag,   cmsSigCopyrightTag,
                                     cmsSigMediaWhitePointTag,   cmsSigGamutTag,
                                     cmsSigBToA0Tag,             cmsSigBToA1Tag,
                                     cmsSigBToA2Tag,             cmsSigAToB0Tag,
                                     cmsSigAToB1Tag,             cmsSigAToB2Tag};
  for (int id : kProfiles) {
    SCOPED_TRACE(testing::Message() << "profile " << id);
    Bytes b = Library::Resource(id);
    ASSERT_EQ(b.size(), id % 2 ? 74840u : 74836u);
    cmsHPROFILE p = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cmsGetEncodedICCversion(p), 0x02000000u);
    EXPECT_EQ(cmsGetDeviceClass(p), cmsSigOutputClass);
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigCmykData);
    EXPECT_EQ(cmsGetPCS(p), cmsSigXYZData);
    ASSERT_EQ(cmsGetTagCount(p), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(cmsGetTagSignature(p, i), order[i]) << i;
    // Raw shapes: mft1, inputs, outputs, grid points.
    const std::vector<Tag> dir = Directory(b);
    ASSERT_EQ(dir.size(), 12u);
    for (const Tag& t : dir) {
      ASSERT_LE(uint64_t(t.offset) + t.size, b.size());
      EXPECT_EQ(t.offset % 4, 0u);
      const bool b2a = (t.sig >> 8) == (Sig("B2A0") >> 8), a2b = (t.sig >> 8) == (Sig("A2B0") >> 8);
      if (!b2a && !a2b) continue;
      EXPECT_EQ(GetBE32(b, t.offset), Sig("mft1"));
      const int in = b[t.offset + 8], out = b[t.offset + 9], grid = b[t.offset + 10];
      EXPECT_EQ(in, b2a ? 3 : 4);
      EXPECT_EQ(out, b2a ? 4 : 3);
      EXPECT_EQ(grid, b2a ? 17 : 5);
      EXPECT_EQ(t.size, uint32_t(48 + 256 * (in + out) + int(std::pow(grid, in)) * out));
    }
    EXPECT_EQ(dir[9].offset, dir[10].offset);
    EXPECT_EQ(dir[9].offset, dir[11].offset);
    EXPECT_NE(dir[6].offset, dir[7].offset);
    EXPECT_NE(dir[7].offset, dir[8].offset);
    // LittleCMS sees the A2B tags as one linked table and reads the shapes.
    EXPECT_EQ(cmsTagLinkedTo(p, cmsSigAToB1Tag), cmsSigAToB0Tag);
    const cmsTagSignature link2 = cmsTagLinkedTo(p, cmsSigAToB2Tag);  // to A2B1 or A2B0
    EXPECT_TRUE(link2 == cmsSigAToB0Tag || (link2 == cmsSigAToB1Tag && cmsTagLinkedTo(p, link2) == cmsSigAToB0Tag));
    EXPECT_EQ(cmsTagLinkedTo(p, cmsSigBToA1Tag), cmsTagSignature(0));
    for (cmsTagSignature sig : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag, cmsSigAToB0Tag}) {
      const bool b2a = sig != cmsSigAToB0Tag;
      auto* lut = static_cast<cmsPipeline*>(cmsReadTag(p, sig));
      ASSERT_NE(lut, nullptr);
      EXPECT_EQ(cmsPipelineInputChannels(lut), b2a ? 3u : 4u);
      EXPECT_EQ(cmsPipelineOutputChannels(lut), b2a ? 4u : 3u);
      const cmsStage* clut = ClutStage(lut);
      ASSERT_NE(clut, nullptr);
      const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(clut));
      for (unsigned i = 0; i < cmsPipelineInputChannels(lut); ++i) EXPECT_EQ(data->Params->nSamples[i], b2a ? 17u : 5u);
    }
    cmsCloseProfile(p);
  }
}

// The A2B table is the same bytes in every profile.
TEST(ColorDataProfiles, OneForwardTableForAll) {
  Bytes first;
  for (int id : kProfiles) {
    Bytes b = Library::Resource(id);
    const std::vector<Tag> dir = Directory(b);
    ASSERT_EQ(dir.size(), 12u);
    Bytes a2b(b.begin() + dir[9].offset, b.begin() + dir[9].offset + dir[9].size);
    if (first.empty()) first = a2b;
    EXPECT_EQ(a2b, first) << id;
  }
}

// ---- colour through LittleCMS ----

// Version 2 XYZ and Lab profiles: LittleCMS forces black-point compensation
// next to version 4 profiles in the perceptual and saturation intents, which
// would move the colours these checks look at.
cmsHPROFILE XYZ2() {
  cmsHPROFILE p = cmsCreateXYZProfile();
  cmsSetProfileVersion(p, 2.1);
  return p;
}

struct Lcms {
  cmsHPROFILE profile = nullptr, xyz = XYZ2(), lab = cmsCreateLab2Profile(nullptr), srgb = cmsCreate_sRGBProfile();
  Bytes bytes;
  explicit Lcms(int id) : bytes(Library::Resource(id)) {
    profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  }
  ~Lcms() {
    for (cmsHPROFILE p : {profile, xyz, lab, srgb})
      if (p) cmsCloseProfile(p);
  }
  // XYZ (Y 1 for the paper) to CMYK 0..100 through B2A<intent>.
  cmsHTRANSFORM ToCmyk(int intent) const {
    return cmsCreateTransform(xyz, TYPE_XYZ_DBL, profile, TYPE_CMYK_DBL, intent, cmsFLAGS_NOOPTIMIZE);
  }
};

struct Transform {
  cmsHTRANSFORM t;
  explicit Transform(cmsHTRANSFORM x) : t(x) {}
  ~Transform() {
    if (t) cmsDeleteTransform(t);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
};

TEST(ColorDataLittleCMS, PaperWhiteBlackAndGreys) {
  std::map<int, std::map<int, double>> midGreyBlack;  // profile, intent -> K of an L* 50 grey
  for (int id : kProfiles) {
    Lcms l(id);
    ASSERT_NE(l.profile, nullptr) << id;
    for (int intent : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "profile " << id << " intent " << intent);
      Transform t(l.ToCmyk(intent));
      ASSERT_NE(t.t, nullptr);
      const cmsCIEXYZ white = *cmsD50_XYZ(), black = {0, 0, 0};
      double cmyk[4];
      cmsDoTransform(t.t, &white, cmyk, 1);
      for (double v : cmyk) EXPECT_LE(v, 100.0 / 255) << "paper white";
      cmsDoTransform(t.t, &black, cmyk, 1);
      EXPECT_GE(cmyk[3], 90.0) << "black";
      Transform fromLab(cmsCreateTransform(l.lab, TYPE_Lab_DBL, l.profile, TYPE_CMYK_DBL, intent, cmsFLAGS_NOOPTIMIZE));
      ASSERT_NE(fromLab.t, nullptr);
      if (id % 2 == 0) {
        // The others build a mid grey with cyan, magenta and yellow, and
        // black starts later for photographs than for business graphics.
        const cmsCIELab grey = {50, 0, 0};
        cmsDoTransform(fromLab.t, &grey, cmyk, 1);
        for (int c = 0; c < 3; ++c) EXPECT_GE(cmyk[c], 10.0) << "L* 50 colorant " << c;
        midGreyBlack[id][intent] = cmyk[3];
        continue;
      }
      // The "Black" variants: neutral greys in black alone.
      for (double L = 10; L <= 95; L += 0.5) {
        const cmsCIELab grey = {L, 0, 0};
        cmsDoTransform(fromLab.t, &grey, cmyk, 1);
        for (int c = 0; c < 3; ++c) ASSERT_LE(cmyk[c], 2.0) << "L* " << L << " colorant " << c;
        ASSERT_GT(cmyk[3], 0.0) << "L* " << L;
      }
    }
  }
  for (int intent : {0, 1, 2}) {
    EXPECT_GT(midGreyBlack[110][intent], midGreyBlack[112][intent]) << intent;
    EXPECT_GE(midGreyBlack[112][intent], midGreyBlack[114][intent]) << intent;
  }
}

// sRGB patches: every combination of 0, 51, ..., 255.
std::vector<std::array<uint8_t, 3>> SrgbPatches() {
  std::vector<std::array<uint8_t, 3>> out;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) out.push_back({uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b)});
  return out;
}

// Whether the profile's gamut tag marks an XYZ colour (Y 1 for the paper) as
// outside: its table evaluated by LittleCMS, 0 inside, 1 outside.
double OutsideGamut(cmsHPROFILE p, const cmsCIEXYZ& xyz) {
  auto* gamt = static_cast<cmsPipeline*>(cmsReadTag(p, cmsSigGamutTag));
  if (!gamt) return -1;
  // An XYZ table's inputs span 0 to 1.99997.
  const float in[3] = {float(xyz.X / 1.999969482421875), float(xyz.Y / 1.999969482421875),
                       float(xyz.Z / 1.999969482421875)};
  float out[1] = {0};
  cmsPipelineEvalFloat(in, out, gamt);
  return out[0];
}

double HueDifference(const cmsCIELab& a, const cmsCIELab& b) {
  const double d = (std::atan2(b.b, b.a) - std::atan2(a.b, a.a)) * 180.0 / M_PI;
  return std::remainder(d, 360.0);
}

// sRGB -> XYZ (relative) -> B2A<intent> -> 8-bit CMYK -> the shared A2B -> Lab,
// against sRGB -> Lab. Inside the gamut (the profile's gamut tag) the colour
// comes back within dE2000 3, outside it keeps its hue within 5 degrees, each
// for all but a few colours near the gamut's boundary, where the reverse grid
// interpolates between colours that it maps onto the boundary and colours
// inside (those stay within the second bound). Colours darker than L* 25 are
// left out: the forward table's 8-bit XYZ has steps of 0.0078, L* 0 to 7 at
// the bottom.
constexpr double kInsideDeltaE2000 = 3.0, kInsideDeltaE2000Worst = 6.0, kInsideMean = 2.0;
constexpr double kOutsideHue = 5.0, kOutsideHueWorst = 9.0;
constexpr double kMostShare = 0.95;  // share of the colours within the first bound
constexpr double kDarkL = 25.0;

TEST(ColorDataLittleCMS, SrgbRoundTripThroughEveryReverseTable) {
  const auto patches = SrgbPatches();
  double worstIn = 0, worstHue = 0, sumIn = 0;
  int inside = 0, outside = 0, insideOff = 0, outsideOff = 0;
  for (int id : kProfiles) {
    Lcms l(id);
    ASSERT_NE(l.profile, nullptr);
    Transform toXyz(cmsCreateTransform(l.srgb, TYPE_RGB_8, l.xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE));
    Transform toLab(cmsCreateTransform(l.srgb, TYPE_RGB_8, l.lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE));
    Transform back(cmsCreateTransform(l.profile, TYPE_CMYK_8, l.lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_NOOPTIMIZE));
    ASSERT_TRUE(toXyz.t && toLab.t && back.t);
    for (int intent : {0, 1, 2}) {
      Transform toCmyk(cmsCreateTransform(l.xyz, TYPE_XYZ_DBL, l.profile, TYPE_CMYK_8, intent, cmsFLAGS_NOOPTIMIZE));
      ASSERT_NE(toCmyk.t, nullptr);
      for (const auto& p : patches) {
        cmsCIEXYZ xyz;
        cmsCIELab want, got;
        uint8_t cmyk[4];
        cmsDoTransform(toXyz.t, p.data(), &xyz, 1);
        cmsDoTransform(toLab.t, p.data(), &want, 1);
        cmsDoTransform(toCmyk.t, &xyz, cmyk, 1);
        cmsDoTransform(back.t, cmyk, &got, 1);
        const double g = OutsideGamut(l.profile, xyz);
        ASSERT_GE(g, 0.0) << "no gamut tag";
        const auto where = testing::Message()
                           << "profile " << id << " B2A" << intent << " sRGB " << int(p[0]) << "," << int(p[1])
                           << "," << int(p[2]) << " CMYK " << int(cmyk[0]) << "," << int(cmyk[1]) << ","
                           << int(cmyk[2]) << "," << int(cmyk[3]) << " Lab " << want.L << "," << want.a << ","
                           << want.b << " -> " << got.L << "," << got.a << "," << got.b;
        if (want.L < kDarkL) continue;
        if (g == 0.0) {
          const double de = cmsCIE2000DeltaE(&want, &got, 1, 1, 1);
          worstIn = std::max(worstIn, de);
          sumIn += de;
          ++inside;
          if (de > kInsideDeltaE2000) ++insideOff;
          EXPECT_LE(de, kInsideDeltaE2000Worst) << where;
        } else if (g >= 1.0 && std::hypot(want.a, want.b) > 10) {
          const double dh = HueDifference(want, got);
          worstHue = std::max(worstHue, std::fabs(dh));
          ++outside;
          if (std::fabs(dh) > kOutsideHue) ++outsideOff;
          EXPECT_LE(std::fabs(dh), kOutsideHueWorst) << where;
        }
      }
    }
  }
  ASSERT_GT(inside, 0);
  ASSERT_GT(outside, 0);
  EXPECT_LE(sumIn / inside, kInsideMean);
  EXPECT_LE(insideOff, (1 - kMostShare) * inside);
  EXPECT_LE(outsideOff, (1 - kMostShare) * outside);
  std::printf("sRGB round trip: %d inside, worst dE2000 %.2f, mean %.2f, %d above %.0f; %d outside, worst hue %.1f "
              "degrees, %d above %.0f\n",
              inside, worstIn, sumIn / inside, insideOff, kInsideDeltaE2000, outside, worstHue, outsideOff,
              kOutsideHue);
}

// Every reverse table keeps the total of its device values at 280 % (714 of
// 4 x 255) on every grid node, so everywhere; the "Black" variants give a
// neutral grey black alone, from paper white to black; the others build a
// light grey from cyan, magenta and yellow.
TEST(ColorDataLittleCMS, InkLimitAndBlackOnlyGreys) {
  for (int id : kProfiles) {
    Lcms l(id);
    ASSERT_NE(l.profile, nullptr);
    for (cmsTagSignature sig : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) {
      auto* lut = static_cast<cmsPipeline*>(cmsReadTag(l.profile, sig));
      ASSERT_NE(lut, nullptr);
      // Over a 33-point lattice of the table's inputs.
      double most = 0;
      for (int i = 0; i <= 32; ++i)
        for (int j = 0; j <= 32; ++j)
          for (int k = 0; k <= 32; ++k) {
            const float in[3] = {i / 32.0f, j / 32.0f, k / 32.0f};
            float out[4];
            cmsPipelineEvalFloat(in, out, lut);
            most = std::max(most, double(out[0] + out[1] + out[2] + out[3]));
          }
      EXPECT_LE(most, 2.8 + 1.0 / 255) << "profile " << id;
    }
    Transform fromLab(cmsCreateTransform(l.lab, TYPE_Lab_DBL, l.profile, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE));
    ASSERT_NE(fromLab.t, nullptr);
    for (double L = 0; L <= 100; L += 0.25) {
      const cmsCIELab grey = {L, 0, 0};
      uint8_t cmyk[4];
      cmsDoTransform(fromLab.t, &grey, cmyk, 1);
      if (id % 2) {
        ASSERT_EQ(cmyk[0] | cmyk[1] | cmyk[2], 0) << "profile " << id << " L* " << L;
      } else if (L >= 60 && L <= 95) {
        for (int c = 0; c < 3; ++c) EXPECT_GT(cmyk[c], 0) << "profile " << id << " L* " << L;
        EXPECT_EQ(cmyk[3], 0) << "profile " << id << " L* " << L;
      }
    }
  }
}

// ---- the core's ICC engine against LittleCMS ----

constexpr double kBetweenNodesSteps = 1.5;  // steps of the 8-bit XYZ code

TEST(ColorDataEngine, AgreesWithLittleCMS) {
  const auto patches = SrgbPatches();
  double worstRev = 0, worstFwd = 0;
  for (int id : kProfiles) {
    SCOPED_TRACE(testing::Message() << "profile " << id);
    Lcms l(id);
    ASSERT_NE(l.profile, nullptr);
    Bytes bytes = l.bytes;
    CcmEnv env;
    Built built(env, bytes);
    ASSERT_EQ(built.rc, 0);
    Transform toXyz(cmsCreateTransform(l.srgb, TYPE_RGB_8, l.xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE));
    for (int intent : {0, 1, 2}) {
      ASSERT_NE(built.Slot(intent), nullptr);
      ASSERT_NE(built.Slot(4 + intent), nullptr);
      Transform rev(l.ToCmyk(intent));
      Transform fwd(cmsCreateTransform(l.profile, TYPE_CMYK_DBL, l.xyz, TYPE_XYZ_DBL, intent, cmsFLAGS_NOOPTIMIZE));
      ASSERT_TRUE(rev.t && fwd.t);
      for (const auto& p : patches) {
        cmsCIEXYZ xyz;
        cmsDoTransform(toXyz.t, p.data(), &xyz, 1);
        double want[4];
        cmsDoTransform(rev.t, &xyz, want, 1);
        const float in[3] = {float(xyz.X), float(xyz.Y), float(xyz.Z)};
        float got[4];
        CSApplyTransform(built.Slot(4 + intent), in, got, 1);
        for (int c = 0; c < 4; ++c) {
          const double d = std::fabs(got[c] * 255.0 - want[c] * 2.55);
          worstRev = std::max(worstRev, d);
          ASSERT_LE(d, 1.0) << "B2A" << intent << " sRGB " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                            << " colorant " << c;
        }
        // Forward from the device values LittleCMS chose, in steps of the
        // table's 8-bit XYZ encoding (1.99997 / 255).
        double dev[4] = {want[0], want[1], want[2], want[3]};
        cmsCIEXYZ back;
        cmsDoTransform(fwd.t, dev, &back, 1);
        const float devf[4] = {float(want[0] / 100), float(want[1] / 100), float(want[2] / 100), float(want[3] / 100)};
        float out[3];
        CSApplyTransform(built.Slot(intent), devf, out, 1);
        const double ref[3] = {back.X, back.Y, back.Z};
        for (int c = 0; c < 3; ++c) {
          const double d = std::fabs(out[c] - ref[c]) * 255.0 / 1.999969482421875;
          worstFwd = std::max(worstFwd, d);
          ASSERT_LE(d, 1.0) << "A2B" << intent << " channel " << c;
        }
      }
    }
  }
  // The forward table on device values between its grid nodes: the engine
  // and LittleCMS interpolate four inputs in their own ways, which part a
  // little where the device's colour bends between the nodes.
  double worstBetween = 0;
  {
    Lcms l(110);
    Bytes bytes = l.bytes;
    CcmEnv env;
    Built built(env, bytes);
    ASSERT_EQ(built.rc, 0);
    Transform fwd(cmsCreateTransform(l.profile, TYPE_CMYK_DBL, l.xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                     cmsFLAGS_NOOPTIMIZE));
    ASSERT_NE(fwd.t, nullptr);
    for (int c = 0; c < 256; c += 15)
      for (int m = 0; m < 256; m += 15)
        for (int y = 0; y < 256; y += 15)
          for (int k = 0; k < 256; k += 15) {
            const double dev[4] = {c / 2.55, m / 2.55, y / 2.55, k / 2.55};
            cmsCIEXYZ want;
            cmsDoTransform(fwd.t, dev, &want, 1);
            const float devf[4] = {c / 255.0f, m / 255.0f, y / 255.0f, k / 255.0f};
            float out[3];
            CSApplyTransform(built.Slot(1), devf, out, 1);
            const double ref[3] = {want.X, want.Y, want.Z};
            for (int i = 0; i < 3; ++i) {
              const double d = std::fabs(out[i] - ref[i]) * 255.0 / 1.999969482421875;
              worstFwd = std::max(worstFwd, d);
              worstBetween = std::max(worstBetween, d);
              ASSERT_LE(d, kBetweenNodesSteps) << "CMYK " << c << "," << m << "," << y << "," << k << " channel " << i;
            }
          }
  }
  std::printf("engine against LittleCMS: B2A worst %.4f steps of 1/255, A2B worst %.4f steps of the XYZ code, "
              "%.4f between the nodes\n",
              worstRev, worstFwd, worstBetween);
}

}  // namespace
