// The colour answers' cost: one colour-data request of a CMYK page as
// keshraster sends it (the device conversion and the four screens, which
// read the model-dependency XML and load keshcolordata again for the screen
// set), and the model-dependency XML lookup of the colour-data library alone.
// A fixture printer folder stands in for the installed driver.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "driver/pxc.h"
#include "filters/output/dal_render.h"
#include "tests/filters/output/colour_run.h"
#include "tests/filters/output/event_source.h"
#include "tests/printer_folder.h"

using namespace kmwstest;

namespace {

constexpr char kModel[] = "Kesh Colour 5200";
const std::u16string kPrinter = u"Kesh Colour Bench";

struct BenchPrinter {
  BenchPrinter() : folder(kPrinter, kModel) {
    folder.DependentFiles({"keshoutput.dll", "derdep_c5200.xml", "keshcolordata.dll"})
        .File("derdep_c5200.xml", kesh_test::DependencyXml(
                                      {{{kModel}, {"AutoConfig"}, {{"filteritems", "imgdll", "keshcolordata.dll"}}}}))
        .Link("keshcolordata.dll", KESH_COLORDATA_DLL);
  }
  kesh_test::PrinterFolder folder;
};

void BM_OnColorDataRequestCmykPage(benchmark::State& state) {
  BenchPrinter printer;
  OutputRun run;
  ColourJob(run.store);
  run.store->Text(168, KeshUtf8FromWide(kPrinter));
  // 2 bits per component, graphics: the device profile and the screens of
  // the four colorants.
  std::vector<XpsColorDataRequest> requests = {ColourRequest(4, 2, 23, 99, 2)};
  for (DWORD k = 5; k <= 8; ++k) requests.push_back(ColourRequest(k, 2, 23, 99, 2));
  XpsItemList list{XpsHeaderFor<XpsItemList>(), requests.data(), DWORD(requests.size())};
  bool ok = true;
  run.Run([&](EventSource* s) {
    s->JobStart();
    for (auto _ : state) {
      const HRESULT hr = s->dataExt.Fire<IXpsRMDataEventsExt>([&](IXpsRMDataEventsExt* sink) {
        XpsItemList64* answer = nullptr;
        HRESULT r = sink->OnColorDataRequest(nullptr, &list, &answer);
        if (!answer || answer->count != 5) r = E_FAIL;
        return r;
      });
      ok = ok && hr == S_OK;
    }
    s->JobEnd();
  });
  if (!ok) state.SkipWithError("the colour-data request failed");
}
BENCHMARK(BM_OnColorDataRequestCmykPage)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PxcGetAttributeValue(benchmark::State& state) {
  BenchPrinter printer;
  FakeStore store;
  store.Text(168, KeshUtf8FromWide(kPrinter));
  DALHANDLE settings = nullptr;
  dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &settings);
  char value[64];
  bool ok = true;
  for (auto _ : state) {
    ok = ok && pxcGetAttributeValue(settings, "filteritems", "imgdll", value, sizeof value) == 1;
    benchmark::DoNotOptimize(value);
  }
  dalDestroyRenderHandle(settings);
  if (!ok) state.SkipWithError("no imgdll value");
}
BENCHMARK(BM_PxcGetAttributeValue)->Unit(benchmark::kMicrosecond);

}  // namespace
