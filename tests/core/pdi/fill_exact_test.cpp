// The pixel rules where they are decided by a tie: shapes whose edges pass
// exactly through pixel centres (centre rule) or exactly along pixel sides and
// through pixel corners (touch rule). Every vertex lies on a 24.8 value chosen
// so that each crossing is exact, and the expected pixels are worked out here
// in exact integer arithmetic from the rules themselves, with no band of
// skipped pixels:
// - centre rule: an edge from y0 down to y1 covers row r when
//   round(y0) <= r < round(y1); where it crosses the row's centre line at x it
//   paints from pixel round(x) as a left edge and up to round(x) - 1 as a right
//   edge, round(v) = floor(v + 1/2). Left and right come from the winding
//   count of the crossings in x order.
// - touch rule: a pixel is painted when the closed shape (its area under the
//   winding rule, and every edge) meets the pixel's square [x, x+1) x [y, y+1).
//   The sweep also paints, for an edge running right and down at exactly 45
//   degrees, the pixel right of each pixel corner it passes at the bottom of
//   a row after its first one (the bounds it is given back after its first
//   row get one more pixel and the stepping keeps it); the trapezoids of the
//   small figures (a triangle or a simple quadrilateral inside the clip) do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/pdi/fill_support.h"

namespace {

// floor(n / d) for d > 0.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// round(v) = floor(v + 1/2) of a 24.8 value, as a whole pixel.
int64_t Round(int64_t v) { return FloorDiv(v + 128, 256); }

struct Edge {
  int64_t xa, ya, xb, yb;  // upper and lower end, 24.8
  int32_t winding;         // +1 the contour runs down, -1 up
};

std::vector<Edge> SlopedEdges(const Shape& shape) {
  std::vector<Edge> out;
  for (const FixedEdge& e : FixedEdges(shape)) {
    if (e.y0 == e.y1) continue;  // a flat edge crosses no centre line and counts no winding
    if (e.y1 > e.y0)
      out.push_back({e.x0, e.y0, e.x1, e.y1, +1});
    else
      out.push_back({e.x1, e.y1, e.x0, e.y0, -1});
  }
  return out;
}

// The centre rule on a w x h page: 1 painted, 0 not.
std::vector<uint8_t> CentreRule(const Shape& shape, int32_t rule, int32_t w, int32_t h) {
  const std::vector<Edge> edges = SlopedEdges(shape);
  std::vector<uint8_t> out(size_t(w) * h);
  for (int64_t r = 0; r < h; ++r) {
    std::vector<std::pair<int64_t, int32_t>> boundaries;  // round(x), winding
    for (const Edge& e : edges) {
      if (!(Round(e.ya) <= r && r < Round(e.yb))) continue;
      // x = xa + (yc - ya)(xb - xa) / (yb - ya) with yc = 256 r + 128; then
      // round(x) = floor((x + 128) / 256), all over the positive yb - ya.
      const int64_t dy = e.yb - e.ya;
      const int64_t yc = 256 * r + 128;
      boundaries.push_back({FloorDiv(e.xa * dy + (yc - e.ya) * (e.xb - e.xa) + 128 * dy, 256 * dy), e.winding});
    }
    for (int64_t c = 0; c < w; ++c) {
      int32_t count = 0;
      for (const auto& [b, wind] : boundaries)
        if (b <= c) count += wind;
      out[size_t(r) * w + size_t(c)] = Inside(count, rule) ? 1 : 0;
    }
  }
  return out;
}

// A bound on the segment parameter t: t >= num / den or t <= num / den
// (den > 0), strict or not.
struct Bound {
  int64_t num, den;
  bool strict;
};

// Whether the closed segment A..B (24.8) meets [x0, x1) x [y0, y1) (24.8).
bool SegmentMeetsHalfOpenSquare(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t x0, int64_t y0,
                                int64_t x1, int64_t y1) {
  Bound lo{0, 1, false}, hi{1, 1, false};
  // Each constraint reads p + q t >= 0 (or > 0 when strict).
  const struct {
    int64_t p, q;
    bool strict;
  } constraints[] = {{ax - x0, bx - ax, false}, {x1 - ax, ax - bx, true}, {ay - y0, by - ay, false},
                     {y1 - ay, ay - by, true}};
  for (const auto& k : constraints) {
    if (k.q == 0) {
      if (k.p < 0 || (k.strict && k.p == 0)) return false;
      continue;
    }
    // t >= -p/q when q > 0, t <= -p/q when q < 0; kept with a positive denominator.
    Bound b = k.q > 0 ? Bound{-k.p, k.q, k.strict} : Bound{k.p, -k.q, k.strict};
    if (k.q > 0) {
      const int64_t cmp = b.num * lo.den - lo.num * b.den;
      if (cmp > 0 || (cmp == 0 && b.strict)) lo = b;
    } else {
      const int64_t cmp = b.num * hi.den - hi.num * b.den;
      if (cmp < 0 || (cmp == 0 && b.strict)) hi = b;
    }
  }
  const int64_t cmp = lo.num * hi.den - hi.num * lo.den;
  return cmp < 0 || (cmp == 0 && !lo.strict && !hi.strict);
}

// Winding number at a point no edge passes through (24.8), by the crossings
// of the horizontal line through it left of it (an edge counts over
// ya < y <= yb, so a line through a vertex counts it once).
int32_t WindingInside(const std::vector<Edge>& edges, int64_t px, int64_t py) {
  int32_t w = 0;
  for (const Edge& e : edges) {
    if (!(e.ya < py && py <= e.yb)) continue;
    const int64_t dy = e.yb - e.ya;
    if (e.xa * dy + (py - e.ya) * (e.xb - e.xa) < px * dy) w += e.winding;
  }
  return w;
}

// Whether the touch rule fills the shape as a small figure rather than through
// the sweep: one contour, a triangle or a convex quadrilateral.
bool SmallFigure(const Shape& shape) {
  if (shape.size() != 1) return false;
  const Contour& c = shape[0];
  if (c.size() == 3) return true;
  if (c.size() != 4) return false;
  int sign = 0;
  for (size_t i = 0; i < 4; ++i) {
    const FillPt &a = c[i], &b = c[(i + 1) % 4], &d = c[(i + 2) % 4];
    const double cross = double(b.x - a.x) * (d.y - b.y) - double(b.y - a.y) * (d.x - b.x);
    const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (s != 0 && sign != 0 && s != sign) return false;
    if (s != 0) sign = s;
  }
  return true;
}

// The touch rule on a w x h page: 1 painted, 0 not.
std::vector<uint8_t> TouchRule(const Shape& shape, int32_t rule, int32_t w, int32_t h) {
  const std::vector<FixedEdge> all = FixedEdges(shape);
  const std::vector<Edge> edges = SlopedEdges(shape);
  std::vector<uint8_t> out(size_t(w) * h);
  if (!SmallFigure(shape)) {
    for (const Edge& e : edges) {
      if (e.xb - e.xa != e.yb - e.ya) continue;  // not 45 degrees running right
      // Rows after the edge's first one, down to the one its lower end closes.
      for (int64_t y = FloorDiv(e.ya, 256) + 2; 256 * y <= e.yb; ++y) {
        const int64_t x = e.xa + (256 * y - e.ya);  // the crossing of the row boundary y
        if (x % 256 == 0 && x / 256 < w && y - 1 < h) out[size_t(y - 1) * w + size_t(x / 256)] = 1;
      }
    }
  }
  for (int64_t r = 0; r < h; ++r) {
    for (int64_t c = 0; c < w; ++c) {
      bool met = false;
      for (const FixedEdge& e : all)
        met = met || SegmentMeetsHalfOpenSquare(e.x0, e.y0, e.x1, e.y1, 256 * c, 256 * r, 256 * (c + 1),
                                                256 * (r + 1));
      // No edge in the square: the square lies wholly on one side, its centre tells which.
      if (!met) met = Inside(WindingInside(edges, 256 * c + 128, 256 * r + 128), rule);
      if (met) out[size_t(r) * w + size_t(c)] = 1;
    }
  }
  return out;
}

std::string Diff(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int32_t w) {
  std::string s;
  int n = 0;
  for (size_t i = 0; i < want.size() && n < 12; ++i) {
    if (want[i] == got[i]) continue;
    s += " (" + std::to_string(i % size_t(w)) + "," + std::to_string(i / size_t(w)) + ")" +
         (want[i] ? "missing" : "extra");
    ++n;
  }
  return s;
}

// Shapes on a 64 x 64 corner of the page. Coordinates are whole, half, quarter
// or eighth pixels, and every slope is a power of two or its inverse (or a
// small ratio whose crossings stay on 1/256), so every crossing the rules need
// is exact; the chosen starting heights put a centre exactly on a sloped edge
// on that edge's first row.
std::vector<NamedShape> TieShapes() {
  return {
      // Left and right edges of slope 1 from a whole-pixel top: every row's
      // crossing, the first included, is a half pixel.
      {"parallelogram running right", {{{10, 4}, {20, 4}, {36, 20}, {26, 20}}}},
      {"parallelogram running left", {{{30, 4}, {40, 4}, {24, 20}, {14, 20}}}},
      // Slope 2 from a quarter-pixel top: first crossing 0.25 x 2 = a half pixel.
      {"shallow band from a quarter-pixel top", {{{10, 4.25f}, {12, 4.25f}, {30, 13.25f}, {28, 13.25f}}}},
      // Slope 4 from an eighth: 0.375 x 4 = 1.5 (and edges of slope 6 and 2).
      {"shallow edges from an eighth-pixel top", {{{4, 30.125f}, {8, 30.125f}, {48, 40.125f}, {12, 34.125f}}}},
      // A triangle: a right edge of slope 1 and a left edge of slope -2 from
      // one apex on a pixel corner, and a third edge of slope 3.
      {"triangle, apex on a pixel corner", {{{20, 40}, {40, 60}, {4, 48}}}},
      // Edges that cross a single centre line (height below a pixel).
      {"thin sliver crossing one centre line", {{{10, 50.25f}, {30, 50.25f}, {31, 50.75f}, {11, 50.75f}}}},
      // Vertices exactly at pixel centres and edges along centre lines.
      {"diamond through pixel centres", {{{40.5f, 20.5f}, {50.5f, 30.5f}, {40.5f, 40.5f}, {30.5f, 30.5f}}}},
      // Overlapping contours: the same direction (nonzero fills the overlap,
      // even-odd leaves it empty), and an opposite one inside (a hole in both);
      // slope 1/2 from a half-pixel top crosses its first centre line at a half.
      {"two overlapping slanted bands",
       {{{4, 4}, {14, 4}, {30, 20}, {20, 20}}, {{10, 4}, {20, 4}, {36, 20}, {26, 20}}}},
      {"slanted band with a reversed inner band",
       {{{34, 33.5f}, {54, 33.5f}, {62, 49.5f}, {42, 49.5f}}, {{46, 37.5f}, {42, 37.5f}, {46, 45.5f}, {50, 45.5f}}}},
      // A self-intersecting star whose edges have slopes 1/2, 3/2, -3/2 and -1/2.
      {"self-intersecting star", {{{32, 2}, {44, 26}, {20, 10}, {44, 10}, {20, 26}}}},
  };
}

class FillExactTest : public FillTest {};

TEST_F(FillExactTest, CentreRuleTiesOnSlopedEdges) {
  for (const NamedShape& s : TieShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      const std::vector<uint8_t> want = CentreRule(s.shape, rule, kWidth, kHeight);
      ASSERT_GT(std::count(want.begin(), want.end(), 1), 0);
      for (int merging = 0; merging < 2; ++merging) {
        SetMerging(merging == 1);
        RecordingClear(rec_);
        rec_->logFills = false;
        ASSERT_EQ(Fill(s.shape, rule, 1), 0);
        const std::vector<uint8_t> got = RecordingCoverage(rec_);
        EXPECT_TRUE(got == want) << (merging ? "merged:" : "plain:") << Diff(want, got, kWidth);
        EXPECT_EQ(rec_->malformed, 0);
      }
    }
  }
}

TEST_F(FillExactTest, TouchRuleOnEdgesAlongPixelSidesAndThroughCorners) {
  for (const NamedShape& s : TieShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      const std::vector<uint8_t> want = TouchRule(s.shape, rule, kWidth, kHeight);
      for (int merging = 0; merging < 2; ++merging) {
        SetMerging(merging == 1);
        RecordingClear(rec_);
        rec_->logFills = false;
        ASSERT_EQ(Fill(s.shape, rule, 0), 0);
        const std::vector<uint8_t> got = RecordingCoverage(rec_);
        EXPECT_TRUE(got == want) << (merging ? "merged:" : "plain:") << Diff(want, got, kWidth);
        EXPECT_EQ(rec_->malformed, 0);
      }
    }
  }
}

// The two oracles, checked by hand on a shape small enough to draw: the
// triangle (2, 1), (4, 3), (0, 3) has edges of slope 1 and -1 from a whole
// pixel. Centre rule: row 1's centre line (y 1.5) crosses at x 1.5 and 2.5, so
// round gives boundaries 2 and 3: pixel 2 only; row 2 (y 2.5) crosses at 0.5
// and 3.5: pixels 1 to 3. Touch rule: rows 1 to 3; row 1 meets x 1 .. 3 (the
// left edge reaches x 1 only at y 2, outside row 1's square of pixel 0, and
// the right edge reaches x 3 at y 2 likewise): pixels 1 and 2; row 2: 0 .. 3;
// row 3 (the bottom edge at y 3): 0 .. 4.
TEST(FillExactOracle, KnownAnswersByHand) {
  const Shape tri = {{{2, 1}, {4, 3}, {0, 3}}};
  const std::vector<uint8_t> centre = CentreRule(tri, 0, 6, 5), touch = TouchRule(tri, 0, 6, 5);
  auto rows = [](const std::vector<uint8_t>& p) {
    std::string s;
    for (size_t i = 0; i < p.size(); ++i) s += (p[i] ? '#' : '.') + std::string(i % 6 == 5 ? "\n" : "");
    return s;
  };
  EXPECT_EQ(rows(centre), "......\n..#...\n.###..\n......\n......\n");
  EXPECT_EQ(rows(touch), "......\n.##...\n####..\n#####.\n......\n");
}

}  // namespace
