// Helpers of the fill tests: polygons from point lists, a device clip, the
// brute-force centre-rule oracle and a conservative touch-rule oracle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifill.h"
#include "tests/core/pdi/recording_fixture.h"

struct FillPt {
  float x, y;
};
using Contour = std::vector<FillPt>;
using Shape = std::vector<Contour>;

class FillTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    DeviceClip();
  }
  void TearDown() override {
    if (clip_) PDIClipFree(state_, &clip_);
    PdiRecordingTest::TearDown();
  }
  void DeviceClip() {
    if (clip_) PDIClipFree(state_, &clip_);
    clip_ = PDIClipNew(&ctx_, 0, 0, rec_->width - 1, rec_->height - 1);
    ASSERT_NE(clip_, nullptr);
  }
  PDIPoly* Poly(const Shape& shape) {
    PDIPoly* p = PDIPolyNew(&ctx_, PDI_POLY_MEMORY);
    EXPECT_NE(p, nullptr);
    for (const Contour& c : shape) {
      for (size_t i = 0; i < c.size(); ++i) {
        if (i == 0)
          EXPECT_EQ(PDIPolyMoveTo(&ctx_, p, c[i].x, c[i].y), 0);
        else
          EXPECT_EQ(PDIPolyLineTo(&ctx_, p, c[i].x, c[i].y), 0);
      }
    }
    return p;
  }
  // Fills the shape through the current clip; the painted pixels are in rec_.
  int32_t Fill(const Shape& shape, int32_t rule, int32_t pixelRule) {
    PDIPoly* p = Poly(shape);
    const int32_t r = PDIFillPath(state_, p, clip_, rule, pixelRule);
    PDIPolyFree(&p);
    PDIArenaReset();
    return r;
  }
  PDIClip* clip_ = nullptr;
};

// The 24.8 coordinates the filler works on.
struct FixedEdge {
  int64_t x0, y0, x1, y1;
};
inline std::vector<FixedEdge> FixedEdges(const Shape& shape) {
  std::vector<FixedEdge> edges;
  for (const Contour& c : shape) {
    for (size_t i = 0; i < c.size(); ++i) {
      const FillPt& a = c[i];
      const FillPt& b = c[(i + 1) % c.size()];
      edges.push_back({PDIFloatToFixed(a.x), PDIFloatToFixed(a.y), PDIFloatToFixed(b.x), PDIFloatToFixed(b.y)});
    }
  }
  return edges;
}

// Winding number at a point (24.8): edges crossed left of it, each edge
// covering y0 < py <= y1 (down, +1) or y1 < py <= y0 (up, -1). A point on a
// left or top boundary is outside, on a right or bottom boundary inside.
inline int32_t WindingAt(const std::vector<FixedEdge>& edges, int64_t px, int64_t py) {
  int32_t w = 0;
  for (const FixedEdge& e : edges) {
    if (e.y0 == e.y1) continue;
    const bool down = e.y1 > e.y0;
    const int64_t ya = down ? e.y0 : e.y1, yb = down ? e.y1 : e.y0;
    const int64_t xa = down ? e.x0 : e.x1, xb = down ? e.x1 : e.x0;
    if (!(ya < py && py <= yb)) continue;
    // crossing x < px  <=>  xa (yb - ya) + (xb - xa)(py - ya) < px (yb - ya)
    if (xa * (yb - ya) + (xb - xa) * (py - ya) < px * (yb - ya)) w += down ? 1 : -1;
  }
  return w;
}

// Distance (24.8 units) from a point to the nearest edge.
inline double BoundaryDistance(const std::vector<FixedEdge>& edges, double px, double py) {
  double best = 1e300;
  for (const FixedEdge& e : edges) {
    const double dx = double(e.x1 - e.x0), dy = double(e.y1 - e.y0);
    const double l = dx * dx + dy * dy;
    double t = l > 0 ? ((px - e.x0) * dx + (py - e.y0) * dy) / l : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    best = std::min(best, std::hypot(e.x0 + t * dx - px, e.y0 + t * dy - py));
  }
  return best;
}

inline bool Inside(int32_t w, int32_t rule) { return rule == 0 ? w != 0 : (w & 1) != 0; }

// Centre-rule oracle: 1 painted, 0 not, 2 within `band` (24.8 units) of the
// exact boundary (skipped).
inline std::vector<uint8_t> CentreOracle(const Shape& shape, int32_t rule, int32_t w, int32_t h, double band) {
  const std::vector<FixedEdge> edges = FixedEdges(shape);
  std::vector<uint8_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int64_t cx = 256 * int64_t(x) + 128, cy = 256 * int64_t(y) + 128;
      uint8_t v = Inside(WindingAt(edges, cx, cy), rule) ? 1 : 0;
      if (BoundaryDistance(edges, double(cx), double(cy)) <= band) v = 2;
      out[size_t(y) * w + x] = v;
    }
  }
  return out;
}

// Whether the segment meets the closed rectangle (Liang-Barsky).
inline bool SegmentMeetsRect(double x0, double y0, double x1, double y1, double rx0, double ry0, double rx1,
                             double ry1) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - rx0, rx1 - x0, y0 - ry0, ry1 - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double r = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
    }
  }
  return t0 <= t1;
}

// Touch-rule oracle over the exact (float) shape: 1 when the pixel square
// shrunk by `band` px meets the shape, 0 when the square grown by `band`
// misses it, else 2 (skipped).
inline std::vector<uint8_t> TouchOracle(const Shape& shape, int32_t rule, int32_t w, int32_t h, double band) {
  const std::vector<FixedEdge> edges = FixedEdges(shape);
  // Which squares each edge meets (bit 0 the shrunk one, bit 1 the grown one),
  // edge by edge over the pixels of its bounding box grown by the band and a
  // pixel: no square beyond it can meet the edge, so this is the test of every
  // edge against every pixel, done where it can answer yes.
  std::vector<uint8_t> meets(size_t(w) * h, 0);
  auto column = [](double v, int32_t n) { return int32_t(std::clamp(v, -1.0, double(n))); };
  for (const FixedEdge& e : edges) {
    const double ax = e.x0 / 256.0, ay = e.y0 / 256.0, bx = e.x1 / 256.0, by = e.y1 / 256.0;
    const int32_t x0 = std::max(0, column(std::floor(std::min(ax, bx) - band), w) - 1);
    const int32_t x1 = std::min(w - 1, column(std::ceil(std::max(ax, bx) + band), w) + 1);
    const int32_t y0 = std::max(0, column(std::floor(std::min(ay, by) - band), h) - 1);
    const int32_t y1 = std::min(h - 1, column(std::ceil(std::max(ay, by) + band), h) + 1);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        uint8_t& m = meets[size_t(y) * w + x];
        if (!(m & 1) && SegmentMeetsRect(ax, ay, bx, by, x + band, y + band, x + 1 - band, y + 1 - band)) m |= 1;
        if (!(m & 2) && SegmentMeetsRect(ax, ay, bx, by, x - band, y - band, x + 1 + band, y + 1 + band)) m |= 2;
      }
    }
  }
  std::vector<uint8_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool centre = Inside(WindingAt(edges, 256 * int64_t(x) + 128, 256 * int64_t(y) + 128), rule);
      const uint8_t m = meets[size_t(y) * w + x];
      out[size_t(y) * w + x] = (centre || (m & 1)) ? 1 : (!(m & 2) ? 0 : 2);
    }
  }
  return out;
}

// Pixels that differ from the oracle outside its skipped band.
inline int64_t Mismatches(const std::vector<uint8_t>& oracle, const std::vector<uint8_t>& painted) {
  int64_t n = 0;
  for (size_t i = 0; i < oracle.size(); ++i)
    if (oracle[i] != 2 && oracle[i] != painted[i]) ++n;
  return n;
}

// Random shapes of the oracle tables.
inline Contour RandomPolygon(std::mt19937& rng, int n, float x0, float y0, float x1, float y1) {
  std::uniform_real_distribution<float> ux(x0, x1), uy(y0, y1);
  Contour c;
  for (int i = 0; i < n; ++i) c.push_back({ux(rng), uy(rng)});
  return c;
}
inline Contour Star(float cx, float cy, float r0, float r1, int points, float phase, bool reverse = false) {
  Contour c;
  for (int i = 0; i < 2 * points; ++i) {
    const int k = reverse ? 2 * points - 1 - i : i;
    const double a = phase + k * M_PI / points;
    const double r = (k & 1) ? r1 : r0;
    c.push_back({float(cx + r * std::cos(a)), float(cy + r * std::sin(a))});
  }
  return c;
}
inline Contour Box(float x0, float y0, float x1, float y1, bool reverse = false) {
  if (reverse) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The shapes of the raster checks: random, self-intersecting, nested and touching.
struct NamedShape {
  std::string name;
  Shape shape;
};

inline std::vector<NamedShape> OracleShapes() {
  std::vector<NamedShape> v;
  std::mt19937 rng(2024);
  for (int i = 0; i < 24; ++i) {
    const int n = 3 + int(rng() % 10);
    v.push_back({"random " + std::to_string(i) + " (" + std::to_string(n) + " points)",
                 {RandomPolygon(rng, n, -20.3f, -15.7f, 270.1f, 268.9f)}});
  }
  for (int i = 0; i < 6; ++i) {
    v.push_back({"two random contours " + std::to_string(i),
                 {RandomPolygon(rng, 6, 5.1f, 5.3f, 200.7f, 140.2f), RandomPolygon(rng, 7, 40.2f, 60.9f, 250.3f, 250.1f)}});
  }
  v.push_back({"pentagram", {Star(128.3f, 127.6f, 110.2f, 110.2f, 5, 0.1f)}});
  {
    // A pentagram drawn as one self-crossing contour.
    Contour c;
    for (int i = 0; i < 5; ++i) {
      const double a = 0.3 + i * 4 * M_PI / 5;
      c.push_back({float(128.4 + 100 * std::cos(a)), float(127.7 + 100 * std::sin(a))});
    }
    v.push_back({"pentagram one contour", {c}});
  }
  v.push_back({"star", {Star(100.2f, 120.9f, 90.3f, 30.6f, 9, 0.05f)}});
  v.push_back({"nested boxes same way", {Box(20.3f, 30.6f, 220.2f, 200.9f), Box(60.7f, 70.1f, 150.4f, 160.2f)}});
  v.push_back({"nested boxes reversed", {Box(20.3f, 30.6f, 220.2f, 200.9f), Box(60.7f, 70.1f, 150.4f, 160.2f, true)}});
  v.push_back({"nested stars", {Star(128.1f, 128.2f, 120.3f, 60.4f, 7, 0.2f),
                                Star(128.1f, 128.2f, 50.3f, 20.4f, 5, 0.7f, true)}});
  v.push_back({"touching along x = 100.3", {{{40.2f, 20.1f}, {100.3f, 20.1f}, {100.3f, 200.6f}, {55.2f, 180.3f}},
                                            {{100.3f, 20.1f}, {170.8f, 40.2f}, {160.1f, 210.4f}, {100.3f, 200.6f}}}});
  v.push_back({"touching along a slanted edge", {{{10.2f, 10.3f}, {150.7f, 30.1f}, {90.6f, 220.9f}},
                                                 {{150.7f, 30.1f}, {240.3f, 120.2f}, {90.6f, 220.9f}}}});
  {
    // 25 teeth: more than 20 edge pairs on the stretches between vertices.
    Contour c{{3.3f, 200.2f}};
    for (int i = 0; i < 25; ++i) {
      const float x = 5.1f + i * 10.0f;
      c.push_back({x, 10.3f + float(i % 3)});
      c.push_back({x + 5.2f, 10.6f + float(i % 3)});
      c.push_back({x + 5.7f, 150.2f});
    }
    c.push_back({253.9f, 200.2f});
    v.push_back({"comb of 25 teeth", {c}});
  }
  v.push_back({"thin sliver", {{{10.1f, 10.2f}, {240.6f, 13.9f}, {240.3f, 14.4f}}}});
  v.push_back({"tall thin", {{{100.1f, 0.7f}, {101.2f, 0.7f}, {130.9f, 255.3f}, {129.6f, 250.1f}}}});
  v.push_back({"beyond the device", {{{-100.3f, 40.2f}, {400.7f, -30.1f}, {300.2f, 500.9f}, {20.4f, 300.6f}}}});
  v.push_back({"diamond", {{{128.3f, 3.7f}, {250.1f, 128.4f}, {128.3f, 252.2f}, {5.9f, 128.4f}}}});
  v.push_back({"zero-area back and forth", {{{10.3f, 10.3f}, {200.6f, 100.1f}}}});
  v.push_back({"horizontal runs", {{{10.2f, 20.3f}, {50.1f, 20.3f}, {50.1f, 20.4f}, {90.7f, 20.4f}, {120.3f, 90.6f},
                                    {30.3f, 90.6f}, {30.3f, 90.2f}}}});
  return v;
}

