// The colour manager's pool of profile part names: every name is stored once,
// compared without regard to letter case, and named by its byte offset.
#include <strings.h>

#include <climits>
#include <cstring>

#include "core/xps/page/xps_color.h"
#include "core/xps/xps_result.h"

namespace {

// Stores texts back to back in one growing buffer that belongs to the job's colour manager, each
// with its terminating zero. Callers hold byte offsets, which stay valid when growth moves the
// buffer. XPSURIPoolIntern walks the stored texts and appends through XPSURIPoolAdd on a miss;
// XPSURIPoolGet turns an offset back into a pointer.
constexpr int32_t kPoolStep = 4096;

XPSURIPool* PoolOf(XPSJob* job) {
  auto* cm = job ? static_cast<XPSColMgr*>(job->colorManager) : nullptr;
  return cm ? &cm->uriPool : nullptr;
}

void Reset(XPSURIPool* pool) { *pool = XPSURIPool{nullptr, 0, kPoolStep, 0}; }

}  // namespace

int32_t XPSURIPoolReset(XPSJob* job) {
  if (XPSURIPool* pool = PoolOf(job)) Reset(pool);
  return 0;
}

// Appends without looking for duplicates. On failure the used count, the offset and the stored
// texts stay as they were.
int32_t XPSURIPoolAdd(PMContext* memory, XPSURIPool* pool, const char* text, int32_t* offset) {
  const size_t length = strlen(text) + 1;
  const int64_t needed = int64_t(pool->used) + int64_t(length);
  if (needed > INT32_MAX) return XPS_E_MEMORY;
  if (needed > pool->capacity) {
    // Grow by whole steps, just enough for the missing bytes.
    const int64_t step = pool->growthStep > 0 ? pool->growthStep : kPoolStep;
    // Rounds the shortage up to whole steps: with capacity 4096, step 4096 and 4100 bytes needed,
    // 4 are missing, one step is added and the capacity becomes 8192.
    const int64_t capacity = pool->capacity + (needed - pool->capacity + step - 1) / step * step;
    if (capacity > INT32_MAX) return XPS_E_MEMORY;
    void* grown = pool->buffer ? PMRealloc(memory, pool->buffer, size_t(capacity), PM_CLASS_XPS, PM_HERE)
                               : CoreHeapAlloc(memory, size_t(capacity), PM_CLASS_XPS, PM_HERE);
    if (!grown) return XPS_E_MEMORY;
    pool->buffer = static_cast<char*>(grown);
    pool->capacity = int32_t(capacity);
  }
  memcpy(pool->buffer + pool->used, text, length);
  *offset = pool->used;
  pool->used = int32_t(needed);
  return 0;
}

int32_t XPSURIPoolIntern(XPSJob* job, PMContext* memory, const char* text, int32_t* offset) {
  *offset = -1;
  // Null or empty text succeeds with offset -1, for which XPSURIPoolGet returns NULL.
  if (!text || !*text) return 0;
  XPSURIPool* pool = PoolOf(job);
  if (!pool) return XPS_E_PARAM;
  for (int32_t at = 0; pool->buffer && at < pool->used;) {
    const char* stored = pool->buffer + at;
    if (strcasecmp(stored, text) == 0) {
      *offset = at;
      return 0;
    }
    at += int32_t(strlen(stored)) + 1;
  }
  return XPSURIPoolAdd(memory, pool, text, offset);
}

// The pointer leads into the buffer, which a later add may move, so keep the offset instead.
const char* XPSURIPoolGet(XPSJob* job, int32_t offset) {
  const XPSURIPool* pool = PoolOf(job);
  if (!pool || !pool->buffer || offset < 0 || offset >= pool->used) return nullptr;
  return pool->buffer + offset;
}

void XPSURIPoolFree(XPSJob* job) {
  XPSURIPool* pool = PoolOf(job);
  if (!pool) return;
  if (pool->buffer) CoreHeapFree(pool->buffer);
  Reset(pool);
}
