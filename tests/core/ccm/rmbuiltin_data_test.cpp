// The built-in colour data: committed files against their manifest and the
// embedded copy, profile headers and tag lists, parsing by LittleCMS and by our
// ICC engine, forward tables against LittleCMS, threshold array shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ccm/md5.h"
#include "resources/ccm/ccmdata.h"
#include "tests/core/ccm/icctest.h"

namespace {

// Hashes the block with a single Update and gives lower-case hex, the form that is compared with
// the manifest's digests as a plain string.
std::string Md5Hex(const uint8_t* data, size_t size) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data, size);
  uint8_t d[16];
  MD5Final(d, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

struct ManifestLine {
  std::string md5, name;
};

// Reads lines of 32 digest characters, two spaces and a name; 35 is the shortest length that
// leaves a name of one character. Other lines are skipped, and a file that cannot be opened gives
// an empty list, which the count check in the test then reports.
std::vector<ManifestLine> Manifest() {
  std::ifstream in("resources/ccm/MANIFEST.md5");
  std::vector<ManifestLine> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 35 || line.compare(32, 2, "  ") != 0) continue;
    out.push_back({line.substr(0, 32), line.substr(34)});
  }
  return out;
}

// The bytes are widened before the shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int. The caller must have four readable bytes at p.
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// A byte count of 0 is how LittleCMS marks 8-byte doubles, because the field is too narrow to hold
// an 8.
constexpr cmsUInt32Number kCmyDbl = FLOAT_SH(1) | COLORSPACE_SH(PT_CMY) | CHANNELS_SH(3) | BYTES_SH(0);
// Takes exactly four characters, so short signatures need their padding, as in "XYZ " or "Lab ".
uint32_t Sig(const char* s) { return BE32(reinterpret_cast<const uint8_t*>(s)); }

Bytes Embedded(int i) {
  const RMBuiltinBlob& b = kRMBuiltinData[i];
  return Bytes(b.data, b.data + b.size);
}

// Expected header fields and tag list of one built-in profile. The version is the raw header word,
// so 0x02400000 is version 2.4, and the tags are compared by position, so their order matters.
struct ProfileCase {
  const char* cls;
  const char* space;
  const char* pcs;
  uint32_t version;
  uint32_t intent;
  std::vector<const char*> tags;
};

const std::vector<const char*> kLutTags = {"desc", "cprt", "wtpt", "bkpt", "A2B0", "A2B1",
                                           "A2B2", "B2A0", "B2A1", "B2A2", "gamt"};
const std::vector<const char*> kGrayTags = {"wtpt", "cprt", "desc", "kTRC"};

// In the order of the first seven embedded blobs. The tests number profiles from 1, so profile p
// is row p - 1 here and blob p - 1 in kRMBuiltinData.
const ProfileCase kProfiles[7] = {
    {"scnr", "GRAY", "XYZ ", 0x02400000, 0, kGrayTags}, {"prtr", "RGB ", "Lab ", 0x02100000, 1, kLutTags},
    {"prtr", "CMYK", "Lab ", 0x02100000, 0, kLutTags},  {"prtr", "GRAY", "Lab ", 0x02400000, 0, kGrayTags},
    {"prtr", "CMY ", "Lab ", 0x02100000, 1, kLutTags},  {"prtr", "CMYK", "Lab ", 0x02100000, 0, kLutTags},
    {"prtr", "CMYK", "Lab ", 0x02100000, 0, kLutTags},
};

// Tag types: mft2 tables, gamt as mft1 for the CMYK profiles.
const char* ExpectedType(int profile, const std::string& tag) {
  if (tag == "desc") return "desc";
  if (tag == "cprt") return "text";
  if (tag == "wtpt" || tag == "bkpt") return "XYZ ";
  if (tag == "kTRC") return "curv";
  // The profile number counts from 1: 3, 6 and 7 are the CMYK rows at indexes 2, 5 and 6 of
  // kProfiles.
  if (tag == "gamt") return (profile == 3 || profile == 6 || profile == 7) ? "mft1" : "mft2";
  return "mft2";
}

}  // namespace

TEST(BuiltinData, FilesMatchManifestAndEmbeddedCopy) {
  std::vector<ManifestLine> manifest = Manifest();
  // Both counts must hold before the loop, which uses one index for the manifest and for the
  // embedded array. The two therefore have to list their entries in the same order.
  ASSERT_EQ(manifest.size(), 19u) << "run from the repository root";
  ASSERT_EQ(kRMBuiltinDataCount, 19);
  for (size_t i = 0; i < manifest.size(); ++i) {
    SCOPED_TRACE(manifest[i].name);
    Bytes file = ReadFile("resources/ccm/" + manifest[i].name);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Md5Hex(file.data(), file.size()), manifest[i].md5);
    EXPECT_EQ(kRMBuiltinData[i].name, manifest[i].name);
    EXPECT_EQ(Embedded(int(i)), file);
  }
}

TEST(BuiltinData, ProfileHeadersAndTags) {
  for (int p = 1; p <= 7; ++p) {
    SCOPED_TRACE("profile " + std::to_string(p));
    const ProfileCase& c = kProfiles[p - 1];
    Bytes b = Embedded(p - 1);
    // 128 header bytes and the 4-byte tag count; the fixed offsets read below all lie within them.
    ASSERT_GE(b.size(), 132u);
    EXPECT_EQ(BE32(&b[0]), b.size());
    EXPECT_EQ(BE32(&b[4]), CSSig("HVLK"));   // preferred CMM
    EXPECT_EQ(BE32(&b[80]), CSSig("HVLK"));  // creator
    EXPECT_EQ(BE32(&b[8]), c.version);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12]), 4), c.cls);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16]), 4), c.space);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[20]), 4), c.pcs);
    EXPECT_EQ(BE32(&b[36]), CSSig("acsp"));
    EXPECT_EQ(BE32(&b[64]), c.intent);
    // D50 illuminant, s15Fixed16.
    EXPECT_EQ(BE32(&b[68]), 0x0000F6D6u);
    EXPECT_EQ(BE32(&b[72]), 0x00010000u);
    EXPECT_EQ(BE32(&b[76]), 0x0000D32Du);
    // Profile ID: MD5 of the profile with flags, intent and ID zeroed.
    Bytes z = b;
    // Zeroed in the copy, because b must keep its stored ID at offset 84 for the comparison.
    std::memset(&z[44], 0, 4);
    std::memset(&z[64], 0, 4);
    std::memset(&z[84], 0, 16);
    uint8_t id[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, z.data(), z.size());
    MD5Final(id, &ctx);
    EXPECT_EQ(std::memcmp(id, &b[84], 16), 0);

    std::vector<TagRef> tags = TagDirectory(b);
    ASSERT_EQ(tags.size(), c.tags.size());
    for (size_t t = 0; t < tags.size(); ++t) {
      EXPECT_EQ(tags[t].sig, Sig(c.tags[t])) << c.tags[t];
      // Stops the test before a tag's type is read from outside the profile.
      ASSERT_LE(size_t(tags[t].offset) + tags[t].size, b.size());
      EXPECT_EQ(BE32(&b[tags[t].offset]), Sig(ExpectedType(p, c.tags[t])))
          << c.tags[t];
    }
    if (c.tags == kGrayTags) {
      const TagRef* trc = FindTag(tags, CSSig("kTRC"));
      // A curv tag holds its type signature, four reserved bytes and then the entry count at
      // offset 8.
      EXPECT_EQ(BE32(&b[trc->offset + 8]), 256u);
    }

    // LittleCMS reads it with the same header.
    cmsHPROFILE h = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(uint32_t(cmsGetColorSpace(h)), BE32(&b[16]));
    EXPECT_EQ(uint32_t(cmsGetDeviceClass(h)), BE32(&b[12]));
    for (const char* t : c.tags) EXPECT_TRUE(cmsIsTag(h, cmsTagSignature(Sig(t))));
    cmsCloseProfile(h);

    // Our reader: a valid header, and all eight transform slots build.
    CcmEnv env;
    RMProfileSource src;
    RMMemorySourceInit(&src, &env.state, b.data(), uint32_t(b.size()));
    CSICCHeader header{};
    ASSERT_EQ(CSICCReadHeader(&src, 0, &header), 0);
    EXPECT_EQ(CSICCValidateHeader(&header, uint32_t(b.size())), 0);
    Built built(env, b);
    ASSERT_EQ(built.rc, 0);
    // Slot 1 is the relative colorimetric forward record and slot 5 its reverse. The grey profiles
    // must fill all eight slots too, although their only colour table is a kTRC.
    for (int s = 0; s < 8; ++s) EXPECT_NE(built.Slot(s), nullptr) << "slot " << s;
  }
}

// The engine's relative colorimetric forward table against LittleCMS on the
// same bytes, at device values on the table's grid nodes (where both
// interpolation schemes agree).
TEST(BuiltinData, ForwardTablesAgreeWithLittleCMS) {
  struct Case {
    int profile;
    int grid;  // 0: curve profile, any input
  } cases[] = {{1, 0}, {2, 17}, {3, 9}, {4, 0}, {5, 17}, {6, 9}, {7, 9}};
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The fixed seed repeats the same draws on each run. The generator is shared by all cases, so
  // adding or reordering one changes the values that later cases get.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE("profile " + std::to_string(c.profile));
    Bytes b = Embedded(c.profile - 1);
    CcmEnv env;
    Built built(env, b);
    ASSERT_EQ(built.rc, 0);
    cmsHPROFILE ref = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
    const cmsColorSpaceSignature space = cmsGetColorSpace(ref);
    const int n = int(cmsChannelsOf(space));
    cmsUInt32Number fmt = n == 1 ? TYPE_GRAY_DBL : n == 4 ? TYPE_CMYK_DBL : space == cmsSigCmyData ? kCmyDbl : TYPE_RGB_DBL;
    const double scale = (space == cmsSigCmykData || space == cmsSigCmyData) ? 100.0 : 1.0;
    const bool xyzPcs = cmsGetPCS(ref) == cmsSigXYZData;
    // Without this flag LittleCMS may resample the pipeline into a grid of its own, and the
    // comparison would no longer be with the profile's tables.
    cmsHTRANSFORM fwd = cmsCreateTransform(ref, fmt, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(fwd, nullptr);
    double worst = 0;
    for (int k = 0; k < 200; ++k) {
      double d[4];
      // With a grid of 17 a draw of 4 gives 4/16 = 0.25, which is node 4 exactly. Curve profiles
      // have no nodes to hit and take steps of a thousandth.
      for (int i = 0; i < n; ++i)
        d[i] = c.grid ? double(rng() % uint32_t(c.grid)) / (c.grid - 1) : double(rng() % 1001) / 1000.0;
      double dl[4] = {d[0] * scale, d[1] * scale, d[2] * scale, d[3] * scale};
      cmsCIELab want;
      cmsDoTransform(fwd, dl, &want, 1);
      float in[4] = {float(d[0]), float(d[1]), float(d[2]), float(d[3])}, out[3];
      CSApplyTransform(built.Slot(1), in, out, 1);
      cmsCIELab got = LabFromForward(out, xyzPcs);
      worst = std::max(worst, cmsDeltaE(&got, &want));
    }
    EXPECT_LE(worst, 0.01);

    // Reverse tables of the lookup-table profiles, at PCS values on the grid
    // (in the table's own encoding): the device values both give, compared by
    // what they print.
    if (c.grid != 0) {
      // The same 16-bit code stands for different Lab colours in the two encodings, so the nodes
      // can only be turned into Lab once the encoding of this tag is known.
      const bool legacy = HoldsLegacyLab(b, CSSig("B2A1"));
      cmsHTRANSFORM rev =
          cmsCreateTransform(lab, TYPE_Lab_DBL, ref, fmt, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
      ASSERT_NE(rev, nullptr);
      // Nodes per axis of the reverse tables: 25 for profiles 6 and 7, 17 for the other
      // lookup-table profiles.
      const int revGrid = c.profile >= 6 ? 25 : 17;
      double worstR = 0;
      int compared = 0;
      for (int k = 0; k < 300; ++k) {
        cmsUInt16Number code[3];
        // Picks a node on each axis and rounds it to a table code: node 12 of 25 gives 65535 * 12
        // / 24 = 32767.5, stored as 32768, which is a* 0 in the legacy encoding.
        for (cmsUInt16Number& v : code)
          v = cmsUInt16Number(std::lround(65535.0 * (rng() % uint32_t(revGrid)) / (revGrid - 1)));
        cmsCIELab labIn = LabFromTableCode(code, legacy);
        float pcs[3];
        PCSFromLab(labIn, pcs);
        double refDev[4];
        cmsDoTransform(rev, &labIn, refDev, 1);
        float dev[4];
        CSApplyTransform(built.Slot(5), pcs, dev, 1);
        double ours[4] = {};
        // Values outside 0..1 are taken to the nearest limit, then scaled to the range LittleCMS
        // expects; channels the space lacks stay 0.
        for (int i = 0; i < n; ++i) ours[i] = std::clamp(double(dev[i]), 0.0, 1.0) * scale;
        cmsCIELab a, b;
        // Both device values go through the same LittleCMS transform, so the difference comes from
        // the reverse tables alone and not from two forward readings.
        cmsDoTransform(fwd, ours, &a, 1);
        cmsDoTransform(fwd, refDev, &b, 1);
        worstR = std::max(worstR, cmsDeltaE(&a, &b));
        ++compared;
      }
      EXPECT_GT(compared, 0);
      EXPECT_LE(worstR, 0.01);
      cmsDeleteTransform(rev);
    }
    // Kept until here because the reverse check prints through it as well.
    cmsDeleteTransform(fwd);
    cmsCloseProfile(ref);
  }
  cmsCloseProfile(lab);
}

TEST(BuiltinData, ThresholdArrays) {
  // Side lengths in blob order. The arrays follow the seven profiles, so entry i belongs to blob 7
  // + i, up to blob 18.
  const int sides[12] = {51, 51, 12, 16, 80, 80, 64, 96, 32, 32, 32, 32};
  for (int i = 0; i < 12; ++i) {
    const RMBuiltinBlob& blob = kRMBuiltinData[7 + i];
    SCOPED_TRACE(blob.name);
    // One byte per cell in a square array: a side of 51 needs exactly 2601 bytes.
    const uint32_t n = uint32_t(sides[i] * sides[i]);
    ASSERT_EQ(blob.size, n);
    EXPECT_NE(std::string(blob.name).find(std::to_string(sides[i]) + "x" + std::to_string(sides[i])),
              std::string::npos);
    std::map<int, uint32_t> uses;
    for (uint32_t k = 0; k < n; ++k) ++uses[blob.data[k]];
    // The map is sorted by level, so its first and last keys are the lowest and highest
    // thresholds; level 0 must not occur.
    EXPECT_GE(uses.begin()->first, 1);
    EXPECT_LE(uses.rbegin()->first, 255);
    // Levels used evenly: every level when there are enough cells, each use
    // count within one of the others.
    uint32_t lo = ~0u, hi = 0;
    // For 51x51, 2601 = 255 * 10 + 51, so 51 levels occur 11 times and the other 204 occur 10
    // times.
    for (auto& [level, count] : uses) {
      lo = std::min(lo, count);
      hi = std::max(hi, count);
    }
    EXPECT_LE(hi - lo, 1u);
    // A 16x16 array has 256 cells, so it uses all 255 levels and one of them twice. A 12x12 array
    // has only 144 cells, which must all differ.
    if (n >= 255) EXPECT_EQ(uses.size(), 255u);
    else EXPECT_EQ(uses.size(), n);
  }
}
