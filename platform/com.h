// COM-lite: IUnknown, IClassFactory, per-thread initialisation and an in-process
// class registry behind CoCreateInstance.
//
// Interfaces are structs of pure virtual functions in their fixed slot order and
// have no virtual destructor, so every slot is where a caller in another library
// expects it.
#pragma once

#include "platform/guid.h"
#include "platform/memory.h"
#include "platform/wintypes.h"

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
typedef IUnknown* LPUNKNOWN;
KESH_INTERFACE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
KESH_INTERFACE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Counted per thread: the first call answers S_OK, later ones S_FALSE (each needs a
// CoUninitialize); a different threading model than the first gives
// RPC_E_CHANGED_MODE and is not counted.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
// Test probe: the calling thread's initialisation count.
int KeshCoInitCount();

// The in-process class registry. A registered factory is held (AddRef) until it is
// revoked. CoCreateInstance needs CoInitialize(Ex) on the calling thread
// (CO_E_NOTINITIALIZED) and a registered class (REGDB_E_CLASSNOTREG).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID reserved, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* object);

// The current time (from the platform clock, see GetLocalTime).
HRESULT CoFileTimeNow(FILETIME* time);

// Releases and nulls an interface pointer.
template <class T>
inline void KeshRelease(T*& p) {
  if (p) {
    T* q = p;
    p = nullptr;
    q->Release();
  }
}
