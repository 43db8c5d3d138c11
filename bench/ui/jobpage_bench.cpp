// One Job/Log page initialisation (jlpCreatePage, the page's WM_INITDIALOG and
// the selections it posts) on the fixture printer with every job type listed:
// its wall time and the model-dependency XML parses it makes (each capability
// question opens and parses the file; pxcCreate is counted through the
// linker's --wrap).
#include <benchmark/benchmark.h>

#include <atomic>

#include "driver/pxc.h"
#include "tests/ui/accessrole/page_fixture.h"
#include "ui/docprop/jlp.h"

namespace {
std::atomic<long> gParses{0};
}

extern "C" HRESULT __real__Z9pxcCreatePvPP9PxcHandle(DALHANDLE context, PxcHandle** handle);
extern "C" HRESULT __wrap__Z9pxcCreatePvPP9PxcHandle(DALHANDLE context, PxcHandle** handle) {
  ++gParses;
  return __real__Z9pxcCreatePvPP9PxcHandle(context, handle);
}

namespace {

void Initialise(benchmark::State& state) {
  page_test::PageSession session({"SupportSamplePrint", "SupportSecurePrint", "SupportHoldPrint", "SupportStoredPrint",
                                  "SupportStoreandPrint", "SupportDocumentBox", "SupportUserInfoPreset"});
  session.Open();
  dalSetStringItem(session.context, 238, "Installed", 10);
  long parses = 0, runs = 0;
  for (auto _ : state) {
    const long before = gParses;
    KeshPropertySheet sheet;
    PROPSHEETPAGEW page{};
    session.record.sheetHandle = sheet.Handle();
    if (jlpCreatePage(session.context, session.context, 258, &page) != S_OK) {
      state.SkipWithError("no page");
      break;
    }
    KeshPropertySheet::Callback(sheet.Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    GlobalFree(const_cast<WCHAR*>(page.pszTitle));
    if (!sheet.Open(0)) {
      state.SkipWithError("the page does not open");
      break;
    }
    KeshRunPostedMessages();
    parses += gParses - before;
    ++runs;
    sheet.Cancel();
  }
  state.counters["xml_parses"] = runs ? double(parses) / double(runs) : 0;
}
BENCHMARK(Initialise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
