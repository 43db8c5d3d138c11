// Polygons shared by the fillers and the clip code, path-to-polygon
// conversion and curve flattening.
#pragma once

#include "core/pdi/pdipath.h"
#include "core/pdi/pdistate.h"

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
