// The activation context of keshpanel's pages: built from the manifest in
// keshpanel's own resources, so its pages get the version-6 common controls
// whatever the hosting application asked for. The two calls are bound by name
// at run time, as older systems lack them.
#include "driver/utl.h"
#include "platform/actctx.h"
#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu.h"

#define UTL_MODULE "ctu_utl"

namespace {

constexpr const WCHAR* kKernel32 = u"KERNEL32.DLL";

// The module's full path in a global block the caller frees: 260 characters
// first, doubled while the path fills the buffer, ten tries in all (the last
// answer is used even when cut). Null when a block cannot be had or the path
// cannot be read.
WCHAR* ModulePath(HMODULE module) {
  DWORD chars = 260;
  WCHAR* path = nullptr;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (path) GlobalFree(path);
    path = static_cast<WCHAR*>(GlobalAlloc(GPTR, chars * sizeof(WCHAR)));
    if (!path) return nullptr;
    DWORD length = GetModuleFileNameW(module, path, chars);
    if (length == 0) {
      GlobalFree(path);
      return nullptr;
    }
    if (length < chars) break;
    chars *= 2;
  }
  return path;
}

}  // namespace

HANDLE ctuCreateActCtx(DALHANDLE context) {
  void* module = nullptr;
  dalGetHandleItem(context, 167, &module);
  HMODULE kernel = LoadLibraryW(kKernel32);
  if (!kernel) {
    UTL_ERR("failed load library of Kernel32.dll\r\n");
    return INVALID_HANDLE_VALUE;
  }
  auto create = reinterpret_cast<PFN_CREATEACTCTXA>(GetProcAddress(kernel, "CreateActCtxA"));
  if (!create) {
    UTL_ERR("failed load address of CreateActCtx(..)\r\n");
    FreeLibrary(kernel);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (WCHAR* path = ModulePath(static_cast<HMODULE>(module))) {
    // The narrow call takes the path in the ANSI code page.
    int bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    char* narrow = bytes > 0 ? static_cast<char*>(GlobalAlloc(GPTR, size_t(bytes))) : nullptr;
    if (narrow && WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, bytes, nullptr, nullptr) > 0) {
      ACTCTXA request{};
      request.cbSize = sizeof request;
      request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
      request.lpSource = narrow;
      request.lpResourceName = reinterpret_cast<LPCSTR>(ULONG_PTR(ISOLATIONAWARE_MANIFEST_RESOURCE_ID));
      request.hModule = static_cast<HMODULE>(module);
      handle = create(&request);
    }
    if (narrow) GlobalFree(narrow);
    GlobalFree(path);
  }
  FreeLibrary(kernel);
  return handle;
}

void ctuReleaseActCtx(HANDLE handle) {
  HMODULE kernel = LoadLibraryW(kKernel32);
  if (!kernel) {
    UTL_ERR("failed load library of Kernel32.dll\r\n");
    return;
  }
  auto release = reinterpret_cast<PFN_RELEASEACTCTX>(GetProcAddress(kernel, "ReleaseActCtx"));
  if (!release)
    UTL_ERR("failed load address of ReleaseActCtx(..)\r\n");
  else if (handle != INVALID_HANDLE_VALUE)
    release(handle);
  FreeLibrary(kernel);
}

void ctuUseActCtx(PROPSHEETPAGEW* page, HANDLE handle) {
  if (!page || !handle || handle == INVALID_HANDLE_VALUE) return;
  page->dwFlags |= PSP_USEFUSIONCONTEXT;
  page->hActCtx = handle;
}
