// Clip objects: the process-wide pool, copies, comparison, lists, the
// intersection cache and the rectangle classification.
#include "core/pdi/pdiclip.h"

#include <cmath>
#include <cstring>

#include "core/pdi/pdimem.h"

namespace {

// One rendering core runs per process, so the pool is shared unlocked.
struct ClipPool {
  PDIClip records[PDI_CLIP_POOL_SLOTS];
  int32_t inUse[PDI_CLIP_POOL_SLOTS];
  // The slot given back most recently; the search for a free slot starts just after it.
  int32_t lastFreed = 0;
  // Set only by a release and cleared when that slot is handed out again, so a release followed by
  // a take reuses the slot without a search.
  int32_t lastFreedIsFree = 0;
  // Drops to 0 only after a search has found every slot taken. Until the next release, takes then
  // go straight to the heap.
  int32_t hasRoom = 0;
  int32_t firstUse = 1;
};
ClipPool pool;

// Hands out a zeroed record, from the pool while a slot is free and from the heap otherwise. The
// caller gets null only when the heap allocation fails, and must return the record through
// ReleaseRecord.
PDIClip* TakeRecord(PMContext* memory) {
  int32_t slot = -1;
  if (pool.firstUse) {
    for (int32_t i = 0; i < PDI_CLIP_POOL_SLOTS; ++i) {
      pool.inUse[i] = 0;
      pool.records[i].poolSlot = i;
    }
    pool.lastFreed = 0;
    pool.hasRoom = 1;
    pool.firstUse = 0;
    slot = 0;
  } else if (pool.hasRoom) {
    if (pool.lastFreedIsFree) {
      slot = pool.lastFreed;
      pool.lastFreedIsFree = 0;
    } else {
      // The search wraps round and reaches the last freed slot itself at the end: with lastFreed
      // 14 it tries 15, 0, 1 and so on up to 14.
      for (int32_t k = 1; k <= PDI_CLIP_POOL_SLOTS; ++k) {
        int32_t i = (pool.lastFreed + k) % PDI_CLIP_POOL_SLOTS;
        if (!pool.inUse[i]) {
          slot = i;
          break;
        }
      }
      if (slot < 0) pool.hasRoom = 0;
    }
  }
  PDIClip* c;
  if (slot >= 0) {
    pool.inUse[slot] = 1;
    c = &pool.records[slot];
  } else {
    c = static_cast<PDIClip*>(CoreAlloc(memory, sizeof(PDIClip), "..\\pdi\\newpath", 579));
    if (!c) return nullptr;
  }
  // Clearing leaves the polygon pointers and the list link null, which PDIClipFree relies on. It
  // also wipes poolSlot, so the slot number must be stored afterwards.
  std::memset(c, 0, sizeof *c);
  c->poolSlot = slot;
  return c;
}

void ReleaseRecord(PDIClip* c) {
  // A negative slot marks a heap record, the only kind that may go to CoreFree.
  if (c->poolSlot < 0) {
    CoreFree(c);
    return;
  }
  int32_t slot = c->poolSlot;
  pool.inUse[slot] = 0;
  pool.lastFreed = slot;
  pool.lastFreedIsFree = 1;
  pool.hasRoom = 1;
}

int32_t Trunc(float v) {
  // Truncation toward zero, saturated so huge bounds cannot overflow.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. Converting anything larger to int32_t is
  // undefined, hence the limit before the cast.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// The rectangle test of the classification on the polygon's first points,
// in 24.8 compared exactly.
bool PolyIsRectangle(const PDIPoly* p) {
  // Accepts one subpath of four points, closed implicitly, or of five when the fifth repeats the
  // first. A sixth point leaves w non-null and fails the test.
  const PDIPolyPoint* n[5] = {};
  const PDIPolyPoint* w = p->first;
  int32_t count = 0;
  for (; w && count < 5; w = w->next) n[count++] = w;
  if (count < 4) return false;
  if (n[0]->tag != 1 || n[1]->tag != 2 || n[2]->tag != 2 || n[3]->tag != 2) return false;
  if (count == 5) {
    if (w || n[4]->x != n[0]->x || n[4]->y != n[0]->y) return false;
  }
  int32_t x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = PDIFloatToFixed(n[i]->x);
    y[i] = PDIFloatToFixed(n[i]->y);
  }
  // The sides must alternate between vertical and horizontal, starting with either. (0,0), (0,5),
  // (9,5), (9,0) passes the first form; the same corners starting along the top pass the second.
  return (x[1] == x[0] && x[3] == x[2] && y[2] == y[1] && y[3] == y[0]) ||
         (y[1] == y[0] && y[3] == y[2] && x[2] == x[1] && x[3] == x[0]);
}

}  // namespace

int32_t PDIClipPoolInUse(int32_t slot) {
  if (pool.firstUse || slot < 0 || slot >= PDI_CLIP_POOL_SLOTS) return 0;
  return pool.inUse[slot];
}

PDIStatus PDIMapResult(int32_t code) {
  switch (code) {
    case 0: return 0;
    case 4: return 3;
    case 5:
    case 6:
    case 9: return 10;
    case 7: return 13;
    default: return 11;
  }
}

PDIClip* PDIClipNew(PMContext* memory, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  PDIClip* c = TakeRecord(memory);
  if (!c) return nullptr;
  c->bounds = PDIBox{float(x0), float(y0), float(x1), float(y1)};
  c->shape = 2;
  c->rule = 0;
  c->lastTest = 3;
  return c;
}

// Frees both owned polygons before the record and nulls the caller's pointer. It does not unlink
// the clip, so a list entry must be detached first, as PDIClipPop does.
int32_t PDIClipFree(PDIState*, PDIClip** ref) {
  if (!ref || !*ref) return 0;
  PDIClip* c = *ref;
  PDIPolyFree(&c->polygon);
  PDIPolyFree(&c->workPolygon);
  ReleaseRecord(c);
  *ref = nullptr;
  return 0;
}

int32_t PDIClipListFree(PDIState* s, PDIClip** head) {
  if (!head) return 0;
  PDIClip* c = *head;
  while (c) {
    // The link has to be read before the record goes back, because a freed record may be reused.
    PDIClip* next = c->next;
    PDIClipFree(s, &c);
    c = next;
  }
  *head = nullptr;
  return 0;
}

// The list takes the clip over and overwrites its link, so the clip must not already be in a list.
int32_t PDIClipPush(PDIClip* clip, PDIClip** head) {
  if (!clip || !head) return 7;
  clip->next = *head;
  *head = clip;
  return 0;
}

int32_t PDIClipPop(PDIState* s, PDIClip** head) {
  if (!head) return 7;
  PDIClip* c = *head;
  if (!c) return 0;
  *head = c->next;
  PDIClipFree(s, &c);
  return 0;
}

// A deep copy with polygons of its own. The list link stays null and the last filler test goes
// back to 3, since neither belongs to the region itself.
PDIClip* PDIClipCopy(PDIState* s, const PDIClip* src) {
  if (!src) return nullptr;
  PDIClip* c = TakeRecord(s->memory);
  if (!c) return nullptr;
  c->bounds = src->bounds;
  c->rule = src->rule;
  c->shape = src->shape;
  c->allClipped = src->allClipped;
  c->lastTest = 3;
  // If the second copy fails, the first is already attached to c, so PDIClipFree releases both it
  // and the record.
  if ((src->polygon && !(c->polygon = PDIPolyCopy(s->memory, src->polygon, PDI_POLY_MEMORY))) ||
      (src->workPolygon && !(c->workPolygon = PDIPolyCopy(s->memory, src->workPolygon, PDI_POLY_MEMORY)))) {
    PDIClipFree(s, &c);
    return nullptr;
  }
  return c;
}

PDIClip* PDIClipListCopy(PDIState* s, const PDIClip* list) {
  PDIClip* head = nullptr;
  PDIClip** tail = &head;
  for (const PDIClip* c = list; c; c = c->next) {
    PDIClip* copy = PDIClipCopy(s, c);
    if (!copy) break;  // what was copied so far stands
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

// Compares the region and its classification, ignoring list link, pool slot and last test. Two
// null clips count as different.
int32_t PDIClipEqual(const PDIClip* a, const PDIClip* b) {
  if (!a || !b) return 0;
  if (a->rule != b->rule || a->shape != b->shape || a->allClipped != b->allClipped) return 0;
  const float pa[4] = {a->bounds.x0, a->bounds.y0, a->bounds.x1, a->bounds.y1};
  const float pb[4] = {b->bounds.x0, b->bounds.y0, b->bounds.x1, b->bounds.y1};
  for (int i = 0; i < 4; ++i) {
    float d = pa[i] - pb[i];
    // Written as a negated comparison so that a NaN difference makes the clips unequal.
    if (!(std::fabs(double(d)) <= 1e-4)) return 0;
  }
  auto same = [](const PDIPoly* p, const PDIPoly* q) { return (!p && !q) || (p && q && PDIPolyEqual(p, q)); };
  return same(a->polygon, b->polygon) && same(a->workPolygon, b->workPolygon);
}

void PDIClipCacheFree(PDIState* s) {
  PDIClipCache& k = s->clipCache;
  PDIClipFree(s, &k.clip);
  PDIClipFree(s, &k.result);
  // PDIPolyFree needs the address of a PDIPoly pointer, so the cached one passes through a typed
  // local and the field is cleared by hand.
  auto* poly = static_cast<PDIPoly*>(k.polygon);
  PDIPolyFree(&poly);
  k.polygon = nullptr;
  k.resultCode = 0;
}

PDIStatus PDIPathPoolInit(PDIState* s) {
  int32_t rc = PDIMemInit(s->memory);
  s->clipList = nullptr;
  return PDIMapResult(rc);
}

namespace {
// Answers 1 with the rectangle when the clip is rectangular, 0 when there is no clip or a general
// polygon. The verdict is kept in shape, so code that replaces the polygon must set shape again.
int32_t BoundsCommon(PDIClip* c, PDIClipRect* out, bool fixed) {
  if (!c) return 0;
  auto conv = [fixed](float v) { return fixed ? PDIFloatToFixed(v) : Trunc(v); };
  if (!c->polygon) {
    if (out) *out = PDIClipRect{conv(c->bounds.x0), conv(c->bounds.y0), conv(c->bounds.x1), conv(c->bounds.y1)};
    c->shape = 1;
    return 1;
  }
  if (c->shape == 0) return 0;
  if (c->shape == 2) {
    // The pixel form may rewrite the polygon's points here, even when called with a null out just
    // to classify. The fixed form tests the points as they stand.
    if (!fixed) PDIPolyNormalize(c->polygon);
    if (!PolyIsRectangle(c->polygon)) {
      c->shape = 0;
      return 0;
    }
    c->shape = 1;
  }
  const PDIPoly* p = c->polygon;
  // The answer is the overlap of the bounds and the polygon's box. Bounds 0 to 100 with a polygon
  // from 10.5 to 200 give 10 to 100 in pixels, or 2688 to 25600 in 24.8.
  if (out)
    *out = PDIClipRect{conv(std::fmax(c->bounds.x0, p->x0)), conv(std::fmax(c->bounds.y0, p->y0)),
                       conv(std::fmin(c->bounds.x1, p->x1)), conv(std::fmin(c->bounds.y1, p->y1))};
  return 1;
}
}  // namespace

int32_t PDIClipBounds(PDIState*, PDIClip* clip, PDIClipRect* out) { return BoundsCommon(clip, out, false); }

int32_t PDIClipBoundsFixed(PDIClip* clip, PDIClipRect* out) { return BoundsCommon(clip, out, true); }
