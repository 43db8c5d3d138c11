// Display names of public DEVMODE items and of their options, from
// keshpanel's own string resources.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/dal_ui.h"
#include "driver/dal_devmode.h"
#include "driver/plat.h"
#include "driver/utl.h"

namespace {

// Converts in two passes, first for the count and then for the text. The length is passed without
// the terminator, so the count excludes it too; a failed conversion yields an empty name.
HRESULT putOemAsWide(const char* text, WCHAR* buffer, DWORD size, DWORD* needed) {
  int count = MultiByteToWideChar(CP_OEMCP, 0, text, (int)std::strlen(text), nullptr, 0);
  std::u16string wide((size_t)(count > 0 ? count : 0), u'\0');
  if (count > 0) MultiByteToWideChar(CP_OEMCP, 0, text, (int)std::strlen(text), wide.data(), count);
  bool fits;
  return dalPutWide(wide.data(), wide.size(), buffer, size, needed, fits);
}

}  // namespace

// An option is matched as decimal text against the row's values: for item 25, option "3" finds the
// value 3 and so string 2411.
HRESULT dalDevmodeGetDisplayName(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                                 DWORD* needed) {
  const DalDevmodeField* row = dalDevmodeField(id);
  const DalItemEntry* item = dalFindItem(id);
  if (!row || !item) return E_NOTIMPL;
  DWORD stringId = 0;
  if (!option) {
    stringId = row->string_id;
  } else {
    for (DWORD i = 0; i < row->count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%u", row->values[i].value);
      if (std::strcmp(text, option) == 0) {
        stringId = row->values[i].string_id;
        break;
      }
    }
  }
  HANDLE module = context && context->session ? context->session->module : nullptr;
  // String id 0 means no string is named; an option that matched no value therefore also gets the
  // item's keyword.
  if (!module || !stringId) return putOemAsWide(item->keyword, buffer, size, needed);
  WCHAR text[129] = {};
  int length = LoadStringW((HINSTANCE)module, stringId, text, 129);
  if (length <= 0) {
    if (!option) return E_NOTIMPL;
    return putOemAsWide(option, buffer, size, needed);
  }
  bool fits;
  HRESULT hr = dalPutWide(text, (size_t)length, buffer, size, needed, fits);
  if (fits) return hr;
  // A short buffer is S_FALSE for an option but E_NOTIMPL for the item's own name.
  return option ? S_FALSE : E_NOTIMPL;
}

