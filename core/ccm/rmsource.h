// Profile sources: where the ICC reader gets profile bytes from (a block in
// memory, or a named profile read through callbacks), and where a finished
// transform table is handed back (the buffer callback).
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"

struct RMProfileSource;

typedef int (*RMProfileOpenProc)(RMProfileSource* source);
typedef int (*RMProfileReadProc)(RMProfileSource* source, uint32_t byteCount, uint32_t offset, void* buffer);
typedef int (*RMProfileCloseProc)(RMProfileSource* source, int arg);
typedef int (*RMProfileBufferProc)(RMProfileSource* source, int count, void** bufferPointer);

enum : int32_t {
  RM_SOURCE_NONE = 0,
  RM_SOURCE_MEMORY = 1,
  RM_SOURCE_NAMED = 2,
};

struct RMProfileSource {
  int32_t kind;   // RM_SOURCE_*
  int32_t named;  // 1 for a named source
  const char* name;
  void* reserved0;
  int32_t bufferKind;  // 2 when the buffer descriptor is set
  void* buffer;
  void* reserved1;
  union {
    void* data;  // memory source: the whole profile
    RMProfileOpenProc open;
  };
  RMProfileReadProc read;
  RMProfileCloseProc close;
  int32_t bufferSize;
  RMProfileBufferProc bufferCallback;
  int32_t bufferFlag;
  PDIState* owner;
  // Bytes held at `data` (memory source); every read is bounded by it.
  uint32_t dataSize;
};

// The buffer callback of memory sources: stores *bufferPointer as the buffer.
int RMMemoryProfileReader(RMProfileSource* source, int count, void** bufferPointer);

// Sets up a memory source over `size` bytes, delivering into source->buffer.
void RMMemorySourceInit(RMProfileSource* source, PDIState* owner, const void* data, uint32_t size);

// Reads byteCount bytes at offset; -16 for a read outside the data, a source
// of another kind, a missing block or a missing read callback.
int RMProfileSourceRead(RMProfileSource* source, uint32_t byteCount, uint32_t offset, void* buffer);
