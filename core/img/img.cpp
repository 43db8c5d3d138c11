// Image front end: orientation, fixed point and the threshold tiles.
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

DLColorFormat StateFormat(const PDIState* s) {
  const DLDevice* d = s->device.device;
  return d ? d->colorFormat : s->device.pageFormat;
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

void IMGFreeThresholdCopy(void* data) { CoreHeapFree(data); }

void IMGSetThresholds(PDIState* state, int32_t count, const IMGThresholdTile* tiles, IMGTileRelease release) {
  if (!state) return;
  IMGRowState& rs = state->imageState;
  for (int32_t i = IMG_MAX_TILES - 1; i >= 0; --i) {
    if (rs.tiles[i].data) {
      if (rs.tileRelease) rs.tileRelease(rs.tiles[i].data);
      rs.tiles[i] = IMGThresholdTile{};
    }
  }
  if (count < 0) return;
  if (!tiles) count = 0;
  // Only 8 slots exist: the rest go straight back to the caller.
  const int32_t installed = count < IMG_MAX_TILES ? count : IMG_MAX_TILES;
  const DLColorFormat format = StateFormat(state);
  if (DLFormatBitsPerComponent(format) >= 8 || DLFormatIsAdditive(format)) {
    for (int32_t i = 0; i < installed; ++i) rs.tiles[i] = tiles[i];
    for (int32_t i = installed; i < count; ++i)
      if (release && tiles[i].data) release(tiles[i].data);
    rs.tileRelease = release;
  } else {
    // Subtractive 1-bit pages halftone with ink = 1, so thresholds are negated.
    rs.tileRelease = IMGFreeThresholdCopy;
    for (int32_t i = 0; i < count; ++i) {
      const IMGThresholdTile& t = tiles[i];
      if (i < installed && t.data && t.width > 0 && t.height > 0) {
        const size_t n = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
        auto* copy = static_cast<uint8_t*>(PMAlloc(state->memory, n, 8, PM_HERE));
        if (copy) {
          for (size_t k = 0; k < n; ++k) copy[k] = static_cast<uint8_t>(0u - t.data[k]);
          rs.tiles[i] = IMGThresholdTile{copy, t.width, t.height};
        }
      }
      if (release && t.data) release(t.data);
    }
  }
  int32_t gcd = 1;
  if (installed >= 3) {
    gcd = 0;
    for (int32_t i = 0; i < installed; ++i) {
      int32_t w = std::abs(rs.tiles[i].width);
      if (w == 0) continue;
      if (gcd == 0) {
        gcd = w;
        continue;
      }
      while (w != gcd) {
        if (w > gcd) w -= gcd;
        else gcd -= w;
      }
    }
    if (gcd == 0) gcd = 1;  // no tile with a width: converters still divide by it
  }
  rs.tileWidthGcd = gcd;
}
