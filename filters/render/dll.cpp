// The library's exports.
#include "filters/render/raster.h"
#include "platform/module.h"

using namespace kesh::render;

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Only the process attach can fail, and only when the module itself is broken.
  if (reason == DLL_PROCESS_ATTACH) return RasterModuleInit() ? TRUE : FALSE;
  return TRUE;
}
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return RasterGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return RasterCanUnloadNow(); }
// Nothing is registered: the pipeline finds the filter through the driver's
// filter configuration.
KESH_DLL_EXPORT HRESULT DllRegisterServer() { return S_OK; }
KESH_DLL_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
