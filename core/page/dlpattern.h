// The pattern device: folds everything drawn in device space into one repeat
// cell of a brush tile and hands the folded drawing to the tile's own device
// (a recorder of the tile's size). It notes whether the content used any
// transparency, which decides how it answers format queries.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

struct DLPattern {
  DLDevice device;          // type 5; the current colour space is device.colorSpace
  DLBrushTile* tile;        // not counted: the brush code owns it and outlives the device
  int32_t colourTile;       // 0 refuses colour operations with 15
  int32_t noFormat;         // created without a colour format
  int32_t transparencyUsed;
  int32_t rampOn;           // the last colour set was a ramp
  int32_t rampX, rampY;     // ramp origin in device space
  uint8_t rampBase[4];
  int32_t rampDx[4], rampDy[4];
};

// colorFormat DL_FORMAT_NONE when transparency is on, else the tile's format.
// Null when memory runs out or there is no tile.
DLDevice* DLPatternCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, DLBrushTile* tile);

// Components a ramp carries on this device: those of its colour format, or
// without one those of the current colour space (1 when there is none); at
// most four.
int32_t DLPatternRampComponents(const DLPattern* pattern);
