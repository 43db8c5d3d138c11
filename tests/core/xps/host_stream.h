// Test stand-in for the render filter host's input stream: an XPSInputStream
// over a file descriptor or a memory buffer that reads chunks of at most
// 0x8000 bytes, frees chunks wholly behind the mark and rewinds to the mark on
// consume(-1). Chunk size and failures are configurable for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/package/xps_stream.h"

constexpr uint32_t XPS_HOST_CHUNK_MAX = 0x8000;

struct XPSHostStreamOptions {
  uint32_t chunkSize = XPS_HOST_CHUNK_MAX;  // 1 .. 0x8000
  uint32_t firstChunkSize = 0;              // size of the first chunk when nonzero
  int32_t failReadAt = -1;                  // chunk read (0-based) whose request fails
  int32_t failReadResult = 24;              // with this result
  int32_t failAllocAt = -1;                 // chunk allocation that fails (result 22)
};

struct XPSHostChunk;

struct XPSHostStream {
  XPSInputStream stream;
  PMContext* memoryContext;
  XPSHostStreamOptions options;
  int fd;  // -1 for a memory source
  const uint8_t* memory;
  size_t memorySize;
  uint64_t sourceOffset;  // bytes taken from the source so far
  uint64_t readPosition;
  uint64_t mark;
  XPSHostChunk* chunks;  // buffered chunks, oldest first
  int32_t chunkReads;
  uint32_t liveChunks;
  uint32_t peakChunks;
  bool ended;
};

int32_t XPSHostStreamCreateFromFd(PMContext* ctx, int fd, const XPSHostStreamOptions& options,
                                  XPSInputStream** stream);
int32_t XPSHostStreamCreateFromMemory(PMContext* ctx, const uint8_t* data, size_t size,
                                      const XPSHostStreamOptions& options, XPSInputStream** stream);
int32_t XPSHostStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
int32_t XPSHostStreamConsume(XPSInputStream* stream, int32_t count);
void XPSHostStreamClose(void* stream, void* = nullptr, void* = nullptr, void* = nullptr);

inline XPSHostStream* AsHostStream(XPSInputStream* s) { return reinterpret_cast<XPSHostStream*>(s); }
