// The colour-converter filter device: converts every colour and image of a
// transparency page's list into the device colour space (through the page's
// blend space) and hands the drawing to the band renderer behind it.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

struct DLColCvt {
  DLDevice device;           // type 8; the current source space is device.colorSpace
  DLDevice* downstream;      // one reference
  DLColorSpace* targetSpace; // one reference
  DLColorSpace* blendSpace;  // one reference, or null
  RMData* halftone;          // one reference, or null; the colour data of every conversion
  int32_t objectType;
  int32_t screenCount;
  DLScreen* screens[4];
  // The device rows the downstream draws (bandRows 0: every row): images
  // are converted only where they meet them.
  int32_t bandTop, bandRows;
};

// Takes over the three references; when downstream or targetSpace is null or
// memory runs out all three are released and the result is null.
DLDevice* DLColCvtCreate(PDIState* owner, PMContext* memory, DLDevice* downstream, DLColorSpace* targetSpace,
                         DLColorSpace* blendSpace);

// Limits the conversion of images to the device rows top..top+rows-1, the
// rows of the band the downstream renders.
void DLColCvtSetBandRows(DLDevice* colourConverter, int32_t top, int32_t rows);

// Filter pattern shared by the filter devices: the three settings reach the
// downstream only when they change its recorded state.
DLStatus DLFilterSetROP(DLDevice* downstream, uint8_t rop);
DLStatus DLFilterSetPaintMode(DLDevice* downstream, int32_t mode);
DLStatus DLFilterSetParams(DLDevice* downstream, int32_t p0, int32_t p1, int32_t p2);
