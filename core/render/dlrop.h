// Three-operand raster operations on 32-bit words: the constant kernel table
// that every band renderer paints through.
//
// For pattern bit P, source bit S and destination bit D the result of code r is
// bit 4P + 2S + D of r. Kernels work bit by bit, so a word may hold 32 one-bit
// pixels or fewer wider ones.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"

typedef void (*CoreNoopFn)(...);

// One destination word: *dst = f(P, S, D).
typedef void (*DLRopWordFn)(uint32_t* dst, uint32_t src, uint32_t pat);
// One destination word under a mask: (f AND mask) OR (D AND NOT mask).
typedef void (*DLRopWordMaskedFn)(uint32_t* dst, uint32_t src, uint32_t pat, uint32_t mask);

// Run forms, one argument list per dependence class of the code.
typedef void (*DLRopRunSPFn)(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase,
                             uint64_t period, uint32_t lm, uint32_t rm, uint64_t n, DLRopWordFn word,
                             DLRopWordMaskedFn masked);
typedef void (*DLRopRunPFn)(uint32_t* dst, const uint32_t* pat, uint64_t phase, uint64_t period,
                            uint32_t lm, uint32_t rm, uint64_t n);
typedef void (*DLRopRunSFn)(uint32_t* dst, const uint32_t* src, uint32_t lm, uint32_t rm, uint64_t n);
typedef void (*DLRopRunDFn)(uint32_t* dst, uint32_t lm, uint32_t rm, uint64_t n);

typedef void (*DLRopRunClipSPFn)(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase,
                                 uint64_t period, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n,
                                 DLRopWordMaskedFn masked);
typedef void (*DLRopRunClipPFn)(uint32_t* dst, const uint32_t* pat, uint64_t phase, uint64_t period,
                                const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n);
typedef void (*DLRopRunClipSFn)(uint32_t* dst, const uint32_t* src, const uint32_t* clip, uint32_t lm,
                                uint32_t rm, uint64_t n);
typedef void (*DLRopRunClipDFn)(uint32_t* dst, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n);

// A cell holds the member of its row's class; row 0xAA holds `noop` in all four.
union DLRopWordCell {
  DLRopWordFn fn;
  CoreNoopFn noop;
};
union DLRopWordMaskedCell {
  DLRopWordMaskedFn fn;
  CoreNoopFn noop;
};
union DLRopRunCell {
  DLRopRunSPFn sp;
  DLRopRunPFn p;
  DLRopRunSFn s;
  DLRopRunDFn d;
  CoreNoopFn noop;
};
union DLRopRunClipCell {
  DLRopRunClipSPFn sp;
  DLRopRunClipPFn p;
  DLRopRunClipSFn s;
  DLRopRunClipDFn d;
  CoreNoopFn noop;
};

struct DLRopRow {
  DLRopWordCell Word;
  DLRopWordMaskedCell WordMasked;
  DLRopRunCell Run;
  DLRopRunClipCell RunClip;
};

extern const DLRopRow DLRopTable[256];

// Dependence tests and the four classes they sort the codes into.
constexpr bool DLRopUsesPattern(unsigned r) { return (((r >> 4) ^ r) & 0x0F) != 0; }
constexpr bool DLRopUsesSource(unsigned r) { return ((r ^ (r >> 2)) & 0x33) != 0; }

enum DLRopClass { DL_ROP_CLASS_D = 0, DL_ROP_CLASS_P = 1, DL_ROP_CLASS_S = 2, DL_ROP_CLASS_SP = 3 };
constexpr DLRopClass DLRopClassOf(unsigned r) {
  return DLRopClass((DLRopUsesPattern(r) ? 1 : 0) | (DLRopUsesSource(r) ? 2 : 0));
}

// True for the 51 codes that carry their own run kernels.
bool DLRopHasOwnRun(unsigned r);

// Shared run kernels of the other source-and-pattern codes.
void DLRopRunGeneric(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase, uint64_t period,
                     uint32_t lm, uint32_t rm, uint64_t n, DLRopWordFn word, DLRopWordMaskedFn masked);
void DLRopRunClipGeneric(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase,
                         uint64_t period, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n,
                         DLRopWordMaskedFn masked);

// The operation of code R on whole words, folded at compile time.
template <unsigned R>
constexpr uint32_t DLRopApply(uint32_t p, uint32_t s, uint32_t d) {
  // Shannon expansion on P, then S, then D; equal cofactors drop the operand.
  constexpr unsigned lo = R & 0x0F, hi = (R >> 4) & 0x0F;
  auto f2 = []<unsigned N>(uint32_t s2, uint32_t d2) constexpr -> uint32_t {
    constexpr unsigned n0 = N & 3, n1 = (N >> 2) & 3;
    auto f1 = []<unsigned M>(uint32_t d1) constexpr -> uint32_t {
      if constexpr (M == 0) return 0u;
      else if constexpr (M == 1) return ~d1;
      else if constexpr (M == 2) return d1;
      else return ~0u;
    };
    if constexpr (n0 == n1) {
      return f1.template operator()<n0>(d2);
    } else {
      uint32_t a = f1.template operator()<n0>(d2);
      uint32_t b = f1.template operator()<n1>(d2);
      return a ^ (s2 & (a ^ b));
    }
  };
  if constexpr (lo == hi) {
    return f2.template operator()<lo>(s, d);
  } else {
    uint32_t a = f2.template operator()<lo>(s, d);
    uint32_t b = f2.template operator()<hi>(s, d);
    return a ^ (p & (a ^ b));
  }
}
