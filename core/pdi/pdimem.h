// Process-wide arena and pools of the polygon, clip and fill code, and the
// 24.8 fixed-point helpers the fillers share. Unlocked: one rendering core
// runs per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pm/pm.h"

constexpr size_t PDI_ARENA_SIZE = 0x4000000;
constexpr int32_t PDI_ARENA_FREE_SLOTS = 10;
constexpr int32_t PDI_SMALL_RECORDS = 10;
constexpr size_t PDI_SMALL_RECORD_SIZE = 128;     // a general-filler edge
constexpr size_t PDI_SMALL_RECORD_MARKER = 0;     // byte offset of the free marker word
constexpr int32_t PDI_POINT_NODES_PER_BLOCK = 300;
constexpr size_t PDI_POINT_NODE_SIZE = 32;
constexpr size_t PDI_POINT_NODE_TAG = 16;          // byte offset of the tag word
constexpr size_t PDI_POINT_NODE_BLOCK = 24;        // byte offset of the block pointer
constexpr int32_t PDI_NODES_PER_BLOCK = 6;
constexpr size_t PDI_NODE_SIZE = 64;
constexpr int32_t PDI_FREE_MARK = 10;

int32_t PDIMemInit(PMContext* memory);
int32_t PDIMemTerm(void);
void* PDIMemAlloc(PMContext* memory, size_t size);
void* PDIArenaAlloc(PMContext* memory, size_t size);
void PDIArenaFree(void* block, size_t size);
void PDIArenaReset(void);
void* PDISmallRecordAlloc(PMContext* memory, size_t size);
void PDISmallRecordFree(void* record);
void* PDIPointNodeAlloc(PMContext* memory, size_t size);
void PDIPointNodeFree(void* node);
void* PDINodeAlloc(PMContext* memory, size_t size);
void PDINodeFree(void* node);

// Introspection for tests and benchmarks.
struct PDIArenaView {
  int32_t users;
  uint8_t* base;
  uint8_t* end;
  uint8_t* bottom;
  uint8_t* lowMark;
  int32_t freeCount;
};
PDIArenaView PDIArenaInspect(void);

// 24.8 fixed point.
int32_t PDIFloatToFixed(float f);
float PDIFixedToFloat(int32_t v);
int32_t PDIFixedMul(int32_t a, int32_t b, float* out);
int32_t PDIFixedDiv(int32_t a, int32_t b);

struct PDIInt64 {
  int32_t sign;  // 1 when negative
  uint32_t high;
  uint32_t low;
};
void PDIMul32x32(int32_t a, int32_t b, PDIInt64* out);
int32_t PDIDiv64by32(const PDIInt64* v, int32_t d);
