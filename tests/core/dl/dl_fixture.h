// A memory context over a private heap for the display-list tests.
#pragma once

#include <gtest/gtest.h>

#include "core/pm/pm.h"
#include "platform/heap.h"

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPSMemoryContextInit(&ctx_);
    ctx_.heap = HeapCreate(0, 0x100000, 0);
    ASSERT_NE(ctx_.heap, nullptr);
    PMContextSetup(&ctx_);
  }
  void TearDown() override {
    // Everything the test made must have been given back.
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u);
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  PMContext ctx_;
};
