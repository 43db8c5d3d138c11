// What the control-tool sources share: finding a control's binding record and
// an option's display name.
#pragma once

#include "platform/window.h"
#include "ui/ctrltool/ctu_bind.h"

// The characters of an option's display name, terminator included.
inline constexpr DWORD CTU_NAME_CHARS = 256;

// The record of kind T in the control's user-data slot, or null.
template <class T>
T* ctuRecordOf(HWND control, DWORD tag) {
  if (!control) return nullptr;
  auto* record = reinterpret_cast<T*>(GetWindowLongPtrW(control, GWLP_USERDATA));
  return record && record->tag == tag ? record : nullptr;
}

// The option's display name (CTU_NAME_CHARS), empty when it cannot be had.
void ctuOptionName(const CtuComboBinding* combo, const char* keyword, WCHAR* name);
