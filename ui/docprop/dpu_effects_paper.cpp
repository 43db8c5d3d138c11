// The Effects page's Print On list: paper numbers and the printer's names.
#include "platform/spooler.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/pages/dpu_common.h"

namespace {

// Looks papers up by number or by name in the two parallel lists that ReadPapers fetches anew for
// each call, and takes the first match. PageOf supplies the settings context; without a valid page
// record the lookups answer null or 0.
EffectsPageData* PageOf(HWND page) {
  auto* p = reinterpret_cast<EffectsPageData*>(GetWindowLongPtrW(page, DWLP_USER));
  return p && p->signature == EFFECTSPAGEDATA_SIGNATURE && p->context ? p : nullptr;
}

bool ReadPapers(HWND page, DpuPrinterList* list) {
  EffectsPageData* p = PageOf(page);
  return p && dpuReadPrinterList(p->context, DC_PAPERNAMES, DC_PAPERS, KESH_PAPERNAME_CHARS, true, list);
}

WCHAR g_paperName[KESH_PAPERNAME_CHARS];

}  // namespace

const WCHAR* dpuGetPdoPaperName(HWND page, WORD paper) {
  DpuPrinterList list;
  if (!ReadPapers(page, &list)) return nullptr;
  for (size_t i = 0; i < list.numbers.size(); ++i) {
    if (WORD(list.numbers[i]) != paper) continue;
    size_t n = 0;
    // One place is kept for the terminator, so a longer name is cut short.
    for (; n + 1 < size_t(KESH_PAPERNAME_CHARS) && n < list.names[i].size(); ++n) g_paperName[n] = list.names[i][n];
    g_paperName[n] = 0;
    return g_paperName;
  }
  return nullptr;
}

WORD dpuGetPdoPaperId(HWND page, HWND list) {
  WCHAR text[KESH_PAPERNAME_CHARS] = {};
  if (!list) return 0;
  GetWindowTextW(list, text, KESH_PAPERNAME_CHARS);
  text[KESH_PAPERNAME_CHARS - 1] = 0;
  DpuPrinterList papers;
  if (!ReadPapers(page, &papers)) return 0;
  // The comparison is exact, letter case included.
  for (size_t i = 0; i < papers.names.size(); ++i)
    if (papers.names[i] == text) return WORD(papers.numbers[i]);
  return 0;
}
