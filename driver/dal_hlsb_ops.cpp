// Class-10 option lists, constraints, the option to set from a value record,
// and the custom-size range, dispatched by helper kind.
#include <cstring>

#include "driver/dal_feature.h"
#include "driver/dal_hlsb.h"
#include "driver/utl.h"
#include "platform/coredriver.h"

// Routes each option query to one of two parallel sets of functions, dalUi... or dalHelper...,
// picked by the context's source_kind. In the other direction it turns a value record into the
// option keyword to be set, whether the record holds text, a list index or a value id. Custom page
// sizes are packed into the two 64-bit numbers of a value record. No state is kept here;
// everything comes in through the context, the item and the caller's buffers.
#define UTL_MODULE "dal_hlsb"

// The caller's option buffer must hold 128 bytes, 127 characters and the ending zero. It is
// emptied first, so every case that finds nothing can simply break and be caught by the one check
// at the end.
HRESULT dalOptionOfRecord(DalContext* context, const DalItemEntry* item, const DalValue* value, char* option) {
  option[0] = 0;
  switch (value->type) {
    case DAL_TYPE_STRING: {
      const char* text = (const char*)(uintptr_t)value->value;
      if (!text) break;
      // A size from 1 to 126 limits how far the text is read, so such text needs no ending zero:
      // size 5 reads at most five characters. Size 0 or a size of 127 and up means the limit of
      // 127.
      size_t maximum = value->size && value->size < 127 ? (size_t)value->size : 127;
      size_t length = strnlen(text, maximum);
      std::memcpy(option, text, length);
      option[length] = 0;
      break;
    }
    case DAL_TYPE_WORD: {
      // The number is a position in the feature's option list, so the helper has to be asked. An
      // index past the end can come back from dalUiGetOptionByIndex as S_OK with an empty option,
      // which the final check turns into E_FAIL.
      HRESULT hr = context->source_kind == DAL_SOURCE_COREUI2
                       ? dalUiGetOptionByIndex(context, item->keyword, (DWORD)value->value, option)
                       : dalHelperGetOptionByIndex(context, item->keyword, (DWORD)value->value, option);
      if (hr != S_OK) return hr;
      break;
    }
    case DAL_TYPE_OPTION: {
      // The range test comes before the cast to DWORD because the cast drops the upper half:
      // 0x100000018 would become 24 and match "NotInstalled". The item's feature plays no part in
      // this lookup.
      const DalOptionEntry* row = value->value <= 0xFFFF ? dalFindOptionByValue((DWORD)value->value) : nullptr;
      if (row) std::strcpy(option, row->keyword);
      break;
    }
    default:
      UTL_ERR("ERROR UI: Not support date type(%x)\r\n", (unsigned)value->type);
      return E_FAIL;
  }
  // An empty keyword counts as failure for a null or empty text, an unknown value id and an index
  // outside the list alike.
  if (!option[0]) {
    UTL_ERR("ERROR UI: No option string to be set(%x)\r\n", (unsigned)value->type);
    return E_FAIL;
  }
  return S_OK;
}

// A wrong data type leaves the record untouched, while data that is missing or too short leaves it
// zeroed.
HRESULT dalPutCustomSize(DWORD dataType, const void* data, DWORD size, DalValue* value) {
  if (dataType != kADT_CUSTOMSIZEPARAMS) return E_FAIL;
  value->value = 0;
  value->size = 0;
  // The width and height entries must be there before they are read.
  if (!data || size < 2 * sizeof(CUSTOMSIZEPARAM)) return E_FAIL;
  // Only the first two entries are copied, however many the data holds. Copying also means the
  // byte block needs no particular alignment.
  CUSTOMSIZEPARAM entries[2];
  std::memcpy(entries, data, sizeof entries);
  const CUSTOMSIZEPARAM& width = entries[CUSTOMPARAM_WIDTH];
  const CUSTOMSIZEPARAM& height = entries[CUSTOMPARAM_HEIGHT];
  // The minimum goes in the low half and the maximum in the high half: 1000 and 5000 give
  // 0x00001388000003E8. Going through uint32_t keeps a negative minimum from spreading its sign
  // bits over the maximum.
  value->value = (uint64_t)(uint32_t)width.lMinVal | ((uint64_t)(uint32_t)width.lMaxVal << 32);
  value->size = (uint64_t)(uint32_t)height.lMinVal | ((uint64_t)(uint32_t)height.lMaxVal << 32);
  return S_OK;
}

namespace {

// The path of the context's helper kind; IPrintOemDriverUI (kind 3) has no
// option lists and no constraints.
template <typename Ui, typename Helper>
HRESULT byKind(DalContext* context, Ui ui, Helper helper) {
  // Both calls are handed over as lambdas, and only the chosen one runs, so a helper is never used
  // through the wrong interface.
  switch (context->source_kind) {
    case DAL_SOURCE_COREUI2:
      return ui();
    case DAL_SOURCE_HELPERUNI:
    case DAL_SOURCE_HELPERPS:
      return helper();
    default:
      return E_NOTIMPL;
  }
}

}  // namespace

// On the UI path a missing or short buffer gives S_FALSE with the required size in needed.
HRESULT dalFeatureEnumOptions(DalContext* context, const DalItemEntry* item, char* buffer, DWORD size,
                              DWORD* needed) {
  return byKind(
      context, [&] { return dalUiEnumOptions(context, item->keyword, buffer, size, needed); },
      [&] { return dalHelperEnumOptions(context, item->keyword, buffer, size, needed); });
}

// On the UI path a size query without a buffer gives S_OK here, unlike dalFeatureEnumOptions;
// S_FALSE is left for a buffer that is too small.
HRESULT dalFeatureEnumConstrainedOptions(DalContext* context, const DalItemEntry* item, char* buffer, DWORD size,
                                         DWORD* needed) {
  return byKind(
      context, [&] { return dalUiEnumConstrainedOptions(context, item->keyword, buffer, size, needed); },
      [&] { return dalHelperEnumConstrainedOptions(context, item->keyword, buffer, size, needed); });
}

HRESULT dalFeatureWhyConstrained(DalContext* context, const DalItemEntry* item, const char* option, char* buffer,
                                 DWORD size, DWORD* needed) {
  // Tested before the kind is looked at, so a null option gives E_FAIL even where the kind itself
  // would give E_NOTIMPL.
  if (!option) return E_FAIL;
  return byKind(
      context, [&] { return dalUiWhyConstrained(context, item->keyword, option, buffer, size, needed); },
      [&] { return dalHelperWhyConstrained(context, item->keyword, option, buffer, size, needed); });
}
