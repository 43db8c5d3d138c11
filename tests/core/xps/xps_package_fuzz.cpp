// Fuzz target of the package reader: the input goes through the host-stream
// stand-in; the directory is drained and every part's stream read to its end.
// The first byte picks the chunk size; an input that starts with "PK" is a
// package as it stands (so real packages serve as seeds unchanged) and is read
// in 81-byte chunks.
#include <cstddef>
#include <cstdint>

#include "tests/core/xps/xps_test_support.h"

namespace {

uint32_t ChunkSize(uint8_t b) {
  if (b < 128) return b + 1u;
  const uint32_t n = (b - 127u) * 256u;
  return n > XPS_HOST_CHUNK_MAX ? XPS_HOST_CHUNK_MAX : n;
}

// Reads a stream to its end, rewinding once part-way to exercise the mark.
void Drain(XPSInputStream* s) {
  bool rewound = false;
  uint64_t total = 0;
  for (;;) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    if (XPSInputStreamRequest(s, &d, &n) != 0 || n == 0) return;
    total += n;
    if (!rewound && total > 1000) {
      rewound = true;
      if (XPSInputStreamConsume(s, static_cast<int32_t>(n / 2)) != 0) return;
      if (XPSInputStreamConsume(s, XPS_CONSUME_REWIND) != 0) return;
      continue;
    }
    if (XPSInputStreamConsume(s, static_cast<int32_t>(n)) != 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  XPSHostStreamOptions options;
  const bool raw = size >= 2 && data[0] == 'P' && data[1] == 'K';
  options.chunkSize = ChunkSize(data[0]);
  if (!raw) {
    ++data;
    --size;
  }
  XPSTestPackage package;
  if (package.OpenMemory(data, size, options) != 0) return 0;
  for (int rounds = 0;; ++rounds) {
    XPSPart* part = nullptr;
    int32_t rc = XPSInputDirectoryRequest(package.dir, nullptr, &part);
    if (part) {
      (void)XPSPartSize(part);
      XPSInputStream* s = nullptr;
      if (XPSPartOpenStream(part, &s) == 0) {
        Drain(s);
        XPSRelease(s);
      }
      XPSRelease(part);
      if (rounds % 4 == 0) XPSPartDirectoryReclaim(package.dir);
    }
    if (rc != 0) break;
  }
  package.Close();
  return 0;
}
