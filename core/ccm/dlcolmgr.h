// The display-list colour manager: the display-list colour-space object, the
// small queries on it, and the converters that move sample runs and linear
// ramps between display-list colour spaces through colour management.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;
struct RMData;
struct RMSpaceInstance;
struct RMColorSpec;

// Roles of a display-list colour space.
enum : int32_t {
  DL_SPACE_SOURCE = 1,
  DL_SPACE_SINGLE = 2,  // code 1
  DL_SPACE_THREE = 4,   // code 6
  DL_SPACE_BLEND = 8,
  DL_SPACE_DEVICE = 32,
};

// One conversion for DLColMgrTransformRun.
struct DLColorConversion {
  DLColorSpace* source;  // space of the input samples
  DLColorSpace* target;  // space of the output samples
  int32_t ready;         // nonzero once filled
  RMData* colour;        // the page's colour data; its blend and device instances stand in for targets 8 and 32
};

// A new colour space (reference count 1, memory class 8) that takes over the
// caller's reference to `reference`; null for a context that is not of kind
// 6, an unknown type, a code outside 0-65534 or no memory. Types 2 and 4 force
// codes 1 and 6. file and line name the caller's allocation (null: here).
DLColorSpace* DLColMgrCreateColorSpace(PDIState* context, int32_t type, DLColorFormat format, int32_t code,
                                       RMSpaceInstance* reference, const char* file = nullptr, int32_t line = 0);
// The destroy: releases the instance and frees the object.
void DLColMgrDestroyColorSpace(void* space, void* = nullptr, void* = nullptr, void* = nullptr);

// model = components (+8 when subtractive), components 1-16, bytes per
// component 1 or 2; each written when asked. 16 for a null space.
DLStatus DLColMgrFormatInfo(const DLColorSpace* space, int32_t* model, int32_t* components,
                            int32_t* bytesPerComponent);
// same: no conversion is needed between a and b; wider: a's pixels take at
// least as many bytes as b's. 16 when either is null.
DLStatus DLColMgrCompareSpaces(const DLColorSpace* a, const DLColorSpace* b, int32_t* same, int32_t* wider);
// Holder update: keeps an equal space in the slot; otherwise releases the old
// one and stores the new one with a reference of its own. Without a new space
// the slot is released and cleared.
void DLColMgrSetSpaceRef(DLColorSpace** slot, DLColorSpace* newSpace);
// Describes a display-list colour space to colour management.
void DLColMgrDescribeSpace(RMColorSpec* spec, const DLColorSpace* space);

// count pixels through colour management.
DLStatus DLColMgrTransformRun(int32_t count, const void* input, void* output, const DLColorConversion* conversion);
// Same-space depth change between 8 and 16 bits per component.
DLStatus DLColMgrConvertDepth(int32_t count, const void* input, void* output, const DLColorSpace* source,
                              const DLColorSpace* target);
// The general entry for sample runs; colour is the colour data (the halftone
// object of the object type being converted).
DLStatus DLColMgrConvertRun(PDIState* context, DLColorSpace* source, DLColorSpace* target, RMData* colour,
                            const void* input, void* output, int32_t count);
// A linear ramp (16.16 start and per-pixel increment per source component)
// as count pixels of the target space. 64-bit values: a 16-bit component
// above 32767 times 65536 does not fit 32 bits. 16-bit targets span 0..65535.
DLStatus DLColMgrConvertGradientRun(PDIState* context, DLColorSpace* source, DLColorSpace* target, RMData* colour,
                                    const int64_t* starts, const int64_t* increments, int32_t count, void* output);
