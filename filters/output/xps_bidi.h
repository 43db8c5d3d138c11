// The printer's gamma tables through the printer communication library
// (dernobidi64.dll in the driver folder's "3"), and the patch that writes them
// into a device profile's output curves.
#pragma once

#include "driver/dal.h"
#include "driver/dernobidi.h"
#include "platform/wintypes.h"

namespace keshoutput {

// ---- the communication library's entry points (driver/dernobidi.h) ----

using ::DernoBidiApi;
using ::DernoInitializeBidiApiV2WProc;
using ::DernoOpenPort2ExWProc;
using ::kDernoInitialize;
using ::kDernoOpenPort;

struct DernoGammaSelect {
  DWORD bits;      // bits per component of the output
  DWORD selector;  // which of the printer's gamma sets
};

// Items of DernoGetGammaIDfromPrnInfoEx.
enum : DWORD { kDernoGammaKinds = 100, kDernoGammaSizes = 101, kDernoGammaData = 102 };

// FALSE on failure with the reason as the thread's last error (102: the
// tables are current, not a failure).
using DernoGetGammaInfo2Proc = BOOL (*)(HANDLE port, HANDLE* gamma, DWORD xDpi, DWORD yDpi,
                                        const DernoGammaSelect* select);
// Without a buffer: -1, last error 5 (ERROR_ACCESS_DENIED) and *needed. With
// a buffer of *needed bytes: the item's bytes and an answer >= 0 (for the
// kinds item: the number of tables); -1 on failure.
using DernoGetGammaIDfromPrnInfoExProc = LONG (*)(HANDLE gamma, DWORD item, void* buffer, DWORD size,
                                                   DWORD* needed);

inline constexpr char kDernoGetGammaInfo[] = "DernoGetGammaInfo2";
inline constexpr char kDernoGetGammaItem[] = "DernoGetGammaIDfromPrnInfoEx";

// ---- keshoutput's side ----

// An open port of the communication library.
struct BidiPort {
  HMODULE library = nullptr;
  DernoBidiApi api{};
  HANDLE port = nullptr;
};

// Loads the library, binds the initialiser and the port opener, initialises
// and opens the port of `printerName`. On failure nothing stays loaded.
HRESULT BidiOpenPort(LPCWSTR printerName, BidiPort* port);
// Closes the port and unloads the library.
void BidiClosePort(BidiPort* port);

// The printer's gamma tables for a resolution, bits per component and mode
// (0 text, 1 graphics, 2 images) as one GlobalAlloc block (freed by the
// caller with GlobalFree). With `ordered` and four tables they are put in
// kind order 1, 2, 3, 4.
HRESULT BidiGetGammaValue(DALHANDLE settings, LONG xDpi, LONG yDpi, DWORD bits, DWORD mode, BOOL ordered,
                          BYTE** tables, DWORD* size);

// Writes `tables` over the output curves of the profile's B2A tag chosen by
// `choice` (2: B2A0, 1: B2A1, 0: B2A2): an 8-bit table whose outputs x 256
// bytes equal `size`. Every offset is checked against the profile's size.
// 0 on success, E_FAIL otherwise.
HRESULT updateGammaValue(BYTE* profile, DWORD profileSize, const BYTE* tables, DWORD size, DWORD choice);

}  // namespace keshoutput
