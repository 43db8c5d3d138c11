// The settings double's answers to what the pages call (see
// pt_settings_double.h): option lists with value ids and display names,
// constrained options and their reasons, item rows and names, handles.
#include <array>
#include <cstring>

#include "driver/dal_names.h"
#include "platform/text.h"
#include "tests/ui/pt_settings_double.h"

namespace pt_double {
namespace {

// Adds feature items, rows, names, handles and papers to the settings double. An item with an
// entry in gFeatures is a feature item: its options and marks live here, while its current option
// is the item's text in the other map, so getters look the text up in the option list and setters
// store a keyword. Items without an entry fall back to their plain number. Tests fill the tables
// by hand or with FillFromModel, which copies them from a printer's description; the dal functions
// then answer from the tables alone.
struct Feature {
  std::vector<Option> options;
  std::map<std::string, std::vector<Reason>> constrained;  // option -> its reasons
};
std::map<const OemPrivateDevmode*, std::map<DWORD, Feature>> gFeatures;
std::map<const OemPrivateDevmode*, std::map<DWORD, void*>> gHandles;
std::map<const OemPrivateDevmode*, std::map<int, Paper>> gPapers;
// Rows by keyword; node-based, so the keyword pointers stay put.
std::map<std::string, DalItemEntry> gRows;
std::map<DWORD, std::u16string> gNames;
std::map<DWORD, DWORD> gItemFlags;

// Has to accept the same handles as the check behind the string and number entry points, because
// calls here pass the context on to those.
const OemPrivateDevmode* PartOf(DALHANDLE handle) {
  auto* context = static_cast<DalContext*>(handle);
  return context && context->tag == DAL_UI_TAG ? context->private_devmode : nullptr;
}

// Uses find for the id, since operator[] would turn every item asked about into a feature item.
// Null means either a bad handle or a plain item; callers that must tell the two apart test PartOf
// as well.
Feature* FeatureOf(DALHANDLE handle, DWORD id) {
  const OemPrivateDevmode* part = PartOf(handle);
  if (!part) return nullptr;
  auto& features = gFeatures[part];
  auto it = features.find(id);
  return it == features.end() ? nullptr : &it->second;
}

const Option* Find(const Feature& feature, const std::string& keyword) {
  for (const Option& option : feature.options)
    if (option.keyword == keyword) return &option;
  return nullptr;
}

// A multi-sz list; S_FALSE with the size when the buffer is short.
HRESULT PutList(const std::vector<std::string>& entries, char* buffer, DWORD size, DWORD* needed) {
  // Each entry ends in a zero and one more closes the list: "A" and "B" take 5 bytes, and an empty
  // list takes 1.
  std::string list;
  for (const std::string& entry : entries) list += entry + '\0';
  list += '\0';
  if (needed) *needed = DWORD(list.size());
  // A null buffer is a size query and succeeds here, unlike in dalGetStringItem, which answers 1
  // for it.
  if (!buffer) return S_OK;
  if (size < list.size()) return S_FALSE;
  std::memcpy(buffer, list.data(), list.size());
  return S_OK;
}

HRESULT PutName(const std::u16string& name, WCHAR* buffer, DWORD size, DWORD* needed) {
  // Size and need are byte counts, not characters: a name of 4 units needs 10.
  const DWORD need = DWORD((name.size() + 1) * sizeof(WCHAR));
  if (needed) *needed = need;
  if (!buffer) return S_OK;
  if (size < need) return S_FALSE;
  std::memcpy(buffer, name.c_str(), need);
  return S_OK;
}

}  // namespace

// Replaces the options but keeps the item's earlier marks. The current keyword is not checked
// against the list; if it is absent, the option and word getters read 0 with S_OK.
void SetOptions(const OemPrivateDevmode* part, DWORD id, std::vector<Option> options, const std::string& current) {
  gFeatures[part][id].options = std::move(options);
  SetText(part, id, current);
}

// Replaces any earlier reasons for the option. The mark is the map key itself, so an option with
// an empty reason list still counts as constrained. An item without options becomes a feature item
// by this call.
void Constrain(const OemPrivateDevmode* part, DWORD id, const std::string& option, std::vector<Reason> reasons) {
  gFeatures[part][id].constrained[option] = std::move(reasons);
}

void Unconstrain(const OemPrivateDevmode* part, DWORD id) { gFeatures[part][id].constrained.clear(); }

void SetRow(DWORD id, const std::string& keyword, const std::u16string& name) {
  DalItemEntry row{};
  row.id = id;
  row.cls = DAL_CLASS_FEATURE;
  // The row's keyword pointer must refer to the key stored in the map, not to the caller's string,
  // so it is set after the insertion. Setting the same keyword again overwrites the row in place,
  // and pointers already handed out then see the new id.
  auto it = gRows.insert_or_assign(keyword, row).first;
  it->second.keyword = it->first.c_str();
  gNames[id] = name;
}

void SetHandle(const OemPrivateDevmode* part, DWORD id, void* handle) { gHandles[part][id] = handle; }
void SetItemFlags(DWORD id, DWORD flags) { gItemFlags[id] = flags; }

void PointAtPrinter(const OemPrivateDevmode* part, const void* devmode, size_t size, void* module,
                    const std::u16string& name, void* printer) {
  // Built with an explicit size because a DEVMODE contains zero bytes; going through
  // dalSetStringItem would cut it at the first one.
  SetText(part, 12, std::string(static_cast<const char*>(devmode), size));
  SetHandle(part, 167, module);
  SetText(part, 168, KeshUtf8FromWide(name));
  SetHandle(part, 169, printer);
}

void SetPaper(const OemPrivateDevmode* part, int paperId, const Paper& paper) { gPapers[part][paperId] = paper; }

namespace {
// Minimum and maximum width, then minimum and maximum length; dalGetValueItemID packs them by
// these positions.
std::map<const OemPrivateDevmode*, std::array<DWORD, 4>> gLimits;
}  // namespace
size_t gConstraintQueries = 0;
size_t ConstraintQueries() { return gConstraintQueries; }
void SetCustomLimits(const OemPrivateDevmode* part, DWORD minWidth, DWORD maxWidth, DWORD minLength,
                     DWORD maxLength) {
  gLimits[part] = {minWidth, maxWidth, minLength, maxLength};
}
std::map<const OemPrivateDevmode*, std::array<DWORD, 4>>& Limits() { return gLimits; }

// Clearing gRows ends the life of every row pointer dalFindItemByName has returned. Current option
// texts are not held here, so they remain until Reset clears the items too.
void ResetPages() {
  gLimits.clear();
  gFeatures.clear();
  gHandles.clear();
  gPapers.clear();
  gRows.clear();
  gNames.clear();
  gItemFlags.clear();
}

namespace {

// A multi-sz answer of the helper.
template <class Call>
std::vector<std::string> AskList(Call call) {
  // Asks twice, first for the size and then for the data. The two spare zero bytes end the walk
  // even if the answer lacks its closing zeros. A failed call gives an empty list, which callers
  // cannot tell from an answer with no entries.
  DWORD needed = 0;
  call(nullptr, 0, &needed);
  std::vector<char> list(needed + 2, '\0');
  if (call(list.data(), needed, &needed) != S_OK) return {};
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size() && list[at]; at += out.back().size() + 1) out.emplace_back(&list[at]);
  return out;
}

// A "DisplayName" attribute (UTF-16, or ANSI text), or the keyword.
template <class Call>
std::u16string AskName(Call call, const char* keyword) {
  // The spare WCHAR of zeros terminates the text in either encoding. Type 6 is read as UTF-16 and
  // any other type as narrow text; an attribute that is absent or fails falls back to the keyword.
  DWORD type = 0, needed = 0;
  call(&type, nullptr, 0, &needed);
  std::vector<BYTE> data(needed + sizeof(WCHAR), 0);
  if (!needed || call(&type, data.data(), needed, &needed) != S_OK) return KeshWideFromUtf8(keyword);
  if (type == 6) return std::u16string(reinterpret_cast<const char16_t*>(data.data()));
  return KeshWideFromUtf8(reinterpret_cast<const char*>(data.data()));
}

}  // namespace

bool FillFromModel(const OemPrivateDevmode* part, IPrintCoreUI2* helper, POEMUIOBJ ui,
                   const std::vector<ModelItem>& items) {
  for (const ModelItem& item : items) {
    const char* feature = item.feature;
    const std::vector<std::string> keywords = AskList([&](char* list, DWORD size, DWORD* needed) {
      return helper->EnumOptions(ui, 0, feature, list, size, needed);
    });
    // Stops at the first feature without options; items handled earlier in the loop stay filled.
    if (keywords.empty()) return false;
    std::vector<Option> options;
    // The value id is taken from the size before the push, so the first option gets 1 while its
    // position, as dalGetWordItem counts, is 0.
    for (const std::string& keyword : keywords)
      options.push_back({keyword, WORD(options.size() + 1), AskName([&](DWORD* type, BYTE* data, DWORD size, DWORD* needed) {
                           return helper->GetOptionAttribute(ui, 0, feature, keyword.c_str(), "DisplayName", type,
                                                             data, size, needed);
                         }, keyword.c_str())});
    // The zeros are appended as characters so that size() counts them: a 6-letter feature gives 8
    // bytes, a list of one entry.
    const std::string asked = std::string(feature) + '\0' + '\0';
    const std::vector<std::string> current = AskList([&](char* list, DWORD size, DWORD* needed) {
      return helper->GetOptions(ui, 0, asked.data(), DWORD(asked.size()), list, size, needed);
    });
    // A usable answer is exactly the feature keyword followed by its option, so entry 1 is the
    // current option. Anything else selects the first option.
    SetOptions(part, item.id, options, current.size() == 2 ? current[1] : keywords.front());
    SetRow(item.id, feature, AskName([&](DWORD* type, BYTE* data, DWORD size, DWORD* needed) {
             return helper->GetFeatureAttribute(ui, 0, feature, "DisplayName", type, data, size, needed);
           }, feature));
    // SetOptions keeps old marks, so they are lifted before the current ones are read; otherwise a
    // second fill would add to the first.
    Unconstrain(part, item.id);
    const std::vector<std::string> constrained = AskList([&](char* list, DWORD size, DWORD* needed) {
      return helper->EnumConstrainedOptions(ui, 0, feature, list, size, needed);
    });
    for (const std::string& option : constrained) {
      const std::vector<std::string> why = AskList([&](char* list, DWORD size, DWORD* needed) {
        return helper->WhyConstrained(ui, 0, feature, option.c_str(), list, size, needed);
      });
      std::vector<Reason> reasons;
      // The answer alternates feature and option keywords. Comparing k + 1 with the size avoids
      // the unsigned wrap that size() - 1 would have on an empty list, and an unpaired last entry
      // is dropped: 5 entries give 2 reasons.
      for (size_t k = 0; k + 1 < why.size(); k += 2) reasons.emplace_back(why[k], why[k + 1]);
      Constrain(part, item.id, option, reasons);
    }
  }
  return true;
}

}  // namespace pt_double

using namespace pt_double;

HRESULT dalGetOptionFromMap(DALHANDLE context, DWORD id, WORD* value);
HRESULT dalGetOptionFromMap(DALHANDLE context, DWORD id, WORD* value) {
  if (!value) return E_POINTER;
  *value = 0;
  if (!PartOf(context)) return E_FAIL;
  // The current keyword is translated to its option's value id. A keyword missing from the list
  // leaves the 0 set above.
  if (const Feature* feature = FeatureOf(context, id)) {
    if (const Option* option = Find(*feature, Text(PartOf(context), id))) *value = option->valueId;
    return S_OK;
  }
  *value = WORD(Number(PartOf(context), id));
  return S_OK;
}

HRESULT dalGetWordItem(DALHANDLE context, DWORD id, WORD* value) {
  if (!value) return E_POINTER;
  *value = 0;
  if (!PartOf(context)) return E_FAIL;
  // Gives the position rather than the value id, so 0 means the first option or a keyword not in
  // the list.
  if (const Feature* feature = FeatureOf(context, id)) {
    const std::string current = Text(PartOf(context), id);
    for (size_t i = 0; i < feature->options.size(); ++i)
      if (feature->options[i].keyword == current) *value = WORD(i);
    return S_OK;
  }
  *value = WORD(Number(PartOf(context), id));
  return S_OK;
}

HRESULT dalSetWordItem(DALHANDLE context, DWORD id, WORD value) {
  if (!PartOf(context)) return E_FAIL;
  // Recorded before the range check, so a refused position also counts as a write. With 3 options,
  // 0 to 2 are accepted and 3 gives E_INVALIDARG.
  Writes().insert(id);
  if (const Feature* feature = FeatureOf(context, id)) {
    if (value >= feature->options.size()) return E_INVALIDARG;
    SetText(PartOf(context), id, feature->options[value].keyword);
    return S_OK;
  }
  SetNumber(PartOf(context), id, value);
  return S_OK;
}

// Sets the number even for a feature item, whose current option is its text and therefore stays
// the same.
HRESULT dalSetLongItem(DALHANDLE context, DWORD id, LONG value) {
  if (!PartOf(context)) return E_FAIL;
  Writes().insert(id);
  SetNumber(PartOf(context), id, value);
  return S_OK;
}

HRESULT dalGetHandleItem(DALHANDLE context, DWORD id, void** handle) {
  if (!handle) return E_POINTER;
  *handle = nullptr;
  if (!PartOf(context)) return E_FAIL;
  auto& handles = gHandles[PartOf(context)];
  auto it = handles.find(id);
  // An id without a handle answers S_OK with null, so callers have to test the pointer and not
  // just the result.
  if (it != handles.end()) *handle = it->second;
  return S_OK;
}

HRESULT dalEnumItemOptions(DALHANDLE context, DWORD id, char* buffer, DWORD size, DWORD* needed) {
  const Feature* feature = FeatureOf(context, id);
  // A valid context with a plain item gives E_NOTIMPL; a handle without a private part gives
  // E_FAIL.
  if (!feature) return PartOf(context) ? E_NOTIMPL : E_FAIL;
  std::vector<std::string> keywords;
  for (const Option& option : feature->options) keywords.push_back(option.keyword);
  return PutList(keywords, buffer, size, needed);
}

HRESULT dalEnumConstrainedOptions(DALHANDLE context, DWORD id, char* buffer, DWORD size, DWORD* needed) {
  // Counts every call, including size queries and calls that fail.
  ++gConstraintQueries;
  const Feature* feature = FeatureOf(context, id);
  if (!feature) return E_FAIL;
  std::vector<std::string> keywords;
  // Walking the option list keeps the answer in the list's order, and a mark on a keyword outside
  // the list is not reported.
  for (const Option& option : feature->options)
    if (feature->constrained.count(option.keyword)) keywords.push_back(option.keyword);
  return PutList(keywords, buffer, size, needed);
}

HRESULT dalWhyConstrained(DALHANDLE context, DWORD id, const char* option, char* buffer, DWORD size,
                          DWORD* needed) {
  const Feature* feature = FeatureOf(context, id);
  if (!feature || !option) return E_FAIL;
  std::vector<std::string> pairs;
  auto it = feature->constrained.find(option);
  // Feature and option keywords alternate in the flat list. An option without a mark is no error:
  // the answer is an empty list with S_OK.
  if (it != feature->constrained.end())
    for (const Reason& reason : it->second) {
      pairs.push_back(reason.first);
      pairs.push_back(reason.second);
    }
  return PutList(pairs, buffer, size, needed);
}

// The row belongs to the table; callers must not keep the pointer past ResetPages.
const DalItemEntry* dalFindItemByName(const char* keyword) {
  if (!keyword || !*keyword) return nullptr;
  auto it = gRows.find(keyword);
  return it == gRows.end() ? nullptr : &it->second;
}

// The keyword of the item's row; the double keeps no printer data.
HRESULT dalGetItemName(DWORD id, DWORD, char* buffer, DWORD size, DWORD* needed) {
  // Rows are keyed by keyword, so finding an id takes a scan; if two keywords share an id, the one
  // that sorts first answers. A null buffer gives S_FALSE here, with the size filled in.
  for (const auto& [keyword, row] : gRows) {
    if (row.id != id) continue;
    if (needed) *needed = DWORD(keyword.size() + 1);
    if (!buffer || size < keyword.size() + 1) return S_FALSE;
    std::memcpy(buffer, keyword.c_str(), keyword.size() + 1);
    return S_OK;
  }
  return E_NOTIMPL;
}
HRESULT dalGetItemFlags(DWORD id, DWORD* flags) {
  auto it = gItemFlags.find(id);
  if (it == gItemFlags.end()) return E_NOTIMPL;
  if (flags) *flags = it->second;
  return S_OK;
}

// Fails for every value but still writes 0, so the output is defined for callers that go on with
// it.
HRESULT dalGetRegistry(DALHANDLE, DWORD, DWORD* value) {
  if (value) *value = 0;
  return E_FAIL;
}

HRESULT dalGetItemDisplayNameImplW(DalContext* context, const DalItemEntry* item, WCHAR* buffer, DWORD size,
                                   DWORD* needed) {
  // Only the row's id is used, so the name comes from the table SetRow fills and not from the row
  // passed in.
  if (!item) return E_NOTIMPL;
  return dalGetItemDisplayNameW(context, item->id, buffer, size, needed);
}

HRESULT dalGetItemDisplayNameW(DalContext* context, DWORD id, WCHAR* buffer, DWORD size, DWORD* needed) {
  if (!PartOf(context)) return E_FAIL;
  auto it = gNames.find(id);
  if (it == gNames.end()) return E_NOTIMPL;
  return PutName(it->second, buffer, size, needed);
}

HRESULT dalGetOptionDisplayNameW(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                                 DWORD* needed) {
  const Feature* feature = FeatureOf(context, id);
  if (!feature || !option) return E_FAIL;
  // The option is looked up by keyword whether or not it is the current one or constrained.
  const Option* found = Find(*feature, option);
  if (!found) return E_FAIL;
  return PutName(found->name, buffer, size, needed);
}

HRESULT dalGetOptionDisplayNameImplW(DalContext* context, const DalItemEntry* item, const char* option,
                                     WCHAR* buffer, DWORD size, DWORD* needed) {
  if (!item) return E_NOTIMPL;
  return dalGetOptionDisplayNameW(context, item->id, option, buffer, size, needed);
}

HRESULT dalGetPaperSizeInfo(DalContext* context, int paperId, SIZEL* size, RECTL* imageable, SIZEL* resolution) {
  if (!PartOf(context)) return E_FAIL;
  auto& papers = gPapers[PartOf(context)];
  auto it = papers.find(paperId);
  if (it == papers.end()) return E_FAIL;
  // Each output is optional. The resolution is written only if its cx is positive; otherwise the
  // caller's own value stays, so it should be set before the call.
  if (size) *size = it->second.size;
  if (imageable) *imageable = it->second.printable;
  if (resolution && it->second.resolution.cx > 0) *resolution = it->second.resolution;
  return S_OK;
}

HRESULT dalGetValueItemID(DALHANDLE context, DWORD id, DalValue* value) {
  if (!value) return E_POINTER;
  if (!PartOf(context)) return E_FAIL;
  if (value->type == DAL_TYPE_CUSTOMSIZE) {
    auto it = Limits().find(PartOf(context));
    if (id != 306 || it == Limits().end()) return E_FAIL;
    // The minimum goes in the low 32 bits and the maximum in the high 32: widths 1 and 2 give
    // 0x200000001. The casts come first because a 32-bit value cannot be shifted by 32.
    value->value = uint64_t(it->second[0]) | (uint64_t(it->second[1]) << 32);
    value->size = uint64_t(it->second[2]) | (uint64_t(it->second[3]) << 32);
    return S_OK;
  }
  if (value->type == DAL_TYPE_SHEET) {
    // The sheet's handles come from the context's session and not from the maps, so a context
    // without a session answers E_NOTIMPL.
    const UiSessionRecord* session = static_cast<DalContext*>(context)->session;
    if (id != 113 || !session) return E_NOTIMPL;
    value->value = uint64_t(uintptr_t(session->sheetHandle));
    value->size = uint64_t(uintptr_t(session->pageHandle));
    value->extra = uint64_t(uintptr_t(session->sheetCallback));
    return S_OK;
  }
  if (value->type == DAL_TYPE_STRING) {
    // Here value holds the buffer's address and size its length in bytes. The needed size is
    // passed back even when the buffer is short and the result is 1.
    DWORD needed = 0;
    HRESULT hr = dalGetStringItem(context, id, reinterpret_cast<void*>(uintptr_t(value->value)), DWORD(value->size),
                                  &needed);
    value->needed = needed;
    return hr;
  }
  // Going through uint32_t prevents sign extension: -1 becomes 0xFFFFFFFF, with the upper half
  // zero. A byte record then keeps the low 8 bits, so 0x1FF reads as 0xFF.
  value->value = uint64_t(uint32_t(Number(PartOf(context), id)));
  if (value->type == DAL_TYPE_BYTE) value->value &= 0xFF;
  return S_OK;
}

HRESULT dalSetValueItemID(DALHANDLE context, DWORD id, DalValue* value);

// A feature item takes the option with that value id; any other its number.
HRESULT dalSetOptionItem(DALHANDLE context, DWORD id, WORD value) {
  if (!PartOf(context)) return E_FAIL;
  Writes().insert(id);
  if (const Feature* feature = FeatureOf(context, id)) {
    // Matches the value id, not the position: with ids 5 and 9, the value 9 selects the second
    // option and 1 is refused. The write has been recorded either way.
    for (const Option& option : feature->options)
      if (option.valueId == value) {
        SetText(PartOf(context), id, option.keyword);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  SetNumber(PartOf(context), id, value);
  return S_OK;
}

HRESULT dalSetValueItemID(DALHANDLE context, DWORD id, DalValue* value) {
  if (!value) return E_POINTER;
  if (!PartOf(context)) return E_FAIL;
  // Strings leave before the recording below, because dalSetStringItem records the write itself
  // and it would otherwise count twice.
  if (value->type == DAL_TYPE_STRING)
    return dalSetStringItem(context, id, reinterpret_cast<const void*>(uintptr_t(value->value)), DWORD(value->size));
  Writes().insert(id);
  // Byte records store only the low 8 bits, so 0x1FF is kept as 255. As in dalSetLongItem, a
  // feature item's current option is not touched.
  SetNumber(PartOf(context), id, LONG(value->type == DAL_TYPE_BYTE ? (value->value & 0xFF) : value->value));
  return S_OK;
}
