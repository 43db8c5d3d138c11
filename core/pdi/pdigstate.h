// Creation, per-job start and end, and the graphics state proper.
#pragma once

#include "core/state/pdistate.h"

PDIState* PDICreateState(PMContext* memory);
void PDIDestroyState(PDIState* state);
void PDIGStateInit(PDIState* state);
void PDIGStateTerm(PDIState* state);
void PDIRinitgraphics(PDIState* state);
PDIStatus PDIRprolog(PDIState* state, int32_t initialCapacity, int32_t options, PDIDeviceCreatedProc callback);
void PDIRepilog(PDIState* state);
// The layer's reclaim handlers in the state's memory context (the path storage's).
void PDIRegisterReclaimHandlers(PDIState* state);
void PDIUnregisterReclaimHandlers(PDIState* state);
DLDevice* PDIGetPageDevice(PDIState* state);
void PDISetPageDevice(PDIState* state, DLDevice* device);
PDIStatus PDIRsetdash(PDIState* state, float phase, int32_t count, const PDIDashEntry* entries, int32_t flag);

struct PDIDashView {
  float phase;
  int32_t count;
  float length;
  int32_t flag;
  const PDIDashEntry* entries;
};
void PDIRcurrentdash(PDIState* state, PDIDashView* out);
void PDIRsetPixelRule(PDIState* state, int32_t rule);
int32_t PDIRcurrentPixelRule(PDIState* state);
void PDISetScanAdjust(PDIState* state, int32_t first, int32_t second);
