#include "platform/heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Hidden in front of each block: the heap's list links and the caller's size.
// 32 bytes, so the caller's bytes keep malloc's 16-byte alignment.
struct alignas(16) BlockLink {
  BlockLink* prev;
  BlockLink* next;
  SIZE_T size;
  SIZE_T pad;
};
static_assert(sizeof(BlockLink) == 32);

struct Heap {
  std::mutex lock;
  BlockLink head{};  // sentinel of a circular list
  SIZE_T maximum = 0;  // 0 = growable
  SIZE_T inUse = 0;
  SIZE_T peak = 0;
  SIZE_T blocks = 0;
  long failAfter = -1;  // < 0 = never fail on purpose
  long admitted = 0;    // allocations and growths let through, as failAfter counts them
};

void Link(Heap* h, BlockLink* b) {
  b->next = h->head.next;
  b->prev = &h->head;
  h->head.next->prev = b;
  h->head.next = b;
}

void Unlink(BlockLink* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

// True when a request for `growth` more bytes may go ahead; counts it against
// the fail-after switch.
bool Admit(Heap* h, SIZE_T growth) {
  if (h->maximum != 0 && (growth > h->maximum || h->inUse > h->maximum - growth)) return false;
  if (h->failAfter == 0) return false;
  if (h->failAfter > 0) --h->failAfter;
  ++h->admitted;
  return true;
}

void Account(Heap* h, SIZE_T oldSize, SIZE_T newSize) {
  h->inUse = h->inUse - oldSize + newSize;
  if (h->inUse > h->peak) h->peak = h->inUse;
}

constexpr SIZE_T kLargest = (SIZE_T)1 << 47;

// A Windows heap keeps the memory it has committed until it is destroyed, while
// glibc hands freed memory at the top of its arena back to the system at once,
// so every new display list would pay for fresh pages again (20 times slower
// recording). Keep as much as the largest heap's initial size asks for.
void KeepCommittedMemory(SIZE_T initialSize) {
  static std::atomic<SIZE_T> kept{0};
  constexpr SIZE_T kMostKept = (SIZE_T)1 << 30;
  if (initialSize > kMostKept) initialSize = kMostKept;
  SIZE_T now = kept.load();
  while (initialSize > now) {
    if (kept.compare_exchange_weak(now, initialSize)) {
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(initialSize));
      break;
    }
  }
}

}  // namespace

HANDLE HeapCreate(DWORD, SIZE_T initialSize, SIZE_T maximumSize) {
  KeepCommittedMemory(initialSize);
  Heap* h = new (std::nothrow) Heap;
  if (!h) return nullptr;
  h->head.prev = h->head.next = &h->head;
  h->maximum = maximumSize;
  return h;
}

BOOL HeapDestroy(HANDLE heap) {
  Heap* h = static_cast<Heap*>(heap);
  if (!h) return FALSE;
  for (BlockLink* b = h->head.next; b != &h->head;) {
    BlockLink* next = b->next;
    std::free(b);
    b = next;
  }
  delete h;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  Heap* h = static_cast<Heap*>(heap);
  if (!h || bytes > kLargest) return nullptr;
  std::lock_guard<std::mutex> guard(h->lock);
  if (!Admit(h, bytes)) return nullptr;
  auto* b = static_cast<BlockLink*>(std::malloc(sizeof(BlockLink) + bytes));
  if (!b) return nullptr;
  b->size = bytes;
  Link(h, b);
  ++h->blocks;
  Account(h, 0, bytes);
  if (flags & HEAP_ZERO_MEMORY) std::memset(b + 1, 0, bytes);
  return b + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes) {
  Heap* h = static_cast<Heap*>(heap);
  if (!h || !mem || bytes > kLargest) return nullptr;
  std::lock_guard<std::mutex> guard(h->lock);
  BlockLink* old = static_cast<BlockLink*>(mem) - 1;
  SIZE_T oldSize = old->size;
  if (bytes > oldSize && !Admit(h, bytes - oldSize)) return nullptr;
  // Unlink first: realloc may move the block and invalidate its neighbours' links.
  Unlink(old);
  auto* b = static_cast<BlockLink*>(std::realloc(old, sizeof(BlockLink) + bytes));
  if (!b) {
    Link(h, old);
    return nullptr;
  }
  b->size = bytes;
  Link(h, b);
  Account(h, oldSize, bytes);
  if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize)
    std::memset(reinterpret_cast<BYTE*>(b + 1) + oldSize, 0, bytes - oldSize);
  return b + 1;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID mem) {
  Heap* h = static_cast<Heap*>(heap);
  if (!h) return FALSE;
  if (!mem) return TRUE;
  std::lock_guard<std::mutex> guard(h->lock);
  BlockLink* b = static_cast<BlockLink*>(mem) - 1;
  Unlink(b);
  --h->blocks;
  Account(h, b->size, 0);
  std::free(b);
  return TRUE;
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID mem) {
  if (!mem) return (SIZE_T)-1;
  return (static_cast<const BlockLink*>(mem) - 1)->size;
}

void KeshHeapFailAfter(HANDLE heap, long allocations) {
  Heap* h = static_cast<Heap*>(heap);
  std::lock_guard<std::mutex> guard(h->lock);
  h->failAfter = allocations;
}

long KeshHeapAdmitted(HANDLE heap) {
  Heap* h = static_cast<Heap*>(heap);
  std::lock_guard<std::mutex> guard(h->lock);
  return h->admitted;
}

SIZE_T KeshHeapBytesInUse(HANDLE heap) {
  Heap* h = static_cast<Heap*>(heap);
  std::lock_guard<std::mutex> guard(h->lock);
  return h->inUse;
}

SIZE_T KeshHeapBlocksInUse(HANDLE heap) {
  Heap* h = static_cast<Heap*>(heap);
  std::lock_guard<std::mutex> guard(h->lock);
  return h->blocks;
}

SIZE_T KeshHeapPeakBytes(HANDLE heap) {
  Heap* h = static_cast<Heap*>(heap);
  std::lock_guard<std::mutex> guard(h->lock);
  return h->peak;
}

HANDLE GetProcessHeap() {
  // Created on first use and kept for the life of the process (never destroyed, so
  // blocks freed by static destructors stay valid to free).
  static HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}
