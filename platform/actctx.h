// Activation contexts. Controls here have one look only, so a context changes
// nothing about them: CreateActCtxA answers a handle when the module it names
// carries the manifest resource, and both calls are recorded so that tests can
// see what a caller asked for. Both are exports of the KERNEL32.DLL
// pseudo-module (platform/builtin.h), where callers bind them by name.
#pragma once

#include <string>
#include <vector>

#include "platform/module.h"

#define RT_MANIFEST MAKEINTRESOURCEW(24)
constexpr WORD CREATEPROCESS_MANIFEST_RESOURCE_ID = 1;
constexpr WORD ISOLATIONAWARE_MANIFEST_RESOURCE_ID = 2;

constexpr DWORD ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID = 0x001;
constexpr DWORD ACTCTX_FLAG_LANGID_VALID = 0x002;
constexpr DWORD ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID = 0x004;
constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
constexpr DWORD ACTCTX_FLAG_SET_PROCESS_DEFAULT = 0x010;
constexpr DWORD ACTCTX_FLAG_APPLICATION_NAME_VALID = 0x020;
constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;

struct ACTCTXA {
  ULONG cbSize;
  DWORD dwFlags;
  LPCSTR lpSource;
  USHORT wProcessorArchitecture;
  LANGID wLangId;
  LPCSTR lpAssemblyDirectory;
  LPCSTR lpResourceName;
  LPCSTR lpApplicationName;
  HMODULE hModule;
};

typedef HANDLE (*PFN_CREATEACTCTXA)(const ACTCTXA* context);
typedef void (*PFN_RELEASEACTCTX)(HANDLE context);

// The manifest is resource lpResourceName (1 without ACTCTX_FLAG_RESOURCE_NAME_VALID)
// of type RT_MANIFEST in hModule (with ACTCTX_FLAG_HMODULE_VALID) or else in the
// loaded library whose path is lpSource. INVALID_HANDLE_VALUE and the last error
// ERROR_INVALID_PARAMETER (no record, a short cbSize, no source) or
// ERROR_RESOURCE_TYPE_NOT_FOUND (no such manifest).
HANDLE CreateActCtxA(const ACTCTXA* context);
// Releases a handle CreateActCtxA made; any other value (null, -1) is ignored.
void ReleaseActCtx(HANDLE context);

// ---- the recorder ----
struct KeshActCtxCall {
  bool create = false;   // CreateActCtxA, else ReleaseActCtx
  ULONG size = 0;        // cbSize
  DWORD flags = 0;
  std::string source;    // lpSource as given
  ULONG_PTR resource = 0;  // lpResourceName (an integer id)
  HMODULE module = nullptr;
  HANDLE handle = nullptr;  // the answer, or the handle released
};
std::vector<KeshActCtxCall> KeshActCtxJournal();
void KeshActCtxClearJournal();
// Handles made and not yet released.
size_t KeshActCtxLiveCount();
