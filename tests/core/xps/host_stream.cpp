/*
 * Serves a descriptor or memory buffer as a list of heap chunks linked in stream order. A request
 * first hands out buffered bytes again after a rewind and reads a new chunk only once the read
 * position has caught up with the source offset. Consuming moves the mark forward and frees the
 * chunks behind it, or moves the read position back to the mark. The mark never passes the read
 * position, nor that the source offset, and the list covers everything from mark to source offset,
 * which is what makes rewinding possible. Pointers handed out die with their chunk.
 */
#include "tests/core/xps/host_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

struct XPSHostChunk {
  XPSHostChunk* next;
  uint64_t offset;  // stream offset of the first byte
  uint32_t length;
  // data follows
};

namespace {

// The bytes start right behind the header, in the extra room the chunk's allocation reserves.
uint8_t* ChunkData(XPSHostChunk* c) { return reinterpret_cast<uint8_t*>(c + 1); }

int32_t Create(PMContext* ctx, int fd, const uint8_t* data, size_t size, const XPSHostStreamOptions& options,
               XPSInputStream** out) {
  *out = nullptr;
  auto* s = static_cast<XPSHostStream*>(CoreHeapAlloc(ctx, sizeof(XPSHostStream), PM_CLASS_XPS, PM_HERE));
  if (!s) return XPS_E_MEMORY;
  // Sets offsets, list and counters to zero. It also overwrites the options, so they must be
  // copied in afterwards.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->stream.ref.refCount = 1;
  s->stream.ref.destroy = XPSHostStreamClose;
  s->stream.request = XPSHostStreamRequest;
  s->stream.consume = XPSHostStreamConsume;
  s->memoryContext = ctx;
  s->options = options;
  // A chunk size of 0 becomes 1, since a read of 0 bytes would be taken for the end of the source.
  s->options.chunkSize = std::clamp<uint32_t>(options.chunkSize, 1, XPS_HOST_CHUNK_MAX);
  s->options.firstChunkSize = std::min<uint32_t>(options.firstChunkSize, XPS_HOST_CHUNK_MAX);
  s->fd = fd;
  s->memory = data;
  s->memorySize = size;
  *out = &s->stream;
  return 0;
}

// Reads up to `want` bytes from the source; 0 at its end or on a failed read.
uint32_t ReadSource(XPSHostStream* s, uint8_t* into, uint32_t want) {
  if (s->fd < 0) {
    // The inner minimum keeps the subtraction from wrapping below zero.
    const size_t left = s->memorySize - std::min<size_t>(s->memorySize, s->sourceOffset);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, want));
    if (n) std::memcpy(into, s->memory + s->sourceOffset, n);
    return n;
  }
  for (;;) {
    ssize_t n = read(s->fd, into, want);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }
}

}  // namespace

int32_t XPSHostStreamCreateFromFd(PMContext* ctx, int fd, const XPSHostStreamOptions& options,
                                  XPSInputStream** stream) {
  return Create(ctx, fd, nullptr, 0, options, stream);
}

int32_t XPSHostStreamCreateFromMemory(PMContext* ctx, const uint8_t* data, size_t size,
                                      const XPSHostStreamOptions& options, XPSInputStream** stream) {
  return Create(ctx, -1, data, size, options, stream);
}

int32_t XPSHostStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  if (!stream || !data || !length) return XPS_E_PARAM;
  XPSHostStream* s = AsHostStream(stream);
  *data = nullptr;
  *length = 0;
  // After a rewind, the rest of one buffered chunk is returned: at position 45 in a chunk covering
  // 30 to 59, 15 bytes.
  if (s->readPosition < s->sourceOffset) {
    for (XPSHostChunk* c = s->chunks; c; c = c->next) {
      if (s->readPosition < c->offset + c->length) {
        const uint32_t at = static_cast<uint32_t>(s->readPosition - c->offset);
        *data = ChunkData(c) + at;
        *length = c->length - at;
        s->readPosition += *length;
        return 0;
      }
    }
  }
  if (s->ended) return 0;
  // Counts attempts, including failed ones, so an injected failure hits one request and the next
  // request goes on. The default of -1 matches no attempt.
  const int32_t read = s->chunkReads++;
  if (read == s->options.failReadAt) return s->options.failReadResult;
  if (read == s->options.failAllocAt) return XPS_E_MEMORY;
  auto* c = static_cast<XPSHostChunk*>(
      CoreHeapAlloc(s->memoryContext, sizeof(XPSHostChunk) + s->options.chunkSize, PM_CLASS_XPS, PM_HERE));
  if (!c) return XPS_E_MEMORY;
  uint32_t want = s->options.chunkSize;
  if (read == 0 && s->options.firstChunkSize > 0) want = std::min(want, s->options.firstChunkSize);
  const uint32_t n = ReadSource(s, ChunkData(c), want);
  // The end is remembered, so later requests return success with length 0 without touching the
  // source.
  if (n == 0) {
    CoreHeapFree(c);
    s->ended = true;
    return 0;
  }
  c->next = nullptr;
  c->offset = s->sourceOffset;
  c->length = n;
  s->sourceOffset += n;
  XPSHostChunk** tail = &s->chunks;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  s->peakChunks = std::max(s->peakChunks, ++s->liveChunks);
  *data = ChunkData(c);
  *length = n;
  s->readPosition = c->offset + n;
  return 0;
}

int32_t XPSHostStreamConsume(XPSInputStream* stream, int32_t count) {
  if (!stream) return XPS_E_PARAM;
  XPSHostStream* s = AsHostStream(stream);
  if (count == XPS_CONSUME_REWIND) {
    s->readPosition = s->mark;
    return 0;
  }
  if (count < 0) return XPS_E_DATA_VALUE;
  int32_t rc = 0;
  s->mark += static_cast<uint32_t>(count);
  if (s->mark > s->readPosition) {
    // Never past what was handed out.
    s->mark = s->readPosition;
    rc = XPS_E_DATA_VALUE;
  }
  while (XPSHostChunk* c = s->chunks) {
    // A partly consumed chunk stays whole: with chunks of 30 bytes and the mark at 45, the first
    // is freed and the second kept.
    if (c->offset + c->length > s->mark) break;
    s->chunks = c->next;
    CoreHeapFree(c);
    --s->liveChunks;
  }
  return rc;
}

// Installed as the stream's destroy hook. The chunks go first because their list hangs off the
// stream record.
void XPSHostStreamClose(void* object, void*, void*, void*) {
  auto* s = static_cast<XPSHostStream*>(object);
  while (XPSHostChunk* c = s->chunks) {
    s->chunks = c->next;
    CoreHeapFree(c);
  }
  CoreHeapFree(s);
}
