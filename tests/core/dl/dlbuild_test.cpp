// The display-list recorder: byte layout, blocks, budget, merges, replay.
#include "core/dl/dlbuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/core/dl/dl_fixture.h"
#include "tests/core/dl/logging_device.h"

namespace {

DLBuild* B(DLDevice* d) { return reinterpret_cast<DLBuild*>(d); }

struct Entry {
  int16_t opcode;
  uint16_t size;
  std::vector<uint8_t> bytes;  // whole entry
  int block;
  int offset;
};

// Walks the list as it lies in memory: every entry, links included.
std::vector<Entry> Entries(DLDevice* rec) {
  std::vector<Entry> out;
  DLBuild* b = B(rec);
  int blockNo = 0;
  for (DLBlock* k = b->firstBlock; k; k = k->next, ++blockNo) {
    uint8_t* e = k->entries;
    // writePos lies in the last block, so this condition ends the walk there. An earlier block is
    // left through its link entry, opcode 0, for which four bytes are kept and the size field is
    // not used to step on.
    while (e != b->writePos) {
      Entry x;
      std::memcpy(&x.opcode, e, 2);
      std::memcpy(&x.size, e + 2, 2);
      x.block = blockNo;
      x.offset = (int)(e - k->entries);
      x.bytes.assign(e, e + (x.opcode == 0 ? 4 : x.size));
      out.push_back(x);
      if (x.opcode == 0) break;
      e += x.size;
    }
  }
  return out;
}

// Builds the expected bytes low byte first, the order of the list in memory: 128 becomes 80 00 00
// 00 and -1 becomes four FF bytes. The cast to unsigned makes the shift of a negative value well
// defined.
std::vector<uint8_t> Le32(std::initializer_list<int32_t> v) {
  std::vector<uint8_t> out;
  for (int32_t x : v)
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)((uint32_t)x >> (8 * i)));
  return out;
}

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A counted stand-in for screens, patterns, halftones, bitmaps and masks.
struct Obj {
  CoreRefObject base;
  int* destroyed;
};
void ObjDestroy(void* o, void*, void*, void*) { ++*static_cast<Obj*>(o)->destroyed; }
int spacesDestroyed;
void SpaceDestroy(void*, void*, void*, void*) { ++spacesDestroyed; }

class Recorder : public MemoryTest {
 protected:
  DLDevice* Make(int32_t budget = -1, int32_t top = 0, int32_t height = 128,
                 DLColorFormat format = 0x301C7) {
    DLDevice* r = DLBuildCreate(nullptr, format, &ctx_, budget, top, height);
    EXPECT_NE(r, nullptr);
    return r;
  }
};

// Each entry starts with a 16-bit opcode and a 16-bit size that includes this header. A rectangle
// is 4 + 4 × 4 = 20 bytes. The nine-row run has eight steps, from row 128 to 135, so one byte per
// carry array, padded with zeros to four: 4 + 6 × 4 + 4 + 4 = 36. The padding has to be zero for
// the comparison to hold.
TEST_F(Recorder, EntriesByteForByte) {
  DLDevice* r = Make();
  EXPECT_EQ(B(r)->bytesLeft, 620);
  EXPECT_EQ(r->operations.DLQueryStats(r, 1), 624);
  ASSERT_EQ(r->operations.DLFillRect(r, 1, 2, 3, 4), DL_OK);
  ASSERT_EQ(r->operations.DLSetROP(r, 0x5A), DL_OK);
  const uint8_t left[1] = {0xA5}, right[1] = {0x01};
  ASSERT_EQ(r->operations.DLFillTrapezoids(r, 128, 10, 20, 9, 1, -1, left, right), DL_OK);
  const std::vector<Entry> e = Entries(r);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].bytes, Cat({{13, 0, 20, 0}, Le32({1, 2, 3, 4})}));
  EXPECT_EQ(e[1].bytes, (std::vector<uint8_t>{8, 0, 8, 0, 0x5A, 0, 0, 0}));
  EXPECT_EQ(e[2].bytes, Cat({{17, 0, 36, 0}, Le32({128, 10, 20, 9, 1, -1}), {0xA5, 0, 0, 0},
                             {0x01, 0, 0, 0}}));
  EXPECT_EQ(B(r)->bytesLeft, 620 - 20 - 8 - 36);
  CoreRefRelease(r);
}

TEST_F(Recorder, RunAboveTheOriginKeepsEveryCarryBit) {
  // y = -1, 27 rows: steps from rows -1 to 24 need 5 bytes per array (a
  // truncating modulo would give 4 and a 36-byte entry).
  DLDevice* r = Make(-1, -8, 64);
  // Byte 0 belongs to rows -8 to -1, so row -1 is its top bit, 0x80. The next three bytes cover
  // rows 0 to 23 and the last one starts at row 24, bit 0. Five bytes are padded to eight per
  // array, which gives the 4 + 24 + 2 × 8 = 44 checked below.
  const uint8_t left[5] = {0x80, 0xFF, 0xFF, 0xFF, 0x01};
  const uint8_t right[5] = {0x80, 0x55, 0xAA, 0x0F, 0x01};
  ASSERT_EQ(r->operations.DLFillTrapezoids(r, -1, 0, 100, 27, 0, 0, left, right), DL_OK);
  r->operations.DLEndPage(r);
  std::vector<Entry> e = Entries(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].size, 44);
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  // Every step from -1 to 24 on the left; the right array's pattern.
  std::string l = "L", rr = "R";
  for (int y = -1; y <= 24; ++y) l += std::to_string(y) + ",";
  for (int y = -1; y <= 24; ++y) {
    // The shift rounds down, so row -1 gives byte -1 + 1 = 0 and bit 7, and row 24 gives byte 4
    // and bit 0. A division would send row -1 to the wrong byte.
    const int byte = (y >> 3) + 1, bit = y & 7;
    if (right[byte] >> bit & 1) rr += std::to_string(y) + ",";
  }
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "FillTrapezoids -1 0 100 27 0 0 " + l + " " + rr);
  EXPECT_EQ(log[1], "EndPage");
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, OversizedRunGetsABlockOfItsOwn) {
  DLDevice* r = Make(-1, 0, 3000);
  std::mt19937 rng(7);
  // 3000 rows have 2999 steps, which need 375 bytes an array, padded to 376. The entry takes 4 +
  // 24 + 752 = 780 bytes, more than a standard block holds, so its block is made to measure: 780
  // plus 4 for the link behind it is the 784 in the statistics.
  std::vector<uint8_t> left(375), right(375);
  for (auto& v : left) v = (uint8_t)rng();
  for (auto& v : right) v = (uint8_t)rng();
  ASSERT_EQ(r->operations.DLFillSpan(r, 0, 1, 2), DL_OK);
  ASSERT_EQ(r->operations.DLFillTrapezoids(r, 0, 5, 9000, 3000, 1, 2, left.data(), right.data()),
            DL_OK);
  ASSERT_EQ(r->operations.DLFillSpan(r, 1, 1, 2), DL_OK);
  const std::vector<Entry> e = Entries(r);
  ASSERT_EQ(e.size(), 5u);  // span, link, run, link, span
  EXPECT_EQ(e[1].opcode, 0);
  EXPECT_EQ(e[2].size, 4 + 24 + 376 * 2);
  EXPECT_EQ(e[2].block, 1);
  EXPECT_EQ(e[3].opcode, 0);
  EXPECT_EQ(e[3].offset, 780);  // the link right behind it, inside the block
  EXPECT_EQ(e[4].block, 2);
  EXPECT_EQ(r->operations.DLQueryStats(r, 1), 624 + 784 + 624);

  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  std::string l = "L", rr = "R";
  for (int y = 0; y < 2999; ++y) {
    if (left[y >> 3] >> (y & 7) & 1) l += std::to_string(y) + ",";
    if (right[y >> 3] >> (y & 7) & 1) rr += std::to_string(y) + ",";
  }
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "FillTrapezoids 0 5 9000 3000 1 2 " + l + " " + rr);
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, LinkEntryWhenTheNextEntryNoLongerFits) {
  DLDevice* r = Make();
  // Thirty rectangles use 600 of the 620 bytes. The 31st needs exactly the remaining 20, but 8
  // must stay free, so a link goes in at 600 and the rectangle opens block 1.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(r->operations.DLFillRect(r, i, 0, i, 0), DL_OK);
  const std::vector<Entry> e = Entries(r);
  ASSERT_EQ(e.size(), 32u);
  EXPECT_EQ(e[29].block, 0);
  EXPECT_EQ(e[30].opcode, 0);  // 20 bytes left, 8 kept spare
  EXPECT_EQ(e[30].offset, 600);
  EXPECT_EQ(e[31].block, 1);
  EXPECT_EQ(e[31].offset, 0);
  EXPECT_EQ(r->operations.DLQueryStats(r, 1), 1248);
  EXPECT_EQ(r->operations.DLQueryStats(r, 7), 1248);

  // Replay walks across the link; a consuming replay frees both blocks.
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  // The count is taken after the target exists, so the drop of two is due to the list's blocks
  // alone. A consumed recorder has nothing left to walk, and another replay answers DL_NO_MEMORY
  // instead of passing as an empty list.
  const SIZE_T blocks = KeshHeapBlocksInUse(ctx_.heap);
  EXPECT_EQ(DLBuildReplay(r, t, 1, DLReplayStatus), DL_OK);
  EXPECT_EQ(log.size(), 31u);
  EXPECT_EQ(log[30], "FillRect 30 0 30 0");
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks - 2);
  EXPECT_EQ(B(r)->firstBlock, nullptr);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_NO_MEMORY);  // no blocks left
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, Budget) {
  for (int32_t budget : {1000, -1}) {
    DLDevice* r = Make(budget);
    for (int i = 0; i < 60; ++i) {
      const DLStatus s = r->operations.DLFillRect(r, i, 0, i, 0);
      // The first 30 rectangles share a block of 624 bytes, under the 1000. The next one brings a
      // second block and 1248 bytes, so from index 30 on the status reports the overrun. It is a
      // warning and not a refusal, since the entries are still stored.
      EXPECT_EQ(s, budget == 1000 && i >= 30 ? DL_OVER_BUDGET : DL_OK) << i;
    }
    // Settings that do not report the budget.
    EXPECT_EQ(r->operations.DLSetAlpha(r, 3), DL_OK);
    EXPECT_EQ(r->operations.DLSetKnockout(r, 1), DL_OK);
    EXPECT_EQ(r->operations.DLSetBlendMode(r, 2), DL_OK);
    // The entries are kept.
    int rects = 0;
    for (const Entry& e : Entries(r)) rects += e.opcode == DL_OP_FILL_RECT;
    EXPECT_EQ(rects, 60);
    CoreRefRelease(r);
  }
}

TEST_F(Recorder, RepeatedObjectTypeStoredOnce) {
  DLDevice* r = Make();
  // Matches the 255, 255 a new recorder starts with, so it leaves no entry. The later repeat of
  // (3, 0) is dropped as well, while (3, 1) is stored: both arguments count as the state.
  EXPECT_EQ(r->operations.DLSetObjectType(r, 255, 255), DL_OK);  // the state at creation
  EXPECT_EQ(r->operations.DLSetObjectType(r, 3, 0), DL_OK);
  EXPECT_EQ(r->operations.DLSetObjectType(r, 3, 0), DL_OK);
  EXPECT_EQ(r->operations.DLSetObjectType(r, 3, 1), DL_OK);
  const std::vector<Entry> e = Entries(r);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].bytes, Cat({{30, 0, 12, 0}, Le32({3}), {0, 0, 0, 0}}));
  EXPECT_EQ(e[1].bytes, Cat({{30, 0, 12, 0}, Le32({3}), {1, 0, 0, 0}}));
  CoreRefRelease(r);
}

TEST_F(Recorder, MergeRect) {
  const uint8_t red[4] = {1, 2, 3, 4}, blue[4] = {9, 8, 7, 6};
  struct Case {
    const char* name;
    bool colourFirst;
    int32_t lastY0, lastY1;  // the recorded rectangle's rows
    int32_t x0, y0, x1, y1, mayReplace;
    DLStatus answer;
  };
  // The new rectangle may be merged when both have the same x range and cover the whole band, rows
  // 0 to 127 inclusive; rows outside the band do not matter. Then it is skipped if it may not
  // replace, the old colour is reused if it stands right before the old rectangle, and otherwise
  // the old rectangle gives way. A start at 4 instead of 5, or a last row of 126, is enough for no
  // merge.
  const Case cases[] = {
      {"repaints exactly", true, 0, 127, 5, -3, 9, 200, 0, DL_MERGE_SKIP},
      {"recolour", true, 0, 127, 5, 0, 9, 127, 1, DL_MERGE_RECOLOR},
      {"replace", false, -1, 130, 5, 0, 9, 127, 1, DL_MERGE_APPEND},
      {"other x", true, 0, 127, 4, 0, 9, 127, 1, DL_MERGE_NONE},
      {"last short", true, 1, 127, 5, 0, 9, 127, 1, DL_MERGE_NONE},
      {"new short", true, 0, 127, 5, 0, 9, 126, 1, DL_MERGE_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLDevice* r = Make();
    r->operations.DLSetColor(r, red);
    // The span stands between the colour and the rectangle. It still needs the old colour, so that
    // colour can't be overwritten.
    if (!c.colourFirst) r->operations.DLFillSpan(r, 0, 0, 0);
    r->operations.DLFillRect(r, 5, c.lastY0, 9, c.lastY1);
    EXPECT_EQ(DLBuildMergeRect(r, c.x0, c.y0, c.x1, c.y1, c.mayReplace), c.answer);
    if (c.answer == DL_MERGE_RECOLOR) {
      // The page then records the new colour, which overwrites the old one.
      r->operations.DLSetColor(r, blue);
      const std::vector<Entry> e = Entries(r);
      ASSERT_EQ(e.size(), 2u);
      EXPECT_EQ(e[0].bytes, (std::vector<uint8_t>{3, 0, 8, 0, 9, 8, 7, 6}));
      EXPECT_EQ(e[1].opcode, DL_OP_FILL_RECT);
    }
    if (c.answer == DL_MERGE_APPEND) {
      const std::vector<Entry> e = Entries(r);
      EXPECT_EQ(e.back().opcode, DL_OP_PAD);
      // The dropped rectangle becomes padding of the same 20 bytes, so a walk by entry size still
      // finds what follows.
      EXPECT_EQ(e.back().size, 20);
    }
    CoreRefRelease(r);
  }
  // Nothing to merge with.
  DLDevice* r = Make();
  EXPECT_EQ(DLBuildMergeRect(r, 0, 0, 1, 127, 1), DL_MERGE_NONE);
  CoreRefRelease(r);
}

TEST_F(Recorder, MergeRun) {
  // Band rows 0..127. Old run: straight right edge at 50; new run likewise.
  uint8_t none[16] = {};
  uint8_t all[16];
  std::memset(all, 0xFF, sizeof all);
  struct Case {
    const char* name;
    bool left;              // left carry bits only (else right only)
    int32_t ox0, ox1, odx0, odx1;
    int32_t nx0, nx1, ndx0, ndx1;
    const uint8_t* newCarry;
    DLStatus answer;
    int16_t lastOpcode;
    int32_t trimmedX0, trimmedX1;
  };
  // 128 rows have 127 steps, hence the 127 in the sums below. In the "trim right" case the slope
  // is -2 and a set carry adds 1, so the edge moves by -1 a row. A merge also needs the edge
  // without carries to be identical in both runs and vertical: 201 against 200 is refused, and so
  // is an equal edge with slope 1.
  const Case cases[] = {
      // New left edge from 20 to 20 + 127: old left edge minimum 10 < 147: old x1 becomes 147.
      {"trim left", true, 10, 200, 0, 0, 20, 200, 0, 0, all, DL_MERGE_APPEND, DL_OP_RUN_LEFT, 10, 147},
      // New left edge at most 5 < old minimum 30: the old run is dropped.
      {"cover left", true, 30, 200, 0, 0, 5, 200, 0, 0, none, DL_MERGE_APPEND, DL_OP_PAD, 30, 200},
      {"other right edge", true, 10, 200, 0, 0, 20, 201, 0, 0, all, DL_MERGE_NONE, DL_OP_RUN_LEFT, 10, 200},
      {"slanted shared edge", true, 10, 200, 0, 1, 20, 200, 0, 1, all, DL_MERGE_NONE, DL_OP_RUN_LEFT, 10, 200},
      // Right edges: new minimum 300 - 127 = 173 < old maximum 400: old x0 becomes 173.
      {"trim right", false, 0, 400, 0, 0, 0, 300, 0, -2, all, DL_MERGE_APPEND, DL_OP_RUN_RIGHT, 173, 400},
      {"cover right", false, 0, 100, 0, 0, 0, 300, 0, 0, none, DL_MERGE_APPEND, DL_OP_PAD, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLDevice* r = Make();
    r->operations.DLFillTrapezoids(r, 0, c.ox0, c.ox1, 128, c.odx0, c.odx1, c.left ? none : nullptr,
                                   c.left ? nullptr : none);
    // The merge call changes the old entry and does not record the new run, so the last entry
    // afterwards is still the old one, trimmed, turned into padding or untouched.
    const DLStatus s = c.left ? DLBuildMergeRun(r, 0, c.nx0, c.nx1, 128, c.ndx0, c.ndx1, c.newCarry, nullptr)
                              : DLBuildMergeRun(r, 0, c.nx0, c.nx1, 128, c.ndx0, c.ndx1, nullptr, c.newCarry);
    EXPECT_EQ(s, c.answer);
    const Entry e = Entries(r).back();
    EXPECT_EQ(e.opcode, c.lastOpcode);
    int32_t x0, x1;
    std::memcpy(&x0, e.bytes.data() + 8, 4);
    std::memcpy(&x1, e.bytes.data() + 12, 4);
    EXPECT_EQ(x0, c.trimmedX0);
    EXPECT_EQ(x1, c.trimmedX1);
    // Both carry arrays, or a run that does not span the band: no merge.
    EXPECT_EQ(DLBuildMergeRun(r, 0, 1, 2, 128, 0, 0, all, all), DL_MERGE_NONE);
    EXPECT_EQ(DLBuildMergeRun(r, 1, c.nx0, c.nx1, 127, c.ndx0, c.ndx1, c.left ? all : nullptr,
                              c.left ? nullptr : all),
              DL_MERGE_NONE);
    CoreRefRelease(r);
  }
}

TEST_F(Recorder, EmptyListAndArguments) {
  DLDevice* r = Make();
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  // Static, because the lambda has to convert to a plain function pointer and so can't capture a
  // local. It is set to 0 separately, as a static keeps its value when the test is repeated.
  static int calls;
  calls = 0;
  auto counting = [](int32_t* result, int32_t status) -> int32_t {
    ++calls;
    return DLReplayStatus(result, status);
  };
  EXPECT_EQ(DLBuildReplay(r, t, 0, counting), DL_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.empty());
  r->operations.DLEndPage(r);
  EXPECT_EQ(DLBuildReplay(r, t, 0, counting), DL_OK);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log, std::vector<std::string>{"EndPage"});
  EXPECT_EQ(DLBuildReplay(nullptr, t, 0, DLReplayStatus), DL_BAD_ARGUMENT);
  EXPECT_EQ(DLBuildReplay(r, t, 0, nullptr), DL_BAD_ARGUMENT);
  EXPECT_EQ(r->operations.DLGetRaster(r, nullptr), DL_NO_RASTER);
  EXPECT_EQ(r->operations.DLReserved(r), DL_UNSUPPORTED);
  EXPECT_EQ(r->operations.DLReclaim(r, 0), DL_NOTHING_RECLAIMED);
  EXPECT_EQ(DLBuildIsBusy(r), 0);
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, UnknownOpcodeAnswers17) {
  DLDevice* r = Make();
  r->operations.DLFillSpan(r, 1, 2, 3);
  r->operations.DLFillSpan(r, 4, 5, 6);
  // An opcode the replay does not know, written over the second span's first two bytes. The span
  // before it still reaches the target, so a bad entry stops the replay where it stands and undoes
  // nothing.
  int16_t bad = 40;
  std::memcpy(B(r)->lastEntry, &bad, 2);
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_BAD_OPCODE);
  EXPECT_EQ(log, std::vector<std::string>{"FillSpan 1 2 3"});
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, ImageSizesAreMeasuredAndOversizeRefused) {
  DLDevice* r = Make();
  // Makes a two-plane image with the given data sizes. fetch1 gives plane 1 a fetch callback,
  // which moves its bytes from statistic 2 to statistic 4. So the two images below give 100 + 50 +
  // 10 = 160 on one side and 70 on the other.
  auto image = [&](int32_t size0, int32_t size1, bool fetch1) {
    DLImage* i = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(2), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(i), 0, DLImageBytes(2));
    i->base = {1, DLImageFree};
    DLRaster* rr = &i->raster;
    rr->planeCount = 2;
    rr->width = rr->height = 4;
    rr->planes[0].dataSize = size0;
    rr->planes[1].dataSize = size1;
    if (fetch1) rr->planes[1].fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return 0; };
    return i;
  };
  EXPECT_EQ(r->operations.DLFillRaster(r, image(100, 50, false)), DL_OK);
  EXPECT_EQ(r->operations.DLFillRaster(r, image(10, 70, true)), DL_OK);
  EXPECT_EQ(r->operations.DLQueryStats(r, 2), 160);
  EXPECT_EQ(r->operations.DLQueryStats(r, 4), 70);
  EXPECT_EQ(r->operations.DLQueryStats(r, 8), 2);
  // The total adds the list block, a fixed 120 + 96 for each image, and both sums of plane bytes.
  // A refused image is released by the recorder and leaves the image count at 2.
  EXPECT_EQ(r->operations.DLQueryStats(r, 7), 624 + 2 * (120 + 96) + 160 + 70);
  // Two planes claiming 0x7FFFFFFF bytes each are refused, not wrapped.
  EXPECT_EQ(r->operations.DLFillRaster(r, image(0x7FFFFFFF, 0x7FFFFFFF, false)), DL_BAD_ARGUMENT);
  EXPECT_EQ(r->operations.DLQueryStats(r, 8), 2);
  CoreRefRelease(r);
}

// ---- groups ----

TEST_F(Recorder, EmptyGroupIsNeverBegun) {
  DLDevice* r = Make();
  DLGroupParams g{nullptr, 0, 1, 0, 0, 0, 0};
  const uint8_t c[4] = {1, 1, 1, 1};
  // Before the first drawn group an empty one is dropped with its contents: neither its begin and
  // end nor its SetColor is in the expected log.
  r->operations.DLBeginGroup(r, &g);  // nothing drawn inside
  r->operations.DLSetColor(r, c);
  r->operations.DLEndGroup(r);
  r->operations.DLBeginGroup(r, &g);  // a rectangle inside
  r->operations.DLFillRect(r, 3, 4, 5, 6);
  r->operations.DLEndGroup(r);
  r->operations.DLBeginGroup(r, &g);  // empty again, after a group was begun: null-group device
  r->operations.DLSetColor(r, c);
  r->operations.DLFillSpan(r, 9, 9, 9);  // outside any box? no: it is drawn, see below
  r->operations.DLEndGroup(r);
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  // The box after BeginGroup is what the group's drawing covers, as x0 y0 x1 y1, and not the zeros
  // in the parameters. The last group holds a span at row 9, so it is begun with 9 9 9 9 and its
  // colour gets through too.
  const std::vector<std::string> expected = {
      "BeginGroup 3 4 5 6 k0 i1 (nil)", "FillRect 3 4 5 6", "EndGroup",
      "BeginGroup 9 9 9 9 k0 i1 (nil)", "SetColor 01010101", "FillSpan 9 9 9", "EndGroup"};
  EXPECT_EQ(log, expected);
  CoreRefRelease(t);
  CoreRefRelease(r);

  // An empty group after a begun one goes to a null-group device: nothing reaches the target.
  r = Make();
  r->operations.DLBeginGroup(r, &g);
  r->operations.DLFillRect(r, 3, 4, 5, 6);
  r->operations.DLEndGroup(r);
  r->operations.DLBeginGroup(r, &g);
  r->operations.DLSetColor(r, c);
  r->operations.DLEndGroup(r);
  r->operations.DLFillSpan(r, 1, 1, 1);
  log.clear();
  t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  const std::vector<std::string> expected2 = {"BeginGroup 3 4 5 6 k0 i1 (nil)", "FillRect 3 4 5 6",
                                              "EndGroup", "FillSpan 1 1 1"};
  EXPECT_EQ(log, expected2);
  CoreRefRelease(t);
  CoreRefRelease(r);
}

TEST_F(Recorder, GroupNestingPastThirtyTwoAnswersOutOfMemory) {
  DLDevice* r = Make();
  DLGroupParams g{nullptr, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 40; ++i) {
    // A recorder returns itself from BeginGroup, which lets the loop go on drawing through r. The
    // rectangle keeps each group from being empty, otherwise no begin would reach the target.
    ASSERT_EQ(r->operations.DLBeginGroup(r, &g), r);
    r->operations.DLFillRect(r, i, i, i + 1, i + 1);
  }
  for (int i = 0; i < 40; ++i) ASSERT_EQ(r->operations.DLEndGroup(r), r);
  r->operations.DLEndPage(r);
  std::vector<std::string> log;
  int alive = 0;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4, true, &alive);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_NO_MEMORY);
  EXPECT_EQ(alive, 0);  // every returned device was ended and released
  int begins = 0, ends = 0;
  for (const std::string& s : log) {
    begins += s.rfind("BeginGroup", 0) == 0;
    ends += s == "EndGroup";
  }
  // The begin that passes the limit of 32 still reaches the target as number 33 and is matched by
  // an end. The remaining groups are not begun, the error status is kept, and EndPage is still
  // sent.
  EXPECT_EQ(begins, 33);
  EXPECT_EQ(ends, 33);
  EXPECT_EQ(log.back(), "EndPage");
  // Within the limit the groups nest and unwind in order.
  CoreRefRelease(r);
  r = Make();
  for (int i = 0; i < 32; ++i) {
    r->operations.DLBeginGroup(r, &g);
    r->operations.DLFillRect(r, i, i, i + 1, i + 1);
  }
  for (int i = 0; i < 32; ++i) r->operations.DLEndGroup(r);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  EXPECT_EQ(alive, 0);
  CoreRefRelease(t);
  CoreRefRelease(r);
}

// ---- round trips ----

class RoundTrip : public Recorder {
 protected:
  void SetUp() override {
    Recorder::SetUp();
    // The fixture owns one reference to each object, so a balanced test returns the counts to 1.
    // Objects 0 and 1 play screens, 2 a bitmap, 3 a pattern, 4 a halftone and 5 the opacity mask.
    for (Obj& o : objs_) o = {{1, ObjDestroy}, &destroyed_};
    space_ = DLColorSpace{{1, SpaceDestroy}, 6, 0x221C7, 1, nullptr};
    groupSpace_ = DLColorSpace{{1, SpaceDestroy}, 6, 0x221C7, 8, nullptr};
    spacesDestroyed = 0;
    masks_[0] = reinterpret_cast<DLOpacityMask*>(&objs_[5]);
  }
  void TearDown() override {
    for (Obj& o : objs_) CoreRefRelease(&o);
    CoreRefRelease(&space_);
    CoreRefRelease(&groupSpace_);
    EXPECT_EQ(destroyed_, 6);
    EXPECT_EQ(spacesDestroyed, 2);
    Recorder::TearDown();
  }
  std::vector<int32_t> Counts() {
    std::vector<int32_t> v;
    for (Obj& o : objs_) v.push_back(o.base.refCount);
    v.push_back(space_.header.refCount);
    v.push_back(groupSpace_.header.refCount);
    return v;
  }
  // A fresh clip, handed over whole to the device.
  DLClip* NewClip() {
    DLClip* c = static_cast<DLClip*>(PMAlloc(&ctx_, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->base = {1, DLClipFree};
    c->raster.width = c->raster.height = 10;
    return c;
  }
  template <typename T>
  T* Give(T* o) {  // a reference for the device to take over
    CoreRefAddRef(o);
    return o;
  }
  // Draws a bit of everything into d.
  void Script(DLDevice* d, bool recorder) {
    const DLDeviceSlots& s = d->operations;
    const uint8_t c1[4] = {10, 20, 30, 40}, c2[3] = {7, 8, 9};
    const int32_t dx[4] = {1, 2, 3, 4}, dy[4] = {-1, -2, -3, -4};
    s.DLSetObjectType(d, 1, 0);
    s.DLSetColor(d, c1);
    d->rop = 0xF0;
    s.DLSetROP(d, 0xF0);
    d->paintMode = 2;
    s.DLSetPaintMode(d, 2);
    d->params[0] = 1;
    s.DLSetParams(d, 1, 0, 0);
    s.DLFillRect(d, 0, 0, 99, 9);
    DLScreen* screens[2] = {reinterpret_cast<DLScreen*>(Give(&objs_[0])),
                            reinterpret_cast<DLScreen*>(Give(&objs_[1]))};
    s.DLSetScreens(d, 2, screens);
    s.DLSetColorRamp(d, 5, 6, dx, dy, c1);
    s.DLPushClip(d, NewClip());
    s.DLFillSpan(d, 3, 1, 8);
    s.DLPushClip(d, NewClip());
    // 0xA0 sets bits 5 and 7. The run starts at row 5 with four rows, so its steps are 5, 6 and 7,
    // and the log shows L5,7.
    const uint8_t lc[4] = {0xA0, 0, 0, 0};
    s.DLFillTrapezoids(d, 5, 10, 20, 4, 1, 0, lc, nullptr);
    s.DLFillTrapezoids(d, 6, 10, 20, 3, 0, 0, nullptr, nullptr);
    s.DLPopClip(d);
    s.DLFillMask(d, reinterpret_cast<DLBitmap*>(Give(&objs_[2])), 4, 5);
    s.DLSetPattern(d, reinterpret_cast<DLBrushTile*>(Give(&objs_[3])));
    s.DLSetPatternOrigin(d, -3, 7);
    s.DLSetColorKeepPattern(d, c1);
    s.DLSetHalftone(d, reinterpret_cast<RMData*>(Give(&objs_[4])));
    s.DLSetAlpha(d, 128);
    // A direct device takes over the mask reference it is given, so one is added for it. A
    // recorder takes a reference of its own and gets none here, which keeps the counts balanced on
    // both paths.
    s.DLSetOpacityMask(d, recorder ? masks_ : (CoreRefAddRef(masks_[0]), masks_), 1, 0);
    s.DLSetKnockout(d, 1);
    s.DLSetBlendMode(d, 5);
    DLGroupParams g{&groupSpace_, 1, 0, 0, 0, 0, 0};
    // The returned pointer is the device to draw on inside the group, and EndGroup returns the one
    // to go on with. Using both results makes the script work for devices that open a new one and
    // for a recorder that returns itself.
    DLDevice* inner = s.DLBeginGroup(d, &g);
    inner->operations.DLFillSpan(inner, 20, 30, 40);
    inner = inner->operations.DLEndGroup(inner);
    CoreRefAddRef(&space_);
    inner->operations.DLSetColorSpace(inner, &space_);
    if (recorder) CoreRefRelease(&space_);  // a recorder keeps a reference of its own
    inner->operations.DLSetColor(inner, c2);
    inner->operations.DLSetObjectType(inner, 2, 0);
    inner->operations.DLFillPage(inner);
    inner->operations.DLPopClip(inner);
  }
  Obj objs_[6];
  DLColorSpace space_, groupSpace_;
  DLOpacityMask* masks_[1];
  int destroyed_ = 0;
};

TEST_F(RoundTrip, ReplayGivesBackTheCallsAndBalancesReferences) {
  std::vector<std::string> direct, replayed;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &direct, 4);
  Script(t, false);
  t->operations.DLEndPage(t);
  CoreRefRelease(t);
  const std::vector<int32_t> initial = Counts();

  DLDevice* r = Make();
  Script(r, true);
  r->operations.DLEndPage(r);
  const std::vector<int32_t> recorded = Counts();
  t = LoggingDeviceCreate(&ctx_, &replayed, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  CoreRefRelease(t);
  // The group's box is what was drawn inside it; the direct call had none.
  // Clips are made afresh for each run.
  auto normalise = [](std::vector<std::string>& log, bool direct = false) {
    for (std::string& s : log) {
      // The box in the direct log is 0 0 0 0, seven characters behind the eleven of the word and
      // its blank. The recorder worked out the real one from the span at row 20, x 30 to 40, so
      // the direct text is brought into line.
      if (direct && s.rfind("BeginGroup", 0) == 0) s.replace(11, 7, "30 20 40 20");
      if (s.rfind("PushClip", 0) == 0) s = "PushClip";
    }
  };
  normalise(direct, true);
  normalise(replayed);
  EXPECT_EQ(replayed, direct);
  EXPECT_EQ(direct[10], "FillTrapezoids 5 10 20 4 1 0 L5,7, R-");
  EXPECT_EQ(Counts(), recorded);

  // Replaying again gives the same calls: the list is intact.
  replayed.clear();
  t = LoggingDeviceCreate(&ctx_, &replayed, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 0, DLReplayStatus), DL_OK);
  CoreRefRelease(t);
  normalise(replayed);
  EXPECT_EQ(replayed, direct);

  // Into a second recorder: the same list, byte for byte but for the group link.
  DLDevice* r2 = Make();
  EXPECT_EQ(DLBuildReplay(r, r2, 0, DLReplayStatus), DL_OK);
  std::vector<Entry> a = Entries(r), b = Entries(r2);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].opcode == DL_OP_BEGIN_GROUP) {
      // The bytes of this entry from offset 36 on may differ between two lists with the same
      // content, so they are zeroed on both sides before the comparison.
      std::fill(a[i].bytes.begin() + 36, a[i].bytes.end(), 0);
      std::fill(b[i].bytes.begin() + 36, b[i].bytes.end(), 0);
    }
    EXPECT_EQ(a[i].bytes, b[i].bytes) << "entry " << i << " opcode " << a[i].opcode;
  }
  EXPECT_TRUE(B(r2)->closed);
  CoreRefRelease(r2);
  EXPECT_EQ(Counts(), recorded);
  CoreRefRelease(r);
  EXPECT_EQ(Counts(), initial);
}

TEST_F(RoundTrip, ConsumingReplayReturnsEveryBlock) {
  const std::vector<int32_t> initial = Counts();
  const SIZE_T baseline = KeshHeapBlocksInUse(ctx_.heap);
  DLDevice* r = Make();
  Script(r, true);
  for (int i = 0; i < 100; ++i) r->operations.DLFillSpan(r, i, 0, i);  // a few blocks
  int listBlocks = 0;
  for (DLBlock* k = B(r)->firstBlock; k; k = k->next) ++listBlocks;
  ASSERT_GT(listBlocks, 2);
  std::vector<std::string> log;
  DLDevice* t = LoggingDeviceCreate(&ctx_, &log, 4);
  EXPECT_EQ(DLBuildReplay(r, t, 1, DLReplayStatus), DL_OK);
  EXPECT_EQ(B(r)->firstBlock, nullptr);
  CoreRefRelease(t);
  // Only the recorder's own record is left: blocks and clips went back.
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), baseline + 1);
  // The target released what it was handed: nothing is left on the objects.
  EXPECT_EQ(Counts(), initial);
  CoreRefRelease(r);
  EXPECT_EQ(Counts(), initial);
}

TEST_F(RoundTrip, DestroyReleasesWhatTheListHolds) {
  const std::vector<int32_t> initial = Counts();
  DLDevice* r = Make();
  Script(r, true);
  EXPECT_NE(Counts(), initial);
  CoreRefRelease(r);
  EXPECT_EQ(Counts(), initial);
}

TEST_F(RoundTrip, FailedAppendsLeaveTheListAndReleaseObjects) {
  DLDevice* r = Make();
  for (int i = 0; i < 30; ++i) r->operations.DLFillRect(r, i, 0, i, 0);
  // The rectangles take 600 bytes and this entry 8, which leaves 12. With 8 of them kept free, the
  // calls below need a new block, and that is the allocation made to fail.
  r->operations.DLSetROP(r, 1);  // 12 bytes left: no entry below fits
  const size_t entries = Entries(r).size();
  const std::vector<int32_t> before = Counts();
  DLClip* clip = NewClip();
  const SIZE_T blocks = KeshHeapBlocksInUse(ctx_.heap);
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(r->operations.DLFillRect(r, 0, 0, 1, 1), DL_NO_MEMORY);
  EXPECT_EQ(r->operations.DLFillMask(r, reinterpret_cast<DLBitmap*>(Give(&objs_[2])), 0, 0), DL_NO_MEMORY);
  EXPECT_EQ(r->operations.DLPushClip(r, clip), DL_NO_MEMORY);
  // A failed push must not leave the clip on the stack: it has been released, and clipTop would
  // point to freed memory.
  EXPECT_EQ(r->clipTop, nullptr);
  DLScreen* screens[1] = {reinterpret_cast<DLScreen*>(Give(&objs_[0]))};
  EXPECT_EQ(r->operations.DLSetScreens(r, 1, screens), DL_NO_MEMORY);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks - 1);  // the clip was released
  EXPECT_EQ(Counts(), before);
  EXPECT_EQ(Entries(r).size(), entries);
  CoreRefRelease(r);
}

}  // namespace

namespace {

// Random drawing, recorded and replayed, against the same calls made directly:
// crosses block boundaries, oversized entries and runs above the origin.
TEST_F(Recorder, RandomCallsReplayAsRecorded) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> direct, replayed;
    DLDevice* t = LoggingDeviceCreate(&ctx_, &direct, 4);
    DLDevice* r = Make(-1, -64, 512);
    uint8_t lastRop = 0xB8;
    int32_t lastType = 255;
    for (int i = 0; i < 400; ++i) {
      const int kind = (int)(rng() % 6);
      for (DLDevice* d : {t, r}) {
        // Both devices draw their arguments from generators with the same seed, so they get the
        // same call. The kind is drawn once outside this loop for the same reason.
        std::mt19937 local(rng.default_seed + (uint32_t)(round * 1000 + i));
        const int32_t y = (int32_t)(local() % 700) - 100, x = (int32_t)(local() % 5000) - 50;
        switch (kind) {
          case 0: {
            uint8_t c[4] = {(uint8_t)local(), (uint8_t)local(), (uint8_t)local(), (uint8_t)local()};
            d->operations.DLSetColor(d, c);
            break;
          }
          case 1:
            d->operations.DLFillRect(d, x, y, x + (int32_t)(local() % 90), y + (int32_t)(local() % 90));
            break;
          case 2:
            d->operations.DLFillSpan(d, y, x, x + (int32_t)(local() % 300));
            break;
          case 3: {
            // Up to 4,000 rows: some entries outgrow a block.
            const int32_t rows = 1 + (int32_t)(local() % (local() % 4 == 0 ? 4000 : 60));
            // The extra byte keeps the vector from being empty when a run of one row has no steps,
            // so data() gives a real pointer and a side with carries is not taken for one without.
            std::vector<uint8_t> l(DLCarryBytes(y, rows) + 1), rr(l.size());
            for (auto& v : l) v = (uint8_t)local();
            for (auto& v : rr) v = (uint8_t)local();
            const int which = (int)(local() % 4);
            d->operations.DLFillTrapezoids(d, y, x, x + 40, rows, -1, 1, which & 1 ? l.data() : nullptr,
                                           which & 2 ? rr.data() : nullptr);
            break;
          }
          case 4: {
            const uint8_t rop = (uint8_t)local();
            if (d == r && rop == lastRop) break;
            if (d == t && rop == t->rop) break;
            d->rop = rop;
            d->operations.DLSetROP(d, rop);
            if (d == r) lastRop = rop;
            break;
          }
          case 5: {
            const int32_t type = (int32_t)(local() % 4);
            // The recorder drops a repeated type, so a repeat is left out for both devices or the
            // logs would differ. The target comes first in the loop, hence lastType changes on the
            // recorder's turn.
            if (type == lastType) break;
            d->operations.DLSetObjectType(d, type, 0);
            if (d == r) lastType = type;
            break;
          }
        }
      }
    }
    CoreRefRelease(t);
    t = LoggingDeviceCreate(&ctx_, &replayed, 4);
    // Odd rounds consume the list while they replay it, even rounds leave it whole, so both ways
    // have to give the direct log.
    ASSERT_EQ(DLBuildReplay(r, t, round & 1, DLReplayStatus), DL_OK);
    EXPECT_EQ(replayed, direct) << "round " << round;
    CoreRefRelease(t);
    CoreRefRelease(r);
  }
}

}  // namespace
