// The test stand-in for the printer communication library (dernobidi64.dll):
// its settings and the calls it saw, reached through exports of its own.
#pragma once

#include "platform/wintypes.h"

struct DernoStubConfig {
  DWORD kindOrder[4];   // kinds of the four tables, in the order delivered
  DWORD failSelector;   // DernoGetGammaInfo2 fails for this selector (kDernoStubNever: never)
  DWORD failError;      // ... with this last error
  BOOL failOpen;        // DernoOpenPort2ExW answers null
};
inline constexpr DWORD kDernoStubNever = 0xFFFFFFFF;

// void DernoStubConfigure(const DernoStubConfig*): null restores the defaults
// (kinds 1, 2, 3, 4, nothing fails) and clears the call log.
using DernoStubConfigureProc = void (*)(const DernoStubConfig*);
// const char* DernoStubLog(): one line per call ("open KeshTest 1 0", "info 600 600 2 1", ...).
using DernoStubLogProc = const char* (*)();
// void DernoStubTable(DWORD kind, BYTE* out): the 256-byte table of a kind (1-4).
using DernoStubTableProc = void (*)(DWORD, BYTE*);
// LONG DernoStubOpenHandles(): ports and gamma handles not yet released.
using DernoStubOpenHandlesProc = LONG (*)();
