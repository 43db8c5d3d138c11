// The answers of the workers whose modules are not there yet (see
// ui/workers.h). Weak, so that a test's recording double or the real module
// takes their place.
#include "ui/workers.h"

#define KESH_PLACEHOLDER __attribute__((weak))

KESH_PLACEHOLDER HRESULT rpcdCreate(PROPSHEETUI_INFO*, DalContext*, BOOL, BOOL, BOOL,
                                    DocPropSheetContext** context) {
  if (context) *context = nullptr;
  return E_FAIL;
}
KESH_PLACEHOLDER HRESULT rpcdAddPage(DWORD, PROPSHEETPAGEW*, DocPropSheetContext*) { return E_FAIL; }
KESH_PLACEHOLDER HRESULT rpcdCommitPages(DocPropSheetContext*) { return E_FAIL; }
KESH_PLACEHOLDER void rpcdDestroy(DocPropSheetContext*) {}

