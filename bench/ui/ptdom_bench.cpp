// FindFeature over a ticket of 200 private features: the first, the middle,
// the last and one that is not there (every feature before the match is
// resolved through the namespace manager); and a whole provider call's share:
// attaching (the namespace manager made through the core helper), one search,
// clearing.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/atl.h"
#include "platform/coredriver.h"
#include "platform/text.h"
#include "tests/platform/xml_text.h"
#include "ui/ticket/ptdomhelper.h"

namespace {

constexpr char16_t kPrivate[] = u"urn:kesh:bench-private";
constexpr int kFeatures = 200;

std::string TicketText() {
  std::string t = "<psf:PrintTicket version='1' xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/"
                  "printschemaframework' xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/"
                  "printschemakeywords' xmlns:ns0000='urn:kesh:bench-private'>";
  for (int i = 1; i <= kFeatures; ++i)
    t += "<psf:Feature name='ns0000:F" + std::to_string(i) + "'><psf:Option name='ns0000:On'/></psf:Feature>";
  return t + "</psf:PrintTicket>";
}

// A core driver, its helper and the loaded ticket, for one benchmark.
struct Setup {
  Setup() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (KeshCoreDriverOpenText("<coremodel><feature keyword=\"Duplex\" default=\"NONE\"><option keyword=\"NONE\"/>"
                               "</feature></coremodel>",
                               &driver) != S_OK)
      return;
    KeshCoreDriverSetRecording(driver, false);
    KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper.p));
    CoCreateInstance(CLSID_DOMDocument60, nullptr, 0, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc.p));
    loaded = doc && LoadXmlText(doc, TicketText()) == S_OK;
  }
  ~Setup() {
    doc.Release();
    helper.Release();
    if (driver) KeshCoreDriverClose(driver);
    CoUninitialize();
  }
  KeshCoreDriver* driver = nullptr;
  CComPtr<IPrintCoreHelperUni> helper;
  CComPtr<IXMLDOMDocument2> doc;
  bool loaded = false;
};

// Argument: the feature's position (0: a name that is not there).
void BM_FindFeature(benchmark::State& state) {
  Setup setup;
  CPtDomHelper dom;
  if (!setup.loaded || dom.Attach(setup.doc, setup.helper) != S_OK) {
    state.SkipWithError("set-up");
    return;
  }
  std::u16string name = state.range(0) ? u"F" + KeshWideFromUtf8(std::to_string(state.range(0))) : u"Missing";
  HRESULT expected = state.range(0) ? S_OK : S_FALSE;
  for (auto _ : state) {
    CComPtr<IXMLDOMElement> feature;
    if (dom.FindFeature(nullptr, kPrivate, name.c_str(), &feature) != expected) {
      state.SkipWithError("FindFeature");
      break;
    }
    benchmark::DoNotOptimize(feature.p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindFeature)->Arg(1)->Arg(100)->Arg(200)->Arg(0)->Unit(benchmark::kMicrosecond);

// Attach (namespace manager through the core helper), one search, Clear.
void BM_AttachFindClear(benchmark::State& state) {
  Setup setup;
  if (!setup.loaded) {
    state.SkipWithError("set-up");
    return;
  }
  for (auto _ : state) {
    CPtDomHelper dom;
    CComPtr<IXMLDOMElement> feature;
    if (dom.Attach(setup.doc, setup.helper) != S_OK || dom.FindFeature(nullptr, kPrivate, u"F1", &feature) != S_OK) {
      state.SkipWithError("Attach or FindFeature");
      break;
    }
    dom.Clear();
  }
}
BENCHMARK(BM_AttachFindClear)->Unit(benchmark::kMicrosecond);

}  // namespace
