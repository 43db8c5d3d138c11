// The stroker's working state, shared by the centerline and dash walk and by
// the cap, join and arc builders.
#pragma once

#include <cmath>

#include "core/pdi/pdistroke.h"

// Outline geometry is worked out in doubles.
struct PDIStrokeVec {
  double x, y;
};
inline PDIStrokeVec operator+(PDIStrokeVec a, PDIStrokeVec b) { return {a.x + b.x, a.y + b.y}; }
inline PDIStrokeVec operator-(PDIStrokeVec a, PDIStrokeVec b) { return {a.x - b.x, a.y - b.y}; }
inline PDIStrokeVec operator*(PDIStrokeVec a, double k) { return {a.x * k, a.y * k}; }
inline double Dot(PDIStrokeVec a, PDIStrokeVec b) { return a.x * b.x + a.y * b.y; }
inline double Cross(PDIStrokeVec a, PDIStrokeVec b) { return a.x * b.y - a.y * b.x; }
inline double Len(PDIStrokeVec a) { return std::hypot(a.x, a.y); }

struct PDIStrokeState {
  PDIArray points;   // outline points (PDIPathPoint)
  PDIArray records;  // centerline of the current subpath
  int32_t userSpace; // the CTM is not conformal: everything is computed in user space
  float scale;       // length of the CTM's image of the unit x vector
  PDIMatrix ctm;
  PDIMatrix inverse;
  int32_t join;
  int32_t dashCap, endCap, startCap;
  int32_t dashPosition;  // 0 undashed, 1 first dash, 2 middle dash, 3 last dash
  int32_t closed;
  int32_t dot;           // single-point subpaths are drawn
  int32_t segmentMode;
  float flatness;
  float miterLimit2;     // (hw x miter limit)^2
  float curveTurn;       // 0.866 hw^2: larger turns between curve pieces use chord normals
  int32_t pendingStart, collinearClosed, returnFlag;
  int32_t dashBoundary;
  PDIPathPoint last;
  float hw;
  float dashPhase;
  int32_t dashCount;
  const PDIDashEntry* dashEntries;
  float dashTotal;
  int32_t dashFlag;
  PDIStrokeCallback callback;

  PDIState* state;
  PDIArray dash;         // records of the dash being collected
  float miterLimit;
  float hwDevice;        // half width in device pixels
  int32_t failed;        // 10 once anything failed
};

// Outline building (pdistrokejoin.cpp).
bool PDIStrokeAddPoint(PDIStrokeState* st, double x, double y);
void PDIStrokeCap(PDIStrokeState* st, double px, double py, double nx, double ny, int32_t cap);
// The join at P between the edge A-B and the edge C-D; nIn, nOut the
// half-width normals of the two edges on this side.
void PDIStrokeJoin(PDIStrokeState* st, double px, double py, double ax, double ay, double bx, double by, double cx,
                   double cy, double dx, double dy, double nInX, double nInY, double nOutX, double nOutY,
                   int32_t inKind, int32_t outKind, bool collinearPush);
// Emits the collected points as one polygon; false once anything failed.
bool PDIStrokeFlush(PDIStrokeState* st);
