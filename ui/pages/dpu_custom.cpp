// The custom paper size dialog's number fields.
#include "ui/pages/dpu_custom.h"

#include <cstdint>

DWORD dpuParseNumberField(const char* text, DWORD length, DWORD field) {
  if (!text) return 0;
  // A long digit run (the fields take 10 digits; item 307 comes from any
  // DEVMODE) stops at the largest value rather than wrapping; callers then
  // correct the value into their limits.
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  uint64_t value = 0;
  DWORD counter = 0;
  for (DWORD i = 0; i < length && text[i]; ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (++counter > field) break;
      continue;
    }
    if (counter == field && c >= '0' && c <= '9') {
      value = value * 10 + DWORD(c - '0');
      if (value > kMax) value = kMax;
    }
  }
  return DWORD(value);
}
