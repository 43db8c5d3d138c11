#include "ui/docprop/dpu_effects.h"

// The page is not built yet: it answers nothing, so the sheet shows it empty.
INT_PTR dpuEffectsPageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
