// Class-10 items: features of the core printer driver, reached through the
// helper interface of the context. The settings layer makes its checks first
// (keyword, helper, the kind's needs) and then calls these functions, which
// the core-driver access replaces; until then they answer E_NOTIMPL.
#pragma once

#include "driver/dal_ui.h"

HRESULT dalFeatureIsSupported(DalContext* context, const DalItemEntry* item);
HRESULT dalFeatureGetValue(DalContext* context, const DalItemEntry* item, DalValue* value);
HRESULT dalFeatureSetValue(DalContext* context, const DalItemEntry* item, DalValue* value);
// Item 306 with a type-512 record: the custom page size limits.
HRESULT dalFeatureGetCustomSize(DalContext* context, const DalItemEntry* item, DalValue* value);
// The get for the DEVMODE the caller put into the context.
HRESULT dalGetValueItemIDbyHelper(DalContext* context, const DalItemEntry* item, const void* devmode,
                                  DWORD devmodeSize, DalValue* value);
