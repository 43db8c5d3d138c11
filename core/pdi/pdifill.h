// The general polygon filler, the shape tests and small-figure fills that
// short-cut it, and the span merger that turns its rows into trapezoid runs.
//
// Everything works in 24.8 fixed point (value x 256). Results are geometry
// codes: 0 success, 3 a missing edge or table, 5 broken links, 6 a figure
// that does not decompose, 7 a missing clip, 8 a bad rule, 9 out of memory;
// callers map them with PDIMapResult.
#pragma once

#include <cstdint>

#include "core/pdi/pdimem.h"
#include "core/pdi/pdipoly.h"
#include "core/state/pdistate.h"

struct PDIFillEdge;

// One polygon point of a fill, from the PDI arena.
struct PDIFillVertex {
  int32_t x, y;  // 24.8
  PDIFillVertex* subpathStart;
  PDIFillVertex* contourNext;
  PDIFillVertex* contourPrevious;
  PDIFillVertex* listNext;  // sorted by y
  PDIFillVertex* listPrevious;
  int32_t tag;      // 1 first point of a subpath, 2 following point
  int32_t polygon;  // 0 shape, 1 clip work polygon
  PDIFillEdge* edge;  // active edge of the segment from the contour previous
};

// One active edge, from the small-record pool.
struct PDIFillEdge {
  int32_t poolMark;  // 0 while the record is live: the pool reads this word
  int32_t step;      // floor(dx / dy)
  int32_t stepPlusOne;
  int32_t dx, dy;    // lower vertex minus upper vertex
  int32_t decision;
  int32_t decrement;  // q dy - dx, after a step of q
  int32_t increment;  // (q + 1) dy - dx, after a step of q + 1
  int32_t endX, endY;
  int32_t slope;  // dx / dy, 24.8
  int32_t carry;  // touch rule: the next row starts one pixel further
  int32_t left, right;
  int32_t firstLeft, firstRight;  // touch rule: bounds after the first row
  int8_t direction;  // 0 up (winding -1), 1 down (+1), 2 flat
  int8_t kind;       // 0 still, 1 moves right going down, 2 moves left
  int8_t state;      // 0 active, 1 set up on this row, 2 ends on this row
  int8_t polygon;    // 0 shape, 1 clip
  int32_t role;      // 0 inside both sides, 1 span starts, 2 span ends, 3 outside both
  PDIFillEdge* tableNext;
  PDIFillEdge* tablePrevious;
  PDIFillEdge* polyNext;
  PDIFillEdge* polyPrevious;
};
static_assert(sizeof(PDIFillEdge) <= PDI_SMALL_RECORD_SIZE, "edges live in the small-record pool");
static_assert(offsetof(PDIFillEdge, poolMark) == PDI_SMALL_RECORD_MARKER, "the pool's marker word");

// A vertical stack of spans whose ends move by one or two adjacent steps per
// row; flushed as one trapezoid run, one rectangle, or spans.
struct PDISpanRun {
  PDISpanRun* next;
  PDISpanRun* previous;
  uint8_t* leftSteps;  // 64-byte node: bit set where the left end took its alternative step
  int32_t leftWrite;   // byte position
  uint8_t* rightSteps;
  int32_t rightWrite;
  int32_t bitIndex;  // next bit in the current byte, least significant first
  int32_t leftStart, leftNow, leftStep, leftAlternative, leftState;
  int32_t rightStart, rightNow, rightStep, rightAlternative, rightState;
  int32_t rows;
  int32_t firstRow, lastRow;
};

// The sweep's table of active edges and the span merger's ring.
struct PDIEdgeTable {
  int32_t row;
  PDIFillEdge* firstEdge;
  PDIFillEdge* lastEdge;
  PDIFillEdge* firstShapeEdge;
  PDIFillEdge* lastShapeEdge;
  PDIFillEdge* firstClipEdge;
  PDIFillEdge* lastClipEdge;
  PDISpanRun* runCursor;
  PDISpanRun* lastRun;
  int32_t edgeCount;
};

// A trapezoid with horizontal top and bottom, 24.8, in this order.
struct PDITrapezoid {
  int32_t topLeft, topRight, top;
  int32_t bottomRight, bottomLeft, bottom;
};

// Touch-rule stepping of a trapezoid's two sides.
struct PDITrapezoidStepping {
  int32_t leftStep, rightStep;
  int32_t left;  // current left pixel
  int32_t topRow;
  int32_t right;  // current right pixel
  int32_t topLeftPixel, topRightPixel, bottomLeftPixel;
  int32_t rowCount;
  int32_t bottomPixel;  // the larger bottom pixel
  int32_t leftDecision, rightDecision;
  int32_t leftDecrement, rightDecrement;
  int32_t leftIncrement, rightIncrement;
};

constexpr int32_t PDI_RUN_MAX_ROWS = 505;
constexpr int32_t PDI_PAIR_LIMIT = 20;

// Span runs.
int32_t PDIFillEmitSpans(PDIState* state, int32_t x0, int32_t y, int32_t x1, PDIEdgeTable* table);
PDISpanRun* PDISpanRunNew(PDIState* state, int32_t x0, int32_t y, int32_t x1, PDISpanRun* after);
int32_t PDISpanRunFlush(PDIState* state, PDISpanRun* run);
void PDISpanRunFree(PDISpanRun* run);

// Shape tests and small figures.
int32_t PDIPathTerm(PDIState* state);
int32_t PDIEdgeRegionCode(float x0, float y0, float x1, float y1, const PDIPolyPoint* start,
                          const PDIPolyPoint* end, int32_t startCode, int32_t endCode, int32_t* winding);
int32_t PDIPolyIsRect(const PDIPoly* poly);
int32_t PDIPolyIsSegment(const PDIPoly* poly);
int32_t PDIPolyIsTriangle(const PDIPoly* poly);
int32_t PDIPolyIsQuad(PDIState* state, PDIPoly* poly);
int32_t PDIFillTrapezoid(PDIState* state, const PDIPoly* poly);
int32_t PDIFillTriangle(PDIState* state, const PDIPoly* poly);
int32_t PDIFillQuad(PDIState* state, const PDIPoly* poly);
void PDITrapezoidSetup(PDITrapezoidStepping* out, const PDITrapezoid* t);
int32_t PDITrapezoidFill(PDIState* state, const PDITrapezoid* t, PDIEdgeTable* table);

// The general filler.
int32_t PDIFillPath(PDIState* state, PDIPoly* poly, PDIClip* clip, int32_t rule, int32_t pixelRule);
PDIEdgeTable* PDIEdgeTableCreate(PMContext* memory);
int32_t PDIEdgeTableFree(PDIState* state, PDIEdgeTable** table);
int32_t PDIEdgeInsert(PDIFillEdge* edge, PDIEdgeTable* table);
int32_t PDIEdgeRemove(PDIFillEdge* edge, PDIEdgeTable* table);
void PDIEdgeResort(PDIEdgeTable* table);
void PDIWindingCount(PDIEdgeTable* table, const PDIClip* clip, int32_t rule);
int32_t PDIFillRowWindow(PDIState* state, PDIEdgeTable* table, int32_t x0, int32_t x1);
int32_t PDIFillScanline(PDIState* state, PDIEdgeTable* table, PDIClip* clip);
int32_t PDIFillNextRow(PDIState* state, PDIEdgeTable* table, PDIClip* clip, int32_t rule, int32_t pixelRule);
int32_t PDIFillVertexRow(PDIState* state, PDIEdgeTable* table, PDIClip* clip, PDIFillVertex** cursor,
                         int32_t rule, int32_t pixelRule);
void PDIEdgeSetup(PDIFillEdge* edge, const PDIFillVertex* upper, const PDIFillVertex* lower, int32_t pixelRule);
int32_t PDIEdgesKeepOrder(const PDIEdgeTable* table, int32_t pixelRule, int32_t endRow);
int32_t PDIEdgesPairUp(PDIEdgeTable* table, const PDIClip* clip, int32_t pixelRule, int32_t endRow,
                       int32_t* pairCount, int32_t* otherCount, PDIFillEdge* left[PDI_PAIR_LIMIT],
                       PDIFillEdge* right[PDI_PAIR_LIMIT], PDIFillEdge* other[PDI_PAIR_LIMIT]);
void PDIEdgeSkipRows(PDIState* state, PDIFillEdge* edge, int32_t pixelRule, int32_t fromRow, int32_t toRow);
int32_t PDIFillOnePairRows(PDIState* state, PDIEdgeTable* table, int32_t pixelRule, int32_t endRow,
                           PDIFillEdge* left, PDIFillEdge* right);
int32_t PDIFillPairRows(PDIState* state, PDIEdgeTable* table, int32_t pixelRule, int32_t endRow, int32_t pairs,
                        PDIFillEdge* const* left, PDIFillEdge* const* right);
void PDIVertexInsert(PDIFillVertex* vertex, PDIFillVertex** head, PDIFillVertex* hint);
