/*
 * Runs the heap calls on private heaps, each test creating and destroying its own, and checks
 * alignment, exact sizes, a refused resize and allocation failures made on demand.
 */
#include "platform/heap.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

TEST(Heap, BlocksAreAlignedAndZeroByteBlocksAreValid) {
  HANDLE h = HeapCreate(0, 0x8000000, 0);
  ASSERT_NE(h, nullptr);
  std::vector<void*> blocks;
  for (size_t n : {0, 1, 3, 15, 16, 17, 100, 4096}) {
    void* p = HeapAlloc(h, 0, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    EXPECT_EQ(HeapSize(h, 0, p), n);
    blocks.push_back(p);
  }
  EXPECT_EQ(KeshHeapBlocksInUse(h), blocks.size());
  EXPECT_TRUE(HeapFree(h, 0, blocks[3]));
  // Destroy releases the rest at once (LeakSanitizer checks).
  EXPECT_TRUE(HeapDestroy(h));
}

TEST(Heap, FailedResizeKeepsTheOldBlock) {
  HANDLE h = HeapCreate(0, 0, 1024);
  auto* p = static_cast<unsigned char*>(HeapAlloc(h, 0, 100));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 100);
  EXPECT_EQ(HeapReAlloc(h, 0, p, 2048), nullptr);  // above the maximum
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0xAB);
  EXPECT_EQ(HeapSize(h, 0, p), 100u);
  // A resize to 200 bytes fits under 1024. Only the bytes past the old 100 are zeroed, so byte 99
  // keeps 0xAB while byte 150 reads 0.
  auto* q = static_cast<unsigned char*>(HeapReAlloc(h, HEAP_ZERO_MEMORY, p, 200));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[150], 0);
  HeapDestroy(h);
}

TEST(Heap, FailAfterSwitch) {
  HANDLE h = HeapCreate(0, 0, 0);
  KeshHeapFailAfter(h, 2);
  EXPECT_NE(HeapAlloc(h, 0, 8), nullptr);
  EXPECT_NE(HeapAlloc(h, 0, 8), nullptr);
  EXPECT_EQ(HeapAlloc(h, 0, 8), nullptr);
  KeshHeapFailAfter(h, -1);
  EXPECT_NE(HeapAlloc(h, 0, 8), nullptr);
  // Three granted blocks of 8 bytes make 24, so the refused allocation must not be counted.
  EXPECT_EQ(KeshHeapBytesInUse(h), 24u);
  HeapDestroy(h);
}
