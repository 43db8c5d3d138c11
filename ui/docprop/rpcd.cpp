// The document sheet's context: its creation, the pages it files by kind, the
// commit in the sheet's fixed order, and its end.
#include "ui/docprop/rpcd.h"

#include <cstring>
#include <new>

#include "driver/dal.h"
#include "driver/itemlist.h"
#include "driver/utl.h"
#include "platform/com.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"

#define UTL_MODULE "rpcd"

namespace {

// Item numbers in the settings context. 167 yields the module that templates and titles load from,
// 253 is only asked whether it is supported, and 127 is only written here.
constexpr DWORD kResourceModuleItem = 167;
constexpr DWORD kPdlKindItem = 72;
constexpr DWORD kColorModeItem = 253;
constexpr DWORD kReplacesStandardUiItem = 127;

bool valid(const DocPropSheetContext* context) { return context && context->signature == RPCD_TAG; }

PropSheetPageRecord* recordAt(DocPropSheetContext* context, LONG index) {
  return static_cast<PropSheetPageRecord*>(context->pages->GetAt(index));
}

// GPTR memory is fixed and zero-filled, so the pointer itself goes to GlobalFree and an unwritten
// title ends in a null.
PropSheetPageRecord* newRecord() {
  return static_cast<PropSheetPageRecord*>(GlobalAlloc(GPTR, sizeof(PropSheetPageRecord)));
}

// Systems before 6.0 need COM entered on the sheet's thread.
bool olderThanVista() {
  // 5.99 lies above 5.2 and below 6.0, so the test splits the systems at major version 6.
  int recent = 0;
  return !utlCheckOSVersion(5, 99, &recent);
}

struct DocumentPage {
  DWORD kind;
  WORD id;  // template and title string
  DLGPROC proc;
};

}  // namespace

// Builds the context in dependency order and stores `*out` only on success. The caller ends it
// with rpcdDestroy; in between, rpcdAddPage can file more pages until rpcdCommitPages gives up the
// list. The fifth argument is ignored.
HRESULT rpcdCreate(PROPSHEETUI_INFO* info, DalContext* settings, BOOL hidingAllowed, BOOL documentFlag, BOOL,
                   DocPropSheetContext** out) {
  if (!settings || settings->tag != DAL_UI_TAG || !out) {
    UTL_ERR("UI: rpcdCreate invalid parameter\r\n");
    return E_FAIL;
  }
  auto* context = static_cast<DocPropSheetContext*>(GlobalAlloc(GPTR, sizeof(DocPropSheetContext)));
  if (!context) return E_FAIL;
  context->signature = RPCD_TAG;
  context->sheet = info;
  // Both flags are needed. With either one false no page or tree is made here, and rpcdDestroy
  // skips the tree step too.
  context->show = hidingAllowed && documentFlag ? 1 : 0;
  context->actCtx = INVALID_HANDLE_VALUE;
  context->pages = new (std::nothrow) CItemList();
  // A byte copy over the same stores, freed with dalDestroyHandle.
  DalContext* copy = nullptr;
  if (context->pages && context->pages->IsValid() &&
      (copy = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)))))
    std::memcpy(copy, settings, sizeof(DalContext));
  // One test covers three failures: no list object, an invalid list, or no memory for the copy.
  // Deleting a null list does nothing.
  if (!copy) {
    UTL_ERR("UI: rpcdCreate could not copy the settings context\r\n");
    delete context->pages;
    context->signature = 0;
    GlobalFree(context);
    return E_FAIL;
  }
  context->settings = copy;
  // Made before the pages, because rpcdAddDocumentPages passes this handle to ctuUseActCtx for
  // each of them.
  context->actCtx = ctuCreateActCtx(copy);
  if (context->show) {
    rpcdAddDocumentPages(context, copy);
    rpcdBuildAdvancedItems(context, copy);
    rpcdAddAdvancedTree(context, copy);
  }
  // S_FALSE, COM already entered on this thread, also counts as success and also needs its own
  // CoUninitialize, so the flag is set for it as well.
  if (olderThanVista() && SUCCEEDED(CoInitialize(nullptr))) context->comInitialized = 1;
  // Written in both cases, so a value left in the item from earlier cannot survive.
  if (context->show) dalSetItemOn(copy, kReplacesStandardUiItem);
  else dalSetItemOff(copy, kReplacesStandardUiItem);
  *out = context;
  return S_OK;
}

// Takes over `record` on every path: the list holds it or it is freed here, so callers must not
// free it after a 0. A null record gives 0, and `sheetUi` wins if both sources are passed.
int rpcdStorePage(DocPropSheetContext* context, DWORD kind, const PROPSHEETPAGEW* page, const COMPROPSHEETUI* sheetUi,
                  PropSheetPageRecord* record) {
  if (!record) return 0;
  if (!valid(context) || !context->pages || (!page && !sheetUi)) {
    GlobalFree(record);
    return 0;
  }
  record->kind = kind;
  if (sheetUi) {
    record->tree = 1;
    record->sheetUi = *sheetUi;
  } else {
    record->tree = 0;
    record->page = *page;
    // The sheet shows at most 31 characters of a title.
    if (page->pszTitle && !IS_INTRESOURCE(page->pszTitle)) {
      // Copies at most 31 characters; a 40-character title keeps its first 31 and title[31] stays
      // the zero from allocation. The caller's buffer may then go away, but the record must stay
      // at its address because its page points into it.
      for (int i = 0; i < RPCD_TITLE_CHARS - 1 && page->pszTitle[i]; ++i) record->title[i] = page->pszTitle[i];
      record->page.pszTitle = record->title;
    }
  }
  if (!context->pages->Add(record)) {
    GlobalFree(record);
    return 0;
  }
  return 1;
}

HRESULT rpcdAddPage(DWORD kind, PROPSHEETPAGEW* page, DocPropSheetContext* context) {
  if (!valid(context) || !page) {
    UTL_ERR("UI: rpcdAddPage invalid context\r\n");
    return E_FAIL;
  }
  // Alters the caller's page, and must come before filing because the record copies the page as it
  // stands then.
  ctuUseActCtx(page, context->actCtx);
  PropSheetPageRecord* record = newRecord();
  if (!record) return E_FAIL;
  return rpcdStorePage(context, kind, page, nullptr, record) ? S_OK : E_FAIL;
}

// Files up to four pages whose lParam is `settings`, so that context must outlive the sheet's
// dialogs.
void rpcdAddDocumentPages(DocPropSheetContext* context, DalContext* settings) {
  if (!valid(context)) return;
  void* module = nullptr;
  dalGetHandleItem(settings, kResourceModuleItem, &module);
  LONG pdl = 0;
  dalGetLongItem(settings, kPdlKindItem, &pdl);
  const bool colorMode = dalIsItemSupported(settings, kColorModeItem) == S_OK;
  // Effects is dropped only for kinds 30 and 31 with colour mode. Kind 30 with colour files paper,
  // finishing and colour; without colour it files paper, effects and finishing; kind 5 with colour
  // files all four.
  const bool effects = !((pdl == 30 || pdl == 31) && colorMode);
  const DocumentPage pages[] = {
      {RPCD_KIND_PAPER, DPU_PAPER_PAGE, dpuPaperPageProc},
      {RPCD_KIND_EFFECTS, DPU_EFFECTS_PAGE, dpuEffectsPageProc},
      {RPCD_KIND_FINISHING, DPU_FINISHING_PAGE, dpuFinishingPageProc},
      {RPCD_KIND_COLOR, DPU_COLOR_PAGE, dpuColorPageProc},
  };
  for (const DocumentPage& p : pages) {
    if (p.kind == RPCD_KIND_EFFECTS && !effects) continue;
    if (p.kind == RPCD_KIND_COLOR && !colorMode) continue;
    WCHAR title[RPCD_TITLE_CHARS] = {};
    LoadStringW(static_cast<HINSTANCE>(module), p.id, title, RPCD_TITLE_CHARS);
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    ctuUseActCtx(&page, context->actCtx);
    page.hInstance = static_cast<HINSTANCE>(module);
    page.pszTemplate = MAKEINTRESOURCEW(p.id);
    page.pfnDlgProc = p.proc;
    page.lParam = reinterpret_cast<LPARAM>(settings);
    page.pszTitle = title;
    // A record that cannot be had loses this page only.
    if (!rpcdStorePage(context, p.kind, &page, nullptr, newRecord()))
      UTL_ERR("UI: rpcdAddDocumentPages page %u not filed\r\n", unsigned(p.id));
  }
}

// Works once per context: the list is gone afterwards, so a second commit or a later rpcdAddPage
// returns E_FAIL. Without a sheet or its callback nothing is handed over, yet the records are
// still freed and S_OK returned.
HRESULT rpcdCommitPages(DocPropSheetContext* context) {
  if (!valid(context) || !context->pages) {
    UTL_ERR("UI: rpcdCommitPages invalid context\r\n");
    return E_FAIL;
  }
  PROPSHEETUI_INFO* sheet = context->sheet;
  // Rescans the list for each kind. Records filed as 10, 18, 34, 130 go out as 10, 34, 130, 18; a
  // kind absent from the order is never handed over.
  for (DWORD kind : RPCD_COMMIT_ORDER) {
    for (LONG i = 0, n = context->pages->GetCount(); i < n; ++i) {
      PropSheetPageRecord* record = recordAt(context, i);
      if (!record || record->kind != kind) continue;
      if (sheet && sheet->pfnComPropSheet) {
        if (record->tree) {
          // Adding a tree reports a result through the last argument, so it needs a buffer; adding
          // a plain page passes 0.
          BYTE result[32] = {};
          sheet->pfnComPropSheet(sheet->hComPropSheet, CPSFUNC_ADD_PCOMPROPSHEETUIW,
                                 reinterpret_cast<LPARAM>(&record->sheetUi), reinterpret_cast<LPARAM>(result));
        } else {
          sheet->pfnComPropSheet(sheet->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                 reinterpret_cast<LPARAM>(&record->page), 0);
        }
      }
      break;  // the first record of a kind only
    }
  }
  // The sheet keeps its own copies.
  rpcdDestroyPages(context);
  return S_OK;
}

// The records are freed one by one before the list is emptied and deleted. The null left behind
// makes a repeat call harmless, as when rpcdDestroy follows a commit.
void rpcdDestroyPages(DocPropSheetContext* context) {
  if (!valid(context) || !context->pages) return;
  for (LONG i = 0, n = context->pages->GetCount(); i < n; ++i) GlobalFree(recordAt(context, i));
  context->pages->RemoveAll();
  delete context->pages;
  context->pages = nullptr;
}

void rpcdDestroy(DocPropSheetContext* context) {
  if (!valid(context)) return;
  // Comes first, while the settings copy and the other context fields still exist.
  if (context->show) rpcdApplyAdvancedTree(context);
  ctuReleaseActCtx(context->actCtx);
  context->actCtx = INVALID_HANDLE_VALUE;
  // Balances only a CoInitialize that succeeded in rpcdCreate, so it must run on the same thread.
  if (context->comInitialized && olderThanVista()) CoUninitialize();
  dalDestroyHandle(context->settings);
  context->settings = nullptr;
  // Frees pages that were filed but never committed.
  rpcdDestroyPages(context);
  context->signature = 0;
  GlobalFree(context);
}
