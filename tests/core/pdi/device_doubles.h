// Host stand-ins of the device tests: a frame filler, a colour-space request
// callback that answers with spaces of chosen formats, and a device-created
// callback that records its calls.
#pragma once

#include <vector>

#include "core/pdi/pdidevice.h"

namespace devtest {

// What the host stand-ins were asked and what they answer.
struct Host {
  // Frame filler.
  int32_t fillerAnswer = 1;
  int32_t (*endPage)(PDIState*, int32_t) = nullptr;
  int32_t (*pageSize)(int32_t, int32_t, int32_t, int32_t, void*, int32_t, int32_t) = nullptr;
  int fillerCalls = 0;
  // Colour-space request: formats of the fill, blend and page spaces
  // (DL_FORMAT_NONE: leave that reference empty) and the answer.
  DLColorFormat formats[3] = {DL_FORMAT_NONE, DL_FORMAT_NONE, DL_FORMAT_NONE};
  int32_t requestAnswer = 0;
  std::vector<int32_t> requestBits;
  DLColorSpace* handedOut[3] = {nullptr, nullptr, nullptr};
  // Device-created callback.
  int32_t createdAnswer = 0;
  std::vector<int32_t> createdFlags;
};

// Installs the host record and the two callbacks in the state.
void Install(PDIState* state, Host* host);
int32_t Filler(PDIState* state, PDIFrameCallbacks* callbacks);
// A counted colour space of the given format on the state's memory context.
DLColorSpace* MakeSpace(PMContext* memory, DLColorFormat format);

}  // namespace devtest
