// The Effects page (template 102): its record and the printer's paper names
// behind the Print On list.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

struct LayoutViewHandle;
struct SupplyViewHandle;
struct WatermarkRecord;

inline constexpr DWORD EFFECTSPAGEDATA_SIGNATURE = 0x45464447;  // 'EFDG'
inline constexpr WORD DPU_EFFECTS_PAGE = 102;
inline constexpr int DPU_WATERMARK_TEXT_CHARS = 64;

// Kept in the page's DWLP_USER slot from WM_INITDIALOG to WM_DESTROY.
struct EffectsPageData {
  DWORD signature;
  DalContext* context;        // the sheet's, not owned
  LayoutViewHandle* layout;   // owned
  WatermarkRecord* watermark; // owned
  SupplyViewHandle* supply;   // owned
  WORD watermarkAtOpen;       // list 1312's choice when the page opened
  WCHAR watermarkText[DPU_WATERMARK_TEXT_CHARS];
};

// The printer's name of paper number `paper` (compared as 16 bits), in a
// buffer of this module valid until the next call; null when the printer
// does not report it or the page has no record.
const WCHAR* dpuGetPdoPaperName(HWND page, WORD paper);
// The number of the printer's paper named exactly as the text of `list`; 0 when none.
WORD dpuGetPdoPaperId(HWND page, HWND list);

// The page's dialog procedure and its handlers (each answers as the procedure does).
INT_PTR dpuEffectsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// WM_INITDIALOG: the page record for the sheet's settings context, the layout
// view and the watermark record, the controls, a refresh; FALSE (the page left
// as the template made it) without a context or memory.
BOOL dpuEffectsPageOnInitDialog(HWND page, LPARAM lParam);
INT_PTR wmuEffectsPageOnCommand(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR dpuEffectsPageOnNotify(HWND page, WPARAM wParam, LPARAM lParam);
// WM_HSCROLL and WM_VSCROLL from the scale bar or the up-down control.
INT_PTR dpuEffectsPageOnScroll(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Binds and prepares the controls once, at WM_INITDIALOG.
void dpuEffectsPageInitControls(EffectsPageData* data, HWND page);
// The rules that tie scale, pages per sheet and watermark together, then the
// controls and the preview brought in step; after every change.
void dpuEffectsPageRefresh(EffectsPageData* data, HWND page);
// 1 when the watermark text fits the printer's 31 bytes; else the user is
// told, the page is kept (DWLP_MSGRESULT) and 0 is answered.
int dpuCheckWatermarkText(EffectsPageData* data, HWND page);
