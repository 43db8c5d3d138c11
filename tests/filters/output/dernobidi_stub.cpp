// A stand-in for the printer communication library: four fixed 256-byte
// gamma tables, delivered in a kind order the test sets, and failures on
// request (a failing gamma read with a chosen last error, a port that does not
// open), and the channel queries of a script (dernobidi_stub.h). Built once
// more without DernoGetGammaIDfromPrnInfoEx (DERNO_STUB_NO_QUERY) and once
// without DernoOpenPort2ExW (DERNO_STUB_NO_OPEN) for a library that lacks an
// entry point.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "filters/output/xps_bidi.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/filters/output/dernobidi_stub.h"

using keshoutput::DernoGammaSelect;

namespace {

// Answers the library's calls from fixed curves, a configurable state and a script, and records
// them for the tests. DernoInitializeBidiApiV2W comes first: it reads the script and hands out the
// close, channel, query and release functions, while opening a port and reading gamma go through
// exports. An open port leads either to a gamma handle, whose answers follow the configuration, or
// to a channel, whose answers follow the script. Calls are noted in a log in memory, in a file
// beside the script, or in both; the file remains after the library is unloaded.
constexpr DernoStubConfig kDefaults{{1, 2, 3, 4}, kDernoStubNever, 0, FALSE};

struct State {
  // Guards the fields below. Log takes it as well and it is not recursive, so the functions here
  // log before they lock.
  std::mutex lock;
  DernoStubConfig config = kDefaults;
  std::string log;
  // What DernoStubLog hands out: later calls append to log without moving this text, which stays
  // valid until the next DernoStubLog.
  std::string logCopy;
  // Opened ports and gamma handles less those released; channels are not counted.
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
  // For i = 100 the kinds 1 to 4 give 100, 155, 114 and 39. Every curve stays within 0 to 255, so
  // the casts lose nothing.
  switch (kind) {
    case 1: return BYTE(i);
    case 2: return BYTE(255 - i);
    case 3: return BYTE(i / 2 + 64);
    default: return BYTE(i * i / 255);
  }
}

// The script's answers (dernobidi_stub.h).
struct Script {
  std::map<DWORD, std::vector<DWORD>> values;  // by query code
  std::map<DWORD, LONG> counts;                // answers that differ from the list's length
  bool refusePort = false, refuseChannel = false;
  // Non-zero makes OpenChannel hand out the channel and still answer FALSE with this last error.
  DWORD channelError = 0;
};

const char* ScriptPath() { return std::getenv("KESH_DERNOBIDI_SCRIPT"); }

void FileLog(const std::string& line) {
  // Without a script there is no file log. The file is opened for appending and closed again for
  // each line, so the lines of several loads follow one another.
  if (const char* path = ScriptPath()) std::ofstream(std::string(path) + ".log", std::ios::app) << line << "\n";
}

Script ReadScript() {
  Script script;
  const char* path = ScriptPath();
  if (!path) return script;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Each line gets its own stream, so a word that fails to parse ends only that line.
    std::istringstream words(line);
    std::string directive;
    words >> directive;
    DWORD code = 0;
    if (directive == "trays" || directive == "papers" || directive == "options") {
      code = directive == "trays" ? 1 : directive == "papers" ? 20 : 2;
      std::vector<DWORD>& list = script.values[code];
      // Reads up to the end of the line or the first word that is not a number; a repeated
      // directive extends the same list.
      for (DWORD v; words >> v;) list.push_back(v);
    } else if (directive == "count") {
      LONG n = 0;
      words >> code >> n;
      script.counts[code] = n;
    } else if (directive == "zero") {
      words >> code;
      script.counts[code] = 0;
    } else if (directive == "refuse") {
      std::string what;
      words >> what;
      (what == "port" ? script.refusePort : script.refuseChannel) = true;
    } else if (directive == "channel") {
      words >> script.channelError;
    }
  }
  return script;
}

// Empty until initialisation assigns it. Each initialisation replaces it whole, so no directive of
// an earlier script remains.
Script& CurrentScript() {
  static Script script;
  return script;
}

// Handles are addresses of these.
int gPort, gGamma, gChannel;

BOOL ClosePort(HANDLE port) {
  Log("close");
  FileLog("close");
  // A foreign handle is logged but does not lower the count.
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
  // The log is cleared but the open count is kept, so handles still held from before continue to
  // show.
  S().config = config ? *config : kDefaults;
  S().log.clear();
}

KESH_DLL_EXPORT const char* DernoStubLog() {
  std::lock_guard<std::mutex> hold(S().lock);
  S().logCopy = S().log;
  return S().logCopy.c_str();
}

KESH_DLL_EXPORT void DernoStubTable(DWORD kind, BYTE* out) {
  // Uses the same curves as the data query, so a test can compare the two; out must hold 256
  // bytes.
  for (int i = 0; i < 256; ++i) out[i] = TableValue(kind, i);
}

KESH_DLL_EXPORT LONG DernoStubOpenHandles() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().open;
}

namespace {

BOOL OpenChannel(HANDLE port, HANDLE* channel, DWORD access, DWORD* status) {
  FileLog("channel");
  if (port != &gPort || !channel || access != DERNO_CHANNEL_ACCESS || !status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Script& script = CurrentScript();
  // A refused channel leaves both outputs untouched, unlike the channelError case below, which has
  // already filled them.
  if (script.refuseChannel) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *channel = &gChannel;
  *status = 0;
  if (script.channelError) {
    SetLastError(script.channelError);
    return FALSE;
  }
  return TRUE;
}

LONG Query(HANDLE channel, DWORD code, void* buffer, DWORD bufferSize, DWORD* size) {
  FileLog("query " + std::to_string(code) + " " + std::to_string(bufferSize));
  if (channel != &gChannel || !buffer || !size) return 0;
  const Script& script = CurrentScript();
  auto found = script.values.find(code);
  std::vector<DWORD> list = found == script.values.end() ? std::vector<DWORD>() : found->second;
  auto count = script.counts.find(code);
  // A scripted count wins over the list's length. With "options 5 7", "count 2 600" and a 128-byte
  // buffer, the list grows to 600 values padded with zeros, 32 of them are written, size becomes
  // 128 and the answer is 600.
  const LONG answer = count == script.counts.end() ? LONG(list.size()) : count->second;
  // A negative count is returned as it is but writes no values.
  list.resize(size_t(answer > 0 ? answer : 0), 0);
  const size_t fits = bufferSize / 4 < list.size() ? bufferSize / 4 : list.size();
  if (fits) std::memcpy(buffer, list.data(), fits * 4);
  *size = DWORD(fits * 4);
  return answer;
}

}  // namespace

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) FileLog("load");
  if (reason == DLL_PROCESS_DETACH) FileLog("free");
  return TRUE;
}

KESH_DLL_EXPORT BOOL DernoInitializeBidiApiV2W(DernoBidiApi* api) {
  Log("init");
  FileLog("init");
  // The caller sets size beforehand; a structure too small for the four pointers is refused before
  // any is written.
  if (!api || api->size < sizeof(DernoBidiApi)) return FALSE;
  CurrentScript() = ReadScript();
  api->closePort = &ClosePort;
  api->openChannel = &OpenChannel;
  api->query = &Query;
  api->releaseGamma = &ReleaseGamma;
  return TRUE;
}

#ifndef DERNO_STUB_NO_OPEN
KESH_DLL_EXPORT BOOL DernoOpenPort2ExW(LPCWSTR printerName, HANDLE* port, DWORD* status, DWORD flags,
                                       void* reserved) {
  const std::string name = KeshUtf8FromWide(printerName ? printerName : u"(null)");
  Log("open " + name + " " + std::to_string(flags) + " " + std::to_string(reserved ? 1 : 0));
  FileLog("open " + name);
  std::lock_guard<std::mutex> hold(S().lock);
  // A failed open leaves the outputs and the count unchanged, and sets no last error.
  if (S().config.failOpen || CurrentScript().refusePort || !printerName || !port || !status) return FALSE;
  ++S().open;
  *port = &gPort;
  *status = 0;
  return TRUE;
}
#endif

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
  // Counted for error 102 too, since the caller then holds a gamma handle to release despite the
  // FALSE.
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
  // Copied once under the lock, so one answer is built from a single kind order without holding
  // the lock.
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
  // The size request: needed is already filled in, but the call still fails with access denied, so
  // callers must look at needed and not at the result alone.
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
    // Table i starts at byte 256 * i. With kindOrder 3, 1, 2, 4 the first 256 bytes hold the curve
    // of kind 3.
    if (item == keshoutput::kDernoGammaData)
      for (int k = 0; k < 256; ++k) out[256 * i + DWORD(k)] = TableValue(config.kindOrder[i], k);
    else
      std::memcpy(out + 4 * i, &v, 4);
  }
  // The kinds query answers the number of tables; the other two answer bytes, 16 for the sizes and
  // 1024 for the data.
  return item == keshoutput::kDernoGammaKinds ? 4 : LONG(bytes);
}
#endif
