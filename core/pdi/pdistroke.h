// The stroker: a path and the line state become closed outline polygons in
// device space, handed one at a time to a callback (filled through the clip
// by PDIRstroke, collected as a new path by PDIRstrokepath). Also the growable
// array it works in, its private copy of the path, and cubic subdivision.
#pragma once

#include <cstdint>

#include "core/pdi/pdipath.h"
#include "core/state/pdistate.h"

// Growable array that starts in a caller-provided buffer.
struct PDIArray {
  int32_t count;
  int32_t step;
  int32_t capacity;
  int32_t elementSize;
  int32_t staticFlag;  // 1 elements in the initial buffer, 0 on the heap, 3 failed
  void* elements;
};
constexpr int32_t PDI_ARRAY_HEAP = 0;
constexpr int32_t PDI_ARRAY_STATIC = 1;
constexpr int32_t PDI_ARRAY_FAILED = 3;

void PDIArrayInit(PDIArray* array, void* buffer, int32_t capacity, int32_t step, int32_t elementSize);
// Room for `extra` more elements: 0, or 2 when storage cannot be had (the
// array is then failed and empty).
PDIStatus PDIArrayGrow(PMContext* memory, PDIArray* array, int32_t extra);
// Frees heap storage; the array is left empty in no buffer.
void PDIArrayFree(PDIArray* array);

// Cap codes (low two bits of the cap words) and join codes.
constexpr int32_t PDI_CAP_FLAT = 0;
constexpr int32_t PDI_CAP_ROUND = 1;
constexpr int32_t PDI_CAP_SQUARE = 2;
constexpr int32_t PDI_CAP_TRIANGLE = 3;
constexpr int32_t PDI_JOIN_MITER = 0;
constexpr int32_t PDI_JOIN_ROUND = 1;
constexpr int32_t PDI_JOIN_BEVEL = 2;
constexpr int32_t PDI_JOIN_MITER_CUT = 8;

// One point of a subpath's centerline with the half-width normals of the
// segments that meet there.
struct PDIStrokeRecord {
  float x, y;
  float inX, inY;
  float outX, outY;
  int32_t inKind;   // 3 subpath start, 2 a line arrives, 0 a curve piece arrives
  int32_t outKind;  // 2 a line leaves, 1 a curve starts, 0 a curve piece leaves, 3 subpath end
};

// Outline polygon receiver; the points are device space, the polygon is
// implicitly closed. Any result but 0 stops the stroke.
typedef PDIStatus (*PDIStrokeCallback)(PDIState* state, const PDIPathPoint* points, int32_t count);

// The stroker's copy of a path: one tag per segment, the segments' points.
struct PDIStrokePathCopy {
  uint8_t* tags;
  PDIPathPoint* points;
  int32_t tagCount;
  int32_t pointCount;
  int32_t pathFlags;
  int32_t tagCursor;    // read cursors of PDIStrokePathNext
  int32_t pointCursor;
};

PDIStatus PDICopyStrokePath(PDIState* state, PDIStrokePathCopy* copy, const PDIPathView* path);
void PDIStrokePathCopyFree(PDIStrokePathCopy* copy);
// 3 for an empty path, 2 for a path that may not be stroked; else the copy
// with its cursors at the start (10 when out of memory).
PDIStatus PDIPathCopyForStroke(PDIState* state, const PDIPathView* path, PDIStrokePathCopy* copy);
// The next segment's tag and its 1 or 3 points (0); after the last segment the
// copy's buffers are freed and the answer is 3.
PDIStatus PDIStrokePathNext(PDIStrokePathCopy* copy, int32_t* tag, PDIPathPoint* points);

// Strokes the path with the state's line state and CTM; 0, or 10 when
// anything fails (memory, a callback result other than 0).
PDIStatus PDIStroke(PDIState* state, PDIStrokeCallback callback, const PDIPathView* path, int32_t segmentMode);
// The same over a copy the caller made (and still owns).
PDIStatus PDIStrokeCopy(PDIState* state, PDIStrokeCallback callback, const PDIStrokePathCopy* copy,
                        int32_t segmentMode);

// Cubic subdivision: the callback gets every piece's end point and, when
// asked, the unit normal (-ty, tx) of the curve's tangent there.
struct PDICurveSubdivision {
  int32_t (*callback)(void* user, float x, float y, float nx, float ny);
  int32_t wantsNormals;
  float flatness;
  void* user;
};
// 0, or the first nonzero callback result.
int32_t PDICurveSubdivide(PMContext* memory, const PDICurveSubdivision* sub, const PDIPathPoint pts[4]);

// The current path (or `path`) replaced by the outline of its stroke.
PDIStatus PDIRstrokepath(PDIState* state);
PDIStatus PDIRstrokepathImpl(PDIState* state, const PDIPathView* path, int32_t option);
