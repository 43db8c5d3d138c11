// The library's exports.
#include "filters/ticket/pt.h"
#include "platform/module.h"

// Forwards the two COM entry points to the filter's own functions; loading and unloading need no
// work here.
KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return keshticketGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return keshticketCanUnloadNow(); }
