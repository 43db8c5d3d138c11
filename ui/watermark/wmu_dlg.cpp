#include "ui/watermark/wmu.h"

// The dialog is not built yet: it answers nothing.
INT_PTR wmuWatermarkDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
