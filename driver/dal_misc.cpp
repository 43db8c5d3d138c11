// Whether the plug-in runs inside the 32-bit application host.
#include <cstring>

#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/toolhelp.h"

#define UTL_MODULE "dal_misc"

int dalIsSplWow64Process() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return 0;
  int result = 0;
  MODULEENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more && !result; more = Module32Next(snapshot, &entry)) {
    if (entry.th32ProcessID != GetCurrentProcessId()) continue;
    char name[128] = {};
    std::strncpy(name, entry.szModule, 127);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (std::strncmp(name, "SPLWOW64.EXE", 12) == 0) result = 1;
  }
  CloseHandle(snapshot);
  return result;
}
