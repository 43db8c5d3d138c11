// The printer-properties (device) sheet's context and its About page. The
// context itself (PrnPropSheetContext, rpnpCreate, rpnpAddPage,
// rpnpCommitPages, rpnpDestroyPages) is declared with the sheet entry's
// workers in ui/workers.h.
#pragma once

#include "platform/spooler.h"
#include "platform/window.h"
#include "ui/workers.h"

// Page kinds of the device sheet, in the order they are handed to the sheet.
inline constexpr DWORD RPNP_KIND_ACCESS_ROLE = 2049;
inline constexpr DWORD RPNP_KIND_RESERVED = 1025;  // no page of this kind is added
inline constexpr DWORD RPNP_KIND_ABOUT = 513;

// One filed page: its kind, the page record (copied whole) and the title the
// copy's pszTitle points to. Zero-filled global memory.
struct RpnpPageRecord {
  DWORD kind;
  DWORD zero;
  PROPSHEETPAGEW page;
  WCHAR title[32];
};

// Files the About page under RPNP_KIND_ABOUT when both flags are non-zero: 1
// when filed, 0 otherwise.
int rpnpAddAboutPage(PrnPropSheetContext* context, BOOL aboutFlag1, BOOL aboutFlag2);

// ---- the About page ----
inline constexpr WORD ABT_PAGE = 2200;  // template and title string
inline constexpr int ABT_FILE_LIST = 2203;
inline constexpr int ABT_LABEL_1 = 2204, ABT_LABEL_2 = 2205;  // no text
inline constexpr DWORD ABT_TAG = 0x50504142;  // 'PPAB'
inline constexpr DWORD ABT_LINE = 260;        // bytes of one list line, terminator included

// The page's record, from WM_INITDIALOG to WM_DESTROY (DWLP_USER).
struct AboutPageData {
  DWORD tag;                      // ABT_TAG
  DalContext* settings;           // the sheet's, not owned
  WCHAR* printerName;             // global memory, owned
  char* printerNameOem;           // global memory, owned
  DRIVER_INFO_6A* driverInfo;     // global memory, owned
};

INT_PTR abtPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Fills list ABT_FILE_LIST of `page`: the printer's name, then the driver's
// files with their versions. Leaves the list empty when the printer cannot be
// opened by its name or its driver cannot be read.
void abtFillFileList(DalContext* context, HWND page, AboutPageData* data);
// `line` (size bytes): the file's name (after the last path separator), then
// a tab; empty for an empty path.
void abtFileName(const char* path, char* line, DWORD size);
// abtFileName, then the file's FileVersion text when it has a version resource.
void abtGetFileVersion(const char* path, char* line, DWORD size);
