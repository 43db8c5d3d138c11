/*
 * Plays the host for the device tests. Install hangs a Host record on the state; the frame filler
 * and the colour-space request reach it through the state, while the device-created callback gets
 * it as its last argument. They log what they were asked and return the answers a test has set.
 */
#include "tests/core/pdi/device_doubles.h"

#include <cstring>

namespace devtest {
namespace {

Host* H(PDIState* s) { return static_cast<Host*>(s->host); }

void FreeSpace(void* o, void*, void*, void*) { CoreFree(o); }

int32_t Request(int32_t objectType, void* colorContext, PDIState* s, DLColorSpace** out3, int32_t bits, int32_t one,
                void*) {
  Host* h = H(s);
  if (objectType != 2 || colorContext || one != 1) return 99;
  h->requestBits.push_back(bits);
  // Bits 0x29 ask for all three spaces, 0x01 for the first alone.
  const int32_t want[3] = {bits & 0x01, bits & 0x08, bits & 0x30};
  for (int i = 0; i < 3; ++i) {
    h->handedOut[i] = nullptr;
    // A skipped space leaves the caller's reference untouched.
    if (!want[i] || h->formats[i] == DL_FORMAT_NONE) continue;
    out3[i] = MakeSpace(s->memory, h->formats[i]);
    h->handedOut[i] = out3[i];
  }
  return h->requestAnswer;
}

int32_t Created(PDIState*, DLDevice*, int32_t flag, void* host) {
  Host* h = static_cast<Host*>(host);
  h->createdFlags.push_back(flag);
  return h->createdAnswer;
}

}  // namespace

void Install(PDIState* s, Host* h) {
  s->host = h;
  s->colorSpaceRequest = Request;
  s->deviceCreated = Created;
}

int32_t Filler(PDIState* s, PDIFrameCallbacks* cb) {
  Host* h = H(s);
  ++h->fillerCalls;
  std::memset(cb, 0, sizeof(*cb));
  cb->endPage = h->endPage;
  cb->pageSize = h->pageSize;
  return h->fillerAnswer;
}

DLColorSpace* MakeSpace(PMContext* memory, DLColorFormat format) {
  auto* cs = static_cast<DLColorSpace*>(PMAlloc(memory, sizeof(DLColorSpace), PM_CLASS_GRAPHICS, PM_HERE));
  std::memset(static_cast<void*>(cs), 0, sizeof(*cs));
  // The count of one belongs to the caller.
  cs->header = CoreRefObject{1, FreeSpace};
  cs->format = format;
  cs->type = 32;
  return cs;
}

}  // namespace devtest
