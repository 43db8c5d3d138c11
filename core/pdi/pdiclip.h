// Clip objects and clip lists, clip intersection, and the clip procedures
// and clipped fills built on them.
//
// A clip is a device-pixel bounding rectangle, optionally narrowed by a
// polygon filled under a winding rule. Operations here return the small
// geometry codes of the polygon, fill and clip code (0 success, 4 line
// without a start point, 5 broken polygon links, 6 inconsistent contours,
// 7 missing clip or list, 8 bad rule, 9 out of memory) unless they say they
// return a PDIStatus; PDIMapResult turns one into the other.
#pragma once

#include <cstdint>

#include "core/pdi/pdipoly.h"
#include "core/state/pdistate.h"

struct PDIClip {
  PDIBox bounds;          // inclusive device pixels, created from integers
  PDIPoly* polygon;       // owned; absent: the clip is exactly its bounds
  int32_t shape;          // 2 unclassified, 1 rectangular, 0 general polygon
  PDIPoly* workPolygon;   // owned scratch of the intersection and the filler
  int32_t rule;           // 0 nonzero winding, 1 even-odd
  int32_t lastTest;       // last filler test: 1 inside, 2 outside, 3 partly
  PDIClip* next;          // entry below in the clip list
  int32_t allClipped;     // 1 when the clip encloses nothing
  int32_t poolSlot;       // 0-15 in the process-wide pool, -1 from the heap
};

// Integer rectangle answered by the classification (inclusive pixels, or
// 24.8 fixed point for the fixed forms).
struct PDIClipRect {
  int32_t x0, y0, x1, y1;
};

constexpr int32_t PDI_CLIP_POOL_SLOTS = 16;
// More active edges than this on a first attempt restart the intersection
// with x and y exchanged.
constexpr int32_t PDI_CLIP_RESTART_EDGES = 500;

// Geometry code -> PDIStatus.
PDIStatus PDIMapResult(int32_t code);

// Objects and lists.
PDIClip* PDIClipNew(PMContext* memory, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t PDIClipFree(PDIState* state, PDIClip** clip);
int32_t PDIClipListFree(PDIState* state, PDIClip** head);
int32_t PDIClipPush(PDIClip* clip, PDIClip** head);
int32_t PDIClipPop(PDIState* state, PDIClip** head);
PDIClip* PDIClipCopy(PDIState* state, const PDIClip* clip);
PDIClip* PDIClipListCopy(PDIState* state, const PDIClip* list);
int32_t PDIClipEqual(const PDIClip* a, const PDIClip* b);
void PDIClipCacheFree(PDIState* state);
PDIStatus PDIPathPoolInit(PDIState* state);

// Narrowing and classification.
int32_t PDIClipIntersectPath(PDIState* state, PDIPoly* path, PDIClip* clip, int32_t rule);
int32_t PDIClipBounds(PDIState* state, PDIClip* clip, PDIClipRect* out);
int32_t PDIClipBoundsFixed(PDIClip* clip, PDIClipRect* out);
int32_t PDIClipTestRect(PDIState* state, float x0, float y0, float x1, float y1, PDIClip* clip);
int32_t PDIClipFillSpan(PDIState* state, int32_t x0, int32_t y, int32_t x1, PDIClip* clip);
PDIStatus PDIFillPoints(PDIState* state, const PDIPathPoint* points, int32_t count, PDIClip* clip);

// Intersection and the polygon routines the sweep and the fillers share.
int32_t PDIClipIntersect(PMContext* memory, PDIPoly* path, PDIClip* clip, int32_t rule, int32_t swapped);
int32_t PDIClipSetEmpty(PMContext* memory, PDIClip* clip);
int32_t PDIPolyClipToRect(PMContext* memory, PDIPoly* poly, float x0, float y0, float x1, float y1);
int32_t PDIPolyClipToRectCopy(PDIState* state, PDIPoly** out, const PDIPoly* poly, float x0, float y0, float x1,
                              float y1);
int32_t PDIPolyNormalize(PDIPoly* poly);
void PDIPolySwapXY(PDIPoly* poly);

// Clip procedures on the state's current clip. Rectangle tests answer
// 1 inside, 0 partly, -1 outside.
int32_t PDIClipProcSpan(PDIState* state, int32_t x0, int32_t y, int32_t x1);
int32_t PDIClipProcTestRect(PDIState* state, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t PDIClipProcTestRectFixed(PDIState* state, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t PDIClipProcTestRectFloat(PDIState* state, float x0, float y0, float x1, float y1);
int32_t PDIClipProcGetRect(PDIState* state, PDIClipRect* out);
int32_t PDIClipProcGetRectFixed(PDIState* state, PDIClipRect* out);
PDIStatus PDIFillRectClipped(PDIState* state, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
PDIStatus PDIMaskRectFill(PDIState* state, int32_t fillX0, int32_t fillX1, int32_t maskX0, int32_t maskX1,
                          int32_t maskY0, int32_t maskY1, void* mask);

// Introspection of the process-wide pool for tests.
int32_t PDIClipPoolInUse(int32_t slot);
// Intersections restarted with the axes exchanged since the process began.
int32_t PDIClipIntersectRestarts(void);
// Sweeps run by the intersection since the process began.
int32_t PDIClipIntersectSweeps(void);
