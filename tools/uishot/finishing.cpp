// The Finishing page (ui/docprop).
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_finishing.h"

UISHOT_PAGE(DPU_FINISHING_PAGE, "Finishing", [](UishotSession& s, PROPSHEETPAGEW* p) {
  p->dwSize = sizeof *p;
  p->hInstance = s.panel;
  p->pszTemplate = MAKEINTRESOURCEW(DPU_FINISHING_PAGE);
  p->pfnDlgProc = dpuFinishingPageProc;
  p->lParam = reinterpret_cast<LPARAM>(s.context);
  return S_OK;
});
