// What the image decoders share: the stream reader and 16-to-8-bit narrowing.
#include "core/xps/image/xps_imagedecode.h"

#include <cstring>

#include "core/xps/package/xps_ref.h"

// Gives the image decoders bounded copies out of a part's stream, sample narrowing, zeroed job
// memory and a way to start the part over. Reading and peeking share one request loop, but only
// reading consumes its chunks. Both report failure and end of data alike, as a short count.
uint32_t XPSImageStreamRead(XPSInputStream* stream, uint8_t* buffer, uint32_t count) {
  uint32_t copied = 0;
  while (copied < count) {
    const uint8_t* data = nullptr;
    uint32_t available = 0;
    if (XPSInputStreamRequest(stream, &data, &available) != 0 || available == 0) break;
    // With count 1000 and chunks of 600 bytes, this takes 600, then 400.
    uint32_t take = available < count - copied ? available : count - copied;
    if (take > 0x40000000u) take = 0x40000000u;  // consume counts are signed
    __builtin_memcpy(buffer + copied, data, take);
    // These bytes are already in the buffer, so they count although consuming them failed.
    if (XPSInputStreamConsume(stream, static_cast<int32_t>(take)) != 0) return copied + take;
    copied += take;
  }
  // The last request may have handed out more than was taken: start the next
  // read right after the bytes consumed.
  XPSInputStreamConsume(stream, XPS_CONSUME_REWIND);
  return copied;
}

uint32_t XPSImageStreamPeek(XPSInputStream* stream, uint8_t* buffer, uint32_t count) {
  uint32_t copied = 0;
  while (copied < count) {
    const uint8_t* data = nullptr;
    uint32_t available = 0;
    if (XPSInputStreamRequest(stream, &data, &available) != 0 || available == 0) break;
    const uint32_t take = available < count - copied ? available : count - copied;
    __builtin_memcpy(buffer + copied, data, take);
    copied += take;
  }
  XPSInputStreamConsume(stream, XPS_CONSUME_REWIND);
  return copied;
}

void XPSSamples16To8(const uint16_t* samples, uint8_t* out, size_t count) {
  // Truncates without rounding: 0x12FF becomes 0x12.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(samples[i] >> 8);
}

void* XPSImageAlloc(XPSDecodedImage* image, uint64_t size) {
  // The size stays 64-bit until it passes this limit, so the casts below cannot cut it short.
  if (size == 0 || size > CoreHeapMaxAlloc() || !image->job) return nullptr;
  void* block = CoreHeapAlloc(image->job->memoryContext, static_cast<size_t>(size), PM_CLASS_DISPLAY, PM_HERE);
  if (block) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void XPSImageRestartStream(XPSDecodedImage* image) {
  XPSInputStream* fresh = nullptr;
  // The new stream is opened before the old one is released, so a failure leaves image->stream as
  // it was.
  if (!image->part || XPSPartOpenStream(image->part, &fresh) != 0 || !fresh) return;
  XPSRelease(image->stream);
  image->stream = fresh;
}
