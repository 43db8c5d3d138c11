// A write stream that records every WriteBytes call, and can refuse or
// shorten a chosen call.
#pragma once

#include <vector>

#include "filters/output/kmws_stream.h"
#include "tests/tools/kmws/kmws_test_util.h"

namespace kmwstest {

class RecordingStream : public IPrintWriteStream {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintWriteStream) {
      *out = static_cast<IPrintWriteStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT WriteBytes(const void* buffer, ULONG bytes, ULONG* written) override {
    const int index = static_cast<int>(calls.size());
    if (index == failCall) {
      if (failOnce) failCall = -1;
      if (written) *written = 0;
      return E_FAIL;
    }
    ULONG take = index == shortCall && bytes ? bytes - 1 : bytes;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    calls.emplace_back(p, p + take);
    if (written) *written = take;
    return S_OK;
  }
  void Close() override { ++closes; }

  Bytes All() const {
    Bytes out;
    for (const Bytes& c : calls) out.insert(out.end(), c.begin(), c.end());
    return out;
  }

  std::vector<Bytes> calls;
  int closes = 0;
  int failCall = -1;   // this call fails, nothing taken (and every later one, unless failOnce)
  bool failOnce = false;
  int shortCall = -1;  // this call takes one byte less
};

}  // namespace kmwstest
