// The colour data record: every object colour management builds for one
// configuration of a colour context, keyed by the context's conversion key.
// It is also the halftone object of DLSetHalftone: band renderers reach the
// per-colorant screens through RMDataKindObjects with kind 9.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct CSSpace;
struct RMSpaceInstance;
struct PDIState;

struct RMData {
  CoreRefObject header;  // destroy unlinks the record, releases its objects and frees it
  RMData* next;          // ring of the records of one family of contexts
  uint8_t key[23];       // conversion key of the context when the record was completed
  DLColorFormat colorFormat;  // page colour format; its components give the per-colorant count
  int32_t objectType;
  int32_t classA;
  RMSpaceInstance* space[4];        // kinds 1 to 4 (1 and 2 only when their handler entry is active)
  RMSpaceInstance* firstTable;      // kind 6
  RMSpaceInstance* secondTable;     // kind 7
  RMSpaceInstance* colorantTables[4];  // kind 8, per colorant
  RMSpaceInstance* screens[4];      // kind 9, per colorant
  PDIState* owner;
};

// The space description of a colour-space conversion (kinds 1 to 4): the
// identity of its first colour table and the eight colour tables, forward
// for ICC intents 0 to 3, then reverse for intents 0 to 3.
struct RMSpaceDesc {
  uint8_t identity[16];
  int32_t tablesKind;  // 1 = colour tables
  CSSpace** tables;    // eight slots; a record may serve several slots
};

struct RMConversion;
typedef int32_t (*RMConversionReclaimProc)(RMConversion* conversion);
typedef void (*RMConversionReleaseProc)(RMConversion* conversion);

// The conversion object that RMDataKindObjects hands out; for kind 9 the first
// word of its description is the colorant's DLScreen (or null).
struct RMConversion {
  CoreRefObject header;
  int32_t colorant;
  uint32_t dataFlags;  // bit 1: the data is borrowed and never freed here
  void* data;
  RMConversionReclaimProc reclaim;  // kinds 1 to 4: drops one cache of sampled tables
  RMConversionReleaseProc release;  // frees what the conversion built
  uint8_t identity[16];
  int32_t engineId;
  union {
    DLScreen* screen;   // kind 9
    void* table;        // kinds 6 to 8
    RMSpaceDesc space;  // kinds 1 to 4 (the spaceRef handed out)
  } description;
};

// Objects of one kind, in colorant order: 0, 2 (bad argument) or 7 (an object
// is missing). For kind 9, *count is the format's component count.
int32_t RMDataKindObjects(RMData* data, int32_t kind, int32_t* count, int32_t* tableSize, void* objects[]);
