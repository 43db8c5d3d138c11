// Glyphs painted with brushes, seen in the device's call log: a solid brush
// makes the same calls as drawing the glyph in that colour, the mask fill
// brackets its fill in an isolated group at alpha 1 under the mask clip, and
// inkless or misplaced glyphs never reach the brush.
#include <regex>
#include <string>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/device_doubles.h"
#include "tests/core/pdi/glyph_support.h"
#include "tests/core/pdi/recording_fixture.h"

using namespace glyphtest;
using cliptest::MakePoly;
using cliptest::Rect;
using cliptest::Shape;

namespace {

// What the test brushes do when drawn.
struct Paint {
  uint8_t colour[4] = {0x11, 0x22, 0x33, 0x44};
  float alpha = -1;  // set this constant alpha first when not negative
  // Nonzero makes SolidDraw stop and return this value; GradientDraw never looks at it.
  PDIStatus answer = 0;
  // Counts draws by either brush, since both are created with the same Paint; a test reads it to
  // prove the callback ran or stayed out.
  int calls = 0;
};

PDIStatus SolidDraw(PDIState* s, RMInfo*, void* data, RMInfo*) {
  auto* p = static_cast<Paint*>(data);
  ++p->calls;
  // Alpha goes first, before the answer is looked at, so a brush told to fail can still have
  // changed the state's alpha.
  if (p->alpha >= 0) PDIRsetCA(s, p->alpha);
  // Returning before the colour is set keeps SetColor out of the log for any nonzero answer.
  if (p->answer) return p->answer;
  return PDIRsetColor(s, p->colour, 1);
}

// A gradient paints over the current path.
PDIStatus GradientDraw(PDIState* s, RMInfo*, void* data, RMInfo*) {
  auto* p = static_cast<Paint*>(data);
  ++p->calls;
  // The colour has to be in place before the fill uses it; a colour error is passed on and nothing
  // is filled.
  if (PDIStatus rc = PDIRsetColor(s, p->colour, 1)) return rc;
  return PDIRfill(s);
}

class GlyphBrushTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    PDIRsetPixelRule(state_, 1);
    // Both brushes hold a pointer to paint_, not to a snapshot, so a test can change its fields
    // after SetUp and the next draw sees them.
    ASSERT_EQ(PDISolidBrushCreate(&ctx_, SolidDraw, &paint_, &solid_), 0);
    ASSERT_EQ(PDILinearGradientBrushCreate(&ctx_, GradientDraw, &paint_, &gradient_), 0);
  }
  void TearDown() override {
    PDIBrushDestroy(solid_);
    PDIBrushDestroy(gradient_);
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    // The base teardown comes last because the frees above still use state_.
    PdiRecordingTest::TearDown();
  }
  // Swaps the top clip for one covering the whole page. Corners are inclusive, hence kWidth - 1
  // and kHeight - 1. Called before every drawing pair, it drops the narrowing left by the previous
  // pair.
  void PageClip() {
    PDIClipPop(state_, &state_->clipList);
    PDIClip* c = PDIClipNew(state_->memory, 0, 0, kWidth - 1, kHeight - 1);
    ASSERT_NE(c, nullptr);
    c->shape = 1;
    PDIClipPush(c, &state_->clipList);
  }
  void SetRectClipTo(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PDIClipPop(state_, &state_->clipList);
    PDIClip* c = PDIClipNew(state_->memory, x0, y0, x1, y1);
    ASSERT_NE(c, nullptr);
    c->shape = 1;
    PDIClipPush(c, &state_->clipList);
  }
  void NarrowClip(const Shape& s) {
    PDIPoly* p = MakePoly(state_->memory, s);
    ASSERT_EQ(PDIClipIntersectPath(state_, p, state_->clipList, 0), 0);
    // The polygon still belongs to this helper after the intersection, so it is freed here.
    PDIPolyFree(&p);
  }
  // The log with addresses of clips and masks made per call blanked out.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    static const std::regex address("0x[0-9a-f]+");
    // Each call may allocate its clip at a new address, so "PushClip 0x7f20" becomes "PushClip @"
    // and two logs can be compared as text.
    for (const std::string& l : log_) out.push_back(std::regex_replace(l, address, "@"));
    // Emptying the log makes each TakeLog return only the calls made since the last one.
    log_.clear();
    return out;
  }
  static std::string Text(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
  }
  Paint paint_;
  PDIBrush* solid_ = nullptr;
  PDIBrush* gradient_ = nullptr;
};

// Each of three glyphs is drawn twice under each of three clips, first directly and then through
// the solid brush. Both the ordered device calls and the covered pixels must match.
TEST_F(GlyphBrushTest, SolidBrushEqualsDrawingInItsColour) {
  GlyphRecord bitmap = BitmapGlyph(2, -3, 2, {0xF00F0000u, 0x0000000Fu, 0x0FF00000u, 0xF0000000u});
  GlyphRecord outline =
      Stream(false).Move(0, 0).Line(12, 0).Curve(14, 4, 10, 9, 6, 11).Line(0, 8).Close().End().Glyph(false, 1, -2, 4, 12);
  GlyphRecord evenOdd = Stream(true).Move(0, 0).Line(20, 0).Line(20, 20).Line(0, 20).Close().Move(5, 5).Line(15, 5)
                            .Line(15, 15).Line(5, 15).Close().End().Glyph(true, 0, 0, 4, 20);
  struct Clip {
    const char* name;
    Shape shape;
  } clips[] = {{"page", {}}, {"rectangle", Rect(60.25, 40.25, 90.75, 70.75)},
               {"polygon", {{{50.3, 30.6}, {120.7, 45.2}, {70.4, 110.8}}}}};
  for (const Clip& c : clips) {
    for (PDIGlyph* g : {bitmap.get(), outline.get(), evenOdd.get()}) {
      PageClip();
      // The "page" entry has an empty shape and so keeps the full page clip.
      if (!c.shape.empty()) NarrowClip(c.shape);
      RecordingClear(rec_);
      // Sets the colour with the same arguments SolidDraw uses, so the direct log should hold the
      // same SetColor call as the brushed one.
      ASSERT_EQ(PDIRsetColor(state_, paint_.colour, 1), 0);
      ASSERT_EQ(PDIDrawGlyph(state_, 62, 45, g, 1), 0);
      const std::vector<std::string> direct = TakeLog();
      const std::vector<uint8_t> directPixels = RecordingCoverage(rec_);
      // Without this second clear the coverage would still hold the direct drawing, and a brush
      // that painted nothing could pass.
      RecordingClear(rec_);
      ASSERT_EQ(PDIBrushGlyphFill(state_, solid_, 62, 45, g, 1, nullptr), 0);
      const std::vector<std::string> brushed = TakeLog();
      EXPECT_EQ(brushed, direct) << c.name << " type " << int(g->type) << "\n" << Text(brushed) << "--\n" << Text(direct);
      EXPECT_EQ(RecordingCoverage(rec_), directPixels) << c.name;
      // Two empty logs would also be equal; asking for more than one call shows that something
      // besides the colour was sent.
      EXPECT_GT(direct.size(), 1u) << c.name;
    }
  }
}

TEST_F(GlyphBrushTest, SolidBrushAlphaIsPutBackAndFailuresAnswer15) {
  GlyphRecord g = BitmapGlyph(0, 0, 1, {0xFFFF0000u});
  ASSERT_EQ(PDIRsetCA(state_, 0.75f), 0);
  paint_.alpha = 0.5f;
  // Drops the SetAlpha call caused by the setup above, so the log starts with the brush's own
  // calls.
  log_.clear();
  EXPECT_EQ(PDIBrushGlyphFill(state_, solid_, 20, 20, g.get(), 0, nullptr), 0);
  EXPECT_EQ(state_->constantAlpha, 0.75f);
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 4u) << Text(log);
  // The device gets alpha as a byte with the fraction cut: 0.5 * 255 = 127.5 gives 127, and the
  // restored 0.75 * 255 = 191.25 gives 191.
  EXPECT_EQ(log[0], "SetAlpha 127");
  EXPECT_EQ(log[1].substr(0, 8), "SetColor");
  EXPECT_EQ(log[2].substr(0, 8), "FillMask");
  EXPECT_EQ(log[3], "SetAlpha 191");

  // Nothing to draw still draws the glyph; a failure draws nothing.
  paint_.alpha = -1;
  // Answer 13 counts as nothing to draw: the fill returns 0 and logs one call, with no SetColor
  // because SolidDraw returned early. Answer 5 below is a failure and comes back as 15.
  paint_.answer = 13;
  EXPECT_EQ(PDIBrushGlyphFill(state_, solid_, 20, 20, g.get(), 0, nullptr), 0);
  EXPECT_EQ(TakeLog().size(), 1u);
  paint_.answer = 5;
  EXPECT_EQ(PDIBrushGlyphFill(state_, solid_, 20, 20, g.get(), 0, nullptr), 15);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(GlyphBrushTest, InklessOrDistantGlyphsNeverReachTheBrush) {
  // A bitmap without ink makes no clip: no fill, no brush call.
  GlyphRecord blank = BitmapGlyph(0, 0, 1, {0, 0, 0});
  EXPECT_EQ(PDIBrushGlyphFill(state_, gradient_, 20, 20, blank.get(), 0, nullptr), 0);
  // An outline whose position lies right of and below the clip.
  SetRectClipTo(0, 0, 99, 99);
  GlyphRecord outline = Stream(true).Move(0, 0).Line(8, 0).Line(8, 8).Close().End().Glyph(false, 0, 0, 4, 8);
  // The clip ends at 99 on both axes, so an 8-unit outline placed at 150 misses it, first in x and
  // then in y.
  EXPECT_EQ(PDIBrushGlyphFill(state_, gradient_, 150, 20, outline.get(), 0, nullptr), 0);
  EXPECT_EQ(PDIBrushGlyphFill(state_, gradient_, 20, 150, outline.get(), 0, nullptr), 0);
  EXPECT_EQ(paint_.calls, 0);
  EXPECT_TRUE(log_.empty()) << Text(log_);
  // Without a clip an outline answers 10; brushes of other kinds 9.
  PDIClip* keep = state_->clipList;
  state_->clipList = nullptr;
  EXPECT_EQ(PDIBrushGlyphFill(state_, gradient_, 20, 20, outline.get(), 0, nullptr), 10);
  // The saved clip goes back on the list so that later calls and TearDown find it.
  state_->clipList = keep;
  // Changing the kind on a local copy leaves gradient_ intact for TearDown to destroy.
  PDIBrush odd = *gradient_;
  odd.kind = 7;
  EXPECT_EQ(PDIBrushGlyphFill(state_, &odd, 20, 20, outline.get(), 0, nullptr), 9);
  EXPECT_EQ(paint_.calls, 0);
}

TEST_F(GlyphBrushTest, BitmapGlyphWithAGradientFillsItsBoxUnderTheGlyphClip) {
  GlyphRecord g = BitmapGlyph(1, -2, 1, {0x80000001u, 0, 0x00010000u});
  log_.clear();
  // The box is filled through a path slot of its own, so the caller's current slot must be
  // selected again afterwards.
  const int32_t slot = state_->path.currentSlot;
  ASSERT_EQ(PDIBrushGlyphFill(state_, gradient_, 40, 30, g.get(), 0, nullptr), 0);
  EXPECT_EQ(paint_.calls, 1);
  EXPECT_EQ(state_->path.currentSlot, slot);
  const std::vector<std::string> log = TakeLog();
  // At least four calls: push the clip, set the colour, fill, pop the clip.
  ASSERT_GE(log.size(), 4u) << Text(log);
  EXPECT_EQ(log.front(), "PushClip @");
  EXPECT_EQ(log.back(), "PopClip");
  // The fill covers the glyph's whole box (41..72 x 28..30); the clip keeps
  // the paint on the ink.
  EXPECT_EQ(RecordingPicture(rec_, 40, 27, 73, 31),
            "..................................\n"
            ".################################.\n"
            ".################################.\n"
            ".################################.\n"
            "..................................\n");
  int32_t slots = 0;
  // Counts slots that still hold points; one remains in use after the fill, and a leaked box path
  // would make it two.
  for (int32_t i = 0; i < state_->path.slotCount; ++i) slots += state_->path.slots[i].points != nullptr;
  EXPECT_EQ(slots, 1) << "the box's slot is freed";
}

TEST_F(GlyphBrushTest, MaskFillBracketsTheFillInAnIsolatedGroup) {
  // A mask clip at (64, 20) of 40 x 6 with bits in its first row.
  auto* mask = static_cast<DLClip*>(PMAlloc(&ctx_, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  ASSERT_NE(mask, nullptr);
  std::memset(static_cast<void*>(mask), 0, sizeof(DLClip));
  // The mask starts with one reference, which the fill takes over; the test never frees it.
  mask->base = CoreRefObject{1, DLClipFree};
  mask->raster = DLRaster{64, 20, 40, 6, 0, 1, {}};
  auto* bits = static_cast<uint32_t*>(PMAlloc(&ctx_, 8 * 6, PM_CLASS_DISPLAY, PM_HERE));
  ASSERT_NE(bits, nullptr);
  std::memset(bits, 0, 8 * 6);
  // Sets 32 of the 40 pixels in the first row and leaves the other rows clear, so the ink is far
  // smaller than the box.
  bits[0] = 0xFFFFFFFFu;
  // A 40-pixel row is padded to 64 bits, or 8 bytes, and six rows make the 48 bytes allocated
  // above.
  mask->raster.planes[0] = DLRasterPlane{64, 6, 8, 48, 48, DL_PLANE_MASK, bits, nullptr, 0};
  DLColorSpace* space = devtest::MakeSpace(&ctx_, 0x301C7);
  ASSERT_EQ(PDIRsetCA(state_, 0.5f), 0);
  log_.clear();
  const int32_t slot = state_->path.currentSlot;
  ASSERT_EQ(PDIGlyphMaskFill(state_, solid_, nullptr, space, mask, 0), 0);
  EXPECT_EQ(state_->path.currentSlot, slot);
  std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 6u) << Text(log);
  // The group's corners are inclusive and come from the mask's raster: 64 + 40 - 1 = 103 and 20 +
  // 6 - 1 = 25.
  EXPECT_EQ(log[0], "BeginGroup 64 20 103 25 k0 i1 @") << Text(log);
  // Inside the group alpha is full even though the state was set to 0.5 before the call.
  EXPECT_EQ(log[1], "SetAlpha 255");
  EXPECT_EQ(log[2], "PushClip @");
  EXPECT_EQ(log[3].substr(0, 8), "SetColor");
  EXPECT_EQ(log[log.size() - 2], "PopClip");
  EXPECT_EQ(log.back(), "EndGroup");
  // Between colour and pop: the fill of the clip's box.
  int fills = 0;
  // Starts after the four calls checked above and stops before PopClip and EndGroup; rfind with
  // position 0 tests for a prefix.
  for (size_t i = 4; i + 2 < log.size(); ++i) fills += log[i].rfind("Fill", 0) == 0;
  EXPECT_GE(fills, 1) << Text(log);
  const std::vector<uint8_t> cover = RecordingCoverage(rec_);
  int64_t inBox = 0, outside = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool in = x >= 64 && x <= 103 && y >= 20 && y <= 25;
      (in ? inBox : outside) += cover[size_t(y) * kWidth + size_t(x)];
    }
  EXPECT_EQ(inBox, 40 * 6) << "the whole box is filled (the device applies the mask)";
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(paint_.calls, 1);
}

TEST_F(GlyphBrushTest, MaskFillFailuresReleaseWhatItWasGiven) {
  // Builds a new 20 x 20 mask without bits for each call, because a mask handed to the fill cannot
  // be used again.
  auto make = [&] {
    auto* mask = static_cast<DLClip*>(PMAlloc(&ctx_, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(mask), 0, sizeof(DLClip));
    mask->base = CoreRefObject{1, DLClipFree};
    mask->raster = DLRaster{10, 10, 20, 20, 0, 0, {}};
    return mask;
  };
  // No group colour space: the group is refused and nothing else happens.
  EXPECT_EQ(PDIGlyphMaskFill(state_, solid_, nullptr, nullptr, make(), 0), 11);
  EXPECT_TRUE(log_.empty()) << Text(log_);
  // No mask: 9, the space released.
  EXPECT_EQ(PDIGlyphMaskFill(state_, solid_, nullptr, devtest::MakeSpace(&ctx_, 0x301C7), nullptr, 0), 9);
  // A brush failure ends the group all the same.
  paint_.answer = 5;
  EXPECT_EQ(PDIGlyphMaskFill(state_, solid_, nullptr, devtest::MakeSpace(&ctx_, 0x301C7), make(), 1), 15);
  const std::vector<std::string> log = TakeLog();
  ASSERT_FALSE(log.empty());
  // The box runs from 10 to 10 + 20 - 1 = 29 on both axes; the comparison stops at "k", leaving
  // out the flags and the address.
  EXPECT_EQ(log.front().substr(0, 24), "BeginGroup 10 10 29 29 k");
  EXPECT_EQ(log.back(), "EndGroup");
}

}  // namespace
