// The platform interfaces the shared driver library calls.
#pragma once

#include "platform/com.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/wintypes.h"

// PENDING(platform): declarations until the spooler stand-in lands.
constexpr DWORD REG_DWORD = 4;
DWORD GetPrinterDataW(HANDLE printer, LPWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed);
DWORD SetPrinterDataW(HANDLE printer, LPWSTR name, DWORD type, LPBYTE data, DWORD size);
