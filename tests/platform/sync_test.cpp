/*
 * Tests events and waits, the scaled and virtual clock, critical sections, interlocked operations,
 * the per-thread last error and a few system helpers. The time scale is shared by the process, so
 * tests that change it hold a ScaleGuard. At scale 0 a sleep moves virtual time forward without
 * real waiting, but not past another registered thread that is still working. Threads that take
 * part therefore hold a KeshThreadRegistration, and a test with two of them makes sure both are
 * registered before either starts a long wait.
 */
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/diag.h"
#include "platform/sync.h"

namespace {

// The member initialiser reads the current scale before the constructor body changes it. The
// destructor puts it back even when an ASSERT leaves the test early.
struct ScaleGuard {
  double old = KeshGetTimeScale();
  explicit ScaleGuard(double s) { KeshSetTimeScale(s); }
  ~ScaleGuard() { KeshSetTimeScale(old); }
};

TEST(Sync, RenderSlotAdmitsOneHolderAtATime) {
  // A manual-reset event that starts set, so the slot is free at first.
  HANDLE slot = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(slot, nullptr);
  std::atomic<int> holders{0}, maxHolders{0}, finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // Wait and reset have to be one step. With two separate calls, two threads could both see
        // the event set before either had reset it.
        ASSERT_EQ(KeshWaitAndResetEvent(slot, INFINITE), WAIT_OBJECT_0);
        int now = ++holders;
        int m = maxHolders.load();
        // Raises the maximum without a lock: a failed exchange loads the current value into m, and
        // the loop ends once m is at least now.
        while (now > m && !maxHolders.compare_exchange_weak(m, now)) {
        }
        // Gives other threads a chance to run while the slot is held, so a second holder would be
        // noticed.
        std::this_thread::yield();
        // The count must drop before the event is set, or the next holder could count 2 although
        // the slot works.
        --holders;
        SetEvent(slot);
      }
      // A failed ASSERT in the lambda leaves that thread alone, so this count shows whether all 8
      // came through their 100 rounds.
      ++finished;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxHolders.load(), 1);
  EXPECT_EQ(finished.load(), 8);
  EXPECT_TRUE(CloseHandle(slot));
  EXPECT_FALSE(CloseHandle(slot));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Sync, VirtualTimeOnALoneRegisteredThread) {
  ScaleGuard scale(0);
  std::thread([] {
    KeshThreadRegistration reg;
    KeshResetSleepCounters();
    // 1801 sleeps of 1000 ms make 1801000 ms of virtual time. The per-thread counter must match
    // exactly, while the total is given a lower bound, as it is not limited to this thread.
    for (int i = 0; i < 1801; ++i) Sleep(1000);
    EXPECT_EQ(KeshSleepThreadMs(), 1801000u);
    EXPECT_GE(KeshSleepTotalMs(), 1801000u);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A wait that times out also passes in virtual time, so the 5 seconds are not spent for real.
    EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_TIMEOUT);
    CloseHandle(e);
  }).join();
}

// The poll wait: a Sleep that a set event ends. Counted like Sleep while it
// waits, not at all when the event was set already; the event stays set.
TEST(Sync, SleepUnlessSetEndsOnTheEvent) {
  ScaleGuard scale(0);
  std::thread([] {
    KeshThreadRegistration reg;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    KeshResetSleepCounters();
    EXPECT_EQ(KeshSleepUnlessSet(stop, 1000), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(KeshSleepThreadMs(), 1000u);
    EXPECT_EQ(KeshSleepUnlessSet(nullptr, 1000), DWORD(WAIT_TIMEOUT));  // a plain Sleep
    EXPECT_EQ(KeshSleepThreadMs(), 2000u);
    // Set by another registered thread three virtual seconds into a long wait.
    const ULONGLONG start = KeshVirtualNowMs();
    std::promise<void> registered;
    std::thread setter([stop, &registered] {
      KeshThreadRegistration r;
      registered.set_value();
      Sleep(3000);
      SetEvent(stop);
    });
    // Without this, a lone registered thread could run through the whole 1800000 ms before the
    // setter had started.
    registered.get_future().wait();  // so that virtual time waits for both threads
    EXPECT_EQ(KeshSleepUnlessSet(stop, 1800000), DWORD(WAIT_OBJECT_0));
    // The wait ends at the moment of the event: 3000 ms have passed, not the full timeout.
    EXPECT_EQ(KeshVirtualNowMs() - start, 3000u);
    setter.join();
    KeshResetSleepCounters();
    EXPECT_EQ(KeshSleepUnlessSet(stop, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(KeshSleepThreadMs(), 0u);
    EXPECT_EQ(WaitForSingleObject(stop, 0), DWORD(WAIT_OBJECT_0));  // not reset
    CloseHandle(stop);
    // A closed handle is an error, unlike the null handle above, which just sleeps.
    EXPECT_EQ(KeshSleepUnlessSet(stop, 1000), DWORD(WAIT_FAILED));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }).join();
}

TEST(Sync, VirtualTimeWaitsForOtherRegisteredThreads) {
  ScaleGuard scale(0);
  // A poller at scale 0 must see a value that another registered thread publishes
  // after real work, however slow that thread is to be scheduled.
  HANDLE published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> polls{0};
  // The worker must be registered before the poller starts: a poller alone at
  // scale 0 rightly runs through its whole budget at once.
  HANDLE registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    KeshThreadRegistration reg;
    SetEvent(registered);
    // volatile keeps the compiler from removing the loop, so the worker is really busy while the
    // poller sleeps.
    volatile unsigned long x = 0;
    for (unsigned long i = 0; i < 20000000; ++i) x = x + i;
    SetEvent(published);
  });
  WaitForSingleObject(registered, INFINITE);
  std::thread poller([&] {
    KeshThreadRegistration reg;
    // The limit ends the loop if time runs ahead of the worker; polls then reaches 1801 and the
    // check below fails.
    while (WaitForSingleObject(published, 0) != WAIT_OBJECT_0 && polls < 1801) {
      Sleep(1000);
      ++polls;
    }
  });
  worker.join();
  poller.join();
  EXPECT_LT(polls.load(), 1801);
  CloseHandle(registered);
  CloseHandle(published);
}

TEST(Sync, EventsResetAsCreated) {
  ScaleGuard scale(0.001);
  HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // The first wait uses up the signal of an auto-reset event, so the second one times out.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 10), WAIT_TIMEOUT);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread setter([&] { SetEvent(manual); });
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  CloseHandle(autoEvent);
  CloseHandle(manual);
}

TEST(Sync, CriticalSectionIsRecursiveAndInterlockedIsAtomic) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  // One of the two entries is still held here, so another thread must be refused.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  LONG n = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        // Done outside the critical section on purpose: 4 * 10000 = 40000 then depends on the
        // increment alone being atomic.
        InterlockedIncrement(&n);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(n, 40000);
  // Both calls return the value from before: 40000 matches and becomes 5, then 5 becomes 7.
  EXPECT_EQ(InterlockedCompareExchange(&n, 5, 40000), 40000);
  EXPECT_EQ(InterlockedExchange(&n, 7), 5);
  DeleteCriticalSection(&cs);
}

TEST(Sync, LastErrorIsPerThread) {
  SetLastError(5);
  std::thread([] {
    // A new thread starts at 0 although its creator has set 5, and the 2 it sets must not come
    // back.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(2);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(Sync, ClockDebugOutputAndTempPath) {
  // The third field is the day of the week, so the day of the month is the fourth, 14.
  SYSTEMTIME fixed{2026, 3, 0, 14, 9, 26, 53, 589};
  KeshSetFixedLocalTime(&fixed);
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2026);
  EXPECT_EQ(now.wSecond, 53);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&fixed, &ft));
  SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  // A FILETIME counts 100 ns units from the start of 1601. The start of 1970 is 11644473600
  // seconds later, times 10000000.
  EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
  KeshSetFixedLocalTime(nullptr);

  std::string seen;
  // The lambda captures nothing so that it can be a plain function pointer; the string travels as
  // the context pointer. The old sink must be back before seen goes out of scope.
  KeshDiagSink old = KeshDiagSetSink([](void* c, const char* t) { *static_cast<std::string*>(c) += t; }, &seen);
  OutputDebugStringA("failed to get XPS_FP_PRINTER_HANDLE.\r\n");
  KeshDiagSetSink(old, nullptr);
  EXPECT_EQ(seen, "failed to get XPS_FP_PRINTER_HANDLE.\r\n");

  WCHAR path[260];
  DWORD n = GetTempPathW(260, path);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, so n - 1 is the last character.
  EXPECT_EQ(path[n - 1], u'/');
  // When the buffer is too small the result is the size required, which is more than the 1 passed
  // in.
  EXPECT_GT(GetTempPathW(1, path), 1u);
}

}  // namespace
