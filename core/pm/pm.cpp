/*
 * Allocates from a context's own heap and puts a header with the owning context before each block,
 * so a block can be freed from its pointer alone. The heap primitives try once; PMAlloc,
 * CoreHeapAlloc and PMRealloc follow a failure with a reclaim pass, which runs the registered
 * handlers in slot order and retries after each one that freed something. The pass counters in the
 * context refuse nested passes, and after five fruitless passes refuse new ones until a block is
 * freed or resized. Only the PMAlloc route ends in the fatal hook.
 */
#include "core/pm/pm.h"

#include <cstring>

#include "platform/heap.h"

namespace {

PMBlockHeader* HeaderOf(void* ptr) { return static_cast<PMBlockHeader*>(ptr) - 1; }

// Heap request for `size` caller bytes; false when it cannot be expressed.
bool RequestSize(size_t size, size_t* total) {
  // The limit keeps the sum with the header from overflowing and lets the size fit the header's
  // 32-bit field.
  if (size > CORE_HEAP_MAX_ALLOC) return false;
  *total = size + sizeof(PMBlockHeader);
  return true;
}

}  // namespace

// ---- life cycle ----

int PMContextInit(PMContext* ctx) {
  // The caller sets the heap handle beforehand; it is carried over the clearing.
  HANDLE heap = ctx->heap;
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->heap = heap;
  return 0;
}

int XPSMemoryContextInit(PMContext* ctx) { return PMContextInit(ctx); }

// Has to follow PMContextInit, which would wipe the slots and the hook set here.
int PMContextSetup(PMContext* ctx) {
  PMSetReclaimLevels(ctx, 6);
  PMSetFatalHook(ctx, CoreNoopHook);
  return 0;
}

int PMContextTerm(PMContext* ctx) {
  PMClearFatalHook(ctx);
  return 0;
}

void PMSetReclaimLevels(PMContext* ctx, int layout) {
  // Any other layout leaves the slot fields alone; after PMContextInit they are 0, a slot that
  // registration turns down.
  if (layout != 6) return;
  ctx->slotPath = 2;
  ctx->slotDevice1 = 3;
  ctx->slotDevice2 = 5;
  ctx->slotDevice3 = 6;
}

void PMSetFatalHook(PMContext* ctx, PMFatalHook hook) {
  // Installing a hook also re-enables fatal calls, so PMSetNoFatal has to come after it to have
  // effect.
  ctx->noFatal = 0;
  ctx->fatalHook = hook;
  ctx->hookSet = 1;
}

void PMClearFatalHook(PMContext* ctx) {
  if (!ctx->hookSet) return;
  ctx->noFatal = 0;
  ctx->fatalHook = nullptr;
  ctx->hookSet = 0;
}

// Returns the old value so that a caller can put it back.
int PMSetNoFatal(PMContext* ctx, int value) {
  int old = ctx->noFatal;
  ctx->noFatal = value;
  return old;
}

// ---- heap primitives ----

void* CoreHeapAllocBlock(PMContext* ctx, size_t size, const char*, int) {
  size_t total;
  if (!RequestSize(size, &total)) return nullptr;
  auto* h = static_cast<PMBlockHeader*>(HeapAlloc(ctx->heap, 0, total));
  if (!h) return nullptr;
  h->owner = ctx;
  h->size = static_cast<uint32_t>(size);
  return h + 1;
}

void* CoreHeapReallocBlock(PMContext* ctx, void* ptr, size_t size, const char* file, int line) {
  if (!ptr) return CoreHeapAllocBlock(ctx, size, file, line);
  // Size 0 frees the block, so this null is no failure.
  if (size == 0) {
    CoreHeapFreeBlock(ptr);
    return nullptr;
  }
  size_t total;
  if (!RequestSize(size, &total)) return nullptr;
  auto* h = static_cast<PMBlockHeader*>(HeapReAlloc(ctx->heap, 0, HeaderOf(ptr), total));
  // A refused resize leaves the old block valid and still the caller's.
  if (!h) return nullptr;
  PMReclaimNoteFree(ctx);
  h->size = static_cast<uint32_t>(size);
  return h + 1;
}

void CoreHeapFreeBlock(void* ptr) {
  PMBlockHeader* h = HeaderOf(ptr);
  // Read before HeapFree, since the header goes with the block.
  PMContext* owner = h->owner;
  PMReclaimNoteFree(owner);
  HeapFree(owner->heap, 0, h);
}

uint32_t CoreHeapMaxAlloc(void) { return CORE_HEAP_MAX_ALLOC; }

// ---- allocation with reclaim ----

namespace {

// Runs one reclaim pass for a failed request, retrying `attempt` after every
// handler that freed something. Returns the first successful result or null.
template <typename Attempt>
void* ReclaimAndRetry(PMContext* ctx, uint16_t flags, Attempt attempt) {
  if (flags & PM_NO_RECLAIM) return nullptr;
  if (!PMReclaimBegin(ctx)) return nullptr;
  while (PMReclaimStep(ctx)) {
    if (void* p = attempt()) {
      // Closes the pass; if nextSlot stayed nonzero, PMReclaimBegin would refuse each later one.
      PMReclaimSucceeded(ctx);
      return p;
    }
  }
  return nullptr;
}

void* AllocWithReclaim(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line) {
  if (void* p = CoreHeapAllocBlock(ctx, size, file, line)) return p;
  return ReclaimAndRetry(ctx, flags, [&] { return CoreHeapAllocBlock(ctx, size, file, line); });
}

}  // namespace

void* PMAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line) {
  // A request for nothing gets null without a reclaim pass or the fatal hook.
  if (size == 0) return nullptr;
  if (void* p = AllocWithReclaim(ctx, size, flags, file, line)) return p;
  if (ctx->noFatal == 0 && ctx->fatalHook) ctx->fatalHook();
  return nullptr;
}

void* PMAllocAux(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line) {
  return PMAlloc(ctx, size, flags, file, line);
}

// Unlike PMAlloc it never calls the fatal hook, and size 0 yields a real block with no usable
// bytes.
void* CoreHeapAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line) {
  return AllocWithReclaim(ctx, size, flags, file, line);
}

void* PMRealloc(PMContext* ctx, void* ptr, size_t size, uint16_t flags, const char* file, int line) {
  if (void* p = CoreHeapReallocBlock(ctx, ptr, size, file, line)) return p;
  // Without this test the retry below would work on a pointer already freed.
  if (ptr && size == 0) return nullptr;  // the block was freed
  return ReclaimAndRetry(ctx, flags, [&] { return CoreHeapReallocBlock(ctx, ptr, size, file, line); });
}

void CoreHeapFree(void* ptr) { CoreHeapFreeBlock(ptr); }

// ---- wrappers ----

void* PDIAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line) {
  return PMAlloc(ctx, size, flags, file, line);
}

void* PDIRealloc(PMContext* ctx, void* ptr, size_t size, uint16_t flags, const char* file, int line) {
  return PMRealloc(ctx, ptr, size, flags, file, line);
}

void* PDIArrayRealloc(PMContext* ctx, void* ptr, size_t size, const char* file, int line) {
  return PMRealloc(ctx, ptr, size, PM_CLASS_GRAPHICS, file, line);
}

void* CoreAlloc(PMContext* ctx, size_t size, const char* file, int line) {
  return PMAlloc(ctx, size, PM_CLASS_GRAPHICS, file, line);
}

void CoreFree(void* ptr) { CoreHeapFree(ptr); }

// ---- reclaim registration and passes ----

void PMRegisterReclaimHandler(PMContext* ctx, int slot, PMReclaimHandler handler, void* arg) {
  // Slot 0 is never visited by a pass, so it takes no handler.
  if (slot < 1 || slot >= PM_RECLAIM_SLOTS) return;
  // The first handler in a slot stays until it is unregistered.
  if (ctx->handler[slot]) {
    CoreNoop("..\\pm\\pmreclaim", 135);
    return;
  }
  ctx->handler[slot] = handler;
  ctx->handlerArg[slot] = arg;
  ++ctx->handlerCount;
}

void PMUnregisterReclaimHandler(PMContext* ctx, int slot) {
  if (slot < 0 || slot >= PM_RECLAIM_SLOTS || !ctx->handler[slot]) return;
  ctx->handler[slot] = nullptr;
  ctx->handlerArg[slot] = nullptr;
  --ctx->handlerCount;
}

int PMReclaimBegin(PMContext* ctx) {
  // A nonzero nextSlot means a pass is running, so an allocation made inside a handler cannot
  // start another.
  if (ctx->nextSlot != 0 || ctx->failedPasses >= 5) return 0;
  ctx->nextSlot = 1;
  ctx->triedInPass = 0;
  return 1;
}

int PMReclaimStep(PMContext* ctx) {
  // Stops once as many handlers ran as are registered: with slots 1, 4 and 7 taken, slots 8 to 19
  // are not looked at.
  while (ctx->triedInPass < ctx->handlerCount && ctx->nextSlot < PM_RECLAIM_SLOTS) {
    int slot = ctx->nextSlot;
    PMReclaimHandler h = ctx->handler[slot];
    if (!h) {
      ++ctx->nextSlot;
      continue;
    }
    int freed = h(ctx->handlerArg[slot]);
    // Moved on before returning, so the next step resumes behind this handler.
    ++ctx->nextSlot;
    ++ctx->triedInPass;
    if (freed) return 1;
  }
  // Nothing is left to try: the pass counts as failed and is closed here, not by the caller.
  ++ctx->failedPasses;
  ctx->nextSlot = 0;
  return 0;
}

void PMReclaimSucceeded(PMContext* ctx) {
  ctx->nextSlot = 0;
  ctx->failedPasses = 0;
}

void PMReclaimNoteFree(PMContext* ctx) {
  // Blocks freed by handlers during a pass do not reset the count; only those freed outside one
  // do.
  if (ctx->nextSlot == 0 && ctx->failedPasses != 0) ctx->failedPasses = 0;
}

void CoreNoop(...) {}
void CoreNoopHook(void) {}
