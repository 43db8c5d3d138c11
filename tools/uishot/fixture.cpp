// The fixture dialog with every control kind (template 200 of
// tests/platform/fixtures/windows.rc, in uishot-fixture.dll): its procedure fills
// the lists, texts and ranges so that a snapshot shows each control in use,
// and draws its owner-drawn combo.
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tools/uishot/uishot.h"

namespace {

constexpr WORD kFixture = 200, kFixturePage = 210;

void Fill(HWND dialog, int id, UINT add, std::initializer_list<const WCHAR*> entries, UINT select, int selection) {
  for (const WCHAR* entry : entries) SendDlgItemMessageW(dialog, id, add, 0, reinterpret_cast<LPARAM>(entry));
  SendDlgItemMessageW(dialog, id, select, WPARAM(selection), 0);
}

// The entry's text on white (or the highlight when selected), as pages draw theirs.
void DrawEntry(const DRAWITEMSTRUCT* item) {
  if (int(item->itemID) < 0) return;
  bool selected = item->itemState & ODS_SELECTED;
  FillRect(item->hDC, &item->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  WCHAR text[64] = {};
  SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
  SetBkMode(item->hDC, TRANSPARENT);
  SetTextColor(item->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  TextOutW(item->hDC, item->rcItem.left + 2, item->rcItem.top + 1, text, lstrlenW(text));
}

INT_PTR FixtureProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Fill(dialog, 1014, CB_ADDSTRING, {u"Letter", u"A4", u"A5"}, CB_SETCURSEL, 1);
      Fill(dialog, 1015, CB_ADDSTRING, {u"Plain", u"Recycled", u"Labels"}, CB_SETCURSEL, 0);
      Fill(dialog, 1016, LB_ADDSTRING, {u"First\t1", u"Second\t2", u"Third\t3"}, LB_SETCURSEL, 1);
      SetDlgItemTextW(dialog, 1010, u"Name");
      SetDlgItemTextW(dialog, 1011, u"42");
      SetDlgItemTextW(dialog, 1013, u"secret");
      CheckDlgButton(dialog, 1004, BST_CHECKED);
      CheckRadioButton(dialog, 1005, 1007, 1006);
      SendDlgItemMessageW(dialog, 1018, UDM_SETRANGE32, 0, 10);
      SendDlgItemMessageW(dialog, 1018, UDM_SETPOS32, 0, 5);
      SetScrollRange(GetDlgItem(dialog, 1019), SB_CTL, 0, 100, FALSE);
      SetScrollPos(GetDlgItem(dialog, 1019), SB_CTL, 30, FALSE);
      return TRUE;
    case WM_DRAWITEM:
      DrawEntry(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

// The fixture library, loaded once for the program's life.
HMODULE Fixtures() {
  static HMODULE fixtures = LoadLibraryExW(KESH_UISHOT_FIXTURE_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  return fixtures;
}

void OpenFixture(UishotSession&, HWND owner) {
  if (Fixtures()) DialogBoxParamW(Fixtures(), MAKEINTRESOURCEW(kFixture), owner, FixtureProc, 0);
}

// A page that only keeps its controls' own state.
INT_PTR PlainPageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

HRESULT FixturePage(UishotSession&, PROPSHEETPAGEW* page) {
  if (!Fixtures()) return E_FAIL;
  page->hInstance = Fixtures();
  page->pszTemplate = MAKEINTRESOURCEW(kFixturePage);
  page->pfnDlgProc = PlainPageProc;
  return S_OK;
}

}  // namespace

UISHOT_DIALOG_CALL(kFixture, "Every control kind (the window manager's fixture dialog)", 0, OpenFixture);
UISHOT_PAGE(kFixturePage, "A plain page (the window manager's fixture page)", FixturePage);
