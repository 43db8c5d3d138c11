/*
 * Fills the watermark list and stores the text of a predefined entry. Both public functions work
 * from one table that pairs each option value with a string id, and load the strings from the
 * module kept as handle item 167, so the stored text has the same source as the name in the list.
 * Item 51 is read here but not written, and no state is kept between calls.
 */
#include "ui/watermark/wmu.h"

#include <iterator>

#include "driver/dal.h"
#include "platform/module.h"
#include "platform/window.h"
#include "ui/watermark/wmc.h"

namespace {

struct Predefined {
  WORD value;
  UINT stringId;
};
// List order is value order; the value is item 51's option value.
constexpr Predefined kPredefined[] = {{0, 2070}, {1, 2071}, {2, 2072}, {3, 2073},
                                      {4, 2074}, {5, 2075}, {6, 2076}, {7, 2077}};
constexpr int kNameChars = 63;  // 62 characters and the terminator
constexpr DWORD kTextBytes = 128;

WORD Clamp(WORD selection) { return selection > 8 ? 0 : selection; }

HINSTANCE ResourceModule(DalContext* context) {
  void* module = nullptr;
  if (dalGetHandleItem(context, 167, &module) != S_OK) return nullptr;
  return static_cast<HINSTANCE>(module);
}

}  // namespace

WORD wmuFillWatermarkCombo(DalContext* context, HWND page) {
  WORD selection = 0;
  if (dalGetOptionItem(context, WMC_ITEM_SELECTION, &selection) != S_OK) selection = 0;
  selection = Clamp(selection);
  HINSTANCE module = ResourceModule(context);
  HWND list = GetDlgItem(page, WMU_WATERMARK_LIST);
  int chosen = -1;
  for (size_t at = 0; at < std::size(kPredefined); ++at) {
    WCHAR name[kNameChars] = {};
    LoadStringW(module, kPredefined[at].stringId, name, kNameChars);
    SendMessageW(list, CB_INSERTSTRING, WPARAM(at), reinterpret_cast<LPARAM>(name));
    SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(kPredefined[at].value));
    if (kPredefined[at].value == selection) chosen = int(at);
  }
  // A value without a table entry, such as 8, leaves chosen at -1, and CB_SETCURSEL with -1 clears
  // the selection.
  SendMessageW(list, CB_SETCURSEL, WPARAM(chosen), 0);
  EnableWindow(GetDlgItem(page, WMU_CUSTOM_TEXT_FIELD), selection == WMU_SELECTION_CUSTOM);
  return selection;
}

void wmuSetWatermarkText(DalContext* context, HWND, WORD selection) {
  selection = Clamp(selection);
  if (selection == WMU_SELECTION_NONE || selection == WMU_SELECTION_CUSTOM) return;
  for (const Predefined& entry : kPredefined) {
    if (entry.value != selection) continue;
    // The item takes the whole 128-byte block. At most 62 characters and a terminator are loaded,
    // so the zero fill defines the rest.
    WCHAR text[kTextBytes / sizeof(WCHAR)] = {};
    LoadStringW(ResourceModule(context), entry.stringId, text, kNameChars);
    dalSetStringItem(context, WMC_ITEM_PREDEFINED_TEXT, text, kTextBytes);
    return;
  }
}
