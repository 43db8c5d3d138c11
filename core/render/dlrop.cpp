// Raster-operation kernels, generated from the code by templates: the operation
// is folded into each kernel's loops at compile time, so no kernel tests the
// code per word.
#include "core/render/dlrop.h"

#include <array>
#include <utility>

namespace {

// Source-and-pattern codes whose runs are common enough to get their own loops.
constexpr unsigned kOwnSP[] = {0x03, 0x04, 0x07, 0x08, 0x15, 0x1D, 0x2A, 0x56, 0x57, 0x6A, 0x80, 0x95,
                               0xA2, 0xA8, 0xA9, 0xC0, 0xD5, 0xE2, 0xEA, 0xF3, 0xF7, 0xF8, 0xFB, 0xFC};

// Counts out to 51 codes: 3 that depend on D alone, 12 on P without S, 12 on S without P, and the
// 24 listed. makeRow picks kernels by this same test, so DLRopHasOwnRun and the table cannot
// disagree.
constexpr bool ownRun(unsigned r) {
  // 0xAA leaves D as it is. It must be ruled out first, since its class is D and the next test
  // would accept it.
  if (r == 0xAA) return false;
  if (DLRopClassOf(r) != DL_ROP_CLASS_SP) return true;
  for (unsigned c : kOwnSP)
    if (c == r) return true;
  return false;
}

// Takes r where m is 1 and keeps d where m is 0: d=1100, r=1010, m=0011 gives 1110.
inline uint32_t blend(uint32_t d, uint32_t r, uint32_t m) { return d ^ ((r ^ d) & m); }

// Walks the n words of a run: edge(i, P_i, mask) for the first and last word,
// mid(i, P_i) for the words between. The pattern is walked in stretches that end
// at the array's end, so the interior loops carry no wrap test.
template <bool HasP, class Edge, class Mid>
inline void walkRun(const uint32_t* pat, uint64_t phase, uint64_t period, uint32_t lm, uint32_t rm, uint64_t n,
                    Edge edge, Mid mid) {
  // Needs n >= 1, because the first edge runs unconditionally. A one-word run uses lm alone and
  // ignores rm, so lm must then already carry both limits.
  if constexpr (!HasP) {
    (void)pat, (void)phase, (void)period;
    edge(0, 0u, lm);
    if (n == 1) return;
    for (uint64_t i = 1; i + 1 < n; ++i) mid(i, 0u);
    edge(n - 1, 0u, rm);
  } else {
    // The period selects the walk: 1 repeats one word, 0 reads the pattern straight on without
    // wrapping, and a larger value wraps after that many words. When wrapping, phase must be below
    // period, as the wrap is found by equality with the end.
    const uint32_t* pp = pat + phase;
    edge(0, *pp, lm);
    if (n == 1) return;
    // n is at least 2 here, so the subtraction cannot wrap; at n == 2 the interior is empty and
    // only the closing edge remains.
    uint64_t i = 1, left = n - 2;
    if (period == 1) {
      const uint32_t p = *pp;
      for (; left; --left, ++i) mid(i, p);
      edge(n - 1, p, rm);
      return;
    }
    if (period == 0) {
      ++pp;
      for (; left; --left, ++i, ++pp) mid(i, *pp);
      edge(n - 1, *pp, rm);
      return;
    }
    // With period 3, phase 2 and n 6, word 0 takes pat[2], words 1 to 3 take pat[0..2], word 4
    // takes pat[0] and the closing edge takes pat[1].
    const uint32_t* end = pat + period;
    if (++pp == end) pp = pat;
    while (left) {
      uint64_t chunk = uint64_t(end - pp);
      if (chunk > left) chunk = left;
      for (uint64_t k = 0; k < chunk; ++k) mid(i + k, pp[k]);
      i += chunk;
      left -= chunk;
      pp += chunk;
      // Wraps after the last stretch too, otherwise the closing edge could read pat[period], one
      // past the array.
      if (pp == end) pp = pat;
    }
    edge(n - 1, *pp, rm);
  }
}

template <unsigned R>
void ropWord(uint32_t* dst, uint32_t s, uint32_t p) {
  *dst = DLRopApply<R>(p, s, *dst);
}

template <unsigned R>
void ropWordMasked(uint32_t* dst, uint32_t s, uint32_t p, uint32_t m) {
  const uint32_t d = *dst;
  *dst = blend(d, DLRopApply<R>(p, s, d), m);
}

// The two unnamed kernel arguments go unused; they keep the signature equal to DLRopRunGeneric's,
// so either can sit in Run.sp and be called the same way.
template <unsigned R>
void ropRunSP(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase, uint64_t period,
              uint32_t lm, uint32_t rm, uint64_t n, DLRopWordFn, DLRopWordMaskedFn) {
  walkRun<true>(
      pat, phase, period, lm, rm, n,
      [&](uint64_t i, uint32_t p, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(p, src[i], dst[i]), m); },
      [&](uint64_t i, uint32_t p) { dst[i] = DLRopApply<R>(p, src[i], dst[i]); });
}

// For codes that ignore S. The zero passed as source has no effect, because DLRopApply drops an
// operand whose cofactors are equal.
template <unsigned R>
void ropRunP(uint32_t* dst, const uint32_t* pat, uint64_t phase, uint64_t period, uint32_t lm, uint32_t rm,
             uint64_t n) {
  walkRun<true>(
      pat, phase, period, lm, rm, n,
      [&](uint64_t i, uint32_t p, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(p, 0, dst[i]), m); },
      [&](uint64_t i, uint32_t p) { dst[i] = DLRopApply<R>(p, 0, dst[i]); });
}

// Also serves as a clipped run: runClipD hands it out with the clip words arriving as src.
template <unsigned R>
void ropRunS(uint32_t* dst, const uint32_t* src, uint32_t lm, uint32_t rm, uint64_t n) {
  walkRun<false>(
      nullptr, 0, 0, lm, rm, n,
      [&](uint64_t i, uint32_t, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(0, src[i], dst[i]), m); },
      [&](uint64_t i, uint32_t) { dst[i] = DLRopApply<R>(0, src[i], dst[i]); });
}

template <unsigned R>
void ropRunD(uint32_t* dst, uint32_t lm, uint32_t rm, uint64_t n) {
  walkRun<false>(
      nullptr, 0, 0, lm, rm, n,
      [&](uint64_t i, uint32_t, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(0, 0, dst[i]), m); },
      [&](uint64_t i, uint32_t) { dst[i] = DLRopApply<R>(0, 0, dst[i]); });
}

// The clip advances with dst and never wraps, so it needs n words. Edge words combine both limits:
// m=0x00FFFFFF with clip=0xFFFF0000 writes only 0x00FF0000. Interior words are masked as well,
// which is why no plain word kernel is passed.
template <unsigned R>
void ropRunClipSP(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase, uint64_t period,
                  const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n, DLRopWordMaskedFn) {
  walkRun<true>(
      pat, phase, period, lm, rm, n,
      [&](uint64_t i, uint32_t p, uint32_t m) {
        dst[i] = blend(dst[i], DLRopApply<R>(p, src[i], dst[i]), m & clip[i]);
      },
      [&](uint64_t i, uint32_t p) { dst[i] = blend(dst[i], DLRopApply<R>(p, src[i], dst[i]), clip[i]); });
}

template <unsigned R>
void ropRunClipP(uint32_t* dst, const uint32_t* pat, uint64_t phase, uint64_t period, const uint32_t* clip,
                 uint32_t lm, uint32_t rm, uint64_t n) {
  walkRun<true>(
      pat, phase, period, lm, rm, n,
      [&](uint64_t i, uint32_t p, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(p, 0, dst[i]), m & clip[i]); },
      [&](uint64_t i, uint32_t p) { dst[i] = blend(dst[i], DLRopApply<R>(p, 0, dst[i]), clip[i]); });
}

template <unsigned R>
void ropRunClipS(uint32_t* dst, const uint32_t* src, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n) {
  walkRun<false>(
      nullptr, 0, 0, lm, rm, n,
      [&](uint64_t i, uint32_t, uint32_t m) {
        dst[i] = blend(dst[i], DLRopApply<R>(0, src[i], dst[i]), m & clip[i]);
      },
      [&](uint64_t i, uint32_t) { dst[i] = blend(dst[i], DLRopApply<R>(0, src[i], dst[i]), clip[i]); });
}

template <unsigned R>
void ropRunClipD(uint32_t* dst, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n) {
    walkRun<false>(
        nullptr, 0, 0, lm, rm, n,
        [&](uint64_t i, uint32_t, uint32_t m) { dst[i] = blend(dst[i], DLRopApply<R>(0, 0, dst[i]), m & clip[i]); },
        [&](uint64_t i, uint32_t) { dst[i] = blend(dst[i], DLRopApply<R>(0, 0, dst[i]), clip[i]); });
}

// D AND NOT clip, NOT D and D OR clip under the clip are the source runs of
// D AND NOT S, D XOR S and D OR S with the clip as source: one routine each.
template <unsigned R>
constexpr DLRopRunClipDFn runClipD() {
  // Works because blending 0, NOT D or all ones under a clip c reduces to D AND NOT c, D XOR c and
  // D OR c, and because the clipped D signature matches the S run's argument for argument. Code
  // 0x22, for instance, has bits 1 and 5 set, the cases S=0, D=1.
  if constexpr (R == 0x00) return &ropRunS<0x22>;
  else if constexpr (R == 0x55) return &ropRunS<0x66>;
  else if constexpr (R == 0xFF) return &ropRunS<0xEE>;
  else return &ropRunClipD<R>;
}

// Each run cell is a union with only the member of the code's class set, so a caller must choose
// the member by DLRopClassOf(R).
template <unsigned R>
constexpr DLRopRow makeRow() {
  DLRopRow row{};
  // Class alone would send 0xAA to the D members, so callers have to single out this code before
  // they go by class.
  if constexpr (R == 0xAA) {
    row.Word.noop = CoreNoop;
    row.WordMasked.noop = CoreNoop;
    row.Run.noop = CoreNoop;
    row.RunClip.noop = CoreNoop;
  } else {
    row.Word.fn = &ropWord<R>;
    row.WordMasked.fn = &ropWordMasked<R>;
    constexpr DLRopClass cls = DLRopClassOf(R);
    if constexpr (cls == DL_ROP_CLASS_D) {
      row.Run.d = &ropRunD<R>;
      row.RunClip.d = runClipD<R>();
    } else if constexpr (cls == DL_ROP_CLASS_P) {
      row.Run.p = &ropRunP<R>;
      row.RunClip.p = &ropRunClipP<R>;
    } else if constexpr (cls == DL_ROP_CLASS_S) {
      row.Run.s = &ropRunS<R>;
      row.RunClip.s = &ropRunClipS<R>;
    } else if constexpr (ownRun(R)) {
      row.Run.sp = &ropRunSP<R>;
      row.RunClip.sp = &ropRunClipSP<R>;
    } else {
      // Codes such as 0xCA share these two loops and pay an indirect call per word instead of
      // adding two more kernels to the program.
      row.Run.sp = &DLRopRunGeneric;
      row.RunClip.sp = &DLRopRunClipGeneric;
    }
  }
  return row;
}

// Expands the indices in order, so the row at index r is built from code r.
template <size_t... I>
constexpr std::array<DLRopRow, 256> makeTable(std::index_sequence<I...>) {
  return {makeRow<unsigned(I)>()...};
}

constexpr std::array<DLRopRow, 256> kTable = makeTable(std::make_index_sequence<256>{});

}  // namespace

// The operation comes solely from the two function pointers, so both must be taken from the same
// table row, that of the code being painted.
void DLRopRunGeneric(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase, uint64_t period,
                     uint32_t lm, uint32_t rm, uint64_t n, DLRopWordFn word, DLRopWordMaskedFn masked) {
  walkRun<true>(
      pat, phase, period, lm, rm, n, [&](uint64_t i, uint32_t p, uint32_t m) { masked(dst + i, src[i], p, m); },
      [&](uint64_t i, uint32_t p) { word(dst + i, src[i], p); });
}

// Every word goes through the masked kernel, since any clip word may be partial; a zero clip word
// leaves its destination unchanged.
void DLRopRunClipGeneric(uint32_t* dst, const uint32_t* src, const uint32_t* pat, uint64_t phase,
                         uint64_t period, const uint32_t* clip, uint32_t lm, uint32_t rm, uint64_t n,
                         DLRopWordMaskedFn masked) {
  walkRun<true>(
      pat, phase, period, lm, rm, n,
      [&](uint64_t i, uint32_t p, uint32_t m) { masked(dst + i, src[i], p, m & clip[i]); },
      [&](uint64_t i, uint32_t p) { masked(dst + i, src[i], p, clip[i]); });
}

// The range test comes first because the class tests look only at low bits: 0x100 would pass for
// class D and be reported as having its own run.
bool DLRopHasOwnRun(unsigned r) { return r < 256 && ownRun(r); }

// Constant data: built at compile time, never changed.
constinit const DLRopRow DLRopTable[256] = {
#define DL_ROP_ROW(i) kTable[i]
#define DL_ROP_ROW4(i) DL_ROP_ROW(i), DL_ROP_ROW(i + 1), DL_ROP_ROW(i + 2), DL_ROP_ROW(i + 3)
#define DL_ROP_ROW16(i) DL_ROP_ROW4(i), DL_ROP_ROW4(i + 4), DL_ROP_ROW4(i + 8), DL_ROP_ROW4(i + 12)
#define DL_ROP_ROW64(i) DL_ROP_ROW16(i), DL_ROP_ROW16(i + 16), DL_ROP_ROW16(i + 32), DL_ROP_ROW16(i + 48)
    DL_ROP_ROW64(0), DL_ROP_ROW64(64), DL_ROP_ROW64(128), DL_ROP_ROW64(192)
#undef DL_ROP_ROW64
#undef DL_ROP_ROW16
#undef DL_ROP_ROW4
#undef DL_ROP_ROW
};
