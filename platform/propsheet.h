// The property-sheet host, in place of the common property-sheet UI: it takes
// the pages a plug-in adds through the sheet callback, creates each page when
// it is first shown and plays the sheet's part of the page protocol.
//
//   KeshPropertySheet sheet;
//   info.hComPropSheet = sheet.Handle();
//   info.pfnComPropSheet = KeshPropertySheet::Callback;
//   ... the plug-in adds its pages ...
//   sheet.Open();            // page 0: WM_INITDIALOG, PSN_SETACTIVE, WM_SHOWWINDOW
//   sheet.Show(2);           // PSN_KILLACTIVE (a nonzero DWLP_MSGRESULT keeps the page)
//   sheet.Apply();           // PSN_KILLACTIVE to the current page, PSN_APPLY to every created page
//   sheet.Cancel();          // PSN_RESET to every created page, then WM_DESTROY to each
//
// The callback records CPSFUNC_ADD_PROPSHEETPAGEW, CPSFUNC_ADD_PCOMPROPSHEETUIW and
// CPSFUNC_SET_RESULT; the sheet's window records PSM_CHANGED and PSM_UNCHANGED; all
// in one list, in order. An option tree added with CPSFUNC_ADD_PCOMPROPSHEETUIW
// is kept (its record copied; the items are the caller's) and never drawn: the
// host plays the common UI's calls of its callback (ActivateTree, PickTreeOption,
// and CPSUICB_REASON_APPLYNOW to every activated tree at Apply and OK). When the host goes, every page added with PSP_USECALLBACK
// gets PSPCB_RELEASE once (shown or not), after the page windows are destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/compstui.h"
#include "platform/propsheetui.h"
#include "platform/window.h"

class KeshPropertySheet {
 public:
  struct Event {
    enum Kind { kAddPage, kAddTree, kSetResult, kOtherFunction, kChanged, kUnchanged } kind;
    UINT function;   // the CPSFUNC_ of a callback call
    LPARAM lParam1;  // as the plug-in passed them (the page record's address for kAddPage)
    LPARAM lParam2;
    HWND page;       // PSM_CHANGED/PSM_UNCHANGED: the page named in wParam
  };

  KeshPropertySheet();
  ~KeshPropertySheet();  // closes the sheet (as Cancel would not: pages get WM_DESTROY only)
  KeshPropertySheet(const KeshPropertySheet&) = delete;
  KeshPropertySheet& operator=(const KeshPropertySheet&) = delete;

  // The sheet callback's handle and function.
  HANDLE Handle() { return this; }
  static LONG_PTR Callback(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2);
  // A sheet call's record over the plug-in's parameter block, as the common
  // UI hands it over: its size and version, this sheet and its callback.
  PROPSHEETUI_INFO Info(OEMUIPSPARAM* param) {
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = Handle();
    info.pfnComPropSheet = Callback;
    info.lParamInit = reinterpret_cast<intptr_t>(param);
    return info;
  }

  // The sheet's window: its title, and the owner chain above it (innermost
  // owner last added); tests set their texts.
  HWND Window() const { return window_; }
  void SetTitle(const std::u16string& title);
  HWND AddOwner(const std::u16string& text);

  const std::vector<Event>& Events() const { return events_; }
  size_t PageCount() const { return pages_.size(); }
  // The page record as added (a copy; its title copied too).
  const PROPSHEETPAGEW& PageRecord(size_t index) const { return pages_[index]->record; }
  // The page's window, null until the page was first shown.
  HWND Page(size_t index) const { return index < pages_.size() ? pages_[index]->window : nullptr; }
  size_t Current() const { return current_; }
  HWND CurrentPage() const { return Page(current_); }
  bool IsOpen() const { return open_; }

  // The option trees, in the order they were added.
  size_t TreeCount() const { return trees_.size(); }
  const COMPROPSHEETUI& Tree(size_t index) const { return trees_[index].record; }
  // Calls the tree's callback as the common UI does (pCurItem the item at
  // `item`, or none when `item` is out of range); answers the callback's
  // CPSUICB_ACTION_, or -1 without such a tree or callback.
  LONG TreeCallback(size_t tree, WORD reason, size_t item = size_t(-1), LONG oldSel = 0);
  // The tree's page comes to the front: CPSUICB_REASON_SETACTIVE; from then on
  // Apply and OK send it CPSUICB_REASON_APPLYNOW.
  LONG ActivateTree(size_t tree);
  // The user picks option `sel` of item `item`: Sel changes, then
  // CPSUICB_REASON_SEL_CHANGED with the old selection. False for a missing
  // item or an option it does not have.
  bool PickTreeOption(size_t tree, size_t item, LONG sel);

  // Shows the first page (or `index`); false when there is no such page or
  // its template cannot be created.
  bool Open(size_t index = 0);
  // Switches pages; false when the current page refuses to be left (or no such page).
  bool Show(size_t index);
  // false when the current page refuses to be left or a page refuses the apply.
  bool Apply();
  // Apply (PSN_APPLY's lParam TRUE), then close; false (and the sheet stays) when refused.
  bool Ok();
  // PSN_RESET to every created page, then close.
  void Cancel();
  // The sheet's result when it closed: CPSUI_OK after OK, CPSUI_CANCEL otherwise.
  LONG_PTR Result() const { return result_; }

 private:
  struct PageState {
    PROPSHEETPAGEW record{};
    std::u16string title;
    HWND window = nullptr;
  };
  struct TreeState {
    COMPROPSHEETUI record{};
    bool activated = false;
  };
  static INT_PTR SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LONG_PTR OnCallback(UINT function, LPARAM lParam1, LPARAM lParam2);
  bool Create(size_t index);
  void Activate(size_t index);
  // Sends the notification; answers the page's DWLP_MSGRESULT.
  LONG_PTR Notify(HWND page, UINT code, LPARAM lParam);
  bool ApplyWith(LPARAM lParam);
  void Close();

  HWND window_ = nullptr;
  std::vector<HWND> owners_;
  std::vector<std::unique_ptr<PageState>> pages_;
  std::vector<TreeState> trees_;
  std::vector<Event> events_;
  size_t current_ = 0;
  bool open_ = false;
  LONG_PTR result_ = CPSUI_CANCEL;
};
