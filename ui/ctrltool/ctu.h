// The control tools every page and sub-dialog of keshpanel uses: the pages'
// activation context, and the display-name and conflict texts of the control
// bindings.
#pragma once

#include "driver/dal.h"
#include "platform/wintypes.h"

// ---- the activation context (ctu_actctx.cpp) ----

// An activation context from keshpanel's manifest (resource 2 of type 24 of the
// module that settings item 167 names; a context that is missing or not a
// settings context leaves that module null), or INVALID_HANDLE_VALUE.
HANDLE ctuCreateActCtx(DALHANDLE context);
// Releases a handle of ctuCreateActCtx; INVALID_HANDLE_VALUE is ignored.
void ctuReleaseActCtx(HANDLE handle);
struct PROPSHEETPAGEW;
// The page is made in the activation context (PSP_USEFUSIONCONTEXT) when
// `handle` is one; null and INVALID_HANDLE_VALUE leave the page as it is.
void ctuUseActCtx(PROPSHEETPAGEW* page, HANDLE handle);

// ---- texts (ctu_text.cpp) ----

// The characters, terminator included, of the conflict message box's texts.
inline constexpr int CTU_MESSAGE_CHARS = 256;

// Strips a display name in place: cuts it at the first "(&", removes the first
// "&", then a final full-width colon, then a final ":" (all within its first
// 128 characters). Always 1.
int ctuStripMnemonic(WCHAR* name);

// Appends to `text` (CTU_MESSAGE_CHARS characters, terminated) one line per
// setting that forbids `option` of `item`: "\n<feature> : <option>\n" with both
// display names stripped; names of a feature the item table does not know stay
// empty. What does not fit is cut off. Answers the number of pairs.
int ctuAppendConflictLines(DALHANDLE context, DWORD item, const char* option, WCHAR* text);
