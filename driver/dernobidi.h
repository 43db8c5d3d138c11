// The maker's bidirectional-communication library dernobidi64.dll, which lies
// in the printer driver's "3" folder and is not part of the system. keshoutput
// reads the printer's gamma tables through it, keshpanel's auto configuration
// the printer's trays, papers and installed options; both bind it by name.
#pragma once

#include "platform/wintypes.h"

// The table DernoInitializeBidiApiV2W fills: pointer-sized entries counted
// from 1, the first holding the table's size.
struct DernoBidiApi {
  DWORD size;        // 1: sizeof(DernoBidiApi), set by the caller
  void* reserved2;   // 2
  BOOL (*closePort)(HANDLE port);  // 3: also ends the port's channels
  // 4: FALSE on failure; the last error ERROR_SEM_IS_SET (102) says the
  // channel was already open and is handed out all the same.
  BOOL (*openChannel)(HANDLE port, HANDLE* channel, DWORD access, DWORD* status);
  void* reserved5;
  void* reserved6;
  void* reserved7;
  // 8: the number of 32-bit values the device answers for `code` (written into
  // the buffer as far as it holds them), 0 on failure. *size: in, the buffer's
  // bytes; out, the bytes written.
  LONG (*query)(HANDLE channel, DWORD code, void* buffer, DWORD bufferSize, DWORD* size);
  BOOL (*releaseGamma)(HANDLE gamma);  // 9
};
static_assert(sizeof(DernoBidiApi) == 72);

// Query codes.
enum : DWORD { DERNO_QUERY_TRAYS = 1, DERNO_QUERY_OPTIONS = 2, DERNO_QUERY_PAPERS = 20 };
// The access a channel is opened with.
inline constexpr DWORD DERNO_CHANNEL_ACCESS = 0xA011C;

using DernoInitializeBidiApiV2WProc = BOOL (*)(DernoBidiApi* api);
// Opens the port of a printer: non-zero with *port set; `flags` 1, `reserved` null.
using DernoOpenPort2ExWProc = BOOL (*)(LPCWSTR printerName, HANDLE* port, DWORD* status, DWORD flags,
                                       void* reserved);

inline constexpr char kDernoBidiLibrary[] = "dernobidi64.dll";
inline constexpr char kDernoInitialize[] = "DernoInitializeBidiApiV2W";
inline constexpr char kDernoOpenPort[] = "DernoOpenPort2ExW";
