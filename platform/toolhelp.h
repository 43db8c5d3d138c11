// The toolhelp module snapshot: the modules of the current process are the
// executable and the shared objects it has loaded, each by its file name.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
constexpr DWORD MAX_MODULE_NAME32 = 255;

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HANDLE hModule;
  char szModule[MAX_MODULE_NAME32 + 1];
  char szExePath[260];
};

// Only TH32CS_SNAPMODULE of the current process (0 or its id) is served;
// INVALID_HANDLE_VALUE otherwise. Close the snapshot with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry);
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry);
