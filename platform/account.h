// The user account the process runs as.
#pragma once

#include "platform/wintypes.h"

// The user's login name. `size` (in/out) counts wide characters with the
// terminator; a small buffer gives FALSE, ERROR_INSUFFICIENT_BUFFER and the
// size needed.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// Project helper for tests: the name GetUserNameW answers from now on; null
// goes back to the process's login name.
void KeshSetUserName(const WCHAR* name);
