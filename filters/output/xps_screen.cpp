// Halftone screens: the built-in fallback matrix, the screen-set table and the
// loader that looks a set up in the colour data.
#include <array>

#include "driver/utl.h"
#include "filters/output/xps_color.h"

#define UTL_MODULE "xps_screen"

namespace keshoutput {

namespace {

// A dispersed ordered dither: an 8 x 8 Bayer matrix whose cells are visited
// in the order of a 3 x 3 dispersed matrix, so that each rank step spreads
// over the whole 24 x 24 cell and small areas average to their grey.
constexpr std::array<BYTE, 576> MakeBuiltinScreen() {
  constexpr int b3[3][3] = {{0, 7, 3}, {6, 5, 2}, {4, 1, 8}};
  std::array<BYTE, 576> m{};
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Bayer rank by bit interleaving of x ^ y and y.
      int b8 = 0;
      const int u = x % 8, v = y % 8;
      for (int bit = 2; bit >= 0; --bit) {
        b8 = b8 * 4 + (((u ^ v) >> bit) & 1) * 2 + ((v >> bit) & 1);
      }
      const int rank = 9 * b8 + b3[y / 8][x / 8];
      // Ranks 0-575 to thresholds 1-253: a pixel is white when threshold +
      // grey reaches 256.
      m[size_t(y * 24 + x)] = BYTE(1 + rank * 253 / 576);
    }
  }
  return m;
}

constexpr std::array<BYTE, 576> kBuiltinScreen = MakeBuiltinScreen();

DWORD LevelsFactor(DWORD bits) {
  switch (bits) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 15;
    default: return 0;
  }
}

}  // namespace

const BYTE* BuiltinScreen() { return kBuiltinScreen.data(); }

void BuiltinScreenSet(ScreenSet* set) {
  for (ScreenEntry& e : *set) e = {kBuiltinScreenSize, kBuiltinScreenSize, DWORD(kBuiltinScreen.size()), kBuiltinScreen.data()};
}

const ScreenRow* FindScreenRow(DWORD bits, LONG xDpi, LONG yDpi, DWORD level) {
  for (const ScreenRow& r : kHalftoneScreenTable)
    if (r.bits == bits && r.xDpi == xDpi && r.yDpi == yDpi && r.level == level) return &r;
  return nullptr;
}

bool ScreenSetValid(const ScreenSet& set, DWORD bits) {
  const DWORD f = LevelsFactor(bits);
  for (const ScreenEntry& e : set) {
    if (!e.data || !e.byteSize || !e.cellWidth || !e.cellHeight) return false;
    if (uint64_t(f) * e.cellWidth * e.cellHeight != e.byteSize) return false;
  }
  return true;
}

int LoadScreenSetFromModule(HMODULE module, DWORD bits, LONG xDpi, LONG yDpi, DWORD level, ScreenSet* set) {
  ScreenSet found{};
  const ScreenRow* row = FindScreenRow(bits, xDpi, yDpi, level);
  const BYTE* cells = nullptr;
  DWORD cellBytes = 0;
  // Two bytes (width, height) for each of the four colorants.
  if (row && module && FindResourceBytes(module, row->cells, &cells, &cellBytes) && cellBytes >= 8) {
    for (int j = 0; j < 4; ++j) {
      const BYTE* data = nullptr;
      DWORD size = 0;
      if (FindResourceBytes(module, row->matrices[j], &data, &size)) found[j] = {cells[2 * j], cells[2 * j + 1], size, data};
    }
    if (ScreenSetValid(found, bits)) {
      for (int j = 0; j < 4; ++j) (*set)[j] = found[j];
      return 0;
    }
  }
  BuiltinScreenSet(set);
  return 1;
}

int LoadScreenSetResources(DALHANDLE settings, DWORD bits, LONG xDpi, LONG yDpi, DWORD level, ScreenSet* set) {
  // The entries point into the library: callers hold a reference of their
  // own for as long as they use them.
  HMODULE module = FindScreenRow(bits, xDpi, yDpi, level) ? xpsLoadImageDll(settings) : nullptr;
  const int result = LoadScreenSetFromModule(module, bits, xDpi, yDpi, level, set);
  if (module) FreeLibrary(module);
  return result;
}

}  // namespace keshoutput
