// One Effects page scroll step over the settings double: the scale bar's
// arrow as the user clicks it (the buddy field written and applied, the
// page's rules, ctuSyncControlProc over its controls, the layout preview with
// a watermark), then the end of the scroll (the sheet told, refreshed again).
#include <string>
#include <utility>
#include <vector>

#include "bench/ui/page_bench.h"
#include "ui/docprop/dpu_effects.h"

namespace {

void EffectsScrollStep(benchmark::State& state) {
  PanelBench bench;
  const OemPrivateDevmode* part = bench.part;
  for (auto [id, value] : std::vector<std::pair<DWORD, LONG>>{
           {72, 40}, {13, 1}, {14, 9}, {48, 150}, {299, 222}, {20, 600}, {51, 2}, {55, 90}, {68, 3},
           {253, 122}, {266, 148}, {268, 158}, {184, 332}, {22, 1}})
    pt_double::SetNumber(part, id, value);
  pt_double::SetText(part, 52, "Confidential");
  pt_double::SetText(part, 54, "Times New Roman");
  pt_double::SetPaper(part, 9, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
  pt_double::SetOptions(part, 240, {{"A4", 9, u"A4"}, {"Letter", 1, u"Letter"}}, "A4");
  {
    KeshPropertySheet sheet;
    if (!bench.OpenPage(state, sheet, DPU_EFFECTS_PAGE, dpuEffectsPageProc)) return;
    HWND bar = GetDlgItem(sheet.CurrentPage(), 1308);
    bool right = true;
    for (auto _ : state) {
      KeshUserScroll(bar, right ? SB_LINERIGHT : SB_LINELEFT);
      right = !right;
    }
    if (pt_double::Number(part, 48) != 150 && pt_double::Number(part, 48) != 151)
      state.SkipWithError("the scale did not follow the bar");
  }
}
BENCHMARK(EffectsScrollStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
