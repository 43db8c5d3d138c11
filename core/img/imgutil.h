// Small arithmetic shared by the image front end's modules.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/state/imgrec.h"
#include "core/state/pdistate.h"

// Floor division for a positive divisor.
constexpr int64_t IMGFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A double turned into an int32, saturating (NaN gives 0), so that degenerate
// matrices cannot make undefined conversions.
inline int32_t IMGClampToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 1073741824.0) return 1073741824;
  if (v <= -1073741824.0) return -1073741824;
  return static_cast<int32_t>(v);
}

// An IMGFix as one number in units of 2^-32, and back (wrapping).
constexpr int64_t IMGFixUnits(IMGFix v) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(v.integer)) << 32) | v.fraction);
}
constexpr IMGFix IMGFixFromUnits(int64_t u) {
  return IMGFix{static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(u) >> 32)),
                static_cast<uint32_t>(static_cast<uint64_t>(u))};
}

inline PDIMatrixD IMGMatrixD(const IMGMatrix& m) { return PDIMatrixD{m.a, m.b, m.c, m.d, m.e, m.f, 0}; }

// Bytes of one source row: whole bytes, rounded up to whole 32-bit words.
inline int64_t IMGSourceRowBytes(int32_t width, int32_t bitsPerPixel) {
  const int64_t w = width < 1 ? 1 : width;
  return ((w * bitsPerPixel + 7) / 8 + 3) / 4 * 4;
}

// A format widened to 8 bits per component: components, additive and
// interleaved bits kept; 8 bits per pixel of a plane, or 8 per component
// when interleaved.
constexpr DLColorFormat IMGFormatWiden8(DLColorFormat f) {
  const bool inter = DLFormatIsInterleaved(f);
  const int32_t n = DLFormatComponents(f);
  return DLFormatMake(8, inter ? 8 * n : 8, DLFormatIsAdditive(f), inter, n);
}

// The device's answer to a query, or the preset when it has none.
template <typename T>
T IMGQueryDevice(PDIState* state, int32_t kind, T preset) {
  T v = preset;
  DLDevice* d = state ? state->device.device : nullptr;
  if (d && d->operations.DLQuery) d->operations.DLQuery(d, kind, &v, nullptr);
  return v;
}

// Points the row state at the image and the current band's origin.
inline void IMGRefreshRowState(PDIState* state, IMGImageDesc* im) {
  IMGRowState& rs = state->imageState;
  rs.image = im;
  rs.contextKind = uint32_t(state->contextKind);
  rs.bandX = state->device.originX;
  rs.bandY = state->device.originY;
}
