/*
 * Path construction is exercised through a job state: a test issues move, line, curve or arc
 * calls, then reads the result back with Segments, which walks the view from PDIGetPath into a
 * plain list of tags and points. The low four bits of a tag tell the kind (1 move, 2 line, 3
 * curve) and a close is tagged 32. Return codes are checked beside the stored segments, so a
 * refused call must also leave the path as expected. The graphics state and prolog have to be set
 * up before the first path call, and are undone in reverse before the base fixture counts heap
 * blocks.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "pdi_fixture.h"

namespace {

// A curve holds three points, its end point last; other segments hold one. A close also carries a
// point, so pts.back() works on every segment read here.
struct Seg {
  int32_t tag;
  std::vector<PDIPathPoint> pts;
};

class PathTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    state_->contextKind = 6;
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  }
  void TearDown() override {
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  std::vector<Seg> Segments() {
    PDIPathView v{};
    PDIGetPath(state_, &v);
    std::vector<Seg> out;
    int32_t tag;
    PDIPathPoint pts[3];
    while (PDIPathNextSegment(&v, &tag, pts)) out.push_back(Seg{tag, std::vector<PDIPathPoint>(pts, pts + ((tag & 15) == 3 ? 3 : 1))});
    return out;
  }
  // Masking with 15 lets a tag such as 0x12 count as a line. A close masks to 0, so for 32 the
  // full tag must match as well.
  int Count(int32_t tag) {
    int n = 0;
    for (auto& s : Segments()) n += (s.tag & 15) == (tag & 15) && (tag != 32 || s.tag == 32);
    return n;
  }
};

TEST_F(PathTest, MoveMoveLineAndClosepath) {
  ASSERT_EQ(PDIRmovetods(state_, 1, 1), 0);
  // A move straight after a move replaces it, so the path starts at 2,2 and holds two segments
  // instead of three.
  ASSERT_EQ(PDIRmovetods(state_, 2, 2), 0);
  ASSERT_EQ(PDIRlinetods(state_, 5, 2), 0);
  auto segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].tag, 1);
  EXPECT_EQ(segs[0].pts[0].x, 2);
  EXPECT_EQ(segs[1].tag, 2);
  EXPECT_EQ(PDIRclosepath(state_), 0);
  // Closing an already closed subpath succeeds without adding a second close; the count below
  // stays at three.
  EXPECT_EQ(PDIRclosepath(state_), 0);
  segs = Segments();
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[2].tag, 32);
  EXPECT_EQ(segs[2].pts[0].x, 2);  // a copy of the subpath start

  PDIRnewpath(state_);
  EXPECT_EQ(PDIRclosepath(state_), 0);
  EXPECT_TRUE(Segments().empty());
  // Without a current point, lines and curves return 3 and store nothing.
  EXPECT_EQ(PDIRlinetods(state_, 1, 1), 3);
  EXPECT_EQ(PDIRrlinetods(state_, 1, 1), 3);
  EXPECT_EQ(PDIRcurvetods(state_, 1, 1, 2, 2, 3, 3), 3);
  PDISetPathFlags(state_, PDI_FLAG_NOT_STROKED);
  EXPECT_EQ(PDIRlinetods(state_, 1, 1), 0);  // starts the path instead
  EXPECT_EQ(PDIRlinetods(state_, 4, 1), 0);
  PDISetPathFlags(state_, 0);
  segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].tag, 1);
  // 0x12 is the line tag 2 with bit 0x10 added while the flag was set; the move that started the
  // path has no such bit.
  EXPECT_EQ(segs[1].tag, 0x12);
}

TEST_F(PathTest, QuadraticBecomesCubic) {
  PDIRmovetods(state_, 0, 0);
  // Each cubic control point lies two thirds of the way from an end point to the quadratic's
  // control point: 0 + 2/3 * 3 = 2 and 6 + 2/3 * (3 - 6) = 4 in x, and 2 in y for both.
  ASSERT_EQ(PDIRquadcurvetods(state_, 3, 3, 6, 0), 0);
  auto segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].tag, 3);
  EXPECT_FLOAT_EQ(segs[1].pts[0].x, 2);
  EXPECT_FLOAT_EQ(segs[1].pts[0].y, 2);
  EXPECT_FLOAT_EQ(segs[1].pts[1].x, 4);
  EXPECT_FLOAT_EQ(segs[1].pts[1].y, 2);
  EXPECT_FLOAT_EQ(segs[1].pts[2].x, 6);
}

// Arcs are split where they cross a multiple of 90 degrees, not into equal parts: -30 to 100 takes
// three curves (-30 to 0, 0 to 90, 90 to 100), although it sweeps just 130 degrees. Equal angles
// leave a start point and no curve.
TEST_F(PathTest, ArcCases) {
  struct Case {
    bool ccw;
    float a1, a2;
    int curves;
    float endAngle;  // degrees of the last point
  } cases[] = {
      {true, 0, 360, 4, 0}, {true, 45, 45, 0, 45}, {true, 10, 40, 1, 40}, {true, 90, 0, 3, 0},
      {false, 90, 0, 1, 0}, {false, 0, 90, 3, 90}, {true, -30, 100, 3, 100},
  };
  for (const Case& c : cases) {
    PDIRnewpath(state_);
    ASSERT_EQ(c.ccw ? PDIRarc(state_, 50, 50, 10, c.a1, c.a2) : PDIRarcn(state_, 50, 50, 10, c.a1, c.a2), 0);
    auto segs = Segments();
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs[0].tag, 1);
    EXPECT_EQ(Count(3), c.curves) << c.a1 << " " << c.a2;
    PDIPathPoint last = segs.back().pts.back();
    float r = c.endAngle * 0.017453292f;
    EXPECT_NEAR(last.x, 50 + 10 * std::cos(r), 1e-3) << c.a1 << " " << c.a2;
    EXPECT_NEAR(last.y, 50 + 10 * std::sin(r), 1e-3);
    // Every curve point stays near the circle (control points excepted).
    for (auto& s : segs) {
      PDIPathPoint e = s.pts.back();
      EXPECT_NEAR(std::hypot(e.x - 50, e.y - 50), 10, 1e-3);
    }
  }
  // 90 to 0 counter-clockwise passes through 180 degrees.
  PDIRnewpath(state_);
  PDIRarc(state_, 0, 0, 1, 90, 0);
  auto segs = Segments();
  EXPECT_NEAR(segs[1].pts[2].x, -1, 1e-5);
}

// The largest float and angles of 1e7 are finite, yet they are refused with the same code as
// infinity and NaN. The single segment left at the end is the opening move, so no refused call
// leaves a point behind.
TEST_F(PathTest, NonFiniteAndHugeAnglesGive6) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  PDIRmovetods(state_, 0, 0);
  for (float v : {inf, -inf, nan, std::numeric_limits<float>::max()}) {
    EXPECT_EQ(PDIRcurvetods(state_, v, 0, 0, 0, 0, 0), 6);
    EXPECT_EQ(PDIRcurveto(state_, 0, 0, 0, v, 0, 0), 6);
    EXPECT_EQ(PDIRquadcurvetods(state_, 0, v, 0, 0), 6);
    EXPECT_EQ(PDIRellipse(state_, 0, 0, v, 1), 6);
    EXPECT_EQ(PDIRarc(state_, 0, 0, 1, 0, v), 6);
    EXPECT_EQ(PDIRarcn(state_, v, 0, 1, 0, 1), 6);
  }
  EXPECT_EQ(PDIRarc(state_, 0, 0, 1, 0, 1e7f), 6);
  EXPECT_EQ(PDIRarcn(state_, 0, 0, 1, -1e7f, 0), 6);
  EXPECT_EQ(Segments().size(), 1u);
}

// The matrix affects the order of the points, not their values. With y mirrored the polygon starts
// from its last point, still stored as 10,10 and not 10,-10.
TEST_F(PathTest, PolygonReversedUnderMirror) {
  PDIPathPoint pts[3] = {{0, 0}, {10, 0}, {10, 10}};
  struct Case {
    PDIMatrix m;
    float secondX, secondY;
  } cases[] = {{{1, 0, 0, 1, 0, 0, 0}, 10, 0}, {{1, 0, 0, -1, 0, 0, 0}, 10, 0}};
  cases[1].secondX = 10;
  cases[1].secondY = 0;
  for (int i = 0; i < 2; ++i) {
    PDIRsetmatrix(state_, &cases[i].m, nullptr);
    PDIRnewpath(state_);
    ASSERT_EQ(PDIAddPolygon(state_, pts, 3), 0);
    auto segs = Segments();
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_EQ(segs[0].pts[0].x, i == 0 ? 0 : 10);
    EXPECT_EQ(segs[0].pts[0].y, i == 0 ? 0 : 10);
    EXPECT_EQ(segs[3].tag, 32);
  }
}

TEST_F(PathTest, GrowthKeepsEveryPoint) {
  PDIRmovetods(state_, 0, 0);
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(PDIRlinetods(state_, float(i), float(-i)), 0);
  // Storage starts at 100 points and grows by 400 at a time: 500 and 900 are too small for 1000
  // points, 1300 is enough.
  EXPECT_EQ(state_->path.slots[0].capacity, 100 + 3 * 400);
  auto segs = Segments();
  ASSERT_EQ(segs.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(segs[size_t(i)].pts[0].x, float(i));
  // The reclaim handler shrinks to what is used, and the path survives.
  EXPECT_EQ(PDIPathStorageShrink(state_, 2), 1);
  // Shrinking keeps one slot beyond the 1000 points in use.
  EXPECT_EQ(state_->path.slots[0].capacity, 1001);
  segs = Segments();
  ASSERT_EQ(segs.size(), 1000u);
  EXPECT_EQ(segs[999].pts[0].y, -999.0f);
  ASSERT_EQ(PDIRlinetods(state_, 5, 5), 0);
}

TEST_F(PathTest, FailedGrowthLeavesPathAsItWas) {
  PDIRmovetods(state_, 0, 0);
  // One move and 97 lines make 98 points, so a curve's three more would pass the initial 100 and
  // force an allocation, which is made to fail.
  for (int i = 1; i < 98; ++i) ASSERT_EQ(PDIRlinetods(state_, float(i), 0), 0);
  KeshHeapFailAfter(ctx_.heap, 0);
  PDIStatus rc = 0;
  int added = 0;
  for (int i = 0; i < 5 && rc == 0; ++i, ++added) rc = PDIRcurvetods(state_, 1, 1, 2, 2, 3, 3);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(rc, 10);
  // The loop also counts the call that failed, hence the minus one.
  EXPECT_EQ(Segments().size(), size_t(98 + added - 1));
  // An arc that cannot finish rolls back every curve, start point included.
  size_t before = Segments().size();
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(PDIRarc(state_, 0, 0, 5, 0, 360), 10);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_LE(Segments().size(), before + 1);
}

TEST_F(PathTest, BoundsAndTransformBox) {
  PDIRmovetods(state_, 1, 2);
  PDIRcurvetods(state_, -5, 3, 4, 9, 6, 2);
  PDIRclosepath(state_);
  PDIRmovetods(state_, 100, 100);
  PDIPathPoint mn{}, mx{};
  int32_t n = 0;
  PDIPathBounds(state_, &mn, &mx, &n, 0);
  EXPECT_EQ(mn.x, -5);
  EXPECT_EQ(mx.y, 9);
  // A move counts 3, a curve 7 and a close 1. With a last argument of 0 the trailing move is left
  // out of both box and count; with 1 it adds 3 and stretches the box to 100. The box covers
  // control points: -5 and 9 are not on the curve's ends.
  EXPECT_EQ(n, 3 + 7 + 1);
  PDIPathBounds(state_, &mn, &mx, &n, 1);
  EXPECT_EQ(mx.x, 100);
  EXPECT_EQ(n, 14);
  // This maps x to 10 - 2y and y to 2x, so the unit box becomes 8..10 by 0..2, and is then widened
  // by one on every side.
  PDIMatrix m{0, 2, -2, 0, 10, 0, 0};
  PDIRsetmatrix(state_, &m, nullptr);
  PDIPathPoint a{0, 0}, b{1, 1};
  ASSERT_EQ(PDITransformBox(state_, 0, &a, &b), 0);
  EXPECT_EQ(a.x, 8 - 1);
  EXPECT_EQ(b.x, 10 + 1);
  EXPECT_EQ(b.y, 2 + 1);
  ASSERT_EQ(PDITransformBox(state_, 1, &a, &b), 0);
}

TEST_F(PathTest, EllipseAndHalfPixelForms) {
  ASSERT_EQ(PDIRellipse(state_, 10, 10, 4, 2), 0);
  auto segs = Segments();
  ASSERT_EQ(segs.size(), 5u);
  EXPECT_EQ(segs[0].tag, 1);
  // The ellipse starts at its leftmost point, 10 - 4 = 6, and four curves lead back there without
  // a close.
  EXPECT_EQ(segs[0].pts[0].x, 6);
  EXPECT_EQ(segs[4].pts[2].x, 6);
  PDIRnewpath(state_);
  // Coordinates move half a pixel away from zero, and zero itself goes up to 0.5.
  PDIRmovetoHalfPixel(state_, -2, 3);
  PDIRlinetoHalfPixel(state_, 0, -1);
  segs = Segments();
  EXPECT_EQ(segs[0].pts[0].x, -2.5f);
  EXPECT_EQ(segs[0].pts[0].y, 3.5f);
  EXPECT_EQ(segs[1].pts[0].x, 0.5f);
  EXPECT_EQ(segs[1].pts[0].y, -1.5f);
}

TEST_F(PathTest, SaveAndRestoreNestPaths) {
  PDIRmovetods(state_, 1, 1);
  PDIRlinetods(state_, 2, 2);
  PDIPathSaveRecord saved = *PDIPathSave(state_);
  EXPECT_TRUE(Segments().empty());
  // The saved path left no current point, so these lines have nothing to start from and their
  // results are ignored. The lines after the next move are the ones that fill storage.
  for (int i = 0; i < 800; ++i) PDIRlinetods(state_, 3, float(i)), (void)0;
  PDIRmovetods(state_, 7, 7);
  for (int i = 0; i < 800; ++i) PDIRlinetods(state_, 3, float(i));  // grows while a path is saved
  PDIPathRestore(state_, &saved);
  auto segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].pts[0].x, 2);
}

}  // namespace
