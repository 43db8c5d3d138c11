// The Path element drawn on the recording device: phases, groups, pen, runs,
// dots and doubled lines, with the graphics state probed after every Path.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_draw_fixture.h"
#include "xps_schema_records.h"

namespace {

using XPSPathTest = XPSDrawTest;

TEST_F(XPSPathTest, DataAndBrushesDecideWhetherAnythingIsDrawn) {
  XPSPathDrawable* none = NewPath();
  // With no presence bits and no geometry the Path is refused with an error, whereas geometry
  // without a brush, below, succeeds and paints nothing.
  none->present = 0;
  EXPECT_EQ(Draw(none), XPS_E_ATTRIBUTE);
  XPSPathDrawable* bare = NewPath();
  bare->data = Geometry("M 10 10 L 50 10 L 50 50 Z");
  EXPECT_EQ(Draw(bare), 0);
  EXPECT_EQ(PaintedCount(), 0);
  EXPECT_EQ(fills_, 0);
}

TEST_F(XPSPathTest, PathOutsideTheClipAnswersOne) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 10 10 L 50 10 L 50 50 Z");
  d->fill = Brush();
  // The clip starts at 1000 and the figure ends at 50, so they cannot meet. The answer 1 keeps
  // this case apart from 0, which a Path without brushes gives.
  d->clip = Geometry("M 1000 1000 L 1100 1000 L 1100 1100 Z");
  EXPECT_EQ(Draw(d), 1);
  EXPECT_EQ(PaintedCount(), 0);
  EXPECT_EQ(fills_, 0);
}

TEST_F(XPSPathTest, FillOnlyBeginsNoGroupAndZeroThicknessStrokesNothing) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 10 10 L 50 10 L 50 50 L 10 50 Z");
  d->fill = Brush();
  EXPECT_EQ(Draw(d), 0);
  EXPECT_TRUE(groups_.empty());
  // The box holds inclusive pixel indices: edges at 10 and 50 cover pixels 10 to 49, 40 each way.
  EXPECT_EQ(PaintedBox(), (std::vector<int32_t>{10, 10, 49, 49}));
  EXPECT_EQ(fills_, 1);

  // The recording and the fill counter add up over draws, so both are reset before the second Path
  // is measured.
  RecordingClear(rec_);
  fills_ = 0;
  XPSPathDrawable* z = NewPath();
  z->data = Geometry("M 10 10 L 50 10 L 50 50 L 10 50 Z");
  z->fill = Brush();
  z->stroke = Brush();
  z->present |= XPS_PATH_THICKNESS;
  // The thickness is marked present and is 0, so the stroke brush alone must not bring in a pen of
  // some default width.
  z->thickness = 0;
  EXPECT_EQ(Draw(z), 0);
  EXPECT_EQ(fills_, 1);  // the fill only
  EXPECT_EQ(PaintedBox(), (std::vector<int32_t>{10, 10, 49, 49}));
}

TEST_F(XPSPathTest, FillAndStrokeShareOneNonIsolatedGroup) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 20 20 L 60 20 L 60 60 L 20 60 Z");
  d->fill = Brush();
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 4;
  EXPECT_EQ(Draw(d), 0);
  ASSERT_EQ(groups_.size(), 1u);
  // The group line carries its flags as text: k0 for no knockout, i0 for not isolated. The
  // stroke-only run further down expects k1 instead.
  EXPECT_NE(groups_[0].find(" k0 i0 "), std::string::npos) << groups_[0];
  // A stroke reaches the device as a fill too, so the count is one for the inside and one for the
  // pen's outline.
  EXPECT_EQ(fills_, 2);
  // The pen straddles the edge: 2 units out, 2 in; the fill covers the inside.
  EXPECT_EQ(ColumnInk(40, 0, 100), 44);
  // The side runs from 20 to 60; with 2 units of pen outside each end the ink spans 18 to 62,
  // which is 44 pixels.
  EXPECT_EQ(RowInk(40, 0, 100), 44);

}

TEST_F(XPSPathTest, ClosedZeroLengthFigureIsARoundDot) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 100 100 L 100 100 Z");
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 20;
  EXPECT_EQ(Draw(d), 0);

  // The dot's diameter is the thickness, 20, so it spans about 90 to 110. The tolerance of 1
  // allows for the rasterised curve.
  EXPECT_NEAR(ColumnInk(100, 0, 256), 20, 1);
  // One row off the centre the chord is 2 * sqrt(100 - 1), about 19.9, so the full width still
  // holds.
  EXPECT_NEAR(RowInk(101, 0, 256), 20, 1);
  // Both probes lie at least 12 units from the centre, beyond the radius of 10.
  EXPECT_FALSE(Ink(100, 88));
  EXPECT_FALSE(Ink(112, 95));
}

TEST_F(XPSPathTest, OpenZeroLengthFigureShowsItsCapsOnlyWhenNotFlat) {
  // Cap 0 is the flat one and must leave no ink, as there is no length to cover. Cap 1 must give
  // the same 20 unit extent as the closed dot.
  for (int32_t cap : {0, 1}) {
    RecordingClear(rec_);
    XPSPathDrawable* d = NewPath();
    d->data = Geometry("M 100 100 L 100 100");
    d->stroke = Brush();
    d->present |= XPS_PATH_THICKNESS | XPS_PATH_START_CAP | XPS_PATH_END_CAP;
    d->thickness = 20;
    d->startCap = d->endCap = cap;
    EXPECT_EQ(Draw(d), 0);
    if (cap == 0) {
      EXPECT_EQ(PaintedCount(), 0);
    } else {
      EXPECT_NEAR(ColumnInk(100, 0, 256), 20, 1);
      EXPECT_NEAR(RowInk(101, 0, 256), 20, 1);
    }
  }
}

TEST_F(XPSPathTest, ClosedCollinearLineIsStrokedDoubled) {
  XPSPathFigure* f = Geometry("M 0 0 L 100 0 Z");
  // The conversion rewrites the figure in place: its points and tags are read back through the
  // same pointer.
  ASSERT_EQ(XPSPathConvertClosedLine(state_, f), 0);
  std::vector<std::string> segs;
  // The end pointer is one past the last point, and the tags run parallel to the points, so the
  // same offset indexes both.
  for (PDIPathPoint* p = f->first; p < f->end; ++p) {
    std::ostringstream o;
    o << int(f->tags[p - f->first]) << ':' << p->x << ',' << p->y;
    segs.push_back(o.str());
  }
  // The line goes out and back twice, 0 to 100 to 0 to 100 to 0. The last tag, 34, is the line tag
  // 2 with 32 added, and sits on the point that ends the closed figure.
  EXPECT_EQ(segs, (std::vector<std::string>{"1:0,0", "2:100,0", "2:0,0", "2:100,0", "34:0,0"}));
  // A bent figure and a single zero-length line stay as they are.
  XPSPathFigure* bent = Geometry("M 0 0 L 100 0 L 100 5 Z");
  PDIPathPoint* before = bent->first;
  ASSERT_EQ(XPSPathConvertClosedLine(state_, bent), 0);
  // Comparing the address shows that the point array was not replaced, which a comparison of
  // coordinates could not tell.
  EXPECT_EQ(bent->first, before);
  XPSRelease(f);
  XPSRelease(bent);
}

TEST_F(XPSPathTest, GeometryTransformMovesTheFigureNotThePen) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 1 10 L 20 10");
  // A hand-built transform object. The block is zeroed first so that fields not set below have a
  // defined value, and its count of 1 comes with a release function that just frees the block,
  // since it owns nothing else.
  auto* m = static_cast<XPSMtrix*>(CoreHeapAlloc(ctx_, sizeof(XPSMtrix), PM_CLASS_XPS, PM_HERE));
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->resource.ref = CoreRefObject{1, [](void* o, void*, void*, void*) { CoreHeapFree(o); }};
  m->resource.kind = XPS_RESOURCE_TRANSFORM;
  // A scale by 10 takes the line from (1,10)-(20,10) to (10,100)-(200,100).
  m->matrix = PDIMatrix{10, 0, 0, 10, 0, 0, 0};
  // The figure takes over the single reference; the test does not release the matrix itself.
  d->data->transform = m;
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 4;
  EXPECT_EQ(Draw(d), 0);
  // The pen stays 4 units wide; had the transform reached it, the column would show about 40.
  EXPECT_NEAR(ColumnInk(100, 0, 256), 4, 1);
  // Row 99 lies inside the pen's band of 98 to 102, and the transformed line is 200 - 10 = 190
  // long.
  EXPECT_NEAR(RowInk(99, 0, 256), 190, 1);
}

TEST_F(XPSPathTest, DashesAreInUnitsOfTheThickness) {
  XPSPathDrawable* d = NewPath();
  char dash[] = "2 1";
  d->dashArray = dash;
  d->present |= XPS_PATH_DASH_ARRAY | XPS_PATH_THICKNESS | XPS_PATH_DASH_OFFSET | XPS_PATH_DASH_CAP;
  d->thickness = 3;
  d->dashOffset = 1;
  d->dashCap = 1;
  PDILineState saved{};
  // The pen is set directly, without drawing, so that the line state can be read before anything
  // restores it.
  ASSERT_EQ(XPSPathSetPen(state_, job_, d, &saved), 0);
  ASSERT_EQ(state_->line.dashCount, 2);
  // Each dash value is multiplied by the thickness 3: 2 gives 6, 1 gives 3, and the offset 1 gives
  // a phase of 3.
  EXPECT_FLOAT_EQ(state_->line.dashArray[0].length, 6);
  EXPECT_FLOAT_EQ(state_->line.dashArray[1].length, 3);
  EXPECT_EQ(state_->line.dashArray[0].word, 1);
  EXPECT_FLOAT_EQ(state_->line.dashPhase, 3);
  EXPECT_FLOAT_EQ(state_->line.lineWidth, 3);
  // No miter limit, join or start cap is marked present, so this and the next two checks pin the
  // values the pen gets in their absence.
  EXPECT_FLOAT_EQ(state_->line.miterLimit, 10);
  EXPECT_EQ(state_->line.lineJoin, 8);
  EXPECT_EQ(state_->line.startCap, 100);
  // Detached before the release, because the text is a local array and not a heap block like the
  // dash texts of the Paths that are drawn.
  d->dashArray = nullptr;
  d->present = 0;
  XPSRelease(d);
}

TEST_F(XPSPathTest, DegenerateDashesFinish) {
  // A pattern of total length 0 never advances along the line, a negative dash steps backwards,
  // and 1e30 dwarfs the line. Each could trap a loop that walks the dashes.
  for (const char* text : {"0 0", "-1 2", "1e30 1"}) {
    RecordingClear(rec_);
    XPSPathDrawable* d = NewPath();
    d->data = Geometry("M 10 10 L 200 10 L 200 200");
    d->stroke = Brush();
    d->dashArray = static_cast<char*>(CoreHeapAlloc(ctx_, strlen(text) + 1, PM_CLASS_XPS, PM_HERE));
    strcpy(d->dashArray, text);
    d->present |= XPS_PATH_DASH_ARRAY | XPS_PATH_THICKNESS;
    d->thickness = 2;
    const int32_t r = Draw(d);
    // Either drawing or refusing the pattern is accepted; what matters is that the call returns.
    EXPECT_TRUE(r == 0 || r == XPS_E_PDI) << text << " " << r;
  }
}

TEST_F(XPSPathTest, TriangleWithAnUnstrokedSideIsOneRunInAKnockoutGroup) {
  XPSPathFigure* f = Geometry("M 20 20 L 120 20 L 120 120 U L 20 120 L 20 20 Z");
  // Starts at -1, a value that is neither yes nor no, so the check for 1 below can only pass if
  // the function wrote it.
  int32_t wrap = -1;
  // The unstroked side and a closing segment: wraps when a stroked segment starts at the start point.
  EXPECT_EQ(XPSPathFigureHasUnstroked(f, &wrap), 1);
  XPSRelease(f);
  // The U leaves the next segment, (120,20)-(120,120), unstroked.
  XPSPathFigure* tri = Geometry("M 20 20 L 120 20 U L 120 120 L 20 20 Z");
  EXPECT_EQ(XPSPathFigureHasUnstroked(tri, &wrap), 1);
  // The closing side ends at (20,20), where the first stroked side begins, so the two join into
  // one run: (120,120) to (20,20) to (120,20). Without the wrap there would be two runs and no
  // join at that corner.
  EXPECT_EQ(wrap, 1);
  XPSPathDrawable* d = NewPath();
  d->data = tri;
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 6;
  EXPECT_EQ(Draw(d), 0);
  ASSERT_EQ(groups_.size(), 1u);
  EXPECT_NE(groups_[0].find(" k1 i0 "), std::string::npos) << groups_[0];
  EXPECT_EQ(fills_, 1);  // one run
  // The unstroked side (120,20)-(120,120) has no ink in its middle.
  EXPECT_EQ(rec_->hits[size_t(70) * rec_->width + 124], 0);
  // The joined start point is inked on both sides of the corner.
  EXPECT_NE(rec_->hits[size_t(20) * rec_->width + 20], 0);
}

TEST_F(XPSPathTest, OpacityMultipliesTheAlphaAndComesBack) {
  PDIRsetCA(state_, 0.5f);
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 10 10 L 50 10 L 50 50 Z");
  d->fill = Brush();
  d->present |= XPS_PATH_OPACITY;
  d->opacity = 0.5;
  // Remembers the end of the log, so only entries made by this draw can satisfy the search.
  const size_t at = deviceLog_.size();
  EXPECT_EQ(Draw(d), 0);
  bool quarter = false;
  // 0.5 from the state times 0.5 from the Path is 0.25, and 0.25 * 255 = 63.75, logged as 63.
  for (size_t i = at; i < deviceLog_.size(); ++i) quarter |= deviceLog_[i] == "SetAlpha 63";
  EXPECT_TRUE(quarter);
}

TEST_F(XPSPathTest, MissingColourContextGives44) {
  void* manager = job_->colorManager;
  // The job is borrowed from the fixture, so the manager is put back below. The check in between
  // is an EXPECT, which does not leave the test before that happens.
  job_->colorManager = nullptr;
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 10 10 L 50 10 L 50 50 Z");
  d->fill = Brush();
  EXPECT_EQ(Draw(d), XPS_E_RMINFO);
  job_->colorManager = manager;
}

TEST_F(XPSPathTest, NoBlendSpaceStopsAFilledAndStrokedPath) {
  // A manager without a page format gives no display-list spaces.
  XPSColMgr* cm = static_cast<XPSColMgr*>(job_->colorManager);
  const DLColorFormat format = cm->pageFormat;
  cm->pageFormat = XPS_NO_PAGE_FORMAT;
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 10 10 L 50 10 L 50 50 Z");
  d->fill = Brush();
  // Both brushes are needed: a fill alone begins no group, so it would not show the blend space
  // being required.
  d->stroke = Brush();
  EXPECT_EQ(Draw(d), XPS_E_COLOR_INIT);
  // Restored before the ASSERT below, which may leave the test early.
  cm->pageFormat = format;
  // Must be an ASSERT, as back() on an empty list is undefined.
  ASSERT_FALSE(messages().empty());
  EXPECT_NE(messages().back().find("XPSPath error from XPSGetDLColorSpaces - blendSpace"), std::string::npos);
  EXPECT_EQ(PaintedCount(), 0);
}

}  // namespace

namespace {

// Failing each allocation of a filled, stroked, dashed Path in turn: every
// result is a code, the state comes back balanced and nothing leaks.
TEST_F(XPSPathTest, EachFailingAllocationLeavesTheStateBalanced) {
  HANDLE heap = ctx_->heap;
  int failures_ = 0;
  // n is the number of allocations Draw may have before they fail. It grows by one each round,
  // moving the failure one step further until a run gets all it needs.
  for (long n = 0; n < 400; ++n) {
    XPSPathDrawable* d = NewPath();
    // The first figure has an unstroked side and the second is a closed dot, so one Path takes the
    // run, dash and dot routes through the code.
    d->data = Geometry("M 20 20 L 120 20 U L 120 120 L 20 120 Z | M 150 150 L 150 150 Z");
    d->fill = Brush();
    d->stroke = Brush();
    d->dashArray = static_cast<char*>(CoreHeapAlloc(ctx_, 8, PM_CLASS_XPS, PM_HERE));
    strcpy(d->dashArray, "2 1");
    d->present |= XPS_PATH_THICKNESS | XPS_PATH_DASH_ARRAY;
    d->thickness = 3;
    // Set only after the Path is built, so that the failures fall inside Draw, and lifted right
    // after it so that the next round can build its own.
    KeshHeapFailAfter(heap, n);
    const int32_t r = Draw(d);
    KeshHeapFailAfter(heap, -1);
    EXPECT_GE(r, 0) << n;
    failures_ += r != 0;
    if (r == 0) {
      // If the very first budget already succeeded, no failure was exercised and the sweep would
      // prove nothing.
      EXPECT_GT(failures_, 0) << "no failing allocation reached the Path";
      break;  // no allocation left to fail
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- validation

namespace {

// Binds the x prefix that x:Key needs in the markup below; it is pasted between string literals.
#define KEY_NS "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\""

// Exercises the validation in two ways: directly on hand-filled records, where out-of-range
// numbers can be planted, and through the parser with real markup.
class XPSPathValidation : public XPSDrawTest {
 protected:
  // A Path record as the start handler leaves it, every value valid.
  XPSPathRecord Record() {
    XPSPathRecord r{};
    r.common.descriptor = &XPSDesc_Path;
    // Any non-null pointer will do for these, as the object behind it is not of the type the field
    // expects and must not be used as such.
    r.Data = r.Fill = r.RenderTransform = r.Clip = r.OpacityMask = r.Stroke = this;  // present, not empty
    r.Opacity = 0.5;
    r.StrokeDashArray = dash_;
    // The numbers sit on the edge of their ranges: caps at most 3, join at most 2, miter limit at
    // least 1, thickness at least 0. The passing record thus proves that these bounds are
    // inclusive.
    r.StrokeDashCap = r.StrokeEndLineCap = r.StrokeStartLineCap = 3;
    r.StrokeLineJoin = 2;
    r.StrokeMiterLimit = 1;
    r.StrokeThickness = 0;
    r.Name = r.xml_lang = name_;
    r.x_Key = name_;
    return r;
  }
  // Each call gets a new parser, so nothing carries over between cases. The flag is set by hand in
  // place of parsing a real dictionary around the Path.
  int32_t Validate(XPSPathRecord& r, uint32_t present, bool inDictionary = false) {
    XPSParser* parser = nullptr;
    EXPECT_EQ(XPSParserCreate("page.fpage", job_, &XPSDesc_Canvas, &parser), 0);
    parser->inResourceDictionary = inDictionary ? 1 : 0;
    // Replaces the presence bits, so the caller decides which attributes are checked whatever the
    // record holds.
    r.common.present = present;
    const int32_t result = XPSPathValidateAttributes(parser, &r.common);
    // The dictionary stack is freed through the parser, so it has to go before the parser does.
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
    return result;
  }
  bool Messaged(int32_t code, const std::string& text) {
    const char* name = XPSErrorCodeName(code);
    // A code with a name is logged as "(code:name): text", one without as "(code) text" with no
    // colon. The whole line must match, not a part of it.
    const std::string m = name ? "(" + std::to_string(code) + ":" + name + "): " + text
                               : "(" + std::to_string(code) + ") " + text;
    return std::find(messages().begin(), messages().end(), m) != messages().end();
  }
  // Records point at these arrays, so they are members of the fixture and outlive every Validate
  // call.
  char dash_[4] = "1 2";
  char empty_[1] = "";
  char name_[2] = "n";
};

// Each check on its own, in the order the validation runs them.
TEST_F(XPSPathValidation, EachAttributeCheck) {
  const struct {
    const char* what;
    // The presence bit of the spoiled attribute; the loop clears it to show that the check depends
    // on it.
    uint32_t bit;
    // The lambdas capture nothing, so they convert to plain function pointers; the empty text
    // therefore comes in as an argument.
    void (*spoil)(XPSPathRecord&, char* empty);
    // The codes are not uniform: an empty Clip gives XPS_E_ATTRIBUTE but an empty Fill
    // XPS_E_DATA_VALUE, and cap 4 differs between the two line ends.
    int32_t result;
  } cases[] = {
      {"Data empty", XPS_PATH_DATA, [](XPSPathRecord& r, char*) { r.Data = nullptr; }, XPS_E_DATA_VALUE},
      {"Fill empty", XPS_PATH_FILL, [](XPSPathRecord& r, char*) { r.Fill = nullptr; }, XPS_E_DATA_VALUE},
      {"RenderTransform empty", XPS_PATH_RENDER_TRANSFORM, [](XPSPathRecord& r, char*) { r.RenderTransform = nullptr; },
       XPS_E_DATA_VALUE},
      {"Clip empty", XPS_PATH_CLIP, [](XPSPathRecord& r, char*) { r.Clip = nullptr; }, XPS_E_ATTRIBUTE},
      {"OpacityMask empty", XPS_PATH_OPACITY_MASK, [](XPSPathRecord& r, char*) { r.OpacityMask = nullptr; },
       XPS_E_DATA_VALUE},
      {"Stroke empty", XPS_PATH_STROKE, [](XPSPathRecord& r, char*) { r.Stroke = nullptr; }, XPS_E_DATA_VALUE},
      {"Opacity above 1", XPS_PATH_OPACITY, [](XPSPathRecord& r, char*) { r.Opacity = 1.5; }, XPS_E_DATA_VALUE},
      {"Opacity below 0", XPS_PATH_OPACITY, [](XPSPathRecord& r, char*) { r.Opacity = -0.1; }, XPS_E_DATA_VALUE},
      {"StrokeDashArray none", XPS_PATH_DASH_ARRAY, [](XPSPathRecord& r, char*) { r.StrokeDashArray = nullptr; },
       XPS_E_DATA_VALUE},
      {"StrokeDashArray empty text", XPS_PATH_DASH_ARRAY, [](XPSPathRecord& r, char* e) { r.StrokeDashArray = e; },
       XPS_E_DATA_VALUE},
      {"StrokeDashCap 4", XPS_PATH_DASH_CAP, [](XPSPathRecord& r, char*) { r.StrokeDashCap = 4; }, XPS_E_DATA_VALUE},
      {"StrokeEndLineCap 4", XPS_PATH_END_CAP, [](XPSPathRecord& r, char*) { r.StrokeEndLineCap = 4; },
       XPS_E_DATA_VALUE},
      {"StrokeStartLineCap 4", XPS_PATH_START_CAP, [](XPSPathRecord& r, char*) { r.StrokeStartLineCap = 4; },
       XPS_E_ATTRIBUTE},
      {"StrokeLineJoin 3", XPS_PATH_LINE_JOIN, [](XPSPathRecord& r, char*) { r.StrokeLineJoin = 3; }, XPS_E_ATTRIBUTE},
      {"StrokeMiterLimit below 1", XPS_PATH_MITER_LIMIT, [](XPSPathRecord& r, char*) { r.StrokeMiterLimit = 0.99; },
       XPS_E_ATTRIBUTE},
      {"StrokeThickness below 0", XPS_PATH_THICKNESS, [](XPSPathRecord& r, char*) { r.StrokeThickness = -0.01; },
       XPS_E_ATTRIBUTE},
      {"Name empty", XPS_PATH_NAME, [](XPSPathRecord& r, char* e) { r.Name = e; }, XPS_E_ATTRIBUTE},
      {"xml:lang empty", XPS_PATH_LANG, [](XPSPathRecord& r, char* e) { r.xml_lang = e; }, XPS_E_ATTRIBUTE},
      {"Key empty", XPS_PATH_KEY, [](XPSPathRecord& r, char* e) { r.x_Key = e; }, XPS_E_ATTRIBUTE},
  };
  const uint32_t all = XPS_PATH_DATA | XPS_PATH_FILL | XPS_PATH_RENDER_TRANSFORM | XPS_PATH_CLIP | XPS_PATH_OPACITY |
                       XPS_PATH_OPACITY_MASK | XPS_PATH_STROKE | XPS_PATH_DASH_ARRAY | XPS_PATH_DASH_CAP |
                       XPS_PATH_END_CAP | XPS_PATH_START_CAP | XPS_PATH_LINE_JOIN | XPS_PATH_MITER_LIMIT |
                       XPS_PATH_THICKNESS | XPS_PATH_NAME | XPS_PATH_LANG | XPS_PATH_KEY;
  XPSPathRecord good = Record();
  // The unspoiled record must pass with every bit set, or the failures below could not be put down
  // to the one spoiled field.
  EXPECT_EQ(Validate(good, all), 0);
  for (const auto& c : cases) {
    // A fresh record each time, so that an earlier case's bad value cannot decide the result.
    XPSPathRecord r = Record();
    c.spoil(r, empty_);
    EXPECT_EQ(Validate(r, all), c.result) << c.what;
    EXPECT_EQ(Validate(r, all & ~c.bit), 0) << c.what << ": an absent attribute is not checked";
  }
  // The last failing check decides: Clip (16) after Data (21), Stroke (21) after Clip.
  XPSPathRecord r = Record();
  r.Data = r.Clip = nullptr;
  EXPECT_EQ(Validate(r, all), XPS_E_ATTRIBUTE);
  // Data and Clip are still null here, so three checks fail and the result moves on to Stroke's
  // code.
  r.Stroke = nullptr;
  EXPECT_EQ(Validate(r, all), XPS_E_DATA_VALUE);
  // A Name inside a resource dictionary is reported.
  messages().clear();
  XPSPathRecord named = Record();
  // Only the Name bit is set and the name itself is valid, so the dictionary flag is the sole
  // cause of the error.
  EXPECT_EQ(Validate(named, XPS_PATH_NAME, true), XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(XPS_E_ATTRIBUTE, "Usage of name attribute inside resource dictionary is not valid"));
}

// The end handler reports a failed validation with its code: a Name inside
// a resource dictionary (the attribute parsers already hold the numbers to
// their ranges).
TEST_F(XPSPathValidation, EndReportsAFailedValidation) {
  // The two rows differ only in the Name attribute, so it alone accounts for the failure.
  const struct {
    const char* markup;
    int32_t result;
  } cases[] = {
      {"<ResourceDictionary " XPS_NS " " KEY_NS "><Path x:Key=\"p\" Name=\"n\" Data=\"M 0,0 L 10,10\"/>"
       "</ResourceDictionary>",
       XPS_E_ATTRIBUTE},
      {"<ResourceDictionary " XPS_NS " " KEY_NS "><Path x:Key=\"p\" Data=\"M 0,0 L 10,10\"/></ResourceDictionary>",
       0},
  };
  for (const auto& c : cases) {
    messages().clear();
    XPSParser* parser = nullptr;
    // The parser's root is the dictionary itself, so the fragment needs no page around it.
    ASSERT_EQ(XPSParserCreate("page.fpage", job_, &XPSDesc_ResourceDictionary, &parser), 0);
    const std::string text = c.markup;
    int32_t r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
    // The second call passes no data and sets the last argument to end the input.
    const int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    // The first error wins. An error from the closing call counts only if the text itself parsed,
    // and XPS_END_OF_DATA is not taken as a failure.
    if (r == 0 && f != 0 && f != XPS_END_OF_DATA) r = f;
    // The test gives up the root record's resource itself and clears the field, so no stale
    // pointer is left when the parser is destroyed.
    XPSRelease(parser->root.record.resource);
    parser->root.record.resource = nullptr;
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
    EXPECT_EQ(r, c.result) << c.markup;
    EXPECT_EQ(Messaged(XPS_E_ATTRIBUTE, "Usage of name attribute inside resource dictionary is not valid"),
              c.result != 0);
    // The good row expects no such line even with code 0, so the end handler must stay silent on
    // success.
    EXPECT_EQ(Messaged(c.result, "XPS error processing XPSPathEnd()"), c.result != 0) << c.markup;
  }
}

}  // namespace
