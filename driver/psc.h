// Print-schema keyword lookups of the ticket filter: feature keywords to item
// ids and option keywords to option value ids.
#pragma once

#include <cstddef>

#include "driver/itemlist.h"
#include "platform/wintypes.h"

struct PscFeatureKeyword {
  DWORD id;
  const char* keyword;
};
struct PscOptionKeyword {
  DWORD id;
  DWORD valueId;
  const char* keyword;
};

inline constexpr size_t PSC_FEATURE_COUNT = 54;
inline constexpr size_t PSC_OPTION_COUNT = 383;
extern const PscFeatureKeyword PscFeatureKeywords[PSC_FEATURE_COUNT];
extern const PscOptionKeyword PscOptionKeywords[PSC_OPTION_COUNT];

// Appends (as GlobalAlloc'ed 4-byte cells) every item id whose keyword equals `keyword`.
HRESULT pscGetFeatureIds(const char* keyword, size_t size, CItemList* ids);
HRESULT pscGetOptionValueId(DWORD itemId, const char* keyword, size_t size, DWORD* valueId);
HRESULT dalCnvKeywordToDalID(const char* feature, const char* option, DWORD* itemId, DWORD* valueId,
                             DWORD firstRow, DWORD* rowIndex);
HRESULT dalGetSchemaKeyword(DWORD itemId, char* buffer, DWORD size, DWORD* needed);
HRESULT ptSplitKeyword(const char* text, size_t size, char* buffer, size_t bufferSize, size_t* needed, int* kind);

// The store with its own lock; null when it cannot be had.
class CPropertyMan;
CPropertyMan* ptCreateStore();
// Appends a whole record (a GlobalAlloc'ed PtStoreItem, owned by the store from
// then on) to a store made by ptCreateStore: the job facts the ticket filter adds.
struct PtStoreItem;
HRESULT ptStoreAppend(CPropertyMan* store, PtStoreItem* item);
