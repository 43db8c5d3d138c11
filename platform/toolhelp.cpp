/*
 * Lists the modules of the running process behind the Windows toolhelp calls.
 * CreateToolhelp32Snapshot gathers the whole list at once and hands it out as a platform handle.
 * Module32First and Module32Next share fill, which copies one module into the caller's entry and
 * advances the cursor.
 */
#include "platform/toolhelp.h"

#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/sync.h"

namespace {

struct ModuleInfo {
  std::string name;
  std::string path;
  void* base;
};

struct Snapshot final : KeshHandleObject {
  std::vector<ModuleInfo> modules;
  // The cursor belongs to the snapshot, so two walks over one handle disturb each other.
  size_t next = 0;
};

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int addObject(dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<ModuleInfo>*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;  // the executable, listed first
  std::string path = info->dlpi_name;
  modules->push_back({baseName(path), path, reinterpret_cast<void*>(info->dlpi_addr)});
  // A nonzero answer would end dl_iterate_phdr early.
  return 0;
}

BOOL fill(HANDLE snapshot, MODULEENTRY32* entry, bool first) {
  Snapshot* s = KeshHandleGet<Snapshot>(snapshot);
  if (!s || !entry || entry->dwSize < sizeof(MODULEENTRY32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (first) s->next = 0;
  if (s->next >= s->modules.size()) {
    SetLastError(18);  // ERROR_NO_MORE_FILES
    return FALSE;
  }
  const ModuleInfo& m = s->modules[s->next++];
  // Kept across the memset, so the caller can pass the same entry to the next call.
  DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof(MODULEENTRY32));
  entry->dwSize = size;
  entry->th32ModuleID = 1;
  entry->th32ProcessID = GetCurrentProcessId();
  entry->GlblcntUsage = entry->ProccntUsage = 0xFFFF;
  entry->modBaseAddr = static_cast<BYTE*>(m.base);
  entry->hModule = m.base;
  // Copies at most 255 characters into a cleared field of 256, so the terminator is always there.
  std::strncpy(entry->szModule, m.name.c_str(), MAX_MODULE_NAME32);
  std::strncpy(entry->szExePath, m.path.c_str(), sizeof entry->szExePath - 1);
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  if (!(flags & TH32CS_SNAPMODULE) || (processId != 0 && processId != GetCurrentProcessId())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* snapshot = new Snapshot();
  char exe[4096];
  // readlink adds no terminator, hence the byte kept free.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    // The executable is listed with a null base address.
    snapshot->modules.push_back({baseName(exe), exe, nullptr});
  }
  dl_iterate_phdr(addObject, &snapshot->modules);
  return KeshHandleAdd(snapshot);
}

BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry) { return fill(snapshot, entry, true); }
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry) { return fill(snapshot, entry, false); }
