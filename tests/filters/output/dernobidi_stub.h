// The test stand-in for the printer communication library (dernobidi64.dll):
// its settings and the calls it saw, reached through exports of its own.
//
// The device's answers to the channel queries come from a script, a file named
// by the environment variable KESH_DERNOBIDI_SCRIPT (read at each
// DernoInitializeBidiApiV2W, so a test needs no handle on the library); one
// directive a line:
//   trays 5 1 2      the tray ids (query 1)
//   papers 8 9 9     the paper code of each tray (query 20)
//   options 5 7      the installed-option codes (query 2)
//   count 2 600      query 2 answers 600 values (writing what the buffer holds)
//   zero 20          query 20 answers 0
//   refuse port      DernoOpenPort2ExW fails
//   refuse channel   the channel does not open (last error 5)
//   channel 102      the channel opens but reports last error 102
// Every load, free, initialisation, port open, channel open, query and close
// is appended as a line to the file named by the script's path + ".log"
// ("load", "init", "open NAME", "channel", "query 1 128", "close", "free").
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
