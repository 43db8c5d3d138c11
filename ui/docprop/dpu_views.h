// What the document pages with the layout preview and the supply view share:
// making, painting and freeing the two views, and the message procedure and
// WM_DESTROY of such a page.
#pragma once

#include <span>

#include "driver/dal_ui.h"
#include "platform/window.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

struct LayoutViewHandle;
// A document page's WM_PAINT: the page's background first (the logo's
// painting erases it too), then the maker's logo at placeholder `logo`
// (not for PDL kind 20), then the layout preview into control 1100, so that
// nothing covers the preview.
void dpuPaintPage(HWND page, DalContext* context, LayoutViewHandle* layout, int logo);
// The layout preview's update, then its drawing into control 1100 (nothing without a preview).
void dpuRedrawPreview(HWND page, LayoutViewHandle* layout);

struct SupplyViewHandle;
// The supply button: true when the view closed with Esc or its close box
// (it answers 0 then), false without a view.
bool dpuShowSupplies(SupplyViewHandle* supply, HWND page);
// The views a document page owns, each left null when it cannot be made: the
// layout preview and the supply view.
void dpuCreatePageViews(DalContext* context, LayoutViewHandle** layout, SupplyViewHandle** supply);
void dpuDestroyPageViews(LayoutViewHandle* layout, SupplyViewHandle* supply);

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
