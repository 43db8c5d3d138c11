// Temporary: no user-defined forms until the paper-form module exists.
#include "driver/dal_forms_tmp.h"

HRESULT dalGetUserFormPaperSize(DalContext*, const char*, DalValue*) { return E_FAIL; }
HRESULT dalHelperEnumPaperSizes(DalContext*, IPrintCoreHelper*, const char*, char*, DWORD, DWORD*) { return E_FAIL; }
int dalIsUserForm(DalContext*, const char*) { return 0; }
int dalGetPaperIdByName(DalContext*, const char*) { return -1; }
