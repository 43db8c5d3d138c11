/*
 * Feeds damaged ICC profiles to the reader and checks that it refuses them or survives them
 * without leaking. Hand-made cases each break one field or cut the data short, and must be stopped
 * either by header validation or by the build. A bad optional colorant table, in contrast, must be
 * dropped while the profile still builds. The last test applies repeatable random edits to seed
 * profiles and runs them through the body shared with the fuzz target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/core/ccm/fuzz/icc_fuzz_body.h"
#include "tests/core/ccm/icctest.h"

namespace {

const double kGamma22[3] = {2.2, 2.2, 2.2};

Bytes Monitor() { return GenMatrixTRC(cmsSigDisplayClass, 2.1, kGamma22, *cmsD50_xyY(), false, false); }

// Refused by the header check against the data size, or by the build.
struct Outcome {
  int validate;
  // Negative when the build fails. Try starts validate at 2, so a header that cannot even be read
  // counts as refused.
  int build;
};

Outcome Try(CcmEnv& env, Bytes data) {
  // An exact-size heap copy: ASan sees any read past the data.
  Outcome o{2, 0};
  RMProfileSource src;
  RMMemorySourceInit(&src, &env.state, data.data(), uint32_t(data.size()));
  CSICCHeader h;
  if (CSICCReadHeader(&src, 0, &h) == 0) o.validate = CSICCValidateHeader(&h, uint32_t(data.size()));
  // The build runs even when validation has refused the header, so the build path sees the broken
  // input too. Its result is destroyed on return, before the caller counts blocks.
  Built b(env, data);
  o.build = b.rc;
  return o;
}

// Works on its own copy and counts at from the start of the tag's data. If several directory
// entries share that data, the change shows in all of them. An absent tag is recorded as a failure
// and the bytes come back unchanged.
Bytes PatchTag(Bytes b, uint32_t sig, size_t at, uint32_t value) {
  std::vector<TagRef> tags = TagDirectory(b);
  const TagRef* t = FindTag(tags, sig);
  EXPECT_NE(t, nullptr);
  if (t) PutBE32(b, t->offset + at, value);
  return b;
}

Bytes PatchTagByte(Bytes b, uint32_t sig, size_t at, uint8_t value) {
  std::vector<TagRef> tags = TagDirectory(b);
  const TagRef* t = FindTag(tags, sig);
  EXPECT_NE(t, nullptr);
  if (t) b[t->offset + at] = value;
  return b;
}

Bytes PatchDirectory(Bytes b, uint32_t sig, uint32_t offset, uint32_t size) {
  std::vector<TagRef> tags = TagDirectory(b);
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i].sig == sig) {
      // The directory starts at 132, after the 128-byte header and the tag count. Entries are 12
      // bytes, signature, offset, size, so entry 2 has its offset at 160 and its size at 164.
      PutBE32(b, 136 + 12 * i, offset);
      PutBE32(b, 140 + 12 * i, size);
    }
  return b;
}

}  // namespace

TEST(ICCRobust, MalformedProfilesAreRefused) {
  Bytes mon = Monitor();
  Bytes cmyk = GenPrinterCMYK(5, false, false);
  Bytes v4 = GenPrinterCMYK(5, false, false, 4.3);
  Bytes bigger = mon;
  PutBE32(bigger, 0, uint32_t(mon.size() + 100));
  struct Case {
    std::string what;
    Bytes data;
  };
  // Offset 0xFFFFFFF0 plus size 20 is 4 in 32 bits, which a wrapping check would accept. In the
  // mAB and mBA tags, bytes 12, 24 and 28 hold the B-curve, CLUT and A-curve offsets; 0x22 is 34,
  // not a multiple of 4.
  std::vector<Case> cases = {
      {"header size larger than the data", bigger},
      {"tag offset past the end", PatchDirectory(mon, CSSig("rTRC"), uint32_t(mon.size() + 64), 14)},
      {"tag size past the end", PatchDirectory(mon, CSSig("wtpt"), 132, uint32_t(mon.size()))},
      {"tag offset wrapping", PatchDirectory(mon, CSSig("gXYZ"), 0xFFFFFFF0u, 20)},
      {"curv count 2^31", PatchTag(mon, CSSig("rTRC"), 8, 0x80000000u)},
      {"mft2 with 16 inputs and 128 points", PatchTagByte(PatchTagByte(cmyk, CSSig("A2B0"), 8, 16), CSSig("A2B0"), 10, 128)},
      {"LUT of 9 channels", PatchTagByte(cmyk, CSSig("B2A0"), 9, 9)},
      {"mft2 grid of 0 points", PatchTagByte(cmyk, CSSig("A2B0"), 10, 0)},
      {"mAB CLUT offset outside the tag", PatchTag(v4, CSSig("A2B0"), 24, 0x7FFFFFF0u)},
      {"mAB A-curve offset outside the tag", PatchTag(v4, CSSig("A2B0"), 28, 0x00100000u)},
      {"mBA B-curve offset misaligned", PatchTag(v4, CSSig("B2A0"), 12, 0x22u)},
      {"513 tags", GenTagCount(513)},
      {"no tags", GenTagCount(0)},
  };
  // mAB grid size 0: the first grid byte of A2B0's CLUT.
  {
    std::vector<TagRef> tags = TagDirectory(v4);
    const TagRef* t = FindTag(tags, CSSig("A2B0"));
    ASSERT_NE(t, nullptr);
    Bytes g = v4;
    // The CLUT offset at byte 24 counts from the start of the tag, so the tag's own offset is
    // added.
    g[t->offset + GetBE32(v4, t->offset + 24)] = 0;
    cases.push_back({"mAB grid size 0", g});
  }
  // Truncated mid-header and at every tag boundary.
  for (size_t cut : {size_t(0), size_t(60), size_t(127), size_t(131), size_t(140)}) {
    // The cuts leave nothing, part of the header, one byte less than a header, an incomplete tag
    // count, and a first directory entry without its size.
    cases.push_back({"monitor cut at " + std::to_string(cut), Bytes(mon.begin(), mon.begin() + cut)});
  }
  for (const Bytes* p : {&mon, &cmyk, &v4}) {
    for (const TagRef& t : TagDirectory(*p)) {
      // Cuts at the tag's start, after its type signature, and one byte before its end.
      for (size_t cut : {size_t(t.offset), size_t(t.offset) + 4, size_t(t.offset + t.size) - 1}) {
        if (cut >= p->size()) continue;
        cases.push_back({"cut at " + std::to_string(cut), Bytes(p->begin(), p->begin() + cut)});
      }
    }
  }
  for (Case& c : cases) {
    CcmEnv env;
    Outcome o = Try(env, c.data);
    // One refusal is enough: a header check of 2 or a negative build result.
    EXPECT_TRUE(o.validate == 2 || o.build < 0) << c.what << " validate " << o.validate << " build " << o.build;
    EXPECT_EQ(env.BlocksInUse(), 0u) << c.what;
  }
}

TEST(ICCRobust, OptionalColorantTableIsDroppedWhenBad) {
  Bytes scanner = GenLutProfile(cmsSigInputClass, cmsSigRgbData, false);
  // Count and entries are separate so that the tag can announce more than it holds. An entry is a
  // 32-byte name and three 16-bit PCS values, 38 bytes in all; count 3 with one entry has 50 bytes
  // where 126 are needed.
  auto clrt = [](uint32_t count, size_t entries) {
    Bytes b(12 + 38 * entries, 0);
    PutBE32(b, 0, CSSig("clrt"));
    PutBE32(b, 8, count);
    for (size_t k = 0; k < entries; ++k) {
      std::memcpy(b.data() + 12 + 38 * k, "colorant", 8);
      b[12 + 38 * k + 32] = 0x80;
    }
    return b;
  };
  struct Case {
    const char* what;
    Bytes tag;
    // Zero means that the table was dropped. The build must return 0 in these rows as well.
    int named;
  } cases[] = {
      {"three colorants", clrt(3, 3), 3},
      {"more colorants than channels", clrt(5, 5), 0},
      {"count beyond the tag", clrt(3, 1), 0},
      {"too short", Bytes(10, 0), 0},
  };
  for (Case& c : cases) {
    CcmEnv env;
    Bytes p = WithExtraTag(scanner, CSSig("clrt"), c.tag);
    {
      Built b(env, p);
      ASSERT_EQ(b.rc, 0) << c.what;
      EXPECT_EQ(b.Slot(0)->namedCount, c.named) << c.what;
      if (c.named) {
        auto* e = static_cast<const CSICCNamedEntry*>(b.Slot(0)->namedTable);
        // Reads the last of the three entries, which shows that the 38-byte stride was followed to
        // the end.
        EXPECT_EQ(std::string(e[2].name), "colorant");
        EXPECT_EQ(e[0].pcs[0], 0x8000);
      }
    }
    EXPECT_EQ(env.BlocksInUse(), 0u) << c.what;
  }
}

// A standalone driver over mutations of the seed profiles; the libFuzzer
// target (KESH_FUZZ) runs the same body for longer.
TEST(ICCRobust, MutatedProfilesNeverCrash) {
  std::vector<Bytes> seeds = {Monitor(), GenPrinterCMYK(5, false, false), GenPrinterCMYK(5, true, true),
                              GenPrinterCMYK(5, false, false, 4.3), GenPrinterV4Matrix(),
                              GenGray(cmsSigInputClass, cmsSigXYZData, 1.8),
                              GenLutProfile(cmsSigInputClass, cmsSigCmykData, false)};
  for (const char* pkg : {"colord-data", "icc-profiles-free"}) {
    auto files = PackageProfiles(pkg);
    for (size_t i = 0; i < files.size(); i += 4) seeds.push_back(ReadFile(files[i]));
  }
  // The fixed seed repeats the same edits for the same seed list. An extra draw anywhere shifts
  // all the mutations after it.
  std::mt19937 rng(12345);
  const uint32_t interesting[] = {0, 1, 2, 3, 4, 8, 9, 12, 16, 17, 127, 128, 255, 256, 0x7FFF, 0x8000,
                                  0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u};
  int built = 0, runs = 0;
  for (const Bytes& seed : seeds) {
    std::vector<TagRef> tags = TagDirectory(seed);
    for (int n = 0; n < 60; ++n) {
      Bytes b = seed;
      int edits = 1 + int(rng() % 4);
      // A truncation can leave no bytes, and the modulo by b.size() below would then divide by
      // zero.
      for (int e = 0; e < edits && !b.empty(); ++e) {
        // Aim at the fields that steer the reader: header, directory, tag heads.
        size_t at;
        switch (rng() % 4) {
          case 0:
            at = rng() % std::min<size_t>(b.size(), 132);
            break;
          case 1:
            // The added 4 covers the tag count and keeps the divisor nonzero for a profile without
            // tags.
            at = 128 + rng() % (12 * tags.size() + 4);
            break;
          case 2:
            at = tags.empty() ? 0 : tags[rng() % tags.size()].offset + rng() % 64;
            break;
          default:
            at = rng() % b.size();
            break;
        }
        // The tag list comes from the unedited seed, so after a truncation a position may lie past
        // the end. Four bytes must remain for the widest edit.
        if (at + 4 > b.size()) continue;
        switch (rng() % 4) {
          case 0:
            b[at] ^= uint8_t(1u << (rng() % 8));
            break;
          case 1:
            b[at] = uint8_t(interesting[rng() % std::size(interesting)]);
            break;
          case 2:
            // Rounding down to a multiple of 4 hits whole header and directory fields and cannot
            // move the write past the bound checked above.
            PutBE32(b, at & ~size_t(3), interesting[rng() % std::size(interesting)]);
            break;
          default:
            b.resize(at);
            break;
        }
      }
      if (IccFuzzOne(b.data(), b.size()) == 0) ++built;
      ++runs;
    }
  }
  // The mutations must not only produce garbage: some still build.
  EXPECT_GT(built, runs / 20);
}
