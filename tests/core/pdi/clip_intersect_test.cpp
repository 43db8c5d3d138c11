/*
 * Tests PDIClipIntersect, which replaces a clip's polygon with the part of it that a path also
 * covers. The fixture supplies a live graphics state, and its Intersect helper builds both
 * operands, makes the call and returns a snapshot that outlives them. Small cases compare that
 * snapshot with shapes worked out by hand, while the random and comb cases compare it with an area
 * and point-by-point insideness computed from the inputs alone. The allocation-failure case calls
 * the function directly, because it has to arm the heap around that one call and look at the clip
 * afterwards.
 */
#include <limits>
#include <random>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdigstate.h"
#include "pdi_fixture.h"

using namespace cliptest;

namespace {

class IntersectTest : public PdiTest {
 protected:
  // The state must be initialised before the prolog runs on it. A failed assertion here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  }
  // Undoes SetUp in reverse. The clip list goes first because freeing it needs the state still
  // alive.
  void TearDown() override {
    PDIClipListFree(state_, &state_->clipList);
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  PMContext* M() { return state_->memory; }

  // The clip (bounds 0..1000) with the given polygon and rule, intersected
  // with the path under its rule.
  struct Result {
    int32_t code;
    int32_t allClipped;
    Shape poly;
  };
  // The clip owns its polygon once assigned, so only the path is freed separately. The clip starts
  // with bounds of -1000 to 1000, so test shapes should stay inside that range.
  Result Intersect(const Shape& clipPoly, int32_t clipRule, const Shape& path, int32_t pathRule) {
    PDIClip* c = PDIClipNew(M(), -1000, -1000, 1000, 1000);
    c->polygon = MakePoly(M(), clipPoly);
    c->rule = clipRule;
    PDIPoly* p = MakePoly(M(), path);
    Result r;
    r.code = PDIClipIntersect(M(), p, c, pathRule, 0);
    r.allClipped = c->allClipped;
    // The result has to be read before PDIClipFree below, since it lives in the clip.
    r.poly = ReadPoly(c->polygon);
    // No call may leave a work polygon behind. EXPECT rather than ASSERT lets the frees below run
    // even when this fails.
    EXPECT_EQ(c->workPolygon, nullptr);
    PDIPolyFree(&p);
    PDIClipFree(state_, &c);
    return r;
  }
};

// Keeps contours of three or more points, the ones that can enclose area. A contour of one point
// lands in neither Areas nor Pieces.
std::vector<Contour> Areas(const Shape& s) {
  std::vector<Contour> out;
  for (const Contour& c : s)
    if (c.size() > 2) out.push_back(c);
  return out;
}
std::vector<Contour> Pieces(const Shape& s) {
  std::vector<Contour> out;
  for (const Contour& c : s)
    if (c.size() == 2) out.push_back(c);
  return out;
}

TEST_F(IntersectTest, OverlappingSquaresGiveOneContourUnderBothRules) {
  for (int32_t rule = 0; rule < 2; ++rule) {
    Result r = Intersect(Rect(0, 0, 100, 100), 0, Rect(50, 50, 150, 150), rule);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.allClipped, 0);
    ASSERT_EQ(r.poly.size(), 1u);
    ASSERT_EQ(r.poly[0].size(), 4u);
    for (P p : r.poly[0]) {
      EXPECT_TRUE(p.x == 50 || p.x == 100);
      EXPECT_TRUE(p.y == 50 || p.y == 100);
    }
    // The overlap runs from 50 to 100 both ways, so 50 * 50 = 2500. The sign depends on the
    // winding of the result, hence fabs.
    EXPECT_DOUBLE_EQ(std::fabs(SignedArea(r.poly)), 2500.0);
  }
}

// The squares meet only along y = 100 from x = 50 to 100. That overlap has no area but must
// survive as a line, with its ends in either order.
TEST_F(IntersectTest, SharedHorizontalEdgeKeepsATwoPointPiece) {
  Result r = Intersect(Rect(0, 0, 100, 100), 0, Rect(50, 100, 150, 200), 0);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(Areas(r.poly).empty());
  auto pieces = Pieces(r.poly);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0][0].y, 100);
  EXPECT_EQ(pieces[0][1].y, 100);
  EXPECT_EQ(std::max(pieces[0][0].x, pieces[0][1].x), 100);
  EXPECT_EQ(std::min(pieces[0][0].x, pieces[0][1].x), 50);
}

TEST_F(IntersectTest, SharedVerticalEdgeKeepsATwoPointPiece) {
  Result r = Intersect(Rect(0, 0, 100, 100), 0, Rect(100, 20, 200, 80), 0);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(Areas(r.poly).empty());
  auto pieces = Pieces(r.poly);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0][0].x, 100);
  EXPECT_EQ(pieces[0][1].x, 100);
  // The path's left side spans y = 20 to 80 on the clip's right edge, giving a length of 60.
  EXPECT_EQ(std::fabs(pieces[0][1].y - pieces[0][0].y), 60);
}

TEST_F(IntersectTest, RectanglesSharingAnEdgeStayOneRectangle) {
  Result r = Intersect(Rect(0, 0, 100, 100), 0, Rect(0, 0, 60, 100), 0);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.poly.size(), 1u);
  // Exactly four points means no leftover vertices along the coincident edges.
  EXPECT_EQ(r.poly[0].size(), 4u);
  EXPECT_DOUBLE_EQ(std::fabs(SignedArea(r.poly)), 6000.0);
}

// An empty intersection is a success: code 0 with allClipped set. Only the null clip is an error,
// code 7, and the path still belongs to the caller then.
TEST_F(IntersectTest, DegeneratePathsEmptyTheClip) {
  Result one = Intersect(Rect(0, 0, 100, 100), 0, {{{5, 5}}}, 0);
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.allClipped, 1);
  Result apart = Intersect(Rect(0, 0, 100, 100), 0, Rect(300, 300, 400, 400), 0);
  EXPECT_EQ(apart.code, 0);
  EXPECT_EQ(apart.allClipped, 1);
  PDIPoly* p = MakePoly(M(), Rect(0, 0, 1, 1));
  EXPECT_EQ(PDIClipIntersect(M(), p, nullptr, 0, 0), 7);
  PDIPolyFree(&p);
}

TEST_F(IntersectTest, FigureEightGivesTheTwoLobes) {
  // Lobes winding in opposite directions: both rules see both lobes.
  Shape eight = {{{0, 0}, {100, 100}, {100, 0}, {0, 100}}};
  for (int32_t rule = 0; rule < 2; ++rule) {
    Result r = Intersect(Rect(-50, -50, 150, 150), 0, eight, rule);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(Areas(r.poly).size(), 2u);
    // The lobes cross at (50, 50), each a triangle of 100 * 50 / 2 = 2500. Their signed areas
    // would cancel in the input, so the area is measured by intersecting with a rectangle that
    // encloses everything.
    EXPECT_NEAR(IntersectionArea(r.poly, 0, Rect(-500, -500, 500, 500), 0), 5000.0, 1e-6);
  }
}

// Random polygon pairs, self-intersecting and nested, against the area and
// the insideness computed independently from the inputs.
TEST_F(IntersectTest, RandomPairsMatchAnIndependentAreaAndInsideness) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> coord(0, 200);
  std::uniform_int_distribution<int> count(3, 12);
  auto random = [&]() {
    Shape s(1);
    int n = count(rng);
    // Rounds to multiples of 1/8, which doubles hold exactly: 12.34 becomes 99 / 8 = 12.375.
    for (int i = 0; i < n; ++i) s[0].push_back({std::round(coord(rng) * 8) / 8, std::round(coord(rng) * 8) / 8});
    if (rng() % 3 == 0) s.push_back(Rect(60, 60, 140, 140)[0]);  // nested square
    return s;
  };
  for (int iter = 0; iter < 120; ++iter) {
    Shape a = random(), b = random();
    // Four consecutive iterations cover all four rule pairs; iteration 2, for example, gives ra =
    // 0 and rb = 1.
    int32_t ra = iter & 1, rb = (iter >> 1) & 1;
    Result r = Intersect(a, ra, b, rb);
    ASSERT_EQ(r.code, 0) << iter;
    double want = IntersectionArea(a, ra, b, rb);
    Shape areas = Areas(r.poly);
    // The result is always read under rule 0, whatever rules the inputs used.
    double got = areas.empty() ? 0 : IntersectionArea(areas, 0, Rect(-500, -500, 500, 500), 0);
    EXPECT_NEAR(got, want, 1e-3 * std::max(1.0, want)) << iter;
    if (r.allClipped) {
      EXPECT_LT(want, 1e-6) << iter;
      continue;
    }
    for (double y = 0.37; y < 200; y += 7.1)
      for (double x = 0.21; x < 200; x += 6.7) {
        // Points almost on an input edge are skipped, as rounding could put them on either side.
        if (EdgeDistance(a, x, y) < 1e-4 || EdgeDistance(b, x, y) < 1e-4) continue;
        bool expect = Inside(a, ra, x, y) && Inside(b, rb, x, y);
        EXPECT_EQ(Inside(areas, 0, x, y), expect) << iter << " at " << x << "," << y;
      }
  }
}

// A bar from height to height + 20 with teeth reaching down to y = 0. The closing points add one
// more, so there are teeth + 1 of them: 300 at a pitch of 2.75 puts the last at x = 825 to 826.5.
Shape Comb(int teeth, double width, double gap, double height) {
  Contour c;
  double x = 0;
  c.push_back({0, height + 20});
  for (int i = 0; i < teeth; ++i) {
    c.push_back({x, 0});
    c.push_back({x + width, 0});
    c.push_back({x + width, height});
    c.push_back({x + width + gap, height});
    x += width + gap;
  }
  c.push_back({x, 0});
  c.push_back({x + width, 0});
  c.push_back({x + width, height + 20});
  return {c};
}

TEST_F(IntersectTest, CombRestartsWithAxesExchangedAndKeepsTheRegion) {
  Shape comb = Comb(300, 1.5, 1.25, 200);
  Shape clipPoly = {{{-10, 50}, {900, 20}, {880, 300}, {-5, 260}}};
  // The counter keeps running across calls, so it is read beforehand and only the difference is
  // checked.
  int32_t before = PDIClipIntersectRestarts();
  Result r = Intersect(clipPoly, 0, comb, 0);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(PDIClipIntersectRestarts(), before + 1);
  double want = IntersectionArea(clipPoly, 0, comb, 0);
  EXPECT_NEAR(IntersectionArea(Areas(r.poly), 0, Rect(-2000, -2000, 2000, 2000), 0), want, 1e-3 * want);
  for (double y = 0.4; y < 260; y += 21.3)
    for (double x = 0.3; x < 850; x += 1.9)
      ASSERT_EQ(Inside(Areas(r.poly), 0, x, y), Inside(clipPoly, 0, x, y) && Inside(comb, 0, x, y)) << x << "," << y;
}

TEST_F(IntersectTest, CombRestartUnderFailingAllocationsStaysClean) {
  Shape comb = Comb(300, 1.5, 1.25, 200);
  Shape clipPoly = {{{-10, 50}, {900, 20}, {880, 300}, {-5, 260}}};
  for (long k : {0L, 1L, 2L, 3L, 5L, 8L, 13L, 40L, 100L, 400L}) {
    PDIClip* c = PDIClipNew(M(), -1000, -1000, 1000, 1000);
    c->polygon = MakePoly(M(), clipPoly);
    PDIPoly* p = MakePoly(M(), comb);
    // Armed only after both polygons exist and disarmed right after the call, so failures hit
    // nothing but the intersection. The varied k values stop it at different depths.
    KeshHeapFailAfter(ctx_.heap, k);
    int32_t rc = PDIClipIntersect(M(), p, c, 0, 0);
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_TRUE(rc == 0 || rc == 9) << k << ": " << rc;
    if (rc == 9) {
      // The clip keeps its own polygon: nothing was freed under it.
      EXPECT_EQ(ReadPoly(c->polygon).size(), 1u);
      EXPECT_EQ(c->workPolygon, nullptr);
    }
    PDIPolyFree(&p);
    PDIClipFree(state_, &c);
  }
}

}  // namespace

namespace {

// Only the return code and the absent work polygon are checked; no particular shape is required.
TEST_F(IntersectTest, NonFiniteCoordinatesDoNotUpsetTheSweep) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  Shape paths[] = {
      {{{10, 10}, {nan, 50}, {60, 60}}},
      {{{10, 10}, {inf, 50}, {60, -inf}}},
      {{{nan, nan}, {nan, nan}, {nan, nan}}},
  };
  for (const Shape& p : paths)
    for (int32_t rule = 0; rule < 2; ++rule) {
      Result r = Intersect({{{0, 0}, {100, 0}, {50, 100}}}, 0, p, rule);
      EXPECT_EQ(r.code, 0);
    }
}

}  // namespace

namespace {

// Coordinates on a coarse grid: shared vertices, collinear and coincident
// edges of both polygons, touching figures.
TEST_F(IntersectTest, GridPolygonsWithSharedEdgesAndVertices) {
  std::mt19937 rng(777);
  // Nine values per axis, scaled to 0 through 80, leave just 81 possible points, so coincidences
  // are frequent.
  std::uniform_int_distribution<int> coord(0, 8), count(3, 9);
  auto random = [&]() {
    Shape s(1 + rng() % 2);
    for (Contour& c : s) {
      int n = count(rng);
      for (int i = 0; i < n; ++i) c.push_back({coord(rng) * 10.0, coord(rng) * 10.0});
    }
    return s;
  };
  for (int iter = 0; iter < 300; ++iter) {
    Shape a = random(), b = random();
    int32_t ra = iter & 1, rb = (iter >> 1) & 1;
    Result r = Intersect(a, ra, b, rb);
    ASSERT_EQ(r.code, 0) << iter;
    double want = IntersectionArea(a, ra, b, rb);
    Shape areas = Areas(r.poly);
    double got = areas.empty() ? 0 : IntersectionArea(areas, 0, Rect(-500, -500, 500, 500), 0);
    for (double y = 0.5113; y < 80; y += 1.7093)
      for (double x = 0.3137; x < 80; x += 1.9071) {
        if (EdgeDistance(a, x, y) < 1e-4 || EdgeDistance(b, x, y) < 1e-4) continue;
        bool expect = Inside(a, ra, x, y) && Inside(b, rb, x, y);
        if (Inside(areas, 0, x, y) != expect) {
          // Stops at the first wrong point and dumps both inputs and the result, enough to replay
          // the case alone.
          FAIL() << iter << " at " << x << "," << y << "\nA " << Dump(a) << "\nB " << Dump(b) << "\nR " << Dump(r.poly);
        }
      }
    // The absolute term covers an expected area of zero; for 3000 the tolerance is 0.0301.
    ASSERT_NEAR(got, want, 1e-4 + 1e-5 * want) << iter << "\nA " << Dump(a) << "\nB " << Dump(b) << "\nR " << Dump(r.poly);
  }
}

}  // namespace
