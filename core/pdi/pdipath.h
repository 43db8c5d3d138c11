// Path storage and the construction operators (device space, user space and
// half-pixel forms), bounds and the segment iterator.
#pragma once

#include "core/state/pdistate.h"

// Tags: low bits give the segment kind; 0x20 marks a close.
constexpr uint8_t PDI_TAG_MOVE = 1;
constexpr uint8_t PDI_TAG_LINE = 2;
constexpr uint8_t PDI_TAG_CURVE = 3;
constexpr uint8_t PDI_TAG_CLOSE = 0x22;
constexpr uint8_t PDI_FLAG_NOT_STROKED = 0x10;
constexpr uint8_t PDI_FLAG_RETURN = 0x40;
constexpr uint8_t PDI_FLAG_ARC_START = 0x80;

// What the fillers, the flattener and the iterator read; used as a cursor by
// PDIPathNextSegment.
struct PDIPathView {
  PDIPathPoint* first;
  PDIPathPoint* end;
  uint8_t* firstTag;
  int32_t pathId;
  int32_t pathFlags;
};

PDIStatus PDIRinitPath(PDIState* state);
PDIStatus PDIPathStorageInit(PDIState* state, int32_t capacity);
void PDIPathStorageFree(PDIState* state, const PDIPathView* view);
void PDIPathStorageTerm(PDIState* state);
PDIStatus PDIPathStorageGrow(PDIState* state, int32_t least);
int32_t PDIPathStorageShrink(PDIState* state, int32_t level);
int PDIPathReclaim(void* state);
PDIPathSaveRecord* PDIPathSave(PDIState* state);
// Restores the cursors, and the clip list when the record holds one (the
// record's field is cleared: the list is the state's again).
void PDIPathRestore(PDIState* state, PDIPathSaveRecord* record);

void PDIRnewpath(PDIState* state);
void PDISetPathFlags(PDIState* state, uint8_t flags);
uint8_t PDIGetPathFlags(PDIState* state);
void PDIMarkPath(PDIState* state, int32_t bits);
void PDIGetPath(PDIState* state, PDIPathView* out);
void PDIRcurrentpointds(PDIState* state, float* x, float* y);

PDIStatus PDIRmovetods(PDIState* state, float x, float y);
PDIStatus PDIRlinetods(PDIState* state, float x, float y);
PDIStatus PDIRrlinetods(PDIState* state, float dx, float dy);
PDIStatus PDIRcurvetods(PDIState* state, float x1, float y1, float x2, float y2, float x3, float y3);
PDIStatus PDIRquadcurvetods(PDIState* state, float qx, float qy, float x, float y);
PDIStatus PDIRclosepath(PDIState* state);
PDIStatus PDIRmoveto(PDIState* state, float x, float y);
PDIStatus PDIRlineto(PDIState* state, float x, float y);
PDIStatus PDIRcurveto(PDIState* state, float x1, float y1, float x2, float y2, float x3, float y3);
PDIStatus PDIRmovetoHalfPixel(PDIState* state, float x, float y);
PDIStatus PDIRlinetoHalfPixel(PDIState* state, float x, float y);
PDIStatus PDIRcurvetoHalfPixel(PDIState* state, float x1, float y1, float x2, float y2, float x3, float y3);
PDIStatus PDIAddPolygon(PDIState* state, const PDIPathPoint* points, int32_t count);
PDIStatus PDIRellipse(PDIState* state, float cx, float cy, float rx, float ry);
PDIStatus PDIRarc(PDIState* state, float cx, float cy, float r, float a1, float a2);
PDIStatus PDIRarcn(PDIState* state, float cx, float cy, float r, float a1, float a2);
void PDIPathBounds(PDIState* state, PDIPathPoint* min, PDIPathPoint* max, int32_t* count, int32_t includeFinalMove);
PDIStatus PDITransformBox(PDIState* state, int32_t direction, PDIPathPoint* min, PDIPathPoint* max);
// 0 at the end; else the tag (32 for any close) with its 1 or 3 points.
int32_t PDIPathNextSegment(PDIPathView* cursor, int32_t* tag, PDIPathPoint* points);
