// The raster-operation table against a per-bit evaluation of the code.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/render/dlrop.h"

namespace {

// Result bit = bit (4P + 2S + D) of the code, evaluated bit by bit.
uint32_t oracle(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
  // Both operands and code are taken one bit position at a time, so no word-wide operation is
  // shared with the kernels under test.
  uint32_t r = 0;
  for (int b = 0; b < 32; ++b) {
    // P is the high bit of the index and D the low one: P = 1, S = 0, D = 1 gives 5, so code 0xA0
    // (bits 5 and 7) yields 1.
    unsigned idx = (((p >> b) & 1) << 2) | (((s >> b) & 1) << 1) | ((d >> b) & 1);
    r |= uint32_t((code >> idx) & 1) << b;
  }
  return r;
}

// Exact-size heap arrays so that ASan reports any read past their end.
struct Words {
  // A length of 0 still allocates one word, but get() then hands out null.
  explicit Words(size_t n) : n(n), p(new uint32_t[n ? n : 1]) {}
  size_t n;
  std::unique_ptr<uint32_t[]> p;
  uint32_t* get() { return n ? p.get() : nullptr; }
};

TEST(RopTable, WordLeavesCodeInEveryByte) {
  for (unsigned r = 0; r < 256; ++r) {
    // In each byte, bit b of D, S and P (0xAA, 0xCC, 0xF0) spells the number b, so bit b of the
    // result is bit b of the code. Row 0x5A must leave 0x5A5A5A5A.
    uint32_t d = 0xAAAAAAAAu;
    // Row 0xAA is called through noop instead of fn. It keeps D, which already is 0xAA in every
    // byte, so the same expectation holds.
    if (r == 0xAA) {
      DLRopTable[r].Word.noop(&d, 0xCCCCCCCCu, 0xF0F0F0F0u);
    } else {
      DLRopTable[r].Word.fn(&d, 0xCCCCCCCCu, 0xF0F0F0F0u);
    }
    EXPECT_EQ(d, r * 0x01010101u) << "row " << r;
  }
}

TEST(RopTable, RowAAIsOneNoopInAllCells) {
  const DLRopRow& row = DLRopTable[0xAA];
  EXPECT_EQ(row.Word.noop, (CoreNoopFn)CoreNoop);
  EXPECT_EQ(row.WordMasked.noop, (CoreNoopFn)CoreNoop);
  EXPECT_EQ(row.Run.noop, (CoreNoopFn)CoreNoop);
  EXPECT_EQ(row.RunClip.noop, (CoreNoopFn)CoreNoop);
  uint32_t d[3] = {1, 2, 3};
  // One function stands in both cells, called here with four arguments and then with five; d must
  // survive both calls.
  row.Run.noop(d, 0xFFFFFFFFu, 0xFFFFFFFFu, uint64_t(3));
  row.RunClip.noop(d, d, 0xFFFFFFFFu, 0xFFFFFFFFu, uint64_t(3));
  EXPECT_EQ(d[0], 1u);
  EXPECT_EQ(d[1], 2u);
  EXPECT_EQ(d[2], 3u);
}

TEST(RopTable, DependenceClassesAndOwnKernels) {
  std::vector<unsigned> cls[4];
  // Rows are pushed in ascending order, so each class can be compared directly with a sorted list.
  for (unsigned r = 0; r < 256; ++r) cls[DLRopClassOf(r)].push_back(r);
  EXPECT_EQ(cls[DL_ROP_CLASS_D], (std::vector<unsigned>{0x00, 0x55, 0xAA, 0xFF}));
  EXPECT_EQ(cls[DL_ROP_CLASS_P],
            (std::vector<unsigned>{0x05, 0x0A, 0x0F, 0x50, 0x5A, 0x5F, 0xA0, 0xA5, 0xAF, 0xF0, 0xF5, 0xFA}));
  EXPECT_EQ(cls[DL_ROP_CLASS_S],
            (std::vector<unsigned>{0x11, 0x22, 0x33, 0x44, 0x66, 0x77, 0x88, 0x99, 0xBB, 0xCC, 0xDD, 0xEE}));
  // Of the 16 functions of P and D, 4 ignore P, which leaves 12 for class P; class S likewise has
  // 12. The rest is 256 - 4 - 12 - 12 = 228.
  EXPECT_EQ(cls[DL_ROP_CLASS_SP].size(), 228u);

  const std::set<unsigned> ownSP = {0x03, 0x04, 0x07, 0x08, 0x15, 0x1D, 0x2A, 0x56, 0x57, 0x6A, 0x80, 0x95,
                                    0xA2, 0xA8, 0xA9, 0xC0, 0xD5, 0xE2, 0xEA, 0xF3, 0xF7, 0xF8, 0xFB, 0xFC};
  int own = 0, generic = 0;
  for (unsigned r = 0; r < 256; ++r) {
    if (DLRopHasOwnRun(r)) ++own;
    // Own runs are counted over all classes before this line, generic ones only within class SP.
    if (DLRopClassOf(r) != DL_ROP_CLASS_SP) continue;
    const bool isGeneric = DLRopTable[r].Run.sp == &DLRopRunGeneric;
    // A row must be generic in both Run and RunClip or in neither.
    EXPECT_EQ(isGeneric, DLRopTable[r].RunClip.sp == &DLRopRunClipGeneric);
    EXPECT_EQ(isGeneric, ownSP.count(r) == 0) << "row " << r;
    generic += isGeneric;
  }
  // 51 equals the 24 rows of ownSP plus the other 28 rows less 0xAA; the 204 generic rows are 228
  // - 24.
  EXPECT_EQ(own, 51);
  EXPECT_EQ(generic, 204);
}

TEST(RopTable, ClearXorAndSetClipRunsShareTheSourceRuns) {
  // Clearing D under a clip is ~S & D (0x22) with the clip as S; inverting is S ^ D (0x66) and
  // setting is S | D (0xEE). The argument lists line up too, so one function can serve both cells.
  const unsigned pairs[3][2] = {{0x22, 0x00}, {0x66, 0x55}, {0xEE, 0xFF}};
  for (auto& pr : pairs) {
    EXPECT_EQ((void*)DLRopTable[pr[0]].Run.s, (void*)DLRopTable[pr[1]].RunClip.d);
    uint32_t a[4] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xFFFF0000};
    uint32_t b[4] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xFFFF0000};
    const uint32_t arr[4] = {0xFF00FF00, 0x33333333, 0xFFFFFFFF, 0x80000001};
    // The array is the source here and the clip in the next call. For 0x22, word 0 clears
    // 0xFF00FF00 & 0x0FFFFFFF = 0x0F00FF00, turning 0x12345678 into 0x10340078.
    DLRopTable[pr[0]].Run.s(a, arr, 0x0FFFFFFF, 0xFFFFFFF0, 4);
    DLRopTable[pr[1]].RunClip.d(b, arr, 0x0FFFFFFF, 0xFFFFFFF0, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  }
}

TEST(RopTable, PatternCyclingExamples) {
  const uint32_t pat[5] = {10, 11, 12, 13, 14};
  auto run = [&](uint64_t phase, uint64_t period, uint64_t n) {
    std::vector<uint32_t> d(n, 0);
    // Row 0xF0 copies the pattern, so d shows which pattern words were read. Phase 2 with period 3
    // visits indices 2, 0, 1, 2, 0; period 0 reads on without wrapping, and period 1 repeats the
    // word at phase.
    DLRopTable[0xF0].Run.p(d.data(), pat, phase, period, ~0u, ~0u, n);
    return d;
  };
  EXPECT_EQ(run(2, 3, 5), (std::vector<uint32_t>{12, 10, 11, 12, 10}));
  EXPECT_EQ(run(2, 0, 3), (std::vector<uint32_t>{12, 13, 14}));
  EXPECT_EQ(run(0, 1, 4), (std::vector<uint32_t>{10, 10, 10, 10}));
}

// Every form of every row against the oracle on random words, with canaries
// around the destination and exact-size operand arrays.
TEST(RopTable, AllFormsMatchPerBitOracle) {
  std::mt19937 rng(1234);
  const uint32_t kCanary = 0xDEADBEEFu;
  struct PatCase {
    uint64_t period, phase;
  };
  std::vector<PatCase> pats;
  for (uint64_t period : {0u, 1u, 3u})
    for (uint64_t phase = 0; phase < 3; ++phase) pats.push_back({period, phase});

  for (unsigned r = 0; r < 256; ++r) {
    // This row has no fn to call; its no-op has a test of its own.
    if (r == 0xAA) continue;
    const DLRopRow& row = DLRopTable[r];
    const DLRopClass cls = DLRopClassOf(r);
    // Single words.
    for (int k = 0; k < 8; ++k) {
      uint32_t d0 = rng(), s = rng(), p = rng(), m = rng();
      uint32_t d = d0;
      row.Word.fn(&d, s, p);
      ASSERT_EQ(d, oracle(r, p, s, d0)) << "Word row " << r;
      d = d0;
      row.WordMasked.fn(&d, s, p, m);
      ASSERT_EQ(d, (oracle(r, p, s, d0) & m) | (d0 & ~m)) << "WordMasked row " << r;
      d = d0;
      row.WordMasked.fn(&d, s, p, 0);
      ASSERT_EQ(d, d0);
    }
    // One word is both first and last, two words are edges with no middle, and 37 words have a
    // middle under a full mask.
    for (uint64_t n : {1u, 2u, 37u}) {
      for (const PatCase& pc : pats) {
        for (int clip = 0; clip < 2; ++clip) {
          // The exact number of pattern words a run may touch. For phase 2 and n = 37, period 0
          // needs 39 words, period 1 needs 3 and period 3 needs 3.
          const size_t patWords = pc.period == 0 ? pc.phase + n : pc.period == 1 ? pc.phase + 1 : pc.period;
          Words src(n), pat(patWords), clipW(n);
          for (size_t i = 0; i < n; ++i) src.p[i] = rng(), clipW.p[i] = rng();
          for (size_t i = 0; i < patWords; ++i) pat.p[i] = rng();
          std::vector<uint32_t> buf(n + 2);
          for (auto& w : buf) w = rng();
          buf[0] = buf[n + 1] = kCanary;
          // The run overwrites its destination, so the old D values for the expectation come from
          // this copy, shifted by one word for the leading canary.
          const std::vector<uint32_t> before = buf;
          uint32_t* dst = buf.data() + 1;
          const uint32_t lm = rng(), rm = rng();
          if (!clip) {
            // The class decides which member is called and with which operands. Class SP also
            // passes the row's word functions, because its cell may hold the shared generic run.
            switch (cls) {
              case DL_ROP_CLASS_D: row.Run.d(dst, lm, rm, n); break;
              case DL_ROP_CLASS_P: row.Run.p(dst, pat.get(), pc.phase, pc.period, lm, rm, n); break;
              case DL_ROP_CLASS_S: row.Run.s(dst, src.get(), lm, rm, n); break;
              case DL_ROP_CLASS_SP:
                row.Run.sp(dst, src.get(), pat.get(), pc.phase, pc.period, lm, rm, n, row.Word.fn,
                           row.WordMasked.fn);
                break;
            }
          } else {
            switch (cls) {
              case DL_ROP_CLASS_D: row.RunClip.d(dst, clipW.get(), lm, rm, n); break;
              case DL_ROP_CLASS_P: row.RunClip.p(dst, pat.get(), pc.phase, pc.period, clipW.get(), lm, rm, n); break;
              case DL_ROP_CLASS_S: row.RunClip.s(dst, src.get(), clipW.get(), lm, rm, n); break;
              case DL_ROP_CLASS_SP:
                row.RunClip.sp(dst, src.get(), pat.get(), pc.phase, pc.period, clipW.get(), lm, rm, n,
                               row.WordMasked.fn);
                break;
            }
          }
          ASSERT_EQ(buf[0], kCanary);
          ASSERT_EQ(buf[n + 1], kCanary);
          for (size_t i = 0; i < n; ++i) {
            uint64_t pi = pc.period == 0 ? pc.phase + i : pc.period == 1 ? pc.phase : (pc.phase + i) % pc.period;
            // For n = 1 the left mask wins and rm has no effect. A clip word can only narrow the
            // mask further.
            uint32_t m = i == 0 ? lm : (i == n - 1 ? rm : ~0u);
            if (clip) m &= clipW.p[i];
            const uint32_t d0 = before[i + 1];
            // The oracle gets pattern and source even for classes whose run did not receive them;
            // their codes give the same result for any value of the unused operand.
            const uint32_t want = (oracle(r, pat.p[pi], src.p[i], d0) & m) | (d0 & ~m);
            ASSERT_EQ(dst[i], want) << "row " << r << (clip ? " RunClip" : " Run") << " n " << n << " period "
                                    << pc.period << " phase " << pc.phase << " word " << i;
          }
        }
      }
    }
  }
}

}  // namespace
