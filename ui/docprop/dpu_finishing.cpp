#include "ui/docprop/dpu_finishing.h"

// The page is not built yet: it answers nothing, so the sheet shows it empty.
INT_PTR dpuFinishingPageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
