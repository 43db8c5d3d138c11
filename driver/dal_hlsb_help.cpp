// Class-10 items through the core driver's helpers IPrintCoreHelperUni (kind 8)
// and IPrintCoreHelperPS (kind 9), which take a DEVMODE (null: the helper's
// current one, with the size of the public DEVMODE).
#include <cstring>

#include "driver/dal_hlsb.h"
#include "driver/dal_names.h"
#include "driver/utl.h"
#include "platform/coredriver.h"

// Passes feature queries and changes to the core driver's helper and turns the string arrays it
// returns into value records or multi-sz lists. Calls that name no DEVMODE act on the helper's
// current one, so a set is seen by later gets. For "PaperSize" under some language kinds, the get,
// set and list paths turn to the user-defined forms first. The list functions share one order: ask
// the helper, report `needed`, check the buffer, then fill it.
#define UTL_MODULE "dal_hlsb"

namespace {

constexpr DWORD kCurrentSize = sizeof(DEVMODEW);
constexpr DWORD kLanguageKind = 72;
constexpr DWORD kPaperId = 14;
constexpr DWORD kLanguagePostScript = 20;

// The cast follows `source_kind`, so kind and helper must belong together; any kind other than
// DAL_SOURCE_HELPERPS is taken as IPrintCoreHelperUni.
IPrintCoreHelper* coreHelper(DalContext* context) {
  if (context->source_kind == DAL_SOURCE_HELPERPS) return static_cast<IPrintCoreHelperPS*>(context->helper);
  return static_cast<IPrintCoreHelperUni*>(context->helper);
}

// On S_OK `count` is 0 when there is no array, so callers can loop without a null test. Both
// outputs are set on failure too.
HRESULT enumOptions(DalContext* context, const char* keyword, PCSTR*& options, DWORD& count) {
  options = nullptr;
  count = 0;
  HRESULT hr = coreHelper(context)->EnumOptions(keyword, &options, &count);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed IPrintCoreHelper:EnumOptions(%x)\r\n", (unsigned)hr);
    return E_FAIL;
  }
  if (!options) count = 0;
  return S_OK;
}

// Bytes of a multi-sz of these texts: each with its terminator, and the final one.
DWORD multiSzSize(const PCSTR* texts, DWORD count) {
  // Starts at 1 for the final terminator: "None" and "Duplex" give 1 + 5 + 7 = 13, and an empty
  // list gives 1.
  DWORD total = 1;
  for (DWORD i = 0; i < count; ++i) total += (DWORD)std::strlen(texts[i]) + 1;
  return total;
}

bool append(char* buffer, DWORD size, const char* text) {
  if (utlCatMultiSzKeywordA(buffer, size, text) >= 0) return true;
  UTL_ERR("ERROR UI: Failed utlCatMultiSzKeywordA[%s]\r\n", text);
  return false;
}

}  // namespace

bool dalPaperSizeUsesForms(DalContext* context, const char* keyword) {
  if (std::strcmp(keyword, "PaperSize") != 0) return false;
  // Starting at 0 means that a language kind that is not delivered keeps "PaperSize" on the core
  // driver's own path.
  LONG language = 0;
  dalGetLongItem(context, kLanguageKind, &language);
  return language != 0 && language != (LONG)kLanguagePostScript;
}

HRESULT dalHelperIsSupported(DalContext* context, const char* keyword) {
  PCSTR* options = nullptr;
  DWORD count = 0;
  HRESULT hr = coreHelper(context)->EnumOptions(keyword, &options, &count);
  // Success is not enough: a feature without a single option counts as unsupported.
  return hr == S_OK && count >= 1 ? S_OK : E_FAIL;
}

HRESULT dalHelperGetOption(DalContext* context, const DalItemEntry* item, const DEVMODEW* devmode, DWORD devmodeSize,
                           DalValue* value) {
  // The user form must be tried first, because the core driver knows nothing of it as an option
  // and would name one of its own papers.
  if (dalPaperSizeUsesForms(context, item->keyword) &&
      dalGetUserFormPaperSize(context, item->keyword, value) == S_OK)
    return S_OK;
  PCSTR option = nullptr;
  HRESULT hr = coreHelper(context)->GetOption(devmode, devmodeSize, item->keyword, &option);
  if (FAILED(hr) || !option) {
    UTL_ERR("ERROR UI: Failed GetOptions:[%s](%x)\r\n", item->keyword, (unsigned)hr);
    return E_FAIL;
  }
  // A WORD record wants the position in the feature's list, which needs a second enumeration; text
  // and option id come straight from the keyword.
  if (value->type != DAL_TYPE_WORD) return dalConvertOptionKeyword(item, option, 128, value);
  return dalHelperGetOptionIndex(context, item->keyword, option, value);
}

HRESULT dalHelperGetOptionForDevmode(DalContext* context, const DalItemEntry* item, DWORD devmodeSize,
                                     DalValue* value) {
  // Checked here because dalHelperGetOption would take null as the helper's current DEVMODE and
  // answer for the wrong settings.
  if (!context->public_devmode) return E_POINTER;
  return dalHelperGetOption(context, item, context->public_devmode, devmodeSize, value);
}

HRESULT dalHelperGetOptionIndex(DalContext* context, const char* keyword, const char* option, DalValue* value) {
  PCSTR* options;
  DWORD count;
  int index = -1;
  if (enumOptions(context, keyword, options, count) == S_OK)
    for (DWORD i = 0; i < count && index < 0; ++i)
      if (std::strcmp(options[i], option) == 0) index = (int)i;
  // Not found also stores 0, which is the valid index of the first option too, so callers must go
  // by the result.
  value->value = index < 0 ? 0 : (uint64_t)index;
  return index < 0 ? E_FAIL : S_OK;
}

HRESULT dalHelperSetOption(DalContext* context, const char* keyword, const char* option) {
  // Both tests are needed: a standard paper of the same feature is no user form and goes on to
  // SetOptions.
  if (dalPaperSizeUsesForms(context, keyword) && dalIsUserForm(context, option)) {
    // A user-defined form is kept as the DEVMODE's paper id, not as a core option.
    int paper = dalGetPaperIdByName(context, option);
    if (paper != -1) dalSetShortItem(context, kPaperId, (WORD)paper);
    return S_OK;
  }
  PRINT_FEATURE_OPTION pair = {keyword, option};
  DWORD written = 0, result = 0;
  // TRUE lets the core driver resolve conflicts, so setting this one pair can change other
  // features as well.
  HRESULT hr = coreHelper(context)->SetOptions(nullptr, kCurrentSize, TRUE, &pair, 1, &written, &result);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed SetOptions:(%d)\r\n", (int)hr);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT dalHelperGetOptionByIndex(DalContext* context, const char* keyword, DWORD index, char* option) {
  PCSTR* options;
  DWORD count;
  if (enumOptions(context, keyword, options, count) != S_OK) return E_FAIL;
  // An index past the end leaves an empty text and still gives S_OK; a caller that needs an option
  // must test for the empty text.
  option[0] = 0;
  if (index < count) {
    // At most 127 bytes and the terminator, which just fills the caller's 128-byte buffer.
    size_t length = strnlen(options[index], 127);
    std::memcpy(option, options[index], length);
    option[length] = 0;
  }
  return S_OK;
}

HRESULT dalHelperEnumOptions(DalContext* context, const char* keyword, char* buffer, DWORD size, DWORD* needed) {
  if (dalPaperSizeUsesForms(context, keyword))
    return dalHelperEnumPaperSizes(context, coreHelper(context), keyword, buffer, size, needed);
  PCSTR* options;
  DWORD count;
  if (enumOptions(context, keyword, options, count) != S_OK) return E_FAIL;
  DWORD need = multiSzSize(options, count);
  if (needed) *needed = need;
  // A size query succeeds with S_OK once `needed` is set; S_FALSE is kept for a buffer that is too
  // small.
  if (!buffer || size == 0) return S_OK;
  if (size < need) return S_FALSE;
  // Clearing the buffer makes the list start empty for the appends and leaves the final terminator
  // in place.
  std::memset(buffer, 0, size);
  for (DWORD i = 0; i < count; ++i)
    if (!append(buffer, size, options[i])) return E_FAIL;
  return S_OK;
}

HRESULT dalHelperEnumConstrainedOptions(DalContext* context, const char* keyword, char* buffer, DWORD size,
                                        DWORD* needed) {
  PCSTR* options = nullptr;
  DWORD count = 0;
  HRESULT hr = coreHelper(context)->EnumConstrainedOptions(nullptr, kCurrentSize, keyword, &options, &count);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed IPrintCoreHelper:EnumConstrainedOptions(%x)\r\n", (unsigned)hr);
    return E_FAIL;
  }
  if (!options) count = 0;
  // Counts every option the helper returned, while the loop below may skip some: `needed` is an
  // upper bound and the written list can be shorter.
  DWORD need = multiSzSize(options, count);
  if (needed) *needed = need;
  if (!buffer || size == 0) return S_OK;
  if (size < need) return S_FALSE;
  std::memset(buffer, 0, size);
  for (DWORD i = 0; i < count; ++i) {
    // Listed only when the core driver can say what constrains it.
    const PRINT_FEATURE_OPTION* pairs = nullptr;
    DWORD pairCount = 0;
    // Asks for exactly S_OK, so another success code also drops the option.
    if (coreHelper(context)->WhyConstrained(nullptr, kCurrentSize, keyword, options[i], &pairs, &pairCount) != S_OK ||
        pairCount == 0)
      continue;
    if (!append(buffer, size, options[i])) return E_FAIL;
  }
  return S_OK;
}

// The result alternates feature and option: the pair "Duplex" and "None" is written as two texts
// and needs 7 + 5 + 1 = 13 bytes.
HRESULT dalHelperWhyConstrained(DalContext* context, const char* keyword, const char* option, char* buffer,
                                DWORD size, DWORD* needed) {
  const PRINT_FEATURE_OPTION* pairs = nullptr;
  DWORD count = 0;
  HRESULT hr = coreHelper(context)->WhyConstrained(nullptr, kCurrentSize, keyword, option, &pairs, &count);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed IPrintCoreHelper:WhyConstrained(%x)\r\n", (unsigned)hr);
    return E_FAIL;
  }
  if (!pairs) count = 0;
  // Sizing and writing must apply the same test, or the texts could outgrow the size reported in
  // `needed`.
  auto complete = [&](DWORD i) { return pairs[i].pszFeature && pairs[i].pszOption; };
  DWORD need = 1;
  for (DWORD i = 0; i < count; ++i)
    if (complete(i)) need += (DWORD)(std::strlen(pairs[i].pszFeature) + std::strlen(pairs[i].pszOption) + 2);
  if (needed) *needed = need;
  if (!buffer || size == 0) return S_OK;
  if (size < need) return S_FALSE;
  std::memset(buffer, 0, size);
  for (DWORD i = 0; i < count; ++i) {
    if (!complete(i)) continue;
    if (utlCatMultiSzKeywordA(buffer, size, pairs[i].pszFeature) < 0 ||
        utlCatMultiSzKeywordA(buffer, size, pairs[i].pszOption) < 0) {
      UTL_ERR("ERROR UI: Failed utlCatMultiSzKeywordA[%s]\r\n", pairs[i].pszFeature);
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT dalHelperGetCustomSize(DalContext* context, DalValue* value) {
  // GetOptionAttribute belongs to the PostScript helper only, so the context must be of kind 9.
  auto* helper = static_cast<IPrintCoreHelperPS*>(context->helper);
  DWORD type = 0, size = 0;
  PBYTE data = nullptr;
  if (FAILED(helper->GetOptionAttribute("PageSize", "CustomPageSize", "ParamCustomPageSize", &type, &data, &size))) {
    UTL_ERR("ERROR UI: Failed GetOptionAttribute:[%s]\r\n", "CustomPageSize");
    return E_FAIL;
  }
  return dalPutCustomSize(type, data, size, value);
}
