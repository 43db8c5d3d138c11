// Built-in colour handlers and data: the handlers of the colour-space kinds
// (1 to 4) and of the halftone screens (kind 9), the seven built-in profiles,
// the default profile of each device colour-space code, the 57 keyed records
// that give a device profile and a screen set per object type, bit depth and
// colour model, and the resolution of a request from these tables.
#pragma once

#include <cstdint>

#include "core/ccm/rmutil.h"
#include "resources/ccm/ccmdata.h"

// ---------------------------------------------------------------------------
// Handlers

// RMColorSpaceHandler for kinds 1 to 4, RMScreenHandler for kind 9, else null.
RMHandler RMDefaultHandlerGet(int32_t kind);
int32_t RMColorSpaceHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra);
int32_t RMScreenHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra);

// ---------------------------------------------------------------------------
// Tables

// One built-in profile: embedded bytes and the name a named request gets.
using RMBuiltinProfile = RMBuiltinBlob;

// Profile n (1 to 7), or null.
const RMBuiltinProfile* RMBuiltinProfileGet(int32_t n);

// Default profile of a (kind, code); null profile: none (scRGB).
struct RMDefaultRow {
  int32_t kind;
  int32_t code;
  const RMBuiltinProfile* profile;
};

// A keyed record: the key pattern, then what it supplies.
struct RMBuiltinRecord {
  uint8_t key[23];
  const RMThresholdSet* screens;  // kind 9
  const void* tables[3];          // kinds 8, 7 and 6 (null in every built-in record)
  const RMBuiltinProfile* profile;  // kind 4
};

// The nine default rows and the 57 keyed records, in search order.
const RMDefaultRow* RMBuiltinDefaultRows(int32_t* count);
const RMBuiltinRecord* RMBuiltinRecords(int32_t* count);
// Screen set of object group 0 ({1}), 1 ({2, 4, 5}) or 2 ({3, 6}); null else.
const RMThresholdSet* RMBuiltinScreenSet(int32_t group);

// Built-in table records of codes 40 (linear grey), 41 (sRGB) and 42 (scRGB):
// the synthetic identity {255, code, 0, zeros}, then the int32 1.
struct RMBuiltinTableRecord {
  uint8_t identity[16];
  int32_t one;
  int32_t reserved[3];
};
static_assert(sizeof(RMBuiltinTableRecord) == 32);
const RMBuiltinTableRecord* RMBuiltinTableGet(int32_t code);
// True for the table record of code 40, 41 or 42, and for code 18 without data.
bool RMIsBuiltinTable(int32_t code, const void* data);
// Codes 41 and 42 (and 18 with data): the table record becomes the data.
int32_t RMBuiltinTableAttach(RMResourceRequest* request);

// ---------------------------------------------------------------------------
// Resolution

// 1 with the first record whose pattern covers the key, else 6.
int32_t RMKeyFind(const uint8_t* key, const RMBuiltinRecord* records, int32_t count, const RMBuiltinRecord** out);
// 1 with the first row of the request's kind (1 to 4) and code, else 6.
int32_t RMDefaultRowFind(const RMResourceRequest* request, const RMDefaultRow* rows, int32_t count,
                         const RMDefaultRow** out);
// Store modes: 1 the profile's bytes by pointer, 2 a copy of its name.
int32_t RMResourceResolve(RMResourceRequest* request, int32_t storeMode, const RMDefaultRow* rows, int32_t rowCount,
                          const RMBuiltinRecord* records, int32_t recordCount, PDIState* owner);
// Handler op 4: RMResourceResolve over the built-in tables, by pointer.
int32_t RMBuiltinResourceResolve(RMResourceRequest* request, PDIState* owner);
