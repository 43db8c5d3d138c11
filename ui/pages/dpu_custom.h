// The custom paper size dialog (template 111): width and length of the custom
// size in tenths of a millimetre or hundredths of an inch, within the
// printer's limits, written to the settings at OK.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

// The `field`-th space-separated number of a narrow text, read up to `length`
// characters or its terminator; the digits of the field only (no sign, other
// characters skipped: "21.5" gives 215), 0 without digits. Stops at
// 4294967295 on long digit runs.
DWORD dpuParseNumberField(const char* text, DWORD length, DWORD field);

inline constexpr DWORD CUSTOMSIZE_SIGNATURE = 0x4354535A;  // 'CTSZ'
inline constexpr WORD DPU_CUSTOMSIZE_DIALOG = 111;
inline constexpr int DPU_LABEL_CHARS = 128;

// Allocated zero-filled by the Paper/Quality page and kept for its life; the
// dialog reads the settings into it again at every opening.
struct CustomSizeParam {
  DWORD signature;  // CUSTOMSIZE_SIGNATURE
  DalContext* context;  // not owned
  BYTE unit;            // 0 millimetres, any other value inches
  DWORD widthPoints, lengthPoints;
  DWORD widthMm, lengthMm;      // as last shown, tenths of a millimetre
  DWORD widthInch, lengthInch;  // as last shown, hundredths of an inch
  DWORD minWidthMm, maxWidthMm, minLengthMm, maxLengthMm;
  DWORD minWidthInch, maxWidthInch, minLengthInch, maxLengthInch;
  WCHAR widthLabelMm[DPU_LABEL_CHARS], widthLabelInch[DPU_LABEL_CHARS];
  WCHAR lengthLabelMm[DPU_LABEL_CHARS], lengthLabelInch[DPU_LABEL_CHARS];
};

// The dialog procedure; the init parameter is the page's CustomSizeParam.
// The dialog ends with 1 after OK, 0 after Cancel (and after OK when the
// limits could not be read: nothing is written then).
INT_PTR dpuCustomSizeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void dpuCustomSizeOnInitDialog(CustomSizeParam* param, HWND dialog);
INT_PTR dpuCustomSizeOnCommand(CustomSizeParam* param, HWND dialog, WPARAM wParam);
void dpuCustomSizeOnPaint(CustomSizeParam* param, HWND dialog);
// Shows width and length in the record's unit and sets the up-down ranges.
void dpuCustomSizeShowValues(CustomSizeParam* param, HWND dialog);
// Takes the two fields back into points (an unedited field keeps its points).
void dpuCustomSizeReadValues(CustomSizeParam* param, HWND dialog);
