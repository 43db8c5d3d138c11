// 8-bit colour samples to 32-bit interleaved pixels: for an RGB device samples
// 0, 1, 2 become the memory bytes 2, 1, 0, 0 (the word 0x00s0s1s2
// little-endian); for an interleaved CMYK device samples 0 to 3 keep their
// order, C, M, Y, K in memory. Samples after those only widen the source pixel.
#include <cstring>

#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Interleaved8 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = false, kWordCopy = false;
  struct Out {
    uint8_t* row;
    uint8_t* at;
    int32_t spp;
    bool cmyk;
  };
  static bool Setup(Out& o, const IMGRowState* state, int32_t, int32_t spp, uint8_t** outRows, Extra,
                    const uint32_t*) {
    o.row = outRows ? outRows[0] : nullptr;
    o.spp = spp;
    // Four ink components stay in the device's component order.
    const DLColorFormat f = state && state->image ? state->image->format : 0;
    o.cmyk = DLFormatIsInterleaved(f) && !DLFormatIsAdditive(f) && DLFormatComponents(f) == 4;
    return o.row && spp >= (o.cmyk ? 4 : 3) && spp <= IMG_MAX_PLANES;
  }
  static void Begin(Out& o, int32_t pixel) { o.at = o.row + static_cast<ptrdiff_t>(pixel) * 4; }
  static void Put(Out& o, const IMGConvPos& p) {
    const uint8_t* s = p.row + static_cast<ptrdiff_t>(p.x) * o.spp;
    if (o.cmyk) {
      std::memcpy(o.at, s, 4);
      o.at += 4;
      return;
    }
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
