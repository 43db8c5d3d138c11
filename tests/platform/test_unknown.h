// A counted IUnknown for tests: its count is observable and it deletes itself at 0.
#pragma once

#include "platform/com.h"
#include "platform/sync.h"

struct TestUnknown final : IUnknown {
  LONG count = 1;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(InterlockedIncrement(&count)); }
  ULONG Release() override {
    LONG n = InterlockedDecrement(&count);
    if (n == 0) delete this;
    return ULONG(n);
  }
};
