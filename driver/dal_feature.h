// Class-10 items: features of the core printer driver, reached through the
// helper interface of the context. The settings layer makes its checks first
// (keyword, helper, the kind's needs) and then calls these functions.
#pragma once

#include "driver/dal_ui.h"

// The checks of every class-10 path: a keyword (else E_FAIL), the helper (else
// E_POINTER), a helper kind of 3, 4, 8 or 9 (else E_NOTIMPL), and for kinds 3
// and 4 the UI object, for a kind-3 set also the common-UI parameters (else
// E_POINTER).
HRESULT dalFeatureChecks(const DalContext* context, const DalItemEntry* item, bool set);

// The entry points below are kept in an object file of their own, so that a
// test may link recording versions in their place.

HRESULT dalFeatureIsSupported(DalContext* context, const DalItemEntry* item);
HRESULT dalFeatureGetValue(DalContext* context, const DalItemEntry* item, DalValue* value);
HRESULT dalFeatureSetValue(DalContext* context, const DalItemEntry* item, DalValue* value);
// Item 306 with a type-512 record: the custom page size limits.
HRESULT dalFeatureGetCustomSize(DalContext* context, const DalItemEntry* item, DalValue* value);
// The get for the DEVMODE the caller put into the context.
HRESULT dalGetValueItemIDbyHelper(DalContext* context, const DalItemEntry* item, const void* devmode,
                                  DWORD devmodeSize, DalValue* value);

// Option lists and constraints: multi-sz lists (the final extra terminator
// counted in `needed`); a missing buffer or size 0 only sets `needed`, a
// smaller buffer gives S_FALSE.
HRESULT dalFeatureEnumOptions(DalContext* context, const DalItemEntry* item, char* buffer, DWORD size,
                              DWORD* needed);
HRESULT dalFeatureEnumConstrainedOptions(DalContext* context, const DalItemEntry* item, char* buffer, DWORD size,
                                         DWORD* needed);
// Feature and option keywords in turn, of every pair that constrains `option`.
HRESULT dalFeatureWhyConstrained(DalContext* context, const DalItemEntry* item, const char* option, char* buffer,
                                 DWORD size, DWORD* needed);
