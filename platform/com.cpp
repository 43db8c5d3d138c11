/*
 * Keeps an initialisation count for each thread and a process-wide list of class factories, and
 * creates objects through them. CoCreateInstance asks CoGetClassObject for the factory, which
 * checks the calling thread's count, looks the class up and takes a reference of its own. The
 * registry lock covers the list: apart from AddRef, calls into a factory are made after it is
 * released, so a factory may itself use the registry.
 */
#include "platform/com.h"

#include <mutex>
#include <vector>

#include "platform/sync.h"

namespace {

thread_local int tInitCount = 0;
thread_local DWORD tInitModel = 0;

struct Registration {
  CLSID clsid;
  IUnknown* factory;
  DWORD cookie;
};

struct Registry {
  std::mutex lock;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // outlives every static destructor that might revoke
  return *r;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Keeps the apartment bit alone, so 0x6 and 0x2 are the same model and other flags cannot cause
  // RPC_E_CHANGED_MODE.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (tInitCount > 0) {
    if (model != tInitModel) return RPC_E_CHANGED_MODE;
    ++tInitCount;
    return S_FALSE;
  }
  tInitModel = model;
  tInitCount = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

int KeshCoInitCount() { return tInitCount; }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, LPDWORD cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  Registry& r = TheRegistry();
  factory->AddRef();
  std::lock_guard<std::mutex> hold(r.lock);
  *cookie = r.nextCookie++;
  r.entries.push_back({clsid, factory, *cookie});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Registry& r = TheRegistry();
  // Carries the reference out of the locked block: the last Release may run code that calls back
  // here, and std::mutex is not recursive.
  IUnknown* factory = nullptr;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
      if (it->cookie == cookie) {
        factory = it->factory;
        r.entries.erase(it);
        break;
      }
    }
  }
  if (!factory) return E_INVALIDARG;
  factory->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, LPVOID, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  IUnknown* factory = nullptr;
  Registry& r = TheRegistry();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    // The latest registration of a class wins.
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
      if (it->clsid == clsid) {
        factory = it->factory;
        // Taken while the lock still protects the entry; otherwise a revocation on another thread
        // could drop the last reference before QueryInterface.
        factory->AddRef();
        break;
      }
    }
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return hr;
}

HRESULT CoFileTimeNow(FILETIME* time) {
  if (!time) return E_INVALIDARG;
  GetSystemTimeAsFileTime(time);
  return S_OK;
}
