// One graphics job for the benchmarks: a memory context on its own heap and a
// started state, torn down in the order a real job ends.
#pragma once

#include "core/dl/dl.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

struct PDIBenchJob {
  PMContext ctx;
  PDIState* state;
  PDIBenchJob() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x100000, 0);
    PMContextSetup(&ctx);
    state = PDICreateState(&ctx);
    state->contextKind = 6;
    PDIGStateInit(state);
    PDIRprolog(state, 100, 0, nullptr);
  }
  ~PDIBenchJob() {
    if (state->device.device) CoreRefRelease(state->device.device);
    state->device.device = nullptr;
    PDIRepilog(state);
    PDIGStateTerm(state);
    PDIDestroyState(state);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  PDIBenchJob(const PDIBenchJob&) = delete;
  PDIBenchJob& operator=(const PDIBenchJob&) = delete;
};

// The page's clip, and a path around the whole page of w x h device pixels.
inline void PDIBenchPagePath(PDIState* s, int32_t w, int32_t h) {
  PDIRinitclip(s);
  PDIRnewpath(s);
  PDIRmovetods(s, 0, 0);
  PDIRlinetods(s, float(w), 0);
  PDIRlinetods(s, float(w), float(h));
  PDIRlinetods(s, 0, float(h));
  PDIRclosepath(s);
}
