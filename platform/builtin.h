// Built-in pseudo-modules: system libraries that LoadLibraryW answers from the
// platform itself. "KERNEL32.DLL" gives the toolhelp functions by name.
#pragma once

#include "platform/module.h"

// The pseudo-module of that name (any letter case), or null.
HMODULE KeshBuiltinModule(LPCWSTR fileName);
bool KeshIsBuiltinModule(HMODULE module);
FARPROC KeshBuiltinProc(HMODULE module, LPCSTR name);
