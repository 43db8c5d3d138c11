// Class-10 items through the core driver's UI helpers: IPrintOemDriverUI
// (kind 3) and IPrintCoreUI2 (kind 4), both called with the UI object.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "driver/dal_hlsb.h"
#include "driver/utl.h"
#include "platform/coredriver.h"

// Reads, lists and sets options through the core driver's UI interfaces, mostly by asking for a
// size first and then filling a block of that size. E_OUTOFMEMORY is the expected answer to the
// size query, and other answers mean there is nothing to fetch. Lists are runs of zero-ended
// strings closed by an empty one, which the utl functions search by keyword or position. Functions
// that use coreUi need a context of kind 4; those that use driverUi alone also work with kind 3.
#define UTL_MODULE "dal_hlsb"

namespace {

constexpr char kLanguageLevelFeature[] = "%OutputPSLevel";

// The cast isn't checked at run time, so the context must be of kind 4 before this is called.
IPrintCoreUI2* coreUi(DalContext* context) { return static_cast<IPrintCoreUI2*>(context->helper); }
IPrintOemDriverUI* driverUi(DalContext* context) {
  // Goes through the derived type so that the compiler does the conversion to the base interface,
  // instead of reinterpreting the raw helper pointer.
  if (context->source_kind == DAL_SOURCE_COREUI2) return coreUi(context);
  return static_cast<IPrintOemDriverUI*>(context->helper);
}
POEMUIOBJ uiObject(DalContext* context) { return static_cast<POEMUIOBJ>(context->ui_object); }

// A zero-filled block the layer owns for one call.
std::unique_ptr<char[]> zeroBlock(size_t size) { return std::unique_ptr<char[]>(new (std::nothrow) char[size]()); }

// The feature's option list from EnumOptions, in a block of needed + 2 zero-ended bytes.
HRESULT readOptionList(DalContext* context, const char* keyword, std::unique_ptr<char[]>& list, DWORD& listSize) {
  DWORD needed = 0;
  // With no buffer given, even a success code means there is no list to read.
  if (coreUi(context)->EnumOptions(uiObject(context), 0, keyword, nullptr, 0, &needed) != E_OUTOFMEMORY)
    return E_FAIL;
  // The two extra zero bytes close the list even if the fill doesn't: needed 10 gives a block of
  // 12. Widening to size_t first keeps the sum from wrapping.
  list = zeroBlock((size_t)needed + 2);
  if (!list) return E_FAIL;
  if (FAILED(coreUi(context)->EnumOptions(uiObject(context), 0, keyword, list.get(), needed, &needed))) return E_FAIL;
  listSize = needed + 2;
  return S_OK;
}

// The feature's option list, or for "%OutputPSLevel" the language levels when
// the core driver has no list.
HRESULT readOptionListOrLevels(DalContext* context, const char* keyword, std::unique_ptr<char[]>& list,
                               DWORD& listSize) {
  if (readOptionList(context, keyword, list, listSize) == S_OK) return S_OK;
  // Every other feature fails here; only this one can have its options made up from the language
  // level.
  if (std::strcmp(keyword, kLanguageLevelFeature) != 0) return E_FAIL;
  DWORD needed = 0;
  if (dalUiGetLanguageLevelOptions(context, nullptr, 0, &needed) != E_OUTOFMEMORY) return E_FAIL;
  // No extra bytes are needed, because this size already counts the list's closing zero.
  list = zeroBlock(needed);
  if (!list || dalUiGetLanguageLevelOptions(context, list.get(), needed, &needed) != S_OK) return E_FAIL;
  listSize = needed;
  return S_OK;
}

// The size query and fill of an IPrintCoreUI2 list call (EnumConstrainedOptions,
// WhyConstrained): the size query must ask for a buffer.
template <typename Call>
HRESULT fillList(Call call, char* buffer, DWORD size, DWORD* needed) {
  DWORD need = 0;
  if (call(nullptr, 0, &need) != E_OUTOFMEMORY) return E_FAIL;
  // Stored before the buffer is looked at, so the caller learns the size from a query and from a
  // buffer that is too small.
  if (needed) *needed = need;
  if (!buffer || size == 0) return S_OK;
  if (size < need) return S_FALSE;
  return SUCCEEDED(call(buffer, size, &need)) ? S_OK : E_FAIL;
}

}  // namespace

HRESULT dalUiGetOptionIndex(DalContext* context, const char* keyword, const char* option, DalValue* value) {
  std::unique_ptr<char[]> list;
  DWORD listSize = 0;
  int index = -1;
  if (readOptionList(context, keyword, list, listSize) == S_OK)
    index = utlFindMultiSzKeywordA(list.get(), listSize, option);
  // The record gets 0 when the option isn't found, which is also the index of the first option, so
  // callers must go by the return code.
  value->value = index < 0 ? 0 : (uint64_t)index;
  return index < 0 ? E_FAIL : S_OK;
}

HRESULT dalUiIsSupported(DalContext* context, const char* keyword) {
  char setting[128] = {};
  DWORD needed = 0, returned = 0;
  // Only success matters and the setting that was read is dropped. Passing 127 keeps the last byte
  // of the buffer zero.
  if (SUCCEEDED(driverUi(context)->DrvGetDriverSetting(context->ui_object, keyword, setting, 127, &needed, &returned)))
    return S_OK;
  // The fallback needs EnumFeatures, which only the IPrintCoreUI2 interface offers.
  if (context->source_kind != DAL_SOURCE_COREUI2) return E_FAIL;
  // The core driver answers settings of its own only; look for the feature among all.
  DWORD size = 0;
  if (coreUi(context)->EnumFeatures(uiObject(context), 0, nullptr, 0, &size) != E_OUTOFMEMORY) return E_FAIL;
  std::unique_ptr<char[]> list = zeroBlock((size_t)size + 2);
  if (!list || FAILED(coreUi(context)->EnumFeatures(uiObject(context), 0, list.get(), size, &size))) return E_FAIL;
  return utlFindMultiSzKeywordA(list.get(), (size_t)size + 2, keyword) >= 0 ? S_OK : E_FAIL;
}

HRESULT dalUiGetOptionBySetting(DalContext* context, const DalItemEntry* item, DalValue* value) {
  char option[128] = {};
  DWORD needed = 0, returned = 0;
  if (FAILED(driverUi(context)->DrvGetDriverSetting(context->ui_object, item->keyword, option, 127, &needed,
                                                     &returned)))
    return E_FAIL;
  // An index is not worked out on this path; dalUiGetOption does that through dalUiGetOptionIndex
  // when GetOptions answers.
  if (value->type == DAL_TYPE_WORD) return E_NOTIMPL;
  return dalConvertOptionKeyword(item, option, sizeof option, value);
}

HRESULT dalUiGetOption(DalContext* context, const DalItemEntry* item, DalValue* value) {
  char request[128];
  int requestSize = utlInitMultiSzKeywordA(item->keyword, request, sizeof request);
  if (requestSize < 0) return E_FAIL;
  DWORD needed = 0;
  HRESULT hr = coreUi(context)->GetOptions(uiObject(context), 0, request, (DWORD)requestSize, nullptr, 0, &needed);
  // These two codes mean that GetOptions can't serve the feature, so the older single-setting call
  // is tried before giving up.
  if (hr == E_NOTIMPL || hr == E_FAIL) return dalUiGetOptionBySetting(context, item, value);
  char option[128] = {};
  bool answered = false;
  // The answer repeats the keyword before its option, so a size below the keyword's length can't
  // be a valid one. Position 0 in the list is the keyword and position 1 the option that is read
  // out.
  if (hr == E_OUTOFMEMORY && needed >= std::strlen(item->keyword)) {
    std::unique_ptr<char[]> pairs = zeroBlock((size_t)needed + 2);
    answered = pairs &&
               SUCCEEDED(coreUi(context)->GetOptions(uiObject(context), 0, request, (DWORD)requestSize, pairs.get(),
                                                     needed, &needed)) &&
               utlGetMultiSzKeywordA(pairs.get(), (size_t)needed + 2, option, sizeof option, 1) == 1;
  }
  if (!answered) {
    UTL_ERR("ERROR UI: Failed GetOptions:[%s](%d)(cbNeeded = %d)\r\n", item->keyword, requestSize, (int)needed);
    return E_FAIL;
  }
  if (value->type == DAL_TYPE_WORD) return dalUiGetOptionIndex(context, item->keyword, option, value);
  return dalConvertOptionKeyword(item, option, sizeof option, value);
}

HRESULT dalUiUpdateDriverSetting(DalContext* context, const DalItemEntry* item, DalValue* value) {
  const OEMCUIPPARAM* param = static_cast<const OEMCUIPPARAM*>(context->cui_param);
  OPTITEM* found = nullptr;
  // A null parameter block or item array skips the loop, which ends in the same failure as a
  // keyword that isn't found.
  for (DWORD i = 0; param && param->pDrvOptItems && i < param->cDrvOptItems; ++i) {
    const USERDATA* data = reinterpret_cast<const USERDATA*>(param->pDrvOptItems[i].UserData);
    if (data && data->pKeyWordName && std::strcmp(data->pKeyWordName, item->keyword) == 0) {
      found = &param->pDrvOptItems[i];
      break;
    }
  }
  bool done = false;
  if (found) {
    // An item without a type gets 0xFF, which is none of the accepted types and so is refused
    // below.
    BYTE type = found->pOptType ? found->pOptType->Type : 0xFF;
    // These types keep their choice as an index in Sel. Others may use the same storage for a
    // pointer, which a number must not overwrite.
    if (type != TVOT_2STATES && type != TVOT_3STATES && type != TVOT_LISTBOX && type != TVOT_COMBOBOX) {
      UTL_ERR("ERROR UI: Not supported TVOT type(%d)\r\n", (int)type);
    } else if (value->type != DAL_TYPE_WORD) {
      UTL_ERR("ERROR UI: Not supported Dal Dtype(%d) in DrvUpdateDriverSetting:\r\n", (int)value->type);
    } else {
      // Sel must be set before the call, because the driver takes the new choice from the item.
      // Only the low 16 bits are used.
      found->Sel = (LONG)(WORD)value->value;
      // Flag 0x2 marks a document setting; without it the item is updated as a printer setting.
      DWORD mode = (item->flags & 0x2) ? OEMCUIP_DOCPROP : OEMCUIP_PRNPROP;
      done = SUCCEEDED(driverUi(context)->DrvUpdateUISetting(context->ui_object, found, 0, mode));
    }
  }
  if (done) return S_OK;
  UTL_ERR("ERROR UI: Failed DrvUpdateDriverSetting:[%s]\r\n", item->keyword);
  return E_FAIL;
}

HRESULT dalUiSetOption(DalContext* context, const char* keyword, const char* option) {
  char list[256] = {};
  if (utlCatMultiSzKeywordA(list, sizeof list, keyword) < 0) return E_FAIL;
  // The second append goes after the first, so "Duplex" and "NONE" become one keyword and option
  // pair, and the length covers the whole list.
  int length = utlCatMultiSzKeywordA(list, sizeof list, option);
  if (length < 0) return E_FAIL;
  DWORD result = 0;
  // The flag lets the new option stay even if it conflicts with others. The result code isn't
  // examined, so S_OK doesn't promise that there is no conflict.
  HRESULT hr = coreUi(context)->SetOptions(uiObject(context), SETOPTIONS_FLAG_KEEP_CONFLICT, list, (DWORD)length,
                                           &result);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed SetOptions:(%d)\r\n", (int)hr);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT dalUiGetOptionByIndex(DalContext* context, const char* keyword, DWORD index, char* option) {
  std::unique_ptr<char[]> list;
  DWORD listSize = 0;
  if (readOptionListOrLevels(context, keyword, list, listSize) != S_OK) return E_FAIL;
  // The limit keeps the cast to int from going negative. An index past the end still returns S_OK
  // with an empty option, so callers must check the text; option must hold 128 bytes.
  if (index > 0x7FFFFFFF || !utlGetMultiSzKeywordA(list.get(), listSize, option, 128, (int)index)) option[0] = 0;
  return S_OK;
}

HRESULT dalUiEnumOptions(DalContext* context, const char* keyword, char* buffer, DWORD size, DWORD* needed) {
  bool levels = false;
  DWORD need = 0;
  if (coreUi(context)->EnumOptions(uiObject(context), 0, keyword, nullptr, 0, &need) != E_OUTOFMEMORY) {
    if (std::strcmp(keyword, kLanguageLevelFeature) != 0 ||
        dalUiGetLanguageLevelOptions(context, nullptr, 0, &need) != E_OUTOFMEMORY)
      return E_FAIL;
    levels = true;
  }
  if (needed) *needed = need;
  // A size query and a short buffer both give S_FALSE, with needed already set.
  if (!buffer || size < need) return S_FALSE;
  if (!levels && SUCCEEDED(coreUi(context)->EnumOptions(uiObject(context), 0, keyword, buffer, size, &need)))
    return S_OK;
  // Also reached when the driver announced a list but failed to fill it; for the language level
  // feature the levels are then tried in its place.
  if (std::strcmp(keyword, kLanguageLevelFeature) != 0) return E_FAIL;
  return dalUiGetLanguageLevelOptions(context, buffer, size, &need) == S_OK ? S_OK : E_FAIL;
}

HRESULT dalUiGetLanguageLevelOptions(DalContext* context, char* buffer, DWORD size, DWORD* needed) {
  DWORD type = 0, need = 0;
  HRESULT hr = coreUi(context)->GetGlobalAttribute(uiObject(context), 0, "LanguageLevel", &type, nullptr, 0, &need);
  if (hr != E_OUTOFMEMORY) {
    UTL_ERR("ERROR UI: Failed GetGlobalAttribute:[%s]\r\n", "LanguageLevel");
    return E_FAIL;
  }
  // At least four bytes are set aside, so reading the first byte is valid even if the driver
  // reports a smaller size.
  std::unique_ptr<char[]> data = zeroBlock(need < sizeof(DWORD) ? sizeof(DWORD) : need);
  if (!data) return E_FAIL;
  if (FAILED(coreUi(context)->GetGlobalAttribute(uiObject(context), 0, "LanguageLevel", &type, (PBYTE)data.get(),
                                                 need, &need)) ||
      type != kADT_DWORD)
    return E_FAIL;
  // Takes the low byte of the DWORD, so the level lies between 0 and 255.
  int levels = (BYTE)data[0];
  // Starts at 1 for the list's closing zero. Level 3 adds two bytes each for "3", "2" and "1", 7
  // in all; level 0 leaves just the closing zero.
  DWORD total = 1;
  for (int level = levels; level >= 1; --level) total += (DWORD)std::snprintf(nullptr, 0, "%d", level) + 1;
  if (needed) *needed = total;
  // Answers a size query as the core driver does, so callers can treat both sources alike.
  if (!buffer || size < total) return E_OUTOFMEMORY;
  char* at = buffer;
  // Four bytes are enough for each entry, since 255 has three digits and an ending zero. The
  // highest level is written first, so index 0 is the highest.
  for (int level = levels; level >= 1; --level) at += std::snprintf(at, 4, "%d", level) + 1;
  *at = 0;  // the list's own terminator, whatever the buffer held before
  return S_OK;
}

HRESULT dalUiEnumConstrainedOptions(DalContext* context, const char* keyword, char* buffer, DWORD size,
                                    DWORD* needed) {
  // The lambda fixes the feature, leaving fillList to make the same call twice, once for the size
  // and once for the data.
  return fillList(
      [&](char* out, DWORD outSize, DWORD* need) {
        return coreUi(context)->EnumConstrainedOptions(uiObject(context), 0, keyword, out, outSize, need);
      },
      buffer, size, needed);
}

HRESULT dalUiWhyConstrained(DalContext* context, const char* keyword, const char* option, char* buffer, DWORD size,
                            DWORD* needed) {
  return fillList(
      [&](char* out, DWORD outSize, DWORD* need) {
        return coreUi(context)->WhyConstrained(uiObject(context), 0, keyword, option, out, outSize, need);
      },
      buffer, size, needed);
}

HRESULT dalUiGetCustomSize(DalContext* context, DalValue* value) {
  DWORD type = 0, need = 0;
  HRESULT hr = coreUi(context)->GetOptionAttribute(uiObject(context), 0, "PageSize", "CustomPageSize",
                                                   "ParamCustomPageSize", &type, nullptr, 0, &need);
  if (hr != E_OUTOFMEMORY) {
    UTL_ERR("ERROR UI: Failed GetOptionAttribute:[%s]\r\n", "CustomPageSize");
    return E_FAIL;
  }
  std::unique_ptr<char[]> data = zeroBlock((size_t)need + 4);
  if (!data) {
    UTL_ERR("UI: Failed allocation of memory for CustomPaper.\r\n");
    return E_FAIL;
  }
  if (FAILED(coreUi(context)->GetOptionAttribute(uiObject(context), 0, "PageSize", "CustomPageSize",
                                                 "ParamCustomPageSize", &type, (PBYTE)data.get(), need, &need))) {
    UTL_ERR("ERROR UI: Failed GetOptionAttribute:[%s]\r\n", "CustomPageSize");
    return E_FAIL;
  }
  // The type and the size go along so that dalPutCustomSize can refuse data of another kind or too
  // short. It copies the numbers out, so the block can be freed on return.
  return dalPutCustomSize(type, data.get(), need, value);
}
