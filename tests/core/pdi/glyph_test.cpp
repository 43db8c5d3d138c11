// Glyph drawing: known answers of trimming, outline streams, the origin range
// of the outline fill and empty glyph clips, and the drawing strategy each
// clip leads to, seen in the device's call log.
#include <algorithm>
#include <string>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/glyph_support.h"
#include "tests/core/pdi/recording_fixture.h"

using namespace glyphtest;
using cliptest::MakePoly;
using cliptest::Rect;
using cliptest::Shape;

namespace {

// Checks glyph drawing on a recording device, whose log of calls shows the strategy taken and
// whose coverage shows the pixels painted. SetRectClip replaces the clip in force and NarrowClip
// cuts it further by a polygon, so successive narrowings add up. Clips and log outlast a draw;
// tests that judge several draws clear log_ in between. The outline tests read back the path built
// from a stream, and the trimming test needs no state at all.
class GlyphTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    PDIRsetPixelRule(state_, 1);
  }
  void TearDown() override {
    // The clip cache and list go first, while the state that the base class tears down is still
    // there.
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    PdiRecordingTest::TearDown();
  }
  // The clip in force becomes a plain rectangle of inclusive pixels (no polygon).
  void SetRectClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PDIClipPop(state_, &state_->clipList);
    PDIClip* c = PDIClipNew(state_->memory, x0, y0, x1, y1);
    ASSERT_NE(c, nullptr);
    c->shape = 1;
    PDIClipPush(c, &state_->clipList);
  }
  // The clip in force narrowed by a polygon.
  void NarrowClip(const Shape& s) {
    // The intersection leaves the polygon with the caller, so it is freed here.
    PDIPoly* p = MakePoly(state_->memory, s);
    ASSERT_EQ(PDIClipIntersectPath(state_, p, state_->clipList, 0), 0);
    PDIPolyFree(&p);
  }
  // Log lines that start with the prefix.
  int Count(const std::string& prefix) const {
    // rfind with start 0 can match only at the beginning of the line, so a prefix such as
    // "FillMask" counts those calls whatever their arguments.
    return int(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::string Log() const {
    std::string s;
    for (const std::string& l : log_) s += l + "\n";
    return s;
  }
  int64_t Painted() const {
    const std::vector<uint8_t> c = RecordingCoverage(rec_);
    return std::count(c.begin(), c.end(), uint8_t(1));
  }
};

// Four rows of one word: ink only in pixels 4 to 7 of the two middle rows.
GlyphRecord TrimExample() { return BitmapGlyph(0, 0, 1, {0, 0x0F000000u, 0x0F000000u, 0}); }

TEST(GlyphTrim, MeasuresBitsForWordRowsAndWholeRowsOtherwise) {
  GlyphRecord g = TrimExample();
  // Starting from -1, an output that the call failed to write would show up in the checks below.
  int32_t lb = -1, lr = -1, tb = -1, tr = -1;
  PDIGlyphTrim(nullptr, g.data(), 4, 4, &lb, &lr, &tb, &tr);
  // 0x0F000000 has 4 clear bits before its ink and 24 after it: 4 + 4 + 24 = 32. One empty row
  // lies above the ink and one below.
  EXPECT_EQ(lb, 4);
  EXPECT_EQ(tb, 24);
  EXPECT_EQ(lr, 1);
  EXPECT_EQ(tr, 1);

  // Rows of 16-bit values.
  const uint16_t halves[] = {0, 0x0180, 0x0100, 0, 0};
  PDIGlyphTrim(nullptr, halves, 2, 5, &lb, &lr, &tb, &tr);
  // The rows are measured together: 0x0180 | 0x0100 leaves 7 clear bits at either end of 16. One
  // empty row comes first and two last.
  EXPECT_EQ(lb, 7);
  EXPECT_EQ(tb, 7);
  EXPECT_EQ(lr, 1);
  EXPECT_EQ(tr, 2);

  // Eight-byte rows: whole empty rows only, no bit margins.
  const uint8_t wide[4 * 8] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
  // The one set byte is at index 23, the end of row 2, so two empty rows precede it and one
  // follows.
  PDIGlyphTrim(nullptr, wide, 8, 4, &lb, &lr, &tb, &tr);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(tb, 0);
  EXPECT_EQ(lr, 2);
  EXPECT_EQ(tr, 1);

  // Unit 0 measures nothing.
  PDIGlyphTrim(nullptr, wide, 0, 4, &lb, &lr, &tb, &tr);
  // The OR is zero only if all four are zero. The previous call left 2 and 1 in the row counts, so
  // this also shows that they are overwritten.
  EXPECT_EQ(lb | lr | tb | tr, 0);
}

TEST_F(GlyphTest, TrimmedGlyphInsideThePolygonClipGoesWholeToTheDevice) {
  GlyphRecord g = TrimExample();
  // The clip cuts the glyph's 32-pixel box but holds the 4 x 2 box of its ink.
  NarrowClip(Rect(102, 99, 110, 106));
  // The ink covers x 104 to 107 and y 101 to 102, inside the polygon, although the full box from
  // 100 to 131 is not. Without trimming, this clip would count as cutting the glyph.
  EXPECT_EQ(PDIDrawGlyph(state_, 100, 100, g.get(), 0), 0);
  EXPECT_EQ(Count("FillMask"), 1) << Log();
  EXPECT_EQ(Count("PushClip"), 0) << Log();
  // The mask is placed at the glyph's own position and not at the trimmed box's corner (104, 101),
  // so the bitmap goes out whole.
  EXPECT_TRUE(log_.back().ends_with(" 100 100")) << Log();

  // A clip off the ink: the trimmed box is outside and nothing is drawn.
  log_.clear();
  // This narrows the clip already in force. Its right edge at 103.5 ends before the first ink
  // column at 104.
  NarrowClip(Rect(102, 99, 103.5, 106));
  EXPECT_EQ(PDIDrawGlyph(state_, 100, 100, g.get(), 0), 0);
  EXPECT_TRUE(log_.empty()) << Log();

  // An inkless bitmap that the clip cuts trims to nothing.
  log_.clear();
  GlyphRecord blank = BitmapGlyph(0, 0, 1, {0, 0, 0});
  EXPECT_EQ(PDIDrawGlyph(state_, 101, 101, blank.get(), 0), 0);
  EXPECT_TRUE(log_.empty()) << Log();
}

TEST_F(GlyphTest, GlyphOutsideTheClipAnswersZeroAndDrawsNothing) {
  SetRectClip(10, 10, 60, 60);
  GlyphRecord bitmap = BitmapGlyph(0, 0, 1, {0xFFFFFFFFu, 0xFFFFFFFFu});
  GlyphRecord outline = Stream(false).Move(0, 0).Line(8, 0).Line(8, 8).Line(0, 8).Close().End().Glyph(false, 0, 0, 4, 8);
  // The first position lies to the right of the clip and the second above it. Missing the clip is
  // an ordinary success, so the answer is 0 for bitmaps and outlines alike.
  for (PDIGlyph* g : {bitmap.get(), outline.get()}) {
    EXPECT_EQ(PDIDrawGlyph(state_, 100, 20, g, 0), 0);
    EXPECT_EQ(PDIDrawGlyph(state_, 20, -30, g, 1), 0);
  }
  EXPECT_TRUE(log_.empty()) << Log();
  EXPECT_EQ(Painted(), 0);
  // Empty glyphs draw nothing; unknown types answer 9.
  GlyphRecord empty(PDI_GLYPH_EMPTY, 0, 0, 4, 4, 16);
  // This record and the next would fit inside the clip, so the answers come from their types and
  // not from their position.
  EXPECT_EQ(PDIDrawGlyph(state_, 20, 20, empty.get(), 0), 0);
  GlyphRecord odd(5, 0, 0, 4, 4, 16);
  EXPECT_EQ(PDIDrawGlyph(state_, 20, 20, odd.get(), 0), 9);
  EXPECT_TRUE(log_.empty()) << Log();
}

TEST_F(GlyphTest, HeaderSizesThePathSlot) {
  struct Case {
    bool isFloat, header;
    int32_t points;
  } cases[] = {{false, true, 19}, {true, true, 19}, {false, false, PDI_GLYPH_DEFAULT_POINTS},
               {true, false, PDI_GLYPH_DEFAULT_POINTS}};
  for (const Case& c : cases) {
    Stream s(c.isFloat);
    // Header writes its four numbers as raw integers even into a float stream. Both formats must
    // therefore arrive at the same 19 points.
    if (c.header) s.Header(2, 3, 4, 1);
    GlyphRecord g = s.Move(1, 1).Line(5, 1).Curve(5, 3, 3, 5, 1, 5).Close().End().Glyph(false, 0, 0, 4, 8);
    // PDIGlyphOutlinePath moves on to another path slot. The saved record brings the old path back
    // at the end of the round, after the glyph's own storage has been freed.
    PDIPathSaveRecord saved = *PDIPathSave(state_);
    const int32_t before = state_->path.currentSlot;
    ASSERT_EQ(PDIGlyphOutlinePath(state_, 0, 0, g.get()), 0);
    EXPECT_NE(state_->path.currentSlot, before);
    EXPECT_EQ(state_->path.slots[state_->path.currentSlot].capacity, c.points) << c.isFloat << c.header;
    PDIPathView view{};
    PDIGetPath(state_, &view);
    EXPECT_EQ(view.pathFlags & 3, 3) << "not strokable, centre rule";
    EXPECT_EQ(state_->line.flatness, 1.0f);
    // One point for the move, one for the line and three for the curve; closing may add more.
    EXPECT_GE(view.end - view.first, 1 + 1 + 3);
    PDIPathStorageFree(state_, &view);
    PDIPathRestore(state_, &saved);
  }
}

TEST_F(GlyphTest, StreamCoordinatesAddPositionAndOffsets) {
  struct Case {
    bool isFloat;
    int32_t xOffset, yOffset;
  } cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 3, -7}, {true, -2, 5}};
  for (const Case& c : cases) {
    // The fixed stream holds x 98304 (1.5) for the first point.
    GlyphRecord g = Stream(c.isFloat).Move(1.5, 0.25).Line(4, 0.25).Line(4, 3).Close().End().Glyph(
        false, c.xOffset, c.yOffset, 4, 4);
    if (!c.isFloat) {
      int32_t raw[3];
      std::memcpy(raw, g.data(), sizeof raw);
      // raw[0] is the move operator, so x comes second: 1.5 * 65536 = 98304.
      EXPECT_EQ(raw[1], 98304);
    }
    PDIPathSaveRecord saved = *PDIPathSave(state_);
    ASSERT_EQ(PDIGlyphOutlinePath(state_, 10, 20, g.get()), 0);
    PDIPathView view{};
    PDIGetPath(state_, &view);
    ASSERT_GE(view.end - view.first, 3);
    // Position, offset and stream coordinate add up: 10 + 3 + 1.5 = 14.5 in the third case. The
    // values are exact in both 16.16 and float, which allows comparison without a tolerance.
    EXPECT_EQ(view.first[0].x, 11.5f + float(c.xOffset));
    EXPECT_EQ(view.first[0].y, 20.25f + float(c.yOffset));
    EXPECT_EQ(view.first[2].x, 14.0f + float(c.xOffset));
    EXPECT_EQ(view.first[2].y, 23.0f + float(c.yOffset));
    PDIPathStorageFree(state_, &view);
    PDIPathRestore(state_, &saved);
  }
  // Bitmaps are not outlines.
  GlyphRecord bitmap = BitmapGlyph(0, 0, 1, {1});
  EXPECT_EQ(PDIGlyphOutlineToPath(state_, bitmap.get(), 0, 0), 9);
}

TEST_F(GlyphTest, OutlineDrawingKeepsTheCallersPathAndFlatness) {
  ASSERT_EQ(PDIRmovetods(state_, 1, 1), 0);
  ASSERT_EQ(PDIRlinetods(state_, 30, 1), 0);
  // Differs from the 1.0 that building a glyph path sets, so a flatness that was not put back
  // would be noticed.
  state_->line.flatness = 0.25f;
  const int32_t slot = state_->path.currentSlot;
  GlyphRecord g = Stream(true).Move(0, 0).Line(6, 0).Line(6, 6).Line(0, 6).Close().End().Glyph(false, 0, 0, 4, 6);
  EXPECT_EQ(PDIDrawGlyph(state_, 40, 40, g.get(), 0), 0);
  EXPECT_EQ(state_->path.currentSlot, slot);
  EXPECT_EQ(state_->line.flatness, 0.25f);
  PDIPathView view{};
  PDIGetPath(state_, &view);
  ASSERT_EQ(view.end - view.first, 2);
  EXPECT_EQ(view.first[1].x, 30.0f);
  // The 6 x 6 square under the centre rule.
  EXPECT_EQ(Painted(), 36);
  // The window starts one pixel left of and above the square: columns 40 to 45 are inked, 39 and
  // 46 blank.
  EXPECT_EQ(RecordingPicture(rec_, 39, 39, 46, 40), "........\n.######.\n");
  int32_t slots = 0;
  // Slots that hold point storage are counted; the caller's two-point path must be the only one
  // left.
  for (int32_t i = 0; i < state_->path.slotCount; ++i) slots += state_->path.slots[i].points != nullptr;
  EXPECT_EQ(slots, 1) << "the glyph's slot is freed";
}

TEST_F(GlyphTest, GlyphFillDrawsOutlinesOnlyWithinSixteenBitOrigins) {
  // Moving the device origin brings the 16-bit limit into view: x 32768 would show at page x 68,
  // so a blank page there comes from the range check. The clip is in device coordinates and has to
  // move along.
  state_->device.originX = 32700;
  SetRectClip(32700, 0, 32700 + kWidth - 1, kHeight - 1);
  GlyphRecord g = Stream(false).Move(0, 0).Line(8, 0).Line(8, 8).Line(0, 8).Close().End().Glyph(false, 0, 0, 4, 8);
  EXPECT_EQ(PDIGlyphFill(state_, 32768, 10, g.get(), 0), 0);
  EXPECT_EQ(PDIGlyphFill(state_, 40000, 10, g.get(), 0), 0);
  EXPECT_EQ(PDIGlyphFill(state_, 32740, -32769, g.get(), 0), 0);
  EXPECT_EQ(Painted(), 0);
  // 32767 is the last origin accepted. The limit applies to the origin alone, since the square
  // itself reaches x 32774 and is still painted in full, 8 x 8 = 64 pixels.
  EXPECT_EQ(PDIGlyphFill(state_, 32767, 10, g.get(), 0), 0);
  EXPECT_EQ(Painted(), 64);
  // 32767 - 32700 = 67, so the ink runs from page x 67 to 74.
  EXPECT_EQ(RecordingPicture(rec_, 66, 10, 75, 10), ".########.\n");

  // Without a clip an outline answers 10.
  PDIClip* keep = state_->clipList;
  state_->clipList = nullptr;
  EXPECT_EQ(PDIGlyphFill(state_, 32767, 10, g.get(), 0), 10);
  state_->clipList = keep;
}

TEST_F(GlyphTest, GlyphFillPassesBitmapsToDrawGlyph) {
  GlyphRecord g = BitmapGlyph(0, 0, 1, {0x80000001u});
  EXPECT_EQ(PDIGlyphFill(state_, 40000, 10, g.get(), 0), 0) << "bitmaps have no origin range";
  EXPECT_TRUE(log_.empty()) << "but lie outside the page's clip";
  EXPECT_EQ(PDIGlyphFill(state_, 10, 10, g.get(), 0), 0);
  EXPECT_EQ(Count("FillMask"), 1) << Log();
}

TEST_F(GlyphTest, InklessGlyphClipDeliversNothing) {
  // A non-null marker that is never dereferenced; it proves that the call itself writes null when
  // there is nothing to deliver.
  DLClip* clip = reinterpret_cast<DLClip*>(1);
  GlyphRecord blank = BitmapGlyph(3, -2, 2, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(PDIGlyphToClip(state_, 20, 20, blank.get(), 0, &clip), 0);
  EXPECT_EQ(clip, nullptr);
  // Ink that the clip removes is no ink either.
  NarrowClip(Rect(100, 100, 150, 150));
  GlyphRecord g = BitmapGlyph(0, 0, 1, {0xFFFFFFFFu, 0xFFFFFFFFu});
  clip = reinterpret_cast<DLClip*>(1);
  EXPECT_EQ(PDIGlyphToClip(state_, 20, 20, g.get(), 0, &clip), 0);
  EXPECT_EQ(clip, nullptr);
  // An empty glyph answers 13.
  GlyphRecord none(PDI_GLYPH_BITMAP, 0, 0, 0, 0, 0);
  EXPECT_EQ(PDIGlyphToClip(state_, 20, 20, none.get(), 0, &clip), 13);
  EXPECT_EQ(clip, nullptr);
  EXPECT_TRUE(log_.empty()) << "the page device sees nothing: " << Log();
}

TEST_F(GlyphTest, GlyphClipHoldsTheInkInDeviceCoordinates) {
  state_->device.originX = 7;
  GlyphRecord g = BitmapGlyph(5, -1, 2, {0x80000000u, 0x00000001u, 0x00000000u, 0x80000000u});
  DLClip* clip = nullptr;
  ASSERT_EQ(PDIGlyphToClip(state_, 40, 10, g.get(), 1, &clip), 0);
  ASSERT_NE(clip, nullptr);
  // The glyph's box: x 40 + 5 - 7 = 38, y 9, 64 x 2; words from x 32.
  EXPECT_EQ(clip->raster.x, 38);
  EXPECT_EQ(clip->raster.y, 9);
  EXPECT_EQ(clip->raster.width, 64);
  EXPECT_EQ(clip->raster.height, 2);
  ASSERT_EQ(clip->raster.planeCount, 1);
  const DLRasterPlane& p = clip->raster.planes[0];
  EXPECT_EQ(p.kind, DL_PLANE_MASK);
  // The box runs from x 38 to 101 and so touches the words from 32 to 127: three words, 12 bytes a
  // row.
  EXPECT_EQ(p.rowBytes, 12);
  const auto* w = static_cast<const uint32_t*>(p.data);
  // Pixel 0 of the glyph at bit 6 of word 0; pixel 63 at bit 5 of word 2.
  EXPECT_EQ(w[0], 0x02000000u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 0x04000000u);
  EXPECT_EQ(w[3], 0u);
  // Second row: glyph pixel 32 lands at x 38 + 32 = 70, which is bit 6 from the top of the word
  // that starts at 64.
  EXPECT_EQ(w[4], 0x02000000u);
  EXPECT_EQ(w[5], 0u);
  EXPECT_TRUE(log_.empty()) << Log();
  CoreRefRelease(clip);
  EXPECT_EQ(g.get()->bitmap.base.refCount, 1) << "a shared record is handed back";
}

// Which device calls each clip leads to.
TEST_F(GlyphTest, EachClipKindChoosesItsStrategy) {
  GlyphRecord g = BitmapGlyph(0, 0, 1, {0xF0F0F0F0u, 0x0F0F0F0Fu, 0xFFFFFFFFu});
  struct Case {
    const char* name;
    int kind;  // 0 page clip, 1 rectangle polygon, 2 plain rectangle, 3 polygon
    int32_t x, y;
    int pushes, masks;
    bool spans;
  } cases[] = {
      {"inside", 0, 50, 50, 0, 1, false},
      {"rectangle polygon", 1, 50, 50, 1, 1, false},
      {"plain rectangle", 2, 50, 50, 0, 0, true},
      {"polygon", 3, 50, 50, 1, 1, false},
  };
  for (const Case& c : cases) {
    // Puts the page clip back first, since a narrowing from the previous case would otherwise
    // remain in force.
    SetRectClip(0, 0, kWidth - 1, kHeight - 1);
    if (c.kind == 1) NarrowClip(Rect(60.25, 40.25, 120.75, 100.75));
    if (c.kind == 2) SetRectClip(60, 40, 120, 100);
    if (c.kind == 3) NarrowClip({{{60.25, 40.25}, {120.75, 45.5}, {70.5, 100.75}}});
    log_.clear();
    EXPECT_EQ(PDIDrawGlyph(state_, c.x, c.y, g.get(), 0), 0) << c.name;
    EXPECT_EQ(Count("PushClip"), c.pushes) << c.name << "\n" << Log();
    // Every clip pushed on the device must be popped again before the draw returns.
    EXPECT_EQ(Count("PopClip"), c.pushes) << c.name << "\n" << Log();
    EXPECT_EQ(Count("FillMask"), c.masks) << c.name << "\n" << Log();
    EXPECT_EQ(Count("FillSpan") + Count("FillRect") > 0, c.spans) << c.name << "\n" << Log();
  }
  // A glyph whose top lies above the device origin goes by spans.
  state_->device.originY = 52;
  NarrowClip(Rect(60.25, 40.25, 120.75, 100.75));
  log_.clear();
  EXPECT_EQ(PDIDrawGlyph(state_, 50, 50, g.get(), 0), 0);
  EXPECT_EQ(Count("PushClip"), 0) << Log();
  EXPECT_EQ(Count("FillMask"), 0) << Log();
  EXPECT_GT(Count("FillSpan"), 0) << Log();
}

TEST_F(GlyphTest, SpansFollowRunsAcrossWordsAndStopAtTheClipRows) {
  SetRectClip(0, 11, kWidth - 1, 11);
  GlyphRecord g = BitmapGlyph(0, 0, 2,
                              {0x0000000Fu, 0xF0000001u,    // run 28..35 and pixel 63 (open at the row's end)
                               0x80000000u, 0x00000000u,    // pixel 0
                               0xFFFFFFFFu, 0xFFFFFFFFu});  // the clip drops this row
  ASSERT_EQ(PDIGlyphBitmapSpans(state_, g.data(), 100, 10, 8, 3), 0);
  // Rows 10 and 12 lie outside the one-row clip, which leaves pixel 0 of the middle row. Span ends
  // are inclusive, so a single pixel reads 100 100.
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 11 100 100"}));
  log_.clear();
  SetRectClip(0, 0, kWidth - 1, kHeight - 1);
  ASSERT_EQ(PDIGlyphBitmapSpans(state_, g.data(), 100, 10, 8, 2), 0);
  // Bits 28 to 35 cross from the first word into the second and still make one span, 128 to 135.
  // Pixel 63 is closed by the end of the row. With a row count of 2 the solid third row is not
  // drawn.
  EXPECT_EQ(log_, (std::vector<std::string>{"FillSpan 10 128 135", "FillSpan 10 163 163", "FillSpan 11 100 100"}));
}

}  // namespace
