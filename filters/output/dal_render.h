// The settings access of the output filter: a small handle over the
// print-ticket item store that answers a handful of items. The shared entry
// points of driver/dal.h send handles tagged DAL_RENDER_TAG here.
#pragma once

#include "driver/dal.h"
#include "platform/wintypes.h"

inline constexpr DWORD DAL_RENDER_TAG = 0x44415042;  // "BPAD" in memory

// Source kinds of a render handle; only the store (10) is used.
enum : DWORD { DAL_RENDER_SOURCE_7 = 7, DAL_RENDER_SOURCE_9 = 9, DAL_RENDER_SOURCE_STORE = 10 };

struct DalRenderContext {
  DWORD tag;
  void* sources[3];  // kinds 9, 7 and 10 (the print-ticket store, CPropertyMan)
};

// Kind 7, 9 or 10 with a source: a new handle, S_OK. Else null and E_FAIL.
HRESULT dalCreateRenderHandle(DWORD kind, void* source, DALHANDLE* handle);
// Clears the tag and frees the handle; E_FAIL for a null or untagged handle.
HRESULT dalDestroyRenderHandle(DALHANDLE handle);

// Installs this back end behind the shared entry points (done by
// dalCreateRenderHandle; a render-tagged handle cannot exist before).
void dalRenderRegister();

// The flag-file utility of the output filter: never reaches the file.
// Traces and answers 0 ("no flag").
int utlGetTempFlagPath(DWORD flags, const WCHAR* path);
