// Class-10 gets through the core driver's IPrintCoreHelperUni: each get asks
// the helper for the current option and looks its keyword up in the option
// value table, row by row. Features early, late and last in the table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "driver/dal_hlsb.h"
#include "platform/coredriver.h"

namespace {

constexpr char kModel[] = R"(<coremodel name="Kesh Bench">
  <feature keyword="InputTray2" default="Installed"><option keyword="NotInstalled"/><option keyword="Installed"/></feature>
  <feature keyword="Duplex" default="HORIZONTAL">
    <option keyword="NONE"/><option keyword="VERTICAL"/><option keyword="HORIZONTAL"/>
  </feature>
  <feature keyword="Collate" default="True"><option keyword="False"/><option keyword="True"/></feature>
</coremodel>)";

constexpr int kGets = 100000;

// 10^5 gets of item `id` as an option value id per iteration.
void BM_HelperGets(benchmark::State& state) {
  const DWORD id = (DWORD)state.range(0);
  KeshCoreDriver* driver = nullptr;
  if (KeshCoreDriverOpenText(kModel, &driver) != S_OK) {
    state.SkipWithError("model");
    return;
  }
  KeshCoreDriverSetRecording(driver, false);
  void* helper = nullptr;
  KeshCoreDriverGetHelper(driver, 8, &helper);
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.source_kind = DAL_SOURCE_HELPERUNI;
  context.helper = helper;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kGets; ++i) {
      DalValue v{};
      v.type = DAL_TYPE_OPTION;
      if (dalGetValueItemID(&context, id, &v) != S_OK) {
        state.SkipWithError("get");
        break;
      }
      sum += v.value;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kGets);
  static_cast<IUnknown*>(helper)->Release();
  KeshCoreDriverClose(driver);
}
// Rows 2, 379 and 443 of 443.
BENCHMARK(BM_HelperGets)->Arg(206)->Arg(249)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace
