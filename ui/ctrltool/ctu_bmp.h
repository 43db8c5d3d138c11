// Control texts, transparent bitmaps and the maker's logo: the string whose id
// is a control's id is that control's text; a bitmap is drawn through its mask
// (the mask with SRCAND, then the picture with SRCPAINT).
#pragma once

#include "driver/dal.h"
#include "platform/gdi.h"
#include "platform/window.h"

// The logo pictures: the document pages', the job page's, the access-role page's.
inline constexpr int CTU_LOGO_IMAGE = 1920, CTU_LOGO_MASK = 1921;
inline constexpr int CTU_JOB_LOGO_IMAGE = 3118, CTU_JOB_LOGO_MASK = 3117;
inline constexpr int CTU_ROLE_LOGO_IMAGE = 3364, CTU_ROLE_LOGO_MASK = 3363;

// Enumeration procedure: sets the child's text to its module's string of the
// child's id (at most 255 characters); a control without one keeps its text. TRUE.
BOOL ctuLoadControlTextProc(HWND child, LPARAM value);
// Draws bitmap `image` through bitmap `mask` (resources of settings item 167)
// stretched into `rect`; with `convert`, the rectangle is first scaled by the
// dialog base units (x * 4 / bx, y * 8 / by). 1 drawn; 0 when a bitmap is missing
// or the mask cannot be drawn; E_FAIL without a settings context or module.
HRESULT ctuAttachBitmap(DALHANDLE context, HDC dc, int image, int mask, const RECT* rect, int unused, BOOL convert);
// From a page's WM_PAINT: the 72 x 14 logo at the top-left corner of control
// `placeholder` when the printer's driver name holds "Derno" or "DERNO". S_OK,
// or E_FAIL when the driver information cannot be read.
HRESULT ctuPaintLogo(HWND page, DALHANDLE context, int placeholder, int image, int mask);
