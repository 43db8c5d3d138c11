/*
 * Exercises a memory context whose heap can be made to fail on demand. A failing request starts a
 * reclaim pass over the registered handlers in slot order; one that reports success ends the pass
 * and the request is tried again, otherwise the caller gets null and PMAlloc may also call the
 * fatal hook. Each test builds its own context and heap, so counters and handlers do not carry
 * over. The hook counter is the exception: it is global, and tests that use it set it to zero
 * first.
 */
#include "core/pm/pm.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/heap.h"

namespace {

// A context over a fresh heap, set up as the host does, torn down as the host does.
struct Context {
  PMContext ctx;
  Context() {
    // The order matters: init runs first, then the heap handle is filled in by hand, then setup
    // runs on a context that already has its heap.
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
  }
  ~Context() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  PMContext* operator->() { return &ctx; }
  PMContext* get() { return &ctx; }
  // One call makes the heap fail from the next request on, not just once; it stays failing until
  // HeapWorks passes -1.
  void FailNext() { KeshHeapFailAfter(ctx.heap, 0); }
  void HeapWorks() { KeshHeapFailAfter(ctx.heap, -1); }
};

// A reclaim handler that records its call and, when told to, lets the heap work again.
struct Probe {
  Context* owner = nullptr;
  std::string* log = nullptr;
  char name = '?';
  bool frees = false;
};

// Returning 1 ends the pass and gets the request retried, so the heap is switched back on before
// that. Returning 0 passes control to the next occupied slot.
int ProbeHandler(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  *p->log += p->name;
  if (p->frees) p->owner->HeapWorks();
  return p->frees ? 1 : 0;
}

// The hook takes no argument, so its count has to live in a global.
int gHookCalls = 0;
void CountingHook() { ++gHookCalls; }

}  // namespace

TEST(PMContext, SetupUsesLayoutSixAndTheNoopHook) {
  Context c;
  EXPECT_EQ(c->slotPath, 2);
  EXPECT_EQ(c->slotDevice1, 3);
  EXPECT_EQ(c->slotDevice2, 5);
  EXPECT_EQ(c->slotDevice3, 6);
  EXPECT_EQ(c->hookSet, 1);
  EXPECT_EQ(c->fatalHook, &CoreNoopHook);
  PMSetReclaimLevels(c.get(), 5);  // any other layout changes nothing
  EXPECT_EQ(c->slotDevice2, 5);
  // The destructor calls this again, so terminating an already terminated context has to be
  // harmless.
  PMContextTerm(c.get());
  EXPECT_EQ(c->hookSet, 0);
  EXPECT_EQ(c->fatalHook, nullptr);
  EXPECT_NE(c->heap, nullptr);  // init and term leave the heap handle alone
}

// Reclaim passes, as one table: which handlers sit where, which of them free,
// what flags the request carries, and what must happen.
struct ReclaimCase {
  const char* name;
  std::vector<std::pair<int, bool>> handlers;  // slot, frees
  uint16_t flags;
  bool expectBlock;
  const char* expectLog;
  // Counts passes in which no handler freed anything. A pass with no handlers registered still
  // counts as 1, while a request that forbids reclaim leaves it at 0.
  int expectFailedPasses;
};

class Reclaim : public ::testing::TestWithParam<ReclaimCase> {};

TEST_P(Reclaim, FailingRequestRunsOnePass) {
  const ReclaimCase& rc = GetParam();
  Context c;
  std::string log;
  // Sized in full before the loop because the context keeps the address of each element; growing
  // the vector later would leave those pointers dangling.
  std::vector<Probe> probes(rc.handlers.size());
  for (size_t i = 0; i < rc.handlers.size(); ++i) {
    // The log character is the slot digit, slot 5 giving '5', so this works for slots 0 to 9 only.
    probes[i] = Probe{&c, &log, char('0' + rc.handlers[i].first), rc.handlers[i].second};
    PMRegisterReclaimHandler(c.get(), rc.handlers[i].first, ProbeHandler, &probes[i]);
  }
  c.FailNext();
  void* p = PMAlloc(c.get(), 64, rc.flags, PM_HERE);
  EXPECT_EQ(p != nullptr, rc.expectBlock);
  EXPECT_EQ(log, rc.expectLog);
  EXPECT_EQ(c->failedPasses, rc.expectFailedPasses);
  // The scan position is back at the start whether the pass stopped early or ran out of handlers.
  EXPECT_EQ(c->nextSlot, 0);
  if (p) CoreFree(p);
}

// In the last case slots 7, 1 and 4 are registered in that order. The pass calls 1, which frees
// nothing, then 4, which frees, so the log is "14" and slot 7 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reclaim,
    ::testing::Values(
        ReclaimCase{"SecondHandlerFrees", {{2, false}, {5, true}}, 2, true, "25", 0},
        ReclaimCase{"FirstHandlerFrees", {{2, true}, {5, true}}, 2, true, "2", 0},
        ReclaimCase{"NobodyFrees", {{2, false}, {5, false}}, 2, false, "25", 1},
        ReclaimCase{"NoHandlers", {}, 2, false, "", 1},
        ReclaimCase{"NoReclaimBit", {{2, true}}, 0x22, false, "", 0},
        ReclaimCase{"SlotOrderNotRegistrationOrder", {{7, false}, {1, false}, {4, true}}, 8, true, "14", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PMContext, FiveFailedPassesThenNoneUntilAFree) {
  Context c;
  std::string log;
  Probe probe{&c, &log, 'x', false};
  PMRegisterReclaimHandler(c.get(), 3, ProbeHandler, &probe);
  // Allocated while the heap still works, so that there is a block to free later.
  void* kept = PMAlloc(c.get(), 16, 2, PM_HERE);
  ASSERT_NE(kept, nullptr);
  c.FailNext();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PMAlloc(c.get(), 16, 2, PM_HERE), nullptr);
  EXPECT_EQ(log, "xxxxx");
  EXPECT_EQ(c->failedPasses, 5);
  EXPECT_EQ(PMAlloc(c.get(), 16, 2, PM_HERE), nullptr);
  EXPECT_EQ(log, "xxxxx") << "a sixth failing request must call no handler";
  CoreFree(kept);  // a free re-arms the passes
  EXPECT_EQ(c->failedPasses, 0);
  // The heap is still failing, so the result is null again, but the handler now runs a sixth time.
  EXPECT_EQ(PMAlloc(c.get(), 16, 2, PM_HERE), nullptr);
  EXPECT_EQ(log, "xxxxxx");
}

TEST(PMContext, HookRulesForFailedRequests) {
  struct Case {
    const char* what;
    uint16_t flags;
    int noFatal;
    int expectHook;
  } cases[] = {
      {"plain failure calls the hook", 2, 0, 1},
      {"no-reclaim bit still calls the hook", 0x22, 0, 1},
      {"noFatal suppresses it", 2, 1, 0},
      {"noFatal with no-reclaim bit", 0x22, 1, 0},
  };
  // A fresh context per case keeps failed passes from adding up towards the limit of five, after
  // which no handler would be called.
  for (const Case& k : cases) {
    Context c;
    std::string log;
    Probe probe{&c, &log, 'h', false};
    PMRegisterReclaimHandler(c.get(), 2, ProbeHandler, &probe);
    PMSetFatalHook(c.get(), CountingHook);
    // Returns the previous setting, which lets a caller restore it afterwards as the end of the
    // loop does.
    int old = PMSetNoFatal(c.get(), k.noFatal);
    EXPECT_EQ(old, 0);
    gHookCalls = 0;
    c.FailNext();
    EXPECT_EQ(PMAlloc(c.get(), 32, k.flags, PM_HERE), nullptr) << k.what;
    EXPECT_EQ(gHookCalls, k.expectHook) << k.what;
    EXPECT_EQ(log, (k.flags & PM_NO_RECLAIM) ? "" : "h") << k.what;
    EXPECT_EQ(PMSetNoFatal(c.get(), old), k.noFatal);
  }
}

TEST(PMContext, ReallocAndCoreHeapAllocNeverCallTheHook) {
  Context c;
  PMSetFatalHook(c.get(), CountingHook);
  gHookCalls = 0;
  auto* p = static_cast<unsigned char*>(PMAlloc(c.get(), 48, 2, PM_HERE));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 48; ++i) p[i] = static_cast<unsigned char>(i);
  c.FailNext();
  EXPECT_EQ(PMRealloc(c.get(), p, 4096, 2, PM_HERE), nullptr);
  EXPECT_EQ(CoreHeapAlloc(c.get(), 16, 2, PM_HERE), nullptr);
  EXPECT_EQ(gHookCalls, 0);
  // The failed resize left the old block intact.
  for (int i = 0; i < 48; ++i) ASSERT_EQ(p[i], i);
  // The header sits directly before the block, so stepping back one header from the user pointer
  // reaches it. Its size is the requested byte count, unchanged by the failed resize.
  EXPECT_EQ((reinterpret_cast<PMBlockHeader*>(p) - 1)->size, 48u);
  c.HeapWorks();
  auto* q = static_cast<unsigned char*>(PMRealloc(c.get(), p, 4096, 2, PM_HERE));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(q[i], i);
  EXPECT_EQ((reinterpret_cast<PMBlockHeader*>(q) - 1)->size, 4096u);
  CoreFree(q);
}

TEST(PMContext, ReallocRetriesTheSameBlockAfterAHandlerFrees) {
  Context c;
  std::string log;
  Probe probe{&c, &log, 'r', true};
  PMRegisterReclaimHandler(c.get(), 6, ProbeHandler, &probe);
  void* p = PMAlloc(c.get(), 8, 2, PM_HERE);
  // Seven letters and the terminator fill the 8 bytes exactly.
  std::memcpy(p, "abcdefg", 8);
  c.FailNext();
  void* q = PMRealloc(c.get(), p, 1000, 2, PM_HERE);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(static_cast<char*>(q), "abcdefg");
  EXPECT_EQ(log, "r");
  CoreFree(q);
}

TEST(PMContext, ZeroSizesAndNullResizes) {
  Context c;
  std::string log;
  Probe probe{&c, &log, 'z', false};
  PMRegisterReclaimHandler(c.get(), 2, ProbeHandler, &probe);
  PMSetFatalHook(c.get(), CountingHook);
  gHookCalls = 0;
  // Null here is the normal answer to a zero size, not a failure, so neither hook nor handler
  // runs. CoreHeapAlloc differs: it returns a real block that must be freed.
  EXPECT_EQ(PMAlloc(c.get(), 0, 2, PM_HERE), nullptr);
  EXPECT_EQ(gHookCalls, 0);
  void* zero = CoreHeapAlloc(c.get(), 0, 2, PM_HERE);
  ASSERT_NE(zero, nullptr);
  CoreHeapFree(zero);
  void* grown = PMRealloc(c.get(), nullptr, 24, 2, PM_HERE);  // resizing null allocates
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(PMRealloc(c.get(), grown, 0, 2, PM_HERE), nullptr);  // resize to 0 frees
  // Zero also shows that context setup holds no block of its own in the heap.
  EXPECT_EQ(KeshHeapBlocksInUse(c->heap), 0u);
  EXPECT_EQ(log, "") << "a resize to zero starts no pass";
}

TEST(PMContext, RefusesSizesAboveTheCoreMaximum) {
  Context c;
  EXPECT_EQ(CoreHeapMaxAlloc(), 0x7FFFFFFFu);
  EXPECT_EQ(PMAlloc(c.get(), size_t{0x80000000}, 2, PM_HERE), nullptr);
  EXPECT_EQ(CoreHeapAlloc(c.get(), SIZE_MAX, 2, PM_HERE), nullptr);
  void* p = PMAlloc(c.get(), 8, 2, PM_HERE);
  // Adding a block header to this size would wrap round to a small number, so the limit has to be
  // checked before any such sum. The refused resize leaves the old block valid, and it still has
  // to be freed.
  EXPECT_EQ(PMRealloc(c.get(), p, SIZE_MAX - 4, 2, PM_HERE), nullptr);
  CoreFree(p);
}

TEST(PMContext, RegistrationKeepsTheFirstHandler) {
  Context c;
  std::string log;
  Probe first{&c, &log, 'a', false}, second{&c, &log, 'b', false};
  PMRegisterReclaimHandler(c.get(), 4, ProbeHandler, &first);
  PMRegisterReclaimHandler(c.get(), 4, ProbeHandler, &second);
  EXPECT_EQ(c->handlerCount, 1);
  // Both registrations use the same function, so only the argument tells which one was kept.
  EXPECT_EQ(c->handlerArg[4], &first);
  PMUnregisterReclaimHandler(c.get(), 9);  // empty slot: nothing
  EXPECT_EQ(c->handlerCount, 1);
  PMUnregisterReclaimHandler(c.get(), 4);
  EXPECT_EQ(c->handlerCount, 0);
  EXPECT_EQ(c->handler[4], nullptr);
}

TEST(PMContext, EveryBlockIsAlignedAndDestroyReleasesEverything) {
  Context c;
  // The step of 7 is odd, so the sizes 1, 8, 15 up to 295 cover every remainder modulo 16.
  for (size_t n = 1; n < 300; n += 7) {
    void* p = PDIAlloc(c.get(), n, 8, PM_HERE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ((reinterpret_cast<PMBlockHeader*>(p) - 1)->owner, c.get());
    void* q = PDIArrayRealloc(c.get(), CoreAlloc(c.get(), n, PM_HERE), n * 3, PM_HERE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
  }
  // Blocks are left allocated on purpose: HeapDestroy in ~Context must release
  // them all (LeakSanitizer reports otherwise).
  EXPECT_GT(KeshHeapBlocksInUse(c->heap), 0u);
}
