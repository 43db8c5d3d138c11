// One page refresh's preview cost: lvuUpdate then lvuDrawPreview on control
// 1100 (284 x 264), with the settings double: one page per sheet; sixteen per
// sheet with staple, punch and Z-fold; a booklet with a watermark. The canvas
// and the pages are rebuilt on every draw.
#include "bench/ui/page_bench.h"
#include "ui/layoutview/lvu.h"

namespace {

// Each benchmark passes its case to one shared routine, which fills the settings double, makes a
// dialog with a preview control, and times an update followed by a draw on a single view. The view
// and windows are created once, before the loop.
enum class Case { kOnePerSheet, kSixteenWithMarks, kBookletWatermark };

void Refresh(benchmark::State& state, Case which) {
  PanelBench bench;
  const OemPrivateDevmode* part = bench.part;
  auto set = [&](DWORD id, LONG value) { pt_double::SetNumber(part, id, value); };
  set(72, 40);
  set(13, 1);
  set(14, 9);
  set(48, 100);
  set(253, 122);
  set(299, 222);
  set(266, 148);
  set(268, 158);
  set(184, 332);
  set(22, 1);
  set(20, 600);
  // The inner rectangle lies 100 units inside each edge: 4958 - 100 = 4858 and 7017 - 100 = 6917.
  pt_double::SetPaper(part, 9, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
  pt_double::SetOptions(part, 240, {{"A4", 9, u"A4"}}, "A4");
  // These run after the common settings because they set some of the same items again, such as 299
  // from 222 to 227 or 228. The one-per-sheet case keeps the common values.
  if (which == Case::kSixteenWithMarks) {
    set(299, 227);
    set(266, 149);
    set(268, 622);
    set(184, 333);
    set(22, 3);
  } else if (which == Case::kBookletWatermark) {
    set(299, 228);
    set(50, 1);
    set(51, 1);
    pt_double::SetText(part, 53, "CONFIDENTIAL");
    pt_double::SetText(part, 54, "Tahoma");
    set(55, 72);
    set(58, LONG(RGB(255, 0, 0)));
    set(68, 4);
  }
  HWND dialog = CreateWindowExW(0, u"#32770", u"Preview", WS_POPUP | WS_VISIBLE, 0, 0, 284, 264, nullptr, nullptr,
                                nullptr, nullptr);
  // For a child window the menu argument carries the control's identifier.
  HWND control = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 284, 264, dialog,
                                 reinterpret_cast<HMENU>(LVU_PREVIEW_CONTROL), nullptr, nullptr);
  LayoutViewHandle* view = nullptr;
  if (lvuCreate(&bench.f.context, 0, &view) != S_OK) {
    state.SkipWithError("lvuCreate failed");
    return;
  }
  for (auto _ : state) {
    lvuUpdate(view);
    lvuDrawPreview(view, control);
  }
  // Destroyed while bench still holds the context it was created from; the windows are left to
  // bench's destructor.
  lvuDestroy(view);
  pt_double::Reset();
}

// BENCHMARK registers a function of the state alone, so these wrappers bind the case and give each
// its own name in the results.
void BM_PreviewOnePerSheet(benchmark::State& state) { Refresh(state, Case::kOnePerSheet); }
void BM_PreviewSixteenWithMarks(benchmark::State& state) { Refresh(state, Case::kSixteenWithMarks); }
void BM_PreviewBookletWatermark(benchmark::State& state) { Refresh(state, Case::kBookletWatermark); }
BENCHMARK(BM_PreviewOnePerSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewSixteenWithMarks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewBookletWatermark)->Unit(benchmark::kMicrosecond);

}  // namespace
