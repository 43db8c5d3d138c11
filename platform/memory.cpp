/*
 * Gives the global, local and COM task allocators one block layout: a 16-byte header with the size
 * and a marker, then the bytes the caller sees. Allocate and Resize build it, and Release clears
 * the marker before freeing. The public functions check the marker through Valid before they work
 * on an existing block, and the Global ones turn failures into Windows error codes.
 */
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/sync.h"

namespace {

// Each block keeps its size in front, so GlobalSize and zero-filled growth work.
struct alignas(16) Header {
  SIZE_T size;
  SIZE_T magic;
};
constexpr SIZE_T kMagic = 0x4B47424Cu;  // "KGBL"

Header* HeaderOf(void* p) { return static_cast<Header*>(p) - 1; }

void* Allocate(SIZE_T bytes, bool zero) {
  // The sum with the header must not wrap: for SIZE_MAX bytes it would come to 15 and a tiny block
  // would pass for a huge one.
  if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  auto* h = static_cast<Header*>(zero ? std::calloc(1, sizeof(Header) + bytes) : std::malloc(sizeof(Header) + bytes));
  if (!h) return nullptr;
  h->size = bytes;
  h->magic = kMagic;
  return h + 1;
}

bool Valid(void* p) { return p && HeaderOf(p)->magic == kMagic; }

void Release(void* p) {
  Header* h = HeaderOf(p);
  h->magic = 0;
  std::free(h);
}

void* Resize(void* p, SIZE_T bytes, bool zero) {
  if (!p) return Allocate(bytes, zero);
  if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  Header* h = HeaderOf(p);
  // Read before realloc, which may free the old header.
  SIZE_T old = h->size;
  auto* n = static_cast<Header*>(std::realloc(h, sizeof(Header) + bytes));
  if (!n) return nullptr;
  n->size = bytes;
  // Growing from 10 to 30 bytes clears bytes 10 to 29.
  if (zero && bytes > old) std::memset(reinterpret_cast<char*>(n + 1) + old, 0, bytes - old);
  return n + 1;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* p = Allocate(bytes, flags & GMEM_ZEROINIT);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  if (!Valid(mem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  Release(mem);
  return nullptr;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  if (!Valid(mem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* p = Resize(mem, bytes, flags & GMEM_ZEROINIT);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

SIZE_T GlobalSize(HGLOBAL mem) { return Valid(mem) ? HeaderOf(mem)->size : 0; }
LPVOID GlobalLock(HGLOBAL mem) { return Valid(mem) ? mem : nullptr; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }  // no lock count is kept: fixed blocks
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return Allocate(bytes, false); }
// Null goes through to Resize, which then allocates.
LPVOID CoTaskMemRealloc(LPVOID mem, SIZE_T bytes) { return mem && !Valid(mem) ? nullptr : Resize(mem, bytes, false); }
void CoTaskMemFree(LPVOID mem) {
  if (Valid(mem)) Release(mem);
}
