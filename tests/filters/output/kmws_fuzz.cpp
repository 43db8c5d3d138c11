// Fuzz target for the raster coders and the row packer: random data, random
// geometry, tight bounds. No write may land outside the bounds (guard bytes
// around them are checked), and a successful line code has exactly the
// estimated length.
//
// Input: byte 0 picks the coder, bytes 1-4 the geometry and the slack of the
// bounds, the rest is pixel data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/output/cmr.h"
#include "filters/output/kmws.h"

namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

struct Guarded {
  explicit Guarded(size_t n) : buf(n + 2 * kGuard, kGuardByte), size(n) {}
  uint8_t* low() { return buf.data() + kGuard; }
  uint8_t* high() { return low() + size; }
  void Check() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buf[i] != kGuardByte || buf[kGuard + size + i] != kGuardByte) std::abort();
  }
  std::vector<uint8_t> buf;
  size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t which = data[0] % 3;
  const uint32_t a = data[1] | (data[2] & 0x0F) << 8;  // 0..4095
  const uint32_t b = data[3] % 64;
  const int slack = static_cast<int8_t>(data[4]);
  const uint8_t* payload = data + 5;
  const size_t n = size - 5;

  if (which == 0) {
    const uint32_t need = cmrEstimateLine(payload, static_cast<uint32_t>(n));
    const size_t room = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(need) + slack % 4));
    Guarded out(room);
    const int32_t got = cmrCompressLine(payload, static_cast<uint32_t>(n), out.low(), out.low(), out.high());
    out.Check();
    if (room >= need ? got != static_cast<int32_t>(need) : got != -1) std::abort();
  } else if (which == 1) {
    const uint32_t width = 1 + a % 300;
    const uint32_t lineBytes = width * 3;
    const uint32_t lines = n / lineBytes;
    if (lines == 0) return 0;
    const size_t raw = static_cast<size_t>(lineBytes) * lines;
    const size_t room = static_cast<size_t>(std::max<int64_t>(1, static_cast<int64_t>(raw) + slack));
    Guarded out(room);
    const int32_t got = cmrCompressBand(payload, lineBytes, lineBytes, lines, out.low(), 1, out.low(), out.high());
    out.Check();
    if (got > static_cast<int32_t>(room)) std::abort();
    if (got >= 0 && (got - 1) % 4 != 0) std::abort();
  } else {
    const int format = 1 + (b & 1);
    const uint32_t width = 1 + a % 2000;
    const uint32_t bits = format == 1 ? 1 : 4;
    const uint32_t stride = (width * bits + 7) / 8 + b / 2;
    const uint32_t lines = stride ? static_cast<uint32_t>(n / stride) : 0;
    if (lines == 0) return 0;
    const size_t need = (static_cast<size_t>(width) * bits * lines + 7) / 8;
    const size_t room = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(need) + slack % 3));
    Guarded out(room);
    const int32_t got = PackBytes2Bits(payload, width, lines, stride, out.low(), format, out.low(), out.high());
    out.Check();
    if (room >= need ? got != static_cast<int32_t>(need) : got != -1) std::abort();
  }
  return 0;
}
