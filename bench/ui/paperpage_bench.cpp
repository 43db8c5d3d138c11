// One Paper/Quality refresh (the page's rules, ctuSyncControlProc over its
// controls, the layout preview) with a 100-option paper list of which 20 are
// constrained, over the settings double; the constraint queries per refresh
// are reported as a counter.
#include <string>
#include <vector>

#include "bench/ui/page_bench.h"
#include "ui/docprop/dpu_paper.h"

namespace {

// Fills the settings double, opens the page once through PanelBench, then calls
// dpuPaperPageRefresh directly on that page's data, so opening the page is not timed. The settings
// are not changed between iterations, so each one repeats the same refresh.
void PaperRefresh(benchmark::State& state) {
  PanelBench bench;
  const OemPrivateDevmode* part = bench.part;
  for (auto [id, value] : std::vector<std::pair<DWORD, LONG>>{
           {72, 40}, {13, 1}, {14, 9}, {18, 2}, {48, 100}, {299, 222}, {22, 1}, {20, 600}})
    pt_double::SetNumber(part, id, value);
  pt_double::SetPaper(part, 9, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
  std::vector<pt_double::Option> papers;
  // Entry 0 gets 9, the number also given to SetPaper; entry 27 gets 327 and the label "Paper B".
  // Labels repeat after 26 entries, but the option names stay unique.
  for (int i = 0; i < 100; ++i)
    papers.push_back({"Paper" + std::to_string(i), WORD(i == 0 ? 9 : 300 + i), u"Paper " + std::u16string(1, char16_t(u'A' + i % 26))});
  pt_double::SetOptions(part, 240, papers, "Paper0");
  for (int i = 80; i < 100; ++i) pt_double::Constrain(part, 240, "Paper" + std::to_string(i), {{"MediaType", "Labels"}});
  pt_double::SetOptions(part, 242, {{"STANDARD", 49, u"Plain"}, {"Labels", 50, u"Labels"}}, "STANDARD");
  pt_double::SetOptions(part, 243, {{"Auto", 15, u"Auto"}, {"Tray1", 66, u"Tray 1"}}, "Auto");
  pt_double::SetOptions(part, 245, {{"600dpi", 102, u"600 dpi"}}, "600dpi");
  pt_double::SetOptions(part, 301, {{"PORTRAIT", 1, u"Portrait"}}, "PORTRAIT");
  pt_double::SetOptions(part, 221, {{"NORMAL", 428, u"Normal"}, {"REVERSE", 429, u"Reverse"}}, "NORMAL");
  pt_double::SetOptions(part, 250, {{"OFF", 1, u"Off"}, {"ON", 2, u"On"}}, "OFF");
  pt_double::SetOptions(part, 223, {{"Off", 1, u"Off"}, {"On", 2, u"On"}}, "Off");
  for (DWORD id : {252u, 375u, 77u, 226u, 201u, 227u, 94u, 96u, 99u}) pt_double::Unsupported().insert(id);
  {
    // Destroyed before bench, whose destructor resets the window host and frees the panel module
    // used by the page.
    KeshPropertySheet sheet;
    if (!bench.OpenPage(state, sheet, DPU_PAPER_PAGE, dpuPaperPageProc)) return;
    HWND window = sheet.CurrentPage();
    auto* data = reinterpret_cast<PaperPageData*>(GetWindowLongPtrW(window, DWLP_USER));
    // Taken after the page has opened, so queries made while opening it are not counted.
    const size_t before = pt_double::ConstraintQueries();
    for (auto _ : state) dpuPaperPageRefresh(data, window);
    // A plain counter is not averaged, hence the division: 40 queries over 2 iterations report 20.
    state.counters["constraint queries per refresh"] =
        benchmark::Counter(double(pt_double::ConstraintQueries() - before) / double(state.iterations()));
  }
}
BENCHMARK(PaperRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
