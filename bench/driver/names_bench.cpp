// Display-name lookups through keshstrings, which find the library among the
// printer driver's dependent files and load and free it on every call, beside
// the string read alone from the library already loaded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "driver/dal_names.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/printer_folder.h"

namespace {

struct Printer {
  kesh_test::PrinterFolder folder{u"Kesh Bench Names"};
  UiSessionRecord session{};
  DalContext context{};
  std::u16string name = folder.Name();
  Printer() {
    folder.DependentFiles({"keshoutput.dll", "keshstr.dll"}).Link("keshstr.dll", KESH_STRINGS_DLL);
    session.module = LoadLibraryW(KeshWideFromUtf8(KESH_STRINGS_DLL).c_str());
    context.tag = DAL_UI_TAG;
    context.printer_name = name.c_str();
    context.session = &session;
  }
  ~Printer() { FreeLibrary((HMODULE)session.module); }
};

// Item 242's option "Recycled": keshstrings' string 251.
void BM_DisplayNameThroughKeshStrings(benchmark::State& state) {
  Printer p;
  WCHAR buffer[80];
  DWORD needed = 0;
  for (auto _ : state) {
    HRESULT hr = dalLoadItemDisplayName(&p.context, 242, "Recycled", buffer, sizeof buffer, &needed);
    if (hr != S_OK) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DisplayNameThroughKeshStrings);

// Item 326's "LCT": the library is loaded, has no such string.
void BM_DisplayNameMissingInKeshStrings(benchmark::State& state) {
  Printer p;
  WCHAR buffer[80];
  DWORD needed = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(dalLoadItemDisplayName(&p.context, 326, "LCT", buffer, sizeof buffer, &needed));
}
BENCHMARK(BM_DisplayNameMissingInKeshStrings);

// The string read alone from the library already loaded: what the search and
// the load add per call stands out against it.
void BM_LoadStringFromLoadedLibrary(benchmark::State& state) {
  Printer p;
  WCHAR buffer[80];
  for (auto _ : state) benchmark::DoNotOptimize(LoadStringW((HINSTANCE)p.session.module, 251, buffer, 80));
}
BENCHMARK(BM_LoadStringFromLoadedLibrary);

}  // namespace
