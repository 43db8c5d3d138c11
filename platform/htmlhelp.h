// HTML Help, recorded: nothing is shown; every call is kept for the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT HH_DISPLAY_TOC = 0x0001;
constexpr UINT HH_DISPLAY_INDEX = 0x0002;
constexpr UINT HH_DISPLAY_SEARCH = 0x0003;
constexpr UINT HH_HELP_CONTEXT = 0x000F;
constexpr UINT HH_CLOSE_ALL = 0x0012;

// Answers a help window handle (never a real window) for a file, null without one.
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

// ---- test control ----
struct KeshHtmlHelpCall {
  HWND caller;
  std::u16string file;  // empty for a null file
  UINT command;
  DWORD_PTR data;
};
const std::vector<KeshHtmlHelpCall>& KeshHtmlHelpCalls();
void KeshHtmlHelpReset();
