// Polygon routines shared by the clip intersection and the fillers:
// clipping to a rectangle (in place and as a copy), removing redundant
// points, exchanging the axes, and emptying a clip.
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdimem.h"

namespace {

struct Pt {
  float x, y;
};

// Clips one closed subpath against the four sides of the rectangle in turn.
// Parts of the outline outside a side are replaced by their projection on
// that side, so the winding number of every point inside the rectangle is
// kept under both rules. Works in two caller buffers of enough room.
int32_t ClipSubpath(const Pt* in, int32_t n, Pt* a, Pt* b, float x0, float y0, float x1, float y1, Pt** out) {
  const Pt* src = in;
  Pt* dst = a;
  int32_t count = n;
  for (int side = 0; side < 4 && count > 0; ++side) {
    auto inside = [&](const Pt& p) {
      switch (side) {
        case 0: return p.x >= x0;
        case 1: return p.x <= x1;
        case 2: return p.y >= y0;
        default: return p.y <= y1;
      }
    };
    auto cross = [&](const Pt& p, const Pt& q) {
      // The crossing is computed from the inside end so that the same
      // segment always yields the same point.
      const Pt& s = inside(p) ? p : q;
      const Pt& e = inside(p) ? q : p;
      double t;
      Pt r;
      if (side < 2) {
        float bx = side == 0 ? x0 : x1;
        t = (double(bx) - s.x) / (double(e.x) - s.x);
        r = Pt{bx, float(s.y + t * (double(e.y) - s.y))};
      } else {
        float by = side == 2 ? y0 : y1;
        t = (double(by) - s.y) / (double(e.y) - s.y);
        r = Pt{float(s.x + t * (double(e.x) - s.x)), by};
      }
      return r;
    };
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) {
      const Pt& cur = src[i];
      const Pt& prev = src[(i + count - 1) % count];
      bool ci = inside(cur), pi = inside(prev);
      if (ci) {
        if (!pi) dst[m++] = cross(prev, cur);
        dst[m++] = cur;
      } else if (pi) {
        dst[m++] = cross(prev, cur);
      }
    }
    count = m;
    src = dst;
    dst = dst == a ? b : a;
  }
  *out = const_cast<Pt*>(src);
  return count;
}

// Runs the rectangle clipping over every subpath of src, appending the
// result to dst. Scratch buffers come from the context.
int32_t ClipInto(PMContext* m, const PDIPoly* src, PDIPoly* dst, float x0, float y0, float x1, float y1) {
  int32_t longest = 0;
  for (const PDIPolyPoint* p = src->first; p;) {
    int32_t n = 1;
    const PDIPolyPoint* q = p->next;
    for (; q && q->tag != 1; q = q->next) ++n;
    if (n > longest) longest = n;
    p = q;
  }
  // Each side can add at most one point per point.
  size_t room = size_t(longest) * 2 + 8;
  auto* buf = static_cast<Pt*>(PDIMemAlloc(m, sizeof(Pt) * room * 3));
  if (!buf) return 9;
  Pt *in = buf, *a = buf + room, *b = buf + 2 * room;
  int32_t rc = 0;
  for (const PDIPolyPoint* p = src->first; p && rc == 0;) {
    int32_t n = 0;
    const PDIPolyPoint* q = p;
    do {
      in[n++] = Pt{q->x, q->y};
      q = q->next;
    } while (q && q->tag != 1);
    p = q;
    if (n == 1) continue;  // a lone point encloses nothing
    // A two-point subpath is an open segment: clip it as a segment, not as a
    // closed figure, so that it keeps its two points.
    Pt* res;
    int32_t k = ClipSubpath(in, n, a, b, x0, y0, x1, y1, &res);
    if (n == 2 && k > 2) k = 2;
    if (k < 2) continue;
    rc = PDIPolyMoveTo(m, dst, res[0].x, res[0].y);
    for (int32_t i = 1; i < k && rc == 0; ++i) rc = PDIPolyLineTo(m, dst, res[i].x, res[i].y);
  }
  CoreFree(buf);
  return rc;
}

bool BoxWithin(const PDIPoly* p, float x0, float y0, float x1, float y1) {
  return p->x0 >= x0 && p->y0 >= y0 && p->x1 <= x1 && p->y1 <= y1;
}

void FreeNodes(PDIPolyPoint* n) {
  while (n) {
    PDIPolyPoint* next = n->next;
    PDIPointNodeFree(n);
    n = next;
  }
}

}  // namespace

int32_t PDIPolyClipToRect(PMContext* m, PDIPoly* poly, float x0, float y0, float x1, float y1) {
  if (!poly || !poly->first || BoxWithin(poly, x0, y0, x1, y1)) return 0;
  PDIPoly out{0, 0, 0, 0, nullptr, nullptr};
  int32_t rc = ClipInto(m, poly, &out, x0, y0, x1, y1);
  if (rc) {
    FreeNodes(out.first);
    return rc;
  }
  FreeNodes(poly->first);
  poly->first = out.first;
  poly->last = out.last;
  poly->x0 = std::fmax(poly->x0, x0);
  poly->y0 = std::fmax(poly->y0, y0);
  poly->x1 = std::fmin(poly->x1, x1);
  poly->y1 = std::fmin(poly->y1, y1);
  return 0;
}

int32_t PDIPolyClipToRectCopy(PDIState* s, PDIPoly** out, const PDIPoly* poly, float x0, float y0, float x1,
                              float y1) {
  if (!out) return 7;
  *out = nullptr;
  if (!poly) return 7;
  if (!poly->first || BoxWithin(poly, x0, y0, x1, y1)) {
    *out = PDIPolyCopy(s->memory, poly, PDI_POLY_ARENA);
    return *out ? 0 : 9;
  }
  PDIPoly* c = PDIPolyNew(s->memory, PDI_POLY_ARENA);
  if (!c) return 9;
  if (int32_t rc = ClipInto(s->memory, poly, c, x0, y0, x1, y1)) {
    PDIPolyFree(&c);
    return rc;
  }
  c->x0 = std::fmax(poly->x0, x0);
  c->y0 = std::fmax(poly->y0, y0);
  c->x1 = std::fmin(poly->x1, x1);
  c->y1 = std::fmin(poly->y1, y1);
  *out = c;
  return 0;
}

int32_t PDIPolyNormalize(PDIPoly* poly) {
  if (!poly || !poly->first) return 0;
  PDIPolyPoint* pp = nullptr;  // previous of p
  PDIPolyPoint* p = poly->first;
  PDIPolyPoint* cur = p->next;
  auto unlink = [&](PDIPolyPoint* before, PDIPolyPoint* node) {
    if (before) before->next = node->next;
    else poly->first = node->next;
    if (poly->last == node) poly->last = before;
    PDIPointNodeFree(node);
  };
  while (cur) {
    PDIPolyPoint* n = cur->next;
    bool same = p->x == cur->x && p->y == cur->y;
    if (!same) {
      if (p->tag == 1 && cur->tag == 1) {
        unlink(pp, p);
        p = cur;
        cur = n;
        continue;
      }
      if (cur->tag == 2 && n && n->tag == 2) {
        bool h = p->y == cur->y && cur->y == n->y &&
                 ((p->x < cur->x && cur->x < n->x) || (p->x > cur->x && cur->x > n->x));
        bool v = p->x == cur->x && cur->x == n->x &&
                 ((p->y < cur->y && cur->y < n->y) || (p->y > cur->y && cur->y > n->y));
        if (h || v) {
          unlink(p, cur);
          cur = n;
          continue;
        }
      }
    } else if ((p->tag == 2 && cur->tag == 2) || (p == poly->first && cur->tag == 2 && n && n->tag == 2)) {
      unlink(p, cur);
      cur = n;
      continue;
    }
    pp = p;
    p = cur;
    cur = n;
  }
  return 0;
}

void PDIPolySwapXY(PDIPoly* poly) {
  if (!poly) return;
  for (PDIPolyPoint* n = poly->first; n; n = n->next) std::swap(n->x, n->y);
  std::swap(poly->x0, poly->y0);
  std::swap(poly->x1, poly->y1);
}

int32_t PDIClipSetEmpty(PMContext* m, PDIClip* clip) {
  if (!clip) return 7;
  PDIPolyFree(&clip->polygon);
  PDIPolyFree(&clip->workPolygon);
  clip->shape = 2;
  clip->allClipped = 1;
  PDIPoly* p = PDIPolyNew(m, PDI_POLY_MEMORY);
  if (!p) return 9;
  float cx = (clip->bounds.x0 + clip->bounds.x1) / 2, cy = (clip->bounds.y0 + clip->bounds.y1) / 2;
  if (PDIPolyMoveTo(m, p, cx, cy) || PDIPolyLineTo(m, p, cx, cy)) {
    PDIPolyFree(&p);
    return 9;
  }
  clip->polygon = p;
  return 0;
}
