// What the document pages and their dialogs share.
#include "ui/pages/dpu_common.h"

#include <cstring>
#include <memory>
#include <new>

#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/htmlhelp.h"
#include "platform/propsheetui.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bmp.h"

// Gives the document pages common helpers for reading settings, showing controls, opening dialogs
// and listing what the printer offers. The helpers keep no state between calls; they work on the
// settings context and windows passed in. The help button and the help topic share one path
// lookup. The capability test accepts an item listed in the model XML and asks the settings layer
// only when it is not listed there.
bool dpuPassesCapability(DalContext* context, DWORD id) {
  PxcHandle* xml = nullptr;
  if (pxcCreate(context, &xml) == S_OK && xml) {
    const bool listed = pxcIsItemSupportedByID(xml, id) == S_OK;
    pxcDestroy(xml);
    if (listed) return true;
  }
  return SUCCEEDED(dalIsItemSupported(context, id));
}

// True means that item 126 is supported, not that there is a path: a failed read still gives true
// with an empty string. The buffer must hold DPU_HELP_CHARS characters.
bool dpuHelpPath(DalContext* context, WCHAR* path) {
  path[0] = 0;
  if (dalIsItemSupported(context, 126) != S_OK) return false;
  DWORD needed = 0;
  if (dalGetStringItem(context, 126, path, DPU_HELP_CHARS * sizeof(WCHAR), &needed) != S_OK) path[0] = 0;
  path[DPU_HELP_CHARS - 1] = 0;
  return true;
}

void dpuShowHelpButton(DalContext* context, HWND dialog, int id) {
  WCHAR path[DPU_HELP_CHARS];
  dpuReveal(dialog, id, dpuHelpPath(context, path) && path[0]);
}

void dpuShowHelpTopic(DalContext* context, const char16_t* topic) {
  WCHAR path[DPU_HELP_CHARS];
  if (!dpuHelpPath(context, path)) return;
  size_t length = size_t(lstrlenW(path));
  // Cuts a long topic so that the terminator lands at DPU_HELP_CHARS - 1 at the latest.
  for (const char16_t* c = topic; *c && length + 1 < size_t(DPU_HELP_CHARS); ++c) path[length++] = *c;
  path[length] = 0;
  HtmlHelpW(nullptr, path, HH_DISPLAY_TOPIC, 0);
}

// Disabled as well as hidden, because a dialog still reacts to the access key of a control that is
// merely invisible.
void dpuReveal(HWND dialog, int id, bool on) {
  EnableWindow(GetDlgItem(dialog, id), on);
  ShowWindow(GetDlgItem(dialog, id), on ? SW_SHOW : SW_HIDE);
}

void dpuReportApply(DalContext* context) {
  DalValue sheet{};
  sheet.type = DAL_TYPE_SHEET;
  if (dalGetValueItemID(context, 113, &sheet) != S_OK || !sheet.extra) return;
  // Item 113 packs the call into one value: extra is the callback, value the sheet handle and size
  // the callback's third argument. Without a callback nothing is reported.
  auto callback = reinterpret_cast<PFNCOMPROPSHEET>(uintptr_t(sheet.extra));
  callback(reinterpret_cast<HANDLE>(uintptr_t(sheet.value)), CPSFUNC_SET_RESULT, LPARAM(uintptr_t(sheet.size)),
           CPSUI_OK);
}

DWORD dpuPdlKind(DalContext* context) {
  LONG kind = 0;
  dalGetLongItem(context, 72, &kind);
  return DWORD(kind);
}

// A failed read also gives 0, so callers cannot tell it from a stored 0.
WORD dpuOption(DalContext* context, DWORD id) {
  WORD value = 0;
  if (dalGetOptionItem(context, id, &value) != S_OK) return 0;
  return value;
}

void dpuResetDifferentMedia(DalContext* context, HWND page) {
  DWORD on = 0;
  if (dalIsItemSupported(context, 77) != S_OK || dalGetOnOffItem(context, 77, &on) != S_OK || !on) return;
  struct Group {
    DWORD flag, paper, source;
  };
  bool any = false;
  // Each group names its on/off item, its paper item and its source item. With 78 on and 81 and 84
  // off, only 79 and 80 are reset, and the one warning below appears.
  for (const Group& g : {Group{78, 79, 80}, Group{81, 82, 83}, Group{84, 85, 86}}) {
    DWORD groupOn = 0;
    if (dalGetOnOffItem(context, g.flag, &groupOn) != S_OK || !groupOn) continue;
    dalSetLongItem(context, g.paper, 256);
    dalSetShortItem(context, g.source, 15);
    any = true;
  }
  if (!any) return;
  constexpr UINT kWarningText = 1936, kWarningCaption = 1937;
  // The texts come from the module that created the page.
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(page, GWLP_HINSTANCE));
  WCHAR caption[256] = {}, text[256] = {};
  LoadStringW(module, kWarningCaption, caption, 256);
  LoadStringW(module, kWarningText, text, 256);
  MessageBoxW(page, text, caption, MB_ICONWARNING);
}

int dpuCountConstrainedOptions(DalContext* context, DWORD id) {
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size; 0 means there is nothing to count. A
  // failed allocation or second call also counts as 0.
  dalEnumConstrainedOptions(context, id, nullptr, 0, &needed);
  if (!needed) return 0;
  std::unique_ptr<char[]> list(new (std::nothrow) char[needed]());
  if (!list || dalEnumConstrainedOptions(context, id, list.get(), needed, &needed) != S_OK) return 0;
  return utlCountMultiSzKeywordA(list.get(), needed);
}

bool dpuBindList(HWND page, DalContext* context, int list, int label, DWORD item, DWORD labelItem, DWORD accessKey,
                 CtuKeywordFilter filter) {
  // On false the controls are left as they are, so the caller decides what becomes of an
  // unsupported list.
  if (dalIsItemSupported(context, item) != S_OK || ctuBindComboBox(GetDlgItem(page, list), context, item, filter) != 1)
    return false;
  dpuReveal(page, list, true);
  if (label)
    ctuBindStaticText(GetDlgItem(page, label), GetDlgItem(page, list), labelItem ? context : nullptr, labelItem,
                      accessKey);
  return true;
}

// Draws only when the control is one of the given lists; other owner-drawn controls are ignored.
void dpuDrawListItem(LPARAM lParam, std::span<const int> lists) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (!item) return;
  for (int id : lists) {
    if (item->CtlID == UINT(id)) {
      ctuOnDrawItem(item->hwndItem, item);
      return;
    }
  }
}

INT_PTR dpuOpenDialog(HWND owner, WORD dialog, DLGPROC proc, void* param) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  // The same value DialogBoxParamW returns on failure, so callers have one case to test. The
  // dialog is modal, so param only has to live until this call returns.
  if (!module || !param) return -1;
  return DialogBoxParamW(module, MAKEINTRESOURCEW(dialog), owner, proc, reinterpret_cast<LPARAM>(param));
}

bool dpuReadPrinterList(DalContext* context, WORD nameQuery, WORD numberQuery, int slot, bool wordNumbers,
                        DpuPrinterList* out) {
  WCHAR printerName[260] = {};
  DWORD needed = 0;
  if (dalGetStringItem(context, 168, printerName, sizeof printerName, &needed) != S_OK) return false;
  printerName[259] = 0;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{};
  defaults.DesiredAccess = PRINTER_ACCESS_USE;
  // The handle is not used for the queries below, which go by name; opening it checks that the
  // printer can be reached with use access.
  if (!OpenPrinterW(printerName, &printer, &defaults) || !printer) return false;
  // Without an output buffer the call returns the number of entries, which sizes the two buffers.
  const int nameCount = DeviceCapabilitiesW(printerName, nullptr, nameQuery, nullptr, nullptr);
  const int numberCount = DeviceCapabilitiesW(printerName, nullptr, numberQuery, nullptr, nullptr);
  bool ok = false;
  if (nameCount > 0 && numberCount > 0) {
    std::vector<WCHAR> names(size_t(nameCount) * size_t(slot) + 1, 0);
    std::vector<BYTE> numbers(size_t(numberCount) * (wordNumbers ? sizeof(WORD) : sizeof(DWORD)) + 4, 0);
    if (DeviceCapabilitiesW(printerName, nullptr, nameQuery, names.data(), nullptr) > 0 &&
        DeviceCapabilitiesW(printerName, nullptr, numberQuery, reinterpret_cast<LPWSTR>(numbers.data()), nullptr) > 0) {
      // Names and numbers belong together by index, so the shorter list sets the limit: 5 names
      // and 4 numbers give 4 entries.
      const int count = nameCount < numberCount ? nameCount : numberCount;
      for (int i = 0; i < count; ++i) {
        // Names lie in fixed slots: with a slot of 24 the third starts at character 48. A name
        // that fills its slot has no terminator, so the length scan is bounded by the slot.
        const WCHAR* name = names.data() + size_t(i) * size_t(slot);
        size_t length = 0;
        while (length < size_t(slot) && name[length]) ++length;
        // Appended to what the caller's list already holds; nothing is cleared here.
        out->names.emplace_back(name, length);
        DWORD number = 0;
        if (wordNumbers) {
          WORD w = 0;
          std::memcpy(&w, numbers.data() + size_t(i) * sizeof(WORD), sizeof w);
          number = w;
        } else {
          std::memcpy(&number, numbers.data() + size_t(i) * sizeof(DWORD), sizeof number);
          // Only the low 16 bits count, so 0x00010003 becomes 3.
          number &= 0xFFFF;
        }
        out->numbers.push_back(number);
      }
      ok = true;
    }
  }
  ClosePrinter(printer);
  return ok;
}
