// Temporary: the paper-form helpers the core-driver access calls, until the
// display-name and paper-form module exists; then this file goes.
#pragma once

#include "driver/dal_ui.h"

struct IPrintCoreHelper;

HRESULT dalGetUserFormPaperSize(DalContext* context, const char* keyword, DalValue* value);
HRESULT dalHelperEnumPaperSizes(DalContext* context, IPrintCoreHelper* helper, const char* keyword, char* buffer,
                                DWORD size, DWORD* needed);
int dalIsUserForm(DalContext* context, const char* name);
int dalGetPaperIdByName(DalContext* context, const char* name);
