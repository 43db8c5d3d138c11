// The Finishing page (ui/docprop).
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_finishing.h"

// Pairs the page's template ID with its dialog procedure, leaving the setup to UishotDocumentPage.
UISHOT_PAGE(DPU_FINISHING_PAGE, "Finishing", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return UishotDocumentPage(s, p, DPU_FINISHING_PAGE, dpuFinishingPageProc); });
