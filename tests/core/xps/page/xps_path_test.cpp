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
#include "tests/core/xps/xps_draw_fixture.h"

namespace {

using XPSPathTest = XPSDrawTest;

TEST_F(XPSPathTest, DataAndBrushesDecideWhetherAnythingIsDrawn) {
  XPSPathDrawable* none = NewPath();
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
  EXPECT_EQ(PaintedBox(), (std::vector<int32_t>{10, 10, 49, 49}));
  EXPECT_EQ(fills_, 1);

  RecordingClear(rec_);
  fills_ = 0;
  XPSPathDrawable* z = NewPath();
  z->data = Geometry("M 10 10 L 50 10 L 50 50 L 10 50 Z");
  z->fill = Brush();
  z->stroke = Brush();
  z->present |= XPS_PATH_THICKNESS;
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
  EXPECT_NE(groups_[0].find(" k0 i0 "), std::string::npos) << groups_[0];
  EXPECT_EQ(fills_, 2);
  // The pen straddles the edge: 2 units out, 2 in; the fill covers the inside.
  EXPECT_EQ(ColumnInk(40, 0, 100), 44);
  EXPECT_EQ(RowInk(40, 0, 100), 44);

}

TEST_F(XPSPathTest, ClosedZeroLengthFigureIsARoundDot) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 100 100 L 100 100 Z");
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 20;
  EXPECT_EQ(Draw(d), 0);

  EXPECT_NEAR(ColumnInk(100, 0, 256), 20, 1);
  EXPECT_NEAR(RowInk(101, 0, 256), 20, 1);
  EXPECT_FALSE(Ink(100, 88));
  EXPECT_FALSE(Ink(112, 95));
}

TEST_F(XPSPathTest, OpenZeroLengthFigureShowsItsCapsOnlyWhenNotFlat) {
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
  ASSERT_EQ(XPSPathConvertClosedLine(state_, f), 0);
  std::vector<std::string> segs;
  for (PDIPathPoint* p = f->first; p < f->end; ++p) {
    std::ostringstream o;
    o << int(f->tags[p - f->first]) << ':' << p->x << ',' << p->y;
    segs.push_back(o.str());
  }
  EXPECT_EQ(segs, (std::vector<std::string>{"1:0,0", "2:100,0", "2:0,0", "2:100,0", "34:0,0"}));
  // A bent figure and a single zero-length line stay as they are.
  XPSPathFigure* bent = Geometry("M 0 0 L 100 0 L 100 5 Z");
  PDIPathPoint* before = bent->first;
  ASSERT_EQ(XPSPathConvertClosedLine(state_, bent), 0);
  EXPECT_EQ(bent->first, before);
  XPSRelease(f);
  XPSRelease(bent);
}

TEST_F(XPSPathTest, GeometryTransformMovesTheFigureNotThePen) {
  XPSPathDrawable* d = NewPath();
  d->data = Geometry("M 1 10 L 20 10");
  auto* m = static_cast<XPSMtrix*>(CoreHeapAlloc(ctx_, sizeof(XPSMtrix), PM_CLASS_XPS, PM_HERE));
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->resource.ref = CoreRefObject{1, [](void* o, void*, void*, void*) { CoreHeapFree(o); }};
  m->resource.kind = XPS_RESOURCE_TRANSFORM;
  m->matrix = PDIMatrix{10, 0, 0, 10, 0, 0, 0};
  d->data->transform = m;
  d->stroke = Brush();
  d->present |= XPS_PATH_THICKNESS;
  d->thickness = 4;
  EXPECT_EQ(Draw(d), 0);
  EXPECT_NEAR(ColumnInk(100, 0, 256), 4, 1);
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
  ASSERT_EQ(XPSPathSetPen(state_, job_, d, &saved), 0);
  ASSERT_EQ(state_->line.dashCount, 2);
  EXPECT_FLOAT_EQ(state_->line.dashArray[0].length, 6);
  EXPECT_FLOAT_EQ(state_->line.dashArray[1].length, 3);
  EXPECT_EQ(state_->line.dashArray[0].word, 1);
  EXPECT_FLOAT_EQ(state_->line.dashPhase, 3);
  EXPECT_FLOAT_EQ(state_->line.lineWidth, 3);
  EXPECT_FLOAT_EQ(state_->line.miterLimit, 10);
  EXPECT_EQ(state_->line.lineJoin, 8);
  EXPECT_EQ(state_->line.startCap, 100);
  d->dashArray = nullptr;
  d->present = 0;
  XPSRelease(d);
}

TEST_F(XPSPathTest, DegenerateDashesFinish) {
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
    EXPECT_TRUE(r == 0 || r == XPS_E_PDI) << text << " " << r;
  }
}

TEST_F(XPSPathTest, TriangleWithAnUnstrokedSideIsOneRunInAKnockoutGroup) {
  XPSPathFigure* f = Geometry("M 20 20 L 120 20 L 120 120 U L 20 120 L 20 20 Z");
  int32_t wrap = -1;
  // The unstroked side and a closing segment: wraps when a stroked segment starts at the start point.
  EXPECT_EQ(XPSPathFigureHasUnstroked(f, &wrap), 1);
  XPSRelease(f);
  XPSPathFigure* tri = Geometry("M 20 20 L 120 20 U L 120 120 L 20 20 Z");
  EXPECT_EQ(XPSPathFigureHasUnstroked(tri, &wrap), 1);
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
  const size_t at = deviceLog_.size();
  EXPECT_EQ(Draw(d), 0);
  bool quarter = false;
  for (size_t i = at; i < deviceLog_.size(); ++i) quarter |= deviceLog_[i] == "SetAlpha 63";
  EXPECT_TRUE(quarter);
}

TEST_F(XPSPathTest, MissingColourContextGives44) {
  void* manager = job_->colorManager;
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
  d->stroke = Brush();
  EXPECT_EQ(Draw(d), XPS_E_COLOR_INIT);
  cm->pageFormat = format;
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
  for (long n = 0; n < 400; ++n) {
    XPSPathDrawable* d = NewPath();
    d->data = Geometry("M 20 20 L 120 20 U L 120 120 L 20 120 Z | M 150 150 L 150 150 Z");
    d->fill = Brush();
    d->stroke = Brush();
    d->dashArray = static_cast<char*>(CoreHeapAlloc(ctx_, 8, PM_CLASS_XPS, PM_HERE));
    strcpy(d->dashArray, "2 1");
    d->present |= XPS_PATH_THICKNESS | XPS_PATH_DASH_ARRAY;
    d->thickness = 3;
    KeshHeapFailAfter(heap, n);
    const int32_t r = Draw(d);
    KeshHeapFailAfter(heap, -1);
    EXPECT_GE(r, 0) << n;
    failures_ += r != 0;
    if (r == 0) {
      EXPECT_GT(failures_, 0) << "no failing allocation reached the Path";
      break;  // no allocation left to fail
    }
  }
}

}  // namespace
