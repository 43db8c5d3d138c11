// uishot: opens one page of keshpanel in the property-sheet host (or a dialog
// over its page) for a printer, plays a user's actions, paints, and writes
// the PNG and the dump (tools/uishot/main.cpp; README "Looking at a page").
//
// The registry: every page and dialog uishot can show is one line, in any
// source file of this folder (each UI module keeps its own file, e.g.
// tools/uishot/devprop.cpp; every .cpp here is built into uishot):
//
//   UISHOT_PAGE(2200, "Device options", [](UishotSession& s, PROPSHEETPAGEW* p) {
//     return dpCreatePage(s.context, s.context, 2200, p); });
//   UISHOT_DIALOG(3520, "Supplies", 2200, "click 2210");      // opened by actions on page 2200
//   UISHOT_DIALOG_CALL(200, "Every control kind", 0, OpenFixture);  // opened by a call
//
// A page's function fills the page record as the plug-in would hand it to
// the sheet (template, hInstance, procedure, lParam); uishot adds it through
// the sheet callback and shows it. A dialog is modal (DialogBoxParamW): uishot
// plays the actions and takes the snapshot inside it, then Esc closes it.
#pragma once

#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "platform/propsheet.h"

// What a page is opened with: the printer, its core driver and the settings
// context over the DEVMODE (with keshpanel's resources as item 167).
struct UishotSession {
  std::u16string printerName;
  HANDLE printer = nullptr;
  KeshCoreDriver* driver = nullptr;
  void* helper = nullptr;  // IPrintCoreHelperUni
  HMODULE panel = nullptr;  // keshpanel.dll, loaded as data (its templates, strings, bitmaps)
  std::vector<BYTE> devmode;  // public part, core part, private part
  UiSessionRecord record{};
  DalContext* context = nullptr;
  KeshPropertySheet* sheet = nullptr;
};

typedef HRESULT (*UishotPageMaker)(UishotSession& session, PROPSHEETPAGEW* page);
typedef void (*UishotOpener)(UishotSession& session, HWND owner);

struct UishotEntry {
  WORD id = 0;  // the page's or dialog's template id
  const char* title = "";
  UishotPageMaker page = nullptr;  // a page
  WORD overPage = 0;               // a dialog: the page it opens over (0: none)
  const char* openActions = nullptr;  // a dialog: actions on that page that open it
  UishotOpener open = nullptr;        // a dialog: or a call that opens it (owner: the page or the sheet)
};

// Every registered page and dialog, in registration order.
std::vector<UishotEntry>& UishotRegistry();
struct UishotRegistration {
  explicit UishotRegistration(const UishotEntry& entry) { UishotRegistry().push_back(entry); }
};

// A whole property sheet (--sheet NAME): the runner opens it in `sheet` for
// the session, plays `actions`, writes its pictures and dumps into the folder
// `out`, closes it, and answers uishot's exit status.
typedef int (*UishotSheetRunner)(UishotSession& session, KeshPropertySheet& sheet, const std::string& actions,
                                 const std::string& out);
struct UishotSheet {
  const char* name = "";
  const char* title = "";
  UishotSheetRunner run = nullptr;
};
std::vector<UishotSheet>& UishotSheets();
struct UishotSheetRegistration {
  explicit UishotSheetRegistration(const UishotSheet& sheet) { UishotSheets().push_back(sheet); }
};

// A document page's record as the sheet files it: keshpanel's template `id`
// with `proc`, over the session's settings context.
inline HRESULT UishotDocumentPage(UishotSession& session, PROPSHEETPAGEW* page, WORD id, DLGPROC proc) {
  page->dwSize = sizeof *page;
  page->hInstance = session.panel;
  page->pszTemplate = MAKEINTRESOURCEW(id);
  page->pfnDlgProc = proc;
  page->lParam = reinterpret_cast<LPARAM>(session.context);
  return S_OK;
}

// --fit: one line per shown control with a text: whether the text fits the
// control in the font it draws with (tools/uishot/fit.cpp).
bool UishotWriteFit(HWND target, const std::string& path);

#define UISHOT_CAT2(a, b) a##b
#define UISHOT_CAT(a, b) UISHOT_CAT2(a, b)
#define UISHOT_ENTRY(...) static const UishotRegistration UISHOT_CAT(uishotEntry, __COUNTER__)(UishotEntry{__VA_ARGS__})
#define UISHOT_SHEET(name, title, runner) \
  static const UishotSheetRegistration UISHOT_CAT(uishotSheet, __COUNTER__)(UishotSheet{name, title, runner})
#define UISHOT_PAGE(id, title, maker) UISHOT_ENTRY(WORD(id), title, maker)
#define UISHOT_DIALOG(id, title, page, actions) UISHOT_ENTRY(WORD(id), title, nullptr, WORD(page), actions)
#define UISHOT_DIALOG_CALL(id, title, page, opener) \
  UISHOT_ENTRY(WORD(id), title, nullptr, WORD(page), nullptr, opener)
