// What the document pages and their dialogs share: the model capability
// test, the help button, showing a bound control, reporting Apply.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "platform/window.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/pages/dpu_page.h"

inline constexpr int DPU_HELP_CHARS = 260;

// The model-dependency XML lists the item for the model, or else the
// settings layer does not refuse it.
bool dpuPassesCapability(DalContext* context, DWORD id);
// Item 126's help path (DPU_HELP_CHARS); false when the item is not supported.
bool dpuHelpPath(DalContext* context, WCHAR* path);
// Shows the help button exactly when there is a help path.
void dpuShowHelpButton(DalContext* context, HWND dialog, int id);
// The topic appended to the help path, shown with HtmlHelpW.
void dpuShowHelpTopic(DalContext* context, const char16_t* topic);
// Enables and shows, or disables and hides.
void dpuReveal(HWND dialog, int id, bool on);
// Apply: the sheet's callback of session item 113 gets CPSFUNC_SET_RESULT, CPSUI_OK.
void dpuReportApply(DalContext* context);
// The private DEVMODE's PDL kind (item 72).
DWORD dpuPdlKind(DalContext* context);
// The item's option value id (0 when it cannot be read).
WORD dpuOption(DalContext* context, DWORD id);
// Use different media (item 77) cannot follow a new paper or duplex: each
// page group that is on (78, 81, 84) gets paper 256 and source 15, and when
// one was on the warning (strings 1937, 1936) is shown over `page`.
void dpuResetDifferentMedia(DalContext* context, HWND page);
// How many of the item's options the core driver's constraints forbid now.
int dpuCountConstrainedOptions(DalContext* context, DWORD id);
// A list bound to its item and shown, its label bound to it (the label's text
// from item `labelItem` unless 0); false when the item is not supported or
// the binding fails.
bool dpuBindList(HWND page, DalContext* context, int list, int label, DWORD item, DWORD labelItem = 0,
                 DWORD accessKey = 0, CtuKeywordFilter filter = nullptr);
// WM_DRAWITEM: the item is drawn when it belongs to one of the owner-drawn lists.
void dpuDrawListItem(LPARAM lParam, std::span<const int> lists);

// A sub-dialog's parameter record (signature and context) in a global block;
// null without memory.
template <class Param>
Param* dpuNewParam(DalContext* context, DWORD signature) {
  auto* param = static_cast<Param*>(GlobalAlloc(GPTR, sizeof(Param)));
  if (param) {
    param->signature = signature;
    param->context = context;
  }
  return param;
}
template <class Param>
void dpuFreeParam(Param* param) {
  if (!param) return;
  param->signature = 0;
  GlobalFree(param);
}

// A document page's WM_NOTIFY: PSN_SETACTIVE syncs the controls, then
// `refresh`; PSN_APPLY runs `beforeApply`, keeps the selections and reports
// Apply; PSN_RESET puts the selections back.
template <class Refresh, class BeforeApply>
void dpuOnPageNotify(HWND page, DalContext* context, const NMHDR* header, Refresh refresh, BeforeApply beforeApply) {
  switch (header->code) {
    case PSN_SETACTIVE:
      EnumChildWindows(page, ctuSyncControlProc, 0);
      refresh();
      break;
    case PSN_APPLY:
      beforeApply();
      EnumChildWindows(page, ctuSaveSelectionProc, 0);
      dpuReportApply(context);
      break;
    case PSN_RESET:
      EnumChildWindows(page, ctuRestoreSelectionProc, 0);
      break;
    default:
      break;
  }
}

// A modal sub-dialog of keshpanel over `owner`; -1 without a module or record.
INT_PTR dpuOpenDialog(HWND owner, WORD dialog, DLGPROC proc, void* param);

// The printer's names and numbers of one kind (item 168 names the printer),
// each list sized by its own count; the shorter of the two is walked. WORD
// numbers (papers, bins) or DWORD ones, of which the low 16 bits are kept.
struct DpuPrinterList {
  std::vector<std::u16string> names;
  std::vector<DWORD> numbers;
};
bool dpuReadPrinterList(DalContext* context, WORD nameQuery, WORD numberQuery, int slot, bool wordNumbers,
                        DpuPrinterList* out);
