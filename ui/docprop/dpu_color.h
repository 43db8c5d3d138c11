// The Color document page (template 105) and its advanced options dialog
// (template 114): colour mode, CMYK separation, gradation, gray reproduction,
// black over print, ICM method and intent.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

struct SupplyViewHandle;
#include "ui/layoutview/lvu.h"

inline constexpr DWORD COLORPAGE_SIGNATURE = 0x434F4447;    // 'CODG'
inline constexpr DWORD COLORADV_SIGNATURE = 0x434C4144;     // 'CLAD'
inline constexpr WORD DPU_COLOR_PAGE = 105, DPU_COLORADV_DIALOG = 114;

// Allocated zero-filled by the Color page.
struct ColorAdvancedParam {
  DWORD signature;  // COLORADV_SIGNATURE
  WORD blackOverPrint;  // 142 off, 143 on; written at OK (PDL kinds other than 20)
  DalContext* context;  // not owned
};

struct ColorPageData {
  DWORD signature;  // COLORPAGE_SIGNATURE
  DalContext* context;
  LayoutViewHandle* layout;
  ColorAdvancedParam* advanced;
  SupplyViewHandle* supply;  // owned; null without memory
};

INT_PTR dpuColorPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR dpuColorPageOnCommand(ColorPageData* data, HWND page, WPARAM wParam);
INT_PTR dpuColorPageOnNotify(ColorPageData* data, HWND page, const NMHDR* header);
void dpuColorPageInitControls(ColorPageData* data, HWND page);
void dpuColorPageRefresh(ColorPageData* data, HWND page);

// The advanced options dialog; the init parameter is the page's
// ColorAdvancedParam. Ends with 1 after OK, 0 after Cancel.
INT_PTR dpuColorAdvDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL dpuColorAdvOnInitDialog(ColorAdvancedParam* param, HWND dialog);
INT_PTR dpuColorAdvOnCommand(ColorAdvancedParam* param, HWND dialog, WPARAM wParam);
// PDL kind 20: black over print is enabled only while no option of item 262
// is constrained.
void dpuColorAdvRefresh(ColorAdvancedParam* param, HWND dialog);
