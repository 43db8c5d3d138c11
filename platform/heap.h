// Private heaps (HeapCreate and friends) over the C allocator.
//
// Every block is kept on its heap's list, so HeapDestroy releases whatever is
// still allocated at once. Blocks are 16-byte aligned and a zero-byte block is a
// valid block. A failed HeapReAlloc leaves the old block valid and unchanged.
// A heap is serialised by a lock, like a Windows heap created without options.
#pragma once

#include "platform/wintypes.h"

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
BOOL HeapDestroy(HANDLE heap);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem);
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID mem);

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// Test controls, not part of the Windows interface.
// After `allocations` more successful allocations or growths, every further one
// fails until the switch is reset with -1.
void KeshHeapFailAfter(HANDLE heap, long allocations);
// Allocations and growths the heap has let through so far, counted as
// KeshHeapFailAfter counts them (an allocation-failure sweep's length).
long KeshHeapAdmitted(HANDLE heap);
// Bytes and blocks currently held by the heap (callers' sizes).
SIZE_T KeshHeapBytesInUse(HANDLE heap);
SIZE_T KeshHeapBlocksInUse(HANDLE heap);
// Highest value KeshHeapBytesInUse has reached.
SIZE_T KeshHeapPeakBytes(HANDLE heap);

// The process's default heap: one heap for the whole process, never destroyed.
HANDLE GetProcessHeap();
