// Polygons shared by the fillers and the clip code, path-to-polygon
// conversion and curve flattening.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/pdi/pdipath.h"
#include "core/state/pdistate.h"

// Point node; lives in the point-node pool (tag 10 while free there).
struct PDIPolyPoint {
  float x, y;
  PDIPolyPoint* next;
  int32_t tag;  // 1 first point of a subpath, 2 following point
  int32_t pad;
  void* block;  // pool block; none for a heap node
};
static_assert(sizeof(PDIPolyPoint) == 32, "point nodes fill the pool's slots");
static_assert(offsetof(PDIPolyPoint, tag) == 16 && offsetof(PDIPolyPoint, block) == 24, "pool layout");

struct PDIPoly {
  float x0, y0, x1, y1;
  PDIPolyPoint* first;
  PDIPolyPoint* last;
};

// Where a polygon record comes from.
enum PDIPolyAllocator : int32_t { PDI_POLY_ARENA = 0, PDI_POLY_MEMORY = 1 };

PDIPoly* PDIPolyNew(PMContext* memory, int32_t allocator);
int32_t PDIPolyFree(PDIPoly** poly);
int32_t PDIPolyMoveTo(PMContext* memory, PDIPoly* poly, float x, float y);
int32_t PDIPolyLineTo(PMContext* memory, PDIPoly* poly, float x, float y);
int32_t PDIPolyEqual(const PDIPoly* a, const PDIPoly* b);
PDIPoly* PDIPolyCopy(PMContext* memory, const PDIPoly* poly, int32_t allocator);
PDIPoly* PDIPathToPoly(PDIState* state, const PDIPathView* path, int32_t allocator);

// One entry of the flattening stack.
struct PDIBezierSegment {
  int32_t fixed;  // 1: 18.14 integers in the words below, 0: floats
  union {
    float f[8];
    int32_t i[8];
  };
};

PDIStatus PDIBezierFlattenFixed(PDIState* state, const PDIPathPoint pts[4], void** out, int32_t* count, int32_t kind);
int32_t PDIBezierFits(const PDIBezierSegment* s);
void PDIBezierScale(PDIBezierSegment* s);
int32_t PDIBezierIsFlatFixed(int32_t e, int32_t e2, const PDIBezierSegment* s);
int32_t PDIBezierIsFlat(float t, float t2, const PDIBezierSegment* s);
float PDIBezierAdaptFlatness(PDIState* state, const PDIPathPoint pts[4]);
float PDIScaleFloatPow2(float f, int32_t step);

// The subdivision both curve flatteners share. stack[0] holds the curve
// (scaled to 18.14 when it fits); `depth` entries of stack are the work
// stack. Pieces are halved until flat within t pixels (at least 0.2); emit
// (segment, index) receives the start point (index 0) first, then each
// piece's end point (index 6) in order, and answers false to stop. False
// when emit failed.
template <typename Emit>
bool PDIBezierSubdivide(PDIBezierSegment* stack, int32_t depth, float flatness, Emit emit) {
  float t = std::max(flatness, 0.2f);
  if (!(t == t)) t = 0.2f;
  int32_t e = int32_t(std::floor(t * 8 + 0.5f));
  int32_t e2 = e * e;
  if (t * 8 > 65536) e = 65536, e2 = 0x7fffffff;
  if (!emit(stack[0], 0)) return false;
  int32_t top = 0, limit = depth;
  while (top >= 0) {
    PDIBezierSegment& T = stack[top];
    if (top + 1 >= limit) {
      if (!emit(T, 6)) return false;
      if (top >= 1 && !emit(stack[top - 1], 6)) return false;
      top -= 2;
      limit -= 1;
      continue;
    }
    const bool flat = T.fixed ? PDIBezierIsFlatFixed(e, e2, &T) : PDIBezierIsFlat(t, t * t, &T);
    if (flat) {
      if (!emit(T, 6)) return false;
      top--;
      continue;
    }
    if (!T.fixed && PDIBezierFits(&T)) PDIBezierScale(&T);
    PDIBezierSegment lo, hi;
    lo.fixed = hi.fixed = T.fixed;
    for (int k = 0; k < 2; ++k) {
      if (T.fixed) {
        const int64_t p0 = T.i[k], p1 = T.i[2 + k], p2 = T.i[4 + k], p3 = T.i[6 + k];
        const int64_t p01 = (p0 + p1) >> 1, p12 = (p1 + p2) >> 1, p23 = (p2 + p3) >> 1;
        const int64_t p012 = (p01 + p12) >> 1, p123 = (p12 + p23) >> 1, m = (p012 + p123) >> 1;
        lo.i[k] = int32_t(p0), lo.i[2 + k] = int32_t(p01), lo.i[4 + k] = int32_t(p012), lo.i[6 + k] = int32_t(m);
        hi.i[k] = int32_t(m), hi.i[2 + k] = int32_t(p123), hi.i[4 + k] = int32_t(p23), hi.i[6 + k] = int32_t(p3);
      } else {
        // Halving by lowering the exponent (a denormal result becomes 0).
        auto mid = [](float a, float b) { return PDIScaleFloatPow2(a + b, -(1 << 23)); };
        const float p0 = T.f[k], p1 = T.f[2 + k], p2 = T.f[4 + k], p3 = T.f[6 + k];
        const float p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
        const float p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
        lo.f[k] = p0, lo.f[2 + k] = p01, lo.f[4 + k] = p012, lo.f[6 + k] = m;
        hi.f[k] = m, hi.f[2 + k] = p123, hi.f[4 + k] = p23, hi.f[6 + k] = p3;
      }
    }
    T = hi;
    stack[++top] = lo;
  }
  return true;
}

// stack[0] := the curve through pts as floats, scaled to 18.14 when it fits.
void PDIBezierStart(PDIBezierSegment* first, const PDIPathPoint pts[4]);
