// The KMWR wrapper's band path: one 256-line block of an A4 page at 600 dpi
// (four 128-line band calls into the two block buffers, the renderer calls
// and the data blocks written), against the renderer stand-in in a fixture
// printer folder. The stand-in reads both whole buffers (a CRC-32 of each),
// as a renderer would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/output/counting_stream.h"
#include "filters/output/xps_kmwrwrap.h"
#include "tests/filters/output/event_source.h"
#include "tests/filters/output/kmwr_fixture.h"

using namespace keshoutput;
using namespace kesh::render;

namespace {

constexpr DWORD kWidth = 4960;  // A4 at 600 dpi
constexpr DWORD kHeight = 7016;
constexpr DWORD kBand = 128;

void BM_BandColorBlock(benchmark::State& state) {
  kmwrtest::Printer printer;
  kmwstest::OutputRun run;  // the property bag and the store
  kmwrtest::KmwrJob(run.store);
  kmwstest::FakeStore& store = *run.store;
  IPrintPipelinePropertyBag* bag = run.bag;
  CountingStream out;
  CKmwrWrapper wrapper(&out);
  bag->AddRef();
  CStateManager stateManager;
  CDocumentManager document;
  CPageManager page;
  XpsDocumentStartInfo doc{XpsHeaderFor<XpsDocumentStartInfo>(), nullptr, nullptr, 1};
  if (FAILED(wrapper.Initialize(bag, &store)) || FAILED(wrapper.StartJob(&store))) {
    state.SkipWithError("the KMWR job did not start");
    return;
  }
  document.Start(&stateManager, &store, &wrapper, &doc);
  XpsRasterInfo raster = kmwstest::RasterInfoFor(1, kWidth, kHeight);
  XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &raster, 1, 0};
  page.Start(&stateManager, &store, &wrapper, &start);

  // One band of 32-bit pixels, packed once by the page manager: every call
  // then reads the same 128 packed lines.
  const size_t stride = size_t(kWidth) * 4;
  std::vector<BYTE> band(stride * kBand);
  for (size_t i = 0; i < band.size(); ++i) band[i] = BYTE(i * 7 / 5);
  XpsBandInfo info{XpsHeaderFor<XpsBandInfo>(), 0, kBand, band.data(), band.size(), stride, nullptr, 0, 0};
  page.PackRgb32To24(&info);
  OutPageRecord* record = page.GetPageRecord();
  record->firstLine = 0;
  record->lines = kBand;
  record->pixels = band.data();

  int calls = 0;
  const int callsPerPage = int((kHeight + 255) / 256) * 4;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) wrapper.BandColor(&store, &page, TRUE);
    calls += 4;
    if (calls >= callsPerPage) {
      state.PauseTiming();
      page.End(&stateManager, &store, &wrapper);
      page.Start(&stateManager, &store, &wrapper, &start);
      page.PackRgb32To24(&info);
      record = page.GetPageRecord();
      record->lines = kBand;
      record->pixels = band.data();
      calls = 0;
      state.ResumeTiming();
    }
  }
  page.End(&stateManager, &store, &wrapper);
  document.End(&stateManager, &store, &wrapper);
  wrapper.EndJob(&store);
  wrapper.Uninitialize();
  state.counters["blocks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(size_t(kWidth) * 3 * kBand));
}
BENCHMARK(BM_BandColorBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
