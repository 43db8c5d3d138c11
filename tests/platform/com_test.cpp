/*
 * Tests COM start-up counting and object creation through registered class factories. The first
 * test follows the count on two threads; the second takes one class through uninitialised,
 * unregistered, registered and revoked states, using a factory that counts its references and the
 * objects it makes.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "tests/platform/test_unknown.h"

namespace {

constexpr CLSID kTestClass = KeshGuid("{11111111-2222-3333-4444-555555555555}");

struct TestFactory : IClassFactory {
  LONG count = 1;
  LONG created = 0;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(InterlockedIncrement(&count)); }
  ULONG Release() override { return ULONG(InterlockedDecrement(&count)); }  // lives on the stack
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* u = new TestUnknown;
    // Counted before the interface is asked for, so a request that ends in E_NOINTERFACE counts
    // too.
    ++created;
    HRESULT hr = u->QueryInterface(riid, object);
    // Runs on success and failure alike: on success the caller keeps the reference QueryInterface
    // added, on failure nothing keeps the object.
    u->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST(Com, InitialisationIsCountedPerThread) {
  EXPECT_EQ(KeshCoInitCount(), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Three calls but a count of 2: S_FALSE counts and needs its own CoUninitialize, while the
  // refused mode change does not.
  EXPECT_EQ(KeshCoInitCount(), 2);
  std::thread([] {
    // Zero although the outer thread stands at 2, which also leaves this thread free to choose the
    // other mode.
    EXPECT_EQ(KeshCoInitCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(KeshCoInitCount(), 0);
}

TEST(Com, CreateInstanceThroughTheClassRegistry) {
  TestFactory factory;
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object),
            REGDB_E_CLASSNOTREG);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // The registration holds a reference of its own, taking the count from 1 to 2.
  EXPECT_EQ(factory.count, 2);
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object), S_OK);
  ASSERT_NE(object, nullptr);
  object->Release();
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, (void**)&object),
            E_NOINTERFACE);
  // The variable still held the pointer released above, so the failed call must have cleared it.
  EXPECT_EQ(object, nullptr);
  // One for the success and one for the refused interface; the two calls before registration never
  // reached the factory.
  EXPECT_EQ(factory.created, 2);
  // Has to happen before the factory, a local variable, goes out of scope.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(factory.count, 1);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
