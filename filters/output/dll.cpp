// The library's exports.
#include "filters/output/keshoutput.h"
#include "platform/module.h"

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return keshoutputGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return keshoutputCanUnloadNow(); }
// Registration is the driver's filter configuration: nothing to do here.
KESH_DLL_EXPORT HRESULT DllRegisterServer() { return S_OK; }
KESH_DLL_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
