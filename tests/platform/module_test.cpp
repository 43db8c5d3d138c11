/*
 * Loads test libraries through the Windows module calls and checks reference counting, refused and
 * damaged files, COM class objects and resources. Attach and detach are observed through the
 * diagnostic text that DiagCapture collects while it is in scope. Successful loads are paired with
 * FreeLibrary, because attach is reported only when a library was not loaded before; a reference
 * left behind would change what a later test in the same process sees.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/atl.h"
#include "platform/diag.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

const CLSID kTestObjectClass = KeshGuid("{6B3C1A52-0E77-4C89-9B35-1D7E2F0A4C11}");
const std::string kLibs = KESH_TEST_LIBS;

std::u16string W(const std::string& s) { return KeshWideFromUtf8(s); }

// Collects diagnostic text for as long as it lives. The sink is given this object's address, so
// the object must stay in place, and nested captures must end in reverse order for the previous
// sink to come back.
struct DiagCapture {
  std::string text;
  KeshDiagSink old;
  void* oldContext = nullptr;
  DiagCapture() {
    // The lambda captures nothing, so it converts to a plain function pointer; the object reaches
    // it through the context argument.
    old = KeshDiagSetSink([](void* c, const char* t) { static_cast<DiagCapture*>(c)->text += t; }, this, &oldContext);
  }
  ~DiagCapture() { KeshDiagSetSink(old, oldContext); }
};

// GetProcAddress returns an untyped pointer, so these signatures must match the library's exports
// exactly.
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*CanUnloadFn)();

TEST(Module, DllMainSeesAttachAndDetach) {
  DiagCapture diag;
  HMODULE m = LoadLibraryW(W(kLibs + "/testcomlib.dll").c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(diag.text, "testcomlib: attach\n");
  HMODULE again = LoadLibraryW(W(kLibs + "/TESTCOMLIB.DLL").c_str());  // case-insensitive name, same module
  EXPECT_EQ(again, m);
  // Two loads hold two references. This free leaves one, so no detach is reported until the second
  // free.
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(diag.text, "testcomlib: attach\n");
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(diag.text, "testcomlib: attach\ntestcomlib: detach\n");
  // Both references are gone, so the handle no longer counts as loaded and a third free must fail.
  EXPECT_FALSE(FreeLibrary(m));
}

TEST(Module, RefusedAttachFailsTheLoadAndUnloads) {
  DiagCapture diag;
  // The variable is set only around the load, so that later loads of the same library attach
  // normally.
  setenv("KESH_TEST_REFUSE_ATTACH", "1", 1);
  std::string path = kLibs + "/testcomlib.dll";
  HMODULE m = LoadLibraryW(W(path).c_str());
  unsetenv("KESH_TEST_REFUSE_ATTACH");
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  // A refused attach is still followed by a detach call.
  EXPECT_EQ(diag.text, "testcomlib: attach\ntestcomlib: detach\n");
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null shows that the
  // refused one was unmapped.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(LoadLibraryW(W(kLibs + "/missing.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A library cut short (a copy or a full disk) is refused before it is mapped:
// mapped, its missing pages would end the process with SIGBUS inside dlopen.
TEST(Module, TruncatedLibraryIsRefusedBeforeItIsMapped) {
  std::ifstream in(kLibs + "/testcomlib.dll", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Guards the cuts below: a fixture that could not be read would give an empty string and stop
  // here.
  ASSERT_GT(whole.size(), 4096u);
  char dir[] = "/tmp/kesh-module-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Cut {
    size_t bytes;
    const char* why;
  };
  // The first two cuts end inside a segment, the last inside the program header table. A whole
  // file of 200000 bytes is cut at 65536 and 100000; one of 100000 bytes is cut at 50000 twice.
  const Cut cuts[] = {{std::min<size_t>(65536, whole.size() / 2), "a segment ends at byte "},
                      {whole.size() / 2, "a segment ends at byte "},
                      {100, "its program headers end past its 100 bytes"}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.bytes);
    const std::string path = std::string(dir) + "/cut" + std::to_string(c.bytes) + ".dll";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(c.bytes));
    DiagCapture diag;
    EXPECT_EQ(LoadLibraryW(W(path).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_NE(diag.text.find("LoadLibrary: " + path + " is truncated or damaged: " + c.why), std::string::npos)
        << diag.text;
    std::remove(path.c_str());
  }
  // The whole file still loads.
  HMODULE m = LoadLibraryW(W(kLibs + "/testcomlib.dll").c_str());
  EXPECT_NE(m, nullptr);
  if (m) {
    EXPECT_TRUE(FreeLibrary(m));
  }
  // rmdir removes only an empty directory, which is why each cut file is deleted inside the loop.
  rmdir(dir);
}

TEST(Module, ClassObjectsAndUnloadRules) {
  HMODULE m = LoadLibraryW(W(kLibs + "/testcomlib.dll").c_str());
  ASSERT_NE(m, nullptr);
  auto getClass = reinterpret_cast<GetClassObjectFn>(GetProcAddress(m, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(m, "DllCanUnloadNow"));
  ASSERT_TRUE(getClass && canUnload);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  void* p = nullptr;
  // An unknown class is refused without leaving a count behind, so the module may still unload.
  EXPECT_EQ(getClass(KeshGuid("{00000000-0000-0000-0000-000000000001}"), IID_IClassFactory, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(canUnload(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClass(kTestObjectClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);  // a factory is outstanding
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  IUnknown* outer = object;
  // A non-null outer object asks for aggregation, which the factory refuses; any live object
  // serves as the outer one.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  IProvideClassInfo* info = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(info->GetClassInfo(nullptr), E_NOTIMPL);
  info->Release();
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // The lock counts for the module, not for this factory: it survives the factory's release and is
  // undone below through a second factory.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the object and the lock
  object->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the lock
  IClassFactory* f2 = nullptr;
  ASSERT_EQ(getClass(kTestObjectClass, IID_IUnknown, reinterpret_cast<void**>(&f2)), S_OK);
  EXPECT_EQ(f2->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);  // the factory
  f2->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // Freed last, because the code behind the interface pointers lies in the library.
  EXPECT_TRUE(FreeLibrary(m));
}

// Returns the whole file as bytes, or an empty string if it cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Resources, DataFromAResourceOnlyLibrary) {
  // A path written the Windows way, in the wrong case, finds 3/TestRes.dll.
  HMODULE m = LoadLibraryExW(W(kLibs + "\\3\\testres.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  std::string blob = ReadFile(std::string(KESH_TEST_FIXTURES) + "/blob.bin");
  // The first two names are the same integer id, since a string of # and digits stands for the
  // number; the third is a real string name. All three must give the bytes of blob.bin.
  const LPCWSTR names[] = {MAKEINTRESOURCEW(101), u"#101", u"profile_a"};
  for (LPCWSTR name : names) {
    HRSRC r = FindResourceW(m, name, RT_RCDATA);
    ASSERT_NE(r, nullptr);
    HGLOBAL g = LoadResource(m, r);
    auto* data = static_cast<const char*>(LockResource(g));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, SizeofResource(m, r)), blob);
  }
  // Neither an absent id nor a present id under another type may match.
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(102), RT_RCDATA), nullptr);
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(23)), nullptr);
  EXPECT_NE(FindResourceExW(m, RT_RCDATA, MAKEINTRESOURCEW(101), 1033), nullptr);
  // An explicit language must match exactly; there is no fallback to 1033 as there is for strings.
  EXPECT_EQ(FindResourceExW(m, RT_RCDATA, MAKEINTRESOURCEW(101), 1041), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST(Resources, LoadStringTable) {
  HMODULE m = LoadLibraryW(W(kLibs + "/testcomlib.dll").c_str());
  ASSERT_NE(m, nullptr);
  struct Case {
    LANGID ui;
    UINT id;
    int chars;
    const char16_t* expected;
    int result;
  } cases[] = {
      {1041, 1001, 64, u"\u7528\u7D19\u30B5\u30A4\u30BA", 5},  // in 1041
      {1041, 1002, 64, u"Only in English", 15},                // only in 1033
      {1033, 1001, 64, u"Paper size", 10},
      {1031, 1001, 64, u"Paper size", 10},                     // German UI falls back to 1033
      {1033, 1999, 64, u"", 0},                                // in neither
      {1033, 1003, 9, u"A rather", 8},                         // truncated and terminated
  };
  for (const Case& c : cases) {
    KeshSetUILanguage(c.ui);
    WCHAR buf[64];
    // The filler exposes a missing terminator. For id 1003 with room for 9, eight characters and
    // the terminator are written; without the terminator the comparison would run on into the #
    // characters.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(LoadStringW(m, c.id, buf, c.chars), c.result) << c.id << " in " << c.ui;
    EXPECT_EQ(std::u16string(buf), c.expected) << c.id << " in " << c.ui;
  }
  KeshSetUILanguage(1033);
  const WCHAR* direct = nullptr;
  // With a size of 0, LoadStringW stores a pointer to the resource text itself instead of copying
  // it. That text need not be terminated, so the returned length of 10 bounds the string, and it
  // must be read before FreeLibrary.
  EXPECT_EQ(LoadStringW(m, 1001, reinterpret_cast<LPWSTR>(&direct), 0), 10);
  EXPECT_EQ(std::u16string(direct, 10), u"Paper size");
  KeshSetUILanguage(0);
  EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
