// The print capabilities on the fixture printer with every block open (the
// settings double answers every item): 100 completions of a fresh skeleton,
// and beside them the seven option-list builds one completion makes (the
// paper sizes once, the bins and media types three times each), each asking
// the spooler, so that the builders' share of a completion can be read off.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/coredriver.h"
#include "tests/printer_folder.h"
#include "tests/ui/pt_settings_double.h"
#include "tests/ui/ticket/pt_ticket.h"
#include "ui/ticket/ptcaps.h"

namespace {

constexpr int kCompletions = 100;

constexpr char kSkeleton[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintCapabilities xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:ns0000="http://schemas.kesh-driver.org/printing/2026/keywords" version="1">
  <psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4"/></psf:Feature>
</psf:PrintCapabilities>)";

struct Printer {
  Printer() {
    CoInitialize(nullptr);
    pt_double::Reset();
    KeshCoreDriverOpen(fixture.Name().c_str(), &driver);
    if (driver) KeshCoreDriverSetRecording(driver, false);
    if (driver) KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper));
    handle = fixture.Open();
  }
  ~Printer() {
    KeshRelease(helper);
    if (driver) KeshCoreDriverClose(driver);
    CoUninitialize();
  }
  bool ok() const { return helper && handle; }
  kesh_test::FixturePrinter fixture{"kesh-xps", u"Kesh Caps Bench"};
  KeshCoreDriver* driver = nullptr;
  IPrintCoreHelperUni* helper = nullptr;
  HANDLE handle = nullptr;
};

void BM_CompleteEveryBlock(benchmark::State& state) {
  Printer p;
  if (!p.ok()) {
    state.SkipWithError("set-up");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
    state.ResumeTiming();
    if (ptcCompletePrintCapabilities(nullptr, doc, p.helper, p.handle) != S_OK) {
      state.SkipWithError("completion");
      return;
    }
  }
}
BENCHMARK(BM_CompleteEveryBlock)->Iterations(kCompletions)->Unit(benchmark::kMillisecond);

// The builders of one completion, into features of a fresh skeleton.
void BM_BuildersOfOneCompletion(benchmark::State& state) {
  Printer p;
  if (!p.ok()) {
    state.SkipWithError("set-up");
    return;
  }
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = p.handle;
  for (auto _ : state) {
    state.PauseTiming();
    pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
    CPtDomHelper dom;
    CComPtr<IXMLDOMElement> feature;
    if (dom.Attach(doc, p.helper) != S_OK || dom.AddFeature(nullptr, kPtvPrivateUri, u"List", &feature) != S_OK) {
      state.SkipWithError("document");
      return;
    }
    state.ResumeTiming();
    ptcAddMediaSizeOptions(&context, dom, feature);
    for (int i = 0; i < 3; ++i) {
      ptcAddInputBinOptions(&context, dom, feature);
      ptcAddMediaTypeOptions(&context, dom, feature);
    }
  }
}
BENCHMARK(BM_BuildersOfOneCompletion)->Iterations(kCompletions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
