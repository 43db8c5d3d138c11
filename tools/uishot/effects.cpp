// The Effects page (ui/docprop).
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_effects.h"

UISHOT_PAGE(DPU_EFFECTS_PAGE, "Effects", [](UishotSession& s, PROPSHEETPAGEW* p) {
  p->dwSize = sizeof *p;
  p->hInstance = s.panel;
  p->pszTemplate = MAKEINTRESOURCEW(DPU_EFFECTS_PAGE);
  p->pfnDlgProc = dpuEffectsPageProc;
  p->lParam = reinterpret_cast<LPARAM>(s.context);
  return S_OK; });
