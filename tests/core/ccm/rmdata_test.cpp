// Colour data dispatch with the fake host: batch and single requests, data
// given back exactly once, built-in fallbacks, record sharing, per-colorant
// objects, and the handler table's list rules.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/ccm/rmtest.h"

namespace {

// Runs RMDataGet end to end against FakeHost and the test handlers, then checks the returned
// record, the call counters and the job's block count. The fixture puts built-in profiles and
// screens into globals that the handlers read, so a test picks its data source through the lists
// it gives MakeContext and through host.answers. A dispatch test builds a context, usually sets
// kind 4 to code 254 so that this kind is needed, gets the record, and releases the context before
// comparing block counts. The handler table tests need no built-in data, since no record is built
// there.
const DLColorFormat kCMYK1 = Format(1, 4, false);
const DLColorFormat kCMYK8 = Format(8, 4, false);
const DLColorFormat kRGB8 = Format(8, 3, true);

// A 1-bit threshold set in host form: four arrays of distinct sizes.
struct HostScreens {
  // The entries point into cells, so the cells must live as long as any host answer that carries a
  // copy of the entries.
  std::vector<std::vector<uint8_t>> cells;
  std::vector<RMHostThresholdEntry> entries;
  HostScreens() {
    const int sizes[4] = {4, 6, 8, 5};
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> c(size_t(sizes[i] * sizes[i]));
      // The values run from 1 to 255 and are never 0; in array 1, cell 2 gets 1 + (194 + 13) % 255
      // = 208.
      for (size_t k = 0; k < c.size(); ++k) c[k] = uint8_t(1 + (k * 97 + i * 13) % 255);
      cells.push_back(c);
    }
    entries.resize(RM_HOST_THRESHOLD_ENTRIES);
    for (int i = 0; i < 4; ++i) entries[i] = {sizes[i], sizes[i], 1, 0, cells[i].data()};
  }
};

// Owns the built-in data that the global pointers lend to the handlers. The pointers are set
// before each test and cleared after it, because the members die with the fixture object.
struct DispatchTest : ::testing::Test {
  std::map<int32_t, Bytes> profiles;
  RMThresholdSet builtinScreens{};
  RMThresholdHeader builtinHeader{4, 4, 1};
  uint8_t builtinCells[16];
  void SetUp() override {
    profiles[5] = CMYKProfile();  // model 5: four subtractive components
    profiles[2] = SRGBProfile();  // model 2: three additive components
    gTestDeviceProfiles = &profiles;
    for (int i = 0; i < 16; ++i) builtinCells[i] = uint8_t(8 + i * 15);
    // All entries share one 4 by 4 array, with values from 8 to 233.
    for (auto& e : builtinScreens.entries) e = {&builtinHeader, builtinCells};
    gTestScreens = &builtinScreens;
    gTestBuildCalls = 0;
  }
  void TearDown() override {
    gTestDeviceProfiles = nullptr;
    gTestScreens = nullptr;
  }
};

// The code attributes are consecutive bits, so kind 4 uses RM_ATTR_CODE1 << 3. ASSERT_EQ needs a
// function that returns void, and a failure leaves this helper but not the calling test.
void SetCode(RMInfo* c, int32_t kind, int32_t code) {
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_CODE1 << (kind - 1), &code), RM_OK);
}

TEST_F(DispatchTest, InactiveKindsThatAreNotNeededNeverCallTheHost) {
  RMJob job(kRGB8);
  const size_t before = job.BlocksInUse();
  FakeHost host;
  // No code is set, so the handlers' needed check sees code 0 for each of the four kinds.
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {}, {});
  ASSERT_NE(c, nullptr);
  RMData* d = nullptr;
  EXPECT_EQ(RMDataGet(c, &d), RM_OK);
  EXPECT_EQ(host.op2Calls + host.op3Calls, 0);
  EXPECT_EQ(gTestBuildCalls, 0);
  RMInfoRingRelease(c);
  EXPECT_EQ(job.BlocksInUse(), before);
}

TEST_F(DispatchTest, ActiveKindsGetOneBatchAndEveryBlockComesBackOnce) {
  // With flag 2 the host allocates a block and frees it when it comes back; with 4 it lends its
  // own buffer. Both must be given back, but only flag 2 moves host.outstanding.
  for (uint32_t flags : {2u, 4u}) {
    SCOPED_TRACE(flags);
    RMJob job(kCMYK1);
    const size_t before = job.BlocksInUse();
    FakeHost host;
    HostScreens screens;
    host.answers[4].data = CMYKProfile();
    host.answers[4].flags = flags;
    host.answers[9].screens = screens.entries;
    host.answers[9].flags = flags;
    RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4, 9}, {4, 9}, {4, 9});
    SetCode(c, 4, 254);
    RMData* d = nullptr;
    ASSERT_EQ(RMDataGet(c, &d), RM_OK);
    EXPECT_EQ(host.op2Calls, 1);
    EXPECT_EQ(host.batchSize, 2);
    EXPECT_EQ(host.supplied[4], 1);
    EXPECT_EQ(host.supplied[9], 1);
    EXPECT_EQ(host.freed[4], 1);
    EXPECT_EQ(host.freed[9], 1);
    EXPECT_EQ(host.outstanding, 0);
    ASSERT_NE(d->space[3], nullptr);
    // Per-colorant screens with the host's array sizes.
    int32_t count = 0, tableSize = 0;
    void* objects[4] = {};
    ASSERT_EQ(RMDataKindObjects(d, 9, &count, &tableSize, objects), RM_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(tableSize, 96);
    // The four host arrays differ in size, so a mix-up between colorants would show in the widths.
    for (int i = 0; i < 4; ++i) {
      auto* conv = static_cast<RMConversion*>(objects[i]);
      ASSERT_NE(conv->description.screen, nullptr);
      auto* t = reinterpret_cast<DLThresholdScreen*>(conv->description.screen);
      EXPECT_EQ(t->width, screens.entries[i].width);
    }
    // A second get answers from the ready record.
    RMData* again = nullptr;
    ASSERT_EQ(RMDataGet(c, &again), RM_OK);
    EXPECT_EQ(again, d);
    EXPECT_EQ(host.op2Calls, 1);
    RMInfoRingRelease(c);
    EXPECT_EQ(job.BlocksInUse(), before);
  }
}

TEST_F(DispatchTest, DataForAKindNotNeededIsGivenBackOnce) {
  RMJob job(kCMYK8);
  FakeHost host;
  host.answers[1].data = SRGBProfile();  // kind 1 has no code: not needed
  host.answers[4].data = CMYKProfile();
  // Kind 1 is active, so the batch asks for it even though its code is 0; its data must go back
  // without being used.
  RMInfo* c = MakeContext(job, &host, {1, 4}, {1, 4}, {1, 4});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  EXPECT_EQ(host.op2Calls, 1);
  EXPECT_EQ(host.supplied[1], 1);
  EXPECT_EQ(host.freed[1], 1);
  EXPECT_EQ(host.freed[4], 1);
  EXPECT_EQ(host.outstanding, 0);
  RMInfoRingRelease(c);
}

// The validate step compares kind 4 data with the device format. sRGB data fails that test, so the
// block returns to the host and the handler resolves model 5 from the fixture's profiles.
TEST_F(DispatchTest, UnusableHostDataGoesBackAndTheBuiltInsAnswer) {
  RMJob job(kCMYK8);
  FakeHost host;
  host.answers[4].data = SRGBProfile();  // RGB data for a CMYK device
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {4}, {4});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  EXPECT_EQ(host.freed[4], 1);
  EXPECT_EQ(host.outstanding, 0);
  ASSERT_NE(d->space[3], nullptr);
  CSSpace** t = RMSpaceRefTables(d->space[3]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[4]->outputChannels, 4);  // the built-in CMYK profile
  RMInfoRingRelease(c);
}

TEST_F(DispatchTest, HostFailureEndsTheBuildWithItsResult) {
  RMJob job(kCMYK8);
  FakeHost host;
  // The callback returns this before it hands out any block, so nothing has to be given back.
  host.fail = 12;
  host.answers[4].data = CMYKProfile();
  RMInfo* c = MakeContext(job, &host, {4}, {4}, {4});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  EXPECT_EQ(RMDataGet(c, &d), 12);
  EXPECT_EQ(c->ready, 0);
  RMInfoRingRelease(c);
}

TEST_F(DispatchTest, ContextsWithEqualKeysShareOneRecord) {
  RMJob job(kCMYK8);
  const size_t before = job.BlocksInUse();
  FakeHost host;
  RMInfo* base = MakeContext(job, &host, {1, 2, 3, 4}, {}, {});
  SetCode(base, 4, 254);
  SetCode(base, 3, 41);  // a record is complete only with its blend space
  RMData* d1 = nullptr;
  ASSERT_EQ(RMDataGet(base, &d1), RM_OK);
  ASSERT_EQ(gTestBuildCalls, 2);
  RMInfo* clone = RMInfoClone(base);
  ASSERT_NE(clone, nullptr);
  int32_t type = 3;
  // The object type is part of what identifies a record, so the changed clone must get another
  // one.
  ASSERT_EQ(RMSetColorSpace(clone, RM_ATTR_OBJECT_TYPE, &type), RM_OK);
  RMData* d2 = nullptr;
  ASSERT_EQ(RMDataGet(clone, &d2), RM_OK);
  EXPECT_NE(d2, d1);
  // Taken after the second record is complete, so any build in the third get would show.
  const int32_t builds = gTestBuildCalls;
  // Back to the base's attributes: the base's record is found, nothing is built.
  type = 7;
  ASSERT_EQ(RMSetColorSpace(clone, RM_ATTR_OBJECT_TYPE, &type), RM_OK);
  RMData* d3 = nullptr;
  ASSERT_EQ(RMDataGet(clone, &d3), RM_OK);
  ASSERT_EQ(d3, d1);
  EXPECT_EQ(gTestBuildCalls, builds);
  // The clone keeps its record when the context it came from goes.
  RMObjectRelease(base, 1);
  EXPECT_EQ(clone->data, d1);
  EXPECT_NE(d1->space[3], nullptr);
  RMInfoRingRelease(clone);
  EXPECT_EQ(job.BlocksInUse(), before);
}

TEST_F(DispatchTest, SettingTheCurrentValueChangesNothing) {
  RMJob job(kCMYK8);
  FakeHost host;
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {}, {});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  uint8_t key[RM_KEY_BYTES];
  std::memcpy(key, c->key, RM_KEY_BYTES);
  int32_t same = c->objectType;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_OBJECT_TYPE, &same), RM_OK);
  EXPECT_EQ(std::memcmp(key, c->key, RM_KEY_BYTES), 0);
  EXPECT_EQ(c->data, d);
  EXPECT_EQ(c->ready, 1);
  // A dynamic code that no registered space carries.
  int32_t dynamic = 300;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE1, &dynamic), RM_NO_MATCH);
  RMInfoRingRelease(c);
}

TEST_F(DispatchTest, ScreensOfAnEightBitFormatCountNone) {
  RMJob job(kRGB8);
  FakeHost host;
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4}, {}, {});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  int32_t count = -1;
  EXPECT_EQ(RMDataKindObjects(d, 9, &count, nullptr, nullptr), RM_OK);
  EXPECT_EQ(count, 0);
  // A refused kind must leave the count at 0, so a caller that loops on it does nothing.
  EXPECT_EQ(RMDataKindObjects(d, 5, &count, nullptr, nullptr), RM_BAD_ARG);
  EXPECT_EQ(count, 0);
  RMInfoRingRelease(c);
}

TEST_F(DispatchTest, BuiltInScreensForAHalftonedDevice) {
  RMJob job(kCMYK1);
  FakeHost host;
  // Kind 9 has a handler but is not in the active list, so the screens come from gTestScreens
  // without a host call.
  RMInfo* c = MakeContext(job, &host, {1, 2, 3, 4, 9}, {}, {});
  SetCode(c, 4, 254);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  EXPECT_EQ(host.op2Calls, 0);
  int32_t count = 0;
  void* objects[4] = {};
  ASSERT_EQ(RMDataKindObjects(d, 9, &count, nullptr, objects), RM_OK);
  ASSERT_EQ(count, 4);
  for (void* o : objects) EXPECT_NE(static_cast<RMConversion*>(o)->description.screen, nullptr);
  RMInfoRingRelease(c);
}

// a lists the kinds with handlers, b the present kinds and c the active ones. Table building
// requires each list to be contained in the one before it.
struct ListCase {
  const char* name;
  std::vector<int32_t> a, b, c;
  int32_t rc;
};

TEST(RMHandlerTable, ListRules) {
  const ListCase cases[] = {
      {"valid", {1, 2, 3, 4}, {4}, {4}, RM_OK},
      {"C not in B", {1, 2, 3, 4}, {4}, {3}, RM_INCOMPLETE},
      {"B not in A", {1, 2, 4}, {3}, {}, RM_INCOMPLETE},
      {"C longer than B", {1, 2, 3, 4}, {4}, {4, 3}, RM_INCOMPLETE},
      {"kind out of range", {1, 12}, {}, {}, RM_INCOMPLETE},
  };
  for (const ListCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    RMJob job(kCMYK8);
    FakeHost host;
    // Overwritten by MakeContext, which hands back the context even when the table is refused.
    int32_t rc = -99;
    RMInfo* c = MakeContext(job, &host, lc.a, lc.b, lc.c, &rc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rc, lc.rc);
    // The valid case has kind 4 active, so kind 4 leads the table although list a starts with 1.
    if (rc == RM_OK) {
      ASSERT_NE(c->handlers, nullptr);
      // Active kinds come first.
      EXPECT_EQ(c->handlers->entries[0].kind, lc.c.empty() ? lc.a[0] : lc.c[0]);
      EXPECT_EQ(c->handlers->activeCount, int32_t(lc.c.size()));
    } else {
      EXPECT_EQ(c->handlers, nullptr);
      RMData* d = nullptr;
      EXPECT_EQ(RMDataGet(c, &d), RM_NOTHING);
    }
    RMInfoRingRelease(c);
  }
}

// Calls RMHandlerTableBuild directly, without MakeContext, so that a handler slot can be left
// null.
TEST(RMHandlerTable, MissingHandlerAndCounts) {
  RMJob job(kCMYK8);
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &job.state);
  RMKindList lists[3] = {};
  RMHandlerList handlers{};
  lists[0].count = handlers.count = 2;
  lists[0].kinds[0] = handlers.kinds[0] = 4;
  lists[0].kinds[1] = handlers.kinds[1] = 6;  // no built-in handler for kind 6
  handlers.handlers[0] = TestSpaceHandler;
  EXPECT_EQ(RMHandlerTableBuild(lists, &handlers, c), RM_NO_HANDLER);
  EXPECT_EQ(c->handlers, nullptr);
  handlers.kinds[1] = 5;  // positions disagree
  EXPECT_EQ(RMHandlerTableBuild(lists, &handlers, c), RM_INCOMPLETE);
  RMKindList init{};
  EXPECT_EQ(RMKindListInit(&init), RM_OK);
  EXPECT_EQ(init.count, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(init.kinds[i], i);
  RMInfoRingRelease(c);
}

}  // namespace
