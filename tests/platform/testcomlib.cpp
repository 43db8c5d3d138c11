// A COM library for the platform tests: DllMain reports attach and detach through
// OutputDebugStringA and refuses the attach when KESH_TEST_REFUSE_ATTACH is set; it
// serves one class through the ATL-lite object map.
#include <cstdlib>

#include "platform/atl.h"
#include "platform/module.h"

static const CLSID kTestObjectClass = KeshGuid("{6B3C1A52-0E77-4C89-9B35-1D7E2F0A4C11}");

class TestObject : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<TestObject, &kTestObjectClass>,
                   public IProvideClassInfo {
 public:
  BEGIN_COM_MAP(TestObject)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()
  HRESULT GetClassInfo(ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
};
OBJECT_ENTRY_AUTO(kTestObjectClass, TestObject)

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    OutputDebugStringA("testcomlib: attach\n");
    const char* refuse = std::getenv("KESH_TEST_REFUSE_ATTACH");
    if (refuse && *refuse == '1') return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringA("testcomlib: detach\n");
  }
  return TRUE;
}

KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}

KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }

// Lets a test read the library's own module handle as DllMain saw it.
KESH_DLL_EXPORT int TestLoadString(UINT id, LPWSTR buffer, int chars) {
  return LoadStringW(GetModuleHandleW(u"testcomlib.dll"), id, buffer, chars);
}
