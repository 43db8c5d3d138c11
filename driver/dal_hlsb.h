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

// ---- the paths of class-10 items per helper kind ----
// The settings layer has checked the context, the item's keyword, the helper
// and, for kinds 3 and 4, the core driver's UI object.

// Kinds 3 and 4 (IPrintOemDriverUI, IPrintCoreUI2).
HRESULT dalUiIsSupported(DalContext* context, const char* keyword);
HRESULT dalUiGetOptionBySetting(DalContext* context, const DalItemEntry* item, DalValue* value);
HRESULT dalUiGetOption(DalContext* context, const DalItemEntry* item, DalValue* value);
HRESULT dalUiUpdateDriverSetting(DalContext* context, const DalItemEntry* item, DalValue* value);
HRESULT dalUiSetOption(DalContext* context, const char* keyword, const char* option);
// The option at `index` of the feature's list into `option` (128 bytes).
HRESULT dalUiGetOptionByIndex(DalContext* context, const char* keyword, DWORD index, char* option);
// The index of `option` in the feature's EnumOptions list (exact) into the
// record; value 0 and E_FAIL when it is not there.
HRESULT dalUiGetOptionIndex(DalContext* context, const char* keyword, const char* option, DalValue* value);
HRESULT dalUiEnumOptions(DalContext* context, const char* keyword, char* buffer, DWORD size, DWORD* needed);
// The options of the PostScript feature "%OutputPSLevel": the language levels
// N..1 the core driver's "LanguageLevel" gives, as decimal texts. A missing or
// short buffer gives E_OUTOFMEMORY with `needed`.
HRESULT dalUiGetLanguageLevelOptions(DalContext* context, char* buffer, DWORD size, DWORD* needed);
HRESULT dalUiEnumConstrainedOptions(DalContext* context, const char* keyword, char* buffer, DWORD size,
                                    DWORD* needed);
HRESULT dalUiWhyConstrained(DalContext* context, const char* keyword, const char* option, char* buffer, DWORD size,
                            DWORD* needed);
HRESULT dalUiGetCustomSize(DalContext* context, DalValue* value);

// Kinds 8 and 9 (IPrintCoreHelperUni, IPrintCoreHelperPS). A null DEVMODE is
// the helper's current one.
HRESULT dalHelperIsSupported(DalContext* context, const char* keyword);
HRESULT dalHelperGetOption(DalContext* context, const DalItemEntry* item, const DEVMODEW* devmode, DWORD devmodeSize,
                           DalValue* value);
// The get of the DEVMODE the caller put into the context (E_POINTER without
// one), at the caller's size.
HRESULT dalHelperGetOptionForDevmode(DalContext* context, const DalItemEntry* item, DWORD devmodeSize,
                                     DalValue* value);
// As dalUiGetOptionIndex, through the helper's EnumOptions.
HRESULT dalHelperGetOptionIndex(DalContext* context, const char* keyword, const char* option, DalValue* value);
HRESULT dalHelperSetOption(DalContext* context, const char* keyword, const char* option);
// The option at `index` of the feature's list into `option` (128 bytes).
HRESULT dalHelperGetOptionByIndex(DalContext* context, const char* keyword, DWORD index, char* option);
HRESULT dalHelperEnumOptions(DalContext* context, const char* keyword, char* buffer, DWORD size, DWORD* needed);
HRESULT dalHelperEnumConstrainedOptions(DalContext* context, const char* keyword, char* buffer, DWORD size,
                                        DWORD* needed);
HRESULT dalHelperWhyConstrained(DalContext* context, const char* keyword, const char* option, char* buffer,
                                DWORD size, DWORD* needed);
HRESULT dalHelperGetCustomSize(DalContext* context, DalValue* value);

// The option keyword to set from the record (at most 127 characters, in
// `option` of 128 bytes): type 64 the caller's text, type 16 the entry at that
// index of the feature's list, type 32 the keyword of the option value id.
HRESULT dalOptionOfRecord(DalContext* context, const DalItemEntry* item, const DalValue* value, char* option);
// Whether the "PaperSize" feature goes through the printer's user-defined forms:
// the keyword is "PaperSize" and the driver's language kind (item 72) is
// neither 0 nor 20.
bool dalPaperSizeUsesForms(DalContext* context, const char* keyword);
// Fills the record's two custom-size words from the core driver's custom page
// size parameters (data type 10).
HRESULT dalPutCustomSize(DWORD dataType, const void* data, DWORD size, DalValue* value);
