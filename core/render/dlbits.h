// Bit-span copy and 1-bit mask expansion between rows of 32-bit words.
//
// All routines take (source words, destination words, shift -31..31, count >= 0):
// destination pixel p (0 <= p < count) takes source pixel p - shift; pixels
// before source pixel 0 are 0. Rows are most-significant-bit first, except for
// DLBitCopyLSB, which works in memory bit order (bit 0 of a word first).
// A count of 0 writes nothing, except that the two copy routines always write
// their first destination word (source word 0 shifted) when the shift is positive.
#pragma once

#include <cstdint>

void DLBitCopy(const uint32_t* src, uint32_t* dst, int shift, int count);
void DLBitCopyLSB(const uint32_t* src, uint32_t* dst, int shift, int count);
// 1-bit pixels to 2-bit pixels, 16 per word, most significant first.
void DLExpand1To2(const uint32_t* src, uint32_t* dst, int shift, int count);
// As DLExpand1To2, ANDed into the destination.
void DLExpand1To2And(const uint32_t* src, uint32_t* dst, int shift, int count);
// 1-bit pixels to 4-bit pixels, 8 per word, most significant first.
void DLExpand1To4(const uint32_t* src, uint32_t* dst, int shift, int count);
// 1-bit pixels to bytes 0x00/0xFF, pixel i in memory byte i.
void DLExpand1To8(const uint32_t* src, uint32_t* dst, int shift, int count);
// 1-bit pixels to whole words 0 or 0xFFFFFFFF.
void DLExpand1To32(const uint32_t* src, uint32_t* dst, int shift, int count);

// The expansion tables (read-only).
extern const uint32_t DLExpandTable2[256];  // byte -> doubled bits in the upper 16 bits
extern const uint32_t DLExpandTable4[256];  // byte -> each bit four times
extern const uint32_t DLExpandTable8[16];   // nibble -> four bytes, first pixel in the low byte
extern const uint32_t DLExpandTable32[2];
