// 8-bit colour samples dithered to 1-bit planes: sample j is compared with
// the tile of plane channelMap[j] at the pixel's device position, one bit per
// pixel; a plane without a tile compares with 128.
#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Planar1 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = true, kWordCopy = false;
  struct Out {
    uint32_t* row[IMG_MAX_PLANES];
    uint32_t* word[IMG_MAX_PLANES];
    uint32_t acc[IMG_MAX_PLANES];
    imgconv::TileCursor tile[IMG_MAX_PLANES];
    uint32_t bit;
    int32_t spp;
    int64_t column0;
  };
  static bool Setup(Out& o, const IMGRowState* state, int32_t row, int32_t spp, uint8_t** outRows, Extra,
                    const uint32_t*) {
    if (!outRows || spp < 1 || spp > IMG_MAX_PLANES) return false;
    o.spp = spp;
    for (int32_t j = 0; j < spp; ++j) {
      const uint8_t plane = state->image->channelMap[j];
      if (plane >= IMG_MAX_PLANES || !outRows[plane]) return false;
      o.row[j] = reinterpret_cast<uint32_t*>(outRows[plane]);
      o.tile[j].SetRow(state->tiles[plane], row);
    }
    o.column0 = int64_t(state->spanX0) - state->bandX;
    return true;
  }
  static void Begin(Out& o, int32_t pixel) {
    for (int32_t j = 0; j < o.spp; ++j) {
      o.word[j] = o.row[j] + (pixel >> 5);
      o.acc[j] = 0;
      o.tile[j].SetColumn(o.column0 + pixel);
    }
    o.bit = 0x80000000u >> (pixel & 31);
  }
  // Words are stored from the highest sample down: sample 0 wins a shared plane.
  static void Store(Out& o) {
    for (int32_t j = o.spp - 1; j >= 0; --j) *o.word[j]++ = o.acc[j];
  }
  // One pixel's samples against their tiles; unrolled for the usual counts.
  template <int N>
  static void CompareN(Out& o, const uint8_t* s, uint32_t bit) {
    for (int32_t j = 0; j < N; ++j) o.acc[j] |= bit & imgconv::AtLeast(s[j], o.tile[j].Take());
  }
  static void Compare(Out& o, const uint8_t* s, uint32_t bit) {
    switch (o.spp) {
      case 3: CompareN<3>(o, s, bit); break;
      case 4: CompareN<4>(o, s, bit); break;
      case 5: CompareN<5>(o, s, bit); break;
      default:
        for (int32_t j = 0; j < o.spp; ++j) o.acc[j] |= bit & imgconv::AtLeast(s[j], o.tile[j].Take());
    }
  }
  static void Put(Out& o, const IMGConvPos& p) {
    Compare(o, p.row + static_cast<ptrdiff_t>(p.x) * o.spp, o.bit);
    o.bit >>= 1;
    if (!o.bit) {
      Store(o);
      for (int32_t j = 0; j < o.spp; ++j) o.acc[j] = 0;
      o.bit = 0x80000000u;
    }
  }
  static void End(Out& o) {
    if (o.bit != 0x80000000u)
      for (int32_t j = o.spp - 1; j >= 0; --j) *o.word[j] = o.acc[j];
  }
  // 32 pixels from bit 31, the pixel count tested once per word; cursors and
  // accumulators held in locals for the usual sample counts.
  template <int N, class Walker>
  static void FastWordN(Out& o, Walker& w) {
    const uint8_t* at[N];
    uint32_t acc[N];
    for (int32_t j = 0; j < N; ++j) {
      at[j] = o.tile[j].at;
      acc[j] = 0;
    }
    for (uint32_t bit = 0x80000000u;; bit >>= 1) {
      const uint8_t* s = w.pos.row + static_cast<ptrdiff_t>(w.pos.x) * N;
      for (int32_t j = 0; j < N; ++j) {
        acc[j] |= bit & imgconv::AtLeast(s[j], *at[j]);
        if (++at[j] == o.tile[j].end) at[j] = o.tile[j].start;
      }
      if (bit == 1) break;
      w.Next();
    }
    for (int32_t j = N - 1; j >= 0; --j) {
      *o.word[j]++ = acc[j];
      o.tile[j].at = at[j];
    }
  }
  template <class Walker>
  static void FastWord(Out& o, Walker& w) {
    switch (o.spp) {
      case 3: FastWordN<3>(o, w); return;
      case 4: FastWordN<4>(o, w); return;
      case 5: FastWordN<5>(o, w); return;
      default: break;
    }
    for (uint32_t bit = 0x80000000u;; bit >>= 1) {
      Compare(o, w.pos.row + static_cast<ptrdiff_t>(w.pos.x) * o.spp, bit);
      if (bit == 1) break;
      w.Next();
    }
    Store(o);
    for (int32_t j = 0; j < o.spp; ++j) o.acc[j] = 0;
  }
};

}  // namespace

void IMG8C1PRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Planar1>(state, span, firstRow);
}
void IMG8C1PSelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Planar1>(state, span); }
const IMGConverter IMG8C1PConverter =
    imgconv::MakeConverter<Planar1>("IMG8C1P", IMG8C1PRenderRows, IMG8C1PSelectSpan);
