/*
 * Provides Win32-style handles, critical sections, events, sleeps and clocks on top of POSIX and
 * the C++ library, plus debug output and two folder queries. A handle is the address of a heap
 * object and is valid while it is in one locked table. Event waits and sleeps meet in
 * KeshSchedWait, which shares one mutex and one condition, and runs on scaled real time or, at
 * scale 0, on a virtual clock. That clock jumps forward once the registered threads are blocked,
 * so a thread must balance KeshRegisterThread with KeshUnregisterThread. The tick count includes
 * virtual time; the calendar clock does not.
 */
#include "platform/sync.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/diag.h"
#include "platform/handle.h"
#include "platform/sched.h"
#include "platform/text.h"

// ---- handles ----

namespace {
struct HandleTable {
  std::mutex lock;
  std::unordered_set<KeshHandleObject*> live;
};
HandleTable& Handles() {
  // Allocated once and not freed, so handles can still be looked up and closed while static
  // destructors run at exit.
  static HandleTable* t = new HandleTable;
  return *t;
}
}  // namespace

HANDLE KeshHandleAdd(KeshHandleObject* object) {
  if (!object) return nullptr;
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  t.live.insert(object);
  return object;
}

KeshHandleObject* KeshHandleFind(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  // The handle is compared as an address and not dereferenced, so a stale or made-up value gives
  // null here.
  auto it = t.live.find(static_cast<KeshHandleObject*>(handle));
  return it == t.live.end() ? nullptr : *it;
}

// Ownership passes to the caller, who must delete the object; a second removal of the same handle
// gives null.
KeshHandleObject* KeshHandleRemove(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.live.find(static_cast<KeshHandleObject*>(handle));
  if (it == t.live.end()) return nullptr;
  KeshHandleObject* o = *it;
  t.live.erase(it);
  return o;
}

BOOL CloseHandle(HANDLE handle) {
  KeshHandleObject* o = KeshHandleRemove(handle);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete o;
  return TRUE;
}

// ---- errors, ids ----

namespace {
thread_local DWORD tLastError = 0;
}
DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }
DWORD GetCurrentThreadId() { return DWORD(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return DWORD(getpid()); }

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the owning thread may enter again and must leave as many times as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->initialized = 1;
}
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->initialized) pthread_mutex_destroy(&cs->mutex);
  cs->initialized = 0;
}

// ---- the scheduler: one lock, one condition, virtual time ----

namespace {

struct Waiter {
  // Points at the predicate of the waiting call, which lives as long as that call; Advance
  // evaluates it from other threads.
  const std::function<bool()>* ready;
  uint64_t deadline;  // virtual milliseconds
  bool timed;
};

struct Sched {
  std::mutex lock;
  std::condition_variable wake;
  // Number of threads the virtual clock has to wait for, including unregistered ones during a
  // virtual-time wait.
  int registered = 0;
  std::vector<Waiter*> waiters;  // waits of threads that count for virtual time
  uint64_t now = 0;              // virtual clock
};

Sched& S() {
  static Sched* s = new Sched;
  return *s;
}

// A negative value means that the environment has not been read yet.
std::atomic<double> gScale{-1.0};
std::atomic<uint64_t> gSleepTotal{0};
thread_local uint64_t tSleepThread = 0;
thread_local int tRegistered = 0;

double Scale() {
  double s = gScale.load();
  if (s < 0) {
    const char* env = std::getenv("KESH_TIME_SCALE");
    double v = 1.0;
    if (env && *env) {
      char* end = nullptr;
      double d = std::strtod(env, &end);
      // The whole text must be a number of 0 or more: "0.5" is taken, while "0.5x" leaves the
      // scale at 1.
      if (end && *end == 0 && d >= 0) v = d;
    }
    double expected = -1.0;
    // If KeshSetTimeScale stored a value in the meantime, the exchange fails and that value
    // stands.
    gScale.compare_exchange_strong(expected, v);
    s = gScale.load();
  }
  return s;
}

// With the lock held: when every registered thread waits and none of them can go
// on, the virtual clock jumps to the earliest deadline.
void Advance(Sched& s) {
  if (s.registered <= 0) return;
  int blocked = 0;
  uint64_t earliest = UINT64_MAX;
  for (Waiter* w : s.waiters) {
    // A waiter that can go on, or whose deadline has passed, has yet to run; moving the clock now
    // would skip time it might still use. The predicate runs under the scheduler lock and so must
    // not take that lock.
    if ((*w->ready)()) return;
    if (w->timed && s.now >= w->deadline) return;
    ++blocked;
    if (w->timed && w->deadline < earliest) earliest = w->deadline;
  }
  // Fewer blocked waiters than registered threads means someone still runs. Without a timed waiter
  // there is no deadline to jump to, and the clock stands still.
  if (blocked < s.registered || earliest == UINT64_MAX) return;
  // With two registered threads waiting until 100 and 250, the clock goes from 0 to 100; the first
  // returns, and the jump to 250 has to wait until that thread blocks again or unregisters.
  s.now = earliest;
  s.wake.notify_all();
}

}  // namespace

std::mutex& KeshSchedMutex() { return S().lock; }

void KeshSchedNotifyAll() { S().wake.notify_all(); }

// The caller holds the scheduler lock on entry and holds it again on return, so it can act on the
// state that made ready() true before another thread sees it. The lock is released while waiting.
// A timeout of 0 just polls.
bool KeshSchedWait(std::unique_lock<std::mutex>& lock, DWORD timeoutMs, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  Sched& s = S();
  double scale = Scale();
  // An INFINITE wait has no deadline on either clock, so it ends by its predicate alone.
  bool virt = scale == 0 && timeoutMs != INFINITE;
  // An unregistered thread in a virtual-time wait counts while it waits, so that
  // its deadline is not passed over while others still run.
  bool temporary = virt && tRegistered == 0;
  bool counted = tRegistered > 0 || temporary;
  if (temporary) ++s.registered;
  // In virtual time a wait of 200 begun at 500 ends at 700. An untimed or real-time waiter still
  // counts as blocked but offers no deadline.
  Waiter w{&ready, virt ? s.now + timeoutMs : UINT64_MAX, virt};
  if (counted) s.waiters.push_back(&w);
  using Clock = std::chrono::steady_clock;
  bool realTimed = !virt && timeoutMs != INFINITE;
  Clock::time_point realDeadline{};
  // Microseconds keep short scaled waits from rounding to nothing: 1 ms at scale 0.25 is 250 µs.
  if (realTimed) realDeadline = Clock::now() + std::chrono::microseconds(int64_t(double(timeoutMs) * scale * 1000.0));
  bool result = false;
  for (;;) {
    // Tested before the deadlines, so a signal that arrives together with the timeout counts as
    // success.
    if (ready()) {
      result = true;
      break;
    }
    if (virt && s.now >= w.deadline) break;
    if (realTimed && Clock::now() >= realDeadline) break;
    if (counted) {
      // The last thread to block moves the clock. It is not yet waiting on the condition and would
      // miss its own notification, hence the second deadline check below.
      Advance(s);
      if (virt && s.now >= w.deadline) break;
    }
    if (realTimed)
      s.wake.wait_until(lock, realDeadline);
    else
      s.wake.wait(lock);
  }
  if (counted) {
    // The entry points into this stack frame and must be out of the list before the function
    // returns.
    for (size_t i = 0; i < s.waiters.size(); ++i)
      if (s.waiters[i] == &w) {
        s.waiters.erase(s.waiters.begin() + long(i));
        break;
      }
  }
  if (temporary) --s.registered;
  return result;
}

void KeshRegisterThread() {
  Sched& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // Calls nest: a thread adds to the shared count on its first registration and leaves it on its
  // last.
  if (tRegistered++ == 0) ++s.registered;
}

void KeshUnregisterThread() {
  Sched& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (tRegistered == 0) return;
  if (--tRegistered == 0) {
    --s.registered;
    Advance(s);  // the others may have been waiting only for this thread
  }
}

ULONGLONG KeshVirtualNowMs() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().now;
}

// Negative input becomes 0, because a negative scale would read as not yet set. A wait already
// under way keeps the scale it started with.
void KeshSetTimeScale(double scale) { gScale.store(scale < 0 ? 0 : scale); }
double KeshGetTimeScale() { return Scale(); }
ULONGLONG KeshSleepTotalMs() { return gSleepTotal.load(); }
ULONGLONG KeshSleepThreadMs() { return tSleepThread; }
// Clears the process total but just the calling thread's own counter.
void KeshResetSleepCounters() {
  gSleepTotal.store(0);
  tSleepThread = 0;
}

void Sleep(DWORD milliseconds) {
  // Counts the requested time, whatever the scale makes of it.
  gSleepTotal.fetch_add(milliseconds);
  tSleepThread += milliseconds;
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock<std::mutex> lock(KeshSchedMutex());
  static const std::function<bool()> never = [] { return false; };
  KeshSchedWait(lock, milliseconds, never);
}

// ---- events ----

namespace {
struct Event : KeshHandleObject {
  bool manual;
  bool signalled;  // guarded by the scheduler lock
  Event(bool m, bool s) : manual(m), signalled(s) {}
};

DWORD WaitEvent(HANDLE handle, DWORD ms, bool alwaysReset) {
  auto* e = KeshHandleGet<Event>(handle);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(KeshSchedMutex());
  std::function<bool()> ready = [e] { return e->signalled; };
  if (!KeshSchedWait(lock, ms, ready)) return WAIT_TIMEOUT;
  // The lock is still held from the wait, so of several threads woken by one auto-reset signal the
  // first clears it and the others go on waiting.
  if (alwaysReset || !e->manual) e->signalled = false;
  return WAIT_OBJECT_0;
}
}  // namespace

// Attributes and name are ignored: two calls with the same name give two independent events.
HANDLE CreateEventW(LPVOID, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return KeshHandleAdd(new Event(manualReset != FALSE, initialState != FALSE));
}
HANDLE CreateEventA(LPVOID a, BOOL manualReset, BOOL initialState, LPCSTR) {
  return CreateEventW(a, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE handle) {
  auto* e = KeshHandleGet<Event>(handle);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // Changing the flag under the lock keeps a waiter from testing it, missing the change and then
    // sleeping through the notification.
    std::lock_guard<std::mutex> hold(KeshSchedMutex());
    e->signalled = true;
  }
  KeshSchedNotifyAll();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto* e = KeshHandleGet<Event>(handle);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(KeshSchedMutex());
  e->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitEvent(handle, milliseconds, false); }

// Leaves the event signalled, even an auto-reset one. The full requested time is counted although
// a signal may end the wait early; a null handle makes it a plain Sleep.
DWORD KeshSleepUnlessSet(HANDLE handle, DWORD milliseconds) {
  if (!handle) {
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  auto* e = KeshHandleGet<Event>(handle);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(KeshSchedMutex());
  if (e->signalled) return WAIT_OBJECT_0;  // no wait at all
  gSleepTotal.fetch_add(milliseconds);
  tSleepThread += milliseconds;
  std::function<bool()> ready = [e] { return e->signalled; };
  return KeshSchedWait(lock, milliseconds, ready) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
DWORD KeshWaitAndResetEvent(HANDLE handle, DWORD milliseconds) { return WaitEvent(handle, milliseconds, true); }

// ---- clock ----

namespace {
std::mutex gClockLock;
bool gFixed = false;
SYSTEMTIME gFixedTime{};

SYSTEMTIME FromTm(const struct tm& t, long ms) {
  SYSTEMTIME s{};
  s.wYear = WORD(t.tm_year + 1900);
  s.wMonth = WORD(t.tm_mon + 1);
  s.wDayOfWeek = WORD(t.tm_wday);
  s.wDay = WORD(t.tm_mday);
  s.wHour = WORD(t.tm_hour);
  s.wMinute = WORD(t.tm_min);
  s.wSecond = WORD(t.tm_sec);
  s.wMilliseconds = WORD(ms);
  return s;
}

void Now(SYSTEMTIME* out, bool local) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  *out = FromTm(t, ts.tv_nsec / 1000000);
}
}  // namespace

// Null returns to the real clock; otherwise the time is copied and stands still until the next
// call.
void KeshSetFixedLocalTime(const SYSTEMTIME* time) {
  std::lock_guard<std::mutex> hold(gClockLock);
  gFixed = time != nullptr;
  if (time) gFixedTime = *time;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  {
    std::lock_guard<std::mutex> hold(gClockLock);
    if (gFixed) {
      *time = gFixedTime;
      return;
    }
  }
  Now(time, true);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  {
    std::lock_guard<std::mutex> hold(gClockLock);
    if (gFixed) {
      *time = gFixedTime;  // a fixed clock has no time zone
      return;
    }
  }
  Now(time, false);
}

// Bad input gives FALSE and leaves the output untouched; the day of the week is not looked at.
BOOL SystemTimeToFileTime(const SYSTEMTIME* s, FILETIME* f) {
  if (!s || !f || s->wMonth < 1 || s->wMonth > 12 || s->wDay < 1 || s->wDay > 31 || s->wHour > 23 ||
      s->wMinute > 59 || s->wSecond > 59 || s->wMilliseconds > 999)
    return FALSE;
  // Days from 1601-01-01 to the date (proleptic Gregorian).
  auto daysFromCivil = [](int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year is 1969, so era 4, year 369, day 306: 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;  // days since 1970-01-01
  };
  int64_t days = daysFromCivil(s->wYear, s->wMonth, s->wDay) + 134774;  // 1601 → 1970
  uint64_t t = uint64_t(days) * 86400ull + s->wHour * 3600ull + s->wMinute * 60ull + s->wSecond;
  // The result is in units of 100 ns: ten million to the second, ten thousand to the millisecond.
  t = t * 10000000ull + s->wMilliseconds * 10000ull;
  f->dwLowDateTime = DWORD(t);
  f->dwHighDateTime = DWORD(t >> 32);
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  SYSTEMTIME s;
  GetSystemTime(&s);
  SystemTimeToFileTime(&s, time);
}

ULONGLONG GetTickCount64() {
  auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Adding the virtual clock makes virtual sleeps show up as elapsed time. It takes the scheduler
  // lock, so a caller must not hold that already.
  return ULONGLONG(real.count()) + KeshVirtualNowMs();
}
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

// ---- debug output, temporary folder ----

void OutputDebugStringA(LPCSTR text) {
  // Passed as an argument, so percent signs in the text are not read as formats.
  if (text) KeshDiagPrintf("%s", text);
}
void OutputDebugStringW(LPCWSTR text) {
  if (text) KeshDiagPrintf("%s", KeshUtf8FromWide(text).c_str());
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT chars) {
  const char* env = std::getenv("KESH_WINDOWS_DIR");
  std::string dir = env ? env : "";
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // A missing or short buffer gives the size with the terminator, success the length without it:
  // "/w/windows" answers 11 or 10.
  if (!buffer || chars < dir.size() + 1) return UINT(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return UINT(dir.size());
}

DWORD GetTempPathW(DWORD chars, LPWSTR buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  std::u16string w = KeshWideFromUtf8(dir);
  // Sizes count UTF-16 units, not bytes, and follow the same rule about the terminator.
  if (!buffer || chars < w.size() + 1) return DWORD(w.size() + 1);
  std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return DWORD(w.size());
}
