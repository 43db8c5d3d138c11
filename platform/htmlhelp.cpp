#include "platform/htmlhelp.h"

namespace {
std::vector<KeshHtmlHelpCall>& Calls() {
  static std::vector<KeshHtmlHelpCall> calls;
  return calls;
}
}  // namespace

HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data) {
  Calls().push_back({caller, file ? std::u16string(file) : std::u16string(), command, data});
  // A help window exists only as a handle; nothing may use it as a window.
  return file ? reinterpret_cast<HWND>(uintptr_t(0x48480000)) : nullptr;
}

const std::vector<KeshHtmlHelpCall>& KeshHtmlHelpCalls() { return Calls(); }
void KeshHtmlHelpReset() { Calls().clear(); }
