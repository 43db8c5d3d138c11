// An option keyword of the core driver into a value record.
#include <cstring>

#include "driver/dal_hlsb.h"
#include "driver/utl.h"

// Delivers one option keyword to a caller's record, either as text or as the 16-bit id of its
// table row.
#define UTL_MODULE "dal_hlsb"

HRESULT dalConvertOptionKeyword(const DalItemEntry* item, const char* keyword, DWORD maximum, DalValue* value) {
  if (!item || !keyword || !value) return E_FAIL;
  switch (value->type) {
    case DAL_TYPE_STRING: {
      size_t length = strnlen(keyword, maximum);
      value->needed = length + 1;
      char* out = (char*)(uintptr_t)value->value;
      if (!out || value->size == 0) return S_OK;
      // `needed` is already set, so the caller can retry with a larger buffer: "A4" needs 3 bytes.
      if (value->size < value->needed) return S_FALSE;
      std::memcpy(out, keyword, length);
      out[length] = 0;
      return S_OK;
    }
    case DAL_TYPE_OPTION: {
      const DalOptionEntry* row = dalFindOptionByName(item->id, keyword);
      // An unknown keyword stores 0, which the range check below refuses.
      value->value = row ? row->value : 0;
      return row && dalIsOptionValueId(row->value) ? S_OK : E_FAIL;
    }
    default:
      UTL_ERR("ERROR UI: Not support date type(%x)\r\n", (unsigned)value->type);
      return E_FAIL;
  }
}
