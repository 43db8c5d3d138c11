// The dispatcher over the built-in handlers and data: no host, so every
// kind is answered from the built-in profiles and threshold arrays.
#include <gtest/gtest.h>

#include "tests/core/ccm/rmtest.h"

namespace {

RMInfo* BuiltinContext(RMJob& job, std::vector<int32_t> kinds, int32_t objectType) {
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &job.state);
  RMKindList lists[3] = {};
  RMHandlerList handlers{};  // all null: the built-in handler of each kind
  lists[0].count = handlers.count = int32_t(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) lists[0].kinds[i] = handlers.kinds[i] = kinds[i];
  EXPECT_EQ(RMInit(&job.state, nullptr, c, 4, nullptr, nullptr, 7, lists, &handlers, job.state.device.pageFormat, 0),
            RM_OK);
  int32_t v = 254;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE4, &v), RM_OK);
  v = 41;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE3, &v), RM_OK);
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_OBJECT_TYPE, &objectType), RM_OK);
  return c;
}

TEST(RMBuiltinDispatch, OneBitCMYKScreensFollowTheObjectType) {
  struct Case {
    int32_t objectType;
    int32_t sizes[4];
  } cases[] = {{3, {32, 32, 32, 32}}, {1, {51, 51, 12, 16}}, {2, {80, 80, 64, 96}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.objectType);
    RMJob job(Format(1, 4, false));
    const size_t before = job.BlocksInUse();
    RMInfo* c = BuiltinContext(job, {1, 2, 3, 4, 9}, k.objectType);
    RMData* d = nullptr;
    ASSERT_EQ(RMDataGet(c, &d), RM_OK);
    ASSERT_NE(d->space[3], nullptr);
    EXPECT_EQ(RMSpaceRefTables(d->space[3])[4]->outputChannels, 4);
    int32_t count = 0;
    void* objects[4] = {};
    ASSERT_EQ(RMDataKindObjects(d, 9, &count, nullptr, objects), RM_OK);
    ASSERT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) {
      auto* t = reinterpret_cast<DLThresholdScreen*>(static_cast<RMConversion*>(objects[i])->description.screen);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->width, k.sizes[i]);
      EXPECT_EQ(t->height, k.sizes[i]);
    }
    RMInfoRingRelease(c);
    EXPECT_EQ(job.BlocksInUse(), before);
  }
}

TEST(RMBuiltinDispatch, EightBitRGBHasADeviceProfileAndNoScreens) {
  RMJob job(Format(8, 3, true));
  RMInfo* c = BuiltinContext(job, {1, 2, 3, 4}, 2);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  ASSERT_NE(d->space[3], nullptr);
  EXPECT_EQ(RMSpaceRefTables(d->space[3])[4]->outputChannels, 3);
  int32_t count = -1;
  EXPECT_EQ(RMDataKindObjects(d, 9, &count, nullptr, nullptr), RM_OK);
  EXPECT_EQ(count, 0);
  // Grey 0.5 to the sRGB target: its default row is the built-in sRGB
  // printer profile, whose sampled tables land close to the exact curve.
  int32_t v = 41;
  ASSERT_EQ(RMSetColorSpace(c, RM_ATTR_CODE2, &v), RM_OK);
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);  // the context waits for its target space
  RMColorSpec grey{1.0f, {0.5f}, 1, 40, 2, 0};
  RMColorSpec out{};
  out.code = 41;
  out.spaceType = 4;
  ASSERT_EQ(RMConvColor(&grey, &out, c), RM_OK);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.components[i], 0.7354f, 1e-2f);
  RMInfoRingRelease(c);
}

// Spaces built from data get dynamic codes, each above every code already in
// the context's ring: two of them never share a code (a shared code would
// make the display list take the blend space for the device space).
TEST(RMBuiltinDispatch, BuiltSpacesGetDistinctDynamicCodes) {
  RMJob job(Format(1, 1, false));
  RMInfo* c = BuiltinContext(job, {1, 2, 3, 4}, 2);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  int32_t blend = 0, device = 0;
  ASSERT_EQ(RMInfoCodeGet(c, 3, &blend), RM_OK);
  ASSERT_EQ(RMInfoCodeGet(c, 4, &device), RM_OK);
  EXPECT_GE(blend, 257);
  EXPECT_GE(device, 257);
  EXPECT_NE(blend, device);
  RMInfoRingRelease(c);
}

}  // namespace
