// The library's exports.
#include "filters/turn/trn.h"
#include "platform/module.h"

namespace {
// Holds the DLL's entry points: DllMain keeps the module handle at process attach, and the two COM
// exports forward to the keshturn functions.
HINSTANCE g_module = nullptr;
}

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return keshturnGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return keshturnCanUnloadNow(); }
