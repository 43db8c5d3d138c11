// The margin dialog's record and value handling (template 112): a horizontal
// and a vertical shift of the page image and a binding margin for two-sided
// printing, each in tenths of a millimetre.
#pragma once

#include <cstdint>

#include "driver/dal_ui.h"
#include "platform/window.h"

inline constexpr DWORD MARGIN_SIGNATURE = 0x504D474E;  // 'PMGN'
inline constexpr WORD DPU_MARGIN_DIALOG = 112;

// The fields of template 112 that hold the three values.
inline constexpr int DPU_MARGIN_HORIZONTAL = 1731;
inline constexpr int DPU_MARGIN_VERTICAL = 1734;
inline constexpr int DPU_MARGIN_BINDING = 1737;

// Allocated zero-filled by the Finishing page; the dialog sets the limits and
// reads the three values again at every opening.
struct MarginParam {
  DWORD signature;      // MARGIN_SIGNATURE
  DalContext* context;  // not owned
  int16_t horizontalMin, horizontalMax, horizontal;
  int16_t verticalMin, verticalMax, vertical;
  uint16_t bindingMin, bindingMax, binding;
};

// The limits the dialog sets at opening: -50.0 to 50.0 mm for both shifts,
// 0.0 to 50.0 mm for the binding margin.
void dpuMarginSetLimits(MarginParam* param);

// A narrow text read up to `length` characters or its terminator: every
// decimal digit extends the number, other characters are skipped, and a '-'
// anywhere makes it negative ("3-5" gives -35, "1,234" gives 1234). Long digit
// runs stop at 2147483647 (-2147483647 with a '-').
int32_t dpuParseSignedNumber(const char* text, DWORD length);

// Takes the binding margin, the horizontal and the vertical shift back from
// their fields into the record, each corrected into its limits.
void dpuMarginReadValues(MarginParam* param, HWND dialog);

// The dialog procedure; the init parameter is the Finishing page's
// MarginParam. The dialog ends with 1 after OK, 0 after Cancel.
INT_PTR dpuMarginDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void dpuMarginOnInitDialog(MarginParam* param, HWND dialog);
INT_PTR dpuMarginOnCommand(MarginParam* param, HWND dialog, WPARAM wParam);
void dpuMarginOnPaint(MarginParam* param, HWND dialog);
