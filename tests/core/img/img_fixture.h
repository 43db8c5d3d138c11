// A memory context over a private heap and a graphics state on it; the
// teardown fails when any block is left in the context.
#pragma once

#include <gtest/gtest.h>

#include "core/img/img.h"
#include "core/pdi/pdigstate.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

class ImgTest : public ::testing::Test {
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
    if (state_) {
      IMGSetThresholds(state_, -1, nullptr, nullptr);
      PDIDestroyState(state_);
    }
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u) << "blocks left in the memory context";
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  PMContext ctx_;
  PDIState* state_ = nullptr;
};
