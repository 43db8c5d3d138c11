/*
 * Builds paths as two parallel buffers, one of points and one of tags with a tag per point, held
 * in a table of slots of which one is current. The user-space operators map their points through
 * the CTM and hand them to the device-space ones, which append at the end cursor and grow the
 * buffers when short. The cursors are raw pointers, so growth, shrinking and nested saves turn
 * them into offsets and rebuild them afterwards. PDIRinitPath has to create the slot table before
 * PDIPathStorageInit can supply buffers, and until then appends are refused. Readers take a
 * PDIPathView, whose pointers go stale once the buffers move.
 */
#include "core/pdi/pdipath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/pdi/pdiclip.h"
#include "core/state/pdimatrix.h"

namespace {

// Serves both as the threshold for refusing coordinates and as the starting extent in
// PDIPathBounds.
constexpr float kMaxFloat = std::numeric_limits<float>::max();
// Arc angles beyond this many degrees are refused: the step loops would stall
// in single precision or append millions of curves.
constexpr float kMaxAngle = 1048576.0f;

inline bool Bad(float v) { return !std::isfinite(v) || v >= kMaxFloat; }

PDIPath& P(PDIState* s) { return s->path; }

bool Empty(PDIState* s) { return P(s).end == P(s).first; }

// Cursors as offsets, so that growth and shrinking can move the buffers.
void SaveCursors(PDIState* s, PDIPathSaveRecord* r) {
  PDIPath& p = P(s);
  PDIPathSlot& slot = p.slots[p.currentSlot];
  r->slot = p.currentSlot;
  r->tagStart = int32_t(p.tagStart - p.tagBase);
  r->tagNext = int32_t(p.tagNext - p.tagBase);
  // Measured back from the end so that the limit follows a resize: with capacity 100 and the limit
  // at index 99 this is 1, and after growth to 400 the limit becomes index 399.
  r->tagLastFromEnd = int32_t((p.tagBase + slot.capacity) - p.tagLast);
  r->pointStart = int32_t(p.pointStart - p.pointBase);
  r->pointSubpath = int32_t(p.subpathStart - p.pointBase);
  r->pointFirst = int32_t(p.first - p.pointBase);
  r->pointEnd = int32_t(p.end - p.pointBase);
  r->pointLastFromEnd = int32_t((p.pointBase + slot.capacity) - p.pointLast);
  r->pathFlags = p.pathFlags;
  r->pathId = p.pathId;
  if (p.end != p.first) r->lastPoint = p.end[-1];
}

// The bases come from the slot and not from the record, since the buffers may have moved since the
// save. The slot's capacity must already be the new one, because both limits are computed from it.
void RestoreCursors(PDIState* s, const PDIPathSaveRecord* r) {
  PDIPath& p = P(s);
  p.currentSlot = r->slot;
  PDIPathSlot& slot = p.slots[p.currentSlot];
  p.pointBase = slot.points;
  p.tagBase = slot.tags;
  p.tagStart = p.tagBase + r->tagStart;
  p.tagNext = p.tagBase + r->tagNext;
  p.tagLast = p.tagBase + slot.capacity - r->tagLastFromEnd;
  p.pointStart = p.pointBase + r->pointStart;
  p.subpathStart = p.pointBase + r->pointSubpath;
  p.first = p.pointBase + r->pointFirst;
  p.end = p.pointBase + r->pointEnd;
  p.pointLast = p.pointBase + slot.capacity - r->pointLastFromEnd;
  // The record has no field for firstTag because it equals tagStart wherever a path begins.
  p.firstTag = p.tagStart;
  p.pathFlags = r->pathFlags;
  p.pathId = r->pathId;
  if (p.end != p.first) p.end[-1] = r->lastPoint;
}

// Growth keeps the last usable slot at the buffers' end.
PDIStatus Room(PDIState* s, int32_t points) {
  PDIPath& p = P(s);
  if (!p.slots || !p.pointBase) return 10;
  // The entry at pointLast stays unused, so a capacity of 100 holds 99 points. Growth may move
  // both buffers, so pointers taken before this call must be read again.
  if (p.end + (points - 1) >= p.pointLast || p.tagNext + (points - 1) >= p.tagLast) return PDIPathStorageGrow(s, points);
  return 0;
}

// The points must not lie inside the path's own buffer, since growth may move it before they are
// copied; callers pass local copies. On failure nothing is appended.
PDIStatus Append(PDIState* s, uint8_t tag, const PDIPathPoint* pts, int32_t n) {
  if (PDIStatus rc = Room(s, n)) return rc;
  PDIPath& p = P(s);
  // One tag per point: a curve's three points all carry its tag.
  for (int32_t i = 0; i < n; ++i) {
    *p.end++ = pts[i];
    *p.tagNext++ = tag;
  }
  return 0;
}

// Previous tag of the current path, 0 when empty.
uint8_t PrevTag(PDIState* s) {
  // The test against tagStart stops a nested path from seeing the last tag of the outer path
  // stored just below it.
  PDIPath& p = P(s);
  return p.tagNext > p.tagStart && p.end != p.first ? p.tagNext[-1] : 0;
}

void ToDevice(PDIState* s, float& x, float& y) { PDIRtransform(s, &x, &y, nullptr); }

// Moves the value half a unit away from zero without rounding: 3.0 becomes 3.5 and -3.0 becomes
// -3.5.
float HalfAway(float v) { return v < 0 ? v - 0.5f : v + 0.5f; }

// Arc work: the quarter and partial curves, appended through the CTM.
struct ArcRun {
  PDIState* s;
  ptrdiff_t end;  // offsets survive buffer growth
  ptrdiff_t tagNext;

  // Must be constructed before ArcStart, so that a rollback in Curve also removes the arc's
  // opening point.
  explicit ArcRun(PDIState* st)
      : s(st), end(st->path.end - st->path.pointBase), tagNext(st->path.tagNext - st->path.tagBase) {}

  PDIStatus Curve(float x1, float y1, float x2, float y2, float x3, float y3) {
    PDIArcRecord& a = s->arc;
    // Relies on vx, vy still being the vector from the centre to the start of this curve; Quarter
    // therefore turns it only after the call.
    float cx = a.cx + a.vx, cy = a.cy + a.vy;  // the current point
    // A curve that collapses onto its end point adds nothing.
    if (x1 == cx && y1 == cy && x2 == x3 && y2 == y3 && std::hypot(x3 - x1, y3 - y1) < 0.01f) return 0;
    PDIStatus r = PDIRcurveto(s, x1, y1, x2, y2, x3, y3);
    // A failing curve drops the whole arc, including curves already appended, by returning both
    // cursors to where they stood when the run was constructed.
    if (r) {
      s->path.end = s->path.pointBase + end;
      s->path.tagNext = s->path.tagBase + tagNext;
    }
    return r;
  }

  // Appends one curve from angle f to angle t in degrees, starting at the stored vector, which
  // must match f. The vector is not advanced, so a caller that goes on has to set it, as
  // AxisVector does.
  PDIStatus Partial(float f, float t) {
    PDIArcRecord& a = s->arc;
    float d = t * 0.017453292f - f * 0.017453292f;
    float h = d / 2;
    float sh = std::sin(h);
    // This is 4/3 * tan(h/2), the control arm for a sweep of 2h. For 90 degrees h is 45 and k =
    // 1.3333 * 0.2929 / 0.7071 = 0.5523, matching Quarter. A clockwise sweep makes h and k
    // negative, which turns the arms the other way. Near zero the division is skipped and the
    // controls sit on the end points.
    float k = std::fabs(sh) > 1e-5f ? (1 - std::cos(h)) * 1.3333334f / sh : 0.0f;
    float x = a.vx, y = a.vy;
    float tr = t * 0.017453292f;
    float ex = a.radius * std::cos(tr), ey = a.radius * std::sin(tr);
    return Curve(a.cx + (x - k * y), a.cy + (y + k * x), a.cx + (ex + k * ey), a.cy + (ey - k * ex), a.cx + ex,
                 a.cy + ey);
  }

  // Turns the vector by swapping components, so no trigonometric error builds up over several
  // quarters. From (r, 0) counterclockwise the controls are (r, kr) and (kr, r) and the end is (0,
  // r), all relative to the centre.
  PDIStatus Quarter(bool ccw) {
    PDIArcRecord& a = s->arc;
    const float k = 0.55228f;
    float x = a.vx, y = a.vy;
    PDIStatus r;
    if (ccw) {
      r = Curve(a.cx + (x - k * y), a.cy + (y + k * x), a.cx + (-y + k * x), a.cy + (x + k * y), a.cx - y, a.cy + x);
      a.vx = -y;
      a.vy = x;
    } else {
      r = Curve(a.cx + (x + k * y), a.cy + (y - k * x), a.cx + (y + k * x), a.cy + (-x + k * y), a.cx + y, a.cy - x);
      a.vx = y;
      a.vy = -x;
    }
    return r;
  }
};

void AxisVector(PDIArcRecord& a, int32_t q) {
  // The remainder keeps its sign, hence the paired cases: q = -1 stands for -90 degrees and
  // reaches the default, (0, -r), as does q = 3.
  int32_t m = q % 4;  // sign of q kept
  float r = a.radius;
  switch (m) {
    case 0: a.vx = r, a.vy = 0; break;
    case 1: case -3: a.vx = 0, a.vy = r; break;
    case 2: case -2: a.vx = -r, a.vy = 0; break;
    default: a.vx = 0, a.vy = -r; break;
  }
}

// Records centre, radius and start vector for the curves that follow, then joins the arc to the
// path: a moveto on an empty path, otherwise a line from the current point.
PDIStatus ArcStart(PDIState* s, float cx, float cy, float r, float a1) {
  PDIArcRecord& a = s->arc;
  a.cx = cx;
  a.cy = cy;
  a.radius = r;
  float rad = a1 * 0.017453292f;
  a.vx = r * std::cos(rad);
  a.vy = r * std::sin(rad);
  uint8_t saved = s->path.flagByte;
  // The flag byte is replaced for this one point and put back even on failure. It reaches the tag
  // of a joining line but not that of a moveto.
  if (s->contextKind == 6) s->path.flagByte = PDI_FLAG_ARC_START;
  PDIStatus rc = Empty(s) ? PDIRmoveto(s, cx + a.vx, cy + a.vy) : PDIRlineto(s, cx + a.vx, cy + a.vy);
  s->path.flagByte = saved;
  return rc;
}

bool ArcArgsBad(float cx, float cy, float r, float a1, float a2) {
  return Bad(cx) || Bad(cy) || Bad(r) || Bad(a1) || Bad(a2) || std::fabs(a1) > kMaxAngle ||
         std::fabs(a2) > kMaxAngle;
}

}  // namespace

// Sets up the slot table and its growth policy but no point buffers; those come from
// PDIPathStorageInit.
PDIStatus PDIRinitPath(PDIState* s) {
  PDIPath& p = P(s);
  if (s->contextKind == 6) {
    p.slotCount = 3200;
    p.growthStep = 400;
  } else if (s->smallTable) {
    p.slotCount = 5;
    p.growthStep = 100;
  } else {
    p.slotCount = 200;
    p.growthStep = 300;
  }
  p.slots = static_cast<PDIPathSlot*>(
      PDIAlloc(s->memory, sizeof(PDIPathSlot) * size_t(p.slotCount), PM_CLASS_GRAPHICS, PM_HERE));
  if (!p.slots) return 1;
  // Zeroing matters: a null points field is what marks a slot as free.
  std::memset(p.slots, 0, sizeof(PDIPathSlot) * size_t(p.slotCount));
  p.currentSlot = 0;
  p.growing = 0;
  p.inUse = 0;
  p.idCounter = 0;
  p.save.clip = nullptr;
  // Registers PDIPathReclaim so that the memory manager can ask for spare path capacity;
  // PDIPathStorageTerm takes the registration back.
  PMRegisterReclaimHandler(s->memory, s->memory->slotPath, PDIPathReclaim, s);
  p.reclaimRegistered = 1;
  return 0;
}

// Opens new buffers in the first free slot and makes it current; earlier storage stays in its own
// slot until freed. A capacity of 0 asks for the size the present path has from its start to its
// limit.
PDIStatus PDIPathStorageInit(PDIState* s, int32_t n) {
  PDIPath& p = P(s);
  if (!p.slots) return 10;
  if (n == 0) {
    if (!p.pointBase) return 11;
    n = int32_t(p.pointLast - p.pointStart);
  }
  // One entry stays unused, so 2 is the smallest capacity that can hold a point.
  if (n < 2) n = 2;
  auto* pts = static_cast<PDIPathPoint*>(PDIAlloc(s->memory, sizeof(PDIPathPoint) * size_t(n), PM_CLASS_GRAPHICS, PM_HERE));
  auto* tags = pts ? static_cast<uint8_t*>(PDIAlloc(s->memory, size_t(n), PM_CLASS_GRAPHICS, PM_HERE)) : nullptr;
  if (!pts || !tags) {
    if (pts) CoreFree(pts);
    return 10;
  }
  int32_t slot = 0;
  while (slot < p.slotCount && p.slots[slot].points) ++slot;
  if (slot == p.slotCount) {
    CoreFree(pts);
    CoreFree(tags);
    return 10;
  }
  p.slots[slot] = PDIPathSlot{pts, tags, n, n};
  p.currentSlot = slot;
  p.pointBase = p.pointStart = p.first = p.end = p.subpathStart = pts;
  p.pointLast = pts + n - 1;
  p.tagBase = p.tagStart = p.firstTag = p.tagNext = tags;
  p.tagLast = tags + n - 1;
  p.pathFlags = 0;
  p.flagByte = 0;
  return 0;
}

void PDIPathStorageFree(PDIState* s, const PDIPathView* view) {
  PDIPath& p = P(s);
  if (!p.slots || !view) return;
  for (int32_t i = 0; i < p.slotCount; ++i) {
    PDIPathSlot& slot = p.slots[i];
    // The slot is found by address, so a view of an empty path works too: its first pointer is at
    // most the unused last entry, still inside the range.
    if (slot.points && view->first >= slot.points && view->first < slot.points + slot.capacity) {
      CoreFree(slot.points);
      CoreFree(slot.tags);
      slot = PDIPathSlot{};
      if (i == p.currentSlot) {
        // With pointBase null, later appends return 10 instead of writing to freed buffers.
        p.pointBase = p.pointStart = p.first = p.end = p.subpathStart = p.pointLast = nullptr;
        p.tagBase = p.tagStart = p.firstTag = p.tagNext = p.tagLast = nullptr;
      }
      return;
    }
  }
}

void PDIPathStorageTerm(PDIState* s) {
  PDIPath& p = P(s);
  if (p.slots) {
    for (int32_t i = 0; i < p.slotCount; ++i) {
      if (p.slots[i].points) CoreFree(p.slots[i].points);
      if (p.slots[i].tags) CoreFree(p.slots[i].tags);
    }
    CoreFree(p.slots);
  }
  if (p.reclaimRegistered) PMUnregisterReclaimHandler(s->memory, s->memory->slotPath);
  // The clip list of the save record is not freed here, so its pointer has to survive the
  // clearing. Everything else becomes zero, which makes a second call do nothing.
  PDIClip* keep = p.save.clip;
  std::memset(&p, 0, sizeof(p));
  p.save.clip = keep;
}

PDIStatus PDIPathStorageGrow(PDIState* s, int32_t least) {
  PDIPath& p = P(s);
  PDIPathSlot& slot = p.slots[p.currentSlot];
  // While this count is raised PDIPathStorageShrink returns 0, so a reclaim set off by the
  // reallocations below cannot resize the same buffers.
  p.growing++;
  PDIPathSaveRecord r{};
  SaveCursors(s, &r);
  // Grows by the larger of the request and the step: capacity 300 with step 300 and a request for
  // 3 becomes 600.
  int64_t cap = int64_t(slot.capacity) + std::max(least, p.growthStep);
  PDIStatus rc = 0;
  if (cap > 0x7fffffff / int64_t(sizeof(PDIPathPoint))) {
    rc = 10;
  } else {
    void* pts = PDIArrayRealloc(s->memory, slot.points, sizeof(PDIPathPoint) * size_t(cap), PM_HERE);
    if (!pts) {
      rc = 10;
    } else {
      slot.points = static_cast<PDIPathPoint*>(pts);
      void* tags = PDIArrayRealloc(s->memory, slot.tags, size_t(cap), PM_HERE);
      if (!tags) {
        // The capacity stays the old one; the larger point buffer is harmless.
        rc = 10;
      } else {
        slot.tags = static_cast<uint8_t*>(tags);
        slot.capacity = int32_t(cap);
      }
    }
  }
  // Needed on failure as well, because the point buffer may have moved before the tag buffer could
  // not be grown.
  RestoreCursors(s, &r);
  p.growing--;
  return rc;
}

// Returns 1 when the capacity was reduced and 0 otherwise. It refuses while growth is under way or
// inUse is raised, since a filler then holds raw pointers into the buffers.
int32_t PDIPathStorageShrink(PDIState* s, int32_t level) {
  PDIPath& p = P(s);
  if (p.growing || p.inUse || !p.slots || !p.slots[p.currentSlot].points) return 0;
  PDIPathSlot& slot = p.slots[p.currentSlot];
  int32_t used = int32_t(p.end - p.pointBase);
  // The extra 1 is the unused last entry. With 120 points used, step 300 and initial capacity 300,
  // level 2 gives max(121, 300) = 300, while a level below 2 leaves a step of slack and gives 421.
  int32_t target = used + 1 + (level < 2 ? p.growthStep : 0);
  target = std::max({target, slot.initialCapacity, int32_t(p.tagNext - p.tagBase) + 1});
  if (slot.capacity <= target) return 0;
  p.shrinking = 1;
  PDIPathSaveRecord r{};
  SaveCursors(s, &r);
  // The last usable slots move to the new ends.
  r.pointLastFromEnd = 1;
  r.tagLastFromEnd = 1;
  void* pts = PDIArrayRealloc(s->memory, slot.points, sizeof(PDIPathPoint) * size_t(target), PM_HERE);
  if (!pts) {
    // The record's end distances were overwritten above, so they are taken again before the
    // cursors are rebuilt at the old capacity.
    SaveCursors(s, &r);
    RestoreCursors(s, &r);
    p.shrinking = 0;
    return 0;
  }
  slot.points = static_cast<PDIPathPoint*>(pts);
  void* tags = PDIArrayRealloc(s->memory, slot.tags, size_t(target), PM_HERE);
  if (tags) slot.tags = static_cast<uint8_t*>(tags);
  // With the old, larger tag buffer kept, the smaller point capacity still bounds both.
  slot.capacity = target;
  RestoreCursors(s, &r);
  p.shrinking = 0;
  return 1;
}

// Uses level 2, which keeps no growth slack.
int PDIPathReclaim(void* state) { return PDIPathStorageShrink(static_cast<PDIState*>(state), 2); }

// Starts a nested path directly above the current one in the same buffers. The state has a single
// record, so a caller that nests further must copy it before the next save overwrites it.
PDIPathSaveRecord* PDIPathSave(PDIState* s) {
  PDIPath& p = P(s);
  if (!p.slots || !p.pointBase) return &p.save;
  SaveCursors(s, &p.save);
  // The clip list goes with the record (whoever copied the previous record
  // owns its list). While the storage shrinks the list itself is lent;
  // otherwise the record takes a copy of the clip in force with the saved
  // entries below it, leaving the clip in force alone on the state's list.
  PDIClip* head = s->clipList;
  if (p.shrinking || !head) {
    p.save.clip = head;
  } else if (PDIClip* copy = PDIClipCopy(s, head)) {
    copy->next = head->next;
    head->next = nullptr;
    p.save.clip = copy;
  } else {
    // No memory for the copy: the record restores no list, and the nested
    // drawing runs on the list as it stands.
    p.save.clip = nullptr;
  }
  // Moving the start makes PDIRnewpath stop here: after an outer path of 5 points from the base, a
  // nested newpath returns to index 5 and leaves those points intact.
  p.pointStart = p.end;
  p.tagStart = p.tagNext;
  p.first = p.subpathStart = p.end;
  p.firstTag = p.tagNext;
  return &p.save;
}

void PDIPathRestore(PDIState* s, PDIPathSaveRecord* r) {
  if (!r) return;
  // If the slot's buffers were freed in the meantime, the cursors are left as they are.
  if (P(s).slots && P(s).slots[r->slot].points) RestoreCursors(s, r);
  // A record without a list leaves the clip alone.
  if (r->clip && r->clip != s->clipList) {
    PDIClipListFree(s, &s->clipList);
    s->clipList = r->clip;
  }
  r->clip = nullptr;
}

// Empties the path back to its own start and keeps the buffers. The new id tells it from the
// previous path; the flag byte for coming tags is not reset.
void PDIRnewpath(PDIState* s) {
  PDIPath& p = P(s);
  p.first = p.end = p.subpathStart = p.pointStart;
  p.firstTag = p.tagNext = p.tagStart;
  p.pathId = ++p.idCounter;
  p.pathFlags = 0;
}

// These bits are merged into the tags of later lines, curves and closes, but not of movetos.
// PDIMarkPath instead marks the path as a whole, until the next PDIRnewpath.
void PDISetPathFlags(PDIState* s, uint8_t flags) { P(s).flagByte = flags; }
uint8_t PDIGetPathFlags(PDIState* s) { return P(s).flagByte; }
void PDIMarkPath(PDIState* s, int32_t bits) { P(s).pathFlags |= bits; }

// The view holds raw pointers. Callers that keep it across allocations raise inUse, which holds
// off shrinking; appending may still move the buffers.
void PDIGetPath(PDIState* s, PDIPathView* out) {
  PDIPath& p = P(s);
  *out = PDIPathView{p.first, p.end, p.firstTag, p.pathId, p.pathFlags};
}

void PDIRcurrentpointds(PDIState* s, float* x, float* y) {
  if (Empty(s)) {
    *x = *y = 0;
  } else {
    *x = P(s).end[-1].x;
    *y = P(s).end[-1].y;
  }
}

PDIStatus PDIRmovetods(PDIState* s, float x, float y) {
  PDIPath& p = P(s);
  if (!p.pointBase) return 10;
  // A moveto right after a moveto replaces it.
  bool replaced = PrevTag(s) == PDI_TAG_MOVE;
  if (replaced) {
    // Popping first lets the new point reuse the entry, so two movetos in a row leave one point
    // and need no extra room.
    p.end--;
    p.tagNext--;
  }
  PDIPathPoint pt{x, y};
  if (PDIStatus rc = Append(s, PDI_TAG_MOVE, &pt, 1)) {
    if (replaced) {  // the earlier moveto is still in the buffers
      p.end++;
      p.tagNext++;
    }
    return rc;
  }
  p.subpathStart = p.end - 1;
  return 0;
}

PDIStatus PDIRlinetods(PDIState* s, float x, float y) {
  PDIPath& p = P(s);
  if (!p.pointBase) return 10;
  if (Empty(s)) {
    // A line with the not-stroked flag acts as a pen move, so it may open an empty path; an
    // ordinary line without a current point gives 3.
    if (p.flagByte & PDI_FLAG_NOT_STROKED) return PDIRmovetods(s, x, y);
    return 3;
  }
  PDIPathPoint pt{x, y};
  if (PDIStatus rc = Append(s, uint8_t(p.flagByte | PDI_TAG_LINE), &pt, 1)) return rc;
  // A later closepath then returns to this point, as it would after a moveto.
  if (p.flagByte & PDI_FLAG_NOT_STROKED) p.subpathStart = p.end - 1;
  return 0;
}

PDIStatus PDIRrlinetods(PDIState* s, float dx, float dy) {
  if (Empty(s)) return 3;
  PDIPathPoint last = P(s).end[-1];
  return PDIRlinetods(s, last.x + dx, last.y + dy);
}

PDIStatus PDIRcurvetods(PDIState* s, float x1, float y1, float x2, float y2, float x3, float y3) {
  for (float v : {x1, y1, x2, y2, x3, y3})
    if (Bad(v)) return 6;
  if (Empty(s)) return 3;
  PDIPathPoint pts[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
  return Append(s, uint8_t(P(s).flagByte | PDI_TAG_CURVE), pts, 3);
}

PDIStatus PDIRquadcurvetods(PDIState* s, float qx, float qy, float x, float y) {
  for (float v : {qx, qy, x, y})
    if (Bad(v)) return 6;
  if (Empty(s)) return 3;
  PDIPathPoint p0 = P(s).end[-1];
  // Raises the quadratic to a cubic with the same shape. On one axis, p0 = 0, q = 3 and end 6 give
  // c1 = 2 and c2 = 2 + 6/3 = 4.
  double c1x = p0.x + 2.0 / 3.0 * (double(qx) - p0.x), c1y = p0.y + 2.0 / 3.0 * (double(qy) - p0.y);
  double c2x = c1x + (double(x) - p0.x) / 3.0, c2y = c1y + (double(y) - p0.y) / 3.0;
  return PDIRcurvetods(s, float(c1x), float(c1y), float(c2x), float(c2y), x, y);
}

PDIStatus PDIRclosepath(PDIState* s) {
  PDIPath& p = P(s);
  if (Empty(s)) return 0;
  // Masking 0x10 makes both 0x22 and 0x32 count as closed, so a repeated close adds nothing.
  if ((PrevTag(s) & ~PDI_FLAG_NOT_STROKED) == PDI_TAG_CLOSE) return 0;
  // Copied to a local because Append may move the buffer that subpathStart points into.
  PDIPathPoint start = *p.subpathStart;
  if (PDIStatus rc = Append(s, uint8_t(p.flagByte | PDI_TAG_CLOSE), &start, 1)) return rc;
  // The closing point has the start's coordinates, so segments drawn on without a moveto form a
  // subpath from there.
  p.subpathStart = p.end - 1;
  return 0;
}

PDIStatus PDIRmoveto(PDIState* s, float x, float y) {
  ToDevice(s, x, y);
  // With the not-stroked flag the move is stored as a flagged line, which keeps the outline
  // connected.
  return (P(s).flagByte & PDI_FLAG_NOT_STROKED) ? PDIRlinetods(s, x, y) : PDIRmovetods(s, x, y);
}

PDIStatus PDIRlineto(PDIState* s, float x, float y) {
  ToDevice(s, x, y);
  return PDIRlinetods(s, x, y);
}

PDIStatus PDIRcurveto(PDIState* s, float x1, float y1, float x2, float y2, float x3, float y3) {
  // Checked before the transform, and again by PDIRcurvetods on the device values, which catches a
  // product that overflows.
  for (float v : {x1, y1, x2, y2, x3, y3})
    if (Bad(v)) return 6;
  ToDevice(s, x1, y1);
  ToDevice(s, x2, y2);
  ToDevice(s, x3, y3);
  return PDIRcurvetods(s, x1, y1, x2, y2, x3, y3);
}

PDIStatus PDIRmovetoHalfPixel(PDIState* s, float x, float y) {
  ToDevice(s, x, y);
  // The offset is applied after the transform, so it is half a device unit whatever the CTM scale.
  x = HalfAway(x);
  y = HalfAway(y);
  return (P(s).flagByte & PDI_FLAG_NOT_STROKED) ? PDIRlinetods(s, x, y) : PDIRmovetods(s, x, y);
}

PDIStatus PDIRlinetoHalfPixel(PDIState* s, float x, float y) {
  ToDevice(s, x, y);
  return PDIRlinetods(s, HalfAway(x), HalfAway(y));
}

PDIStatus PDIRcurvetoHalfPixel(PDIState* s, float x1, float y1, float x2, float y2, float x3, float y3) {
  for (float v : {x1, y1, x2, y2, x3, y3})
    if (Bad(v)) return 6;
  ToDevice(s, x1, y1);
  ToDevice(s, x2, y2);
  ToDevice(s, x3, y3);
  return PDIRcurvetods(s, HalfAway(x1), HalfAway(y1), HalfAway(x2), HalfAway(y2), HalfAway(x3), HalfAway(y3));
}

PDIStatus PDIAddPolygon(PDIState* s, const PDIPathPoint* pts, int32_t count) {
  if (count <= 0 || !pts) return 0;
  const PDIMatrix& m = s->ctm;
  // The points are already in device space. A CTM with a negative determinant mirrors, so the
  // order is reversed: a = 1, d = -1, b = c = 0 gives -1, and three points are added as 2, 1, 0.
  bool reverse = m.d * m.a - m.c * m.b < 0;
  for (int32_t i = 0; i < count; ++i) {
    const PDIPathPoint& q = pts[reverse ? count - 1 - i : i];
    PDIStatus rc = i == 0 ? PDIRmovetods(s, q.x, q.y) : PDIRlinetods(s, q.x, q.y);
    if (rc) return 2;
  }
  PDIRclosepath(s);
  return 0;
}

PDIStatus PDIRellipse(PDIState* s, float cx, float cy, float rx, float ry) {
  for (float v : {cx, cy, rx, ry})
    if (Bad(v)) return 6;
  float kx = float(double(rx) * 0.55228474983079), ky = float(double(ry) * 0.55228474983079);
  uint8_t saved = P(s).flagByte;
  // The opening point is a not-stroked line: a moveto on an empty path, an unstroked joint
  // otherwise. The flag byte is restored before the four curves so that they do not inherit the
  // bit.
  P(s).flagByte = uint8_t(saved | PDI_FLAG_NOT_STROKED);
  float mx = cx - rx, my = cy;
  ToDevice(s, mx, my);
  PDIStatus rc = PDIRlinetods(s, mx, my);
  P(s).flagByte = saved;
  if (rc) return rc;
  if ((rc = PDIRcurveto(s, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry))) return rc;
  if ((rc = PDIRcurveto(s, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy))) return rc;
  if ((rc = PDIRcurveto(s, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry))) return rc;
  return PDIRcurveto(s, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
}

PDIStatus PDIRarc(PDIState* s, float cx, float cy, float r, float a1, float a2) {
  if (ArcArgsBad(cx, cy, r, a1, a2)) return 6;
  ArcRun run(s);
  while (a2 < a1) a2 += 360;
  if (PDIStatus rc = ArcStart(s, cx, cy, r, a1)) return rc;
  // Finds the first multiple of 90 at or above a1, correcting truncation toward zero. An arc from
  // 30 to 200 has e = 90: a partial curve to 90, a quarter to 180, then a partial to 200.
  float e = std::trunc(a1 / 90) * 90;
  if (e < a1) e += 90;
  int32_t q = int32_t(e / 90);
  PDIArcRecord& a = s->arc;
  if (a1 < e) {
    if (a2 < e) return run.Partial(a1, a2);
    if (PDIStatus rc = run.Partial(a1, e)) return rc;
    AxisVector(a, q);
    a1 = e;
  }
  // A remainder of 0.05 degrees or less is dropped, so rounding in the angles does not add a
  // sliver. Equal angles leave just the starting point.
  while (a2 - a1 > 0.05f) {
    PDIStatus rc = (a2 < a1 + 90) ? run.Partial(a1, a2) : run.Quarter(true);
    if (rc) return rc;
    a1 = a1 + 90;
  }
  return 0;
}

PDIStatus PDIRarcn(PDIState* s, float cx, float cy, float r, float a1, float a2) {
  if (ArcArgsBad(cx, cy, r, a1, a2)) return 6;
  ArcRun run(s);
  while (a1 < a2) a1 += 360;
  if (PDIStatus rc = ArcStart(s, cx, cy, r, a1)) return rc;
  // Mirror of PDIRarc: the first multiple of 90 at or below a1. For a1 = -30 truncation gives 0,
  // which is corrected to -90, so q = -1 and AxisVector yields (0, -r).
  float e = std::trunc(a1 / 90) * 90;
  if (e > a1) e -= 90;
  int32_t q = int32_t(e / 90);
  PDIArcRecord& a = s->arc;
  if (a1 > e) {
    if (a2 > e) return run.Partial(a1, a2);
    if (PDIStatus rc = run.Partial(a1, e)) return rc;
    AxisVector(a, q);
    a1 = e;
  }
  while (a1 - a2 > 0.05f) {
    PDIStatus rc = (a2 > a1 - 90) ? run.Partial(a1, a2) : run.Quarter(false);
    if (rc) return rc;
    a1 = a1 - 90;
  }
  return 0;
}

// Curves contribute their control points, so the box encloses the curve but may be larger. The
// result is also left in the state's box.
void PDIPathBounds(PDIState* s, PDIPathPoint* mn, PDIPathPoint* mx, int32_t* count, int32_t includeFinalMove) {
  PDIPath& p = P(s);
  float x0 = kMaxFloat, y0 = kMaxFloat, x1 = -kMaxFloat, y1 = -kMaxFloat;
  int32_t n = 0;
  PDIPathPoint* pt = p.first;
  for (uint8_t* t = p.firstTag; t < p.tagNext && pt < p.end; t += (*t & 0x0f) == 3 ? 3 : 1) {
    int32_t k = (*t & 0x0f) == 3 ? 3 : 1;
    bool finalMove = *t == PDI_TAG_MOVE && t + 1 == p.tagNext;
    if (!finalMove || includeFinalMove) {
      for (int32_t i = 0; i < k; ++i) {
        x0 = std::min(x0, pt[i].x);
        y0 = std::min(y0, pt[i].y);
        x1 = std::max(x1, pt[i].x);
        y1 = std::max(y1, pt[i].y);
      }
      n += (*t & 0x20) ? 1 : (k == 3 ? 7 : 3);
    }
    pt += k;
  }
  // Without a counted segment the extents would still be the inverted starting values.
  if (n == 0) x0 = y0 = x1 = y1 = 0;
  s->box = PDIBox{x0, y0, x1, y1};
  if (mn) *mn = PDIPathPoint{x0, y0};
  if (mx) *mx = PDIPathPoint{x1, y1};
  if (count) *count = n;
}

PDIStatus PDITransformBox(PDIState* s, int32_t direction, PDIPathPoint* mn, PDIPathPoint* mx) {
  // All four corners are mapped because rotation can make any of them an extreme.
  PDIPathPoint c[4] = {{mn->x, mn->y}, {mx->x, mn->y}, {mn->x, mx->y}, {mx->x, mx->y}};
  for (auto& q : c) {
    if (direction == 1) {
      // A CTM that cannot be inverted returns its error with the caller's corners untouched.
      if (PDIStatus rc = PDIRitransform(s, &q.x, &q.y, nullptr)) return rc;
    } else {
      PDIRtransform(s, &q.x, &q.y, nullptr);
    }
  }
  PDIBox b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (auto& q : c) {
    b.x0 = std::min(b.x0, q.x);
    b.y0 = std::min(b.y0, q.y);
    b.x1 = std::max(b.x1, q.x);
    b.y1 = std::max(b.y1, q.y);
  }
  // Direction 0 pads the device box by one unit a side: (0,0)-(10,20) turned to (-20,0)-(0,10)
  // becomes (-21,-1)-(1,11).
  if (direction == 0) {
    b.x0 -= 1;
    b.y0 -= 1;
    b.x1 += 1;
    b.y1 += 1;
  }
  s->box = b;
  *mn = PDIPathPoint{b.x0, b.y0};
  *mx = PDIPathPoint{b.x1, b.y1};
  return 0;
}

// Advances the caller's view and leaves the path alone; pts needs room for 3 points. Tags other
// than closes keep their flag bits, so a not-stroked line comes back as 0x12.
int32_t PDIPathNextSegment(PDIPathView* cur, int32_t* tag, PDIPathPoint* pts) {
  if (cur->first >= cur->end) return 0;
  uint8_t t = *cur->firstTag;
  int32_t k = (t & 0x0f) == 3 ? 3 : 1;
  // A curve with fewer than three points left ends the walk rather than reading past the end.
  if (cur->end - cur->first < k) return 0;
  cur->firstTag += k;
  for (int32_t i = 0; i < k; ++i) pts[i] = cur->first[i];
  cur->first += k;
  *tag = (t & 0x20) ? 32 : t;
  return 1;
}
