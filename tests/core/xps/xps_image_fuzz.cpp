// Fuzz target of one image decoder (KESH_IMAGE_FUZZ_DECODER): the part double
// over the input, a bare decoded-image record, every row, then finish. The
// first byte picks the stream's chunk size and whether the part's size is
// known; the rest is the part.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/core/xps/xps_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  XPSDecodeOptions options;
  options.stream.chunkSize = data[0] < 2 ? XPS_HOST_CHUNK_MAX : 1u + data[0] * 37u;
  if (data[0] & 1) options.declaredSize = 0;
  options.maxRows = 1 << 14;
  const std::vector<uint8_t> part(data + 1, data + size);
  XPSTestDecode(KESH_IMAGE_FUZZ_DECODER, part, options);
  return 0;
}
