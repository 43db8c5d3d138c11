// Built-in pseudo-modules: system libraries that LoadLibraryW answers from the
// platform itself. "KERNEL32.DLL" gives the toolhelp functions, GetVersionExW
// and the activation-context calls (platform/actctx.h) by name.
#pragma once

#include "platform/module.h"

// The pseudo-module of that name (any letter case), or null.
HMODULE KeshBuiltinModule(LPCWSTR fileName);
bool KeshIsBuiltinModule(HMODULE module);
FARPROC KeshBuiltinProc(HMODULE module, LPCSTR name);

// Every LoadLibrary and FreeLibrary of a pseudo-module is counted (they load
// nothing), so tests can see that a caller frees what it loads.
void KeshBuiltinNoteLoad(HMODULE module);
void KeshBuiltinNoteFree(HMODULE module);
struct KeshBuiltinUse {
  int loads = 0;
  int frees = 0;
};
KeshBuiltinUse KeshBuiltinUses(HMODULE module);
// Takes an export away (GetProcAddress then fails with ERROR_PROC_NOT_FOUND), or
// gives it back: the behaviour of a system without that function.
void KeshBuiltinHideExport(HMODULE module, LPCSTR name, bool hidden);
