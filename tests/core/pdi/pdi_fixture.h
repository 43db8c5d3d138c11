// A memory context over a private heap and a job state on it.
#pragma once

#include <gtest/gtest.h>

#include "core/pdi/pdigstate.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

class PdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPSMemoryContextInit(&ctx_);
    ctx_.heap = HeapCreate(0, 0x100000, 0);
    ASSERT_NE(ctx_.heap, nullptr);
    PMContextSetup(&ctx_);
    state_ = PDICreateState(&ctx_);
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    if (state_) PDIDestroyState(state_);
    // This runs after the state is destroyed and before the context ends, so a block still counted
    // was left by a test or a derived fixture. Derived TearDown methods must release theirs before
    // calling this one.
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u) << "blocks left in the memory context";
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  PMContext ctx_;
  PDIState* state_ = nullptr;
};
