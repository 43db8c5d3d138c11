// An output stream for the benchmarks: takes every write whole and counts it.
#pragma once

#include <cstdint>

#include "platform/pipeline.h"

class CountingStream : public IPrintWriteStream {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT WriteBytes(const void*, ULONG bytes, ULONG* written) override {
    total += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  void Close() override {}
  uint64_t total = 0;
};
