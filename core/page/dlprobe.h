// Probe devices: they stand in for the page when the graphics layer draws to
// learn something about the geometry it produces, and render nothing.
//
// The insideness device tests every filled rectangle, span and trapezoid run
// against one device point and raises the owner's interrupt at a hit. The
// hatch device samples the drawing along horizontal hatch lines `spacing`
// rows apart and records, for every sampled row, the extent drawn on it.
//
// Both are created bare: the point, anyHit, spacing, capacity, record array
// and target are set by whoever uses them, and the hit flag and records are
// read directly from the records below.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct DLInsideness {
  DLDevice device;  // type 6
  int32_t pointX;   // device point under test
  int32_t pointY;
  int32_t anyHit;   // nonzero: every fill counts as a hit, wherever it lies
  int32_t hit;      // 1 from the first hit on; never cleared
};

// One sampled row: columns x0 .. x1 (inclusive) were drawn on row y; offset
// is where the hatch line lies relative to the row, in rows (-0.5, 0.5].
struct DLHatchRecord {
  int32_t y;
  int32_t x0;
  int32_t x1;
  float offset;
};
static_assert(sizeof(DLHatchRecord) == 16);

struct DLHatch {
  DLDevice device;  // type 7
  int32_t width;    // device area as the output-device set-up gives it
  int32_t height;
  // Device that colour, pattern, ROP and paint-mode settings are forwarded
  // to; not counted (the user keeps it alive); null drops them.
  DLDevice* target;
  float spacing;               // rows between hatch lines; 0: nothing is recorded
  int32_t capacity;            // records that may still be added
  DLHatchRecord* records;      // from the device's memory context; freed with the device
  DLHatchRecord* recordsEnd;   // one past the last record written
};

// Null when memory runs out. The owner (a PDIState) receives PDISetInterrupt
// at every fill once a hit was found.
DLDevice* DLInsidenessCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory);
DLDevice* DLHatchCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, int32_t width,
                        int32_t height);

// The slots both devices share: settings answer 0, objects handed over are
// released, queries answer 13, DLReserved and DLSetParams 28, groups draw
// into the device itself; fills are left to each device.
DLDeviceSlots DLProbeBaseSlots();
