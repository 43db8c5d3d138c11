// The converter template: row driver, selector and the fifteen span loops,
// generated from the two axis motions of each loop. A member supplies only
// how a source pixel is stored into its output:
//
//   using Extra = uint8_t** (second outputs) or uint8_t* (the alpha row);
//   static constexpr bool kAlpha;      // uses spanLoop88T and srcAlphaRows
//   static constexpr bool kFastState;  // whole-word state for loops 00-05
//   static constexpr bool kWordCopy;   // 32-pixel copy in loop 02 at step 1.0
//   struct Out;                        // per-row output state
//   static bool Setup(Out&, const IMGRowState*, row, samplesPerPixel, outRows, extra, maskRow);
//                                      // false: nothing to write (the mask is still cut)
//   static void Begin(Out&, int32_t pixel);   // a stretch starts at this pixel
//   static void Put(Out&, const IMGConvPos&); // store one pixel, move to the next
//   static void End(Out&);                    // the stretch ends (flush a partial word)
//   static void FastWord(Out&, Walker&);      // with kFastState: 32 pixels into one word
//   static void CopyRun(Out&, const uint8_t* row, int32_t x, int32_t n);  // with kWordCopy
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/img/imgconv.h"
#include "core/state/imgrec.h"

// The source pixel under the current device pixel: the row table entry D
// (row - first row held) and its row pointer, and the column X.
struct IMGConvPos {
  const uint8_t* row;
  int32_t x, d;
};

namespace imgconv {

// All ones when a >= b, else 0: samples and thresholds are noise to a branch
// predictor, so the comparisons are made without branches.
inline uint32_t AtLeast(uint8_t a, uint8_t b) { return 0u - static_cast<uint32_t>(a >= b); }

enum class Motion : uint8_t { kFixed, kForward, kBackward, kAny };
struct LoopMotion {
  Motion x, y;
};
// Loop number -> how source x and the source row move per device pixel.
inline constexpr LoopMotion kLoopMotion[IMG_SPAN_LOOPS] = {
    {Motion::kForward, Motion::kFixed},     {Motion::kBackward, Motion::kFixed},
    {Motion::kAny, Motion::kFixed},         {Motion::kFixed, Motion::kBackward},
    {Motion::kFixed, Motion::kForward},     {Motion::kFixed, Motion::kAny},
    {Motion::kForward, Motion::kBackward},  {Motion::kBackward, Motion::kBackward},
    {Motion::kBackward, Motion::kForward},  {Motion::kForward, Motion::kForward},
    {Motion::kForward, Motion::kAny},       {Motion::kBackward, Motion::kAny},
    {Motion::kAny, Motion::kBackward},      {Motion::kAny, Motion::kForward},
    {Motion::kAny, Motion::kAny}};

// Wrapping integer arithmetic: positions far outside the image must not be
// undefined behaviour.
inline int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline bool Within(int32_t v, int32_t limit) { return static_cast<uint32_t>(v) < static_cast<uint32_t>(limit); }

// a mod m taken into 0 .. m-1 (m > 0).
inline int32_t FloorMod(int64_t a, int32_t m) {
  const int64_t r = a % m;
  return static_cast<int32_t>(r < 0 ? r + m : r);
}

// Clears pixels first..last of a 1-bit row (pixel i = bit 31 - i%32 of word i/32).
inline void ClearBits(uint32_t* row, int32_t first, int32_t last) {
  int32_t w = first >> 5;
  const int32_t lw = last >> 5;
  const uint32_t head = 0xFFFFFFFFu >> (first & 31);
  const uint32_t tail = 0xFFFFFFFFu << (31 - (last & 31));
  if (w == lw) {
    row[w] &= ~(head & tail);
    return;
  }
  row[w++] &= ~head;
  while (w < lw) row[w++] = 0;
  row[lw] &= ~tail;
}

// Moves one coordinate (integer part v, fraction f) by step s as its motion
// allows. Returns whether v changed.
template <Motion M>
inline bool Move(int32_t& v, uint32_t& f, IMGFix s) {
  if constexpr (M == Motion::kFixed) {
    return false;
  } else {
    const uint32_t n = f + s.fraction;
    const bool carry = n < f;
    f = n;
    if constexpr (M == Motion::kForward) {
      v += carry ? 1 : 0;
      return carry;
    } else if constexpr (M == Motion::kBackward) {
      v -= carry ? 0 : 1;
      return !carry;
    } else {
      const int32_t d = Add(s.integer, carry ? 1 : 0);
      v = Add(v, d);
      return d != 0;
    }
  }
}

// Moves a coordinate and tests it against 0 .. limit-1 on the side(s) it
// can cross. False: the position has left the image.
template <Motion M>
inline bool MoveInside(int32_t& v, uint32_t& f, IMGFix s, int32_t limit) {
  if constexpr (M == Motion::kFixed) {
    return true;
  } else {
    const bool moved = Move<M>(v, f, s);
    if constexpr (M == Motion::kForward) return !moved || v < limit;
    else if constexpr (M == Motion::kBackward) return !moved || v >= 0;
    else return Within(v, limit);
  }
}

// The running source position of the converting states.
template <Motion MX, Motion MY>
struct Walker {
  IMGConvPos pos;
  uint32_t fx, fy;
  IMGFix dx, dy;
  uint8_t* const* rows;

  // Next device pixel, no bounds test (the position stays inside).
  void Next() {
    Move<MX>(pos.x, fx, dx);
    if (Move<MY>(pos.d, fy, dy)) pos.row = rows[pos.d];
  }
  // Next device pixel; false when it lies outside 0..W-1 x 0..R-1.
  bool NextInside(int32_t width, int32_t rowsInside) {
    if (!MoveInside<MX>(pos.x, fx, dx, width)) return false;
    if constexpr (MY != Motion::kFixed) {
      const int32_t before = pos.d;
      if (!MoveInside<MY>(pos.d, fy, dy, rowsInside)) return false;
      if (pos.d != before) pos.row = rows[pos.d];
    }
    return true;
  }
};

template <class M, int L>
void SpanLoopBody(IMGRowState* state, int32_t len, const IMGFix* srcX, const IMGFix* srcY, int32_t row,
                  const IMGFix* dxPerPixel, const IMGFix* dyPerPixel, int32_t firstRow, uint32_t* maskRow,
                  int32_t samplesPerPixel, uint8_t** outRows, typename M::Extra extra) {
  constexpr Motion MX = kLoopMotion[L].x;
  constexpr Motion MY = kLoopMotion[L].y;
  if (len <= 0) return;
  typename M::Out out{};
  const bool write = M::Setup(out, state, row, samplesPerPixel, outRows, extra, maskRow);
  const IMGFix dx = *dxPerPixel, dy = *dyPerPixel;
  uint8_t* const* rows = state->sourceRows;
  const int32_t W = state->sourceWidth;
  const int32_t R = Sub(state->image->height, firstRow);
  const int32_t dir = state->dirClass;
  Walker<MX, MY> w{{nullptr, srcX->integer, Sub(srcY->integer, firstRow)}, srcX->fraction, srcY->fraction, dx, dy, rows};

  if (!maskRow) {
    // A span without a mask lies wholly inside the image: no tests at all.
    if (!write) return;
    w.pos.row = rows[w.pos.d];
    if constexpr (M::kFastState && L <= 5) {
      if ((dir == 1 || dir == 2 || dir == 4 || dir == 8) && (len & 31) == 0) {
        M::Begin(out, 0);
        for (int32_t words = len >> 5;;) {
          M::FastWord(out, w);
          if (--words == 0) return;
          w.Next();
        }
      }
    }
    M::Begin(out, 0);
    for (int32_t left = len;;) {
      M::Put(out, w.pos);
      if (--left == 0) break;
      w.Next();
    }
    M::End(out);
    return;
  }

  // Walk the position towards the image; "left" counts the pixels left,
  // the current one included.
  int32_t& X = w.pos.x;
  int32_t& D = w.pos.d;
  int32_t left = len;
  auto step = [&]() -> bool {
    if (--left == 0) return false;
    Move<Motion::kAny>(X, w.fx, dx);
    Move<Motion::kAny>(D, w.fy, dy);
    return true;
  };
  auto rowTests = [&]() -> int {  // 0 outside, 1 inside, 2 upper, 3 lower
    if (D < 0) return dy.integer >= 0 ? 2 : 0;
    if (D >= R) return dy.integer < 0 ? 3 : 0;
    return 1;
  };
  int s;  // 0 outside, 1 inside, 2 upper, 3 lower, 4 left, 5 right
  if (X < 0) s = (dir & 1) ? 4 : 0;
  else if (X >= W) s = (dir & 2) ? 5 : 0;
  else if (D < 0) s = (dir & 8) ? 2 : 0;
  else if (D >= R) s = (dir & 4) ? 3 : 0;
  else s = 1;

  if (s == 4 || s == 5) {
    if ((dir == 1 || dir == 2) && !Within(D, R)) {
      s = 0;  // only x moves and the row is outside
    } else {
      bool more = true;
      if (s == 4) {
        while (X < 0 && (more = step())) {}
        if (more && X >= W) more = false;
      } else {
        while (X >= W && (more = step())) {}
        if (more && X < 0) more = false;
      }
      s = more ? rowTests() : 0;
    }
  }
  if (s == 2 || s == 3) {
    if ((dir == 4 || dir == 8) && !Within(X, W)) {
      s = 0;  // only the row moves and x is outside
    } else {
      bool more = true;
      if (s == 2) {
        while (D < 0 && (more = step())) {}
        if (more && D >= R) more = false;
      } else {
        while (D >= R && (more = step())) {}
        if (more && D < 0) more = false;
      }
      s = more && Within(X, W) ? 1 : 0;
    }
  }

  int32_t p = 0, q = 0;
  if (s == 1) {
    p = left;
    w.pos.row = rows[D];
    if (write) M::Begin(out, len - left);
    for (;;) {
      if constexpr (M::kWordCopy && L == 2) {
        if (write && dx.integer == 1 && dx.fraction == 0) {
          // Step 1.0 along a fixed row: the run is the rest of the source row.
          const int32_t n = W - X < left ? W - X : left;
          M::CopyRun(out, w.pos.row, X, n);
          left -= n;
          break;
        }
      }
      if (write) M::Put(out, w.pos);
      if (--left == 0) break;
      if (!w.NextInside(W, R)) break;
    }
    q = left;
    if (write) M::End(out);
  }
  if (p < len) ClearBits(maskRow, 0, len - p - 1);
  if (q > 0) ClearBits(maskRow, len - q, len - 1);
}

template <class M, int L>
void SpanLoop(IMGRowState* state, int32_t len, const IMGFix* srcX, const IMGFix* srcY, int32_t row,
              const IMGFix* dxPerPixel, const IMGFix* dyPerPixel, int32_t firstRow, uint32_t* maskRow,
              int32_t samplesPerPixel, uint8_t** outRows, typename M::Extra extra) {
  SpanLoopBody<M, L>(state, len, srcX, srcY, row, dxPerPixel, dyPerPixel, firstRow, maskRow, samplesPerPixel,
                     outRows, extra);
}

template <class M>
using LoopFn = void (*)(IMGRowState*, int32_t, const IMGFix*, const IMGFix*, int32_t, const IMGFix*, const IMGFix*,
                        int32_t, uint32_t*, int32_t, uint8_t**, typename M::Extra);

template <class M>
inline constexpr LoopFn<M> kLoops[IMG_SPAN_LOOPS] = {
    &SpanLoop<M, 0>,  &SpanLoop<M, 1>,  &SpanLoop<M, 2>,  &SpanLoop<M, 3>,  &SpanLoop<M, 4>,
    &SpanLoop<M, 5>,  &SpanLoop<M, 6>,  &SpanLoop<M, 7>,  &SpanLoop<M, 8>,  &SpanLoop<M, 9>,
    &SpanLoop<M, 10>, &SpanLoop<M, 11>, &SpanLoop<M, 12>, &SpanLoop<M, 13>, &SpanLoop<M, 14>};

template <class M>
void SelectSpan(IMGRowState* state, IMGSpan* span) {
  const IMGImageDesc* image = state->image;
  state->sourceRows = image->rows;
  state->spanX0 = span->devX0;
  state->spanX1 = span->devX1;
  state->sourceWidth = image->width;
  state->dirClass = IMGStepDirClass(span->dxPerPixel, span->dyPerPixel);
  state->stepClass = IMGStepLongClass(span->dxPerPixel, span->dyPerPixel);
  const int32_t loop = IMGSpanLoopForCase(state->dirClass + state->stepClass);
  if constexpr (M::kAlpha) {
    state->srcAlphaRows = span->alpha ? image->alphaRows : nullptr;
    state->spanLoop88T = kLoops<M>[loop];
  } else {
    state->spanLoop = kLoops<M>[loop];
  }
}

template <class M>
void RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  SelectSpan<M>(state, span);
  const IMGImageDesc* image = state->image;
  IMGFix x = span->srcX, y = span->srcY;
  const int32_t len = span->devX1 - span->devX0 + 1;
  const ptrdiff_t maskStep = len > 0 ? len / 8 : 0;
  const int32_t spp = image->channels + static_cast<int32_t>(image->extraChannels);
  const bool colour = (image->flags & IMG_COLOUR) != 0;
  auto* mask = reinterpret_cast<uint8_t*>(span->mask);
  ptrdiff_t offset = 0, alphaOffset = 0;
  const int32_t planes = span->planeCount < 0 ? 0 : span->planeCount > IMG_MAX_PLANES ? IMG_MAX_PLANES : span->planeCount;
  for (int32_t r = span->devY0 - state->bandY; r <= span->devY1 - state->bandY; ++r) {
    if (len > 0 && colour) {
      uint8_t* out[IMG_MAX_PLANES] = {};
      for (int32_t j = 0; j < planes; ++j) out[j] = span->planes[j] ? span->planes[j] + offset : nullptr;
      auto* maskRow = reinterpret_cast<uint32_t*>(mask);
      if constexpr (M::kAlpha) {
        uint8_t* alphaRow = span->alpha ? span->alpha + alphaOffset : nullptr;
        state->spanLoop88T(state, len, &x, &y, r, &span->dxPerPixel, &span->dyPerPixel, firstRow, maskRow, spp, out,
                           alphaRow);
      } else {
        uint8_t* second[2] = {nullptr, nullptr};
        state->spanLoop(state, len, &x, &y, r, &span->dxPerPixel, &span->dyPerPixel, firstRow, maskRow, spp, out,
                        second);
      }
    }
    x = IMGFixAdd(x, span->dxPerRow);
    y = IMGFixAdd(y, span->dyPerRow);
    offset += span->rowBytes;
    alphaOffset += span->alphaRowBytes;
    if (mask) mask += maskStep;
  }
}

// The converter record of member M.
template <class M>
constexpr IMGConverter MakeConverter(const char* name, IMGRowDriver renderRows, IMGSelectSpanFn select) {
  if constexpr (M::kAlpha) return IMGConverter{name, renderRows, select, nullptr, kLoops<M>};
  else return IMGConverter{name, renderRows, select, kLoops<M>, nullptr};
}

// Threshold bytes compared with when a plane has no tile: the renderers'
// rule without a screen.
inline constexpr uint8_t kNoTile[32] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                        128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                        128, 128, 128, 128, 128, 128, 128, 128, 128, 128};

// One plane's walk along its threshold tile row.
struct TileCursor {
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* at;
  int32_t width;

  void SetRow(const IMGThresholdTile& tile, int32_t row) {
    if (!tile.data || tile.width <= 0 || tile.height <= 0) {
      start = kNoTile;
      width = 32;
    } else {
      start = tile.data + static_cast<ptrdiff_t>(FloorMod(row, tile.height)) * tile.width;
      width = tile.width;
    }
    end = start + width;
    at = start;
  }
  void SetColumn(int64_t column) { at = start + FloorMod(column, width); }
  uint8_t Take() {
    const uint8_t t = *at;
    if (++at == end) at = start;
    return t;
  }
};

// The 1-bit output word being built.
struct BitWriter {
  uint32_t* row;
  uint32_t* word;
  uint32_t acc;
  uint32_t bit;

  void Begin(int32_t pixel) {
    word = row + (pixel >> 5);
    bit = 0x80000000u >> (pixel & 31);
    acc = 0;
  }
  // After one pixel: store a completed word.
  void Advance() {
    bit >>= 1;
    if (!bit) {
      *word++ = acc;
      acc = 0;
      bit = 0x80000000u;
    }
  }
  void End() {
    if (bit != 0x80000000u) *word = acc;
  }
};

}  // namespace imgconv
