// Core-driver feature access: the option value table that names every option
// keyword of the core driver's features with a 16-bit option value id, and the
// conversion of an option keyword into a value record.
#pragma once

#include "driver/dal_ui.h"

// One row of the option value table.
struct DalOptionEntry {
  DWORD id;             // feature item id
  WORD value;           // option value id
  const char* keyword;  // option keyword of the printer description
  const char* strings;  // library of the display name: "XPS_DUMMY", "SELF", "UNIRES.DLL", or null
  DWORD string_id;      // display name's string id, 0 none
};

inline constexpr DWORD DAL_OPTION_COUNT = 443;
// The table in lookup order.
const DalOptionEntry* dalOptionTable();
// The first row of feature `id` whose keyword equals `keyword` exactly, or null.
const DalOptionEntry* dalFindOptionByName(DWORD id, const char* keyword);
// The first row with this option value id, whatever its feature, or null.
const DalOptionEntry* dalFindOptionByValue(DWORD value);

// Option value ids the layer hands out; anything else from the table is refused.
inline constexpr bool dalIsOptionValueId(DWORD value) { return value >= 11 && value <= 1441; }

// An option keyword of item `item` into the record: type 64 the text (its length
// counted up to `maximum`), type 32 the option value id; other types E_FAIL.
HRESULT dalConvertOptionKeyword(const DalItemEntry* item, const char* keyword, DWORD maximum, DalValue* value);
