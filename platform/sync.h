// Win32 base: last error, interlocked operations, critical sections, events, Sleep,
// the clock, debug output and the temporary folder.
//
// Time scale: every Sleep and timed wait lasts its request times KESH_TIME_SCALE
// (default 1; KeshSetTimeScale for tests). Scale 0 is virtual time: a Sleep or timed
// wait returns once its deadline is the earliest and every thread registered with
// the platform (KeshRegisterThread) is blocked in a platform wait; the virtual
// clock then jumps to that deadline. Sleep requests are counted (per thread and in
// total) so tests check polling budgets by count, never by time.
#pragma once

#include <pthread.h>

#include "platform/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Interlocked operations: sequentially consistent, answering the new value
// (Increment, Decrement) or the old one (Exchange, CompareExchange, ExchangeAdd).
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline ULONG InterlockedIncrement(ULONG volatile* p) { return __atomic_add_fetch(p, 1u, __ATOMIC_SEQ_CST); }
inline ULONG InterlockedDecrement(ULONG volatile* p) { return __atomic_sub_fetch(p, 1u, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Recursive, like the Windows one. Waiting for it does not count as blocked for
// virtual time (holders never wait long).
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  LONG initialized;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD spinCount, DWORD flags);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Events (names are accepted and ignored: every event is private to its creator).
HANDLE CreateEventW(LPVOID attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPVOID attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// An auto-reset event is reset by the wait that it satisfies.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits until the event is signalled and resets it in the same step, so that of
// several waiters on a manual-reset event exactly one gets through (a slot taken).
DWORD KeshWaitAndResetEvent(HANDLE event, DWORD milliseconds);
// Closes any handle of the platform (events, files).
BOOL CloseHandle(HANDLE handle);

void Sleep(DWORD milliseconds);
// A Sleep that a set event ends early, for polls that must stop on a shutdown:
// answers WAIT_OBJECT_0 as soon as the event is set (it is not reset) and
// WAIT_TIMEOUT once the time has passed. Counted as a Sleep of its request,
// unless the event was set already (then nothing is waited). A null event
// makes it a plain Sleep.
DWORD KeshSleepUnlessSet(HANDLE event, DWORD milliseconds);

void KeshSetTimeScale(double scale);
double KeshGetTimeScale();
// Sum of the Sleep requests (milliseconds, unscaled): all threads, and this thread.
ULONGLONG KeshSleepTotalMs();
ULONGLONG KeshSleepThreadMs();
void KeshResetSleepCounters();
// Threads that take part in virtual time. Registration nests; a thread must
// unregister before it ends (KeshThreadRegistration does both).
void KeshRegisterThread();
void KeshUnregisterThread();
struct KeshThreadRegistration {
  KeshThreadRegistration() { KeshRegisterThread(); }
  ~KeshThreadRegistration() { KeshUnregisterThread(); }
  KeshThreadRegistration(const KeshThreadRegistration&) = delete;
  KeshThreadRegistration& operator=(const KeshThreadRegistration&) = delete;
};
// The virtual clock in milliseconds (advances only at scale 0).
ULONGLONG KeshVirtualNowMs();

// The clock. A fixed local time (tests) replaces the real one until reset with null.
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system, FILETIME* file);
void KeshSetFixedLocalTime(const SYSTEMTIME* time);
// Milliseconds since an arbitrary start, virtual time included.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Debug output goes to the diagnostic sink (standard error by default).
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// The temporary folder (TMPDIR, else /tmp), ending in '/'. Answers the length
// without terminator, or the size needed including it when the buffer is short.
DWORD GetTempPathW(DWORD chars, LPWSTR buffer);
// The Windows folder is the folder that KESH_WINDOWS_DIR names, so that
// nothing lands in a system folder by accident: without the variable (or with
// it empty) the call answers 0 with ERROR_PATH_NOT_FOUND. Otherwise the
// folder's path (no trailing separator, the ANSI code page) and its length; a
// buffer that is missing or too small gets nothing and the size it needs with
// the terminator.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT chars);
