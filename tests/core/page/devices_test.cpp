// The pattern, shape and null-group devices, and the replay of deep group
// nesting and of runs too long for a block, reached through them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/dl/dlnullgroup.h"
#include "core/page/dlpage.h"
#include "core/page/dlpattern.h"
#include "core/page/dlshape.h"
#include "core/state/pdistate.h"
#include "tests/core/dl/dl_fixture.h"
#include "tests/core/dl/logging_device.h"

namespace {

constexpr DLColorFormat kCmyk8 = 0x301C7;
constexpr DLColorFormat kK8 = 0x1C7;

// A brush-tile record of the given cell over a logging device, as the brush
// code hands it to the pattern device.
class PatternTest : public MemoryTest {
 protected:
  // The pattern device is given a pointer to tile_, not a copy made here, and tests change the
  // record afterwards. The record must therefore outlive the device, which is why it is a member.
  void Make(int32_t width, int32_t height, bool colour, DLColorFormat format = kCmyk8) {
    tileDevice_ = LoggingDeviceCreate(&ctx_, &log_, 4);
    ASSERT_NE(tileDevice_, nullptr);
    tile_ = DLBrushTile{};
    // One reference and no free function, because the record is part of the fixture and not a heap
    // block.
    tile_.base = {1, nullptr};
    tile_.device = tileDevice_;
    tile_.width = width;
    tile_.height = height;
    tile_.multiComponent = colour;
    pattern_ = DLPatternCreate(nullptr, format, &ctx_, &tile_);
    ASSERT_NE(pattern_, nullptr);
  }
  // Releases tile_.device and not tileDevice_, since a test may have put another device in the
  // record. The base class comes last, after the blocks have been given back.
  void TearDown() override {
    if (pattern_) CoreRefRelease(pattern_);
    if (tile_.device) CoreRefRelease(tile_.device);
    MemoryTest::TearDown();
  }
  DLDeviceSlots& Ops() { return pattern_->operations; }
  std::vector<std::string> log_;
  DLDevice* tileDevice_ = nullptr;
  DLBrushTile tile_{};
  DLDevice* pattern_ = nullptr;
};

// A span is a row and two inclusive columns. Row 70 folds to 70 - 2 x 32 = 6, and the 100 pixels
// split into three full cells of 32 and a rest of 4.
TEST_F(PatternTest, SpansFoldIntoTheCell) {
  Make(32, 32, true);
  EXPECT_EQ(Ops().DLFillSpan(pattern_, 70, 0, 99), DL_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 6 0 31", "FillSpan 6 0 31", "FillSpan 6 0 31",
                                            "FillSpan 6 0 3"}));
}

// Folding must round down, not towards zero: row -1 of a cell 4 high is row 3, and column -5 of a
// cell 10 wide is column 5. The piece from -5 to -1 thus lands on 5 to 9.
TEST_F(PatternTest, NegativeCoordinatesWrapToTheRightColumn) {
  Make(10, 4, true);
  Ops().DLFillSpan(pattern_, -1, -5, 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 3 5 9", "FillSpan 3 0 2"}));
}

TEST_F(PatternTest, RowShiftMovesEachVerticalRepeat) {
  Make(10, 4, true);
  // Set after the device was made, so the step is read from the record while drawing. Row 5 is row
  // 1 of the second repeat, and columns 0 to 4 become 3 to 7.
  tile_.xStep = 3;
  Ops().DLFillSpan(pattern_, 5, 0, 4);  // second repeat down: shifted by 3
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 1 3 7"}));
}

TEST_F(PatternTest, RectanglesAndRunsFoldRowByRow) {
  Make(8, 8, true);
  // Both corners are inclusive: rows 7 and 8 fold to 7 and 0, and columns 6 to 9 split at the cell
  // edge into 6 to 7 and 0 to 1.
  EXPECT_EQ(Ops().DLFillRect(pattern_, 6, 7, 9, 8), DL_OK);
  const uint8_t left[2] = {0x80, 0x00};   // row 7 steps the left edge by one more
  const uint8_t right[2] = {0x00, 0x01};  // row 8 steps the right edge
  // Carry bits are indexed by device row, lowest bit first, so row 7 uses bit 7 of byte 0 and row
  // 8 bit 0 of byte 1. The right edge also moves by 1 each row. That gives 1 to 2, then 2 to 3,
  // then 2 to 5, because the right edge of the last row is 3 + 1 + 1.
  EXPECT_EQ(Ops().DLFillTrapezoids(pattern_, 7, 1, 2, 3, 0, 1, left, right), DL_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 7 6 7", "FillSpan 7 0 1", "FillSpan 0 6 7", "FillSpan 0 0 1",
                                            "FillSpan 7 1 2", "FillSpan 0 2 3", "FillSpan 1 2 5"}));
}

TEST_F(PatternTest, RampStaysFixedInDeviceSpace) {
  Make(10, 10, true);
  const int32_t dx[4] = {1, 2, 3, 4}, dy[4] = {5, 6, 7, 8};
  const uint8_t base[4] = {9, 10, 11, 12};
  ASSERT_EQ(Ops().DLSetColorRamp(pattern_, 100, 200, dx, dy, base), DL_OK);
  // The second piece starts at device column 10 but is drawn at cell column 0, so the ramp origin
  // moves from 100 to 90 to keep the colours in place. The origin of 100 is put back afterwards,
  // ready for the next span.
  Ops().DLFillSpan(pattern_, 3, 5, 14);
  const std::string ramp = " 1/5 2/6 3/7 4/8 090a0b0c";
  EXPECT_EQ(log_, (std::vector<std::string>{"SetColorRamp 100 200" + ramp, "FillSpan 3 5 9",
                                            "SetColorRamp 90 200" + ramp, "FillSpan 3 0 4",
                                            "SetColorRamp 100 200" + ramp}));
  // A span within the first cell needs no re-issue; a plain colour ends the ramp.
  log_.clear();
  // Row 13 is drawn as cell row 3, so this time the vertical origin moves by one cell, from 200 to
  // 190.
  Ops().DLFillSpan(pattern_, 13, 0, 3);
  EXPECT_EQ(log_, (std::vector<std::string>{"SetColorRamp 100 190" + ramp, "FillSpan 3 0 3",
                                            "SetColorRamp 100 200" + ramp}));
  log_.clear();
  const uint8_t c[4] = {1, 2, 3, 4};
  Ops().DLSetColor(pattern_, c);
  Ops().DLFillSpan(pattern_, 13, 0, 3);
  EXPECT_EQ(log_, (std::vector<std::string>{"SetColor 01020304", "FillSpan 3 0 3"}));
}

TEST_F(PatternTest, WithoutTheColourFlagColoursAreRefusedAndSpansStillFold) {
  Make(10, 10, false, kK8);
  const uint8_t c[4] = {1, 2, 3, 4};
  const int32_t d[4] = {};
  EXPECT_EQ(Ops().DLSetColor(pattern_, c), DL_REFUSED_SETUP);
  EXPECT_EQ(Ops().DLSetColorRamp(pattern_, 0, 0, d, d, c), DL_REFUSED_SETUP);
  EXPECT_EQ(Ops().DLSetColorKeepPattern(pattern_, c), DL_REFUSED_SETUP);
  EXPECT_EQ(Ops().DLSetPaintMode(pattern_, 1), DL_REFUSED_SETUP);
  // Objects handed to a refused call are released (the heap check at the end).
  auto* space = static_cast<DLColorSpace*>(PMAlloc(&ctx_, sizeof(DLColorSpace), PM_CLASS_DISPLAY, PM_HERE));
  *space = DLColorSpace{{1, [](void* o, void*, void*, void*) { CoreFree(o); }}, 0, kK8, 1, nullptr};
  // The call takes over the space's reference even when it refuses, so the test must not release
  // it again.
  EXPECT_EQ(Ops().DLSetColorSpace(pattern_, space), DL_REFUSED_SETUP);
  Ops().DLFillSpan(pattern_, 12, 8, 11);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 2 8 9", "FillSpan 2 0 1"}));
}

TEST_F(PatternTest, TransparencyTurnsFormatQueriesToContone) {
  Make(10, 10, true, kK8);
  DLColorFormat f = kCmyk8;
  EXPECT_EQ(Ops().DLQuery(pattern_, 10, &f, nullptr), DL_OK);
  EXPECT_EQ(f, kK8);
  EXPECT_EQ(Ops().DLQuery(pattern_, 12, &f, nullptr), DL_BAD_ARGUMENT);
  // Full opacity does not count as transparency; the first lower alpha sets the flag, and from
  // then on query 10 answers with no format.
  EXPECT_EQ(Ops().DLSetAlpha(pattern_, 255), DL_OK);
  EXPECT_EQ(reinterpret_cast<DLPattern*>(pattern_)->transparencyUsed, 0);
  EXPECT_EQ(Ops().DLSetAlpha(pattern_, 128), DL_OK);
  // Reset to a value other than the expected one, so that a query that wrote nothing would fail.
  f = kK8;
  EXPECT_EQ(Ops().DLQuery(pattern_, 10, &f, nullptr), DL_OK);
  EXPECT_EQ(f, DL_FORMAT_NONE);
  EXPECT_EQ(Ops().DLReclaim(pattern_, 1), DL_NOTHING_RECLAIMED);
  EXPECT_EQ(Ops().DLSetParams(pattern_, 1, 2, 3), DL_UNSUPPORTED);
}

TEST_F(PatternTest, OpacityMasksAreRegisteredWithThePage) {
  PDIState state{};
  state.memory = &ctx_;
  state.contextKind = 1;
  DLDevice* page = DLPageCreate(&state, 0, &ctx_, nullptr, nullptr, nullptr, 64, 64, 32, 0);
  ASSERT_NE(page, nullptr);
  // The pattern device reaches the page through this state, so the page must be set before the
  // mask is handed over. Make is not used because it passes no state.
  state.pageDevice = page;
  tileDevice_ = LoggingDeviceCreate(&ctx_, &log_, 4);
  tile_ = DLBrushTile{};
  tile_.device = tileDevice_;
  tile_.width = tile_.height = 8;
  tile_.multiComponent = 1;
  pattern_ = DLPatternCreate(&state, kCmyk8, &ctx_, &tile_);
  ASSERT_NE(pattern_, nullptr);
  auto* mask = static_cast<DLOpacityMask*>(PMAlloc(&ctx_, DLImageBytes(1), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(mask), 0, DLImageBytes(1));
  mask->base = {2, DLImageFree};  // one for the tile device, one for the page
  auto** list = static_cast<DLOpacityMask**>(PMAlloc(&ctx_, sizeof(DLOpacityMask*), PM_CLASS_DISPLAY, PM_HERE));
  list[0] = mask;
  // The list passes to the page, which frees it on release. The tile device gets the same masks,
  // and its log shows the count 1 and the last argument 7 unchanged.
  EXPECT_EQ(Ops().DLSetOpacityMask(pattern_, list, 1, 7), DL_OK);
  EXPECT_EQ(reinterpret_cast<DLPage*>(page)->maskListCount, 1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(" 1 7"), std::string::npos) << log_[0];
  EXPECT_EQ(reinterpret_cast<DLPattern*>(pattern_)->transparencyUsed, 1);
  CoreRefRelease(page);  // frees the list and its reference
}

// Groups on a tile device can open a separate device, which the pattern must then draw into. It
// swaps the device in the record and returns itself, so the caller keeps using one pointer
// throughout.
TEST_F(PatternTest, AGroupDeviceReplacesTheTileDevice) {
  Make(10, 10, true);
  int alive = 0;
  DLDevice* grouping = LoggingDeviceCreate(&ctx_, &log_, 4, true, &alive);
  // The record's reference moves to the grouping device: the plain one is released here and the
  // new one at teardown.
  CoreRefRelease(tile_.device);
  tile_.device = grouping;
  DLGroupParams g{nullptr, 0, 1, 0, 0, 9, 9};
  EXPECT_EQ(Ops().DLBeginGroup(pattern_, &g), pattern_);
  EXPECT_NE(tile_.device, grouping);
  EXPECT_EQ(alive, 1);
  Ops().DLFillSpan(pattern_, 0, 0, 1);
  // Ending the group destroys its device and puts the parent back in the record, which the live
  // count and the pointer both confirm.
  EXPECT_EQ(Ops().DLEndGroup(pattern_), pattern_);
  EXPECT_EQ(tile_.device, grouping);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(reinterpret_cast<DLPattern*>(pattern_)->transparencyUsed, 1);
}

// With no format given, the number of ramp components comes from the colour space: 1 before one is
// set, 3 after this one.
TEST_F(PatternTest, RampWithoutAFormatKeepsTheColourSpaceComponents) {
  Make(10, 10, true, DL_FORMAT_NONE);
  DLPattern* p = reinterpret_cast<DLPattern*>(pattern_);
  EXPECT_EQ(DLPatternRampComponents(p), 1);
  auto* space = static_cast<DLColorSpace*>(PMAlloc(&ctx_, sizeof(DLColorSpace), PM_CLASS_DISPLAY, PM_HERE));
  *space = DLColorSpace{{1, [](void* o, void*, void*, void*) { CoreFree(o); }}, 0, 0x267C7, 8, nullptr};
  EXPECT_EQ(Ops().DLSetColorSpace(pattern_, space), DL_OK);
  EXPECT_EQ(DLPatternRampComponents(p), 3);
  // The arrays have just three entries, so copying a fixed four would read past their ends. The
  // fourth stored component stays 0.
  const int32_t dx[3] = {1, 2, 3}, dy[3] = {4, 5, 6};
  const uint8_t base[3] = {7, 8, 9};
  Ops().DLSetColorRamp(pattern_, 0, 0, dx, dy, base);
  EXPECT_EQ(p->rampDx[2], 3);
  EXPECT_EQ(p->rampDx[3], 0);
  EXPECT_EQ(p->rampBase[2], 9);
}

// ---------------------------------------------------------------------------
// Shape device

class ShapeTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    base_ = DLNullCreate(nullptr, 0, &ctx_);
    ASSERT_NE(base_, nullptr);
  }
  // The shape device goes before the base device it was created over.
  void TearDown() override {
    if (shape_) CoreRefRelease(shape_);
    CoreRefRelease(base_);
    MemoryTest::TearDown();
  }
  void Make(int32_t height = 4000, int32_t kind = DL_SHAPE_CAPTURE) {
    shape_ = DLShapeCreate(base_, 0, height, kind);
    ASSERT_NE(shape_, nullptr);
  }
  // Query 14 gives left, top, right and bottom, the last two exclusive: columns 40 to 45 on row 10
  // give 40, 10, 46, 11.
  std::vector<int32_t> Box() {
    std::vector<int32_t> b(4);
    EXPECT_EQ(shape_->operations.DLQuery(shape_, 14, b.data(), nullptr), DL_OK);
    return b;
  }
  DLClip* Mask() {
    // Starts as a pointer that is not null, so that a null answer proves the query wrote it. A
    // mask that comes back holds a reference the caller must release.
    DLClip* clip = reinterpret_cast<DLClip*>(1);
    EXPECT_EQ(shape_->operations.DLQuery(shape_, 15, &clip, nullptr), DL_OK);
    return clip;
  }
  // Coordinates are relative to the mask's origin. Pixels run from the top bit of each 32-bit word
  // down: x = 8 is bit 23 of the first word.
  static bool Bit(const DLClip* c, int64_t x, int64_t y) {
    const DLRasterPlane& p = c->raster.planes[0];
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(p.data) + y * p.rowBytes);
    return (row[x >> 5] >> (31 - (x & 31))) & 1;
  }
  DLDevice* base_ = nullptr;
  DLDevice* shape_ = nullptr;
};

TEST_F(ShapeTest, NothingFilledGivesNoShapeAndTheEmptyBox) {
  Make();
  EXPECT_EQ(shape_->type, DL_DEVICE_SHAPE);
  EXPECT_EQ(Mask(), nullptr);
  // The empty box is inside out, with left above right and top above bottom. Joining it to a real
  // box by minimum and maximum gives the real box.
  EXPECT_EQ(Box(), (std::vector<int32_t>{0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000001), int32_t(0x80000001)}));
  int32_t dummy = 0;
  EXPECT_EQ(shape_->operations.DLQuery(shape_, 7, &dummy, nullptr), DL_BAD_ARGUMENT);
}

TEST_F(ShapeTest, ASpanGivesAWordAlignedMask) {
  Make();
  EXPECT_EQ(shape_->operations.DLFillSpan(shape_, 10, 40, 45), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{40, 10, 46, 11}));
  DLClip* c = Mask();
  ASSERT_NE(c, nullptr);
  // Column 40 is rounded down to 32, a multiple of the word size, and one word of 32 pixels covers
  // up to 45. The mask also has one row more than the fill, and that row must stay clear.
  EXPECT_EQ(c->raster.x, 32);
  EXPECT_EQ(c->raster.y, 10);
  EXPECT_EQ(c->raster.width, 32);
  EXPECT_EQ(c->raster.height, 2);
  EXPECT_EQ(c->raster.planes[0].kind, DL_PLANE_MASK);
  EXPECT_EQ(c->raster.planes[0].rowBytes, 4);
  EXPECT_EQ(c->base.refCount, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(Bit(c, x, y), y == 0 && x >= 8 && x <= 13) << x << "," << y;
  CoreRefRelease(c);
}

TEST_F(ShapeTest, RunsMasksAndImages) {
  Make();
  EXPECT_EQ(shape_->operations.DLFillTrapezoids(shape_, 3, 5, 9, 1, 0, 0, nullptr, nullptr), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{5, 3, 10, 4}));
  // A bitmap of width 0 is ignored; a real one grows the box.
  uint32_t bits[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  auto* empty = static_cast<DLBitmap*>(PMAlloc(&ctx_, sizeof(DLBitmap), PM_CLASS_DISPLAY, PM_HERE));
  *empty = DLBitmap{{1, [](void* o, void*, void*, void*) { CoreFree(o); }}, bits, 0, 0, 2, 4, nullptr, nullptr};
  EXPECT_EQ(shape_->operations.DLFillMask(shape_, empty, 100, 100), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{5, 3, 10, 4}));
  // An image is not captured.
  auto* image = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(1), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(image), 0, DLImageBytes(1));
  image->base = {1, DLImageFree};
  image->raster.x = 200;
  image->raster.width = image->raster.height = 10;
  // The image would stretch the box to column 210 if it counted. The call still releases it.
  EXPECT_EQ(shape_->operations.DLFillRaster(shape_, image), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{5, 3, 10, 4}));
  EXPECT_EQ(shape_->operations.DLFillRect(shape_, 20, 0, 22, 1), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{5, 0, 23, 4}));
  DLClip* c = Mask();
  ASSERT_NE(c, nullptr);
  for (int y = 0; y < c->raster.height; ++y)
    for (int x = 0; x < c->raster.width; ++x) {
      // Rows add the mask's origin, but columns need not: the box starts at column 5, which rounds
      // down to 0. Pixels inside the joined box but in neither fill must be clear.
      const bool run = y + c->raster.y == 3 && x >= 5 && x <= 9;
      const bool rect = y + c->raster.y <= 1 && x >= 20 && x <= 22;
      EXPECT_EQ(Bit(c, x, y), run || rect) << x << "," << y;
    }
  CoreRefRelease(c);
}

// This kind still tracks the box but has no recorder, so there is nothing from which a mask could
// be drawn.
TEST_F(ShapeTest, TheBoxOnlyKindKeepsNoRecording) {
  Make(100, DL_SHAPE_BOX_ONLY);
  EXPECT_EQ(reinterpret_cast<DLShape*>(shape_)->recorder, nullptr);
  EXPECT_EQ(shape_->operations.DLFillSpan(shape_, 1, 2, 3), DL_OK);
  EXPECT_EQ(Box(), (std::vector<int32_t>{2, 1, 4, 2}));
}

// A run of 3,000 rows with both carry arrays is stored whole in a block of
// its own and paints exactly the rows it decodes to.
TEST_F(ShapeTest, ALongRunIsStoredWholeAndPaintsItsRows) {
  Make(3100);
  constexpr int32_t rows = 3000, y0 = 0;
  std::vector<uint8_t> left(DLCarryBytes(y0, rows)), right(DLCarryBytes(y0, rows));
  std::mt19937 rng(7);
  // Combining two random numbers with AND sets about a quarter of the bits, and OR about three
  // quarters. The right edge therefore moves faster than the left, and the run widens as it goes
  // down.
  for (auto& b : left) b = uint8_t(rng() & rng());
  for (auto& b : right) b = uint8_t(rng() | rng());
  EXPECT_EQ(shape_->operations.DLFillTrapezoids(shape_, y0, 3, 40, rows, 0, 0, left.data(), right.data()), DL_OK);
  DLBuild* b = reinterpret_cast<DLBuild*>(reinterpret_cast<DLShape*>(shape_)->recorder);
  ASSERT_NE(b->firstBlock->next, nullptr) << "the run went to a block of its own";
  const uint8_t* e = b->firstBlock->next->entries;
  int16_t op = 0;
  uint16_t size = 0;
  // An entry begins with a 16-bit operation and a 16-bit size, copied out bytewise so that
  // alignment does not matter. A size above the usual maximum shows that the run was not split.
  std::memcpy(&op, e, 2);
  std::memcpy(&size, e + 2, 2);
  EXPECT_EQ(op, DL_OP_RUN_BOTH);
  EXPECT_GT(size, DL_ENTRY_MAX_SIZE);
  // The rows as the carry bits give them, decoded here by hand.
  std::vector<std::pair<int64_t, int64_t>> expect;
  int64_t a = 3, z = 40;
  for (int32_t r = 0; r < rows; ++r) {
    // The row is stored before its bits are added, so bit r moves the edges of row r + 1. If bit 0
    // of the left array is set, row 0 starts at 3 and row 1 at 4.
    expect.emplace_back(a, z);
    a += (left[size_t(r / 8)] >> (r % 8)) & 1;
    z += (right[size_t(r / 8)] >> (r % 8)) & 1;
  }
  DLClip* c = Mask();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->raster.y, 0);
  // The mask may be taller than the run; the comparison below expects those further rows to be
  // clear.
  ASSERT_GE(c->raster.height, rows);
  int64_t wrong = 0;
  for (int32_t y = 0; y < c->raster.height; ++y)
    for (int32_t x = 0; x < c->raster.width; ++x) {
      const bool in = y < rows && x >= expect[size_t(y)].first && x <= expect[size_t(y)].second;
      // Mismatches are counted and checked once, as a separate check for each of several million
      // pixels would be slow and flood the log on failure.
      wrong += Bit(c, x, y) != in;
    }
  EXPECT_EQ(wrong, 0);
  CoreRefRelease(c);
}

// ---------------------------------------------------------------------------
// Null-group device

TEST_F(MemoryTest, NullGroupNeedsAnEndForEachBeginAndOneMore) {
  std::vector<std::string> log;
  DLDevice* parent = LoggingDeviceCreate(&ctx_, &log, 4);
  DLDevice* g = DLNullGroupCreate(parent, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, DL_DEVICE_NULL_GROUP);
  DLGroupParams params{nullptr, 0, 1, 0, 0, 1, 1};
  EXPECT_EQ(g->operations.DLBeginGroup(g, &params), g);
  EXPECT_EQ(g->operations.DLBeginGroup(g, &params), g);
  EXPECT_EQ(g->operations.DLFillRect(g, 0, 0, 5, 5), DL_OK);
  EXPECT_EQ(g->operations.DLEndGroup(g), g);
  EXPECT_EQ(g->operations.DLEndGroup(g), g);
  // Two blocks are the parent and the group device: the nested begins have left no block of their
  // own.
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 2u);
  EXPECT_EQ(g->operations.DLEndGroup(g), parent);  // the third destroys it
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 1u);
  EXPECT_TRUE(log.empty()) << "nothing reaches the parent";
  CoreRefRelease(parent);
}

// ---------------------------------------------------------------------------
// Replay of deep nesting

std::vector<int32_t> g_statuses;
// Records each status but the start notice, and keeps the first failure in the result so that
// later ones cannot replace it. It returns 1 after a failure too.
int32_t CollectStatus(int32_t* result, int32_t status) {
  if (status != DL_REPLAY_START) g_statuses.push_back(status);
  if (status != DL_OK && status != DL_REPLAY_START && *result == DL_OK) *result = status;
  return 1;
}

TEST_F(MemoryTest, ReplayPastThirtyTwoNestedGroupsReportsAndEndsEveryDevice) {
  DLDevice* rec = DLBuildCreate(nullptr, kCmyk8, &ctx_, -1, 0, 128);
  ASSERT_NE(rec, nullptr);
  // Eight levels more than the replay can hold. Recording takes them all, since the recorder
  // returns itself for each group.
  constexpr int kDepth = 40;
  DLGroupParams params{nullptr, 0, 1, 0, 0, 99, 99};
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(rec->operations.DLBeginGroup(rec, &params), rec);
    ASSERT_EQ(rec->operations.DLFillRect(rec, i, i, i + 1, i + 1), DL_OK);
  }
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(rec->operations.DLEndGroup(rec), rec);

  std::vector<std::string> log;
  int alive = 0;
  DLDevice* target = LoggingDeviceCreate(&ctx_, &log, 4, true, &alive);
  // The list is global, because the callback has no argument for it, and must be emptied before
  // the replay.
  g_statuses.clear();
  EXPECT_EQ(DLBuildReplay(rec, target, 0, CollectStatus), DL_NO_MEMORY);
  EXPECT_EQ(alive, 0) << "every group device was ended";
  // Entries in order: begin, fill for each level; the 33rd begin reports 3.
  ASSERT_GE(g_statuses.size(), 65u);
  // Each of the 32 levels that fit gives two statuses, one for its begin and one for its fill.
  // Indices 0 to 63 are thus successes, and index 64 is the 33rd begin.
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(g_statuses[i], DL_OK) << i;
  EXPECT_EQ(g_statuses[64], DL_NO_MEMORY);
  int failures = 0;
  for (int32_t s : g_statuses) failures += s != DL_OK;
  EXPECT_EQ(failures, 1);
  int begins = 0, ends = 0, fills = 0;
  for (const auto& l : log) {
    // A reverse search from position 0 can match only at the start of the line, so this tests for
    // a prefix.
    begins += l.rfind("BeginGroup", 0) == 0;
    ends += l.rfind("EndGroup", 0) == 0;
    fills += l.rfind("FillRect", 0) == 0;
  }
  // The 33rd group had already been opened on the target when the replay failed, so it must be
  // ended as well. Levels 34 to 40 never reach the target.
  EXPECT_EQ(begins, 33);
  EXPECT_EQ(ends, 33);
  EXPECT_EQ(fills, 32) << "the content of the 33rd group and below is left undrawn";
  CoreRefRelease(target);
  CoreRefRelease(rec);
}

}  // namespace
