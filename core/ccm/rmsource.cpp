/*
 * Sets up profile sources over a block of memory and copies byte ranges out of a source, either
 * straight from the block or through a named source's read callback. The block is borrowed, not
 * copied, so it must outlive the source.
 */
#include "core/ccm/rmsource.h"

#include <cstring>

int RMMemoryProfileReader(RMProfileSource* source, int count, void** bufferPointer) {
  if (count < 1) return 0;
  if (!bufferPointer || !*bufferPointer) return -16;
  source->buffer = *bufferPointer;
  return 0;
}

void RMMemorySourceInit(RMProfileSource* source, PDIState* owner, const void* data, uint32_t size) {
  std::memset(source, 0, sizeof(*source));
  source->kind = RM_SOURCE_MEMORY;
  source->data = const_cast<void*>(data);
  source->dataSize = size;
  source->bufferKind = 2;
  source->bufferCallback = RMMemoryProfileReader;
  source->owner = owner;
}

int RMProfileSourceRead(RMProfileSource* source, uint32_t byteCount, uint32_t offset, void* buffer) {
  if (!source || !buffer) return -16;
  if (source->kind == RM_SOURCE_MEMORY) {
    if (!source->data) return -16;
    // The sum is taken in 64 bits because it could wrap in 32: offset 4294967295 with 2 bytes
    // would give 1 and pass.
    if (uint64_t(offset) + byteCount > source->dataSize) return -16;
    std::memcpy(buffer, static_cast<const uint8_t*>(source->data) + offset, byteCount);
    return 0;
  }
  if (source->kind == RM_SOURCE_NAMED && source->read)
    return source->read(source, byteCount, offset, buffer) == 0 ? 0 : -16;
  return -16;
}
