/*
 * Turns the text of the margin dialog's three fields into numbers within limits.
 * dpuMarginReadValues fetches each field as wide text, converts it to UTF-8, parses it and clamps
 * the result. The limits come from the same record, so dpuMarginSetLimits must have filled them
 * first; with a zero-filled record each value would come out as 0.
 */
#include "ui/docprop/dpu_margin.h"

#include <string>

#include "platform/text.h"

namespace {

constexpr int kFieldBytes = 256;

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

int32_t ReadField(HWND dialog, int id) {
  WCHAR wide[kFieldBytes] = {};
  GetDlgItemTextW(dialog, id, wide, kFieldBytes);
  const std::string text = KeshUtf8FromWide(wide);
  // Up to 255 wide characters can take more than 256 bytes in UTF-8, hence the cap.
  return dpuParseSignedNumber(text.c_str(), DWORD(text.size() < size_t(kFieldBytes) ? text.size() : kFieldBytes));
}

}  // namespace

void dpuMarginSetLimits(MarginParam* param) {
  if (!param) return;
  param->horizontalMin = -500;
  param->horizontalMax = 500;
  param->verticalMin = -500;
  param->verticalMax = 500;
  param->bindingMin = 0;
  param->bindingMax = 500;
}

int32_t dpuParseSignedNumber(const char* text, DWORD length) {
  if (!text) return 0;
  // The fields come from the user and from any DEVMODE: a long digit run
  // stops at the largest value rather than overflowing; the limits then
  // correct it.
  constexpr int64_t kMax = 2147483647;
  int64_t value = 0;
  bool negative = false;
  for (DWORD i = 0; i < length && i < DWORD(kFieldBytes) && text[i]; ++i) {
    const char c = text[i];
    if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // Capping after each digit keeps the next multiplication well inside 64 bits.
      if (value > kMax) value = kMax;
    }
  }
  return int32_t(negative ? -value : value);
}

void dpuMarginReadValues(MarginParam* param, HWND dialog) {
  if (!param || !dialog) return;
  // The clamp works on 32 bits before the cast: 70000 becomes 500, while casting first would leave
  // 4464.
  param->binding = uint16_t(Clamp(ReadField(dialog, DPU_MARGIN_BINDING), param->bindingMin, param->bindingMax));
  param->horizontal =
      int16_t(Clamp(ReadField(dialog, DPU_MARGIN_HORIZONTAL), param->horizontalMin, param->horizontalMax));
  param->vertical = int16_t(Clamp(ReadField(dialog, DPU_MARGIN_VERTICAL), param->verticalMin, param->verticalMax));
}
