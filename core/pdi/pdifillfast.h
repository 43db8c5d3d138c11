// The fast scan filler: fills the current path without clipping under the
// nonzero rule, straight from the path's points in 18.14 fixed point (value
// x 16384). The path is cut into y-monotone chains, the chains are sorted by
// their top and rows are scanned at pixel centres; every scanned pair of
// edges paints at least one pixel per row and the spans of consecutive rows
// are joined, so thin shapes never break up. It paints a little more than
// the centre rule; PDIRfill tries it for paths marked with flags 2 and 4.
#pragma once

#include <cstdint>

#include "core/pdi/pdipoly.h"
#include "core/state/pdistate.h"

struct PDIFillPoint {
  int32_t x, y;  // 18.14
};

// One y-monotone chain; room + 1 points follow the record (PDIFillPoints).
struct PDIFillChain {
  int16_t last;     // number of points - 1
  int16_t room;     // largest last index that fits
  int32_t top;      // y range, 18.14
  int32_t bottom;
  int16_t flags;    // PDI_CHAIN_*
  int16_t index;    // the record's index in the chain array
};
static_assert(sizeof(PDIFillChain) % alignof(PDIFillPoint) == 0);

inline PDIFillPoint* PDIFillPoints(PDIFillChain* c) { return reinterpret_cast<PDIFillPoint*>(c + 1); }

enum : int16_t {
  PDI_CHAIN_DOWN = 1,      // the points run downward (y increasing)
  PDI_CHAIN_KNOWN = 2,     // the direction is known
  PDI_CHAIN_OPEN_END = 4,  // the chain is the open end of its subpath
  PDI_CHAIN_DRAWN_DOWN = 0x20,  // drawn downward: winding +1, else -1
};

constexpr int32_t PDI_FILL_CHAIN_POINTS = 26;  // points of a fresh chain record
constexpr int32_t PDI_FILL_TABLE_STEP = 32;    // chains per table growth
constexpr int32_t PDI_FILL_LIMIT = 32767;      // chains, points per chain

struct PDIFillActive {
  PDIFillChain* chain;
  int32_t segment;  // index of the point that ends the current segment
  int32_t x;        // at the current row, 18.14
  int32_t slope;    // dx per row, 18.14
  int32_t prevLeft, prevRight;  // the run's span on the previous row
  int32_t flags;    // PDI_ACTIVE_*
};
enum : int32_t { PDI_ACTIVE_PREVIOUS = 1, PDI_ACTIVE_TOP_CAP = 2 };

struct PDIFillCap {
  int32_t x0, x1, row, valid;
};
struct PDIFillRowSpan {
  int32_t x0, x1, row;
};

PDIStatus PDIFillInit(PDIState* state);
void PDIFillTerm(PDIState* state);
// 0, or 10 (out of memory, a tag it does not handle, a path beyond its
// range); the path is emptied on 0 only.
PDIStatus PDIFillFast(PDIState* state);

// The steps, exposed for tests.
PDIStatus PDIFillNewChain(PDIState* state, int32_t x, int32_t y);
PDIStatus PDIFillAddPoint(PDIState* state, int32_t x, int32_t y);
PDIStatus PDIFillMergeChains(PDIState* state);
void PDIFillTrimChains(PDIState* state);
void PDIFillReverseChains(PDIState* state);
void PDIFillSortChains(PDIState* state, int32_t low, int32_t high);
PDIStatus PDIFillScan(PDIState* state);
void PDIFillEmitRow(PDIState* state, int32_t scanY);
void PDIFillAdvance(PDIState* state, int32_t scanY);
void PDIFillEdgeRefind(PDIState* state, PDIFillActive* entry, int32_t scanY);
void PDIFillTopCaps(PDIState* state, int32_t scanY);
void PDIFillBottomCaps(PDIState* state, int32_t scanY);

// A float device coordinate in 18.14: the exponent raised by 14, truncated
// towards zero; false (and the most negative integer) when it does not fit.
bool PDIFillToFixed(float v, int32_t* out);

// The flattener's output: 150 points held by the caller, grown by 50 at a
// time from the memory context when a curve needs more.
constexpr int32_t PDI_BEZIER_BUFFER_POINTS = 150;
struct PDIBezierBuffer {
  int32_t capacity;   // points the buffer holds now
  int32_t count;
  PMContext* memory;  // where growth comes from
  int32_t kind;       // 0 floats, 1 18.14
  int32_t overflow;   // an 18.14 point did not fit (stored as the most negative integer)
  void* grown;        // pairs of the kind's type once the arrays below are outgrown
  int32_t fixedPoints[PDI_BEZIER_BUFFER_POINTS][2];
  float floatPoints[PDI_BEZIER_BUFFER_POINTS][2];
};
// The buffer's points as pairs (x, y) of its kind.
inline int32_t* PDIBezierFixedPoints(PDIBezierBuffer* b) {
  return b->grown ? static_cast<int32_t*>(b->grown) : &b->fixedPoints[0][0];
}
inline float* PDIBezierFloatPoints(PDIBezierBuffer* b) {
  return b->grown ? static_cast<float*>(b->grown) : &b->floatPoints[0][0];
}
void PDIBezierBufferInit(PDIBezierBuffer* buffer, PMContext* memory, int32_t kind);
void PDIBezierBufferFree(PDIBezierBuffer* buffer);
// Flattens the curve pts[0] .. pts[3] into the buffer (emptied first); 0, or
// 10 when the buffer cannot grow.
PDIStatus PDIBezierFlatten(PDIState* state, const PDIPathPoint pts[4], PDIBezierBuffer* buffer, int32_t kind);
// Appends the segment's end point, or its start point while the buffer is
// empty; false when the buffer cannot grow.
bool PDIBezierEmit(const PDIBezierSegment* segment, PDIBezierBuffer* buffer);
