// The colour data record as the display list and the band renderers see it:
// the halftone object of DLSetHalftone. Only the leading fields are declared
// here; the colour-management core completes the record.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct RMData {
  CoreRefObject header;  // destroy unlinks the record, releases its objects and frees it
  RMData* next;          // ring of the records of one family of contexts
  uint8_t key[23];       // conversion key of the context when the record was completed
  DLColorFormat colorFormat;  // page colour format; its components give the per-colorant count
  int32_t objectType;
  // ... completed by the colour-management core.
};

// The conversion object that RMDataKindObjects hands out; for kind 9 the first
// word of its description is the colorant's DLScreen (or null).
struct RMConversion {
  CoreRefObject header;
  int32_t colorant;
  uint32_t dataFlags;
  void* data;
  void* reclaim;
  void* release;
  uint8_t identity[16];
  int32_t engineId;
  union {
    DLScreen* screen;  // kind 9
    void* table;       // kinds 6 to 8
  } description;
  // ... completed by the colour-management core.
};

// Objects of one kind, in colorant order: 0, 2 (bad argument) or 7 (an object
// is missing). For kind 9, *count is the format's component count.
int32_t RMDataKindObjects(RMData* data, int32_t kind, int32_t* count, int32_t* tableSize, void* objects[]);
