#include "core/pm/pm.h"

#include <gtest/gtest.h>

#include "platform/heap.h"

TEST(PMContext, AllocFreeRoundTrip) {
  PMContext ctx;
  XPSMemoryContextInit(&ctx);
  ctx.heap = HeapCreate(0, 0x8000000, 0);
  ASSERT_EQ(PMContextSetup(&ctx), 0);
  void* p = PDIAlloc(&ctx, 40, PM_CLASS_GRAPHICS, PM_HERE);
  ASSERT_NE(p, nullptr);
  CoreFree(p);
  PMContextTerm(&ctx);
  HeapDestroy(ctx.heap);
}
