// 8-bit grey samples dithered to 1-bit device pixels against threshold tile 0:
// a sample at or above its threshold byte gives 1. The threshold depends only
// on the device position, so the pattern runs on across spans and bands.
#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Dither1 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = true, kWordCopy = false;
  struct Out {
    imgconv::BitWriter bits;
    imgconv::TileCursor tile;
    int64_t column0;  // device column of pixel 0, relative to bandX
  };
  static bool Setup(Out& o, const IMGRowState* state, int32_t row, int32_t, uint8_t** outRows, Extra,
                    const uint32_t*) {
    o.bits.row = outRows ? reinterpret_cast<uint32_t*>(outRows[0]) : nullptr;
    o.tile.SetRow(state->tiles[0], row);
    o.column0 = int64_t(state->spanX0) - state->bandX;
    return o.bits.row != nullptr;
  }
  static void Begin(Out& o, int32_t pixel) {
    o.bits.Begin(pixel);
    o.tile.SetColumn(o.column0 + pixel);
  }
  static void Put(Out& o, const IMGConvPos& p) {
    o.bits.acc |= o.bits.bit & imgconv::AtLeast(p.row[p.x], o.tile.Take());
    o.bits.Advance();
  }
  static void End(Out& o) { o.bits.End(); }
  // 32 pixels from bit 31; a tile row with 32 bytes left is read without wrap tests.
  template <class Walker>
  static void FastWord(Out& o, Walker& w) {
    imgconv::TileCursor& t = o.tile;
    uint32_t acc = 0;
    if (t.end - t.at >= 32) {
      const uint8_t* th = t.at;
      for (int j = 0;; ++j) {
        acc |= (0x80000000u >> j) & imgconv::AtLeast(w.pos.row[w.pos.x], th[j]);
        if (j == 31) break;
        w.Next();
      }
      t.at += 32;
      if (t.at == t.end) t.at = t.start;
    } else {
      for (int j = 0;; ++j) {
        acc |= (0x80000000u >> j) & imgconv::AtLeast(w.pos.row[w.pos.x], t.Take());
        if (j == 31) break;
        w.Next();
      }
    }
    *o.bits.word++ = acc;
  }
};

}  // namespace

void IMG8K1RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Dither1>(state, span, firstRow);
}
void IMG8K1SelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Dither1>(state, span); }
const IMGConverter IMG8K1Converter =
    imgconv::MakeConverter<Dither1>("IMG8K1", IMG8K1RenderRows, IMG8K1SelectSpan);
