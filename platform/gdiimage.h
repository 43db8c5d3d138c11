// The GDI stand-in's seams for the window manager, tests and tools: the
// images of top-level windows, PNG writing, the font table, the escapes a
// printer context was sent and the call journal.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/wintypes.h"

// A window context draws into the image of the top-level window `top`, at
// `area` (in the image's pixels) and clipped to it. The image is made on
// first use, filled with COLOR_BTNFACE, at the size KeshWindowImageSize
// gives (and made again, keeping what fits, when that size changes). Null
// when the window has no size.
HDC KeshGdiCreateWindowDC(HWND top, const RECT& area);
void KeshGdiReleaseWindowDC(HDC dc);
// The window manager's answer: the client size of a top-level window.
bool KeshWindowImageSize(HWND top, int* width, int* height);
// Forgets a top-level window's image (the window was destroyed).
void KeshGdiDropWindowImage(HWND top);

// 8-bit RGB PNG files of a window's image or a bitmap; FALSE when there is no
// such image or the file cannot be written.
BOOL KeshGdiWriteWindowPng(HWND top, const char* path);
BOOL KeshGdiWriteBitmapPng(HBITMAP bitmap, const char* path);

// The font table: face name (any letter case) -> font file, loaded directly.
// Tests may add faces (at the end, or first so that EnumFontFamiliesW lists
// them before the others); a face added again takes the new files and stays
// where it is. `type` is the font type the enumeration reports.
struct KeshGdiFace {
  std::u16string name;
  std::string regular;
  std::string bold;
  DWORD type = TRUETYPE_FONTTYPE;
};
const std::vector<KeshGdiFace>& KeshGdiFaces();
void KeshGdiAddFace(const KeshGdiFace& face, bool first = false);
// Takes a face out of the table (false when it is not there).
bool KeshGdiRemoveFace(const std::u16string& name);

// The escapes a printer context was sent, in order.
struct KeshGdiEscape {
  int escape;
  std::vector<BYTE> input;
};
std::vector<KeshGdiEscape> KeshGdiEscapes(HDC printerDc);

// The call journal: when on, each drawing call appends a line
// "Call(arguments) pen=... brush=... text=#rrggbb bk=#rrggbb". StretchDIBits
// adds " bits=#xxxxxxxx" after its arguments: the 32-bit FNV-1a digest of the
// source's pixel rows as stored (row stride times height bytes), which names
// the picture drawn.
void KeshGdiJournalEnable(bool on);
std::vector<std::string> KeshGdiJournalTake();
