// The Effects page's watermark list: the eight entries of item 51 and the
// text of a predefined entry.
#pragma once

#include "driver/dal_ui.h"
#include "platform/wintypes.h"

enum : int {
  WMU_WATERMARK_LIST = 1312,   // the page's list of watermarks
  WMU_CUSTOM_TEXT_FIELD = 1314,  // the page's custom-text field
};

enum : WORD {
  WMU_SELECTION_NONE = 0,
  WMU_SELECTION_CUSTOM = 1,
};

// The eight names into the page's list (value as item data), the entry of
// item 51 selected, and the custom-text field enabled only for the custom
// entry. Returns the selection (a value above 8 counts as 0).
WORD wmuFillWatermarkCombo(DalContext* context, HWND page);
// A predefined entry's name into item 52; none, custom text and values
// without an entry write nothing.
void wmuSetWatermarkText(DalContext* context, HWND page, WORD selection);

// Dialog 2000, the watermark editor, over the page's WatermarkRecord (lParam).
// Ends with 0 after OK and 1 after Cancel.
INT_PTR wmuWatermarkDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
