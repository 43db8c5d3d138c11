// The rendering core's memory context: one private heap per core, a header in
// front of every block, and reclaim handlers that run when the heap refuses.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Memory classes and the no-reclaim bit of the 16-bit flags word.
enum : uint16_t {
  PM_CLASS_GRAPHICS = 2,       // graphics layer, fonts, colour, screens, tickets
  PM_CLASS_XPS = 4,            // XPS package and markup structures
  PM_CLASS_DISPLAY = 8,        // display list, page, renderers, images, brushes
  PM_CLASS_TRANSPARENCY = 16,  // transparency band buffers
  PM_NO_RECLAIM = 0x20,
};

constexpr int PM_RECLAIM_SLOTS = 20;

typedef void (*PMFatalHook)(void);
typedef int (*PMReclaimHandler)(void* arg);

struct PMContext {
  int32_t hookSet;
  int32_t noFatal;
  PMFatalHook fatalHook;
  int32_t slotPath;
  int32_t slotDevice1;
  int32_t slotDevice2;
  int32_t slotDevice3;
  PMReclaimHandler handler[PM_RECLAIM_SLOTS];
  void* handlerArg[PM_RECLAIM_SLOTS];
  int32_t nextSlot;
  int32_t triedInPass;
  int32_t handlerCount;
  int32_t failedPasses;
  HANDLE heap;
};

// Stands in front of the caller's bytes; padded so those keep 16-byte alignment.
struct alignas(16) PMBlockHeader {
  PMContext* owner;
  uint32_t size;
};
static_assert(sizeof(PMBlockHeader) == 16);

// Fixed reclaim slots of their owners (the others come from the layout fields).
constexpr int PM_SLOT_FONTS = 1;
constexpr int PM_SLOT_PARTS = 4;
constexpr int PM_SLOT_COLOUR = 7;

// Life cycle.
int XPSMemoryContextInit(PMContext* ctx);
int PMContextInit(PMContext* ctx);
int PMContextSetup(PMContext* ctx);
int PMContextTerm(PMContext* ctx);
void PMSetReclaimLevels(PMContext* ctx, int layout);
void PMSetFatalHook(PMContext* ctx, PMFatalHook hook);
void PMClearFatalHook(PMContext* ctx);
int PMSetNoFatal(PMContext* ctx, int value);

// Heap primitives (no reclaim).
void* CoreHeapAllocBlock(PMContext* ctx, size_t size, const char* file, int line);
void* CoreHeapReallocBlock(PMContext* ctx, void* ptr, size_t size, const char* file, int line);
void CoreHeapFreeBlock(void* ptr);
constexpr uint32_t CORE_HEAP_MAX_ALLOC = 0x7FFFFFFF;
uint32_t CoreHeapMaxAlloc(void);

// Allocation with reclaim.
void* PMAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line);
void* PMAllocAux(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line);
void* CoreHeapAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line);
void* PMRealloc(PMContext* ctx, void* ptr, size_t size, uint16_t flags, const char* file, int line);
void CoreHeapFree(void* ptr);

// Wrappers.
void* PDIAlloc(PMContext* ctx, size_t size, uint16_t flags, const char* file, int line);
void* PDIRealloc(PMContext* ctx, void* ptr, size_t size, uint16_t flags, const char* file, int line);
void* PDIArrayRealloc(PMContext* ctx, void* ptr, size_t size, const char* file, int line);
void* CoreAlloc(PMContext* ctx, size_t size, const char* file, int line);
void CoreFree(void* ptr);

// Reclaim registration and passes.
void PMRegisterReclaimHandler(PMContext* ctx, int slot, PMReclaimHandler handler, void* arg);
void PMUnregisterReclaimHandler(PMContext* ctx, int slot);
int PMReclaimBegin(PMContext* ctx);
int PMReclaimStep(PMContext* ctx);
void PMReclaimSucceeded(PMContext* ctx);
void PMReclaimNoteFree(PMContext* ctx);

// The core's empty routine: out-of-memory hook, trace routine, no-op slot.
void CoreNoop(...);
// CoreNoop as a PMFatalHook.
void CoreNoopHook(void);

// Source position of an allocation, for the file and line arguments.
#define PM_HERE __FILE__, __LINE__
