// 1-bit source pixels to 1-bit device pixels, inverted: a source 0 (dark on a
// grey source) inks the subtractive plane. Source column c is bit 7 - c%8 of
// byte c/8.
#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Bits1 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = true, kWordCopy = true;
  struct Out {
    imgconv::BitWriter bits;
  };
  static uint32_t SourceBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }
  // The output bit (the inverted source bit) at the position of selector bit.
  static uint32_t Ink(const uint8_t* row, int32_t x, uint32_t bit) { return bit & (SourceBit(row, x) - 1u); }
  static bool Setup(Out& o, const IMGRowState*, int32_t, int32_t, uint8_t** outRows, Extra, const uint32_t*) {
    o.bits.row = outRows ? reinterpret_cast<uint32_t*>(outRows[0]) : nullptr;
    return o.bits.row != nullptr;
  }
  static void Begin(Out& o, int32_t pixel) { o.bits.Begin(pixel); }
  static void Put(Out& o, const IMGConvPos& p) {
    o.bits.acc |= Ink(p.row, p.x, o.bits.bit);
    o.bits.Advance();
  }
  static void End(Out& o) { o.bits.End(); }
  template <class Walker>
  static void FastWord(Out& o, Walker& w) {
    uint32_t acc = 0;
    for (int j = 0;; ++j) {
      acc |= Ink(w.pos.row, w.pos.x, 0x80000000u >> j);
      if (j == 31) break;
      w.Next();
    }
    *o.bits.word++ = acc;
  }
  // n pixels of source columns x.. at step 1.0, all inside the row: bit by
  // bit up to a byte boundary, then 32 columns per word, shifted into place.
  static void CopyRun(Out& o, const uint8_t* row, int32_t x, int32_t n) {
    imgconv::BitWriter& b = o.bits;
    for (; n > 0 && (x & 7); --n, ++x) {
      b.acc |= Ink(row, x, b.bit);
      b.Advance();
    }
    const int used = __builtin_clz(b.bit);  // bits of the current word already taken
    for (; n >= 32; n -= 32, x += 32) {
      const uint8_t* s = row + (x >> 3);
      const uint32_t v = ~((uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3]);
      if (used == 0) {
        *b.word++ = v;
      } else {
        *b.word++ = b.acc | (v >> used);
        b.acc = v << (32 - used);
      }
    }
    for (; n > 0; --n, ++x) {
      b.acc |= Ink(row, x, b.bit);
      b.Advance();
    }
  }
};

}  // namespace

void IMG1K1RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Bits1>(state, span, firstRow);
}
void IMG1K1SelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Bits1>(state, span); }
const IMGConverter IMG1K1Converter = imgconv::MakeConverter<Bits1>("IMG1K1", IMG1K1RenderRows, IMG1K1SelectSpan);
