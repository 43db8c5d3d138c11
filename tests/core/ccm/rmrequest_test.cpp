// Requests, profile sources and identities.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ccm/md5.h"
#include "tests/core/ccm/rmtest.h"

namespace {

// The smallest request that passes the check, from which each case breaks one rule. A single
// nonzero identity byte is enough, and data and size are both left empty, which is allowed as long
// as they agree.
RMResourceRequest Valid() {
  RMResourceRequest r{};
  r.kind = 4;
  r.objectType = 2;
  r.format = Format(8, 4, false);
  r.source = RM_FROM_HOST;
  r.dataKind = RM_DATA_MEMORY;
  r.identity[3] = 1;
  return r;
}

TEST(RMRequest, CheckRules) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(RMResourceRequest&);
    int32_t rc;
  } cases[] = {
      {"valid", [](RMResourceRequest&) {}, RM_OK},
      {"no kind", [](RMResourceRequest& r) { r.kind = 0; }, RM_INCOMPLETE},
      {"object type 8", [](RMResourceRequest& r) { r.objectType = 8; }, RM_INCOMPLETE},
      {"no format", [](RMResourceRequest& r) { r.format = RM_NO_FORMAT; }, RM_INCOMPLETE},
      {"no source", [](RMResourceRequest& r) { r.source = 0; }, RM_INCOMPLETE},
      {"data kind 3", [](RMResourceRequest& r) { r.dataKind = 3; }, RM_INCOMPLETE},
      {"host data without identity", [](RMResourceRequest& r) { r.identity[3] = 0; }, RM_INCOMPLETE},
      {"handler data without identity",
       [](RMResourceRequest& r) {
         r.identity[3] = 0;
         r.source = RM_FROM_HANDLER;
       },
       RM_OK},
      {"data without size", [](RMResourceRequest& r) { r.data = &r; }, RM_INCOMPLETE},
      {"size without data", [](RMResourceRequest& r) { r.size = 4; }, RM_INCOMPLETE},
  };
  for (const Case& c : cases) {
    // A fresh request for each case keeps one change from hiding the effect of the next.
    RMResourceRequest r = Valid();
    c.change(r);
    EXPECT_EQ(RMResourceRequestCheck(&r), c.rc) << c.name;
  }
  EXPECT_EQ(RMResourceRequestCheck(nullptr), RM_BAD_ARG);
}

TEST(RMRequest, ProfileSourcesAndIdentities) {
  RMJob job(Format(8, 4, false));
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &job.state);
  Bytes profile = SRGBProfile();
  RMProfileSource ps{};
  ASSERT_EQ(RMProfileSourceInit(&ps, c, 1, RM_DATA_MEMORY, profile.data(), 2, uint32_t(profile.size())), RM_OK);
  EXPECT_EQ(RMProfileSourceCheck(&ps), RM_OK);
  EXPECT_EQ(ps.dataSize, profile.size());
  // Checks of broken sources.
  RMProfileSource broken = ps;
  broken.owner = nullptr;
  EXPECT_EQ(RMProfileSourceCheck(&broken), RM_INCOMPLETE);
  broken = ps;
  broken.kind = 5;
  EXPECT_EQ(RMProfileSourceCheck(&broken), RM_UNSUPPORTED);
  broken = ps;
  broken.kind = RM_SOURCE_NONE;
  EXPECT_EQ(RMProfileSourceCheck(&broken), RM_NOTHING);
  broken = ps;
  broken.bufferKind = 1;
  EXPECT_EQ(RMProfileSourceCheck(&broken), RM_INCOMPLETE);
  broken = ps;
  broken.bufferSize = 4;
  EXPECT_EQ(RMProfileSourceCheck(&broken), RM_INCOMPLETE);
  EXPECT_EQ(RMProfileSourceInit(&ps, c, 1, RM_DATA_MEMORY, profile.data(), 1, 10), RM_BAD_ARG);
  // Named sources read nothing.
  RMProfileSource named{};
  // A size of 0 is accepted here because the data is a name and not the bytes of a profile.
  ASSERT_EQ(RMProfileSourceInit(&named, c, 1, RM_DATA_NAME, "x.icc", 2, 0), RM_OK);
  EXPECT_EQ(RMProfileSourceCheck(&named), RM_OK);
  int32_t match = 7;
  // Matching needs the contents of the profile, which a bare name does not supply.
  EXPECT_EQ(RMProfileMatchesSpace(&named, &match, 0, 0), RM_BAD_PROFILE);
  // The profile's identity: its stored ID, else the MD5 of the profile.
  RMResourceRequest r{};
  r.kind = 1;
  r.code = 45;
  r.source = RM_FROM_CALLER;
  r.data = profile.data();
  uint8_t id[16] = {};
  ASSERT_EQ(RMColorSpecDigest(id, &ps, &r), RM_OK);
  EXPECT_FALSE(RMIdIsZero(id));
  r.source = RM_FROM_HOST;
  // Host data gets no computed identity; such a request has to bring its own, as CheckRules
  // demands.
  EXPECT_EQ(RMColorSpecDigest(id, &ps, &r), RM_BAD_ARG);
  // A device code without data: the synthetic identity.
  r = {};
  r.kind = 1;
  r.code = 41;
  r.source = RM_FROM_HANDLER;
  ASSERT_EQ(RMColorSpecDigest(id, &ps, &r), RM_OK);
  // The first three bytes are 255, the code and 4, and the remaining 13 are zero, so the
  // comparison over 16 bytes also proves that nothing else was written. RMIsSyntheticFor must
  // reject the identity when either the code or the last number differs.
  const uint8_t synthetic[16] = {255, 41, 4};
  EXPECT_EQ(std::memcmp(id, synthetic, 16), 0);
  EXPECT_TRUE(RMIsSyntheticFor(id, 41, 4));
  EXPECT_FALSE(RMIsSyntheticFor(id, 41, 2));
  EXPECT_FALSE(RMIsSyntheticFor(id, 45, 4));
  // Kind 9: the MD5 of each colorant's array in colorant order.
  uint8_t a[4] = {1, 2, 3, 4}, b[6] = {9, 8, 7, 6, 5, 4};
  // The arrays are 2 by 2 and 3 by 2 cells of one byte, 4 and 6 bytes, which add up to the size of
  // 10 set below.
  RMThresholdHeader ha{2, 2, 1}, hb{3, 2, 1};
  RMThresholdSet set{};
  // Only two entries are filled; the others stay null from the initialiser and must add nothing to
  // the digest.
  set.entries[0] = {&ha, a};
  set.entries[1] = {&hb, b};
  r = {};
  r.kind = 9;
  r.source = RM_FROM_HANDLER;
  r.data = &set;
  r.size = 10;
  r.dataFlags = RM_DATA_BORROWED;
  // Kind 9 takes its data from the request alone, so the profile source may be null.
  ASSERT_EQ(RMColorSpecDigest(id, nullptr, &r), RM_OK);
  // The expected value is one running MD5 over both arrays, not a hash per array, and the headers
  // with their dimensions are left out. Swapping the two updates would give another result.
  MD5_CTX m;
  MD5Init(&m);
  MD5Update(&m, a, 4);
  MD5Update(&m, b, 6);
  uint8_t want[16];
  MD5Final(want, &m);
  EXPECT_EQ(std::memcmp(id, want, 16), 0);
  RMObjectRelease(c, 1);
}

TEST(RMRequest, KeyCodeFieldsFollowActiveKinds) {
  RMJob job(Format(8, 4, false));
  FakeHost host;
  // Kinds 1 to 4 are listed, but only kind 1 is present and active, which decides the code fields
  // read below.
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {1}, {1});
  int32_t code = 43;
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_CODE1, &code), RM_OK);
  // Forced, so that the key follows the code just set even if one was already built.
  ASSERT_EQ(RMKeyBuild(c, 1), RM_OK);
  // Starts at -1 so that the 0 expected for field 10 must have been written by the call.
  int32_t v = -1;
  ASSERT_EQ(RMKeyFieldValue(9, c, &v), RM_OK);
  EXPECT_EQ(v, 43);
  ASSERT_EQ(RMKeyFieldValue(10, c, &v), RM_OK);
  EXPECT_EQ(v, 0);  // kind 2 is not active
  ASSERT_EQ(RMKeyFieldValue(8, c, &v), RM_OK);
  EXPECT_EQ(v, 6);  // four subtractive components
  RMInfoRingRelease(c);
}

}  // namespace
