/*
 * Answers lookups of a few system functions from a fixed table. A module handle here is the
 * address of a kBuiltins entry, so finding a module by name, checking a handle and choosing its
 * counters in gUses all rest on that one array. The load and free counters are atomic, while the
 * set of hidden exports is guarded by gHiddenLock; KeshBuiltinProc consults that set before it
 * searches the table.
 */
#include "platform/builtin.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/actctx.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/toolhelp.h"
#include "platform/version.h"

namespace {

struct Export {
  const char* name;
  FARPROC proc;
};

const Export kKernel32[] = {
    {"CreateToolhelp32Snapshot", reinterpret_cast<FARPROC>(&CreateToolhelp32Snapshot)},
    {"Module32First", reinterpret_cast<FARPROC>(&Module32First)},
    {"Module32Next", reinterpret_cast<FARPROC>(&Module32Next)},
    {"GetVersionExW", reinterpret_cast<FARPROC>(&GetVersionExW)},
    {"CreateActCtxA", reinterpret_cast<FARPROC>(&CreateActCtxA)},
    {"ReleaseActCtx", reinterpret_cast<FARPROC>(&ReleaseActCtx)},
};

struct Builtin {
  const WCHAR* name;
  const Export* exports;
  size_t count;
};

// Handles point into this array, and an entry's index selects its gUses counters and prefixes its
// Hidden() keys.
const Builtin kBuiltins[] = {{u"KERNEL32.DLL", kKernel32, sizeof kKernel32 / sizeof kKernel32[0]}};
constexpr size_t kBuiltinCount = sizeof kBuiltins / sizeof kBuiltins[0];

struct Uses {
  std::atomic<int> loads{0}, frees{0};
};
Uses gUses[kBuiltinCount];

// Exports a test has taken away, as "<module index>:<name>".
std::mutex gHiddenLock;
// Allocated once and not freed, so a lookup during static destruction still finds a live set.
// Callers hold gHiddenLock.
std::set<std::string>& Hidden() {
  static auto* hidden = new std::set<std::string>;
  return *hidden;
}
// The index keeps equal names of different modules apart: CreateActCtxA in the first entry gives
// "0:CreateActCtxA".
std::string HiddenKey(const Builtin* b, LPCSTR name) { return std::to_string(b - kBuiltins) + ":" + name; }

}  // namespace

HMODULE KeshBuiltinModule(LPCWSTR fileName) {
  if (!fileName) return nullptr;
  for (const Builtin& b : kBuiltins)
    if (lstrcmpiW(fileName, b.name) == 0) return const_cast<Builtin*>(&b);
  return nullptr;
}

bool KeshIsBuiltinModule(HMODULE module) {
  for (const Builtin& b : kBuiltins)
    if (module == &b) return true;
  return false;
}

FARPROC KeshBuiltinProc(HMODULE module, LPCSTR name) {
  const Builtin* b = static_cast<const Builtin*>(module);
  // The cast above only converts the pointer; b is not read until the handle is known to be a
  // table entry. This exit leaves the last error alone.
  if (!KeshIsBuiltinModule(module) || !name) return nullptr;
  bool hidden;
  {
    std::lock_guard<std::mutex> hold(gHiddenLock);
    hidden = Hidden().count(HiddenKey(b, name)) != 0;
  }
  for (size_t i = 0; i < b->count && !hidden; ++i)
    if (std::strcmp(b->exports[i].name, name) == 0) return b->exports[i].proc;
  SetLastError(127);  // ERROR_PROC_NOT_FOUND
  return nullptr;
}

void KeshBuiltinNoteLoad(HMODULE module) {
  if (KeshIsBuiltinModule(module)) ++gUses[static_cast<const Builtin*>(module) - kBuiltins].loads;
}

void KeshBuiltinNoteFree(HMODULE module) {
  if (KeshIsBuiltinModule(module)) ++gUses[static_cast<const Builtin*>(module) - kBuiltins].frees;
}

KeshBuiltinUse KeshBuiltinUses(HMODULE module) {
  if (!KeshIsBuiltinModule(module)) return {};
  const Uses& u = gUses[static_cast<const Builtin*>(module) - kBuiltins];
  return {u.loads.load(), u.frees.load()};
}

void KeshBuiltinHideExport(HMODULE module, LPCSTR name, bool hidden) {
  if (!KeshIsBuiltinModule(module) || !name) return;
  std::lock_guard<std::mutex> hold(gHiddenLock);
  std::string key = HiddenKey(static_cast<const Builtin*>(module), name);
  if (hidden)
    Hidden().insert(key);
  else
    Hidden().erase(key);
}
