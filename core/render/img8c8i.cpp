// 8-bit colour samples to 32-bit interleaved pixels: samples 0, 1, 2 become
// the memory bytes 2, 1, 0, 0 (the word 0x00s0s1s2 little-endian); samples
// after the third only widen the source pixel.
#include "core/img/img.h"
#include "core/render/imgconvtpl.h"

namespace {

struct Interleaved8 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = false, kWordCopy = false;
  struct Out {
    uint8_t* row;
    uint8_t* at;
    int32_t spp;
  };
  static bool Setup(Out& o, const IMGRowState*, int32_t, int32_t spp, uint8_t** outRows, Extra, const uint32_t*) {
    o.row = outRows ? outRows[0] : nullptr;
    o.spp = spp;
    return o.row && spp >= 3 && spp <= IMG_MAX_PLANES;
  }
  static void Begin(Out& o, int32_t pixel) { o.at = o.row + static_cast<ptrdiff_t>(pixel) * 4; }
  static void Put(Out& o, const IMGConvPos& p) {
    const uint8_t* s = p.row + static_cast<ptrdiff_t>(p.x) * o.spp;
    o.at[0] = s[2];
    o.at[1] = s[1];
    o.at[2] = s[0];
    o.at[3] = 0;
    o.at += 4;
  }
  static void End(Out&) {}
};

}  // namespace

void IMG8C8IRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Interleaved8>(state, span, firstRow);
}
void IMG8C8ISelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Interleaved8>(state, span); }
const IMGConverter IMG8C8IConverter =
    imgconv::MakeConverter<Interleaved8>("IMG8C8I", IMG8C8IRenderRows, IMG8C8ISelectSpan);
