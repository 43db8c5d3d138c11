// keshturn: a whole job through the page-order filter (normal and reverse
// order) over the pipeline doubles, and the per-document ticket work (copy of
// a scope ticket, construction of the query object).
#include <benchmark/benchmark.h>

#include "driver/ptstore.h"
#include "filters/turn/trn.h"
#include "tests/filters/ticket/doubles.h"


namespace {

using namespace keshturn;

// Each job run gets a new property bag, provider, consumer, control and filter, and only
// StartOperation is timed. The per-user ticket text here feeds both benchmarks: a read stream
// factory in the bag for whole jobs, and a memory stream opened by CTicketMerger for the ticket
// work. It names Reverse in both job runs; what differs between them is the number held by the
// property store.
const std::string kUser =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<psf:PrintTicket version=\"1\" "
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<psf:Feature name=\"psk:JobInputBin\"><psf:Option name=\"psk:Tray1\"/></psf:Feature>"
    "<psf:Feature name=\"psk:JobPageOrder\"><psf:Option name=\"psk:Reverse\"/></psf:Feature>"
    "</psf:PrintTicket>";

// Answers every GetItem with one fixed value, whatever scope or item is asked for. The pointer
// returned addresses a member, so the store must outlive the job that uses it.
class OrderStore final : public CPropertyMan {
 public:
  explicit OrderStore(uintptr_t order) : value_{PskNs, PT_VALUE_ID, 0, order} {}
  HRESULT RemoveScope(LONG) override { return S_OK; }
  HRESULT AddFeature(LONG, const char*, size_t) override { return E_NOTIMPL; }
  HRESULT SetPendingValue(const PtStoreValue*) override { return E_NOTIMPL; }
  PtStoreValue* GetItem(LONG, BYTE, DWORD, BOOL) override { return &value_; }
  DWORD GetColorTypeCode() override { return 12; }
  LONG GetJobCount() override { return 0; }

 private:
  PtStoreValue value_;
};

// One job of `pages` pages in 10 documents; range(1): 220 normal, 221 reverse.
void BM_Job(benchmark::State& state) {
  const int pages = int(state.range(0));
  OrderStore store(uintptr_t(state.range(1)));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    state.PauseTiming();
    IPrintPipelinePropertyBag* bag = nullptr;
    KeshCreatePropertyBag(&bag);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Kesh Colour 5200");
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    IPrintReadStreamFactory* factory = nullptr;
    KeshCreateReadStreamFactory(std::make_shared<const std::string>(kUser), &factory);
    // The variant borrows the factory without an AddRef. It must not go through VariantClear like
    // the string above, which would release a reference it does not own.
    v.vt = VT_UNKNOWN;
    v.punkVal = factory;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    factory->Release();
    ptStoreToVariant(&store, &v);
    bag->AddProperty(PT_STORE_PROPERTY, &v);
    auto* provider = new kt::Provider();
    auto* consumer = new kt::Consumer();
    auto* control = new kt::Control();
    provider->add(kt::Kind::Sequence, "/s");
    for (int p = 0; p < pages; ++p) {
      // Starts a document before the first page of each tenth. With 1000 pages the step is 100, so
      // documents open at p = 0, 100, ..., 900. Fewer than 10 pages would make the divisor zero.
      if (p % (pages / 10) == 0) provider->add(kt::Kind::Document, "/d");
      provider->add(kt::Kind::Page, "/p");
    }
    IPrintPipelineFilter* filter = nullptr;
    keshturnGetClassObject(kFilterClass, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter));
    IInterFilterCommunicator* comm = nullptr;
    KeshCreateCommunicator(provider, consumer, &comm);
    filter->InitializeFilter(comm, bag, control);
    comm->Release();
    state.ResumeTiming();
    if (FAILED(filter->StartOperation())) state.SkipWithError("the job failed");
    state.PauseTiming();
    // The filter goes first, while the objects it was initialised with are still referenced here.
    filter->Release();
    provider->Release();
    consumer->Release();
    control->Release();
    bag->Release();
    state.ResumeTiming();
  }
  CoUninitialize();
  // Items are pages, so the reported rate is pages per second.
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_Job)->Args({1000, 220})->Args({1000, 221})->Unit(benchmark::kMillisecond);

// The work at each document: a copy of the scope ticket and a query over it.
void BM_TicketCopyAndQuery(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IPrintReadStream* stream = nullptr;
  KeshCreateMemoryReadStream(std::make_shared<const std::string>(kUser), &stream);
  CTicketMerger merger;
  if (FAILED(merger.OpenProvider(stream, u"P"))) state.SkipWithError("no per-user ticket");
  IXMLDOMDocument2* job = nullptr;
  // Fetched once before the loop, so opening and parsing the ticket stay out of the timing.
  merger.GetTicket(XD_SCOPE_JOB, &job);
  for (auto _ : state) {
    IXMLDOMDocument2* copy = CTicketMerger::CopyTicket(job);
    CTicketQuery query(copy);
    // Reading the prefix gives DoNotOptimize a result that depends on the constructed query.
    benchmark::DoNotOptimize(query.FrameworkPrefix().Length());
    // Without this release every iteration would leave a document copy behind.
    copy->Release();
  }
  job->Release();
  stream->Release();
  CoUninitialize();
}
BENCHMARK(BM_TicketCopyAndQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
