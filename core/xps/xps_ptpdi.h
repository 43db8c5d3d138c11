// The graphics-layer operators the page setup calls that the graphics layer's
// own headers do not declare yet (device setup, colour, stroke and clip). The
// names and arguments are the graphics layer's; this header goes once its
// headers carry them.
#pragma once

#include <cstdint>

#include "core/pdi/pdistate.h"

typedef int32_t (*PDIFrameDeviceFiller)(PDIState* state, PDIFrameCallbacks* table);

void PDISetResolution(PDIState* state, float x, float y);
int32_t PDIframedevice(PDIState* state, PDIFrameDeviceFiller filler);
int32_t PDIdimensions(PDIState* state, int32_t width, int32_t height, DLColorFormat format, const PDIMatrix* matrix,
                      void* buffer);
int32_t PDICreateDevice(PDIState* state);
int32_t PDIRsetCA(PDIState* state, float alpha);
int32_t PDIRsetColor(PDIState* state, const uint8_t* components, int32_t flag);
int32_t PDIRstroke(PDIState* state);
int32_t PDIRclip(PDIState* state);
int32_t PDIRinitclip(PDIState* state);
