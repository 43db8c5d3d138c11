// The font service layer with counting technologies: registry, handle pool,
// selection and forwarding.
#include <gtest/gtest.h>

#include <vector>

#include "core/fonts/frs.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace {

struct Counts {
  int install = 0, close = 0, glyph = 0, glyphEx = 0, leave = 0, setFont = 0, find = 0, download = 0, freeFont = 0;
  int32_t installStatus = 0, findStatus = 0, downloadStatus = 0;
};
Counts counts[2];

// Two technologies over the same counting entries: technology T counts into counts[T].
template <int T>
FRSRipMethods Methods() {
  FRSRipMethods m{};
  // Writes 7 so that a test can tell a value set by the technology from one set by the layer
  // itself; out may be null.
  m.install = [](PDIState*, void*, void*, int32_t* out) {
    ++counts[T].install;
    if (out) *out = 7;
    return counts[T].installStatus;
  };
  m.close = [](PDIState*) { ++counts[T].close; };
  m.glyph = [](PDIState*, int32_t code, PDIGlyph**, float* adv, int32_t*) {
    ++counts[T].glyph;
    // The advance echoes the code and the result is the technology number, so one call shows both
    // what was forwarded and to whom.
    adv[0] = float(code);
    return int32_t(T);
  };
  m.glyphEx = [](PDIState*, int32_t, PDIGlyph**, float*, int32_t*, int32_t extra) {
    ++counts[T].glyphEx;
    return extra;
  };
  m.leave = [](PDIState*) { ++counts[T].leave; };
  m.setFont = [](PDIState*, void*, const PDIMatrix* m1, const PDIMatrix*, int32_t, int32_t, int32_t) {
    ++counts[T].setFont;
    // Returning the first matrix's a proves that this matrix arrived: {3, 0, 0, 3, ...} gives 3.
    return int32_t(m1->a);
  };
  m.findFont = [](PDIState*, void*, void** font, void* data, void*) {
    ++counts[T].find;
    *font = data;
    return counts[T].findStatus;
  };
  m.downloadFont = [](PDIState*, void*, const char*, int32_t) {
    ++counts[T].download;
    return counts[T].downloadStatus;
  };
  m.freeFont = [](PDIState*, void*) {
    ++counts[T].freeFont;
    return int32_t(0);
  };
  return m;
}

class FrsTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    // The counters outlive a test, and so do the preset statuses in them; a leftover findStatus
    // would change how the next test's fonts are routed.
    counts[0] = counts[1] = Counts{};
    ASSERT_EQ(FRSinit(), 0);
  }
  void TearDown() override {
    // Some tests have already called FRSterm, so it must also cope with an emptied registry.
    FRSterm(state_);
    PdiTest::TearDown();
  }
  FRSRipMethods a_ = Methods<0>(), b_ = Methods<1>();
};

TEST_F(FrsTest, SameIdTwiceChangesNothing) {
  int32_t out = -1;
  ASSERT_EQ(FRSinstallrip(state_, 11, &a_, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(FRSinstallrip(state_, 11, &b_, nullptr, nullptr, &out), 0);
  // The repeated id succeeds without calling b_, and out becomes 0 instead of the technology's 7.
  EXPECT_EQ(out, 0);
  EXPECT_EQ(FRSInstalledCount(), 1);
  EXPECT_EQ(counts[0].install, 1);
  EXPECT_EQ(counts[1].install, 0);
}

TEST_F(FrsTest, FailedInstallIsNotCountedAndFifthIsRefused) {
  counts[0].installStatus = 11;
  // The technology's own status comes back unchanged, and id 1 stays free: the loop below installs
  // it again.
  EXPECT_EQ(FRSinstallrip(state_, 1, &a_, nullptr, nullptr, nullptr), 11);
  EXPECT_EQ(FRSInstalledCount(), 0);
  counts[0].installStatus = 0;
  for (int id = 1; id <= 4; ++id) ASSERT_EQ(FRSinstallrip(state_, id, &a_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(FRSinstallrip(state_, 5, &b_, nullptr, nullptr, nullptr), FRS_E_EXHAUSTED);
  EXPECT_EQ(FRSInstalledCount(), 4);
  EXPECT_EQ(counts[1].install, 0);
  FRSterm(state_);
  // One close for each successful install; the failed first attempt gets none.
  EXPECT_EQ(counts[0].close, 4);
  EXPECT_EQ(FRSInstalledCount(), 0);
}

TEST_F(FrsTest, PoolOfThreeThousandHandles) {
  ASSERT_EQ(FRSinstallrip(state_, 11, &a_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(FRSFreeHandleCount(), FRS_HANDLE_COUNT);
  std::vector<FRSFont*> held;
  int marker = 0;
  for (int i = 0; i < FRS_HANDLE_COUNT; ++i) {
    FRSFont* h = nullptr;
    ASSERT_EQ(FRSpclfindfont(state_, nullptr, &h, &marker, nullptr), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->font, &marker);
    held.push_back(h);
  }
  FRSFont* h = nullptr;
  EXPECT_EQ(FRSpclfindfont(state_, nullptr, &h, &marker, nullptr), FRS_E_EXHAUSTED);
  EXPECT_EQ(h, nullptr);
  // The extra request never reached the technology: the pool is checked before findFont is called.
  EXPECT_EQ(counts[0].find, FRS_HANDLE_COUNT);
  EXPECT_EQ(FRSfreefont(state_, held.back()), 0);
  EXPECT_EQ(counts[0].freeFont, 1);
  EXPECT_EQ(FRSpclfindfont(state_, nullptr, &h, &marker, nullptr), 0);
  // The handle just freed is the only one available, so the next find must return it.
  EXPECT_EQ(h, held.back());
  FRSterm(state_);
  // FRSterm takes back handles that are still held.
  EXPECT_EQ(FRSFreeHandleCount(), FRS_HANDLE_COUNT);
  EXPECT_EQ(FRSInstalledCount(), 0);
}

TEST_F(FrsTest, NullHandleAndRefusingTechnologies) {
  EXPECT_EQ(FRSfreefont(state_, nullptr), 5);
  ASSERT_EQ(FRSinstallrip(state_, 11, &a_, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(FRSinstallrip(state_, 12, &b_, nullptr, nullptr, nullptr), 0);
  counts[0].findStatus = 5;
  counts[1].findStatus = 27;
  FRSFont* h = nullptr;
  // Status 5 passes the request on to the next technology, whose 27 is what the caller gets.
  EXPECT_EQ(FRSpclfindfont(state_, nullptr, &h, nullptr, nullptr), 27);
  EXPECT_EQ(FRSFreeHandleCount(), FRS_HANDLE_COUNT);
  // Download: tried in order until one takes the font.
  counts[0].downloadStatus = 5;
  EXPECT_EQ(FRSsetdlfont(state_, nullptr, "n", 9), 0);
  EXPECT_EQ(counts[0].download, 1);
  EXPECT_EQ(counts[1].download, 1);
}

TEST_F(FrsTest, SelectionForwardsAndLeavesOnlyOnChange) {
  ASSERT_EQ(FRSinstallrip(state_, 11, &a_, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(FRSinstallrip(state_, 12, &b_, nullptr, nullptr, nullptr), 0);
  counts[0].findStatus = 5;  // the first font goes to technology 1
  FRSFont *f1 = nullptr, *f2 = nullptr, *f3 = nullptr;
  ASSERT_EQ(FRSpclfindfont(state_, nullptr, &f1, nullptr, nullptr), 0);
  counts[0].findStatus = 0;
  ASSERT_EQ(FRSpclfindfont(state_, nullptr, &f2, nullptr, nullptr), 0);
  ASSERT_EQ(FRSpclfindfont(state_, nullptr, &f3, nullptr, nullptr), 0);
  EXPECT_EQ(f1->technology, 1);
  EXPECT_EQ(f2->technology, 0);
  const PDIMatrix m{3, 0, 0, 3, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(FRSsetDirBoldOblFont(state_, f2, &m, &id, 0, 0, 0), 3);
  EXPECT_EQ(FRSsetDirBoldOblFont(state_, f3, &m, &id, 0, 0, 0), 3);
  EXPECT_EQ(counts[0].leave, 0);  // two fonts of one technology
  float adv[2] = {};
  EXPECT_EQ(FRSgetglyph(state_, 65, nullptr, adv, nullptr), 0);
  EXPECT_EQ(adv[0], 65.0f);
  EXPECT_EQ(FRSsetDirBoldOblFont(state_, f1, &m, &id, 0, 0, 0), 3);
  // Going from f3 to f1 changes technology from 0 to 1, so technology 0 is left once.
  EXPECT_EQ(counts[0].leave, 1);
  EXPECT_EQ(FRSgetglyph(state_, 66, nullptr, adv, nullptr), 1);
  EXPECT_EQ(FRSgetglyphEx(state_, 66, nullptr, adv, nullptr, 9), 9);
  EXPECT_EQ(counts[1].glyph, 1);
  EXPECT_EQ(counts[1].glyphEx, 1);
  // Freeing keeps the selected technology active.
  EXPECT_EQ(FRSfreefont(state_, f2), 0);
  EXPECT_EQ(FRSgetglyph(state_, 66, nullptr, adv, nullptr), 1);
}

TEST_F(FrsTest, AllocationWrappersUseTheMemoryContext) {
  void* p = FRSalloc(state_, 100, "t", 1);
  ASSERT_NE(p, nullptr);
  // The block header lies directly before the returned address, hence index -1.
  EXPECT_EQ(reinterpret_cast<PMBlockHeader*>(p)[-1].owner, &ctx_);
  p = FRSrealloc(state_, p, 5000, "t");
  ASSERT_NE(p, nullptr);
  CoreFree(p);
}

}  // namespace
