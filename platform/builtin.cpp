#include "platform/builtin.h"

#include <cstring>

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
};

struct Builtin {
  const WCHAR* name;
  const Export* exports;
  size_t count;
};

const Builtin kBuiltins[] = {{u"KERNEL32.DLL", kKernel32, sizeof kKernel32 / sizeof kKernel32[0]}};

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
  if (!KeshIsBuiltinModule(module) || !name) return nullptr;
  for (size_t i = 0; i < b->count; ++i)
    if (std::strcmp(b->exports[i].name, name) == 0) return b->exports[i].proc;
  SetLastError(127);  // ERROR_PROC_NOT_FOUND
  return nullptr;
}
