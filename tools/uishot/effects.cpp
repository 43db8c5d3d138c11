// The Effects page (ui/docprop).
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_effects.h"

// Registers the page's ID and title with a callback that hands UishotDocumentPage its procedure.
UISHOT_PAGE(DPU_EFFECTS_PAGE, "Effects", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return UishotDocumentPage(s, p, DPU_EFFECTS_PAGE, dpuEffectsPageProc); });
