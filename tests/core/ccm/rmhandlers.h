// The fake host that answers the colour-data requests and counts every
// call, and handlers that serve kinds 1 to 4 and 9 the way the built-in ones
// do, over test data of their own.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/ccm/rmutil.h"

using Bytes = std::vector<uint8_t>;

// Format words used by the tests.
DLColorFormat Format(int32_t bits, int32_t comps, bool additive);

// What the fake host answers for one kind.
struct HostAnswer {
  Bytes data;          // profile bytes, or the threshold set's cells
  uint32_t flags = 2;  // 2 allocated (freed on op 3), 4 lent
  bool zeroIdentity = false;
  // Kind 9: the arrays (width, height, cells), in host form.
  std::vector<RMHostThresholdEntry> screens;
};

struct FakeHost {
  std::map<int32_t, HostAnswer> answers;
  int32_t fail = 0;                     // result of op 2 when nonzero
  std::map<int32_t, int32_t> supplied;  // per kind: data handed out
  std::map<int32_t, int32_t> freed;     // per kind: op-3 give-backs of supplied data
  int32_t op2Calls = 0, op3Calls = 0, batchSize = 0;
  int32_t outstanding = 0;  // allocated blocks not yet given back
  static int32_t Callback(void* host, void* set, int32_t op);
};

// Test handlers (kinds 1 to 4, and kind 9) and their op-8 counter.
int32_t TestSpaceHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra);
int32_t TestScreenHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra);
extern int32_t gTestBuildCalls;
// Profile the test handlers resolve kind 4 to (by model), set by the tests.
extern std::map<int32_t, Bytes>* gTestDeviceProfiles;
// Threshold set (own form) the test handlers resolve kind 9 to.
extern RMThresholdSet* gTestScreens;

// A context initialised for a job: lists A = kinds, B = present, C = active.
RMInfo* MakeContext(PDIState* owner, FakeHost* host, std::vector<int32_t> kinds, std::vector<int32_t> present,
                    std::vector<int32_t> active, int32_t* rcOut = nullptr);

// The built-in table record of codes 40 to 42, as the test handlers supply it.
const void* TestTableRecord(int32_t code);

