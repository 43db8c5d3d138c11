// Bit-span copy and mask expansion. The source is read as a stream of 32-bit
// groups aligned to the destination; a source word is read only when the
// remaining count needs a bit of it.
#include "core/render/dlbits.h"

#include <array>
#include <bit>

namespace {

constexpr std::array<uint32_t, 256> makeTable2() {
  std::array<uint32_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) v |= 3u << (2 * i);
    t[b] = v << 16;
  }
  return t;
}

constexpr std::array<uint32_t, 256> makeTable4() {
  std::array<uint32_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) v |= 0xFu << (4 * i);
    t[b] = v;
  }
  return t;
}

constexpr std::array<uint32_t, 16> makeTable8() {
  std::array<uint32_t, 16> t{};
  for (unsigned n = 0; n < 16; ++n) {
    // Bit 3 of the nibble is the first pixel, which goes to memory byte 0.
    uint8_t bytes[4];
    for (unsigned i = 0; i < 4; ++i) bytes[i] = (n & (8u >> i)) ? 0xFF : 0x00;
    // Assemble the word so that byte 0 lies first in memory on this machine.
    uint32_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (unsigned i = 0; i < 4; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    } else {
      for (unsigned i = 0; i < 4; ++i) v |= uint32_t(bytes[i]) << (24 - 8 * i);
    }
    t[n] = v;
  }
  return t;
}

constexpr auto kT2 = makeTable2();
constexpr auto kT4 = makeTable4();
constexpr auto kT8 = makeTable8();

// Keeps the first r (1..32) pixels of a most-significant-first group.
inline uint32_t keepMsb(uint32_t g, int r) { return r >= 32 ? g : g & ~(0xFFFFFFFFu >> r); }
// Keeps the first r (1..32) bits of a memory-order group.
inline uint32_t keepLsb(uint32_t g, int r) { return r >= 32 ? g : g & ((1u << r) - 1u); }

// Group g (destination word g, pixels 32g..32g+31) in pixel order; r is the
// number of its pixels that are needed (1..32).
inline uint32_t groupMsb(const uint32_t* src, int shift, int g, int r) {
  if (shift == 0) return src[g];
  if (shift > 0) {
    const int s = shift;
    if (g == 0) return r > s ? src[0] >> s : 0u;
    uint32_t v = src[g - 1] << (32 - s);
    if (r > s) v |= src[g] >> s;
    return v;
  }
  const int t = -shift;
  uint32_t v = src[g] << t;
  if (r > 32 - t) v |= src[g + 1] >> (32 - t);
  return v;
}

inline uint32_t groupLsb(const uint32_t* src, int shift, int g, int r) {
  if (shift == 0) return src[g];
  if (shift > 0) {
    const int s = shift;
    if (g == 0) return r > s ? src[0] << s : 0u;
    uint32_t v = src[g - 1] >> (32 - s);
    if (r > s) v |= src[g] << s;
    return v;
  }
  const int t = -shift;
  uint32_t v = src[g] >> t;
  if (r > 32 - t) v |= src[g + 1] << (32 - t);
  return v;
}

template <bool Lsb>
void bitCopy(const uint32_t* src, uint32_t* dst, int shift, int count) {
  int g = 0;
  if (shift > 0) {
    // The first destination word is always written whole.
    dst[0] = Lsb ? src[0] << shift : src[0] >> shift;
    g = 1;
    count -= 32;
  }
  for (; count >= 32; ++g, count -= 32) dst[g] = Lsb ? groupLsb(src, shift, g, 32) : groupMsb(src, shift, g, 32);
  if (count > 0)
    dst[g] = Lsb ? keepLsb(groupLsb(src, shift, g, count), count) : keepMsb(groupMsb(src, shift, g, count), count);
}

// Expands every needed group; store(word index, group, pixels of the group).
template <class Store>
inline void expand(const uint32_t* src, int shift, int count, Store store) {
  for (int g = 0; count > 0; ++g, count -= 32) {
    const int r = count < 32 ? count : 32;
    store(g, keepMsb(groupMsb(src, shift, g, r), r), r);
  }
}

template <bool And>
void expand1To2(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand(src, shift, count, [&](int g, uint32_t v, int r) {
    uint32_t* d = dst + 2 * g;
    const uint32_t w0 = kT2[v >> 24] | (kT2[(v >> 16) & 0xFF] >> 16);
    if constexpr (And) d[0] &= w0;
    else d[0] = w0;
    if (r > 16) {
      const uint32_t w1 = kT2[(v >> 8) & 0xFF] | (kT2[v & 0xFF] >> 16);
      if constexpr (And) d[1] &= w1;
      else d[1] = w1;
    }
  });
}

}  // namespace

const uint32_t DLExpandTable2[256] = {
#define T(i) kT2[i]
#define T4(i) T(i), T(i + 1), T(i + 2), T(i + 3)
#define T16(i) T4(i), T4(i + 4), T4(i + 8), T4(i + 12)
#define T64(i) T16(i), T16(i + 16), T16(i + 32), T16(i + 48)
    T64(0), T64(64), T64(128), T64(192)
#undef T
#define T(i) kT4[i]
};
const uint32_t DLExpandTable4[256] = {T64(0), T64(64), T64(128), T64(192)};
#undef T
#undef T4
#undef T16
#undef T64
const uint32_t DLExpandTable8[16] = {kT8[0], kT8[1], kT8[2],  kT8[3],  kT8[4],  kT8[5],  kT8[6],  kT8[7],
                                     kT8[8], kT8[9], kT8[10], kT8[11], kT8[12], kT8[13], kT8[14], kT8[15]};
const uint32_t DLExpandTable32[2] = {0u, 0xFFFFFFFFu};

void DLBitCopy(const uint32_t* src, uint32_t* dst, int shift, int count) { bitCopy<false>(src, dst, shift, count); }

void DLBitCopyLSB(const uint32_t* src, uint32_t* dst, int shift, int count) {
  bitCopy<true>(src, dst, shift, count);
}

void DLExpand1To2(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand1To2<false>(src, dst, shift, count);
}

void DLExpand1To2And(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand1To2<true>(src, dst, shift, count);
}

void DLExpand1To4(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand(src, shift, count, [&](int g, uint32_t v, int r) {
    uint32_t* d = dst + 4 * g;
    const int words = (r + 7) >> 3;
    for (int k = 0; k < words; ++k) d[k] = kT4[(v >> (24 - 8 * k)) & 0xFF];
  });
}

void DLExpand1To8(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand(src, shift, count, [&](int g, uint32_t v, int r) {
    uint32_t* d = dst + 8 * g;
    // Whole groups write eight words; the tail of a short group goes by cases.
    switch ((r + 3) >> 2) {
      case 8: d[7] = kT8[v & 0xF]; [[fallthrough]];
      case 7: d[6] = kT8[(v >> 4) & 0xF]; [[fallthrough]];
      case 6: d[5] = kT8[(v >> 8) & 0xF]; [[fallthrough]];
      case 5: d[4] = kT8[(v >> 12) & 0xF]; [[fallthrough]];
      case 4: d[3] = kT8[(v >> 16) & 0xF]; [[fallthrough]];
      case 3: d[2] = kT8[(v >> 20) & 0xF]; [[fallthrough]];
      case 2: d[1] = kT8[(v >> 24) & 0xF]; [[fallthrough]];
      default: d[0] = kT8[v >> 28];
    }
  });
}

void DLExpand1To32(const uint32_t* src, uint32_t* dst, int shift, int count) {
  expand(src, shift, count, [&](int g, uint32_t v, int r) {
    uint32_t* d = dst + 32 * g;
    for (int k = 0; k < r; ++k) d[k] = 0u - ((v >> (31 - k)) & 1u);
  });
}
