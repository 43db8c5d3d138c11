// Polygons built from tables, read back as point lists, and an independent
// area and winding computation for checking clip results.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdimem.h"

namespace cliptest {

struct P {
  double x, y;
};
using Contour = std::vector<P>;
using Shape = std::vector<Contour>;

inline PDIPoly* MakePoly(PMContext* m, const Shape& s, int32_t allocator = PDI_POLY_MEMORY) {
  PDIPoly* p = PDIPolyNew(m, allocator);
  for (const Contour& c : s) {
    PDIPolyMoveTo(m, p, float(c[0].x), float(c[0].y));
    for (size_t i = 1; i < c.size(); ++i) PDIPolyLineTo(m, p, float(c[i].x), float(c[i].y));
  }
  return p;
}

inline Shape ReadPoly(const PDIPoly* p) {
  Shape s;
  if (!p) return s;
  for (const PDIPolyPoint* n = p->first; n; n = n->next) {
    if (n->tag == 1 || s.empty()) s.emplace_back();
    s.back().push_back(P{n->x, n->y});
  }
  return s;
}

inline Shape Rect(double x0, double y0, double x1, double y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

// The shape as text, for failure messages.
inline std::string Dump(const Shape& s) {
  std::string o;
  for (const Contour& c : s) {
    o += "[";
    for (const P& p : c) o += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    o += "]";
  }
  return o;
}

// Winding number of a point around a shape (contours closed implicitly).
inline int Winding(const Shape& s, double x, double y) {
  int w = 0;
  for (const Contour& c : s) {
    size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
      const P& a = c[i];
      const P& b = c[(i + 1) % n];
      if (a.y <= y) {
        if (b.y > y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) > 0) ++w;
      } else if (b.y <= y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) < 0) {
        --w;
      }
    }
  }
  return w;
}

inline bool Inside(const Shape& s, int rule, double x, double y) {
  int w = Winding(s, x, y);
  return rule == 0 ? w != 0 : (w & 1) != 0;
}

// Distance from a point to the nearest edge of a shape.
inline double EdgeDistance(const Shape& s, double x, double y) {
  double best = 1e30;
  for (const Contour& c : s)
    for (size_t i = 0; i < c.size(); ++i) {
      P a = c[i], b = c[(i + 1) % c.size()];
      double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
      double t = l > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / l, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    }
  return best;
}

// Signed area of the contours (shoelace).
inline double SignedArea(const Shape& s) {
  double a = 0;
  for (const Contour& c : s)
    for (size_t i = 0; i < c.size(); ++i) {
      const P& p = c[i];
      const P& q = c[(i + 1) % c.size()];
      a += p.x * q.y - q.x * p.y;
    }
  return a / 2;
}

// Area of {inside A under ruleA and inside B under ruleB}, integrated
// exactly per horizontal strip between consecutive vertex and crossing
// levels: within a strip every edge is a straight line that does not cross
// another, so the covered width is linear in y and the midpoint rule is exact.
inline double IntersectionArea(const Shape& a, int ra, const Shape& b, int rb) {
  struct E {
    double x0, y0, x1, y1;
    int dir, poly;
  };
  std::vector<E> edges;
  std::vector<double> ys;
  auto add = [&](const Shape& s, int poly) {
    for (const Contour& c : s)
      for (size_t i = 0; i < c.size(); ++i) {
        P p = c[i], q = c[(i + 1) % c.size()];
        ys.push_back(p.y);
        if (p.y == q.y) continue;
        if (p.y < q.y) edges.push_back({p.x, p.y, q.x, q.y, 1, poly});
        else edges.push_back({q.x, q.y, p.x, p.y, -1, poly});
      }
  };
  add(a, 0);
  add(b, 1);
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const E &e = edges[i], &f = edges[j];
      double d = (e.x1 - e.x0) * (f.y1 - f.y0) - (e.y1 - e.y0) * (f.x1 - f.x0);
      if (d == 0) continue;
      double t = ((f.x0 - e.x0) * (f.y1 - f.y0) - (f.y0 - e.y0) * (f.x1 - f.x0)) / d;
      double u = ((f.x0 - e.x0) * (e.y1 - e.y0) - (f.y0 - e.y0) * (e.x1 - e.x0)) / d;
      if (t > 0 && t < 1 && u > 0 && u < 1) ys.push_back(e.y0 + t * (e.y1 - e.y0));
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  double area = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    double y = (ys[k] + ys[k + 1]) / 2, h = ys[k + 1] - ys[k];
    if (h <= 0) continue;
    struct X {
      double x;
      int dir, poly;
    };
    std::vector<X> xs;
    for (const E& e : edges)
      if (e.y0 <= y && e.y1 > y) xs.push_back({e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir, e.poly});
    std::sort(xs.begin(), xs.end(), [](const X& p, const X& q) { return p.x < q.x; });
    int w[2] = {0, 0};
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      w[xs[i].poly] += xs[i].dir;
      bool ia = ra == 0 ? w[0] != 0 : (w[0] & 1) != 0;
      bool ib = rb == 0 ? w[1] != 0 : (w[1] & 1) != 0;
      if (ia && ib) area += (xs[i + 1].x - xs[i].x) * h;
    }
  }
  return area;
}

}  // namespace cliptest
