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

INT_PTR dpuEffectsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
