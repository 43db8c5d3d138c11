/*
 * Covers the fixed-point arithmetic with 8 fraction bits and the memory layer that hands out
 * short-lived blocks. The arithmetic tests need no setup. The arena is reached without a state and
 * counts its users, so ArenaTest brackets each test with PDIMemInit and PDIMemTerm. Blocks come
 * from the arena or a pool while there is room and from the context's heap otherwise, and the
 * caller gives an arena block back with the size it asked for.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "core/pdi/pdimem.h"
#include "pdi_fixture.h"

namespace {

TEST(FixedPoint, FloatToFixedKnownAnswers) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float f;
    int32_t want;
  } cases[] = {
      {1.5f, 384},          {-1.5f, -384},       {0.001953125f, 1},   {-0.001953125f, -1},
      {0.0019f, 0},         {0.0f, 0},           {-0.0f, 0},          {1.0e9f, 0x7fffffff},
      {-1.0e9f, INT32_MIN}, {inf, 0x7fffffff},   {-inf, INT32_MIN},   {std::nanf(""), 0},
      {8388607.0f, 8388607 * 256}, {0.5f / 256, 1},  {1.49f / 256, 1},
  };
  // Values are scaled by 256 and halves round away from zero: 0.001953125 is 0.5/256 and gives 1,
  // while 0.0019 scales to about 0.486 and gives 0. Results out of range saturate, and NaN gives
  // 0.
  for (const Case& c : cases) EXPECT_EQ(PDIFloatToFixed(c.f), c.want) << c.f;
}

TEST(FixedPoint, MulDivAndBack) {
  float out = 0;
  // 1.5 * 1.5 = 2.25, which is 576/256.
  EXPECT_EQ(PDIFixedMul(384, 384, &out), 576);
  EXPECT_EQ(PDIFixedMul(-384, 384, &out), -576);
  // Quotients round to nearest, alike for both signs: 256*256/768 is 85.33 and gives 85,
  // 512*256/768 is 170.67 and gives 171.
  EXPECT_EQ(PDIFixedDiv(256, 768), 85);
  EXPECT_EQ(PDIFixedDiv(512, 768), 171);
  EXPECT_EQ(PDIFixedDiv(-512, 768), -171);
  // Overflowing product: saturates and reports the float product.
  EXPECT_EQ(PDIFixedMul(100000 << 8, 100000 << 8, &out), 0x7fffffff);
  EXPECT_FLOAT_EQ(out, 1.0e10f);
  EXPECT_EQ(PDIFixedToFloat(384), 1.5f);
  EXPECT_EQ(PDIFixedToFloat(-1), -1.0f / 256);
  // The smallest integer is a special case that converts to 0 and not to -8388608.
  EXPECT_EQ(PDIFixedToFloat(INT32_MIN), 0.0f);
}

TEST(FixedPoint, Mul32x32AndDivide) {
  struct Case {
    // The quotients all fit in 32 bits. 65535 * 65537 is 2^32 - 1, which fills the low word
    // exactly.
    int32_t a, b, d;
  } cases[] = {{0x7fffffff, 0x7fffffff, 0x7fffffff}, {-123456789, 987654, 1000003}, {65535, 65537, -3},
               {1, -1, 1},                          {-40000, -40000, 7}};
  for (const Case& c : cases) {
    PDIInt64 r{};
    PDIMul32x32(c.a, c.b, &r);
    int64_t p = int64_t(c.a) * c.b;
    // The product is held as a magnitude in two words plus a sign, so the reference value is split
    // the same way.
    uint64_t mag = p < 0 ? uint64_t(-p) : uint64_t(p);
    EXPECT_EQ((uint64_t(r.high) << 32) | r.low, mag);
    EXPECT_EQ(r.sign, p < 0 ? 1 : 0);
    // Division truncates toward zero, like the C++ operator it is compared with.
    EXPECT_EQ(PDIDiv64by32(&r, c.d), int32_t(p / c.d));
  }
  PDIInt64 z{};
  PDIMul32x32(0, -5, &z);
  // Zero never gets a negative sign, even with a negative factor.
  EXPECT_EQ(z.sign, 0);
  EXPECT_EQ(z.low, 0u);
}

class ArenaTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    ASSERT_EQ(PDIMemInit(&ctx_), 0);
  }
  void TearDown() override {
    PDIMemTerm();
    PdiTest::TearDown();
  }
};

TEST_F(ArenaTest, SizesAndWholeArena) {
  PDIArenaView v = PDIArenaInspect();
  auto inArena = [&](void* p) { return p >= static_cast<void*>(v.base) && p < static_cast<void*>(v.end); };
  // One byte more than the whole arena can never fit, so the heap serves it.
  void* big = PDIArenaAlloc(&ctx_, PDI_ARENA_SIZE + 1);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(inArena(big));
  PDIArenaFree(big, PDI_ARENA_SIZE + 1);
  void* whole = PDIArenaAlloc(&ctx_, PDI_ARENA_SIZE);
  EXPECT_EQ(whole, v.base);
  void* more = PDIArenaAlloc(&ctx_, 16);  // nothing left: heap
  EXPECT_FALSE(inArena(more));
  PDIArenaFree(more, 16);
  PDIArenaFree(whole, PDI_ARENA_SIZE);  // nothing live: both ends back at the base
  EXPECT_EQ(PDIArenaInspect().lowMark, v.base);
  EXPECT_EQ(PDIArenaInspect().bottom, v.base);
}

TEST_F(ArenaTest, ReverseFreesLowMarkAndFreeList) {
  PDIArenaView v = PDIArenaInspect();
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(PDIArenaAlloc(&ctx_, 100));
  // Freeing in reverse order lets the bottom fall back block by block.
  for (int i = 3; i >= 0; --i) PDIArenaFree(blocks[size_t(i)], 100);
  EXPECT_EQ(PDIArenaInspect().bottom, v.base);

  void* a = PDIArenaAlloc(&ctx_, 100);
  void* b = PDIArenaAlloc(&ctx_, 100);
  PDIArenaFree(a, 100);  // first block: the low mark moves up
  EXPECT_EQ(PDIArenaInspect().lowMark, v.base + 100);
  // The gap of 100 bytes at the base would hold these 60, but space above the bottom is used
  // first.
  void* c = PDIArenaAlloc(&ctx_, 60);  // still room at the top: served from bottom
  EXPECT_EQ(c, v.base + 200);
  (void)b;
  PDIArenaReset();

  // Fill the arena, then free eleven blocks out of order: ten are listed.
  std::vector<uint8_t*> all;
  const size_t n = PDI_ARENA_SIZE / 32;
  for (int i = 0; i < 32; ++i) all.push_back(static_cast<uint8_t*>(PDIArenaAlloc(&ctx_, n)));
  for (int i = 0; i < 32; ++i) ASSERT_EQ(all[size_t(i)], v.base + size_t(i) * n);
  // Blocks 2, 4 up to 22 have live neighbours, so none can merge, and blocks 0 and 31 stay live at
  // the ends. The list has ten places, so block 22 is not recorded.
  for (int i = 1; i <= 11; ++i) PDIArenaFree(all[size_t(2 * i)], n);
  EXPECT_EQ(PDIArenaInspect().freeCount, 10);
  // A request served from the free list takes the last listed entry.
  EXPECT_EQ(PDIArenaAlloc(&ctx_, 10), all[20]);
  // The 10-byte request uses up the whole entry.
  EXPECT_EQ(PDIArenaInspect().freeCount, 9);
  PDIArenaReset();
  EXPECT_EQ(PDIArenaInspect().freeCount, 0);
}

TEST_F(ArenaTest, TwoUsersOfTerm) {
  // SetUp was the first user and this is the second, so one PDIMemTerm must leave the arena
  // standing; TearDown removes the last user.
  ASSERT_EQ(PDIMemInit(&ctx_), 0);
  uint8_t* base = PDIArenaInspect().base;
  PDIMemTerm();
  EXPECT_EQ(PDIArenaInspect().base, base);
  EXPECT_EQ(PDIArenaInspect().users, 1);
}

TEST_F(ArenaTest, PoolsFallBackToHeap) {
  std::vector<void*> recs;
  size_t before = KeshHeapBlocksInUse(ctx_.heap);
  for (int i = 0; i < 11; ++i) {
    recs.push_back(PDISmallRecordAlloc(&ctx_, 48));
    *static_cast<int32_t*>(recs.back()) = 0;
  }
  // The pool holds ten records, so a single block comes from the heap.
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), before + 1);  // the eleventh
  PDISmallRecordFree(recs[3]);
  EXPECT_EQ(PDISmallRecordAlloc(&ctx_, 48), recs[3]);
  // Pool and heap records go back through the same call, which has to tell them apart.
  for (void* r : recs) PDISmallRecordFree(r);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), before);

  std::vector<void*> pts;
  for (int i = 0; i < 700; ++i) pts.push_back(PDIPointNodeAlloc(&ctx_, 24));
  // A freed node of the current block is taken again first.
  PDIPointNodeFree(pts[650]);
  EXPECT_EQ(PDIPointNodeAlloc(&ctx_, 24), pts[650]);
  // The reused node has the address already stored at index 650, so the loop still frees each node
  // once.
  for (void* p : pts) PDIPointNodeFree(p);

  std::vector<void*> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(PDINodeAlloc(&ctx_, 64));
  PDINodeFree(nodes[18]);
  EXPECT_EQ(PDINodeAlloc(&ctx_, 64), nodes[18]);
  for (void* p : nodes) PDINodeFree(p);
}

}  // namespace
