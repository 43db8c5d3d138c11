// A memory context over a private heap for the transparency renderers' tests,
// with the heap's failure switch and block count.
#pragma once

#include "core/pm/pm.h"
#include "platform/heap.h"

namespace xr_test {

struct Memory {
  PMContext ctx;
  Memory() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
  }
  ~Memory() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  PMContext* get() { return &ctx; }
  // After n more allocations every further one fails; -1 lets the heap work.
  void FailAfter(long n) { KeshHeapFailAfter(ctx.heap, n); }
  size_t Blocks() const { return KeshHeapBlocksInUse(ctx.heap); }
};

}  // namespace xr_test
