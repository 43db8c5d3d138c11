// 8-bit grey samples to 8-bit grey device pixels: pixel i of a row is byte i.
#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Grey8 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = false, kWordCopy = false;
  struct Out {
    uint8_t* row;
    uint8_t* at;
  };
  static bool Setup(Out& o, const IMGRowState*, int32_t, int32_t, uint8_t** outRows, Extra, const uint32_t*) {
    // RenderRows passes a null entry for a plane the span lacks; returning false then keeps Begin
    // and Put off the null row.
    o.row = outRows ? outRows[0] : nullptr;
    return o.row != nullptr;
  }
  // A stretch entering the image after 5 outside pixels starts at row + 5, leaving the earlier
  // bytes untouched.
  static void Begin(Out& o, int32_t pixel) { o.at = o.row + pixel; }
  static void Put(Out& o, const IMGConvPos& p) { *o.at++ = p.row[p.x]; }
  // Put stores whole bytes at once, so no partial word is left to flush.
  static void End(Out&) {}
};

}  // namespace

void IMG8K8RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Grey8>(state, span, firstRow);
}
void IMG8K8SelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Grey8>(state, span); }
const IMGConverter IMG8K8Converter =
    imgconv::MakeConverter<Grey8>("IMG8K8", IMG8K8RenderRows, IMG8K8SelectSpan);
