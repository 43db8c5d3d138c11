// The document (printing-preferences) sheet's context: it files every page of
// the sheet under a page kind and hands them to the common property-sheet UI
// in one fixed order, whatever order they were made in. When the plug-in's
// pages replace the standard UI it also makes the four document pages and the
// Advanced option tree (one combo-box item per advanced settings item).
//
// rpcdCreate, rpcdAddPage, rpcdCommitPages and rpcdDestroy are declared with
// the sheet entry's workers (ui/workers.h).
#pragma once

#include "platform/compstui.h"
#include "platform/propsheetui.h"
#include "ui/workers.h"

class CItemList;

// Page kinds, in commit order (bit 1: a document-sheet page).
inline constexpr DWORD RPCD_KIND_PAPER = 10;
inline constexpr DWORD RPCD_KIND_FINISHING = 34;
inline constexpr DWORD RPCD_KIND_COLOR = 130;
inline constexpr DWORD RPCD_KIND_EFFECTS = 18;
inline constexpr DWORD RPCD_KIND_JOB = 258;
inline constexpr DWORD RPCD_KIND_ACCESS_ROLE = 4098;
inline constexpr DWORD RPCD_KIND_ADVANCED = 6;
inline constexpr DWORD RPCD_COMMIT_ORDER[] = {RPCD_KIND_PAPER, RPCD_KIND_FINISHING, RPCD_KIND_COLOR,
                                              RPCD_KIND_EFFECTS, RPCD_KIND_JOB, RPCD_KIND_ACCESS_ROLE,
                                              RPCD_KIND_ADVANCED};

inline constexpr int RPCD_TITLE_CHARS = 32;
inline constexpr WORD RPCD_TREE_ICON = 64062;
inline constexpr WORD RPCD_DEFAULT_VERSION = 0x100;

// One filed page or tree, zero-filled global memory.
struct PropSheetPageRecord {
  DWORD kind;
  DWORD tree;  // 1: `sheetUi` holds the tree; 0: `page` holds a dialog page
  union {
    PROPSHEETPAGEW page;  // its pszTitle points to `title`
    COMPROPSHEETUI sheetUi;
  };
  WCHAR title[RPCD_TITLE_CHARS];
};

// Zero-filled global memory, from rpcdCreate to rpcdDestroy.
struct DocPropSheetContext {
  DWORD signature;               // RPCD_TAG
  PROPSHEETUI_INFO* sheet;       // not owned
  DalContext* settings;          // owned copy of the sheet's context: every page's lParam
  DWORD show;                    // the plug-in's pages replace the standard UI
  CItemList* pages;              // PropSheetPageRecord, owned; null once committed
  WCHAR* callerName;             // printer name (item 168), owned
  WCHAR* blankName;              // " " for drivers of kind 20, owned
  DWORD advancedCount;
  WCHAR** itemNames;             // owned, each owned
  DWORD* itemIds;
  DWORD* optionCounts;
  char** optionKeywords;         // multi-sz lists, owned, each owned
  DWORD* optionKeywordBytes;
  WCHAR*** optionNames;          // per item, per option; owned
  WORD* selections;              // at opening
  WORD* appliedSelections;       // last written and recorded: restored when the sheet closes
  HANDLE sheetHandle;            // hComPropSheet
  HANDLE resultPage;             // never filled: the page of the tree's CPSFUNC_SET_RESULT calls
  const OEMUIPSPARAM* param;     // not owned
  PFNCOMPROPSHEET sheetCallback;
  HANDLE actCtx;                 // INVALID_HANDLE_VALUE when none; owned
  DWORD comInitialized;          // 1 when rpcdCreate entered the COM apartment
  // The tree as filed (OEM heap, freed with it): items kept, and their count.
  OPTITEM* treeItems;
  WORD treeCount;
};

// Files `page` (or the tree `sheetUi`) in `record` under `kind` and appends it:
// 1, or 0 (the record freed) when the context has no list.
int rpcdStorePage(DocPropSheetContext* context, DWORD kind, const PROPSHEETPAGEW* page,
                  const COMPROPSHEETUI* sheetUi, PropSheetPageRecord* record);
// Hands nothing over: frees every record and the list.
void rpcdDestroyPages(DocPropSheetContext* context);

// The builders of rpcdCreate.
void rpcdAddDocumentPages(DocPropSheetContext* context, DalContext* settings);
void rpcdBuildAdvancedItems(DocPropSheetContext* context, DalContext* settings);
void rpcdAddAdvancedTree(DocPropSheetContext* context, DalContext* settings);

// "major.minor[.more]" as major x 256 + minor; a part above 255 counts 1.
WORD rpcdParseVersion(const char* text);
// Marks the options that the constraints forbid now (and "BackToFront" of
// item 298 under a first-page watermark) with the warning icon; 0 when the
// constraint list cannot be had.
int rpcdUpdatePageOrderItem(DocPropSheetContext* context, DalContext* settings, OPTITEM* items, WORD count);
LONG rpcdAdvancedTreeCallback(CPSUICBPARAM* param);
// Writes the tree's selections; with `record` they become the applied ones.
void rpcdStoreTreeSelections(DocPropSheetContext* context, OPTITEM* items, WORD count, bool record);
// Reads the selections back; true when one differed (that item is marked changed).
bool rpcdReloadTreeSelections(DocPropSheetContext* context, OPTITEM* items, WORD count);
// At the sheet's end: writes the applied selections back and frees the tree's buffers.
void rpcdApplyAdvancedTree(DocPropSheetContext* context);
