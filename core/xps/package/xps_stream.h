// The byte stream through which the host's spool stream, every part and every
// interleaved part are read.
//
// A stream keeps a read position (how far request has handed bytes out) and a
// mark (how far they were consumed). Request hands out the next contiguous run
// from the read position (a length of 0 ends the data); consume(n) moves the
// mark by n, after which everything before it may be freed; consume(-1) moves
// the read position back to the mark so those bytes come again.
#pragma once

#include <cstdint>

#include "core/xps/package/xps_ref.h"
#include "core/xps/xps_result.h"

struct XPSInputStream;
typedef int32_t (*XPSInputStreamRequestFunc)(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
typedef int32_t (*XPSInputStreamConsumeFunc)(XPSInputStream* stream, int32_t count);

struct XPSInputStream {
  CoreRefObject ref;
  XPSInputStreamRequestFunc request;
  XPSInputStreamConsumeFunc consume;
};

constexpr int32_t XPS_CONSUME_REWIND = -1;

inline int32_t XPSInputStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  return stream->request(stream, data, length);
}
inline int32_t XPSInputStreamConsume(XPSInputStream* stream, int32_t count) {
  return stream->consume(stream, count);
}
