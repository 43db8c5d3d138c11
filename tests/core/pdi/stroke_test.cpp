// Known answers of the stroker through a collecting callback and through the
// stroke operator on the recording device.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/core/pdi/stroke_support.h"

namespace {

double Dist(PDIPathPoint a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// Distance from p to the segment a-b.
double SegDist(PDIPathPoint p, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
  // t is the projection of p on the line, 0 at a and 1 at b. Clamping it makes a point past an end
  // measure to that end, which is what a round cap needs; a segment of no length counts as the
  // point a.
  double t = l > 0 ? ((p.x - ax) * dx + (p.y - ay) * dy) / l : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(ax + t * dx - p.x, ay + t * dy - p.y);
}

struct Box {
  // Starts inside out, so the first point sets all four sides. A box of nothing keeps x1 at
  // -1e300, which lets a caller test whether anything was painted.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};
Box BoxOf(const StrokePolygon& p) {
  Box b;
  for (const PDIPathPoint& q : p) {
    b.x0 = std::min(b.x0, double(q.x));
    b.y0 = std::min(b.y0, double(q.y));
    b.x1 = std::max(b.x1, double(q.x));
    b.y1 = std::max(b.y1, double(q.y));
  }
  return b;
}

// Painted pixels' bounding box on the recording device.
Box PaintedBox(const RecordingDevice* r) {
  Box b;
  const std::vector<uint8_t> cov = RecordingCoverage(r);
  for (int32_t y = 0; y < r->height; ++y)
    for (int32_t x = 0; x < r->width; ++x)
      if (cov[size_t(y) * r->width + x]) {
        // These are pixel indices, so both sides are inclusive: columns 8 to 12 are five painted
        // columns.
        b.x0 = std::min(b.x0, double(x));
        b.y0 = std::min(b.y0, double(y));
        b.x1 = std::max(b.x1, double(x));
        b.y1 = std::max(b.y1, double(y));
      }
  return b;
}

using StrokeKnownAnswers = StrokeTest;

TEST_F(StrokeKnownAnswers, VerticalLineIsAnInclusiveRectangle) {
  struct Case {
    int32_t cap;
    // Half the width is 2, so the square cap moves the ends from 10 and 50 out to 8 and 52, while
    // the flat cap leaves them.
    double y0, y1;
  } cases[] = {{PDI_CAP_FLAT, 10, 50}, {PDI_CAP_SQUARE, 8, 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    // The call counters and the bitmap add up over strokes, so the second case needs them at zero.
    RecordingClear(rec_);
    Line(4, c.cap);
    Polyline({{10, 10}, {10, 50}});
    ASSERT_EQ(PDIRstroke(state_), 0);
    // One rectangle and no trapezoid run shows that the operator took its rectangle path for this
    // upright line.
    EXPECT_EQ(rec_->rects, 1);
    EXPECT_EQ(rec_->trapezoids, 0);
    const Box b = PaintedBox(rec_);
    EXPECT_EQ(b.x0, 8);
    EXPECT_EQ(b.x1, 12);
    EXPECT_EQ(b.y0, c.y0);
    EXPECT_EQ(b.y1, c.y1);
    PDIPathView v{};
    PDIGetPath(state_, &v);
    EXPECT_EQ(v.end, v.first) << "a successful stroke starts a new path";
  }
}

TEST_F(StrokeKnownAnswers, RoundCapsGiveSemicircularEnds) {
  Line(4, PDI_CAP_ROUND);
  Polyline({{10, 10}, {10, 50}});
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  const Box b = BoxOf(polys[0]);
  EXPECT_NEAR(b.y0, 8, 1e-4);
  EXPECT_NEAR(b.y1, 52, 1e-4);
  EXPECT_NEAR(b.x0, 8, 1e-4);
  EXPECT_NEAR(b.x1, 12, 1e-4);
  int beyond = 0;
  for (const PDIPathPoint& p : polys[0]) {
    // Sides and caps alike lie one half width from the centre line. SegDist clamps to the ends, so
    // the one check covers both.
    EXPECT_NEAR(SegDist(p, 10, 10, 10, 50), 2.0, 1e-4);
    if (p.y < 10) {
      ++beyond;
      EXPECT_NEAR(Dist(p, 10, 10), 2.0, 1e-4);
    }
    if (p.y > 50) {
      ++beyond;
      EXPECT_NEAR(Dist(p, 10, 50), 2.0, 1e-4);
    }
  }
  EXPECT_GE(beyond, 6) << "the ends are arcs, not single points";
  // Through the operator the polygon path is taken, not the rectangle.
  ASSERT_EQ(PDIRstroke(state_), 0);
  // Collect leaves the path in place, so the operator has just stroked the same line. With flat or
  // square caps such a line is one rectangle call.
  EXPECT_EQ(rec_->rects, 0);
}

TEST_F(StrokeKnownAnswers, Kind6HairlineHasHalfWidthOneHalf) {
  // Must be set before the stroke: it is this context kind for which the test expects a line of
  // width 0 to come out one pixel wide.
  state_->contextKind = 6;
  Line(0, PDI_CAP_FLAT);
  Polyline({{10, 10}, {50, 40}});
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  ASSERT_EQ(polys[0].size(), 4u);
  for (const PDIPathPoint& p : polys[0]) EXPECT_NEAR(SegDist(p, 10, 10, 50, 40), 0.5, 1e-4);
}

// Two segments meeting at 5 degrees at (120, 50).
std::vector<PDIPathPoint> SharpTurn() {
  const double a = 5.0 * M_PI / 180.0;
  // The second leg runs back almost over the first, ending near (20.4, 58.7), so the inside angle
  // at the corner is 5 degrees.
  return {{20, 50}, {120, 50}, {float(120 - 100 * std::cos(a)), float(50 + 100 * std::sin(a))}};
}

TEST_F(StrokeKnownAnswers, SharpMiterBevelsOrIsCut) {
  // The outer side of the corner points along +x, tilted by the half turn.
  const double h = 2.5 * M_PI / 180.0;
  // Unit vector from the corner away from both legs. The dot product with it, taken below, tells
  // how far a point sticks out of the corner.
  const double wx = std::cos(h), wy = -std::sin(h);
  struct Case {
    int32_t join;
    double reach;  // farthest outline point along the corner's bisector
  } cases[] = {{PDI_JOIN_MITER, 1.0 * std::cos(h) + 1e-3}, {PDI_JOIN_MITER_CUT, 10.0}};
  // At half width 1 a full miter would reach 1 / sin(2.5 degrees), about 22.9, which is over the
  // limit of 10. The plain miter join must then fall back to a bevel, while the cut join keeps its
  // sides up to 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.join);
    Line(2, PDI_CAP_FLAT, c.join, 10);
    Polyline(SharpTurn());
    const auto polys = Collect();
    ASSERT_EQ(polys.size(), 1u);
    double reach = -1e300;
    int atCut = 0;
    for (const PDIPathPoint& p : polys[0]) {
      const double along = (p.x - 120) * wx + (p.y - 50) * wy;
      reach = std::max(reach, along);
      // Counts the corners made by the cut. A pointed miter would have one point at its tip, a cut
      // one has a point on each side.
      if (std::fabs(along - 10.0) < 1e-3) ++atCut;
    }
    if (c.join == PDI_JOIN_MITER) {
      EXPECT_LE(reach, c.reach) << "bevel: nothing beyond the offset points";
      EXPECT_EQ(atCut, 0);
    } else {
      EXPECT_NEAR(reach, c.reach, 1e-3);
      EXPECT_EQ(atCut, 2) << "the miter is cut by a line at 10 half widths";
    }
  }
}

// A full reversal has no miter point at all, as the two outer edges are parallel. The cut at 10
// half widths still closes it: 120 + 10 * 1 gives x = 130, with corners at y 49 and 51.
TEST_F(StrokeKnownAnswers, ReversalWithJoin8IsSquaredOff) {
  Line(2, PDI_CAP_FLAT, PDI_JOIN_MITER_CUT, 10);
  Polyline({{20, 50}, {120, 50}, {20, 50}});
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  const Box b = BoxOf(polys[0]);
  EXPECT_NEAR(b.x1, 130, 1e-4);
  int end = 0;
  for (const PDIPathPoint& p : polys[0])
    if (std::fabs(p.x - 130) < 1e-4) {
      ++end;
      EXPECT_TRUE(std::fabs(p.y - 49) < 1e-4 || std::fabs(p.y - 51) < 1e-4);
    }
  EXPECT_GE(end, 2);
}

TEST_F(StrokeKnownAnswers, ClosedSquareHasOneClosingJoinPolygon) {
  // Round caps are chosen so that an end wrongly drawn as a cap would show as arc points to the
  // left of x = 10.
  Line(2, PDI_CAP_ROUND, PDI_JOIN_MITER);
  Polyline({{10, 10}, {60, 10}, {60, 60}, {10, 60}}, true);
  const auto polys = Collect();
  // The order matters to the checks below: the outline comes first, the join at the start point
  // after it.
  ASSERT_EQ(polys.size(), 2u);
  // The outline: flat ends at the start point (no arc around it).
  for (const PDIPathPoint& p : polys[0]) EXPECT_FALSE(p.x < 9.999 && p.y > 10.001 && p.y < 11) << p.x << "," << p.y;
  // The closing join: the corner itself and the outer miter point.
  const auto& j = polys[1];
  // Exact comparison works here because the expected corners are small whole numbers, which a
  // float holds without rounding.
  EXPECT_TRUE(std::any_of(j.begin(), j.end(), [](PDIPathPoint p) { return p.x == 10 && p.y == 10; }));
  EXPECT_TRUE(std::any_of(j.begin(), j.end(), [](PDIPathPoint p) { return p.x == 9 && p.y == 9; }));
  // The other three corners are mitred in the outline.
  for (PDIPathPoint c : {PDIPathPoint{61, 9}, PDIPathPoint{61, 61}, PDIPathPoint{9, 61}})
    EXPECT_TRUE(std::any_of(polys[0].begin(), polys[0].end(), [&](PDIPathPoint p) { return p.x == c.x && p.y == c.y; }));
}

TEST_F(StrokeKnownAnswers, DashWithPhaseStartsInAGap) {
  Line(2, PDI_CAP_FLAT);
  // The pattern is 5 long. Phase 4 is past the dash of 3 and 1 into the gap of 2, so 1 of gap is
  // left and the first dash runs from 1 to 4. The fourth runs from 16 to 19, and the line ends in
  // the gap after it. Dash copies the cap that Line stored, so Line has to come first.
  Dash(4, {3, 2});
  Polyline({{0, 10}, {20, 10}});
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 4u);
  const double starts[] = {1, 6, 11, 16};
  for (size_t i = 0; i < polys.size(); ++i) {
    const Box b = BoxOf(polys[i]);
    EXPECT_NEAR(b.x0, starts[i], 1e-4);
    EXPECT_NEAR(b.x1, starts[i] + 3, 1e-4);
    EXPECT_NEAR(b.y0, 9, 1e-4);
    EXPECT_NEAR(b.y1, 11, 1e-4);
  }
}

TEST_F(StrokeKnownAnswers, ZeroLengthSegmentIsADotOnlyWithRoundCaps) {
  ASSERT_EQ(state_->contextKind, 1);
  for (int32_t cap : {PDI_CAP_ROUND, PDI_CAP_FLAT}) {
    SCOPED_TRACE(cap);
    Line(4, cap);
    Polyline({{30, 30}, {30, 30}});
    const auto polys = Collect();
    if (cap == PDI_CAP_FLAT) {
      EXPECT_TRUE(polys.empty());
      // Flat caps give no polygon, so there is no polys[0] to look at.
      continue;
    }
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_GE(polys[0].size(), 8u);
    // Points all at distance 2 could still be a half circle; the box below, 2 out on each side,
    // shows that the dot goes all the way round.
    for (const PDIPathPoint& p : polys[0]) EXPECT_NEAR(Dist(p, 30, 30), 2.0, 1e-4);
    const Box b = BoxOf(polys[0]);
    EXPECT_NEAR(b.x0, 28, 1e-4);
    EXPECT_NEAR(b.x1, 32, 1e-4);
    EXPECT_NEAR(b.y0, 28, 1e-4);
    EXPECT_NEAR(b.y1, 32, 1e-4);
  }
}

TEST_F(StrokeKnownAnswers, RoundCapUnderXScaleIsAnEllipse) {
  const PDIMatrix m{2, 0, 0, 1, 0, 0, 0};
  PDIRsetmatrix(state_, &m, nullptr);
  Line(4, PDI_CAP_ROUND);
  PDIRnewpath(state_);
  // PDIRmoveto puts the point through the matrix, so user (10, 10) becomes (20, 10) on the device.
  // The pen is scaled as well: radius 2 becomes 4 across and 2 down.
  ASSERT_EQ(PDIRmoveto(state_, 10, 10), 0);
  ASSERT_EQ(PDIRlineto(state_, 10, 30), 0);
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  int onCap = 0;
  for (const PDIPathPoint& p : polys[0]) {
    // The margin keeps out the side points at y = 10, which rounding may put slightly above the
    // end.
    if (p.y < 10 - 1e-3) {
      ++onCap;
      // Ellipse equation about the device centre (20, 10) with half axes 4 and 2; a point on the
      // cap gives 1.
      EXPECT_NEAR(std::pow((p.x - 20) / 4, 2) + std::pow((p.y - 10) / 2, 2), 1.0, 1e-3);
    }
  }
  EXPECT_GE(onCap, 3);
  const Box b = BoxOf(polys[0]);
  EXPECT_NEAR(b.x0, 16, 1e-3);
  EXPECT_NEAR(b.x1, 24, 1e-3);
  EXPECT_NEAR(b.y0, 8, 1e-3);
  EXPECT_NEAR(b.y1, 32, 1e-3);
}

TEST_F(StrokeKnownAnswers, AllZeroDashStrokesUndashed) {
  Line(2, PDI_CAP_SQUARE, PDI_JOIN_ROUND);
  const std::vector<PDIPathPoint> path = {{10, 10}, {80, 30}, {40, 90}};
  Polyline(path);
  const auto plain = Collect();
  // A pattern whose lengths add up to 0 never moves along the path, so it has to be treated as no
  // pattern, whatever its count of entries or its phase.
  for (auto lengths : {std::vector<float>{0, 0}, std::vector<float>{0}, std::vector<float>{0, 0, 0}}) {
    Dash(1.5f, lengths);
    // The operator further down starts a new path when it succeeds, so the path is built again in
    // every round.
    Polyline(path);
    // Compares the polygons point by point with no tolerance: the dash must not change the outline
    // at all.
    EXPECT_EQ(Collect(), plain);
    // The operator returns and paints.
    RecordingClear(rec_);
    Polyline(path);
    EXPECT_EQ(PDIRstroke(state_), 0);
    // PaintedBox leaves x1 at -1e300 when no pixel was painted.
    EXPECT_GT(PaintedBox(rec_).x1, 0);
  }
}

TEST_F(StrokeKnownAnswers, SharpCurvePiecesTakeChordNormals) {
  // A curve that turns sharply at its middle: its offsets stay on their sides.
  Line(10, PDI_CAP_FLAT, PDI_JOIN_ROUND);
  PDIRnewpath(state_);
  ASSERT_EQ(PDIRmovetods(state_, 20, 100), 0);
  ASSERT_EQ(PDIRcurvetods(state_, 200, 20, -60, 20, 120, 100), 0);
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  for (const PDIPathPoint& p : polys[0]) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    // The control points span y 20 to 100 and the curve stays within them. With half width 5 the
    // outline must lie in 15 to 105, plus 1 of slack; an offset thrown off at the sharp turn would
    // leave that band.
    EXPECT_GT(p.y, 20 - 5 - 1);
    EXPECT_LT(p.y, 100 + 5 + 1);
  }
}

TEST_F(StrokeKnownAnswers, SegmentModeGivesOnePolygonPerSegmentAndJoin) {
  Line(4, PDI_CAP_FLAT, PDI_JOIN_BEVEL);
  Polyline({{10, 10}, {100, 10}, {100, 100}, {10, 100}});
  EXPECT_EQ(Collect(0).size(), 1u);
  // The path is open, so its two ends get no join between them.
  EXPECT_EQ(Collect(1).size(), 5u);  // three segments, two joins
}

TEST_F(StrokeKnownAnswers, StrokepathMakesTheOutlineThePath) {
  Line(4, PDI_CAP_FLAT);
  Polyline({{10, 10}, {60, 40}, {90, 10}});
  const auto polys = Collect();
  ASSERT_EQ(polys.size(), 1u);
  ASSERT_EQ(PDIRstrokepath(state_), 0);
  PDIPathView v{};
  PDIGetPath(state_, &v);
  // Also guards the loop and the tag checks below, which index the path by the polygon's size.
  ASSERT_EQ(v.end - v.first, int64_t(polys[0].size()) + 1);  // closed: one close point
  for (size_t i = 0; i < polys[0].size(); ++i) {
    EXPECT_EQ(v.first[i].x, polys[0][i].x);
    EXPECT_EQ(v.first[i].y, polys[0][i].y);
  }
  EXPECT_EQ(v.firstTag[0], PDI_TAG_MOVE);
  // Only the bits under the mask are compared; others in the tag are left unchecked.
  EXPECT_EQ(v.firstTag[polys[0].size()] & 0x2F, PDI_TAG_CLOSE);
}

TEST_F(StrokeKnownAnswers, CopyIteratorHandsOutTheFloatPoints) {
  PDIRnewpath(state_);
  PDIStrokePathCopy copy{};
  PDIPathView v{};
  PDIGetPath(state_, &v);
  // The path is still empty here, and the copy answers 3 for that, the same value the iterator
  // gives at its end.
  EXPECT_EQ(PDIPathCopyForStroke(state_, &v, &copy), 3);
  ASSERT_EQ(PDIRmovetods(state_, 1.25f, 2.5f), 0);
  ASSERT_EQ(PDIRcurvetods(state_, 3, 4, 5, 6, 7.75f, 8), 0);
  ASSERT_EQ(PDIRclosepath(state_), 0);
  PDIGetPath(state_, &v);
  PDIMarkPath(state_, 1);
  PDIGetPath(state_, &v);
  // The marked path is turned down with 2 until the view's pathFlags is set to 4 below. That
  // changes this local view, and the copy takes the flag over.
  EXPECT_EQ(PDIPathCopyForStroke(state_, &v, &copy), 2);
  v.pathFlags = 4;
  ASSERT_EQ(PDIPathCopyForStroke(state_, &v, &copy), 0);
  EXPECT_EQ(copy.pathFlags, 4);
  int32_t tag = 0;
  PDIPathPoint pts[3];
  ASSERT_EQ(PDIStrokePathNext(&copy, &tag, pts), 0);
  EXPECT_EQ(tag, PDI_TAG_MOVE);
  EXPECT_EQ(pts[0].x, 1.25f);
  EXPECT_EQ(pts[0].y, 2.5f);
  ASSERT_EQ(PDIStrokePathNext(&copy, &tag, pts), 0);
  EXPECT_EQ(tag, PDI_TAG_CURVE);
  // A curve step hands out three points, two controls and then the end, so the end point is at
  // index 2.
  EXPECT_EQ(pts[2].x, 7.75f);
  ASSERT_EQ(PDIStrokePathNext(&copy, &tag, pts), 0);
  EXPECT_EQ(tag, PDI_TAG_CLOSE);
  // The close step hands out the start point of the subpath, so a caller can draw the closing line
  // without remembering it.
  EXPECT_EQ(pts[0].x, 1.25f);
  // Reaching the end also clears the copy's pointers, as the next two checks show.
  EXPECT_EQ(PDIStrokePathNext(&copy, &tag, pts), 3);
  EXPECT_EQ(copy.tags, nullptr);
  EXPECT_EQ(copy.points, nullptr);
}

TEST_F(StrokeKnownAnswers, ArrayGrowsByStepsOutOfItsBuffer) {
  int32_t buffer[4];
  PDIArray a{};
  PDIArrayInit(&a, buffer, 4, 10, sizeof(int32_t));
  a.count = 3;
  for (int32_t i = 0; i < 3; ++i) buffer[i] = i + 7;
  // Three elements in use and one more make 4, which still fits, so the array stays in the
  // caller's buffer.
  EXPECT_EQ(PDIArrayGrow(&ctx_, &a, 1), 0);
  EXPECT_EQ(a.elements, buffer);
  EXPECT_EQ(PDIArrayGrow(&ctx_, &a, 12), 0);
  // 3 + 12 needs 15 places; one step of 10 gives 14, a second gives 24.
  EXPECT_EQ(a.capacity, 24);  // two steps past the buffer
  EXPECT_EQ(a.staticFlag, PDI_ARRAY_HEAP);
  EXPECT_EQ(static_cast<int32_t*>(a.elements)[2], 9);
  EXPECT_EQ(PDIArrayGrow(&ctx_, &a, 100), 0);
  // Growing does not change count, so the need is 3 + 100 = 103, and eight steps from 24 reach
  // 104.
  EXPECT_EQ(a.capacity, 104);
  EXPECT_EQ(static_cast<int32_t*>(a.elements)[0], 7);
  // A size no heap gives: the array is failed and stays failed.
  EXPECT_EQ(PDIArrayGrow(&ctx_, &a, 0x7FFFFFF0), 2);
  EXPECT_EQ(a.staticFlag, PDI_ARRAY_FAILED);
  EXPECT_EQ(a.elements, nullptr);
  // Even a request for one element is refused now, so a caller that missed the first failure gets
  // the same answer again.
  EXPECT_EQ(PDIArrayGrow(&ctx_, &a, 1), 2);
  PDIArrayFree(&a);
}

TEST_F(StrokeKnownAnswers, CallbackFailureStopsTheStroke) {
  Line(2, PDI_CAP_FLAT);
  Dash(0, {3, 2});
  Polyline({{0, 10}, {50, 10}});
  PDIPathView v{};
  PDIGetPath(state_, &v);
  // Static so that the lambda can use it without a capture, as it must turn into a plain function
  // pointer. A static keeps its value between runs of the test, hence the reset.
  static int calls;
  calls = 0;
  EXPECT_EQ(PDIStroke(state_, [](PDIState*, const PDIPathPoint*, int32_t) -> PDIStatus { return ++calls == 2 ? 5 : 0; },
                      &v, 0),
            10);
  // The line of 50 holds ten dashes of period 5, so without the stop there would be ten calls. The
  // callback's own 5 is not passed on: the stroke answers 10.
  EXPECT_EQ(calls, 2);
}

TEST_F(StrokeKnownAnswers, SubdivisionFlattensWithinFlatness) {
  struct Out {
    std::vector<PDIPathPoint> pts;
    std::vector<PDIPathPoint> normals;
  } out;
  // The callback has no captures; it reaches the result through the user pointer, which is &out.
  const PDICurveSubdivision sub{[](void* u, float x, float y, float nx, float ny) -> int32_t {
                                  static_cast<Out*>(u)->pts.push_back({x, y});
                                  static_cast<Out*>(u)->normals.push_back({nx, ny});
                                  return 0;
                                },
                                1, 0.25f, &out};
  // The usual cubic for a quarter circle of radius 100, with controls at 0.55228 of the radius. It
  // strays from the true circle by about 0.03 at most, so the 0.05 allowed below leaves little
  // room for points off the curve.
  const PDIPathPoint quarter[4] = {{100, 0}, {100, 55.228474f}, {55.228474f, 100}, {0, 100}};
  ASSERT_EQ(PDICurveSubdivide(&ctx_, &sub, quarter), 0);
  ASSERT_GE(out.pts.size(), 4u);
  ASSERT_LE(out.pts.size(), 1024u);
  // The end is compared exactly, so that the next piece of a path can start from it without a
  // crack.
  EXPECT_EQ(out.pts.back().x, 0);
  EXPECT_EQ(out.pts.back().y, 100);
  for (size_t i = 0; i < out.pts.size(); ++i) {
    EXPECT_NEAR(std::hypot(out.pts[i].x, out.pts[i].y), 100, 0.05);
    // The normal of a counter-clockwise circle points inwards: -(x, y) / r.
    EXPECT_NEAR(out.normals[i].x, -out.pts[i].x / 100, 0.02);
    EXPECT_NEAR(out.normals[i].y, -out.pts[i].y / 100, 0.02);
  }
}

TEST_F(StrokeKnownAnswers, Kind6FirstDashTakesTheStartCapOnlyAtTheStart) {
  // Start cap round, dash and end caps flat: a round start shows as points
  // before the dash's first x.
  state_->contextKind = 6;
  struct Case {
    float phase;
    double firstX;  // where the first dash begins
    bool round;
  } cases[] = {{0, 0, true}, {1, 0, true}, {4, 1, false}, {3, 2, false}};
  // Phases 0 and 1 begin inside a dash, so it starts at x = 0 and takes the start cap. Phase 4 has
  // 1 of gap left and phase 3 has 2, so those first dashes start later and take the flat dash cap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Line(2, PDI_CAP_FLAT);
    // Has to follow Line, which sets the start cap to the same value as the other caps.
    state_->line.startCap = 100 + PDI_CAP_ROUND;
    Dash(c.phase, {3, 2});
    Polyline({{0, 10}, {20, 10}});
    const auto polys = Collect();
    ASSERT_FALSE(polys.empty());
    const Box b = BoxOf(polys[0]);
    EXPECT_NEAR(b.x0, c.round ? c.firstX - 1 : c.firstX, 1e-4);
    // No later dash has a round end.
    for (size_t i = 1; i < polys.size(); ++i) EXPECT_EQ(polys[i].size(), 4u);
  }
}

TEST_F(StrokeKnownAnswers, LastDashTakesTheEndCapAlsoBeforeAClosingGap) {
  // Dash cap round, start and end caps flat; dashes 3 long with gaps of 2 at
  // width 2. Wherever the path ends, its last dash ends flat and the dash
  // before it keeps its round end.
  state_->contextKind = 6;
  struct Case {
    float end;        // where the path ends
    double lastEnd;   // where its last dash ends
  } cases[] = {{17, 17}, {18, 18}, {19.5f, 18}, {20, 18}, {21, 21}};
  // Dashes start at 0, 5, 10, 15 and 20. Ends at 17 and 18 fall in or at the end of the fourth
  // dash, 19.5 and 20 come after it with no further dash drawn, and 21 cuts the fifth short.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Line(2, PDI_CAP_ROUND);
    state_->line.startCap = 100 + PDI_CAP_FLAT;
    state_->line.endCap = 100 + PDI_CAP_FLAT;
    Dash(0, {3, 2});
    Polyline({{0, 10}, {c.end, 10}});
    const auto polys = Collect();
    ASSERT_GE(polys.size(), 2u);
    EXPECT_NEAR(BoxOf(polys.back()).x1, c.lastEnd, 1e-4);
    const Box before = BoxOf(polys[polys.size() - 2]);
    // The round cap adds 1: the dash 10..13 reaches 14, and when the path ends at 21 the one
    // before the last is 15..18 and reaches 19.
    EXPECT_NEAR(before.x1, c.end > 20 ? 19 : 14, 1e-4) << "the dash before ends round";
  }
}

TEST_F(StrokeKnownAnswers, Kind6SnapsNearWholeCoordinates) {
  state_->contextKind = 6;
  Line(4, PDI_CAP_SQUARE);
  Polyline({{10.004f, 10.003f}, {50.006f, 40.002f}});
  const auto kind6 = Collect();
  state_->contextKind = 1;
  // Collect does not use up the path, so both kinds stroke the same points and their outlines can
  // be compared one by one.
  const auto kind1 = Collect();
  ASSERT_EQ(kind6.size(), 1u);
  ASSERT_EQ(kind1.size(), 1u);
  ASSERT_EQ(kind6[0].size(), kind1[0].size());
  for (size_t i = 0; i < kind1[0].size(); ++i) {
    for (auto [a, b] : {std::pair{kind6[0][i].x, kind1[0][i].x}, std::pair{kind6[0][i].y, kind1[0][i].y}}) {
      const float r = std::nearbyint(b);
      // Values within 0.01 of a whole number must be rounded to it and others left exactly as they
      // are: 10.004 would become 10, while 7.204 would stay.
      EXPECT_EQ(a, std::fabs(b - r) <= 0.01f ? r : b);
    }
  }
}

TEST_F(StrokeKnownAnswers, FailingHeapFailsTheStrokeWithoutLeaks) {
  // A long dashed curve path: the outline and centerline arrays leave their
  // buffers and the copy is allocated.
  Line(12, PDI_CAP_ROUND, PDI_JOIN_ROUND);
  Dash(0, {40, 3});
  PDIRnewpath(state_);
  ASSERT_EQ(PDIRmovetods(state_, 10, 10), 0);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(PDIRcurvetods(state_, 10.0f + 12 * i, 200, 16.0f + 12 * i, 200, 22.0f + 12 * i, 10), 0);
  const auto whole = Collect();
  ASSERT_GT(whole.size(), 1u);
  bool failedOnce = false;
  for (long n = 0; n < 40; ++n) {
    KeshHeapFailAfter(ctx_.heap, n);
    // PDIStroke is called directly here, without Collect, so the polygons of the round before must
    // be removed by hand.
    CollectedPolygons().clear();
    PDIPathView v{};
    PDIGetPath(state_, &v);
    const PDIStatus rc = PDIStroke(state_, CollectPolygon, &v, 0);
    // The heap is put back to normal before the checks, so that a failing check does not leave it
    // broken.
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_TRUE(rc == 0 || rc == 10) << rc;
    if (rc == 10) failedOnce = true;
    if (rc == 0) {
      // Compared only on success, since a stroke that fails halfway may already have handed out
      // some polygons.
      EXPECT_EQ(CollectedPolygons(), whole);
    }
  }
  // Without this the test would also pass if no round had ever made an allocation fail.
  EXPECT_TRUE(failedOnce);
}

TEST_F(StrokeKnownAnswers, ClosedDashedPathIsJoinedOnlyWhenBothEndsDraw) {
  // A closed square of perimeter 200 from (10, 10), round caps, miter joins.
  struct Case {
    float phase;
    bool joined;
  } cases[] = {{0, true}, {35, false}};
  // The pattern is 45 long. With phase 0 the path ends at 200 = 4 * 45 + 20, inside a dash, and
  // starts in one too, so the two are joined. With phase 35 the end is at 235 = 5 * 45 + 10, in a
  // dash, but the start is 5 into a gap, so the last dash ends with a round cap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Line(2, PDI_CAP_ROUND, PDI_JOIN_MITER);
    state_->line.flatness = 0.01f;  // arcs of many points
    Dash(c.phase, {30, 15});
    Polyline({{10, 10}, {60, 10}, {60, 60}, {10, 60}}, true);
    const auto polys = Collect();
    bool closingJoin = false, capAtStart = false;
    for (const auto& p : polys) {
      for (const PDIPathPoint& q : p) {
        if (q.x == 9 && q.y == 9) closingJoin = true;  // the outer miter point at the start
        // An arc point of a round end at the start.
        if (q.x < 9.95f && q.y < 9.95f && std::fabs(Dist(q, 10, 10) - 1) < 1e-3) capAtStart = true;
      }
    }
    EXPECT_EQ(closingJoin, c.joined);
    EXPECT_EQ(capAtStart, !c.joined);
  }
}

TEST_F(StrokeKnownAnswers, OddInputsStrokeWithoutHarm) {
  // Random line states and paths with huge, infinite and NaN coordinates
  // through the operator: each stroke returns 0 or 10 and paints inside the page.
  std::mt19937 rng(11);
  // The generator has a fixed seed, so the strokes repeat from run to run and the traced index i
  // is enough to find a failing one again.
  std::uniform_real_distribution<float> u(-50, 300), w(0, 60), one(0, 1);
  const float odd[] = {std::numeric_limits<float>::infinity(), -1e30f, 1e30f, std::nanf(""), 1e-30f, 0};
  const int32_t joins[] = {0, 1, 2, 8, 5};
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    state_->contextKind = (i % 3 == 0) ? 6 : (i % 3 == 1 ? 1 : 2);
    Line(i % 7 == 0 ? odd[rng() % 6] : w(rng), int32_t(rng() % 4), joins[rng() % 5], 1 + 20 * one(rng));
    state_->line.startCap = 100 + int32_t(rng() % 4);
    // The first and third lengths are at least 0.5, so this pattern always moves forward, even
    // when the middle one is 0.
    if (i % 4 == 0) Dash(10 * one(rng), {0.5f + 20 * one(rng), 20 * one(rng), 0.5f + 5 * one(rng)});
    else Dash(0, {});
    if (i % 5 == 0) {
      const PDIMatrix m{1 + 2 * one(rng), one(rng), one(rng) - 0.5f, 0.3f + one(rng), 0, 0, 0};
      PDIRsetmatrix(state_, &m, nullptr);
    } else {
      PDIRinitmatrix(state_);
    }
    PDIRnewpath(state_);
    const int n = 1 + int(rng() % 8);
    for (int k = 0; k < n; ++k) {
      float x = u(rng), y = u(rng);
      if (i % 11 == 0 && k == n / 2) x = odd[rng() % 6];
      if (k == 0)
        PDIRmovetods(state_, x, y);
      else if (k % 3 == 2)
        PDIRcurvetods(state_, u(rng), u(rng), u(rng), u(rng), x, y);
      else if (k == n - 1 && i % 2)
        PDIRclosepath(state_);
      else
        PDIRlinetods(state_, x, y);
    }
    const PDIStatus rc = PDIRstroke(state_);
    EXPECT_TRUE(rc == 0 || rc == 10) << rc;
    PDIRnewpath(state_);
  }
  // The bitmap is not cleared between strokes, so this one check covers all 300 of them.
  EXPECT_EQ(rec_->outside, 0);
}

TEST_F(StrokeKnownAnswers, HugeDashedSegmentPaintsItsDashesOnThePage) {
  // Five million periods before the page: passed over, the pattern kept.
  Line(2, PDI_CAP_FLAT);
  Dash(0, {2, 2});
  // Floats of this size are 2 apart, so -2e7 is held exactly. It is also a multiple of the period
  // 4, which puts the dash starts on the page at 0, 4, 8 and so on.
  Polyline({{-2e7f, 100.5f}, {2e7f, 100.5f}});
  ASSERT_EQ(PDIRstroke(state_), 0);
  const std::vector<uint8_t> cov = RecordingCoverage(rec_);
  // Each dash 4k .. 4k + 2 fills its columns inclusively (the rectangle path).
  for (int32_t x = 0; x < rec_->width; ++x) EXPECT_EQ(cov[size_t(100) * rec_->width + x], x % 4 != 3) << x;
}

}  // namespace
