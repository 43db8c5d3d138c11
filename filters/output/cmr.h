// KMWS raster coders: the lossless line coder and the lossy 2 x 2 block coder
// for 24-bit colour bands.
//
// Every coder writes into a caller's buffer and checks each output position
// against [low, high); an output that would leave it is traced and reported as
// failure (-1), so the caller can send the data raw instead. Lengths are 32-bit:
// a wide 24-bit line codes to more than 65535 bytes.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Codes one line; answers the coded length, or -1 on a bounds overrun.
// Trailing zero bytes are not coded: a line of zeros codes to length 0.
int32_t cmrCompressLine(const BYTE* line, uint32_t length, BYTE* out, const BYTE* low, const BYTE* high);

// The exact length cmrCompressLine produces for the line, without writing.
uint32_t cmrEstimateLine(const BYTE* line, uint32_t length);

// Codes a band of 3-byte pixels: one mode byte, then the code of every line
// pair (and of a lone last line), each a whole number of big-endian 32-bit
// words. lineBytes is the pixel bytes of one line (width x 3), stride the
// distance between lines. Only mode 1 is defined; modes 2-4 answer -1, as does
// any other mode, a line that is not whole pixels, or an overrun.
int32_t cmrCompressBand(const BYTE* band, uint32_t lineBytes, uint32_t stride, uint32_t lines, BYTE* out,
                        int mode, const BYTE* low, const BYTE* high);

// Codes the 2 x 2 blocks of two lines (the second lineDistance bytes after the
// first); pixels is even. Answers the code length in bytes (a multiple of 4)
// or -1.
int32_t cmrCodeLinePair(const BYTE* lines, uint32_t lineDistance, BYTE* out, uint32_t pixels, const BYTE* low,
                        const BYTE* high);

// Codes one line alone in blocks of two pixels; same arguments and answer as
// cmrCodeLinePair, only the first line is read.
int32_t cmrCodeSingleLine(const BYTE* lines, uint32_t lineDistance, BYTE* out, uint32_t pixels, const BYTE* low,
                          const BYTE* high);

// 0 when [position, position + count) lies inside [low, high); else traces the
// two overrun lines (with file and line) and answers 1.
int cmrCheckBounds(const BYTE* position, uint32_t count, const BYTE* low, const BYTE* high, const char* file,
                   int line);

// The overrun trace shared by every coder and packer of the output filter.
void cmrTraceOverrun(const BYTE* position, uint32_t count, const BYTE* low, const BYTE* high, const char* file,
                     int line);
