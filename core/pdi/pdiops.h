// Operators on the current path: fill under either winding rule, narrow the
// clip, reset, save and restore the clip, bounding boxes, path save and
// restore around nested drawing, and the solid colour.
#pragma once

#include <cstdint>

#include "core/pdi/pdipath.h"
#include "core/state/pdistate.h"

// More clips than this on the list refuse a further save.
constexpr int32_t PDI_CLIP_SAVE_LIMIT = 51;

PDIStatus PDIRfill(PDIState* state);
PDIStatus PDIReofill(PDIState* state);
// Strokes the current path with the line state through the clip, then starts
// a new path; a failing stroke keeps the path.
PDIStatus PDIRstroke(PDIState* state);
// The stroker's polygon callback: fills one outline through the clip in force.
PDIStatus PDIRstrokeFillCallback(PDIState* state, const PDIPathPoint* points, int32_t count);

PDIStatus PDIRclip(PDIState* state);
PDIStatus PDIReoclip(PDIState* state);
PDIStatus PDIRinitclip(PDIState* state);
PDIStatus PDIRclipsave(PDIState* state);
PDIStatus PDIRcliprestore(PDIState* state, const PDIPathSaveRecord* record);

PDIStatus PDIRclipbboxds(PDIState* state, float* x0, float* y0, float* x1, float* y1);
PDIStatus PDIRclipbbox(PDIState* state, float* x0, float* y0, float* x1, float* y1);
PDIStatus PDIRpathbbox(PDIState* state, float* x0, float* y0, float* x1, float* y1, int32_t preferPath);

// PDIPathSave and PDIPathRestore are declared with the path storage.
void PDIPathRestoreKeepClip(PDIState* state, PDIPathSaveRecord* record);

// One byte per component of the current colour format (at most 16).
PDIStatus PDIRsetColor(PDIState* state, const uint8_t* colour, int32_t releasePattern);
