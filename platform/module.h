// Libraries over dlopen, and resources.
//
// LoadLibraryW loads with local binding (RTLD_LOCAL), so libraries never bind each
// other's symbols; they all bind the platform of the program that loads them (see
// kesh_platform_host in platform/CMakeLists.txt). An exported
// `extern "C" BOOL DllMain(HINSTANCE, DWORD, LPVOID)` gets process attach and
// detach; FALSE at attach unloads the library and fails the load
// (ERROR_DLL_INIT_FAILED).
//
// Resources: a library carries one exported resource directory
// ({type, name, language} -> bytes), built from a resource script by
// kesh_add_resources / kesh_add_resource_library (cmake/KeshRc.cmake, platform/KeshPlatform.cmake).
#pragma once

#include "platform/wintypes.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;

typedef void (*FARPROC)();
typedef BOOL (*KeshDllMainProc)(HINSTANCE, DWORD, LPVOID);

// The same library loaded twice is one module with a count; each LoadLibrary needs
// a FreeLibrary. The data-file flags load without calling DllMain.
HMODULE LoadLibraryW(LPCWSTR fileName);
// The same for a path in the ANSI code page.
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Null: the program itself.
HMODULE GetModuleHandleW(LPCWSTR name);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD chars);
BOOL DisableThreadLibraryCalls(HMODULE module);

// Critical-error boxes do not exist here: the mode is kept and answered, and
// changes nothing else.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);

// ---- resources ----

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
constexpr LANGID LANG_NEUTRAL = 0;
constexpr LANGID KESH_DEFAULT_UI_LANGUAGE = 1033;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies string `id` in the UI language (falling back to 1033, then to any
// language), truncated to chars-1 and terminated; answers the characters copied,
// 0 when missing. chars == 0 stores a read-only pointer to the text in *buffer.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int chars);

// The UI language: KESH_UI_LANGUAGE (decimal LANGID) unless set here; default 1033.
LANGID GetUserDefaultUILanguage();
void KeshSetUILanguage(LANGID language);

// The directory a library exports (generated code; version 1).
struct KeshResourceEntry {
  const WCHAR* typeName;  // null when the type is a number
  const WCHAR* name;      // null when the name is a number
  WORD typeId;
  WORD nameId;
  LANGID language;
  const BYTE* data;
  DWORD size;
};
struct KeshResourceDirectory {
  DWORD version;
  DWORD count;
  const KeshResourceEntry* entries;
};
#define KESH_RESOURCE_SYMBOL "kesh_resource_directory"

// Marks a library's exports (DllMain, DllGetClassObject, DllCanUnloadNow, ...).
#define KESH_DLL_EXPORT extern "C" __attribute__((visibility("default")))
