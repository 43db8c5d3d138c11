// The 1-bit row scaler: 1-bit samples scaled onto 1-bit device rows one
// source line at a time. A source line covers a band of device rows; the
// device columns it covers are sampled once, eight pixels to a byte, and each
// byte is stored into every row of the band. The span's mask loses the bits
// outside the image's rows and columns.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/img/img.h"

namespace {

__extension__ typedef __int128 Int128;

// Positions are numbers times 2^32, from doubles by truncation toward zero.
// 128 bits keep sums of many steps of a degenerate matrix exact.
constexpr double kLimit = 1e30;
Int128 Fix(double v) {
  const double t = v * 4294967296.0;
  if (!(t == t)) return 0;
  return static_cast<Int128>(std::clamp(t, -kLimit, kLimit));
}
int64_t IntPart(Int128 v) {
  const Int128 i = v >> 32;  // rounds down
  return static_cast<int64_t>(std::clamp<Int128>(i, INT64_MIN / 4, INT64_MAX / 4));
}
int64_t Trunc(double v) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -4e18, 4e18));
}
// Halves away from zero.
int64_t Nearest(double t) { return t >= 0 ? Trunc(t + 0.5) : Trunc(t - 0.5); }

// The device columns D..last (from devX0) that a source line covers, and the
// source position P of column D.
struct Cover {
  int64_t D, last, D8;
  Int128 P, S;
  Int128 At(int64_t column) const { return P + Int128(column - D) * S; }
};

// s, t: the inverse's coefficients along device x; limit: the source extent
// along them; k, e: the matrix's device x per source unit and translation.
Cover Columns(double s, double t, bool mirrored, int64_t limit, double k, double e, const IMGSpan* span) {
  const int64_t w = int64_t(span->devX1) - span->devX0 + 1;
  Cover c{0, w - 1, 0, Fix((span->devX0 + 0.5) * s + t), Fix(s)};
  const Int128 Q = Fix(span->devX1 * s + t);
  const Int128 lim = Int128(limit) << 32;
  const Int128 origin = c.P;
  if (mirrored) {
    if (c.P > lim) c.D = Nearest(k * double(limit) + e - span->devX0);
    if (Q < 0) c.last = Nearest(e - span->devX0) - 1;
  } else {
    if (c.P < 0) c.D = Trunc(e - span->devX0 + 0.5);
    if (Q > lim) c.last = Nearest(k * double(limit) + e - span->devX0) - 1;
  }
  // Columns outside the span are never drawn.
  c.D = std::clamp<int64_t>(c.D, 0, std::max<int64_t>(w, 0));
  c.last = std::min(c.last, w - 1);
  c.P = origin + Int128(c.D) * c.S;
  return c;
}

void Finish(Cover& c) { c.D8 = c.D & ~int64_t(7); }

// Clears the mask outside the covered rows G..H-1 and columns D..last.
void CutMask(IMGSpan* span, const Cover& c, int64_t G, int64_t H) {
  if (!span->mask) return;
  const int64_t w = int64_t(span->devX1) - span->devX0 + 1, h = int64_t(span->devY1) - span->devY0 + 1;
  G = std::clamp<int64_t>(G, 0, h);
  H = std::clamp<int64_t>(H, 0, h);
  auto* mask = reinterpret_cast<uint8_t*>(span->mask);
  const int64_t stride = span->maskRowBytes;
  for (int64_t J = 0; J < w; J += 8) {
    uint8_t K = 0;
    if (J >= c.D8 && J <= c.last)
      for (int64_t k = 0; k < 8; ++k)
        if (J + k >= c.D && J + k <= c.last) K |= uint8_t(0x80u >> k);
    const int64_t at = (J / 8) ^ 3;  // the group's byte in a native 32-bit word
    if (at >= stride) continue;
    for (int64_t r = 0; r < G; ++r) mask[r * stride + at] = 0;
    for (int64_t r = G; r < H; ++r) mask[r * stride + at] &= K;
    for (int64_t r = std::max(G, H); r < h; ++r) mask[r * stride + at] = 0;
  }
}

// The output plane: written only when the span has one of 1-bit pixels.
uint8_t* OutputPlane(const IMGSpan* span, const IMGImageDesc* im) {
  if (span->planeCount < 1 || !span->planes[0]) return nullptr;
  if (DLFormatBitsPerPixel(im->format) != 1) return nullptr;
  return span->planes[0];
}

// Stores byte O of the group at M into plane rows top..bottom-1.
void Store(uint8_t* out, const IMGSpan* span, int64_t M, uint8_t O, int64_t top, int64_t bottom) {
  const int64_t at = (M / 8) ^ 3;
  if (at >= span->rowBytes) return;
  bottom = std::min<int64_t>(bottom, span->rows);
  for (int64_t r = top; r < bottom; ++r) out[r * span->rowBytes + at] = O;
}

// The window row of source row r, or null when it is not held.
const uint8_t* WindowRow(const IMGImageDesc* im, int64_t r, int32_t firstRow) {
  if (!im->rows || r < firstRow || r >= im->height || r - firstRow >= std::max(im->maxSpanRows, 1)) return nullptr;
  return im->rows[r - firstRow];
}

inline uint32_t Bit(const uint8_t* row, int64_t column) { return (row[column >> 3] >> (7 - (column & 7))) & 1u; }

// Device rows top..bottom-1 of a source line, from the running position V.
void Band(Int128& V, Int128 T, int64_t h, int64_t* top, int64_t* bottom) {
  int64_t a = IntPart(V);
  V += T;
  int64_t b = IntPart(V);
  if (T < 0) std::swap(a, b);
  *top = std::max<int64_t>(a, 0);
  *bottom = std::min<int64_t>(b, h);
}

// Source rows along device rows (variants A and B).
template <bool Invert>
void ScaleRows(IMGSpan* span, IMGImageDesc* im, int32_t firstRow) {
  const int64_t h = int64_t(span->devY1) - span->devY0 + 1;
  if (span->devX1 < span->devX0 || h < 1) return;
  const IMGMatrix& m = im->matrix;
  const IMGMatrix& inv = im->inverse;
  const int64_t W = im->width;
  Cover c = Columns(inv.a, inv.e, m.a < 0, W, m.a, m.e, span);
  // The samples need no bound test per pixel: the covered columns are cut
  // to those whose position lies in the row (the position is monotonic).
  const Int128 lim = Int128(W) << 32;
  auto inside = [&](int64_t col) {
    const Int128 x = c.At(col);
    return x >= 0 && x < lim;
  };
  const Int128 origin = c.At(0);
  while (c.D <= c.last && !inside(c.D)) ++c.D;
  while (c.last >= c.D && !inside(c.last)) --c.last;
  c.P = origin + Int128(c.D) * c.S;
  Finish(c);

  const int64_t r0 = std::max(span->srcY0, 0);
  const int64_t n = int64_t(span->srcY1) - span->srcY0 + 1;
  const Int128 T = Fix(m.d);
  Int128 V = Fix(double(r0) * m.d + m.f - span->devY0 + 0.5);
  int64_t u = IntPart(V), l = IntPart(V + Int128(n) * T);
  if (T < 0) std::swap(u, l);
  CutMask(span, c, std::max<int64_t>(u, 0), std::min(l, h));

  uint8_t* out = OutputPlane(span, im);
  if (!out) return;
  const int64_t end = std::min<int64_t>(int64_t(firstRow) + std::max(im->maxSpanRows, 1), r0 + n);
  for (int64_t i = r0; i < end; ++i) {
    int64_t top, bottom;
    Band(V, T, h, &top, &bottom);
    if (bottom <= 0 || top >= bottom || c.D8 > c.last) continue;
    const uint8_t* row = WindowRow(im, i, firstRow);
    if (!row) continue;
    Int128 x = c.P;
    for (int64_t M = c.D8; M <= c.last; M += 8) {
      uint32_t O = 0;
      for (int64_t k = 0; k < 8; ++k) {
        O <<= 1;
        if (M + k >= c.D && M + k <= c.last) {
          O |= Bit(row, int64_t(x >> 32)) ^ (Invert ? 1u : 0u);
          x += c.S;
        }
      }
      if (O) Store(out, span, M, uint8_t(O), top, bottom);
    }
  }
}

// Source columns along device rows (variants C and D, a quarter turn).
template <bool Invert>
void ScaleColumns(IMGSpan* span, IMGImageDesc* im, int32_t firstRow) {
  const int64_t h = int64_t(span->devY1) - span->devY0 + 1;
  if (span->devX1 < span->devX0 || h < 1) return;
  const IMGMatrix& m = im->matrix;
  const IMGMatrix& inv = im->inverse;
  const int64_t W = im->width;
  const int64_t Y = int64_t(span->srcY1) + 1;
  Cover c = Columns(inv.b, inv.f, inv.b < 0, Y, m.c, m.e, span);
  Finish(c);

  const int64_t c0 = std::max(span->srcX0, 0);
  const Int128 T = Fix(m.b);
  const double nearEdge = double(c0) * m.b + m.f - span->devY0 + 0.5;
  const double farEdge = nearEdge + double(W - c0) * m.b;
  Int128 V = Fix(nearEdge);
  int64_t G = std::max<int64_t>(Trunc(nearEdge), 0), H = std::min(Trunc(farEdge), h);
  if (T < 0) {
    G = std::max<int64_t>(Trunc(farEdge), 0);
    H = std::min(Trunc(nearEdge), h);
  }
  CutMask(span, c, G, H);

  uint8_t* out = OutputPlane(span, im);
  if (!out) return;
  for (int64_t i = c0; i < W; ++i) {
    int64_t top, bottom;
    Band(V, T, h, &top, &bottom);
    if (bottom <= 0 || top >= bottom || c.D8 > c.last) continue;
    Int128 y = c.P;
    for (int64_t M = c.D8; M <= c.last; M += 8) {
      uint32_t O = 0;
      for (int64_t k = 0; k < 8; ++k) {
        O <<= 1;
        if (M + k >= c.D && M + k <= c.last) {
          const int64_t L = IntPart(y);
          const uint8_t* row = L <= span->srcY1 ? WindowRow(im, L, firstRow) : nullptr;
          if (row) O |= Bit(row, i) ^ (Invert ? 1u : 0u);
          y += c.S;
        }
      }
      if (O) Store(out, span, M, uint8_t(O), top, bottom);
    }
  }
}

}  // namespace

void IMGBitScaleA(IMGSpan* span, IMGImageDesc* image, int32_t firstRow) { ScaleRows<false>(span, image, firstRow); }
void IMGBitScaleB(IMGSpan* span, IMGImageDesc* image, int32_t firstRow) { ScaleRows<true>(span, image, firstRow); }
void IMGBitScaleC(IMGSpan* span, IMGImageDesc* image, int32_t firstRow) { ScaleColumns<false>(span, image, firstRow); }
void IMGBitScaleD(IMGSpan* span, IMGImageDesc* image, int32_t firstRow) { ScaleColumns<true>(span, image, firstRow); }

void IMGBitScaleRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  IMGImageDesc* im = state ? state->image : nullptr;
  if (!im || !span) return;
  const double b = im->matrix.b;
  const bool rows = b >= -1e-10 && b <= 1e-10;
  if (rows) {
    if (im->polarity == 1) IMGBitScaleA(span, im, firstRow);
    else IMGBitScaleB(span, im, firstRow);
  } else {
    if (im->polarity == 1) IMGBitScaleC(span, im, firstRow);
    else IMGBitScaleD(span, im, firstRow);
  }
}
