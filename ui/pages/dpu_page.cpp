// The session items the Job/Log and access-role pages share.
#include "ui/pages/dpu_page.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "driver/pxc.h"

namespace {
// Items.
enum : DWORD { kCallback = 113, kSessionUserName = 118, kSessionFileName = 119, kHelpPath = 126 };

// Characters of the session's text items, without the terminator.
size_t textChars(DWORD id) {
  // The widths fix the byte count handed to the settings layer once a terminator is added: 16
  // characters travel as 34 bytes, 259 as 520.
  switch (id) {
    case kSessionUserName: case kSessionFileName: return 16;
    case kHelpPath: return 259;
    default: return 8;
  }
}
}  // namespace

std::u16string jlpGetText(DalContext* context, DWORD id) {
  std::u16string buffer(textChars(id) + 1, u'\0');
  DWORD needed = 0;
  if (dalGetStringItem(context, id, buffer.data(), DWORD(buffer.size() * sizeof(WCHAR)), &needed) != S_OK) return u"";
  // The string's own terminator bounds this search, even when the item fills the whole buffer.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  return buffer;
}

void jlpSetText(DalContext* context, DWORD id, const std::u16string& text) {
  std::u16string buffer(textChars(id) + 1, u'\0');
  // The copy leaves the last character zero: a name of 20 characters keeps 16 and its terminator.
  std::copy_n(text.begin(), std::min(text.size(), textChars(id)), buffer.begin());
  dalSetStringItem(context, id, buffer.data(), DWORD(buffer.size() * sizeof(WCHAR)));
  std::fill(buffer.begin(), buffer.end(), u'\0');
}

void jlpSetSheetResult(DalContext* context) {
  DalValue v{};
  v.type = DAL_TYPE_SHEET;
  // Item 113 packs the whole call: extra is the function, value its handle and size its LPARAM.
  if (dalGetValueItemID(context, kCallback, &v) != S_OK || !v.extra) return;
  auto callback = reinterpret_cast<PFNCOMPROPSHEET>(uintptr_t(v.extra));
  callback(reinterpret_cast<HANDLE>(uintptr_t(v.value)), CPSFUNC_SET_RESULT, LPARAM(uintptr_t(v.size)), CPSUI_OK);
}

bool jlpIsItemSupported(DalContext* context, DWORD id) {
  PxcHandle* handle = nullptr;
  bool listed = false;
  if (pxcCreate(context, &handle) == S_OK && handle) listed = pxcIsItemSupportedByID(handle, id) == S_OK;
  if (handle) pxcDestroy(handle);
  // When the list cannot be opened or lacks the item, S_FALSE from the settings layer counts as
  // well as S_OK.
  return listed || dalIsItemSupported(context, id) >= 0;
}
