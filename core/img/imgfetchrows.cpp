// Direct-path row fetchers: a span's source rectangle copied out of the
// window of decoded rows into its buffers, in the layout the device samples.
// No fetcher reads a byte past a source row (bytes beyond it count as zero)
// or writes past a row or the last row of its buffer.
#include <algorithm>
#include <cstring>

#include "core/img/img.h"

namespace {

// Describes the decoded side of a fetch. The fetchers build it with SourceOf and check reads
// against rowBytes, so a short row ends in zeros or an early stop rather than an overread.
struct Source {
  const IMGImageDesc* im;
  int32_t firstRow;
  int32_t samples;  // per pixel
  int32_t bpc;
  int64_t rowBytes;  // exact bytes of a decoded row

  // The decoded row of destination row k, or null when the window does not
  // hold it.
  const uint8_t* Row(const IMGSpan* s, int32_t k, uint8_t* const* table) const {
    // Destination rows run top to bottom, so a bottom-up image starts at the span's last source
    // row: with srcY0 10 and srcY1 14, k = 0 reads row 14 and k = 4 reads row 10.
    const int32_t r = (im->flags & IMG_BOTTOM_UP) ? s->srcY1 - k : s->srcY0 + k;
    // firstRow is the image row held in table[0]. The window holds maxSpanRows rows, and a null
    // result makes the callers skip that row and leave its destination bytes as they were.
    const int64_t index = int64_t(r) - firstRow;
    if (!table || r < 0 || index < 0 || index >= std::max(im->maxSpanRows, 1) || r >= im->height) return nullptr;
    return table[index];
  }
};

Source SourceOf(const IMGRowState* state, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  Source src{im, firstRow, 0, 0, 0};
  src.samples = std::max<int32_t>(1, im->channels + int32_t(im->extraChannels));
  src.bpc = DLFormatBitsPerComponent(im->format);
  // Rounded up to whole bytes in 64-bit arithmetic: 10 pixels of one 1-bit sample take 2 bytes,
  // and 10 pixels of three 8-bit samples take 30.
  src.rowBytes = (int64_t(std::max(im->width, 0)) * src.samples * src.bpc + 7) / 8;
  return src;
}

// Where a fetcher writes: the first plane of a colour image, the mask of a
// stencil; with the number of rows the buffer holds.
struct Dest {
  uint8_t* base;
  int64_t stride;
  int32_t rows;
};

// A stencil's mask is sized by the span's device rows, a colour plane by its source rows. The base
// is null for a colour span without planes, so callers test it before writing.
Dest DestOf(const IMGImageDesc* im, const IMGSpan* s) {
  if (im->flags & IMG_COLOUR) return Dest{s->planeCount > 0 ? s->planes[0] : nullptr, s->rowBytes, s->rows};
  return Dest{reinterpret_cast<uint8_t*>(s->mask), s->maskRowBytes, s->devY1 - s->devY0 + 1};
}

// The smaller of the rows to read and the rows the buffer holds; a negative count becomes 0 so
// that the copy loops do not run.
int32_t RowCount(const IMGSpan* s, const Dest& d) { return std::max(0, std::min(s->rows, d.rows)); }

// Last source column of a span, kept inside the image.
int32_t LastColumn(const IMGImageDesc* im, const IMGSpan* s) { return std::min(s->srcX1, im->width - 1); }

// Source byte i of a row, 0 beyond its end.
inline uint32_t ByteAt(const uint8_t* row, int64_t rowBytes, int64_t i) {
  return i >= 0 && i < rowBytes ? row[i] : 0u;
}

// Four source bytes from offset i as a big-endian word (pixel 0 in bit 31).
inline uint32_t WordAt(const uint8_t* row, int64_t rowBytes, int64_t i) {
  // The quick form needs all four bytes inside the row. With rowBytes 6 and i = 4 it is refused,
  // and the bytewise form below gives bytes 4 and 5 followed by two zeros.
  if (i >= 0 && i + 4 <= rowBytes)
    return uint32_t(row[i]) << 24 | uint32_t(row[i + 1]) << 16 | uint32_t(row[i + 2]) << 8 | row[i + 3];
  return ByteAt(row, rowBytes, i) << 24 | ByteAt(row, rowBytes, i + 1) << 16 | ByteAt(row, rowBytes, i + 2) << 8 |
         ByteAt(row, rowBytes, i + 3);
}

// Alpha rows hold one byte per pixel, so the start column is also the byte offset. They go through
// the same row window and bottom-up rule as the colour rows, which keeps the two in step.
void FetchAlpha(IMGRowState* state, IMGSpan* s, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  if (!s->alpha || !im->alphaRows) return;
  const Source src = SourceOf(state, firstRow);
  const int32_t b = std::max(0, s->srcX0), lastCol = LastColumn(im, s);
  if (lastCol < b) return;
  const int64_t n = std::min<int64_t>(int64_t(lastCol) - b + 1, s->alphaRowBytes);
  const int64_t avail = std::min<int64_t>(n, int64_t(im->width) - b);
  for (int32_t k = 0; k < s->rows; ++k) {
    const uint8_t* row = src.Row(s, k, im->alphaRows);
    uint8_t* out = s->alpha + int64_t(k) * s->alphaRowBytes;
    if (row && avail > 0) std::memcpy(out, row + b, size_t(avail));
  }
}

}  // namespace

// Copies each row unchanged apart from 1-bit words. The other fetchers hand over to it when no
// shifting or reordering is needed, so it also has to fetch the alpha.
void IMGFetchRowsCopy(IMGRowState* state, IMGSpan* s, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  const Source src = SourceOf(state, firstRow);
  const Dest d = DestOf(im, s);
  const int32_t b = std::max(0, s->srcX0), lastCol = LastColumn(im, s);
  if (d.base && lastCol >= b) {
    const int64_t P = src.samples, bpc = src.bpc;
    const int64_t L = (P * (int64_t(lastCol) - b + 1) * bpc + 7) / 8;
    // The division drops any part of a byte, so a 1-bit start column is exact only on a multiple
    // of 8. IMGFetchRowsBits comes here only for multiples of 32.
    const int64_t O = P * bpc * b / 8;
    const int32_t rows = RowCount(s, d);
    if (DLFormatBitsPerPixel(im->format) > 1) {
      const int64_t n = std::min(L, d.stride);
      // Becomes 0 when the span starts at or beyond the end of the row, so the copy is skipped and
      // row + O is not formed.
      const int64_t avail = std::clamp<int64_t>(src.rowBytes - O, 0, n);
      for (int32_t k = 0; k < rows; ++k) {
        const uint8_t* row = src.Row(s, k, im->rows);
        if (row && avail > 0) std::memcpy(d.base + k * d.stride, row + O, size_t(avail));
      }
    } else {
      // 1-bit rows: big-endian groups of four bytes become native words.
      const int64_t words = std::min((L + 3) / 4, d.stride / 4);
      for (int32_t k = 0; k < rows; ++k) {
        const uint8_t* row = src.Row(s, k, im->rows);
        if (!row) continue;
        auto* out = reinterpret_cast<uint32_t*>(d.base + k * d.stride);
        // Building the word from bytes keeps pixel 0 in bit 31 on either byte order: the bytes 80
        // 00 00 01 become 0x80000001.
        for (int64_t j = 0; j < words; ++j) out[j] = WordAt(row, src.rowBytes, O + 4 * j);
      }
    }
  }
  FetchAlpha(state, s, firstRow);
}

// Handles 1-bit spans whose start column is not on a word boundary by joining two neighbouring
// source words into each output word.
void IMGFetchRowsBits(IMGRowState* state, IMGSpan* s, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  const int32_t start = std::max(0, s->srcX0);
  // An aligned start must leave here: c would be 0 below, and shifting a 32-bit value right by 32
  // is undefined.
  if (start % 32 == 0) {
    IMGFetchRowsCopy(state, s, firstRow);
    return;
  }
  const Source src = SourceOf(state, firstRow);
  const Dest d = DestOf(im, s);
  const int32_t lastCol = LastColumn(im, s);
  if (!d.base || lastCol < start) return;
  const int32_t c = start % 32;
  const int64_t from = int64_t(start / 32) * 4;
  // Whole words that cover the span, limited by the buffer row: 33 pixels give (32 / 8 + 4) / 4 =
  // 2 words, 32 pixels give 1.
  const int64_t words = std::min<int64_t>((int64_t(lastCol - start) / 8 + 4) / 4, d.stride / 4);
  const int32_t rows = RowCount(s, d);
  for (int32_t k = 0; k < rows; ++k) {
    const uint8_t* row = src.Row(s, k, im->rows);
    if (!row) continue;
    auto* out = reinterpret_cast<uint32_t*>(d.base + k * d.stride);
    uint32_t cur = WordAt(row, src.rowBytes, from);
    for (int64_t j = 0; j < words; ++j) {
      // The last output word can need a source word beyond the row's end; WordAt supplies zeros
      // there. For start column 35, c is 3, so out[0] takes 29 bits from the word at byte 4 and 3
      // bits from the one at byte 8.
      const uint32_t nxt = WordAt(row, src.rowBytes, from + 4 * (j + 1));
      out[j] = (cur << c) | (nxt >> (32 - c));
      cur = nxt;
    }
  }
}

// Reverses the first three bytes of each pixel into four-byte device pixels. A 24-bit format is
// copied as it is, and at other depths only the alpha is fetched.
void IMGFetchRowsSwizzle(IMGRowState* state, IMGSpan* s, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  const int32_t bpp = DLFormatBitsPerPixel(im->format);
  if (bpp == 24) {
    IMGFetchRowsCopy(state, s, firstRow);
    return;
  }
  if (bpp == 32) {
    const Source src = SourceOf(state, firstRow);
    const int32_t b = std::max(0, s->srcX0), lastCol = LastColumn(im, s);
    uint8_t* base = s->planeCount > 0 ? s->planes[0] : nullptr;
    const int64_t pixelBytes = int64_t(src.samples) * src.bpc / 8;
    if (base && lastCol >= b && pixelBytes >= 3) {
      const int64_t O = int64_t(src.samples) * src.bpc * b / 8;
      const int64_t n = std::min<int64_t>(int64_t(lastCol) - b + 1, s->rowBytes / 4);
      for (int32_t k = 0; k < s->rows; ++k) {
        const uint8_t* row = src.Row(s, k, im->rows);
        if (!row) continue;
        uint8_t* out = base + int64_t(k) * s->rowBytes;
        for (int64_t i = 0; i < n; ++i) {
          const int64_t at = O + i * pixelBytes;
          // Three bytes are read per pixel, so the row stops at the first pixel that does not fit
          // completely.
          if (at + 3 > src.rowBytes) break;
          // Source bytes 10 20 30 are stored as 30 20 10; the fourth byte of the device pixel is
          // not written.
          out[4 * i] = row[at + 2];
          out[4 * i + 1] = row[at + 1];
          out[4 * i + 2] = row[at];
        }
      }
    }
  }
  FetchAlpha(state, s, firstRow);
}

// Splits interleaved pixels into one buffer per sample. Here the format's bits per pixel serve as
// the size of a single sample, since each plane holds one.
void IMGFetchRowsPlanar(IMGRowState* state, IMGSpan* s, int32_t firstRow) {
  const IMGImageDesc* im = state->image;
  const int32_t planes = s->planeCount;
  if (planes < 2 || planes > 4) return;
  const Source src = SourceOf(state, firstRow);
  const int64_t sampleBytes = DLFormatBitsPerPixel(im->format) / 8;
  // More planes than samples would make the later planes read into the next pixel.
  if (sampleBytes < 1 || planes > src.samples) return;
  const int32_t b = std::max(0, s->srcX0), lastCol = LastColumn(im, s);
  if (lastCol < b) return;
  const int64_t pixelBytes = int64_t(src.samples) * sampleBytes;
  const int64_t O = pixelBytes * b;
  const int64_t n = std::min<int64_t>(int64_t(lastCol) - b + 1, s->rowBytes / sampleBytes);
  // Counts whole pixels left in the row: 30 bytes, 3 one-byte samples and b = 4 give (30 - 12) / 3
  // = 6. A start past the end gives 0.
  const int64_t avail = std::clamp<int64_t>((src.rowBytes - O) / pixelBytes, 0, n);
  for (int32_t k = 0; k < s->rows; ++k) {
    const uint8_t* row = src.Row(s, k, im->rows);
    if (!row) continue;
    for (int32_t p = 0; p < planes; ++p) {
      uint8_t* out = s->planes[p];
      if (!out) continue;
      out += int64_t(k) * s->rowBytes;
      // Plane p begins p samples into the first pixel and then advances a whole pixel at a time.
      const uint8_t* in = row + O + p * sampleBytes;
      if (sampleBytes == 1) {
        for (int64_t i = 0; i < avail; ++i) out[i] = in[i * pixelBytes];
      } else {
        for (int64_t i = 0; i < avail; ++i) std::memcpy(out + i * sampleBytes, in + i * pixelBytes, size_t(sampleBytes));
      }
    }
  }
}
