// The compositing template: one body per group kind (rows 0-3) and blend flag,
// instantiated for every colour source, alpha form, component count and
// component type. Only dlxcomposite.cpp and dlxalpha.cpp (the alpha-only
// member: a pixel of no components, whose colour loops do nothing) include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxspan.h"

namespace dlxcomposite {

// D(v) = floor(v / 255), U(x, y) the union of two 8-bit alphas.
constexpr uint32_t D(uint32_t v) { return DLXDiv255(v); }
constexpr uint32_t U(uint32_t x, uint32_t y) { return x + y - D(x * y); }

// Every colour quotient divides by 255 x t, t an 8-bit alpha (1-255). One
// 64-bit reciprocal per t gives the exact truncated quotient of any 32-bit
// numerator (m = floor((2^64 - 1) / d) + 1, q = (m x n) >> 64), so the
// per-pixel loops divide nothing.
__extension__ typedef unsigned __int128 Wide;
struct Reciprocals {
  uint64_t m[256];
};
constexpr Reciprocals MakeReciprocals() {
  Reciprocals r{};
  for (uint32_t t = 1; t < 256; ++t) r.m[t] = UINT64_MAX / (255 * t) + 1;
  return r;
}
inline constexpr Reciprocals kReciprocals = MakeReciprocals();

// floor(n / (255 x t)) for t in 1..255.
constexpr uint32_t DivideByAlpha(uint32_t n, uint32_t t) { return (uint32_t)(((Wide)kReciprocals.m[t] * n) >> 64); }
template <class Acc>
constexpr Acc DivideByAlpha(Acc n, uint32_t t) {
  if constexpr (sizeof(Acc) == sizeof(uint32_t))
    return DivideByAlpha((uint32_t)n, t);
  else
    return n / (255 * (Acc)t);
}

// A colour member's pixel: N components of type T.
template <int Components, class Component>
struct PixelTraits {
  static constexpr int N = Components;
  using T = Component;
  // A numerator's weights add up to at most 255 x 255 (the opacity never
  // above the shape), so even 16-bit components stay below 2^32.
  using Acc = uint32_t;
  static constexpr Acc kMax = (Acc)(T)~(T)0;
};

// Everything one routine reads for a span, taken from the renderer once.
template <class P>
struct Span {
  using T = typename P::T;
  T* color;               // first pixel of the span in the colour plane
  uint8_t* alpha;         // ... in the alpha plane
  uint8_t* shape;         // ... in the shape plane, or null
  const T* backdropColor; // the same device pixel in the parent's planes (rows 0 and 1)
  const uint8_t* backdropAlpha;
  int32_t length;
  const T* source;        // constant colour, or the colour row
  const uint8_t* opacity; // one byte (forms 0, 1) or one per pixel
  const uint8_t* shapes;  // one byte (forms 1, 3) or one per pixel (form 4)
  DLXBlendFn blend;
  DLXRender* renderer;
};

// Alpha forms: 0 constant opacity; 1 constant opacity and shape; 2 opacities;
// 3 opacities and a constant shape; 4 opacities and shapes.
constexpr bool ConstOpacity(int form) { return form <= 1; }
constexpr bool HasShape(int form) { return form == 1 || form == 3 || form == 4; }

template <class P, int Row, int Form, bool Blend>
struct Body {
  using T = typename P::T;
  using Acc = typename P::Acc;
  static constexpr int N = P::N;
  static constexpr bool kKnockout = Row == 1 || Row == 3;
  static constexpr bool kBackdrop = Row == 0 || Row == 1;

  // A quotient by the divisor alpha t, stored no higher than the component's
  // full scale (weights and divisor are rounded apart, so it can exceed it).
  static T Quotient(Acc n, uint32_t t) { return (T)std::min(DivideByAlpha<Acc>(n, t), P::kMax); }

  // One pixel that is not skipped. Cs the source colour, C the group's colour,
  // g and h its alpha and shape bytes, Cb and ab the backdrop's.
  template <bool ShapePlane>
  static inline void Pixel(const Span<P>& s, const T* Cs, T* C, uint8_t* g, uint8_t* h, const T* Cb,
                           const uint8_t* backdropAlpha, uint32_t A, uint32_t S) {
    // An opacity above the shape would make the knockout weights wrap.
    if constexpr (kKnockout) A = std::min(A, S);
    if (A == 255) {
      Opaque(s, Cs, C, g, Cb, backdropAlpha);
      *g = 255;
      if constexpr (HasShape(Form) && ShapePlane) *h = 255;
      return;
    }
    uint32_t G = *g, Gn, t;
    [[maybe_unused]] uint32_t ab = kBackdrop ? *backdropAlpha : 0;
    if constexpr (Row == 0 || Row == 2) {
      uint32_t T0 = Row == 0 ? U(ab, G) : G;  // total alpha under the pixel
      Gn = U(G, A);
      t = Row == 0 ? U(ab, Gn) : Gn;
      if (t) {
        if (Blend && T0 != 0) {
          T B[N];
          s.blend(s.renderer, Cs, C, B);
          for (int k = 0; k < N; ++k)
            C[k] = Quotient((Acc)A * (T0 * (Acc)B[k] + (255 - T0) * (Acc)Cs[k]) + T0 * (255 - A) * (Acc)C[k], t);
        } else if (Blend) {
          for (int k = 0; k < N; ++k) C[k] = Cs[k];
        } else {
          for (int k = 0; k < N; ++k) C[k] = Quotient(Cs[k] * (Acc)(A * 255) + C[k] * (Acc)(T0 * (255 - A)), t);
        }
      }
    } else {
      // Knockout: earlier content gives way by the shape; the group's own
      // alpha starts at 0, so the backdrop enters only the total alpha.
      Gn = A + D(G * (255 - S));
      if constexpr (Row == 1) {
        uint32_t T0 = U(ab, G);
        t = U(ab, Gn);
        if (t) {
          if (Blend && ab != 0) {
            T B[N];
            s.blend(s.renderer, Cs, Cb, B);
            for (int k = 0; k < N; ++k)
              C[k] = Quotient((Acc)A * (ab * (Acc)B[k] + (255 - ab) * (Acc)Cs[k]) + ab * (S - A) * (Acc)Cb[k] +
                            T0 * (255 - S) * (Acc)C[k], t);
          } else {
            for (int k = 0; k < N; ++k)
              C[k] = Quotient(Cs[k] * (Acc)(A * 255) + C[k] * (Acc)(T0 * (255 - S)) + Cb[k] * (Acc)(ab * (S - A)), t);
          }
        }
      } else if constexpr (!HasShape(Form)) {
        for (int k = 0; k < N; ++k) C[k] = Cs[k];  // S = 255: the source replaces the pixel
      } else {
        t = Gn;
        if (t)
          for (int k = 0; k < N; ++k) C[k] = Quotient(Cs[k] * (Acc)(A * 255) + C[k] * (Acc)(G * (255 - S)), t);
      }
    }
    *g = (uint8_t)Gn;
    if constexpr (HasShape(Form) && ShapePlane) *h = (uint8_t)U(*h, S);
  }

  // An opaque pixel: the source colour, or with a blend routine the blend
  // weighted by the alpha under the pixel.
  static inline void Opaque(const Span<P>& s, const T* Cs, T* C, const uint8_t* g, const T* Cb,
                            const uint8_t* backdropAlpha) {
    if constexpr (Blend) {
      uint32_t ab = kBackdrop ? *backdropAlpha : 0;
      uint32_t T0 = Row == 0 ? U(ab, *g) : Row == 1 ? ab : *g;
      if (T0 != 0) {
        T B[N];
        s.blend(s.renderer, Cs, Row == 1 ? Cb : C, B);
        if (T0 == 255) {
          for (int k = 0; k < N; ++k) C[k] = B[k];
        } else {
          for (int k = 0; k < N; ++k) C[k] = (T)((B[k] * (Acc)T0 + Cs[k] * (Acc)(255 - T0)) / 255);
        }
        return;
      }
    }
    for (int k = 0; k < N; ++k) C[k] = Cs[k];
  }
};

// floor(v / 255) for v up to 255 x 255 in 32-bit lanes the compiler can
// vectorise; equal to D there.
constexpr uint32_t DSmall(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }
constexpr bool DSmallIsExact() {
  for (uint32_t v = 0; v <= 255 * 255; ++v)
    if (DSmall(v) != D(v)) return false;
  return true;
}
static_assert(DSmallIsExact());

// The routine of one table position. Returns how far the per-pixel pointers
// moved: false when the whole span was skipped at once (they stay).
template <class P, int Row, bool Pixels, int Form, bool Blend>
struct Routine {
  using T = typename P::T;
  static constexpr int N = P::N;
  using B = Body<P, Row, Form, Blend>;

  template <bool ShapePlane>
  static void Loop(const Span<P>& s, const T* cs, uint32_t a0, uint32_t s0) {
    for (int32_t i = 0; i < s.length; ++i) {
      uint32_t A = ConstOpacity(Form) ? a0 : s.opacity[i];
      uint32_t S = Form == 4 ? s.shapes[i] : HasShape(Form) ? s0 : 255;
      if (Form == 2 && A == 0) continue;
      if (Form == 4 && S == 0) continue;
      const T* Cs = Pixels ? s.source + (size_t)i * N : cs;
      const T* Cb = Row == 1 ? s.backdropColor + (size_t)i * N : nullptr;
      const uint8_t* ab = B::kBackdrop ? s.backdropAlpha + i : nullptr;
      B::template Pixel<ShapePlane>(s, Cs, s.color + (size_t)i * N, s.alpha + i, ShapePlane ? s.shape + i : nullptr,
                                    Cb, ab, A, S);
    }
  }

  // A span of opaque pixels without blending: a plain fill or copy.
  static void Fill(const Span<P>& s, const T* cs) {
    if constexpr (Pixels) {
      std::memcpy(s.color, s.source, (size_t)s.length * N * sizeof(T));
    } else if constexpr (N == 1 && sizeof(T) == 1) {
      std::memset(s.color, cs[0], (size_t)s.length);
    } else {
      for (int32_t i = 0; i < s.length; ++i)
        for (int k = 0; k < N; ++k) s.color[(size_t)i * N + k] = cs[k];
    }
    std::memset(s.alpha, 255, (size_t)s.length);
    if (HasShape(Form) && s.shape) std::memset(s.shape, 255, (size_t)s.length);
  }

  // Whole rows without a branch per pixel, for a non-knockout group without
  // a blend routine and without shapes. The alpha becomes U(G, A) (A 0 keeps
  // it, A 255 makes it full). Over pixels whose alpha is already full the
  // colour quotient by 255 x 255 is D(Cs x A + C x (255 - A)), and that keeps
  // the colour at A 0 and takes the source's at A 255. False when some alpha
  // of the span is not full: the per-pixel loop does it.
  static bool Rows(const Span<P>& s, const T* cs, uint32_t a0) {
    const int32_t n = s.length;
    uint8_t* g = s.alpha;
    if constexpr (N == 0) {
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t A = ConstOpacity(Form) ? a0 : s.opacity[i], G = g[i];
        g[i] = (uint8_t)(G + A - DSmall(G * A));
      }
      return true;
    } else {
      uint32_t full = 255;
      for (int32_t i = 0; i < n; ++i) full &= g[i];
      if (full != 255) return false;
      T* C = s.color;
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t A = ConstOpacity(Form) ? a0 : s.opacity[i];
        const T* Cs = Pixels ? s.source + (size_t)i * N : cs;
        for (int k = 0; k < N; ++k)
          C[(size_t)i * N + k] = (T)DSmall(Cs[k] * A + C[(size_t)i * N + k] * (255 - A));
      }
      return true;
    }
  }

  static bool Run(const Span<P>& s) {
    uint32_t a0 = ConstOpacity(Form) ? s.opacity[0] : 255;
    uint32_t s0 = (Form == 1 || Form == 3) ? s.shapes[0] : 255;
    if (Form == 0 && a0 == 0) return false;
    if (Form == 1 && s0 == 0) return false;
    if (Form == 3 && s0 == 0) return true;  // steps its pointers over the span
    // The constant colour is read once, into a private copy (which is also
    // what a blend routine gets).
    T copy[N];
    const T* cs = s.source;
    if constexpr (!Pixels) {
      std::memcpy(copy, s.source, sizeof copy);
      cs = copy;
    }
    if constexpr (ConstOpacity(Form) && !Blend) {
      uint32_t a = B::kKnockout ? std::min(a0, s0) : a0;
      if (a == 255) {
        Fill(s, cs);
        return true;
      }
    }
    if constexpr (Row == 2 && !Blend && (Form == 0 || Form == 2) && sizeof(T) == 1)
      if (Rows(s, cs, a0)) return true;
    if (HasShape(Form) && s.shape)
      Loop<true>(s, cs, a0, s0);
    else
      Loop<false>(s, cs, a0, s0);
    return true;
  }
};

}  // namespace dlxcomposite
