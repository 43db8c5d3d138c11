// The Finishing page (template 103).
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

inline constexpr WORD DPU_FINISHING_PAGE = 103;

INT_PTR dpuFinishingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
