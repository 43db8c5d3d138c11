// Reads a finished 1-bit page back through DLGetRaster, 128 rows at a time,
// as one byte per pixel (1 = ink). A band answered as all transparent or all
// opaque reads as 0 or 1 throughout.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/dl/dl.h"

inline std::vector<uint8_t> PageBits(DLDevice* page, int32_t width, int32_t height) {
  std::vector<uint8_t> got(size_t(width) * size_t(height), 0);
  const int32_t words = int32_t(DLRowBytesWords(1, width) / 4);
  for (int32_t y0 = 0; y0 < height; y0 += 128) {
    const int32_t rows = std::min(128, height - y0);
    std::vector<uint32_t> buf(size_t(words) * size_t(rows), 0);
    DLRasterWith<1> req{};
    DLRaster* r = req.get();
    r->y = y0;
    r->height = rows;
    r->planeCount = 1;
    r->planes[0].kind = DL_PLANE_K;
    r->planes[0].data = buf.data();
    const DLStatus st = page->operations.DLGetRaster(page, r);
    EXPECT_TRUE(st == DL_OK || st == DL_ALPHA_ZERO || st == DL_ALPHA_OPAQUE) << st;
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < width; ++i) {
        const uint32_t w = buf[size_t(j) * size_t(words) + size_t(i >> 5)];
        got[size_t(y0 + j) * size_t(width) + size_t(i)] =
            st == DL_OK ? ((w >> (31 - (i & 31))) & 1) : (st == DL_ALPHA_OPAQUE ? 1 : 0);
      }
  }
  return got;
}
