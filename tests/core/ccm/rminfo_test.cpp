// Colour contexts: defaults, attribute storage, rings of clones, and the
// small lookup tables (intents, resolutions, interface version).
#include <gtest/gtest.h>

#include <cstring>

#include "core/ccm/rminfo.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

namespace {

// Gives each test a heap and memory context of its own. The heap has to be set before
// PMContextSetup runs, and the destructor goes the other way round: the context is terminated
// while its heap still exists, and the heap goes last.
struct Job {
  PMContext memory;
  PDIState state{};
  Job() {
    XPSMemoryContextInit(&memory);
    memory.heap = HeapCreate(0, 0x1000000, 0);
    PMContextSetup(&memory);
    state.memory = &memory;
  }
  ~Job() {
    PMContextTerm(&memory);
    HeapDestroy(memory.heap);
  }
};

// A counted stand-in for a colour data record or an instance: counts destroys.
struct Counted {
  // The header has to stay the first member: the tests cast a Counted to RMData or
  // RMSpaceInstance, and the release code then finds the reference count and destroy function at
  // the start of the object.
  CoreRefObject header;
  int* destroyed;
};
// Only counts and frees nothing, so it also suits an object on the stack. The counter lives
// outside the object and can still be read after the object is gone.
void CountedDestroy(void* object, void*, void*, void*) { ++*static_cast<Counted*>(object)->destroyed; }

TEST(RMInfoTest, DefaultsAndCreate) {
  Job job;
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &job.state);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->objectType, 2);
  EXPECT_EQ(c->classA, 2);
  EXPECT_EQ(c->classB, 2);
  for (int32_t i : c->intent) EXPECT_EQ(i, 6);
  // Index 7 is what RMResolutionIndex gives for about 600 dpi, as the table in
  // IntentsResolutionsAndKinds shows.
  EXPECT_EQ(c->resolutionIndex[0], 7);
  EXPECT_EQ(c->resolutionIndex[1], 7);
  EXPECT_EQ(c->rasterC, 1);
  EXPECT_EQ(c->bitsPerComponent, 8);
  EXPECT_EQ(c->engineId, 4);
  for (int32_t code : c->code) EXPECT_EQ(code, 0);
  // A lone context is a ring of one, linked to itself rather than to null.
  EXPECT_EQ(c->next, c);
  EXPECT_EQ(c->refCount, 1);
  EXPECT_EQ(c->owner, &job.state);
  EXPECT_EQ(RMObjectRelease(c, 1), RM_OK);

  // A null result pointer creates nothing; a null owner gives nothing.
  size_t before = KeshHeapBytesInUse(job.memory.heap);
  RMInfoCreate(4, nullptr, &job.state);
  EXPECT_EQ(KeshHeapBytesInUse(job.memory.heap), before);
  EXPECT_EQ(RMInfoNew(nullptr, 4, 1), nullptr);
  RMInfo* a = nullptr;
  EXPECT_EQ(RMInfoAlloc(nullptr, &a), RM_BAD_ARG);
  // With a count of 0 the allocation inside RMInfoAlloc fails, and the result pointer must then
  // stay null.
  KeshHeapFailAfter(job.memory.heap, 0);
  EXPECT_EQ(RMInfoAlloc(&job.state, &a), RM_NO_MEMORY);
  EXPECT_EQ(a, nullptr);
  KeshHeapFailAfter(job.memory.heap, -1);
}

TEST(RMInfoTest, AttributeStore) {
  Job job;
  RMInfo* c = RMInfoNew(&job.state, 4, 1);
  ASSERT_NE(c, nullptr);
  // The fill pattern makes a cleared key visible. Byte 22 is the last of the key's 23 bytes (184
  // bits).
  std::memset(c->key, 0x5A, sizeof c->key);
  // Starts at -1, a value the store does not report here, so the 0 expected below proves that it
  // was written.
  int32_t changed = -1;
  int32_t two = 2;
  EXPECT_EQ(RMInfoAttrStore(c, &two, RM_ATTR_OBJECT_TYPE, &changed), RM_OK);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(c->key[22], 0x5A);  // unchanged value leaves the key alone
  EXPECT_EQ(RMInfoAttrStore(c, &two, 0x40000, &changed), RM_UNKNOWN_FLAG);
  EXPECT_EQ(RMSetAttr(c, RM_ATTR_OBJECT_TYPE, nullptr), RM_BAD_ARG);

  // Widths: 8 bytes for the resolution pair, 1 for the bit depth.
  int32_t res[2] = {8, 9};
  EXPECT_EQ(RMSetAttr(c, RM_ATTR_RESOLUTION, res), RM_OK);
  EXPECT_EQ(c->resolutionIndex[1], 9);
  uint8_t bits = 2;
  EXPECT_EQ(RMSetAttr(c, RM_ATTR_BITS, &bits), RM_OK);
  EXPECT_EQ(c->bitsPerComponent, 2);
  EXPECT_EQ(c->rasterC, 1);

  // A new kind-1 code releases the held kind-1 instance.
  int destroyed = 0;
  // The instance comes from the job's heap because its destroy function ends in CoreFree. The
  // count must come before that call, since CountedDestroy reads the counter's address out of the
  // object itself.
  auto* inst = static_cast<Counted*>(PMAlloc(&job.memory, sizeof(Counted), PM_CLASS_GRAPHICS, PM_HERE));
  *inst = {{1, [](void* o, void* a, void* b, void* d) { CountedDestroy(o, a, b, d); CoreFree(o); }}, &destroyed};
  // The context takes over the only reference, so dropping it on a code change takes the count
  // from 1 to 0 and runs the destroy function.
  c->inputSpace = reinterpret_cast<RMSpaceInstance*>(inst);
  int32_t code = 41;
  EXPECT_EQ(RMInfoAttrStore(c, &code, RM_ATTR_CODE1, &changed), RM_OK);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(c->inputSpace, nullptr);
  RMObjectRelease(c, 1);
}

TEST(RMInfoTest, RingClonesShareAndRelease) {
  Job job;
  int destroyed = 0;
  // The count of 1 is the reference handed to base below; the record itself stays on the stack.
  Counted data{{1, CountedDestroy}, &destroyed};
  RMInfo* base = RMInfoNew(&job.state, 4, 1);
  ASSERT_NE(base, nullptr);
  int32_t seven = 7, intent = 3;
  RMSetAttr(base, RM_ATTR_OBJECT_TYPE, &seven);
  RMSetAttr(base, RM_ATTR_INTENT1, &intent);
  base->data = reinterpret_cast<RMData*>(&data);
  RMInfo* clones[3];
  for (RMInfo*& cl : clones) {
    cl = RMInfoClone(base);
    ASSERT_NE(cl, nullptr);
    int32_t type = 1;
    RMSetAttr(cl, RM_ATTR_OBJECT_TYPE, &type);
  }
  // One reference from the original plus one for each of the three clones.
  EXPECT_EQ(data.header.refCount, 4);
  // Each clone goes directly after the one it copies.
  EXPECT_EQ(base->next, clones[2]);
  // Cloning the base three times gives base, clone 2, clone 1, clone 0 and back to base.
  EXPECT_EQ(clones[0]->next, base);

  // Attributes come from the ring's base.
  int32_t six = 6;
  // The clone first gets a value that differs from the base's 3, so reading 3 afterwards proves
  // the copy.
  RMSetAttr(clones[1], RM_ATTR_INTENT1, &six);
  EXPECT_EQ(RMInfoAttrFromBase(clones[1], RM_ATTR_INTENT1), RM_OK);
  EXPECT_EQ(clones[1]->intent[0], 3);

  // Releasing the original leaves the clones' record valid and the ring closed.
  RMObjectRelease(base, 1);
  EXPECT_EQ(destroyed, 0);
  // With the base unlinked, clone 0 has to close the ring on clone 2, the base's former successor.
  EXPECT_EQ(clones[0]->next, clones[2]);
  EXPECT_EQ(clones[0]->data, reinterpret_cast<RMData*>(&data));
  // One call through one member releases all three clones, which takes the record's count from 3
  // to 0, so it is destroyed exactly once.
  EXPECT_EQ(RMInfoRingRelease(clones[1]), RM_OK);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(RMInfoRingRelease(nullptr), RM_BAD_ARG);
}

TEST(RMInfoTest, IntentsResolutionsAndKinds) {
  struct { int32_t intent, index; } intents[] = {{1, 1}, {2, 1}, {3, 3}, {4, 1}, {5, 2}, {6, 0}, {7, 1}, {0, -1}, {8, -1}};
  for (auto& t : intents) EXPECT_EQ(RMIntentIndex(t.intent), t.index) << t.intent;
  // The way back is not a full inverse: intents 1, 2, 4 and 7 share index 1, which returns 4. An
  // index outside 0 to 3 gives 0.
  struct { int32_t index, intent; } back[] = {{0, 6}, {1, 4}, {2, 5}, {3, 3}, {4, 0}, {-1, 0}};
  for (auto& t : back) EXPECT_EQ(RMIntentFromIndex(t.index), t.intent);
  // The match allows a small deviation: 599.6 still counts as 600, while 601 is too far off. Index
  // 0 means no match, as for 100 dpi.
  struct { float dpi; int32_t index; } res[] = {{599.6f, 7}, {601.f, 0}, {0.f, 0}, {75.4f, 1}, {203.f, 5}, {2400.5f, 11}, {100.f, 0}};
  for (auto& t : res) EXPECT_EQ(RMResolutionIndex(t.dpi), t.index) << t.dpi;
  struct { uint32_t flag; int32_t kind; } kinds[] = {{1, 7}, {32, 7}, {2, 1}, {128, 1}, {4, 2}, {256, 2}, {8, 3}, {512, 3},
                                                    {16, 4}, {1024, 4}, {64, 9}, {2048, 9}, {8192, 9}, {4096, 8}, {0x4000, 0}};
  for (auto& t : kinds) EXPECT_EQ(RMKindFromAttr(t.flag), t.kind) << t.flag;
  EXPECT_EQ(RMKindFromSpaceType(64, 0), 9);
  // Type 32 depends on the second argument: 0 gives no kind, 1 gives kind 7.
  EXPECT_EQ(RMKindFromSpaceType(32, 0), 0);
  EXPECT_EQ(RMKindFromSpaceType(32, 1), 7);
  RMKindList list{};
  EXPECT_EQ(RMKindListInit(&list), RM_OK);
  EXPECT_EQ(list.count, 10);
  EXPECT_EQ(list.kinds[9], 9);
  EXPECT_EQ(RMKindListInit(nullptr), RM_BAD_ARG);
  EXPECT_TRUE(RMIsProfileBackedCode(45, 1));
  EXPECT_FALSE(RMIsProfileBackedCode(41, 1));
  EXPECT_TRUE(RMIsProfileBackedCode(41, 0));
  EXPECT_FALSE(RMIsProfileBackedCode(40, 0));
  EXPECT_TRUE(RMIsDynamicColorSpace(257));
  EXPECT_FALSE(RMIsDynamicColorSpace(65535));
}

TEST(RMInfoTest, CheckVersion) {
  // The major numbers must be equal as whole numbers, so 4 does not match 40, and the caller may
  // not be newer than the library: 4.0.1 passes against 4.7, but 4.0.2 fails against 4.0.1. A
  // trailing space or a null string also fails.
  struct { const char* caller; const char* own; int32_t ok; } cases[] = {
      {"4.0.1", "4.0.1", 1}, {"4.0.1", "4.7", 1}, {"4.0.2", "4.0.1", 0}, {"4.0.1 ", "4.0.1", 0},
      {"4.0.1", "5.0.1", 0}, {"4.0.1", "40.1", 0}, {nullptr, "4.0.1", 0}, {"4.0.1", nullptr, 0}};
  for (auto& t : cases) EXPECT_EQ(RMCheckVersion(t.caller, t.own), t.ok) << (t.caller ? t.caller : "null");
}

}  // namespace
