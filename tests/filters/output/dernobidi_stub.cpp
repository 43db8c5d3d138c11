// A stand-in for the printer communication library: four fixed 256-byte
// gamma tables, delivered in a kind order the test sets, and failures on
// request (a failing gamma read with a chosen last error, a port that does not
// open). Built once more without DernoGetGammaIDfromPrnInfoEx
// (DERNO_STUB_NO_QUERY) for a library that lacks an entry point.
#include <cstring>
#include <mutex>
#include <string>

#include "filters/output/xps_bidi.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/filters/output/dernobidi_stub.h"

using keshoutput::DernoBidiApi;
using keshoutput::DernoGammaSelect;

namespace {

constexpr DernoStubConfig kDefaults{{1, 2, 3, 4}, kDernoStubNever, 0, FALSE};

struct State {
  std::mutex lock;
  DernoStubConfig config = kDefaults;
  std::string log;
  std::string logCopy;
  LONG open = 0;
};
State& S() {
  static State s;
  return s;
}

void Log(const std::string& line) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().log += line + "\n";
}

// Distinct curves per kind, so that a misplaced table shows.
BYTE TableValue(DWORD kind, int i) {
  switch (kind) {
    case 1: return BYTE(i);
    case 2: return BYTE(255 - i);
    case 3: return BYTE(i / 2 + 64);
    default: return BYTE(i * i / 255);
  }
}

// Handles are addresses of these.
int gPort, gGamma;

BOOL ClosePort(HANDLE port) {
  Log("close");
  if (port != &gPort) return FALSE;
  std::lock_guard<std::mutex> hold(S().lock);
  --S().open;
  return TRUE;
}

BOOL ReleaseGamma(HANDLE gamma) {
  Log("release");
  if (gamma != &gGamma) return FALSE;
  std::lock_guard<std::mutex> hold(S().lock);
  --S().open;
  return TRUE;
}

}  // namespace

KESH_DLL_EXPORT void DernoStubConfigure(const DernoStubConfig* config) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().config = config ? *config : kDefaults;
  S().log.clear();
}

KESH_DLL_EXPORT const char* DernoStubLog() {
  std::lock_guard<std::mutex> hold(S().lock);
  S().logCopy = S().log;
  return S().logCopy.c_str();
}

KESH_DLL_EXPORT void DernoStubTable(DWORD kind, BYTE* out) {
  for (int i = 0; i < 256; ++i) out[i] = TableValue(kind, i);
}

KESH_DLL_EXPORT LONG DernoStubOpenHandles() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().open;
}

KESH_DLL_EXPORT BOOL DernoInitializeBidiApiV2W(DernoBidiApi* api) {
  Log("init");
  if (!api || api->size < sizeof(DernoBidiApi)) return FALSE;
  api->closePort = &ClosePort;
  api->releaseGamma = &ReleaseGamma;
  return TRUE;
}

KESH_DLL_EXPORT HANDLE DernoOpenPort2ExW(LPCWSTR printerName, DWORD flags, DWORD reserved) {
  Log("open " + KeshUtf8FromWide(printerName ? printerName : u"(null)") + " " + std::to_string(flags) + " " +
      std::to_string(reserved));
  std::lock_guard<std::mutex> hold(S().lock);
  if (S().config.failOpen || !printerName) return nullptr;
  ++S().open;
  return &gPort;
}

KESH_DLL_EXPORT BOOL DernoGetGammaInfo2(HANDLE port, HANDLE* gamma, DWORD xDpi, DWORD yDpi,
                                        const DernoGammaSelect* select) {
  Log("info " + std::to_string(xDpi) + " " + std::to_string(yDpi) + " " +
      (select ? std::to_string(select->bits) + " " + std::to_string(select->selector) : std::string("-")));
  if (port != &gPort || !gamma || !select) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  const bool fail = select->selector == S().config.failSelector;
  // 102 reports tables that did not change: the handle is still handed out.
  if (fail && S().config.failError != 102) {
    SetLastError(S().config.failError);
    return FALSE;
  }
  ++S().open;
  *gamma = &gGamma;
  if (fail) SetLastError(102);
  return fail ? FALSE : TRUE;
}

#ifndef DERNO_STUB_NO_QUERY
KESH_DLL_EXPORT LONG DernoGetGammaIDfromPrnInfoEx(HANDLE gamma, DWORD item, void* buffer, DWORD size,
                                                  DWORD* needed) {
  Log("query " + std::to_string(item) + (buffer ? " " + std::to_string(size) : std::string(" size")));
  if (gamma != &gGamma || !needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DernoStubConfig config;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    config = S().config;
  }
  DWORD bytes;
  switch (item) {
    case keshoutput::kDernoGammaKinds:
    case keshoutput::kDernoGammaSizes: bytes = 16; break;
    case keshoutput::kDernoGammaData: bytes = 4 * 256; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  *needed = bytes;
  if (!buffer) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  if (size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  BYTE* out = static_cast<BYTE*>(buffer);
  for (DWORD i = 0; i < 4; ++i) {
    const DWORD v = item == keshoutput::kDernoGammaKinds ? config.kindOrder[i] : 256;
    if (item == keshoutput::kDernoGammaData)
      for (int k = 0; k < 256; ++k) out[256 * i + DWORD(k)] = TableValue(config.kindOrder[i], k);
    else
      std::memcpy(out + 4 * i, &v, 4);
  }
  return item == keshoutput::kDernoGammaKinds ? 4 : LONG(bytes);
}
#endif
