/*
 * Hosts plug-in property pages and plays the sheet's side of their message protocol without
 * drawing a frame of its own. Pages and option trees arrive through Callback and are stored. Open
 * and Show then create page windows on demand, and Notify carries each notification and brings
 * back the page's answer. Apply, Ok and Cancel work only between Open and Close. The event list is
 * filled both by the callback and by the sheet window's dialog procedure.
 */
#include "platform/propsheet.h"

#include <algorithm>

KeshPropertySheet::KeshPropertySheet() {
  window_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
  // SheetProc finds its object through this slot; until it is set, messages to the window are
  // answered FALSE.
  SetWindowLongPtrW(window_, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  KeshSetDialogProc(window_, SheetProc);
  // The sheet only frames its pages: each page draws into an image of its own.
  KeshSetFrame(window_, true);
}

KeshPropertySheet::~KeshPropertySheet() {
  if (open_) Close();
  if (IsWindow(window_)) {
    // Clearing the slot first keeps messages sent during destruction from reaching a
    // half-destroyed object.
    SetWindowLongPtrW(window_, DWLP_USER, 0);
    DestroyWindow(window_);
  }
  // Each owner was created under the one before it, so going backwards destroys owned windows
  // before their owners.
  for (auto it = owners_.rbegin(); it != owners_.rend(); ++it) DestroyWindow(*it);
  // Every page asking for it is told of its release, shown or not, once.
  for (const auto& page : pages_)
    if ((page->record.dwFlags & PSP_USECALLBACK) && page->record.pfnCallback)
      page->record.pfnCallback(nullptr, PSPCB_RELEASE, &page->record);
}

void KeshPropertySheet::SetTitle(const std::u16string& title) { SetWindowTextW(window_, title.c_str()); }

HWND KeshPropertySheet::AddOwner(const std::u16string& text) {
  HWND above = owners_.empty() ? nullptr : owners_.back();
  HWND owner = CreateWindowExW(0, u"KeshOwner", text.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, above, nullptr,
                               nullptr, nullptr);
  owners_.push_back(owner);
  // The sheet moves under the newest owner: after adding A and then B, the chain is A, B, sheet.
  SetWindowLongPtrW(window_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  return owner;
}

LONG_PTR KeshPropertySheet::Callback(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  auto* self = static_cast<KeshPropertySheet*>(sheet);
  return self ? self->OnCallback(function, lParam1, lParam2) : 0;
}

LONG_PTR KeshPropertySheet::OnCallback(UINT function, LPARAM lParam1, LPARAM lParam2) {
  Event::Kind kind = function == CPSFUNC_ADD_PROPSHEETPAGEW     ? Event::kAddPage
                     : function == CPSFUNC_ADD_PCOMPROPSHEETUIW ? Event::kAddTree
                     : function == CPSFUNC_SET_RESULT           ? Event::kSetResult
                                                                : Event::kOtherFunction;
  // Recorded before the record is checked, so a refused add shows up in the list too.
  events_.push_back({kind, function, lParam1, lParam2, nullptr});
  switch (kind) {
    case Event::kAddPage: {
      const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam1);
      // The whole structure is copied below, so a record declaring a smaller size is turned down
      // with 0.
      if (!record || record->dwSize < sizeof(PROPSHEETPAGEW)) return 0;
      auto page = std::make_unique<PageState>();
      page->record = *record;
      // A string title is copied and the record pointed at the copy, so the plug-in may free its
      // own. A resource-id title is no pointer and stays as it is.
      if ((record->dwFlags & PSP_USETITLE) && record->pszTitle && !IS_INTRESOURCE(record->pszTitle)) {
        page->title = record->pszTitle;
        page->record.pszTitle = page->title.c_str();
      }
      // Pages are held by pointer so that growth of the vector never moves a record, whose address
      // is handed to the page's dialog.
      pages_.push_back(std::move(page));
      // Taken after the push, so the first page gets 1 and 0 remains the sign of failure.
      return LONG_PTR(pages_.size());  // the page's handle: its number
    }
    case Event::kAddTree: {
      // The option tree is shown by the common UI itself: kept, never drawn.
      const auto* tree = reinterpret_cast<const COMPROPSHEETUI*>(lParam1);
      if (!tree || tree->cbSize < sizeof(COMPROPSHEETUI)) return 0;
      trees_.push_back({*tree, false});
      // The event just recorded is counted, so each tree gets a different handle: a tree added as
      // the third event gets 0x7EE0003.
      return 0x7EE0000 + LONG_PTR(events_.size());
    }
    case Event::kSetResult:
      return 1;
    default:
      return 0;
  }
}

INT_PTR KeshPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  auto* self = reinterpret_cast<KeshPropertySheet*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!self) return FALSE;
  switch (message) {
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      self->events_.push_back({message == PSM_CHANGED ? Event::kChanged : Event::kUnchanged, 0, 0, 0,
                               reinterpret_cast<HWND>(wParam)});
      return TRUE;
    case PSM_GETCURRENTPAGEHWND:
      // A dialog procedure's return value only says the message was handled; the sender reads the
      // actual answer from DWLP_MSGRESULT.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(self->CurrentPage()));
      return TRUE;
    default:
      return FALSE;
  }
}

// Does nothing for a page that already has a window, so a page revisited while the sheet is open
// keeps its state.
bool KeshPropertySheet::Create(size_t index) {
  PageState& page = *pages_[index];
  if (page.window) return true;
  const PROPSHEETPAGEW& r = page.record;
  // The page receives its stored record, not the plug-in's original, as the WM_INITDIALOG lParam.
  LPARAM param = reinterpret_cast<LPARAM>(&page.record);
  page.window = (r.dwFlags & PSP_DLGINDIRECT)
                    ? CreateDialogIndirectParamW(r.hInstance, r.pResource, window_, r.pfnDlgProc, param)
                    : CreateDialogParamW(r.hInstance, r.pszTemplate, window_, r.pfnDlgProc, param);
  if (!page.window) return false;
  RECT pr{}, sr{};  // a sheet window already gone answers nothing
  GetWindowRect(page.window, &pr);
  GetWindowRect(window_, &sr);
  // The sheet is as large as its largest page.
  if (pr.right - pr.left > sr.right - sr.left || pr.bottom - pr.top > sr.bottom - sr.top)
    MoveWindow(window_, sr.left, sr.top, std::max(pr.right - pr.left, sr.right - sr.left),
               std::max(pr.bottom - pr.top, sr.bottom - sr.top), FALSE);
  MoveWindow(page.window, 0, 0, pr.right - pr.left, pr.bottom - pr.top, FALSE);
  return true;
}

LONG_PTR KeshPropertySheet::Notify(HWND page, UINT code, LPARAM lParam) {
  // Clears the previous answer, so a page that ignores this notification counts as answering 0.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  PSHNOTIFY n{{window_, 0, code}, lParam};
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  // Read before the posted messages run, since handling those could overwrite the slot. A page
  // that destroyed its window while handling the notification yields 0.
  LONG_PTR result = IsWindow(page) ? GetWindowLongPtrW(page, DWLP_MSGRESULT) : 0;
  KeshRunPostedMessages();
  return result;
}

void KeshPropertySheet::Activate(size_t index) {
  // Set before PSN_SETACTIVE, so a page asking for the current page from its handler is given
  // itself.
  current_ = index;
  HWND page = pages_[index]->window;
  Notify(page, PSN_SETACTIVE, 0);
  ShowWindow(page, SW_SHOW);
  KeshRunPostedMessages();
}

bool KeshPropertySheet::Open(size_t index) {
  // Create comes last, so a bad index or a sheet already open builds no window.
  if (open_ || index >= pages_.size() || !Create(index)) return false;
  open_ = true;
  result_ = CPSUI_CANCEL;
  Activate(index);
  return true;
}

bool KeshPropertySheet::Show(size_t index) {
  if (!open_ || index >= pages_.size()) return false;
  if (index == current_) return true;
  HWND leaving = CurrentPage();
  if (Notify(leaving, PSN_KILLACTIVE, 0) != 0) return false;
  // The new page is built before the old one is hidden, so if its template fails the old page
  // stays visible and current.
  if (!Create(index)) return false;
  ShowWindow(leaving, SW_HIDE);
  Activate(index);
  return true;
}

LONG KeshPropertySheet::TreeCallback(size_t tree, WORD reason, size_t item, LONG oldSel) {
  if (tree >= trees_.size() || !trees_[tree].record.pfnCallBack) return -1;
  const COMPROPSHEETUI& r = trees_[tree].record;
  CPSUICBPARAM param{};
  param.cbSize = sizeof param;
  param.Reason = reason;
  param.hDlg = window_;
  param.pOptItem = r.pOptItem;
  param.cOptItem = r.cOptItem;
  // The default item, size_t(-1), is never below cOptItem and so gives a null pCurItem.
  param.pCurItem = item < r.cOptItem && r.pOptItem ? &r.pOptItem[item] : nullptr;
  param.OldSel = oldSel;
  param.UserData = r.UserData;
  return r.pfnCallBack(&param);
}

LONG KeshPropertySheet::ActivateTree(size_t tree) {
  if (tree >= trees_.size()) return -1;
  // Set before the callback runs and whatever it answers, so the tree is included in later
  // applies.
  trees_[tree].activated = true;
  return TreeCallback(tree, CPSUICB_REASON_SETACTIVE);
}

bool KeshPropertySheet::PickTreeOption(size_t tree, size_t item, LONG sel) {
  if (tree >= trees_.size()) return false;
  const COMPROPSHEETUI& r = trees_[tree].record;
  if (item >= r.cOptItem || !r.pOptItem) return false;
  OPTITEM& o = r.pOptItem[item];
  // Selections run from 0 to Count - 1: with a Count of 3, 2 is accepted and 3 refused.
  if (!o.pOptType || sel < 0 || sel >= o.pOptType->Count) return false;
  const LONG old = o.Sel;
  // Writes into the plug-in's own item array, because the stored tree record copies only the
  // pointer to it. The callback therefore already sees the new selection, and its answer is not
  // used.
  o.Sel = sel;
  TreeCallback(tree, CPSUICB_REASON_SEL_CHANGED, item, old);
  return true;
}

bool KeshPropertySheet::ApplyWith(LPARAM lParam) {
  if (!open_) return false;
  if (Notify(CurrentPage(), PSN_KILLACTIVE, 0) != 0) return false;
  // Goes in the order the pages were added, skipping those never shown. The first refusal ends the
  // apply: pages before it have already applied, while later pages and the trees hear nothing.
  for (const auto& page : pages_) {
    if (!page->window) continue;
    LONG_PTR r = Notify(page->window, PSN_APPLY, lParam);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  for (size_t i = 0; i < trees_.size(); ++i)
    if (trees_[i].activated) TreeCallback(i, CPSUICB_REASON_APPLYNOW);
  return true;
}

bool KeshPropertySheet::Apply() { return ApplyWith(FALSE); }

bool KeshPropertySheet::Ok() {
  if (!ApplyWith(TRUE)) return false;
  Close();
  // Set only after the pages are gone; until then the result is still the CPSUI_CANCEL that Open
  // stored.
  result_ = CPSUI_OK;
  return true;
}

void KeshPropertySheet::Cancel() {
  // On a closed sheet this changes nothing, so a Cancel after a successful Ok leaves the result at
  // CPSUI_OK.
  if (!open_) return;
  for (const auto& page : pages_)
    if (page->window) Notify(page->window, PSN_RESET, 0);
  Close();
  result_ = CPSUI_CANCEL;
}

void KeshPropertySheet::Close() {
  for (const auto& page : pages_) {
    if (page->window) DestroyWindow(page->window);
    // Forgetting the window lets Create build the page afresh if the sheet is opened again.
    page->window = nullptr;
  }
  // Messages the pages posted while being destroyed are handled here, while the sheet still counts
  // as open.
  KeshRunPostedMessages();
  open_ = false;
}
