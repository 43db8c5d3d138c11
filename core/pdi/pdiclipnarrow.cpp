// Narrowing a clip by a path (rectangle fast path, one-entry cache in front
// of the general intersection) and the rectangle test every filler uses.
#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdimem.h"
#include "core/pdi/pdifill.h"

namespace {

// Numbers the areas around the rectangle clockwise from 0 at the top left to 7 at the left, with 8
// for strictly inside. Points on the border count as outside: for a rectangle 0 to 10, (5,0) is 1
// and (5,5) is 8.
int32_t Region(float x, float y, float X0, float Y0, float X1, float Y1) {
  if (y <= Y0) return x <= X0 ? 0 : (x >= X1 ? 2 : 1);
  if (y >= Y1) return x <= X0 ? 6 : (x >= X1 ? 4 : 5);
  if (x <= X0) return 7;
  if (x >= X1) return 3;
  return 8;
}

bool Misses(const PDIBox& b, float X0, float Y0, float X1, float Y1) {
  return X1 < b.x0 || Y1 < b.y0 || X0 > b.x1 || Y0 > b.y1;
}

// Tells only inside from partly; callers must have ruled out a complete miss beforehand.
int32_t WithinBounds(const PDIClip* c, float X0, float Y0, float X1, float Y1) {
  const PDIBox& b = c->bounds;
  return (X1 <= b.x1 && X0 >= b.x0 && Y1 <= b.y1 && Y0 >= b.y0) ? 1 : 3;
}

// Replaces the clip's polygon by a copy of the path under the path's rule,
// clipped to the bounds widened by a pixel.
int32_t TakePath(PMContext* m, PDIClip* c, const PDIPoly* path, int32_t rule) {
  // Copying before the old polygon is freed leaves the clip untouched when memory runs out.
  PDIPoly* copy = PDIPolyCopy(m, path, PDI_POLY_MEMORY);
  if (!copy) return 9;
  PDIPolyFree(&c->polygon);
  c->polygon = copy;
  c->rule = rule;
  const PDIBox& b = c->bounds;
  // The copy is already installed at this point, so after a failure here the caller has to discard
  // a possibly half-clipped polygon. Bounds of 0 to 99 clip the path to -1 to 100.
  return PDIPolyClipToRect(m, copy, b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1);
}

void MakeEmpty(PMContext* m, PDIClip* c) {
  PDIClipSetEmpty(m, c);
  c->shape = 2;
}

// Moves the content of src into c, keeping c's place in its list.
void TakeOver(PDIState* s, PDIClip* c, PDIClip* src) {
  // The rule is not moved, so the caller sets it. The pointers in src are nulled before it is
  // freed, otherwise PDIClipFree would release polygons that c now owns.
  PDIPolyFree(&c->polygon);
  PDIPolyFree(&c->workPolygon);
  c->bounds = src->bounds;
  c->polygon = src->polygon;
  c->workPolygon = src->workPolygon;
  c->shape = src->shape;
  c->allClipped = src->allClipped;
  src->polygon = src->workPolygon = nullptr;
  PDIClipFree(s, &src);
}

// Tries the cheap answers first: the clip's box against the path, then equal polygons, then the
// cache, and only then the sweep. The clip must have a polygon.
int32_t GeneralNarrow(PDIState* s, PDIPoly* path, PDIClip* clip, int32_t rule) {
  PMContext* m = s->memory;
  PDIClip temp{};
  temp.bounds = PDIBox{float(int32_t(clip->bounds.x0)), float(int32_t(clip->bounds.y0)),
                       float(int32_t(clip->bounds.x1)), float(int32_t(clip->bounds.y1))};
  // temp lives on the stack and borrows the path, so it must never reach PDIClipFree. The test
  // below may still normalize the path's points in place.
  temp.polygon = path;  // borrowed
  temp.shape = 2;
  temp.rule = rule;
  temp.lastTest = 3;
  temp.poolSlot = -1;
  const PDIPoly* cp = clip->polygon;
  int32_t t = PDIClipTestRect(s, cp->x0, cp->y0, cp->x1, cp->y1, &temp);
  if (t == 1) return 0;  // the clip already lies within the path
  if (t == 2) {
    MakeEmpty(m, clip);
    return 0;
  }
  if (rule == clip->rule && PDIPolyEqual(cp, path)) return 0;
  PDIClipCache& k = s->clipCache;
  // The rule is part of the key: the same path under the other rule encloses
  // a different region.
  if (k.clip && k.result && k.rule == rule && PDIPolyEqual(path, static_cast<PDIPoly*>(k.polygon)) &&
      PDIClipEqual(clip, k.clip)) {
    // The cached result is copied so that the entry survives for the next hit. If the copy fails,
    // the intersection is simply computed again.
    PDIClip* copy = PDIClipCopy(s, k.result);
    if (copy) {
      TakeOver(s, clip, copy);
      clip->rule = 0;
      return k.resultCode;
    }
  }
  // There is one entry, so the old one goes first. The key must be copied before the intersection,
  // which changes the clip.
  PDIClipCacheFree(s);
  k.clip = PDIClipCopy(s, clip);
  k.polygon = k.clip ? PDIPolyCopy(m, path, PDI_POLY_MEMORY) : nullptr;
  k.rule = rule;
  int32_t rc = PDIClipIntersect(m, path, clip, rule, 0);
  clip->rule = 0;
  k.resultCode = rc;
  // The result is stored together with its code even when the intersection failed, so a hit
  // repeats the same outcome. An entry missing any of its copies is dropped whole.
  if (k.polygon) k.result = PDIClipCopy(s, clip);
  if (!k.result) PDIClipCacheFree(s);
  return rc;
}

}  // namespace

// Answers 1 inside, 2 outside or 3 partly, after widening the rectangle to whole pixels: 2.3 to
// 5.7 becomes 2 to 5.999. As bounds are whole numbers, a rectangle ending on their last column,
// say 99, reaches 99.999 and answers 3.
int32_t PDIClipTestRect(PDIState* s, float x0, float y0, float x1, float y1, PDIClip* c) {
  if (x0 > x1 || y0 > y1) return 2;
  float X0 = float(std::floor(double(x0))), Y0 = float(std::floor(double(y0)));
  float X1 = float(std::floor(double(x1) + 1) - 0.001), Y1 = float(std::floor(double(y1) + 1) - 0.001);
  if (!c) return 3;
  if (c->allClipped) return 2;
  const PDIBox& b = c->bounds;
  if (!c->polygon) {
    if (X1 <= b.x1 && X0 >= b.x0 && Y1 <= b.y1 && Y0 >= b.y0) return 1;
    if (X1 < b.x0 || Y1 < b.y0 || X0 > b.x1 || Y0 > b.y1) return 2;
    return 3;
  }
  const PDIPoly* p = c->polygon;
  PDIBox box{p->x0, p->y0, p->x1, p->y1};
  if (Misses(box, X0, Y0, X1, Y1) || Misses(b, X0, Y0, X1, Y1)) return 2;
  if (PDIClipBounds(s, c, nullptr)) {
    if (!(X1 <= box.x1 && X0 >= box.x0 && Y1 <= box.y1 && Y0 >= box.y0)) return 3;
    return WithinBounds(c, X0, Y0, X1, Y1);
  }
  int32_t counter = 0;
  for (const PDIPolyPoint* start = p->first; start;) {
    const PDIPolyPoint* end = start->next;
    while (end && end->tag != 1) end = end->next;
    for (const PDIPolyPoint* a = start; a != end; a = a->next) {
      // The last point of a subpath joins back to its start, so open subpaths are tested as
      // closed.
      const PDIPolyPoint* e = (a->next && a->next != end) ? a->next : start;
      int32_t cs = Region(a->x, a->y, X0, Y0, X1, Y1);
      int32_t ce = Region(e->x, e->y, X0, Y0, X1, Y1);
      // An end strictly inside means the outline runs through the rectangle. Edges with both ends
      // outside can still cross it, and PDIEdgeRegionCode decides those while updating the
      // counter.
      if (cs == 8 || ce == 8) return 3;
      if (PDIEdgeRegionCode(X0, Y0, X1, Y1, a, e, cs, ce, &counter) == 3) return 3;
    }
    start = end;
  }
  // No edge crosses the rectangle here, so it lies wholly on one side and the counter decides. A
  // count of 2 is outside under even-odd but inside under nonzero.
  if (counter == 0) return 2;
  if (c->rule == 1) {
    if ((counter & 1) == 0) return 2;
  } else if (c->rule != 0) {
    return 3;
  }
  return WithinBounds(c, X0, Y0, X1, Y1);
}

// Narrows the clip in place. An already empty clip stays as it is, and a null path empties it.
int32_t PDIClipIntersectPath(PDIState* s, PDIPoly* path, PDIClip* clip, int32_t rule) {
  if (!clip) return 7;
  if (rule != 0 && rule != 1) return 8;
  if (clip->allClipped) return 0;
  PMContext* m = s->memory;
  if (!path) {
    MakeEmpty(m, clip);
    return 0;
  }
  int32_t t = PDIClipTestRect(s, path->x0, path->y0, path->x1, path->y1, clip);
  int32_t rc = 0;
  if (!clip->polygon) {
    if (t == 2) {
      MakeEmpty(m, clip);
      return 0;
    }
    rc = TakePath(m, clip, path, rule);
    if (rc) {
      // Fall back to the bounds rather than keep a partly clipped polygon.
      PDIPolyFree(&clip->polygon);
      PDIPolyFree(&clip->workPolygon);
      return rc;
    }
    clip->shape = 2;
    return 0;
  }
  // The path's whole box lies inside the clip, so the path itself is the intersection and brings
  // its own rule along.
  if (t == 1) {
    rc = TakePath(m, clip, path, rule);
  } else if (t == 2) {
    MakeEmpty(m, clip);
  } else if (PDIClipBounds(s, clip, nullptr) && PDIPolyIsRect(path)) {
    const PDIPoly* cp = clip->polygon;
    const PDIBox& b = clip->bounds;
    // Takes the tightest side of all three boxes: bounds 0 to 99, clip polygon 10 to 50 and path
    // 30.5 to 80 give 30.5 to 50.
    float x0 = std::fmax(std::fmax(b.x0, cp->x0), path->x0), y0 = std::fmax(std::fmax(b.y0, cp->y0), path->y0);
    float x1 = std::fmin(std::fmin(b.x1, cp->x1), path->x1), y1 = std::fmin(std::fmin(b.y1, cp->y1), path->y1);
    // The box test widens the path to whole pixels, so the three boxes can
    // fail to overlap: an inverted rectangle encloses nothing.
    if (x0 > x1 || y0 > y1) {
      MakeEmpty(m, clip);
      return 0;
    }
    // The new rectangle is finished before the old polygon is freed, so a failure on the way
    // leaves the clip unchanged. The rule can stay, since a simple rectangle encloses the same
    // area under both.
    PDIPoly* r = PDIPolyNew(m, PDI_POLY_MEMORY);
    if (!r) return 9;
    rc = PDIPolyMoveTo(m, r, x0, y0);
    if (!rc) rc = PDIPolyLineTo(m, r, x1, y0);
    if (!rc) rc = PDIPolyLineTo(m, r, x1, y1);
    if (!rc) rc = PDIPolyLineTo(m, r, x0, y1);
    if (!rc) rc = PDIPolyLineTo(m, r, x0, y0);
    if (rc) {
      PDIPolyFree(&r);
      return rc;
    }
    PDIPolyFree(&clip->polygon);
    clip->polygon = r;
    clip->shape = 1;
    return 0;
  } else {
    rc = GeneralNarrow(s, path, clip, rule);
  }
  clip->shape = 2;
  if (rc == 0) return 0;
  // Inconsistent contours are treated as an empty intersection and reported as success. Other
  // errors drop the polygons, which leaves the clip as its plain bounds.
  if (rc == 6) {
    MakeEmpty(m, clip);
    return 0;
  }
  PDIPolyFree(&clip->polygon);
  PDIPolyFree(&clip->workPolygon);
  return rc;
}
