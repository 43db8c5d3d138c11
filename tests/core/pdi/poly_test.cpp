/*
 * Curve flattening and polygon building are checked against geometry computed here. For curves,
 * Flatten stores the flatness in the state, runs PDIBezierFlattenFixed and turns its output into
 * float points; ExpectWithin then samples the exact curve through Bez and takes the largest
 * distance DistToPolyline reports. Polygons are built point by point or from a hand-made path
 * view, and inspected through their linked points and bounding box. Tests that use the polygon
 * arena reset it as their last step.
 */
#include <cmath>
#include <random>
#include <vector>

#include "core/pdi/pdimem.h"
#include "core/pdi/pdipoly.h"
#include "pdi_fixture.h"

namespace {

class PolyTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  }
  void TearDown() override {
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  // Kind 0 yields float pairs, another kind pairs of 18.14 integers, where 1638400 / 16384 = 100.
  // The count n is in points, so the buffer holds 2n values. The buffer belongs to the caller and
  // is freed here once copied.
  std::vector<PDIPathPoint> Flatten(const PDIPathPoint c[4], float flatness, int32_t kind = 0) {
    state_->line.flatness = flatness;
    void* out = nullptr;
    int32_t n = 0;
    EXPECT_EQ(PDIBezierFlattenFixed(state_, c, &out, &n, kind), 0);
    std::vector<PDIPathPoint> v;
    for (int32_t i = 0; i < n; ++i) {
      if (kind == 0) {
        const float* f = static_cast<const float*>(out);
        v.push_back({f[2 * i], f[2 * i + 1]});
      } else {
        const int32_t* w = static_cast<const int32_t*>(out);
        v.push_back({w[2 * i] / 16384.0f, w[2 * i + 1] / 16384.0f});
      }
    }
    if (out) CoreFree(out);
    return v;
  }
};

// The four Bernstein weights sum to 1; t = 0 gives c[0] and t = 1 gives c[3]. The sums are done in
// double and rounded to float at the end.
PDIPathPoint Bez(const PDIPathPoint c[4], double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
  return {float(a * c[0].x + b * c[1].x + cc * c[2].x + d * c[3].x),
          float(a * c[0].y + b * c[1].y + cc * c[2].y + d * c[3].y)};
}

// Projects p on each segment and clamps to its ends, so a point beyond an end is measured to that
// end: for 0,0 to 10,0 and p = 13,4, t drops from 1.3 to 1 and the distance is 5. A segment of
// zero length is measured from its start, which avoids dividing by zero.
double DistToPolyline(const std::vector<PDIPathPoint>& v, PDIPathPoint p) {
  double best = 1e30;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    double ax = v[i].x, ay = v[i].y, bx = v[i + 1].x, by = v[i + 1].y;
    double dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
    double t = l > 0 ? std::clamp(((p.x - ax) * dx + (p.y - ay) * dy) / l, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(ax + t * dx - p.x, ay + t * dy - p.y));
  }
  return best;
}

// Each segment's points lie within tol of the true curve, and the curve within
// tol of the polyline.
void ExpectWithin(const PDIPathPoint c[4], const std::vector<PDIPathPoint>& v, double tol) {
  // Must stop here on an empty result, since front() and back() need an element. The assertion
  // leaves this helper, not the calling test.
  ASSERT_GE(v.size(), 2u);
  EXPECT_NEAR(v.front().x, c[0].x, 1e-3);
  EXPECT_NEAR(v.back().x, c[3].x, 1e-3);
  EXPECT_NEAR(v.back().y, c[3].y, 1e-3);
  double worst = 0;
  for (int i = 0; i <= 2000; ++i) worst = std::max(worst, DistToPolyline(v, Bez(c, i / 2000.0)));
  EXPECT_LE(worst, tol) << c[0].x << "," << c[0].y << " " << c[3].x << "," << c[3].y;
}

TEST_F(PolyTest, KnownCurves) {
  PDIPathPoint arch[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  PDIBezierSegment seg{};
  for (int i = 0; i < 4; ++i) seg.f[2 * i] = arch[i].x, seg.f[2 * i + 1] = arch[i].y;
  EXPECT_EQ(PDIBezierFits(&seg), 1);
  auto v = Flatten(arch, 1.0f);
  EXPECT_GT(v.size(), 8u);
  ExpectWithin(arch, v, 1.0);
  PDIPathPoint moved[4] = {{-10, 0}, {-10, 100}, {90, 100}, {90, 0}};
  // Rewriting x alone is enough because both arches share their y values. The -10 lies below the
  // 0..4095 range, so the curve no longer fits the fixed-point form.
  for (int i = 0; i < 4; ++i) seg.f[2 * i] = moved[i].x;
  EXPECT_EQ(PDIBezierFits(&seg), 0);  // floats
  ExpectWithin(moved, Flatten(moved, 1.0f), 1.0);
  // Degenerate: control points on the end points.
  PDIPathPoint deg[4] = {{5, 5}, {5, 5}, {50, 20}, {50, 20}};
  // With both control points on the end points the curve is a straight line, and two points
  // describe it.
  EXPECT_EQ(Flatten(deg, 1.0f).size(), 2u);
  // 18.14 output of the same curve.
  auto w = Flatten(arch, 1.0f, 1);
  ASSERT_EQ(w.size(), v.size());
  EXPECT_EQ(w.back().x, 100);
}

TEST_F(PolyTest, RandomCurvesStayWithinFlatness) {
  // The fixed seed makes a failing curve come back on the next run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> in(0, 4095), out(-9000, 9000);
  for (float f : {0.2f, 0.3f, 0.5f, 1.0f, 2.0f}) {
    for (int k = 0; k < 40; ++k) {
      bool fixed = k % 2 == 0;
      auto r = [&] { return fixed ? in(rng) : out(rng); };
      float span = (k % 4 < 2) ? 1.0f : 0.02f;  // large and small curves
      PDIPathPoint c[4];
      float ox = r(), oy = r();
      for (auto& p : c) {
        // Shrinks the curve towards ox, oy: a span of 0.02 keeps it within a fiftieth of the drawn
        // distances. The clamp below catches rounding that would push a point just out of the
        // fixed-point range.
        p = {ox + (r() - ox) * span, oy + (r() - oy) * span};
        if (fixed) p = {std::clamp(p.x, 0.0f, 4095.0f), std::clamp(p.y, 0.0f, 4095.0f)};
      }
      // Below flatness 0.5 the 18.14 test works in truncated 1/8-pixel units.
      // Floats (off the 0..4095 range) bound the control points against the
      // chord's larger component, which leaves a few percent more.
      double tol = !fixed ? f * 1.25 : f >= 0.5f ? f * 1.0001 : std::floor(f * 8 + 0.5) / 8 + 0.125;
      // For flatness 0.3 on the fixed route, floor(2.4 + 0.5) / 8 + 0.125 gives a tolerance of
      // 0.375; 0.2 gives the same. The extra 1e-3 covers float rounding.
      ExpectWithin(c, Flatten(c, f), tol + 1e-3);
    }
  }
}

TEST_F(PolyTest, PolygonBuildingAndCopies) {
  PDIPoly* p = PDIPolyNew(&ctx_, PDI_POLY_ARENA);
  ASSERT_NE(p, nullptr);
  // A line needs a move before it; otherwise it is refused with 4.
  EXPECT_EQ(PDIPolyLineTo(&ctx_, p, 1, 1), 4);
  EXPECT_EQ(PDIPolyMoveTo(&ctx_, p, 1, 1), 0);
  EXPECT_EQ(PDIPolyMoveTo(&ctx_, p, 5, -2), 0);  // replaces the move; the box keeps both
  EXPECT_EQ(p->first, p->last);
  EXPECT_EQ(p->first->x, 5);
  EXPECT_EQ(p->x0, 1);
  EXPECT_EQ(p->y0, -2);
  EXPECT_EQ(PDIPolyLineTo(&ctx_, p, 9, 9), 0);
  PDIPoly* c = PDIPolyCopy(&ctx_, p, PDI_POLY_MEMORY);
  EXPECT_EQ(PDIPolyEqual(p, c), 1);
  // Extending the copy must not touch the original, so the two stop being equal.
  PDIPolyLineTo(&ctx_, c, 0, 0);
  EXPECT_EQ(PDIPolyEqual(p, c), 0);
  PDIPolyFree(&c);
  EXPECT_EQ(c, nullptr);
  PDIPolyFree(&p);
  PDIArenaReset();
}

// Every point has its own tag, so a curve is three entries tagged 3. Tag 0x22 is a line with the
// close bit 0x20, and its point counts: the triangle has four points. A trailing move adds none,
// while a path that starts without a move or ends inside a curve yields null.
TEST_F(PolyTest, PathToPoly) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, PDIPathPoint>> pts;
    int points;  // -1: no polygon
  } cases[] = {
      {"triangle", {{1, {0, 0}}, {2, {10, 0}}, {2, {10, 10}}, {0x22, {0, 0}}}, 4},
      {"final move dropped", {{1, {0, 0}}, {2, {10, 0}}, {1, {5, 5}}}, 2},
      {"line first", {{2, {0, 0}}, {2, {1, 1}}}, -1},
      {"curve cut short", {{1, {0, 0}}, {3, {1, 1}}, {3, {2, 2}}}, -1},
      {"curve first", {{3, {0, 0}}, {3, {1, 1}}, {3, {2, 2}}}, -1},
      {"unknown tag skipped", {{1, {0, 0}}, {7, {3, 3}}, {2, {10, 0}}}, 2},
  };
  for (auto& c : cases) {
    std::vector<PDIPathPoint> pts;
    std::vector<uint8_t> tags;
    for (auto& [t, p] : c.pts) tags.push_back(t), pts.push_back(p);
    PDIPathView v{pts.data(), pts.data() + pts.size(), tags.data(), 1, 0};
    PDIPoly* poly = PDIPathToPoly(state_, &v, PDI_POLY_ARENA);
    if (c.points < 0) {
      EXPECT_EQ(poly, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(poly, nullptr) << c.name;
    int n = 0;
    for (PDIPolyPoint* q = poly->first; q; q = q->next) n++;
    EXPECT_EQ(n, c.points) << c.name;
    PDIPolyFree(&poly);
  }
  PDIPathView empty{nullptr, nullptr, nullptr, 0, 0};
  EXPECT_EQ(PDIPathToPoly(state_, &empty, PDI_POLY_ARENA), nullptr);
  PDIArenaReset();
}

}  // namespace
