// Image front end: orientation and fixed point.
#include "core/img/img.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

__extension__ typedef __int128 Int128;

constexpr double kZero = 5e-6;

int32_t SignCode(double v) {
  if (v > -kZero && v < kZero) return 0;
  return v < 0 ? 3 : 1;
}
}  // namespace

int32_t IMGMatrixCode(double a, double b, double c, double d) {
  return SignCode(a) * 64 + SignCode(b) * 16 + SignCode(c) * 4 + SignCode(d);
}

int32_t IMGClassifyMatrix(double a, double b, double c, double d) {
  switch (IMGMatrixCode(a, b, c, d)) {
    case 65: return 0;
    case 52: return 1;
    case 195: return 2;
    case 28: return 3;
    case 193: return 4;
    case 20: return 5;
    case 67: return 6;
    case 60: return 7;
    default: return -1;
  }
}

void IMGFixFromDouble(double x, IMGFix* out) {
  const double m = std::fabs(x);
  const double ip = std::trunc(m);
  // Callers keep magnitudes far below 2^31; saturate beyond so the casts stay defined.
  const uint32_t i = ip >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ip);
  const uint32_t f = static_cast<uint32_t>(std::trunc((m - ip) * 4294967296.0));
  if (!(x < 0)) {
    *out = IMGFix{static_cast<int32_t>(i), f};
  } else if (f == 0) {
    *out = IMGFix{static_cast<int32_t>(0u - i), 0};
  } else {
    *out = IMGFix{static_cast<int32_t>(0u - (i + 1)), static_cast<uint32_t>(0x100000000ull - f)};
  }
}

int32_t IMGFixMul(IMGFix* out, IMGFix x, IMGFix y) {
  // Each pair read as one two's-complement number in units of 2^-32; the
  // 128-bit product is in units of 2^-64 and cannot overflow.
  const int64_t xv = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(x.integer)) << 32) | x.fraction);
  const int64_t yv = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(y.integer)) << 32) | y.fraction);
  const Int128 p = static_cast<Int128>(xv) * yv;
  // Bits 32..127, rounded half up (adding half a unit then flooring).
  const Int128 r = (p + (static_cast<Int128>(1) << 31)) >> 32;
  const uint64_t bits = static_cast<uint64_t>(r);
  out->integer = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  out->fraction = static_cast<uint32_t>(bits);
  // Fits when the dropped top word is the sign extension of the kept result.
  return r == static_cast<Int128>(static_cast<int64_t>(bits)) ? 0 : 1;
}

