// Raster objects for the contone mask and raster fillers, and an independent
// per-pixel model of those fills: the ROP3 definition on stored bytes (ink
// complemented to light in the subtractive members), the sampling table of the
// image stepping, the mask row stepper and row stretcher as rules, and the
// member rules for which raster plane feeds which band plane.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/core/render/render_contone_fixture.h"

namespace rt {

// Colour formats of test rasters.
constexpr DLColorFormat kFmtGrey8 = 0x61C7, kFmtK8 = 0x1C7, kFmtCMYK8 = 0x301C7, kFmtCMY8 = 0x201C7;
constexpr DLColorFormat kFmtRGB8 = 0x221C7, kFmtRGB32 = 0x267C7, kFmtRGB24 = 0x265C7, kFmt1 = 0;

// ---------------------------------------------------------------------------
// Sampling rules.

// Mask row of device row k of a box of H rows over a plane of mh rows: the
// stepper starts at mh / 2, subtracts mh per row and takes the next row (adding
// H) whenever it turns negative.
inline int maskRowOf(int64_t k, int64_t mh, int64_t H) {
  const int64_t need = (k + 1) * mh - mh / 2;  // the accumulator must not stay below 0
  const int64_t n = (need + H - 1) / H;
  return int(std::clamp<int64_t>(n - 1, 0, mh - 1));
}

// Column of a 1-bit row of width a stretched to b: 2, 3 and 4 times repeat each
// bit; otherwise an error term b - a / 2 loses a per pixel and, when negative,
// gains b and moves to the next source pixel.
inline std::vector<int> stretchColumns(int a, int b) {
  std::vector<int> col(size_t(std::max(b, 0)));
  if (a == b) {
    for (int t = 0; t < b; ++t) col[t] = t;
  } else if (b == 2 * a || b == 3 * a || b == 4 * a) {
    for (int t = 0; t < b; ++t) col[t] = t / (b / a);
  } else {
    int64_t d = b - a / 2, s = 0;
    for (int t = 0; t < b; ++t) {
      col[t] = int(std::min<int64_t>(s, a - 1));
      d -= a;
      if (d < 0) {
        d += b;
        ++s;
      }
    }
  }
  return col;
}

// Plane pixel under box pixel (kx, ky) of a W x H box, for orientation o:
// 0 upright, 1 a quarter turn (box x runs down the plane, box y leftwards), 2 a
// half turn, 3 three quarters.
inline std::pair<int, int> sampleAt(int o, int64_t kx, int64_t ky, int64_t w, int64_t h, int64_t W, int64_t H) {
  switch (o & 3) {
    case 0: return {int(kx * w / W), int(ky * h / H)};
    case 1: return {int(w - 1 - ky * w / H), int(kx * h / W)};
    case 2: return {int(w - 1 - kx * w / W), int(h - 1 - ky * h / H)};
    default: return {int(ky * w / H), int(h - 1 - kx * h / W)};
  }
}

// ---------------------------------------------------------------------------
// The fill model: the area model's band, colour, clip and code, with masks and
// rasters.

struct FillModel : CModel {
  using CModel::CModel;
  bool clipBitmap() const { return bool(clipBit); }
  uint32_t full() const { return m.rgb32 ? 0xFFFFFFFFu : 0xFFu; }
  // Stored source values: a black (full ink) source and a white (no ink) one.
  uint32_t black() const { return m.additive ? 0u : full(); }
  uint32_t white() const { return m.additive ? full() : 0u; }
  uint32_t apply(size_t p, int x, int y, uint32_t s) const {
    const uint32_t d = px[p][size_t(y - by) * w + (x - bx)];
    const uint32_t P = source(p, x, y);
    if (m.additive) return rop3(rop, P, s, d) & full();
    return ~rop3(rop, ~P, ~s, ~d) & 0xFFu;
  }
  unsigned working() const {
    const uint8_t ink = stored();
    const int st = colourState();
    return st == 1 ? (ink & 0x0F) * 0x11u : st == 2 ? (ink >> 4) * 0x11u : ink;
  }
  // Whether a pattern's coverage lets a fill write device pixel (X, Y) whose
  // input bit (mask or raster mask) is `in`: in paint modes 0 and 4 only
  // covered pixels, in mode 1 covered ones and those of clear input bits; in
  // mode 3 the coverage plays no part.
  bool coverageAllows(int X, int Y, bool in) const {
    if (!covered || paintMode == 3) return true;
    if (paintMode == 1 && !in) return true;
    return covered(X, Y);
  }
  // One fill over the box at (x, y), W x H: written(kx, ky) says whether a box
  // pixel is written, S(plane, kx, ky) gives its stored source, in(kx, ky) its
  // input bit.
  void fill(int64_t x, int64_t y, int64_t W, int64_t H, const std::function<bool(int, int)>& written,
            const std::function<uint32_t(size_t, int, int)>& S, const std::function<int(int, int)>& in) {
    for (int64_t Y = std::max<int64_t>(y, cy0); Y <= std::min<int64_t>(y + H - 1, cy1); ++Y)
      for (int64_t X = std::max<int64_t>(x, cx0); X <= std::min<int64_t>(x + W - 1, cx1); ++X) {
        if (clipBit && !clipBit(int(X), int(Y))) continue;
        const int kx = int(X - x), ky = int(Y - y);
        if (!written(kx, ky)) continue;
        if (!coverageAllows(int(X), int(Y), in(kx, ky) != 0)) continue;
        for (size_t p = 0; p < px.size(); ++p)
          px[p][size_t(Y - by) * w + size_t(X - bx)] = apply(p, int(X), int(Y), S(p, kx, ky));
      }
  }
  // A 1-bit mask (DLFillMask): set bits are a black source; with paint-mode
  // bit 0 the whole box is written, clear bits as white.
  void mask(int x, int y, int W, int H, const std::function<int(int, int)>& bit) {
    if (working() == 0xAA) return;
    if (paintMode == 0 && !hasInk() && stored() != 0xFF) return;
    // In paint mode 1 a code that ignores the source paints the box as a
    // rectangle, which a colour without ink leaves alone.
    if (paintMode == 1 && !hasInk() && stored() != 0xFF && !DLRopUsesSource(working())) return;
    fill(
        x, y, W, H, [&](int kx, int ky) { return bit(kx, ky) || (paintMode & 1); },
        [&](size_t, int kx, int ky) { return bit(kx, ky) ? black() : white(); }, bit);
  }

  // A raster: colour planes (kind, stored orientation, 1 or 8 bits, values),
  // an optional mask plane, the raster's plane count as the fillers see it.
  struct Raster {
    int64_t x, y, W, H;
    int orientation = 0;
    bool oneBit = false;
    std::vector<const FPlane*> colour;  // in raster order
    const FPlane* maskPlane = nullptr;
    int planeCount = 0;
  };
  // Which raster plane feeds band plane p under the member rule.
  const FPlane* feeds(const Raster& ras, size_t p) const {
    const DLPlaneKind k = m.kinds[p];
    const bool cmy = m.kinds.size() == 3 && !m.additive && (k == DL_PLANE_C || k == DL_PLANE_M || k == DL_PLANE_Y);
    const bool rgb = m.rgb32 || k == DL_PLANE_R || k == DL_PLANE_G || k == DL_PLANE_B;
    for (const FPlane* c : ras.colour)
      if (c->kind == k || (cmy && c->kind == DL_PLANE_K) || (rgb && c->kind == DL_PLANE_GREY)) return c;
    return nullptr;
  }
  void raster(const Raster& ras) {
    const uint8_t ink = stored();
    if (working() == 0xAA) return;
    if ((paintMode == 0 || paintMode == 1) && !hasInk() && ink != 0xFF) return;
    const bool plainModeOne = paintMode == 1 && !clipBitmap();
    const FPlane* mp = ras.maskPlane;
    std::vector<int> mcols = mp ? stretchColumns(mp->w, int(ras.W)) : std::vector<int>{};
    auto bit = [&](int kx, int ky) -> int {
      if (!mp) return 1;
      return mp->value(mcols[kx], maskRowOf(ky, mp->h, ras.H)) ? 1 : 0;
    };
    // Written pixels: the mask's set bits. Paint mode 1 without a clip bitmap
    // writes the box (without ink: the clear bits); with a clip bitmap, paint
    // modes 1 and 3 write the box wherever the clip bitmap allows.
    const bool boxByClip = clipBitmap() && (paintMode & 1);
    auto written = [&](int kx, int ky) {
      if (plainModeOne) return hasInk() ? true : !bit(kx, ky);
      return boxByClip || bit(kx, ky) != 0;
    };
    const bool pureStencil = ras.planeCount == 1;
    auto S = [&](size_t p, int kx, int ky) -> uint32_t {
      const FPlane* c = feeds(ras, p);
      if (c) {
        if (ras.oneBit) {
          const std::vector<int> cols = stretchColumns(c->w, int(ras.W));
          const int v = c->value(cols[kx], int(int64_t(ky) * c->h / ras.H));
          return v ? full() : 0u;
        }
        const auto [sx, sy] = sampleAt(ras.orientation, kx, ky, c->w, c->h, ras.W, ras.H);
        const uint32_t v = c->value(sx, sy);
        if (m.rgb32 && c->kind == DL_PLANE_GREY) return (v & 0xFF) * 0x010101u;
        if (c->bits == 24) return v & 0xFFFFFFu;  // three bytes, zero-extended
        return c->bits == 8 ? v & 0xFFu : v;
      }
      if (!mp) return white();
      int b = bit(kx, ky);
      if (plainModeOne && !hasInk()) b = !b;
      // A stencil's set bits are black; a raster that lacks the plane puts no
      // ink under them.
      return (b != 0) == pureStencil ? black() : white();
    };
    fill(ras.x, ras.y, ras.W, ras.H, written, S, bit);
  }
};

}  // namespace rt
