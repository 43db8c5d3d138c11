// Halftone screens: known answers, a per-pixel oracle over random arrays for
// cells, spans, ramps and the uniformity test, reclaim, and read-only arrays.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/dl/dlscreen.h"
#include "tests/core/dl/dl_fixture.h"
#include "tests/core/dl/screen_rules.h"

namespace {

class ScreenTest : public MemoryTest {};

using namespace screen_rules;

TEST_F(ScreenTest, KnownAnswers) {
  // Mapped kind, depth 2, invert clear: 100 over thresholds 100, 110 and 140.
  {
    uint8_t t[3] = {100, 110, 140};
    // At depth 2 an unreached threshold gives 3 minus the map entry at threshold minus value. The
    // differences here are 0, 10 and 40, so the expected 3, 2 and 0 need map entries of 0, 1 and
    // 3.
    DLScreen* s = DLScreenCreateMapped(&ctx_, 0, DLScreenLevelMap2, t, 3, 1, 2);
    DLScreenInstance* in = s->getInstance(s, 2, 32, 0);
    uint8_t v[3] = {100, 100, 100};
    uint32_t out = 0;
    ASSERT_EQ(in->span(in, s, v, &out, 0, 0, 1, nullptr, 3), 0);
    EXPECT_EQ(PixelOf(&out, 0, 2), 3u);
    EXPECT_EQ(PixelOf(&out, 1, 2), 2u);
    EXPECT_EQ(PixelOf(&out, 2, 2), 0u);
    CoreRefRelease(s);
  }
  // Levels kind, depth 4, thresholds 16, 32, ..., 240: 40 reaches two.
  {
    uint8_t t[15];
    for (int i = 0; i < 15; ++i) t[i] = uint8_t(16 * (i + 1));
    DLScreen* s = DLScreenCreateLevels(&ctx_, 0, t, 1, 1, 15);
    DLScreenInstance* in = s->getInstance(s, 4, 32, 0);
    uint8_t v = 40;
    uint32_t out = 0;
    in->span(in, s, &v, &out, 0, 0, 1, nullptr, 1);
    EXPECT_EQ(PixelOf(&out, 0, 4), 2u);
    CoreRefRelease(s);
  }
  // Ramp rounding: just below one half gives level 0, one half level 1.
  {
    uint8_t t[1] = {1};  // reached by every value from 1 (invert clear)
    DLScreen* s = DLScreenCreateThreshold(&ctx_, 1, 1, 0, t, 0);
    DLScreenInstance* in = s->getInstance(s, 1, 32, 0);
    uint32_t out = 0;
    // Ramp values are 16.16 and rounding adds 32768: 32767 becomes 65535, which shifts down to 0,
    // while 32768 becomes 65536, which shifts down to 1.
    in->ramp(in, s, &out, 0, 0, 1, 32767, 0);
    EXPECT_EQ(PixelOf(&out, 0, 1), 0u);
    in->ramp(in, s, &out, 0, 0, 1, 32768, 0);
    EXPECT_EQ(PixelOf(&out, 0, 1), 1u);
    CoreRefRelease(s);
  }
  // Compact and full forms.
  {
    std::vector<uint8_t> small(16), large(256);
    for (int i = 0; i < 16; ++i) small[i] = uint8_t(1 + i * 15);
    // Setting the low bit keeps zero out of the array, because creation raises a zero threshold to
    // 1 in place.
    for (int i = 0; i < 256; ++i) large[i] = uint8_t(i | 1);
    DLScreen* a = DLScreenCreateThreshold(&ctx_, 4, 4, 0, small.data(), 0);
    DLScreen* b = DLScreenCreateThreshold(&ctx_, 16, 16, 0, large.data(), 0);
    int32_t compact = -1;
    EXPECT_EQ(DLScreenInstanceCellCount(a->getInstance(a, 1, 32, 1), &compact), 15);
    EXPECT_EQ(compact, 1);
    EXPECT_EQ(DLScreenInstanceCellCount(b->getInstance(b, 1, 32, 1), &compact), 256);
    EXPECT_EQ(compact, 0);
    // At depth 1, 0 and 255 are uniform without a cell fetch.
    DLScreenInstance* in = b->getInstance(b, 1, 32, 1);
    // An unchanged clock after both tests is the evidence that neither of them fetched a cell.
    const uint32_t clock = DLScreenCellClock;
    const uint8_t zero = 0, full = 255;
    EXPECT_EQ(in->test(in, &zero, 1), 0u);
    EXPECT_EQ(in->test(in, &full, 1), 1u);
    EXPECT_EQ(DLScreenCellClock, clock);
    // The same key gives the same instance; another invert flag a new head.
    EXPECT_EQ(b->getInstance(b, 1, 32, 1), in);
    DLScreenInstance* other = b->getInstance(b, 1, 32, 0);
    EXPECT_NE(other, in);
    // A new instance is linked in front of the older ones, so the one for invert 1 now follows it.
    EXPECT_EQ(b->instances, other);
    EXPECT_EQ(other->next, in);
    CoreRefRelease(a);
    CoreRefRelease(b);
  }
  // A span from x = 5 keeps pixels 0-4 of the first word and zeroes the rest.
  {
    uint8_t t[1] = {200};
    DLScreen* s = DLScreenCreateThreshold(&ctx_, 1, 1, 0, t, 0);
    DLScreenInstance* in = s->getInstance(s, 1, 32, 0);
    uint32_t out[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint8_t v[3] = {0, 0, 0};
    in->span(in, s, v, out, 5, 0, 1, nullptr, 3);
    // Five kept one bits at the top give 0xF8000000. The run ends at pixel 7, so the second word
    // must not be touched at all.
    EXPECT_EQ(out[0], 0xF8000000u);
    EXPECT_EQ(out[1], 0xFFFFFFFFu);
    CoreRefRelease(s);
  }
}

TEST_F(ScreenTest, ReclaimKeepsTheMostRecentCells) {
  struct Case {
    // The kept counts fit a rule of half the cells but at least four at level 1 (10 keeps 5, 6
    // keeps 4 rather than 3, 4 loses none), and of two cells at level 2.
    int level, built, kept;
  } cases[] = {{1, 10, 5}, {1, 6, 4}, {1, 4, 4}, {2, 10, 2}};
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i | 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " built " << c.built);
    DLScreen* s = DLScreenCreateThreshold(&ctx_, 16, 16, 0, t.data(), 0);
    DLScreenInstance* in = s->getInstance(s, 1, 32, 1);
    const size_t size = size_t(in->rowBytes) * in->height;
    std::vector<DLScreenCell*> cells;
    std::vector<void*> data;
    std::vector<std::vector<uint8_t>> bytes;
    for (int l = 1; l <= c.built; ++l) {
      DLScreenCell* cell = in->getCell(in, s, l);
      ASSERT_NE(cell->data, nullptr);
      cells.push_back(cell);
      // The pointer is kept to show that a surviving cell was not rebuilt, and the copied bytes to
      // show that a dropped one is rebuilt alike; the old pointer of a dropped cell is never read
      // through.
      data.push_back(cell->data);
      const uint8_t* p = static_cast<const uint8_t*>(cell->data);
      bytes.emplace_back(p, p + size);
    }
    const int32_t freed = s->reclaim(s, c.level);
    // The return value is the number of bytes given back: for ten built and five kept, five cells
    // of rowBytes times height.
    EXPECT_EQ(freed, (c.built - c.kept) * in->rowBytes * in->height);
    // Dropped cells are the oldest (fetched first): their data is gone, and a
    // later fetch builds the same bytes again. The kept ones are untouched.
    const int dropped = c.built - c.kept;
    // All cells are looked at before the first is fetched again, because getCell fills in missing
    // data and would hide what reclaim dropped.
    for (int l = 1; l <= c.built; ++l) {
      SCOPED_TRACE(testing::Message() << "cell " << l);
      EXPECT_EQ(cells[l - 1]->data == nullptr, l <= dropped);
    }
    for (int l = 1; l <= c.built; ++l) {
      SCOPED_TRACE(testing::Message() << "cell " << l);
      DLScreenCell* cell = in->getCell(in, s, l);
      // Reclaim takes only a cell's data. The cell record stays, so pointers to it remain good
      // until the screen is released.
      EXPECT_EQ(cell, cells[l - 1]);
      ASSERT_NE(cell->data, nullptr);
      if (l > dropped) {
        EXPECT_EQ(cell->data, data[l - 1]) << "a kept cell is not built again";
      }
      const uint8_t* p = static_cast<const uint8_t*>(cell->data);
      EXPECT_EQ(std::vector<uint8_t>(p, p + size), bytes[l - 1]);
      // Repeated fetches leave the count at 1, so a caller of getCell has no reference to give
      // back.
      EXPECT_EQ(cell->header.refCount, 1);
    }
    CoreRefRelease(s);
  }
  // Which cells stay: the most recently fetched.
  DLScreen* s = DLScreenCreateThreshold(&ctx_, 16, 16, 0, t.data(), 0);
  DLScreenInstance* in = s->getInstance(s, 1, 32, 1);
  std::vector<DLScreenCell*> cells;
  // Each level is fetched once and in order, so age follows the level number and 6 to 10 are the
  // recent half.
  for (int l = 1; l <= 10; ++l) cells.push_back(in->getCell(in, s, l));
  s->reclaim(s, 1);
  for (int l = 1; l <= 10; ++l) EXPECT_EQ(cells[l - 1]->data != nullptr, l > 5) << "level " << l;
  CoreRefRelease(s);
}

TEST_F(ScreenTest, ListHeadMovesWhenTheHeadIsDestroyed) {
  uint8_t t[1] = {9};
  DLScreen* head = nullptr;
  DLScreen* a = DLScreenCreateThreshold(&ctx_, 1, 1, 0, t, 0);
  DLScreen* b = DLScreenCreateThreshold(&ctx_, 1, 1, 0, t, 0);
  EXPECT_GT(b->id, a->id);
  head = DLScreenListAdd(a, head);
  head = DLScreenListAdd(b, head);
  // Adding a listed screen returns the head as it was; a is neither moved to the front nor linked
  // twice.
  EXPECT_EQ(DLScreenListAdd(a, head), b);  // already listed
  // Destruction can correct the test's own head variable only through this pointer, so it has to
  // be set before the releases below.
  a->listHead = b->listHead = &head;
  // Two screens over equal arrays compare as 0 even though their ids differ.
  EXPECT_EQ(a->compare(a, b), 0);
  // One release destroys b although it is listed, so the list holds no reference of its own.
  CoreRefRelease(b);
  EXPECT_EQ(head, a);
  CoreRefRelease(a);
  EXPECT_EQ(head, nullptr);
}

// Every cell, span, ramp and test answer of random screens against the rules.
TEST_F(ScreenTest, OracleOverRandomArrays) {
  // The seed is fixed and the generator's output is laid down by the C++ standard, so a failure
  // comes back with the same arrays. Adding or moving an rng() call changes everything drawn after
  // it.
  std::mt19937 rng(1234);
  enum { kThreshold, kMapped, kLevels };
  for (int kind : {kThreshold, kMapped, kLevels}) {
    for (int depth : {1, 2, 4}) {
      // Only the threshold kind runs at depth 1; the level maps and threshold counts used below
      // are for depths 2 and 4.
      if (kind != kThreshold && depth == 1) continue;
      for (int invert : {0, 1}) {
        for (int trial = 0; trial < 3; ++trial) {
          // Widths are odd from 1 to 9 and heights odd from 1 to 7. An odd width above 1 does not
          // divide a word's pixel count, so repeats of the array start at varying bit positions.
          Geometry g{1 + 2 * int(rng() % 5), 1 + 2 * int(rng() % 4), 0};
          if (trial == 2) g = {2, 2, 0};  // small: compact form at depth 1
          // A phase equal to the width is included; it is a full turn and must act like 0. The
          // other two kinds take no phase.
          if (kind == kThreshold) g.phase = int(rng() % (g.w + 1));
          // A levels screen has one threshold for each step above 0, so 3 at depth 2 and 15 at
          // depth 4, stored together for each pixel.
          const int count = depth == 2 ? 3 : 15;
          std::vector<uint8_t> t(size_t(g.w) * g.h * (kind == kLevels ? count : 1));
          for (auto& b : t) b = uint8_t(1 + rng() % 255);
          if (kind == kLevels)
            for (size_t i = 0; i < t.size(); i += count) std::sort(t.begin() + i, t.begin() + i + count);
          const uint8_t* map = depth == 2 ? DLScreenLevelMap2 : DLScreenLevelMap4;
          DLScreen* s = kind == kThreshold ? DLScreenCreateThreshold(&ctx_, g.w, g.h, g.phase, t.data(), 0)
                        : kind == kMapped  ? DLScreenCreateMapped(&ctx_, 0, map, t.data(), g.w, g.h, depth)
                                           : DLScreenCreateLevels(&ctx_, 0, t.data(), g.w, g.h, count);
          ASSERT_NE(s, nullptr);
          auto rule = [&](int64_t x, int64_t y, int v) {
            return kind == kThreshold ? ThresholdRule(t, g, depth, invert, x, y, v)
                   : kind == kMapped  ? MappedRule(t, map, g, depth, invert, x, y, v)
                                      : LevelsRule(t, count, g, depth, invert, x, y, v);
          };
          DLScreenInstance* in = s->getInstance(s, depth, 32, invert);
          ASSERT_NE(in, nullptr);
          SCOPED_TRACE(testing::Message() << "kind " << kind << " depth " << depth << " invert " << invert << " "
                                          << g.w << "x" << g.h << " phase " << g.phase);
          for (int v = 0; v < 256; ++v) {
            const uint8_t vv = uint8_t(v);
            // The answer is either the one level that the whole cell takes at this value or
            // DL_SCREEN_MIXED.
            const uint32_t code = in->test(in, &vv, 1);
            DLScreenCell* cell = in->getCell(in, s, v);
            const bool mixed = code == DL_SCREEN_MIXED;
            // A cell may go without data only when its level is uniform, as a mixed one has to be
            // read pixel by pixel.
            if (!cell->data) {
              ASSERT_FALSE(mixed) << "a mixed level without a cell, v " << v;
              continue;
            }
            const uint32_t* data = static_cast<const uint32_t*>(cell->data);
            // The bounds are the instance's own and need not equal the array's size; the rule
            // wraps its coordinates, so it covers either.
            for (int y = 0; y < in->height; ++y)
              for (int x = 0; x < in->width; ++x) {
                const uint32_t px = PixelOf(data + y * in->rowBytes / 4, x, depth);
                ASSERT_EQ(px, rule(x, y, v)) << "cell v " << v << " at " << x << "," << y;
                if (!mixed) {
                  ASSERT_EQ(px, code) << "uniform code disagrees with the cell, v " << v;
                }
              }
          }
          // Spans and ramps at arbitrary non-negative positions.
          for (int k = 0; k < 20; ++k) {
            const int64_t x = rng() % 1000, y = rng() % 1000;
            const int n = 1 + int(rng() % 70);
            std::vector<uint8_t> vals(n);
            for (auto& b : vals) b = uint8_t(rng());
            // At most 7 leading and 70 run pixels at 8 to a word need 10 words, so 24 is ample.
            // The filler pattern makes a lost leading pixel or an uncleared tail visible.
            std::vector<uint32_t> out(24, 0xA5A5A5A5u);
            const int ppw = 32 / depth;
            const uint32_t before = out[0];
            ASSERT_EQ(in->span(in, s, vals.data(), out.data(), int32_t(x), int32_t(y), 1, nullptr, n), 0);
            // Output begins at the word that contains x, not at x itself: x 37 at depth 4 starts
            // at pixel 5 of the first word.
            const int64_t pos = x % ppw;
            for (int64_t i = 0; i < pos; ++i) ASSERT_EQ(PixelOf(out.data(), i, depth), PixelOf(&before, i, depth));
            for (int i = 0; i < n; ++i) ASSERT_EQ(PixelOf(out.data(), pos + i, depth), rule(x + i, y, vals[i]));
            // Stops at the next word boundary, so nothing is checked here when the run ends
            // exactly on one.
            for (int64_t i = pos + n; i % ppw; ++i) ASSERT_EQ(PixelOf(out.data(), i, depth), 0u);
            // The start lies within 0 to 255 and the step between -2 and just under 2 levels a
            // pixel, so a run can leave the range at either end and meet the clamp in RampLevel.
            const int32_t start = int32_t(rng() % (256 << 16)), step = int32_t(rng() % 0x40000) - 0x20000;
            std::fill(out.begin(), out.end(), 0u);
            in->ramp(in, s, out.data(), int32_t(x), int32_t(y), n, start, step);
            for (int i = 0; i < n; ++i) {
              const int level = RampLevel(int64_t(start) + int64_t(i) * step);
              ASSERT_EQ(PixelOf(out.data(), pos + i, depth), rule(x + i, y, level)) << "ramp pixel " << i;
            }
          }
          CoreRefRelease(s);
        }
      }
    }
  }
}

// Long spans (several chunks, whole words between partial ones) read at a
// value step and stepped by a scale, against the rules: every pixel, the
// pixels before x kept, zeros after the run in its last word.
TEST_F(ScreenTest, LongSteppedAndScaledSpansFollowTheRules) {
  std::mt19937 rng(4321);
  enum { kThreshold, kMapped, kLevels };
  struct Case {
    int kind, depth, invert, valueStep;
    DLScaleStep scale;  // perSource 0: no step record
  };
  const Case cases[] = {
      {kThreshold, 1, 0, 1, {0, 0, 0}},  {kThreshold, 1, 1, 4, {0, 0, 0}}, {kThreshold, 2, 0, 3, {0, 0, 0}},
      {kThreshold, 4, 1, 1, {5, 7, 3}},  {kThreshold, 1, 0, 4, {2, 3, 3}}, {kThreshold, 1, 0, 1, {9, 10, 4}},
      {kMapped, 2, 0, 4, {0, 0, 0}},     {kMapped, 4, 1, 1, {3, 5, 2}},    {kMapped, 4, 0, 3, {0, 0, 0}},
      {kLevels, 2, 1, 1, {0, 0, 0}},     {kLevels, 4, 0, 4, {1, 4, 1}},    {kLevels, 4, 1, 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Widths run from 37 to 126 and a phase can reach 49, so it may exceed the width; the rule
    // reduces it modulo the width.
    Geometry g{37 + int(rng() % 90), 1 + int(rng() % 40), c.kind == kThreshold ? int(rng() % 50) : 0};
    const int count = c.depth == 2 ? 3 : 15;
    std::vector<uint8_t> t(size_t(g.w) * g.h * (c.kind == kLevels ? count : 1));
    for (auto& b : t) b = uint8_t(1 + rng() % 255);
    if (c.kind == kLevels)
      for (size_t i = 0; i < t.size(); i += count) std::sort(t.begin() + i, t.begin() + i + count);
    const uint8_t* map = c.depth == 2 ? DLScreenLevelMap2 : DLScreenLevelMap4;
    DLScreen* s = c.kind == kThreshold ? DLScreenCreateThreshold(&ctx_, g.w, g.h, g.phase, t.data(), 0)
                  : c.kind == kMapped  ? DLScreenCreateMapped(&ctx_, 0, map, t.data(), g.w, g.h, c.depth)
                                       : DLScreenCreateLevels(&ctx_, 0, t.data(), g.w, g.h, count);
    ASSERT_NE(s, nullptr);
    DLScreenInstance* in = s->getInstance(s, c.depth, 32, c.invert);
    ASSERT_NE(in, nullptr);
    auto rule = [&](int64_t x, int64_t y, int v) {
      return c.kind == kThreshold ? ThresholdRule(t, g, c.depth, c.invert, x, y, v)
             : c.kind == kMapped  ? MappedRule(t, map, g, c.depth, c.invert, x, y, v)
                                  : LevelsRule(t, count, g, c.depth, c.invert, x, y, v);
    };
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " depth " << c.depth << " invert " << c.invert
                                      << " step " << c.valueStep << " scale " << c.scale.perSource << "/"
                                      << c.scale.perTarget << " trial " << k);
      const int64_t x = rng() % 3000, y = rng() % 3000;
      // The first trial is a single pixel, and the second, with its values all 200, is a constant
      // run.
      const int n = k == 0 ? 1 : 1 + int(rng() % 2500);
      // A pixel moves on by at most one sample, so the last index read below is no more than (n -
      // 1) * valueStep and stays inside.
      std::vector<uint8_t> vals(size_t(n) * c.valueStep + 8);
      for (auto& b : vals) b = k == 1 ? 200 : uint8_t(rng());
      const int ppw = 32 / c.depth;
      std::vector<uint32_t> out(size_t(n) / ppw + 4, 0x5AC35AC3u);
      const uint32_t before = out[0];
      // The span gets a fresh copy in each trial, which also lets the check at the end compare it
      // with the untouched original.
      DLScaleStep step = c.scale;
      ASSERT_EQ(in->span(in, s, vals.data(), out.data(), int32_t(x), int32_t(y), c.valueStep,
                         c.scale.perSource ? &step : nullptr, n),
                0);
      const int64_t pos = x % ppw;
      for (int64_t i = 0; i < pos; ++i) ASSERT_EQ(PixelOf(out.data(), i, c.depth), PixelOf(&before, i, c.depth));
      // The scale's rule: a pixel takes the current sample; the remainder
      // drops by perTarget per pixel and, at or below zero, moves to the
      // next sample and gains perSource.
      const bool scaled = c.scale.perSource && c.scale.perSource != c.scale.perTarget;
      int32_t remain = c.scale.remain;
      size_t sample = 0;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(PixelOf(out.data(), pos + i, c.depth), rule(x + i, y, vals[sample * c.valueStep])) << "pixel " << i;
        if (!scaled) {
          // With perSource 3, perTarget 2 and remain 3, remain goes 1, then -1 raised to 2, then 0
          // raised to 3, so pixels 0 to 3 take samples 0, 0, 1 and 2.
          ++sample;
        } else if ((remain -= c.scale.perTarget) <= 0) {
          remain += c.scale.perSource;
          ++sample;
        }
      }
      for (int64_t i = pos + n; i % ppw; ++i) ASSERT_EQ(PixelOf(out.data(), i, c.depth), 0u);
      EXPECT_EQ(step.remain, c.scale.remain) << "the caller's step record is left as it was";
    }
    CoreRefRelease(s);
  }
}

TEST_F(ScreenTest, ReadOnlyArraysAreNeverWritten) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Protection works on whole pages, so the array gets a mapping of its own rather than a place on
  // the heap, where neighbours would become read-only too.
  void* page = mmap(nullptr, size_t(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  uint8_t* bytes = static_cast<uint8_t*>(page);
  // The 15 x 17 screen uses exactly these 255 thresholds, 1 to 255, with no zero that creation
  // would have to raise.
  for (int i = 0; i < 255; ++i) bytes[i] = uint8_t(i + 1);
  // From here a write to the array ends the process with a memory fault, so reaching the end of
  // the test is itself the main check.
  ASSERT_EQ(mprotect(page, size_t(pageSize), PROT_READ), 0);
  DLScreen* s = DLScreenCreateThreshold(&ctx_, 15, 17, 3, bytes, 0);
  ASSERT_NE(s, nullptr);
  for (int invert : {0, 1}) {
    DLScreenInstance* in = s->getInstance(s, 1, 32, invert);
    ASSERT_NE(in->getCell(in, s, 128)->data, nullptr);
    uint32_t out[4] = {};
    // Only the first value is 128; the other 39 are zero.
    const uint8_t v[40] = {128};
    EXPECT_EQ(in->span(in, s, v, out, 3, 9, 1, nullptr, 40), 0);
  }
  // The screen goes before the mapping, so it cannot be left holding an array that is no longer
  // there.
  CoreRefRelease(s);
  munmap(page, size_t(pageSize));

  uint8_t writable[4] = {5, 0, 7, 0};
  s = DLScreenCreateThreshold(&ctx_, 2, 2, 0, writable, 0);
  // Zero thresholds are raised to 1 in the caller's own array, not in a copy. By the rule a zero
  // would be reached even by value 0, and white and black could no longer both be uniform.
  EXPECT_EQ(writable[1], 1);
  EXPECT_EQ(writable[3], 1);
  CoreRefRelease(s);
}

}  // namespace
