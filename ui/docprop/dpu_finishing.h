// The Finishing document page (template 103): two-sided printing, pages per
// sheet with booklet layout and its binding edge, page order, border, image
// position and binding margin (dialog 112), output tray, stapling, punching,
// folding, and the rules that keep duplex, booklet, border, page order,
// scaling and rotation consistent.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

struct SupplyViewHandle;
#include "ui/docprop/dpu_margin.h"
#include "ui/layoutview/lvu.h"

inline constexpr WORD DPU_FINISHING_PAGE = 103;
inline constexpr DWORD FINISHINGPAGE_SIGNATURE = 0x46494447;  // 'FIDG'

// Kept in the page's DWLP_USER from WM_INITDIALOG to WM_DESTROY.
struct FinishingPageData {
  DWORD signature;  // FINISHINGPAGE_SIGNATURE
  DalContext* context;  // the sheet's, not owned
  LayoutViewHandle* layout;
  MarginParam* margin;  // null when it could not be made
  SupplyViewHandle* supply;  // owned; null without memory
};

// The page procedure; the page's lParam is the sheet's settings context.
INT_PTR dpuFinishingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// WM_COMMAND and WM_NOTIFY of the page.
INT_PTR dpuFinishingPageOnCommand(FinishingPageData* data, HWND page, WPARAM wParam);
INT_PTR dpuFinishingPageOnNotify(FinishingPageData* data, HWND page, const NMHDR* header);
void dpuFinishingPageInitControls(FinishingPageData* data, HWND page);
void dpuFinishingPageRefresh(FinishingPageData* data, HWND page);
// Takes the booklet entry (the last one) out of the pages-per-sheet list while
// two-sided printing has a constrained option, or has no item, and puts it
// back otherwise. Always 1.
int dpuUpdateBookletEntry(DalContext* context, HWND page);
