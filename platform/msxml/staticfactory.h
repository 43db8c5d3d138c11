// The class factory of an in-process MSXML class: one static instance per
// copy of the code, registered with the class registry, making objects of T.
#pragma once

#include <mutex>
#include <new>

#include "platform/com.h"

template <class T>
class KeshStaticClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Static: counting would only say when it may not be deleted.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T();
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers T's class once per copy of the code that calls it and answers the
// registration's result ever after. The registration is revoked when this copy
// of the code goes away (a library unloaded), so the registry never hands out
// a factory that no longer exists.
template <class T>
HRESULT KeshRegisterStaticClass(REFCLSID clsid) {
  static KeshStaticClassFactory<T> factory;
  static std::once_flag once;
  static HRESULT result = S_OK;
  struct Revoker {
    DWORD cookie;
    ~Revoker() { CoRevokeClassObject(cookie); }
  };
  std::call_once(once, [&clsid] {
    DWORD cookie = 0;
    result = CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // Made after the factory, so destroyed before it.
    if (SUCCEEDED(result)) static Revoker revoker{cookie};
  });
  return result;
}
