// The Canvas element: a group of drawing elements under one render transform,
// clip, opacity and opacity mask. On a page (or in a drawing Canvas) it draws
// each child as it ends; in a dictionary, a visual brush or a deferred Canvas
// it queues its children and replays them each time it is drawn.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_elementtypes.h"
#include "core/xps/page/xps_resource.h"

// Drawable states.
enum : int32_t {
  XPS_CANVAS_DEFERRED = 0,
  XPS_CANVAS_PENDING = 1,   // to be initialised
  XPS_CANVAS_DRAWING = 2,
  XPS_CANVAS_CLIPPED = 3,   // everything clipped away
};

// Deferred Canvases nest at most this deep.
constexpr int32_t XPS_CANVAS_MAX_DEFERRED_DEPTH = 256;

// Attributes 0 to 8 of a Canvas: owned by a deferred drawable, borrowed from
// the record by one that draws directly.
struct XPSCanvasAttributes {
  XPSMtrix* renderTransform;
  XPSPathFigure* clip;
  double opacity;
  XPSBrush* opacityMask;
  char* name;
  int32_t edgeMode;
  char* navigateUri;
  char* lang;
  char* key;
};

// What initialisation changed, so that finishing undoes exactly that.
struct XPSCanvasSavedState {
  PDIMatrix ctm;
  PDIMatrix inverseCtm;
  int32_t groupBegun;
  float previousAlpha;  // -1: not changed
  DLOpacityMask** masks;
  int32_t maskCount;  // -1: the list was not saved
  int32_t bitMaskPushed;
  int32_t transformApplied;
  int32_t clipPushed;
};

struct XPSCanvasChunk {
  XPSCanvasChunk* next;
  int32_t count;
  XPSDrawable* slots[16];
};

struct XPSCanvasDrawable {
  XPSDrawable drawable;
  int32_t state;
  XPSCanvasChunk* first;
  XPSCanvasChunk* last;
  XPSCanvasAttributes attributes;  // deferred: the copy (taken once)
  XPSCanvasSavedState saved;       // drawing directly
  int32_t attributesTaken;
  int32_t deferredDepth;  // deferred Canvases around this one, itself included
};

int32_t XPSCanvasStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSCanvasAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSCanvasEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSCanvasValidateElementData(XPSElementRecord* record);
int32_t XPSCanvasTakeAttributes(XPSCanvasDrawable* drawable, XPSElementRecord* record);
void XPSCanvasReleaseAttributes(XPSCanvasAttributes* attributes);
int32_t XPSCanvasInitializeDrawing(PDIState* state, XPSJob* job, const XPSCanvasAttributes* attributes,
                                   XPSCanvasSavedState* saved);
int32_t XPSCanvasFinishDrawing(XPSJob* job, const XPSCanvasAttributes* attributes, XPSCanvasSavedState* saved);
int32_t XPSCanvasInitializeNested(XPSParser* parser, ParseStackEntry* entry);
int32_t XPSCanvasDraw(XPSDrawable* drawable, XPSJob* job, PDIState* state);
void XPSCanvasDestroy(void* object, void*, void*, void*);
int32_t XPSCanvasQueueChild(PMContext* memory, XPSCanvasChunk** last, XPSCanvasChunk** first, XPSDrawable* child);
int32_t XPSCanvas_RenderTransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSCanvas_ClipAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSCanvas_OpacityMaskAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
