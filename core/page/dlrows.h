// The rows of a trapezoid run as its carry bits decode them, for devices that
// treat a run row by row.
#pragma once

#include <cstdint>

// Calls visit(y, x0, x1) for each row of the run, top down, in 64 bits. After
// each row but the last, each edge moves by its step plus one when its carry
// bit for the row left is set: bit (row mod 8) of the carry bytes, least
// significant first, the byte pointer moving on after bit 7. visit returns
// false to stop the walk.
template <typename Visit>
void DLWalkRunRows(int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                   const uint8_t* leftCarry, const uint8_t* rightCarry, Visit visit) {
  int64_t a = x0, b = x1;
  const int64_t top = y, end = int64_t(y) + rows;
  for (int64_t row = top; row < end; ++row) {
    if (!visit(row, a, b)) return;
    if (row + 1 >= end) break;
    const int64_t byte = (row >> 3) - (top >> 3);
    a += dx0 + (leftCarry ? (leftCarry[byte] >> (row & 7)) & 1 : 0);
    b += dx1 + (rightCarry ? (rightCarry[byte] >> (row & 7)) & 1 : 0);
  }
}
