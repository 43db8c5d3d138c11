// Intersection of a clip's polygon with a path polygon, as closed output
// contours that enclose the intersection under the nonzero rule, followed by
// two-point pieces that keep zero-area overlaps (shared or collinear edges)
// visible.
//
// A scan-beam sweep: the vertex levels of both polygons cut the plane into
// beams; crossings split a beam further, so that within each sub-beam the
// active edges keep their order. Walking the ordered edges with one winding
// counter per polygon gives the runs that lie inside both. A run continues
// the run above it when their common border matches, so each output contour
// is a stack of runs bounded by one left and one right chain: the result has
// few contours and no more points than the boundary needs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdimem.h"

namespace {

constexpr int32_t kRestart = -1;
int32_t restarts = 0;
int32_t sweeps = 0;
constexpr double kSnap = 0.001;  // x values this close are the same point

// Growable array of trivially copyable records in the memory context.
template <class T>
struct Arr {
  PMContext* m;
  T* d = nullptr;
  size_t n = 0, cap = 0;
  explicit Arr(PMContext* mem) : m(mem) {}
  Arr(const Arr&) = delete;
  Arr& operator=(const Arr&) = delete;
  ~Arr() {
    if (d) CoreFree(d);
  }
  bool Reserve(size_t want) {
    if (want <= cap) return true;
    size_t nc = std::max<size_t>(want, cap ? cap * 2 : 16);
    void* g = d ? PDIArrayRealloc(m, d, nc * sizeof(T), PM_HERE) : CoreAlloc(m, nc * sizeof(T), PM_HERE);
    if (!g) return false;
    d = static_cast<T*>(g);
    cap = nc;
    return true;
  }
  bool Push(const T& v) {
    if (n == cap && !Reserve(n + 1)) return false;
    d[n++] = v;
    return true;
  }
  T& operator[](size_t i) { return d[i]; }
  const T& operator[](size_t i) const { return d[i]; }
};

struct Pt {
  double x, y;
};

struct Edge {
  double xt, yt, xb, yb, slope;
  int32_t dir;   // +1 the contour runs down along the edge, -1 up
  int32_t poly;  // 0 clip polygon, 1 path polygon
  double x0, x1, key;
};

struct Horizontal {
  double y, xl, xr;
};

struct Seg {
  Pt a, b;
};

// One output contour under construction: the left chain top to bottom and
// the right chain top to bottom; bottom x of each at the current level.
struct Strip {
  Arr<Pt>* left;
  Arr<Pt>* right;
};

// Coordinates from markup may be NaN or infinite; the sweep sorts by them, so
// they are made finite first (NaN as 0, infinities saturated).
double Finite(float v) {
  if (v != v) return 0;
  return std::clamp(double(v), -1e9, 1e9);
}

double Eps(double x) { return kSnap + 1e-7 * std::fabs(x); }

double XAt(const Edge& e, double y) {
  if (y <= e.yt) return e.xt;
  if (y >= e.yb) return e.xb;
  return e.xt + (y - e.yt) * e.slope;
}

// Appends a point to a chain, dropping the previous point when the three are
// collinear and run the same way.
bool ChainAppend(Arr<Pt>* c, Pt q) {
  if (c->n >= 1) {
    Pt p = (*c)[c->n - 1];
    if (p.x == q.x && p.y == q.y) return true;
    if (c->n >= 2) {
      Pt o = (*c)[c->n - 2];
      double ax = p.x - o.x, ay = p.y - o.y, bx = q.x - p.x, by = q.y - p.y;
      double cr = ax * by - ay * bx, dot = ax * bx + ay * by;
      if (dot > 0 && std::fabs(cr) <= 1e-9 * std::hypot(ax, ay) * std::hypot(bx, by)) {
        (*c)[c->n - 1] = q;
        return true;
      }
    }
  }
  return c->Push(q);
}

bool Inside(int32_t w, int32_t rule) { return rule == 0 ? w != 0 : (w & 1) != 0; }

// Winding number of a point around a polygon (subpaths closed implicitly).
int32_t WindingAt(const PDIPoly* p, double x, double y) {
  int32_t w = 0;
  for (const PDIPolyPoint* s = p->first; s;) {
    const PDIPolyPoint* e = s->next;
    while (e && e->tag != 1) e = e->next;
    for (const PDIPolyPoint* a = s; a != e; a = a->next) {
      const PDIPolyPoint* b = (a->next && a->next != e) ? a->next : s;
      double ax = a->x, ay = a->y, bx = b->x, by = b->y;
      double side = (bx - ax) * (y - ay) - (x - ax) * (by - ay);
      if (ay <= y) {
        if (by > y && side > 0) ++w;
      } else if (by <= y && side < 0) {
        --w;
      }
    }
    s = e;
  }
  return w;
}

class Sweep {
 public:
  Sweep(PMContext* m, const PDIPoly* a, int32_t ra, const PDIPoly* b, int32_t rb)
      : m_(m), polys_{a, b}, rules_{ra, rb}, edges_(m), horiz_{Arr<Horizontal>(m), Arr<Horizontal>(m)},
        levels_(m), active_(m), open_(m), next_(m), pieces_(m), runs_(m), flags_(m) {}
  ~Sweep() {
    for (size_t i = 0; i < open_.n; ++i) FreeStrip(open_[i]);
    for (size_t i = 0; i < next_.n; ++i) FreeStrip(next_[i]);
  }

  // 0 with *out set (absent when nothing encloses anything), 9, or kRestart.
  int32_t Run(bool allowRestart, PDIPoly** out) {
    *out = nullptr;
    if (!Collect()) return 9;
    result_ = PDIPolyNew(m_, PDI_POLY_MEMORY);
    if (!result_) return 9;
    int32_t rc = Beams(allowRestart);
    if (rc == 0) rc = CloseAll();
    if (rc == 0) rc = HorizontalOverlaps();
    if (rc == 0) rc = Finish(out);
    if (rc) PDIPolyFree(&result_);
    return rc;
  }

 private:
  struct RunRec {
    double tl, tr, bl, br;  // x of the left and right borders at top and bottom
  };

  bool Collect() {
    for (int32_t poly = 0; poly < 2; ++poly) {
      for (const PDIPolyPoint* s = polys_[poly]->first; s;) {
        const PDIPolyPoint* e = s->next;
        while (e && e->tag != 1) e = e->next;
        if (s->next == e) {  // a lone point: nothing to enclose
          s = e;
          continue;
        }
        for (const PDIPolyPoint* a = s; a != e; a = a->next) {
          const PDIPolyPoint* b = (a->next && a->next != e) ? a->next : s;
          double ax = Finite(a->x), ay = Finite(a->y), bx = Finite(b->x), by = Finite(b->y);
          if (!levels_.Push(ay)) return false;
          if (ay == by) {
            if (ax != bx && !horiz_[poly].Push(Horizontal{ay, std::fmin(ax, bx), std::fmax(ax, bx)})) return false;
            continue;
          }
          Edge g{};
          bool down = ay < by;
          g.xt = down ? ax : bx, g.yt = down ? ay : by, g.xb = down ? bx : ax, g.yb = down ? by : ay;
          g.slope = (g.xb - g.xt) / (g.yb - g.yt);
          g.dir = down ? 1 : -1;
          g.poly = poly;
          if (!edges_.Push(g)) return false;
        }
        s = e;
      }
    }
    std::sort(levels_.d, levels_.d + levels_.n);
    levels_.n = size_t(std::unique(levels_.d, levels_.d + levels_.n) - levels_.d);
    std::sort(edges_.d, edges_.d + edges_.n, [](const Edge& p, const Edge& q) { return p.yt < q.yt; });
    return true;
  }

  int32_t Beams(bool allowRestart) {
    size_t nextEdge = 0;
    for (size_t k = 0; k + 1 < levels_.n; ++k) {
      double ya = levels_[k], yb = levels_[k + 1];
      size_t w = 0;
      for (size_t i = 0; i < active_.n; ++i)
        if (edges_[active_[i]].yb > ya) active_[w++] = active_[i];
      active_.n = w;
      while (nextEdge < edges_.n && edges_[nextEdge].yt <= ya) {
        if (edges_[nextEdge].yb > ya && !active_.Push(uint32_t(nextEdge))) return 9;
        ++nextEdge;
      }
      // Many side-by-side edges: the sweep along the other axis sees fewer,
      // longer ones.
      if (allowRestart && active_.n > size_t(PDI_CLIP_RESTART_EDGES)) return kRestart;
      if (int32_t rc = Beam(ya, yb)) return rc;
    }
    return 0;
  }

  void Order(double y0, double y1) {
    double ym = (y0 + y1) / 2;
    for (size_t i = 0; i < active_.n; ++i) {
      Edge& e = edges_[active_[i]];
      e.key = XAt(e, ym);
      e.x0 = XAt(e, y0);
      e.x1 = XAt(e, y1);
    }
    const Edge* E = edges_.d;
    std::sort(active_.d, active_.d + active_.n, [E](uint32_t p, uint32_t q) {
      if (E[p].key != E[q].key) return E[p].key < E[q].key;
      return p < q;
    });
  }

  int32_t Beam(double ya, double yb) {
    double y = ya;
    while (y < yb) {
      double ynext = yb;
      double hmin = 1e-7 * std::max(1.0, std::fabs(y));
      // Split at the first crossing of neighbouring edges until the order at
      // the sub-beam's top and bottom agrees with the order in its middle.
      for (int guard = 0; guard < 64; ++guard) {
        Order(y, ynext);
        double first = ynext;
        for (size_t i = 0; i + 1 < active_.n; ++i) {
          const Edge& a = edges_[active_[i]];
          const Edge& b = edges_[active_[i + 1]];
          double dt = b.x0 - a.x0, db = b.x1 - a.x1;
          bool invT = dt < -Eps(a.x0), invB = db < -Eps(a.x1);
          if (invT == invB || dt == db) continue;
          double t = std::clamp(dt / (dt - db), 0.0, 1.0);
          double yc = y + t * (ynext - y);
          if (yc > y + hmin && yc < first - hmin) first = yc;
        }
        if (first >= ynext) break;
        ynext = first;
      }
      if (ynext <= y) ynext = yb;
      if (int32_t rc = SubBeam(y, ynext)) return rc;
      y = ynext;
    }
    return 0;
  }

  int32_t SubBeam(double y0, double y1) {
    // Inside flags of the gap right of each edge: bit 0 clip, bit 1 path.
    size_t n = active_.n;
    if (!flags_.Reserve(n + 1)) return 9;
    int32_t wind[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
      const Edge& e = edges_[active_[i]];
      wind[e.poly] += e.dir;
      flags_[i] = (Inside(wind[0], rules_[0]) ? 1 : 0) | (Inside(wind[1], rules_[1]) ? 2 : 0);
    }
    runs_.n = 0;
    bool inRun = false;
    double runT = 0, runB = 0;
    for (size_t i = 0; i < n;) {
      const Edge& e = edges_[active_[i]];
      // A group of coincident edges acts as one border.
      size_t j = i;
      while (j + 1 < n) {
        const Edge& f = edges_[active_[j + 1]];
        if (std::fabs(f.x0 - e.x0) > Eps(e.x0) || std::fabs(f.x1 - e.x1) > Eps(e.x1)) break;
        ++j;
      }
      int32_t before = i == 0 ? 0 : flags_[i - 1];
      int32_t after = flags_[j];
      if (before != 3 && after != 3 && ((before | after) == 3)) {
        if (int32_t rc = AddPiece(Pt{e.x0, y0}, Pt{e.x1, y1})) return rc;
      }
      if (!inRun && after == 3) {
        inRun = true;
        runT = e.x0;
        runB = e.x1;
      } else if (inRun && after != 3) {
        inRun = false;
        if (!runs_.Push(RunRec{runT, e.x0, runB, e.x1})) return 9;
      }
      i = j + 1;
    }
    if (inRun) return 5;  // windings do not return to zero: broken contours
    return Stack(y0, y1);
  }

  int32_t AddPiece(Pt a, Pt b) {
    if (pieces_.n) {
      Seg& last = pieces_[pieces_.n - 1];
      if (last.b.x == a.x && last.b.y == a.y) {
        double ax = last.b.x - last.a.x, ay = last.b.y - last.a.y, bx = b.x - a.x, by = b.y - a.y;
        if (std::fabs(ax * by - ay * bx) <= 1e-9 * std::hypot(ax, ay) * std::hypot(bx, by) && ax * bx + ay * by > 0) {
          last.b = b;
          return 0;
        }
      }
      if (last.a.x == a.x && last.a.y == a.y && last.b.x == b.x && last.b.y == b.y) return 0;
    }
    return pieces_.Push(Seg{a, b}) ? 0 : 9;
  }

  void FreeStrip(Strip s) {
    delete s.left;
    delete s.right;
  }

  // Continues the open strips whose bottom matches a run's top; closes the
  // others; starts new strips for the remaining runs.
  int32_t Stack(double y0, double y1) {
    next_.n = 0;
    size_t o = 0;
    for (size_t r = 0; r < runs_.n; ++r) {
      const RunRec& run = runs_[r];
      while (o < open_.n) {
        Strip s = open_[o];
        Pt bl = (*s.left)[s.left->n - 1], br = (*s.right)[s.right->n - 1];
        if (bl.x < run.tl - Eps(run.tl) || (std::fabs(bl.x - run.tl) <= Eps(run.tl) && br.x < run.tr - Eps(run.tr))) {
          open_[o++] = Strip{nullptr, nullptr};
          if (int32_t rc = Emit(s)) return rc;
          continue;
        }
        break;
      }
      Strip s{nullptr, nullptr};
      if (o < open_.n) {
        Strip c = open_[o];
        Pt bl = (*c.left)[c.left->n - 1], br = (*c.right)[c.right->n - 1];
        if (bl.y == y0 && std::fabs(bl.x - run.tl) <= Eps(run.tl) && std::fabs(br.x - run.tr) <= Eps(run.tr)) {
          s = c;
          open_[o++] = Strip{nullptr, nullptr};
        }
      }
      if (!s.left) {
        s.left = new (std::nothrow) Arr<Pt>(m_);
        s.right = new (std::nothrow) Arr<Pt>(m_);
        if (!s.left || !s.right || !s.left->Push(Pt{run.tl, y0}) || !s.right->Push(Pt{run.tr, y0})) {
          FreeStrip(s);
          return 9;
        }
      }
      if (!next_.Push(s)) {
        FreeStrip(s);
        return 9;
      }
      if (!ChainAppend(s.left, Pt{run.bl, y1}) || !ChainAppend(s.right, Pt{run.br, y1})) return 9;
    }
    for (; o < open_.n; ++o) {
      Strip s = open_[o];
      open_[o] = Strip{nullptr, nullptr};
      if (int32_t rc = Emit(s)) return rc;
    }
    std::swap(open_.d, next_.d);
    std::swap(open_.n, next_.n);
    std::swap(open_.cap, next_.cap);
    next_.n = 0;
    return 0;
  }

  // Writes one strip as a contour: down the left chain, up the right one.
  int32_t Emit(Strip s) {
    int32_t rc = 0;
    size_t total = s.left->n + s.right->n;
    float px = 0, py = 0, fx = 0, fy = 0;
    int32_t written = 0;
    PDIPolyPoint* before = result_->last;
    for (size_t i = 0; i < total && rc == 0; ++i) {
      Pt p = i < s.left->n ? (*s.left)[i] : (*s.right)[total - 1 - i];
      float x = float(p.x), y = float(p.y);
      if (written && x == px && y == py) continue;
      if (written && i == total - 1 && x == fx && y == fy) continue;
      rc = written ? PDIPolyLineTo(m_, result_, x, y) : PDIPolyMoveTo(m_, result_, x, y);
      if (!written) fx = x, fy = y;
      px = x, py = y;
      ++written;
    }
    (void)before;
    if (rc == 0 && written > 0 && written < 3) {
      // Zero area: a strip that closed at once; drop its points again.
      rc = DropTail(written);
    }
    FreeStrip(s);
    return rc;
  }

  int32_t DropTail(int32_t count) {
    // The result list is singly linked: find the node before the tail.
    int32_t total = 0;
    for (PDIPolyPoint* n = result_->first; n; n = n->next) ++total;
    int32_t keep = total - count;
    PDIPolyPoint* n = result_->first;
    PDIPolyPoint* last = nullptr;
    for (int32_t i = 0; i < keep; ++i) last = n, n = n->next;
    while (n) {
      PDIPolyPoint* nx = n->next;
      PDIPointNodeFree(n);
      n = nx;
    }
    if (last) last->next = nullptr;
    else result_->first = nullptr;
    result_->last = last;
    return 0;
  }

  int32_t CloseAll() {
    for (size_t i = 0; i < open_.n; ++i) {
      Strip s = open_[i];
      open_[i] = Strip{nullptr, nullptr};
      if (int32_t rc = Emit(s)) {
        for (size_t k = i + 1; k < open_.n; ++k) FreeStrip(open_[k]);
        open_.n = 0;
        return rc;
      }
    }
    open_.n = 0;
    return 0;
  }

  // Horizontal edges of the two polygons that overlap along one line, with
  // neither side inside both: the intersection there is that line alone.
  int32_t HorizontalOverlaps() {
    Arr<Horizontal>& hb = horiz_[1];
    std::sort(hb.d, hb.d + hb.n, [](const Horizontal& p, const Horizontal& q) { return p.y < q.y; });
    for (size_t i = 0; i < horiz_[0].n; ++i) {
      const Horizontal& a = horiz_[0][i];
      const Horizontal* lo =
          std::lower_bound(hb.d, hb.d + hb.n, a.y, [](const Horizontal& h, double y) { return h.y < y; });
      for (const Horizontal* b = lo; b < hb.d + hb.n && b->y == a.y; ++b) {
        double x0 = std::max(a.xl, b->xl), x1 = std::min(a.xr, b->xr);
        if (!(x1 > x0)) continue;
        double mx = (x0 + x1) / 2, d = Step(a.y);
        bool above = Inside(WindingAt(polys_[0], mx, a.y - d), rules_[0]) &&
                     Inside(WindingAt(polys_[1], mx, a.y - d), rules_[1]);
        bool below = Inside(WindingAt(polys_[0], mx, a.y + d), rules_[0]) &&
                     Inside(WindingAt(polys_[1], mx, a.y + d), rules_[1]);
        if (above || below) continue;
        if (!pieces_.Push(Seg{Pt{x1, a.y}, Pt{x0, a.y}})) return 9;
      }
    }
    return 0;
  }

  // A small step off a level that stays short of the neighbouring levels.
  double Step(double y) {
    const double* p = std::lower_bound(levels_.d, levels_.d + levels_.n, y);
    double d = 0.01;
    if (p > levels_.d) d = std::min(d, (y - p[-1]) / 2);
    if (p + 1 < levels_.d + levels_.n) d = std::min(d, (p[1] - y) / 2);
    return d;
  }

  int32_t Finish(PDIPoly** out) {
    PDIPolyNormalize(result_);
    for (size_t i = 0; i < pieces_.n; ++i) {
      const Seg& s = pieces_[i];
      if (int32_t rc = PDIPolyMoveTo(m_, result_, float(s.a.x), float(s.a.y))) return rc;
      if (int32_t rc = PDIPolyLineTo(m_, result_, float(s.b.x), float(s.b.y))) return rc;
    }
    if (!result_->first) PDIPolyFree(&result_);
    *out = result_;
    result_ = nullptr;
    return 0;
  }

  PMContext* m_;
  const PDIPoly* polys_[2];
  int32_t rules_[2];
  Arr<Edge> edges_;
  Arr<Horizontal> horiz_[2];
  Arr<double> levels_;
  Arr<uint32_t> active_;
  Arr<Strip> open_;
  Arr<Strip> next_;
  Arr<Seg> pieces_;
  Arr<RunRec> runs_;
  Arr<int32_t> flags_;
  PDIPoly* result_ = nullptr;
};

bool HasPoints(const PDIPoly* p) { return p && p->first; }

int32_t CountPoints(const PDIPoly* p, int32_t limit) {
  int32_t n = 0;
  for (const PDIPolyPoint* q = p ? p->first : nullptr; q && n < limit; q = q->next) ++n;
  return n;
}

}  // namespace

int32_t PDIClipIntersect(PMContext* m, PDIPoly* path, PDIClip* clip, int32_t rule, int32_t swapped) {
  if (!clip) return 7;
  if (CountPoints(path, 2) < 2) return PDIClipSetEmpty(m, clip);
  PDIPoly* pathCopy = PDIPolyCopy(m, path, PDI_POLY_MEMORY);
  if (!pathCopy) return 9;
  const PDIBox& b = clip->bounds;
  if (!clip->polygon) {
    int32_t rc = PDIPolyClipToRect(m, pathCopy, b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1);
    if (rc) {
      PDIPolyFree(&pathCopy);
      return rc;
    }
    PDIPolyNormalize(pathCopy);
    PDIPolyFree(&clip->workPolygon);
    if (!HasPoints(pathCopy)) {
      PDIPolyFree(&pathCopy);
      return PDIClipSetEmpty(m, clip);
    }
    clip->polygon = pathCopy;
    clip->rule = rule;
    clip->shape = 2;
    return 0;
  }
  // The clip's own polygon stays in place until the sweep has succeeded: a
  // restart with the axes exchanged starts again from it.
  PDIPoly* original = clip->polygon;
  int32_t rc = PDIPolyClipToRect(m, pathCopy, original->x0 - 1, original->y0 - 1, original->x1 + 1, original->y1 + 1);
  if (rc == 0) PDIPolyNormalize(pathCopy);
  if (rc == 0 && !HasPoints(pathCopy)) {
    PDIPolyFree(&pathCopy);
    return PDIClipSetEmpty(m, clip);
  }
  PDIPolyFree(&clip->workPolygon);
  if (rc == 0) {
    clip->workPolygon = PDIPolyCopy(m, original, PDI_POLY_MEMORY);
    if (!clip->workPolygon) rc = 9;
  }
  if (rc == 0)
    rc = PDIPolyClipToRect(m, clip->workPolygon, pathCopy->x0 - 1, pathCopy->y0 - 1, pathCopy->x1 + 1,
                           pathCopy->y1 + 1);
  if (rc) {
    PDIPolyFree(&pathCopy);
    PDIPolyFree(&clip->workPolygon);
    return rc;
  }
  PDIPolyNormalize(clip->workPolygon);
  if (!HasPoints(clip->workPolygon)) {
    PDIPolyFree(&pathCopy);
    return PDIClipSetEmpty(m, clip);
  }
  if (swapped) {
    PDIPolySwapXY(pathCopy);
    PDIPolySwapXY(clip->workPolygon);
  }
  PDIPoly* result = nullptr;
  ++sweeps;
  {
    Sweep sweep(m, clip->workPolygon, clip->rule, pathCopy, rule);
    rc = sweep.Run(!swapped, &result);
  }
  PDIPolyFree(&pathCopy);
  PDIPolyFree(&clip->workPolygon);
  if (rc == kRestart) {
    ++restarts;
    return PDIClipIntersect(m, path, clip, rule, 1);
  }
  if (rc) return rc;
  if (!result) return PDIClipSetEmpty(m, clip);
  if (swapped) PDIPolySwapXY(result);
  PDIPolyFree(&clip->polygon);
  clip->polygon = result;
  clip->shape = 2;
  return 0;
}

int32_t PDIClipIntersectRestarts(void) { return restarts; }
int32_t PDIClipIntersectSweeps(void) { return sweeps; }
