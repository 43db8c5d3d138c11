// The blend template: every blend routine of every colour member, for N
// components of type T on the scale 0..M with half H. Only dlxblend.cpp
// includes it.
//
// All arithmetic is integer; every division truncates toward zero and takes
// its whole product first (2·s·b / M is one division). Divisions by M are by
// a constant, which the compiler turns into a multiply and shift.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace dlxblend {

// Luminosity weights by component type: fractions of 256 for bytes, of 4096
// for 16-bit words, with rounding. Acc holds every intermediate: at 16 bits
// SetLum's signed products reach about 2^33.
template <class T>
struct Weights;
template <>
struct Weights<uint8_t> {
  using Acc = int32_t;
  static constexpr Acc w0 = 77, w1 = 150, w2 = 28, round = 128;
  static constexpr int shift = 8;
};
template <>
struct Weights<uint16_t> {
  using Acc = int64_t;
  static constexpr Acc w0 = 1229, w1 = 2416, w2 = 451, round = 2048;
  static constexpr int shift = 12;
};

template <int N, class T, int32_t FullScale, int32_t Half>
struct Blend {
  using W = Weights<T>;
  using A = typename W::Acc;
  static constexpr A M = FullScale, H = Half;
  static_assert(M == (A)(T)~(T)0 && H == M / 2, "full scale and half of the component type");

  // -------------------------------------------------------------------------
  // Separable modes, one component.

  static constexpr A Multiply1(A s, A b) { return s * b / M; }
  static constexpr A Screen1(A s, A b) { return M - (M - s) * (M - b) / M; }
  static constexpr A Difference1(A s, A b) { return s > b ? s - b : b - s; }
  static constexpr A DifferenceSub1(A s, A b) { return M - Difference1(s, b); }
  static constexpr A Min1(A s, A b) { return std::min(s, b); }
  static constexpr A Max1(A s, A b) { return std::max(s, b); }
  static constexpr A Dodge1(A s, A b) { return b < M - s ? M * b / (M - s) : b > 0 ? M : 0; }
  static constexpr A Burn1(A s, A b) { return s > M - b ? M - M * (M - b) / s : b == M ? M : 0; }
  static constexpr A Exclusion1(A s, A b) { return s + b - 2 * s * b / M; }
  static constexpr A ExclusionSub1(A s, A b) { return s + b - M + 2 * (M - s) * (M - b) / M; }
  static constexpr A Hard1(A s, A b) { return s <= H ? 2 * s * b / M : M - 2 * (M - s) * (M - b) / M; }
  static constexpr A Overlay1(A s, A b) { return Hard1(b, s); }
  // Not ISO 32000's soft light: the screen and the multiply mixed by b.
  static constexpr A Soft1(A s, A b) { return b * Screen1(s, b) / M + Multiply1(s, b) * (M - b) / M; }

  template <A (*F)(A, A)>
  static inline void Separable(const void* source, const void* backdrop, void* result) {
    const T* s = static_cast<const T*>(source);
    const T* b = static_cast<const T*>(backdrop);
    T* r = static_cast<T*>(result);
    for (int k = 0; k < N; ++k) r[k] = (T)F(s[k], b[k]);
  }

  // -------------------------------------------------------------------------
  // Non-separable helpers, on components 0-2.

  static constexpr A Clamp(A v) { return std::clamp<A>(v, 0, M); }
  // The shift is arithmetic: SetLum takes Lum of components below 0.
  static constexpr A Lum(A c0, A c1, A c2) { return Clamp((W::w0 * c0 + W::w1 * c1 + W::w2 * c2 + W::round) >> W::shift); }
  static constexpr A Lum(const T* c) { return Lum(c[0], c[1], c[2]); }
  // Lum of a subtractive colour: Lum of its complement.
  static constexpr A LumSub(const T* c) { return Lum(M - c[0], M - c[1], M - c[2]); }
  static constexpr A Sat(const T* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

  static void SetSat(const T* c, T* out, A s) {
    const A c0 = c[0], c1 = c[1], c2 = c[2];
    const A hi = std::max({c0, c1, c2}), lo = std::min({c0, c1, c2});
    if (hi == lo) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
    // Ties for the largest all become s, ties for the smallest all 0.
    auto one = [&](A v) { return (T)(v == hi ? s : v == lo ? 0 : (v - lo) * s / (hi - lo)); };
    out[0] = one(c0);
    out[1] = one(c1);
    out[2] = one(c2);
  }

  static void SetLum(const T* c, T* out, A L) {
    const A d = L - Lum(c);
    A x[3] = {c[0] + d, c[1] + d, c[2] + d};
    const A l = Lum(x[0], x[1], x[2]);
    const A n = std::min({x[0], x[1], x[2]}), hi = std::max({x[0], x[1], x[2]});
    // Pull the colour into range about its luminosity: below 0 first, then
    // above M, scaled by the largest component as it was before the first pull.
    if (n < 0)
      for (A& v : x) v = l + (v - l) * l / (l - n);
    if (hi > M)
      for (A& v : x) v = l + (v - l) * (M - l) / (hi - l);
    out[0] = (T)x[0];
    out[1] = (T)x[1];
    out[2] = (T)x[2];
  }

  static void Complement(const T* c, T* out) {
    for (int k = 0; k < 3; ++k) out[k] = (T)(M - c[k]);
  }
  static void SetSatSub(const T* c, T* out, A s) {
    T t[3];
    Complement(c, t);
    SetSat(t, t, s);
    Complement(t, out);
  }
  static void SetLumSub(const T* c, T* out, A L) {
    T t[3];
    Complement(c, t);
    SetLum(t, t, L);
    Complement(t, out);
  }

  // -------------------------------------------------------------------------
  // Non-separable modes. A four-component member takes component 3 from the
  // source for Luminosity and from the backdrop for the other three.

  template <bool FromSource>
  static inline void Fourth(const T* s, const T* b, T* r) {
    if constexpr (N == 4) r[3] = FromSource ? s[3] : b[3];
  }

  // c with the luminosity of lumOf, c with the saturation of satOf.
  template <bool Sub>
  static void WithLum(const T* c, const T* lumOf, T* out) {
    if constexpr (Sub)
      SetLumSub(c, out, LumSub(lumOf));
    else
      SetLum(c, out, Lum(lumOf));
  }
  template <bool Sub>
  static void WithSat(const T* c, const T* satOf, T* out) {
    if constexpr (Sub)
      SetSatSub(c, out, Sat(satOf));
    else
      SetSat(c, out, Sat(satOf));
  }

  template <bool Sub>
  static inline void Luminosity(const void* source, const void* backdrop, void* result) {
    const T *s = static_cast<const T*>(source), *b = static_cast<const T*>(backdrop);
    T* r = static_cast<T*>(result);
    WithLum<Sub>(b, s, r);
    Fourth<true>(s, b, r);
  }
  template <bool Sub>
  static inline void Hue(const void* source, const void* backdrop, void* result) {
    const T *s = static_cast<const T*>(source), *b = static_cast<const T*>(backdrop);
    T* r = static_cast<T*>(result);
    WithSat<Sub>(s, b, r);
    WithLum<Sub>(r, b, r);
    Fourth<false>(s, b, r);
  }
  template <bool Sub>
  static inline void Saturation(const void* source, const void* backdrop, void* result) {
    const T *s = static_cast<const T*>(source), *b = static_cast<const T*>(backdrop);
    T* r = static_cast<T*>(result);
    WithSat<Sub>(b, s, r);
    WithLum<Sub>(r, b, r);
    Fourth<false>(s, b, r);
  }
  template <bool Sub>
  static inline void Colour(const void* source, const void* backdrop, void* result) {
    const T *s = static_cast<const T*>(source), *b = static_cast<const T*>(backdrop);
    T* r = static_cast<T*>(result);
    WithLum<Sub>(s, b, r);
    Fourth<false>(s, b, r);
  }

  // The one-component member keeps one of its inputs for those modes.
  static inline void KeepSource(const void* source, const void*, void* result) {
    static_cast<T*>(result)[0] = static_cast<const T*>(source)[0];
  }
  static inline void KeepBackdrop(const void*, const void* backdrop, void* result) {
    static_cast<T*>(result)[0] = static_cast<const T*>(backdrop)[0];
  }
};

}  // namespace dlxblend
