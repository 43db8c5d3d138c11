// The blend functions of the W3C Compositing and Blending Level 1
// recommendation (ISO 32000-1 §11.3.5) in doubles on 0..1, for the tests of
// the blend routines and of pages drawn with them. SoftLight is this system's
// own: screen and multiply mixed by the backdrop, not the standard's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace blend_model {

using Colour = std::array<double, 3>;

// The separable modes by blend-mode code; Normal (0) gives the source.
inline double Separable(int code, double s, double b) {
  switch (code) {
    case 0: return s;
    case 3: return s * b;
    case 4: return s + b - s * b;
    case 5: return std::fabs(s - b);
    case 6: return std::min(s, b);
    case 7: return std::max(s, b);
    case 8: return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
    case 9: return b >= 1 ? 1 : s == 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    case 10: return s + b - 2 * s * b;
    case 11: return s <= 0.5 ? b * 2 * s : Separable(4, b, 2 * s - 1);
    case 12: return Separable(11, b, s);
    case 13: return b * (s + b - s * b) + s * b * (1 - b);
  }
  ADD_FAILURE() << "no separable mode " << code;
  return 0;
}

// Luminosity weights: the standard's, and the 8- and 16-bit routines' own.
struct LumWeights {
  double r, g, b;
};
constexpr LumWeights kStandard{0.3, 0.59, 0.11};
constexpr LumWeights kOwn{77 / 256.0, 150 / 256.0, 28 / 256.0};
constexpr LumWeights kOwn16{1229 / 4096.0, 2416 / 4096.0, 451 / 4096.0};

inline double Lum(const Colour& c, const LumWeights& w) { return w.r * c[0] + w.g * c[1] + w.b * c[2]; }
inline Colour ClipColor(Colour c, const LumWeights& w) {
  const double l = Lum(c, w), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0)
    for (double& v : c) v = l + (v - l) * l / (l - n);
  if (x > 1)
    for (double& v : c) v = l + (v - l) * (1 - l) / (x - l);
  return c;
}
inline Colour SetLum(Colour c, double l, const LumWeights& w) {
  const double d = l - Lum(c, w);
  for (double& v : c) v += d;
  return ClipColor(c, w);
}
inline double Sat(const Colour& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
inline Colour SetSat(const Colour& c, double s) {
  const double hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
  Colour r{};
  if (hi > lo)
    for (int k = 0; k < 3; ++k) r[k] = c[k] == hi ? s : c[k] == lo ? 0 : (c[k] - lo) * s / (hi - lo);
  return r;
}
// The non-separable modes, codes 14 (Hue) to 17 (Luminosity).
inline Colour NonSeparable(int code, const Colour& s, const Colour& b, const LumWeights& w) {
  switch (code) {
    case 14: return SetLum(b, Lum(s, w), w);
    case 15: return SetLum(SetSat(s, Sat(b)), Lum(b, w), w);
    case 16: return SetLum(SetSat(b, Sat(s)), Lum(b, w), w);
    case 17: return SetLum(s, Lum(b, w), w);
  }
  ADD_FAILURE() << "no non-separable mode " << code;
  return {};
}
// Any mode on RGB colours.
inline Colour Blend(int code, const Colour& s, const Colour& b, const LumWeights& w = kStandard) {
  if (code >= 14) return NonSeparable(code, s, b, w);
  return {Separable(code, s[0], b[0]), Separable(code, s[1], b[1]), Separable(code, s[2], b[2])};
}

}  // namespace blend_model
