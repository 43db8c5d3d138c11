// Whether the plug-in runs inside the 32-bit application host.
#include <cstring>

#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/toolhelp.h"

// Walks the modules loaded in the current process through the Toolhelp functions and answers 1
// when one is named SPLWOW64.EXE in any letter case, else 0. The functions are looked up in
// KERNEL32 at run time, so a missing one leads to the answer 0 and not to a load failure.
#define UTL_MODULE "dal_misc"

int dalIsSplWow64Process() {
  HMODULE kernel = LoadLibraryW(u"KERNEL32.DLL");
  if (!kernel) {
    UTL_ERR("failed load library of Kernel32.dll\r\n");
    return 0;
  }
  typedef HANDLE (*SnapshotProc)(DWORD, DWORD);
  typedef BOOL (*ModuleProc)(HANDLE, MODULEENTRY32*);
  auto snapshotOf = reinterpret_cast<SnapshotProc>(GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
  auto first = reinterpret_cast<ModuleProc>(GetProcAddress(kernel, "Module32First"));
  auto next = reinterpret_cast<ModuleProc>(GetProcAddress(kernel, "Module32Next"));
  int result = 0;
  // Without all three functions the handle stays invalid, which skips the walk but still reaches
  // FreeLibrary.
  HANDLE snapshot = snapshotOf && first && next ? snapshotOf(TH32CS_SNAPMODULE, GetCurrentProcessId())
                                                : INVALID_HANDLE_VALUE;
  if (snapshot != INVALID_HANDLE_VALUE && snapshot) {
    MODULEENTRY32 entry = {};
    // Module32First fails unless dwSize holds the structure's size beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = first(snapshot, &entry); more && !result; more = next(snapshot, &entry)) {
      if (entry.th32ProcessID != GetCurrentProcessId()) continue;
      char name[128] = {};
      // At most 127 bytes go into the zeroed 128, so the name stays terminated.
      std::memcpy(name, entry.szModule, strnlen(entry.szModule, 127));
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      if (std::strncmp(name, "SPLWOW64.EXE", 12) == 0) result = 1;
    }
    CloseHandle(snapshot);
  }
  FreeLibrary(kernel);
  return result;
}
