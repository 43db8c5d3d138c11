// A double of the settings layer's entry points that the ticket conversions
// and the pages call, for the test programs that link them without the driver
// library's settings layer (the test library kesh_pt_settings_double). Every item id is answered from a map kept per private DEVMODE part
// (the context's private_devmode), so that items the shipped item table does
// not hold (50, 70, 71, 90, 93, 94, 285) take part too. Item 299 (the core
// driver's N-up feature) lives in the same map.
//
// Numbers: on/off items read 0 or 1 (On stores 1, Off 0); missing items read 0
// (strings empty), with S_OK. Strings are kept as the bytes given (at most the
// size given, stopped at the first zero), and dalGetStringItem answers 1 with
// the needed size when the buffer is short, as the real layer does. The map
// keeps texts as UTF-8; the wide items (52-54, 96, 126, 168) cross the entry
// points as UTF-16.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"

namespace pt_double {

struct Item {
  LONG number = 0;
  std::string text;
  bool isText = false;
};

// The items of one private part.
std::map<DWORD, Item>& Items(const OemPrivateDevmode* part);
void SetNumber(const OemPrivateDevmode* part, DWORD id, LONG value);
void SetText(const OemPrivateDevmode* part, DWORD id, const std::string& text);
LONG Number(const OemPrivateDevmode* part, DWORD id);
std::string Text(const OemPrivateDevmode* part, DWORD id);
// Forgets every part's items and the unsupported set.
void Reset();
// dalIsItemSupported answers E_NOTIMPL for these ids (all others: S_OK), for
// any tagged context, with or without a private part.
std::set<DWORD>& Unsupported();
// Every write (id), in order.
std::multiset<DWORD>& Writes();

// ---- what the pages call (pt_settings_pages.cpp) ----
// An item given options is a feature item: its text is the current option's
// keyword (dalGetStringItem, dalSetStringItem), dalGetWordItem and
// dalSetWordItem take the option's position, dalGetOptionItem its value id, and
// dalEnumItemOptions, dalGetOptionDisplayNameW(ImplW) answer from the list.
struct Option {
  std::string keyword;
  WORD valueId = 0;
  std::u16string name;
};
void SetOptions(const OemPrivateDevmode* part, DWORD id, std::vector<Option> options, const std::string& current);
// A constraining setting: a feature keyword and one of its option keywords.
using Reason = std::pair<std::string, std::string>;
// Marks `option` as forbidden now, for these reasons (dalEnumConstrainedOptions,
// dalWhyConstrained); Unconstrain lifts every mark of the item.
void Constrain(const OemPrivateDevmode* part, DWORD id, const std::string& option, std::vector<Reason> reasons);
void Unconstrain(const OemPrivateDevmode* part, DWORD id);
// The row dalFindItemByName answers for `keyword`, and the item's display name
// (dalGetItemDisplayNameW(ImplW)); rows are shared by every part.
void SetRow(DWORD id, const std::string& keyword, const std::u16string& name);
// What dalGetItemFlags answers for an id (unset ids: E_NOTIMPL, as for an id
// the table does not hold); rows are shared by every part.
void SetItemFlags(DWORD id, DWORD flags);
// What dalGetHandleItem answers: 167 the resource module, 169 the printer.
void SetHandle(const OemPrivateDevmode* part, DWORD id, void* handle);
// What dalGetPaperSizeInfo answers for a paper id, in device pixels (the
// resolution is written when it is positive); ids not set answer E_FAIL.
struct Paper {
  SIZEL size{};
  RECTL printable{};
  SIZEL resolution{};
};
void SetPaper(const OemPrivateDevmode* part, int paperId, const Paper& paper);
// What dalGetValueItemID answers for item 306 with value type 512 (minimum
// width, maximum width, minimum length, maximum length, in micrometres);
// E_FAIL until set. Other value records read and write the item's number
// (a text item: the text's address and size, as dalGetStringItem).
void SetCustomLimits(const OemPrivateDevmode* part, DWORD minWidth, DWORD maxWidth, DWORD minLength,
                     DWORD maxLength);
// dalEnumConstrainedOptions calls so far (never reset), for the benchmarks.
size_t ConstraintQueries();
// Forgets the options, marks, rows, handles, papers and limits (Reset does it too).
void ResetPages();

// Points the items that lead to the printer at a fixture printer, so that the
// calls reading the printer stay real: 12 the whole DEVMODE (its bytes), 167
// the resource module, 168 the printer's name, 169 its handle.
void PointAtPrinter(const OemPrivateDevmode* part, const void* devmode, size_t size, void* module,
                    const std::u16string& name, void* printer);

// Feature items filled from a printer's description, through the core
// driver's UI helper (kind 4) and its UI object: for each {item id, feature
// keyword}, the feature's options in model order (value id = position + 1),
// their display names, the current option, the row and the item's display
// name (the feature's), and the options constrained now with their reasons.
// False when the helper does not know a feature (the items before it are filled).
struct ModelItem {
  DWORD id;
  const char* feature;
};
bool FillFromModel(const OemPrivateDevmode* part, IPrintCoreUI2* helper, POEMUIOBJ ui,
                   const std::vector<ModelItem>& items);

}  // namespace pt_double
