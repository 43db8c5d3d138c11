// Samples copied unchanged into the span's own colour plane for compositing,
// with the soft-mask byte of the same source pixel in the alpha plane where
// the pixel's mask bit is set (0 where it is clear).
#include <cstring>

#include "core/img/img.h"
#include "core/img/imgconvtpl.h"

namespace {

struct Composite {
  using Extra = uint8_t*;
  static constexpr bool kAlpha = true, kFastState = false, kWordCopy = false;
  struct Out {
    uint8_t* row;
    uint8_t* alpha;
    uint8_t* const* alphaRows;
    const uint32_t* mask;
    int32_t spp;
    int32_t at;
  };
  static bool Setup(Out& o, const IMGRowState* state, int32_t, int32_t spp, uint8_t** outRows, Extra alphaRow,
                    const uint32_t* maskRow) {
    o.row = outRows ? outRows[0] : nullptr;
    o.spp = spp;
    o.mask = maskRow;
    // Alpha needs both the plane and the soft-mask rows.
    o.alphaRows = alphaRow ? state->srcAlphaRows : nullptr;
    o.alpha = o.alphaRows ? alphaRow : nullptr;
    return o.row && spp >= 1 && spp <= IMG_MAX_PLANES;
  }
  static void Begin(Out& o, int32_t pixel) { o.at = pixel; }
  static void Put(Out& o, const IMGConvPos& p) {
    const int32_t i = o.at++;
    const size_t n = static_cast<size_t>(o.spp);
    std::memcpy(o.row + i * n, p.row + static_cast<ptrdiff_t>(p.x) * o.spp, n);
    if (o.alpha) {
      const bool drawn = !o.mask || ((o.mask[i >> 5] >> (31 - (i & 31))) & 1);
      o.alpha[i] = drawn ? o.alphaRows[p.d][p.x] : 0;
    }
  }
  static void End(Out&) {}
};

}  // namespace

void IMG88TRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  imgconv::RenderRows<Composite>(state, span, firstRow);
}
void IMG88TSelectSpan(IMGRowState* state, IMGSpan* span) { imgconv::SelectSpan<Composite>(state, span); }
const IMGConverter IMG88TConverter =
    imgconv::MakeConverter<Composite>("IMG88T", IMG88TRenderRows, IMG88TSelectSpan);
