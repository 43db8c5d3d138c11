/*
 * Loads libraries with dlopen and keeps one counted Module record for a dlopen handle; the
 * record's address is the HMODULE that callers hold. Loading and freeing work on one list under a
 * recursive lock. Built-in modules are recognised before the list is looked at, and the program
 * itself has a separate record, made on first use, for which a null module stands. Resource calls
 * go from a module to its exported directory, pick an entry by type, name and language, and hand
 * out pointers into the library's own data, which last as long as the library stays loaded.
 */
#include "platform/module.h"

#include "platform/builtin.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/diag.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct Module {
  void* dl = nullptr;
  std::string path;
  // Loads not yet balanced by FreeLibrary; the record is deleted when this reaches 0.
  int refs = 0;
  bool attached = false;  // DllMain saw the attach
  // Points into the library's image; null when it exports no directory.
  const KeshResourceDirectory* resources = nullptr;
};

struct Modules {
  // Recursive because DllMain runs while it is held and may load or free another library on the
  // same thread, which would deadlock on a plain mutex.
  std::recursive_mutex lock;
  std::vector<Module*> list;
  Module* self = nullptr;
};

Modules& M() {
  // Not destroyed at exit, so code that runs in static destructors can still free or look up
  // modules.
  static Modules* m = new Modules;
  return *m;
}

Module* Find(HMODULE h) {
  Modules& m = M();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  // Compares addresses and does not read through h, so an unknown handle gives null.
  for (Module* x : m.list)
    if (x == h) return x;
  if (h && h == m.self) return m.self;
  return nullptr;
}

Module* Self() {
  Modules& m = M();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.self) {
    m.self = new Module;
    m.self->dl = dlopen(nullptr, RTLD_NOW);
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the length it answers; the path
    // stays empty when the link cannot be read.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    m.self->path = n > 0 ? std::string(buf, size_t(n)) : std::string();
    m.self->refs = 1;
    m.self->resources = static_cast<const KeshResourceDirectory*>(dlsym(m.self->dl, KESH_RESOURCE_SYMBOL));
  }
  return m.self;
}

// A shared object whose loadable segments run past the end of its file (cut
// short by a copy or a full disk) maps without complaint, and the loader then
// dies of SIGBUS touching the missing pages; its program headers are checked
// against the file's size before it is mapped. False, with the reason, for an
// ELF file that does not hold what it declares; other files are left to dlopen.
bool ElfFileIsWhole(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened passes here, so that dlopen reports the reason.
  if (fd < 0) return true;
  struct stat st;
  Elf64_Ehdr eh;
  bool whole = true;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, &eh, sizeof eh, 0) == ssize_t(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64) {
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t table = uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr);
    // The table is compared with what is left after e_phoff, because adding the two could wrap.
    // With 1000 bytes, an offset of 900 and two headers of 56 bytes, 112 is more than the 100 left
    // and the file is refused.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff > size || table > size - eh.e_phoff) {
      *why = "its program headers end past its " + std::to_string(size) + " bytes";
      whole = false;
    }
    for (uint16_t i = 0; whole && i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + uint64_t(i) * sizeof ph)) != ssize_t(sizeof ph)) {
        *why = "its program headers cannot be read";
        whole = false;
      } else if (ph.p_type == PT_LOAD && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) {
        *why = "a segment ends at byte " + std::to_string(ph.p_offset + ph.p_filesz) + " of its " +
               std::to_string(size) + " bytes";
        whole = false;
      }
    }
  }
  close(fd);
  return whole;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (HMODULE builtin = KeshBuiltinModule(fileName)) {
    KeshBuiltinNoteLoad(builtin);
    return builtin;
  }
  std::string path = KeshPathFromWide(fileName);
  Modules& m = M();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  std::string why;
  if (!ElfFileIsWhole(path, &why)) {
    KeshDiagPrintf("LoadLibrary: %s is truncated or damaged: %s\n", path.c_str(), why.c_str());
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    KeshDiagPrintf("LoadLibrary: %s\n", dlerror());
    SetLastError(access(path.c_str(), F_OK) == 0 ? ERROR_MOD_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // dlopen answers the same handle for a library that is already loaded, even through another
  // path, so the handle finds the record where comparing paths might not.
  for (Module* x : m.list) {
    if (x->dl == dl) {
      ++x->refs;
      dlclose(dl);  // one dlopen reference per module record
      return x;
    }
  }
  auto* mod = new Module;
  mod->dl = dl;
  char real[PATH_MAX];
  mod->path = realpath(path.c_str(), real) ? real : path;
  mod->refs = 1;
  mod->resources = static_cast<const KeshResourceDirectory*>(dlsym(dl, KESH_RESOURCE_SYMBOL));
  // Listed before DllMain runs, so that Find accepts the handle if DllMain uses it, for example to
  // look up a resource.
  m.list.push_back(mod);
  bool dataOnly = flags & (DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  auto entry = reinterpret_cast<KeshDllMainProc>(dlsym(dl, "DllMain"));
  // A data-only load leaves attached false, so FreeLibrary sends it no detach either.
  if (entry && !dataOnly) {
    mod->attached = true;
    if (!entry(mod, DLL_PROCESS_ATTACH, nullptr)) {
      entry(mod, DLL_PROCESS_DETACH, nullptr);
      m.list.pop_back();
      dlclose(dl);
      delete mod;
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return mod;
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) return LoadLibraryExW(nullptr, nullptr, 0);
  std::u16string wide = KeshWideFromUtf8(fileName);
  return LoadLibraryExW(wide.c_str(), nullptr, 0);
}

namespace {
std::atomic<UINT> gErrorMode{0};
}

UINT SetErrorMode(UINT mode) { return gErrorMode.exchange(mode); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (KeshIsBuiltinModule(module)) return KeshBuiltinProc(module, name);
  Module* mod = module ? Find(module) : Self();
  if (!mod || !name) {
    SetLastError(mod ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* p = dlsym(mod->dl, name);
  if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module) {
  if (KeshIsBuiltinModule(module)) {
    KeshBuiltinNoteFree(module);
    return TRUE;
  }
  Modules& m = M();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  Module* mod = nullptr;
  size_t index = 0;
  // The program's own record is not on this list, so trying to free its handle ends in
  // ERROR_INVALID_HANDLE.
  for (; index < m.list.size(); ++index)
    if (m.list[index] == module) {
      mod = m.list[index];
      break;
    }
  if (!mod) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--mod->refs > 0) return TRUE;
  // The detach must come before dlclose, while the library's code is still mapped.
  if (mod->attached) {
    auto entry = reinterpret_cast<KeshDllMainProc>(dlsym(mod->dl, "DllMain"));
    if (entry) entry(mod, DLL_PROCESS_DETACH, nullptr);
  }
  m.list.erase(m.list.begin() + long(index));
  dlclose(mod->dl);
  delete mod;
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return Self();
  std::string want = KeshUtf8FromWide(name);
  Modules& m = M();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  for (Module* x : m.list) {
    // For "/opt/x/liba.so" this is "liba.so"; without a slash, npos + 1 is 0 and the whole path is
    // taken. The file name is compared without regard to case, the full path exactly. The count is
    // not raised, so the handle needs no FreeLibrary.
    std::string base = x->path.substr(x->path.find_last_of('/') + 1);
    if (lstrcmpiW(KeshWideFromUtf8(base).c_str(), name) == 0 || x->path == want) return x;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD chars) {
  Module* mod = module ? Find(module) : Self();
  if (!mod) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string w = KeshWideFromUtf8(mod->path);
  if (!buffer || chars == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Truncated and terminated like Windows, which answers the buffer size then.
  DWORD n = DWORD(w.size());
  // Equal lengths are cut too, since the terminator needs a place: with chars 5 and a path of 5
  // units, 4 units and the terminator are written and 5 is answered.
  if (n >= chars) {
    std::memcpy(buffer, w.data(), (chars - 1) * sizeof(WCHAR));
    buffer[chars - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return chars;
  }
  std::memcpy(buffer, w.c_str(), (n + 1) * sizeof(WCHAR));
  return n;
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }  // no thread notifications are sent

// ---- resources ----

namespace {

LANGID gUILanguage = 0;  // 0: not set here

const KeshResourceDirectory* DirectoryOf(HMODULE module) {
  Module* mod = module ? Find(module) : Self();
  return mod ? mod->resources : nullptr;
}

bool Matches(const WCHAR* wantName, const WCHAR* name, WORD id) {
  // Must come first: a number travels in the pointer itself, and reading it as text would touch an
  // invalid address.
  if (IS_INTRESOURCE(wantName)) return !name && id == LOWORD(wantName);
  if (wantName[0] == u'#') {  // "#101" names the number 101
    unsigned v = 0;
    for (const WCHAR* p = wantName + 1; *p; ++p) {
      if (*p < u'0' || *p > u'9') return false;
      v = v * 10 + unsigned(*p - u'0');
    }
    return !name && id == v;
  }
  return name && lstrcmpiW(name, wantName) == 0;
}

// A negative language accepts whatever language an entry has; the first match in directory order
// wins.
const KeshResourceEntry* Lookup(const KeshResourceDirectory* dir, LPCWSTR type, LPCWSTR name, int language) {
  if (!dir || !type || !name) return nullptr;
  for (DWORD i = 0; i < dir->count; ++i) {
    const KeshResourceEntry& e = dir->entries[i];
    if (Matches(type, e.typeName, e.typeId) && Matches(name, e.name, e.nameId) &&
        (language < 0 || e.language == language))
      return &e;
  }
  return nullptr;
}

// Neutral, the UI language, 1033, then any.
const KeshResourceEntry* LookupPreferred(const KeshResourceDirectory* dir, LPCWSTR type, LPCWSTR name) {
  // The whole directory is searched again for each language, so the order here decides and not the
  // order of entries: with UI language 1031 and entries in 1036 and 1033, the third pass finds
  // 1033.
  for (int lang : {int(LANG_NEUTRAL), int(GetUserDefaultUILanguage()), int(KESH_DEFAULT_UI_LANGUAGE), -1})
    if (const KeshResourceEntry* e = Lookup(dir, type, name, lang)) return e;
  return nullptr;
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  if (gUILanguage) return gUILanguage;
  const char* env = std::getenv("KESH_UI_LANGUAGE");
  if (env && *env) {
    long v = std::strtol(env, nullptr, 10);
    // Text that is no number gives 0 from strtol and, like a value above 65535, leads to the
    // default.
    if (v > 0 && v <= 0xFFFF) return LANGID(v);
  }
  return KESH_DEFAULT_UI_LANGUAGE;
}

void KeshSetUILanguage(LANGID language) { gUILanguage = language; }

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const KeshResourceEntry* e = LookupPreferred(DirectoryOf(module), type, name);
  if (!e) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return const_cast<KeshResourceEntry*>(e);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  const KeshResourceDirectory* dir = DirectoryOf(module);
  const KeshResourceEntry* e =
      language == LANG_NEUTRAL ? LookupPreferred(dir, type, name) : Lookup(dir, type, name, language);
  if (!e) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return const_cast<KeshResourceEntry*>(e);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  // The HRSRC is the directory entry and the HGLOBAL its bytes; nothing is copied, so there is
  // nothing to free.
  if (!resource) return nullptr;
  return const_cast<BYTE*>(static_cast<const KeshResourceEntry*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<const KeshResourceEntry*>(resource)->size : 0;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int chars) {
  if (!buffer) return 0;
  const KeshResourceDirectory* dir = DirectoryOf(module);
  const WCHAR* name = MAKEINTRESOURCEW(id);
  const KeshResourceEntry* e = nullptr;
  // The neutral language has no pass of its own here, so unless it is the UI language a neutral
  // string is found by the last pass.
  for (int lang : {int(GetUserDefaultUILanguage()), int(KESH_DEFAULT_UI_LANGUAGE), -1})
    if ((e = Lookup(dir, RT_STRING, name, lang))) break;
  if (!e) {
    if (chars > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  auto* text = reinterpret_cast<const WCHAR*>(e->data);
  int len = int(e->size / sizeof(WCHAR));
  // Here buffer is the address of a pointer variable. The caller must go by the answered length,
  // as the size does not promise a terminator.
  if (chars == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return len;
  }
  // A text of 10 units with chars 6 copies 5 and answers 5.
  int n = len < chars - 1 ? len : chars - 1;
  std::memcpy(buffer, text, size_t(n) * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}
