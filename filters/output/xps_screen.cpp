// Halftone screens for the monochrome halftoning: the screen-set loader and
// its built-in fallback.
#include <array>

#include "filters/output/xps_wrapper.h"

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

}  // namespace

const BYTE* BuiltinScreen() { return kBuiltinScreen.data(); }

int LoadScreenSetResources(DALHANDLE, DWORD, LONG, LONG, DWORD, ScreenSet* set) {
  // The driver's colour data is not read by this build: every request gets
  // the built-in set.
  for (ScreenEntry& e : *set) e = {kBuiltinScreenSize, kBuiltinScreenSize, 576, kBuiltinScreen.data()};
  return 1;
}

}  // namespace keshoutput
