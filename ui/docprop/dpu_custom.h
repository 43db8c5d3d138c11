// The custom paper size dialog's number fields.
#pragma once

#include "platform/wintypes.h"

// The `field`-th space-separated number of a narrow text, read up to `length`
// characters or its terminator; the digits of the field only (no sign, other
// characters skipped: "21.5" gives 215), 0 without digits. Stops at
// 4294967295 on long digit runs.
DWORD dpuParseNumberField(const char* text, DWORD length, DWORD field);
