// 8-bit colour samples to 8-bit planes: sample k goes to plane channelMap[k],
// stored from the highest sample down so that sample 0 wins a shared plane.
#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Planar8 {
  using Extra = uint8_t**;
  static constexpr bool kAlpha = false, kFastState = false, kWordCopy = false;
  struct Out {
    uint8_t* plane[IMG_MAX_PLANES];
    int32_t spp;
    int32_t at;
  };
  static bool Setup(Out& o, const IMGRowState* state, int32_t, int32_t spp, uint8_t** outRows, Extra,
                    const uint32_t*) {
    // Samples 0-2 are always read, so fewer than 3 cannot be converted.
    if (!outRows || spp < 3 || spp > IMG_MAX_PLANES) return false;
    o.spp = spp;
    for (int32_t k = 0; k < spp; ++k) {
      const uint8_t plane = state->image->channelMap[k];
      if (plane >= IMG_MAX_PLANES || !outRows[plane]) return false;
      o.plane[k] = outRows[plane];
    }
    return true;
  }
  static void Begin(Out& o, int32_t pixel) { o.at = pixel; }
  static void Put(Out& o, const IMGConvPos& p) {
    const uint8_t* s = p.row + static_cast<ptrdiff_t>(p.x) * o.spp;
    const int32_t i = o.at++;
    switch (o.spp) {
      case 8: o.plane[7][i] = s[7]; [[fallthrough]];
      case 7: o.plane[6][i] = s[6]; [[fallthrough]];
      case 6: o.plane[5][i] = s[5]; [[fallthrough]];
      case 5: o.plane[4][i] = s[4]; [[fallthrough]];
      case 4: o.plane[3][i] = s[3]; [[fallthrough]];
      default: break;
    }
    o.plane[2][i] = s[2];
    o.plane[1][i] = s[1];
    o.plane[0][i] = s[0];
  }
  static void End(Out&) {}
};

}  // namespace

void IMG8C8PRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Planar8>(state, span, firstRow);
}
void IMG8C8PSelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Planar8>(state, span); }
const IMGConverter IMG8C8PConverter =
    imgconv::MakeConverter<Planar8>("IMG8C8P", IMG8C8PRenderRows, IMG8C8PSelectSpan);
