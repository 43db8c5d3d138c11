// keshpanel's exports.
#include "platform/module.h"
#include "ui/oemui.h"

// Forwards the module's exported entry points to the oemui functions: attaching records the
// instance, and the COM queries return their results unchanged.
KESH_DLL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) oemSetModuleInstance(instance);
  return TRUE;
}
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return oemGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return oemCanUnloadNow(); }
