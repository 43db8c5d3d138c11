// The device sheet's context: it collects the plug-in's pages of the
// printer-properties sheet by kind and hands them to the common property-sheet
// UI in a fixed order, the About page among them.
#include <cstring>

#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/com.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu.h"
#include "ui/devprop/devprop.h"

// Gathers property pages in a list and hands them to the common property-sheet UI ordered by kind,
// whatever order they were filed in. rpnpCreate builds the context and files the About page
// through rpnpAddPage, which stores its own copy of each page. rpnpCommitPages passes the copies
// on and then destroys the list, so a context can be committed once, and adding a page afterwards
// returns 0.
#define UTL_MODULE "rpnp"

namespace {

constexpr DWORD kResourceModuleItem = 167;
// Pages filed as 513 and then 2049 reach the sheet as 2049, 513. A page whose kind is not in this
// table is freed without being handed over.
constexpr DWORD kCommitOrder[] = {RPNP_KIND_ACCESS_ROLE, RPNP_KIND_RESERVED, RPNP_KIND_ABOUT};
constexpr int kTitleChars = 32;

bool valid(const PrnPropSheetContext* context) { return context && context->tag == RPNP_TAG; }

RpnpPageRecord* recordAt(PrnPropSheetContext* context, LONG index) {
  return static_cast<RpnpPageRecord*>(context->pages->GetAt(index));
}

}  // namespace

HRESULT rpnpCreate(PROPSHEETUI_INFO* info, DalContext* settings, BOOL aboutFlag1, BOOL aboutFlag2, BOOL,
                   PrnPropSheetContext** out) {
  if (!settings || settings->tag != DAL_UI_TAG || !out) {
    UTL_ERR("UI: rpnpCreate invalid parameter\r\n");
    return E_FAIL;
  }
  auto* context = static_cast<PrnPropSheetContext*>(GlobalAlloc(GPTR, sizeof(PrnPropSheetContext)));
  if (!context) return E_FAIL;
  context->tag = RPNP_TAG;
  context->sheet = info;
  context->settings = settings;
  context->pages = new (std::nothrow) CItemList();
  DalContext* copy = nullptr;
  // The copy stays null if the list or the handle could not be made, so the single test below
  // covers each of these failures.
  if (context->pages && context->pages->IsValid() && dalCreateHandle(nullptr, DAL_SOURCE_NONE, nullptr, &copy) == S_OK)
    *copy = *settings;
  if (!copy) {
    UTL_ERR("UI: rpnpCreate could not copy the settings context\r\n");
    delete context->pages;
    context->tag = 0;
    GlobalFree(context);
    return E_FAIL;
  }
  context->settingsCopy = copy;
  context->actCtx = ctuCreateActCtx(copy);
  // Needs settingsCopy and actCtx, so both are set before it. The result is ignored: a context
  // without an About page is still valid.
  rpnpAddAboutPage(context, aboutFlag1, aboutFlag2);
  // Systems before 6.0 need COM entered on the sheet's thread.
  int recent = 0;
  if (!utlCheckOSVersion(5, 99, &recent) && SUCCEEDED(CoInitialize(nullptr))) context->comInitialized = 1;
  *out = context;
  return S_OK;
}

int rpnpAddPage(PrnPropSheetContext* context, DWORD kind, PROPSHEETPAGEW* page) {
  if (!valid(context) || !context->pages || !page) return 0;
  auto* record = static_cast<RpnpPageRecord*>(GlobalAlloc(GPTR, sizeof(RpnpPageRecord)));
  if (!record) return 0;
  record->kind = kind;
  record->zero = 0;
  record->page = *page;
  for (int i = 0; page->pszTitle && i < kTitleChars - 1 && page->pszTitle[i]; ++i) record->title[i] = page->pszTitle[i];
  // The copied record still points to the caller's title, which may be a local array as in
  // rpnpAddAboutPage. It must point to the copy's own text, cut to 31 characters.
  record->page.pszTitle = record->title;
  if (!context->pages->Add(record)) {
    GlobalFree(record);
    return 0;
  }
  return 1;
}

int rpnpAddAboutPage(PrnPropSheetContext* context, BOOL aboutFlag1, BOOL aboutFlag2) {
  if (!aboutFlag1 || !aboutFlag2 || !valid(context)) return 0;
  void* module = nullptr;
  dalGetHandleItem(context->settingsCopy, kResourceModuleItem, &module);
  WCHAR title[kTitleChars] = {};
  LoadStringW(static_cast<HINSTANCE>(module), ABT_PAGE, title, kTitleChars);
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_USETITLE;
  page.hInstance = static_cast<HINSTANCE>(module);
  page.pszTemplate = MAKEINTRESOURCEW(ABT_PAGE);
  page.pszTitle = title;
  page.pfnDlgProc = abtPageProc;
  // The page gets the sheet's own settings context, not settingsCopy. abtPageProc checks its tag
  // and reads it again at WM_DESTROY.
  page.lParam = reinterpret_cast<LPARAM>(context->settings);
  // Has to come before rpnpAddPage, which copies the page as it is at that moment.
  ctuUseActCtx(&page, context->actCtx);
  return rpnpAddPage(context, RPNP_KIND_ABOUT, &page);
}

HRESULT rpnpCommitPages(PrnPropSheetContext* context) {
  if (!valid(context) || !context->pages) {
    UTL_ERR("UI: rpnpCommitPages invalid context\r\n");
    return E_FAIL;
  }
  PROPSHEETUI_INFO* sheet = context->sheet;
  for (DWORD kind : kCommitOrder) {
    for (LONG i = 0, n = context->pages->GetCount(); i < n; ++i) {
      RpnpPageRecord* record = recordAt(context, i);
      if (!record || record->kind != kind) continue;
      // Without a sheet callback nothing is added, yet the records are still freed and the result
      // is S_OK.
      if (sheet && sheet->pfnComPropSheet)
        sheet->pfnComPropSheet(sheet->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&record->page),
                               0);
      break;  // one page per kind
    }
  }
  // The sheet keeps its own copies.
  rpnpDestroyPages(context);
  return S_OK;
}

void rpnpDestroyPages(PrnPropSheetContext* context) {
  if (!valid(context) || !context->pages) return;
  // The list holds only pointers, so the records are freed before it is emptied.
  for (LONG i = 0, n = context->pages->GetCount(); i < n; ++i) GlobalFree(recordAt(context, i));
  context->pages->RemoveAll();
  delete context->pages;
  // Null makes a second call return at once.
  context->pages = nullptr;
}
