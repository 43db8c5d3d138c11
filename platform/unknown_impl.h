// A reference-counted implementation of IUnknown for the stand-ins' own objects:
// KeshUnknown<Self, I1, I2...> answers IUnknown and each listed interface;
// QueryExtra answers others (base interfaces such as IPartBase).
#pragma once

#include <atomic>

#include "platform/com.h"

template <class First, class... Rest>
class KeshUnknown : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown)
      *object = static_cast<First*>(this);
    else if (!Find<First, Rest...>(riid, object) && !QueryExtra(riid, object))
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++count_); }
  ULONG Release() override {
    LONG n = --count_;
    if (n == 0) delete this;
    return ULONG(n);
  }
  LONG RefCount() const { return count_; }

 protected:
  KeshUnknown() = default;
  virtual ~KeshUnknown() = default;
  virtual bool QueryExtra(REFIID, void**) { return false; }

 private:
  template <class I, class... More>
  bool Find(REFIID riid, void** object) {
    if (riid == KeshIidOf<I>()) {
      *object = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return Find<More...>(riid, object);
    return false;
  }
  std::atomic<LONG> count_{1};
};
