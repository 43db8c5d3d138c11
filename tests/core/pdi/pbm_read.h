// Reads a raw 1-bit PBM (P4) of an expected size, as Ghostscript writes it.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// One byte per pixel (1 = ink), or empty when the file is missing or of another size.
inline std::vector<uint8_t> ReadPbm(const std::string& path, int32_t w, int32_t h) {
  std::vector<uint8_t> out;
  std::ifstream in(path, std::ios::binary);
  std::string magic, line;
  std::getline(in, magic);
  int32_t pw = 0, ph = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream(line) >> pw >> ph;
    break;
  }
  if (magic != "P4" || pw != w || ph != h) return out;
  const int32_t rb = (w + 7) / 8;
  std::vector<char> bits(size_t(rb) * h);
  in.read(bits.data(), std::streamsize(bits.size()));
  if (!in) return out;
  out.resize(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = (uint8_t(bits[size_t(y) * rb + x / 8]) >> (7 - x % 8)) & 1;
  return out;
}
