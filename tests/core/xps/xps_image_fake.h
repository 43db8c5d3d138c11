// A decoder double for the image brush's tests: a tiny image format of our
// own read through the decoder contract, installed in any slot of the
// brush's decoder table, with a log of the calls it got.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/xps/page/xps_imagebrush.h"

namespace xpsimg {

// The double's format: "KFIM", then little-endian width, height (u32),
// components, bits, alpha flag, scRGB flag (u8), x and y dpi (u16), profile
// size (u32) and bytes, then per row the packed colour row and, with alpha,
// width alpha bytes.
struct FakeImage {
  uint32_t width = 1, height = 1;
  uint8_t components = 1, bits = 8, alpha = 0, scRGB = 0;
  uint16_t xdpi = 96, ydpi = 96;
  std::vector<uint8_t> profile;
  std::vector<std::vector<uint8_t>> rows;       // packed colour rows
  std::vector<std::vector<uint8_t>> alphaRows;  // with alpha
  uint64_t RowBytes() const {
    return bits == 1 ? (uint64_t(width) + 7) / 8 * components : uint64_t(width) * components;
  }
  // Rows from f(x, y, component); 1-bit images take f's lowest bit.
  template <typename F>
  FakeImage& Fill(F f) {
    rows.assign(height, std::vector<uint8_t>(RowBytes()));
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t k = 0; k < components; ++k) {
          const uint8_t v = uint8_t(f(x, y, k));
          if (bits == 1) {
            if (v & 1) rows[y][(x * components + k) / 8] |= uint8_t(0x80 >> ((x * components + k) % 8));
          } else {
            rows[y][x * components + k] = v;
          }
        }
    return *this;
  }
  std::string Bytes() const;
};

// What the doubles saw.
struct FakeLog {
  std::vector<std::string> calls;  // slot names in call order ("wmp", "jpeg", "png", "tiff")
  int64_t setups = 0, rowReads = 0, finishes = 0;
  int32_t failRow = -1;  // a row whose read fails with 24
};
FakeLog& Log();

// Installs the double in every slot of the decoder table (each taking only
// the format of the double) and puts the table back on destruction.
struct FakeDecoders {
  FakeDecoders();
  ~FakeDecoders();
  XPSImageDecoderTable saved[4];
};

}  // namespace xpsimg
