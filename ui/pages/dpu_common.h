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
struct LayoutViewHandle;
// A document page's WM_PAINT: the page's background first (the logo's
// painting erases it too), then the maker's logo at placeholder `logo`
// (not for PDL kind 20), then the layout preview into control 1100, so that
// nothing covers the preview.
void dpuPaintPage(HWND page, DalContext* context, LayoutViewHandle* layout, int logo);
// The layout preview's update, then its drawing into control 1100 (nothing without a preview).
void dpuRedrawPreview(HWND page, LayoutViewHandle* layout);
// A list bound to its item and shown, its label bound to it (the label's text
// from item `labelItem` unless 0); false when the item is not supported or
// the binding fails.
bool dpuBindList(HWND page, DalContext* context, int list, int label, DWORD item, DWORD labelItem = 0,
                 DWORD accessKey = 0, CtuKeywordFilter filter = nullptr);
// WM_DRAWITEM: the item is drawn when it belongs to one of the owner-drawn lists.
void dpuDrawListItem(LPARAM lParam, std::span<const int> lists);
struct SupplyViewHandle;
// The supply button: true when the view closed with Esc or its close box
// (it answers 0 then), false without a view.
bool dpuShowSupplies(SupplyViewHandle* supply, HWND page);
// The views a document page owns, each left null when it cannot be made: the
// layout preview and the supply view.
void dpuCreatePageViews(DalContext* context, LayoutViewHandle** layout, SupplyViewHandle** supply);
void dpuDestroyPageViews(LayoutViewHandle* layout, SupplyViewHandle* supply);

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

// A document page's WM_DESTROY: the controls unbound, then what only the page
// holds (`releaseOwn`), its views, and its record.
template <class Data, class Release>
void dpuEndPage(HWND page, Data* data, Release releaseOwn) {
  EnumChildWindows(page, ctuUnbindControlProc, 0);
  releaseOwn();
  dpuDestroyPageViews(data->layout, data->supply);
  data->signature = 0;
  GlobalFree(data);
  SetWindowLongPtrW(page, DWLP_USER, 0);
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

// What a document page with a preview does with its messages.
template <class Data>
struct DpuPageHandlers {
  DWORD signature;
  int logo;                       // the logo's placeholder
  std::span<const int> ownerDrawn;  // the lists it draws
  BOOL (*init)(HWND page, LPARAM lParam);
  INT_PTR (*command)(Data* data, HWND page, WPARAM wParam);
  INT_PTR (*notify)(Data* data, HWND page, const NMHDR* header);
  void (*destroy)(Data* data, HWND page);
};
template <class Data>
INT_PTR dpuPageProc(const DpuPageHandlers<Data>& on, HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* data = dpuPageData<Data>(page, on.signature);
  switch (message) {
    case WM_INITDIALOG:
      return on.init(page, lParam);
    case WM_COMMAND:
      return data ? on.command(data, page, wParam) : 1;
    case WM_NOTIFY:
      return data ? on.notify(data, page, reinterpret_cast<const NMHDR*>(lParam)) : 0;
    case WM_DRAWITEM:
      dpuDrawListItem(lParam, on.ownerDrawn);
      return TRUE;
    case WM_PAINT:
      if (data) dpuPaintPage(page, data->context, data->layout, on.logo);
      return FALSE;
    case WM_DESTROY:
      if (data) on.destroy(data, page);
      return FALSE;
    default:
      return FALSE;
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
