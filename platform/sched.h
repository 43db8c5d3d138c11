// The one wait of the platform. Every blocking call of the stand-ins (events,
// Sleep, pipes, stream and part queues) waits here, under one lock, so that virtual
// time (time scale 0) knows when every registered thread is blocked.
#pragma once

#include <functional>
#include <mutex>

#include "platform/wintypes.h"

// The lock that guards the state of every waitable object.
std::mutex& KeshSchedMutex();
// With `lock` held on KeshSchedMutex(): waits until ready() is true (answers true)
// or the timeout passes (answers false). INFINITE waits without time-out; 0 only
// tests ready(). ready() is called under the lock, also by other threads.
bool KeshSchedWait(std::unique_lock<std::mutex>& lock, DWORD timeoutMs, const std::function<bool()>& ready);
// Wakes every waiter to test its condition again; call after a change (lock held
// or not).
void KeshSchedNotifyAll();
