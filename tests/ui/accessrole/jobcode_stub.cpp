// Stand-ins for the maker's job-code library DERJC64.DLL and codec library
// DPSJC64.dll (built from this file twice; JC_STUB_JOBCODE adds interface 517).
//
// Folder: $KESH_JOBCODE_DIR. The job-code items live in "store-<printer>.txt"
// (one line per item: id TAB UTF-16 code units in hex). "control.txt" steers
// them, one order a line:
//   fail <call>     the call whose log line starts with <call> answers 1
//                   ("fail Open", "fail GetItem 10", "fail Create 1",
//                   "fail JCGetInterface 642")
//   inquire <n>     the flags Inquire answers (decimal)
//   overlong <m>    Process in mode m reports 8 bytes more than its buffer
//   empty <m>       Process in mode m needs 0 bytes
// Each call appends a line to "log.txt": library, operation, mode, ids and
// sizes. No value ever goes there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "tests/ui/accessrole/jc_codec.h"
#include "tests/ui/accessrole/jc_store.h"
#include "ui/accessrole/aru_jc.h"

namespace {

#ifdef JC_STUB_JOBCODE
constexpr const char* kLibrary = "DERJC64";
#else
constexpr const char* kLibrary = "DPSJC64";
#endif

std::string folder() {
  const char* dir = std::getenv("KESH_JOBCODE_DIR");
  return dir ? dir : "/tmp";
}

std::vector<std::string> control() {
  std::ifstream in(folder() + "/control.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Logs the call; 1 when the control file makes it fail.
int call(const std::string& line) {
  std::ofstream(folder() + "/log.txt", std::ios::app) << kLibrary << " " << line << "\n";
  for (const std::string& order : control())
    if (order.rfind("fail ", 0) == 0 && line.rfind(order.substr(5), 0) == 0) return 1;
  return 0;
}

bool ordered(const std::string& word, uint32_t mode) {
  for (const std::string& order : control())
    if (order == word + " " + std::to_string(mode)) return true;
  return false;
}

// ---- the codec ----

struct CodecRun {
  uint32_t mode;
  std::vector<uint8_t> parameter;
  bool parameterSet = false;
};

int Create(DWORD mode, void** context) {
  if (call("Create " + std::to_string(mode))) return 1;
  *context = new CodecRun{mode, {}};
  return 0;
}

int Destroy(void* context) {
  auto* run = static_cast<CodecRun*>(context);
  call("Destroy " + std::to_string(run->mode));
  delete run;
  return 0;
}

std::u16string wideOf(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

int SetParameter(void* context, DWORD id, const void* data, DWORD size) {
  auto* run = static_cast<CodecRun*>(context);
  std::string line = "SetParameter " + std::to_string(run->mode) + " " + std::to_string(id) + " " + std::to_string(size);
  if (id == JC_PARAM_NAME_KEY && size == sizeof(JcNameKeyParameter)) {
    auto* p = static_cast<const JcNameKeyParameter*>(data);
    std::u16string name = wideOf(p->loginName), key = wideOf(p->key);
    line += " name " + std::to_string(name.size()) + " key " + std::to_string(key.size());
    if (call(line)) return 1;
    run->parameter = jc_codec::NameKeyBytes(name, key);
  } else {
    if (call(line)) return 1;
    auto* b = static_cast<const uint8_t*>(data);
    run->parameter.assign(b, b + size);
  }
  run->parameterSet = true;
  return 0;
}

int Process(void* context, const BYTE* input, DWORD inputLength, BYTE* output, DWORD capacity, DWORD* outputLength) {
  auto* run = static_cast<CodecRun*>(context);
  std::string line = "Process " + std::to_string(run->mode) + " in " + std::to_string(inputLength) + " cap " +
                     std::to_string(capacity);
  if (call(line)) return 1;
  bool needsParameter = run->mode == 2 || run->mode == 3 || run->mode == 259;
  if (needsParameter && !run->parameterSet) return 1;
  auto out = jc_codec::Run(run->mode, run->parameter, std::vector<uint8_t>(input, input + inputLength));
  if (!out) return 1;
  DWORD length = ordered("empty", run->mode) ? 0 : DWORD(out->size());
  if (!output) {
    *outputLength = length;
    return 0;
  }
  if (capacity < length) return 1;
  std::memcpy(output, out->data(), length);
  *outputLength = ordered("overlong", run->mode) ? capacity + 8 : length;
  return 0;
}

JcCodecInterface gCodec{Create, Destroy, SetParameter, Process};

#ifdef JC_STUB_JOBCODE
// ---- the job-code store ----

struct Connection {
  std::string store;
};

std::string storePath(const std::u16string& printer) { return jc_store::Path(folder(), printer); }

int Open(const WCHAR* printerName, void** connection) {
  if (call("Open")) return 1;
  *connection = new Connection{storePath(wideOf(printerName))};
  return 0;
}

int Close(void* connection) {
  call("Close");
  delete static_cast<Connection*>(connection);
  return 0;
}

int GetItem(void* connection, DWORD item, DWORD one, WCHAR* buffer, DWORD capacity, DWORD* length) {
  if (call("GetItem " + std::to_string(item) + " " + std::to_string(one) + " cap " + std::to_string(capacity)))
    return 1;
  std::u16string text = jc_store::Read(static_cast<Connection*>(connection)->store)[item];
  if (text.size() > capacity) text.resize(capacity);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *length = DWORD(text.size());
  return 0;
}

int SetItem(void* connection, DWORD item, DWORD one, const WCHAR* text, DWORD bytes) {
  if (call("SetItem " + std::to_string(item) + " " + std::to_string(one) + " size " + std::to_string(bytes)))
    return 1;
  const std::string& path = static_cast<Connection*>(connection)->store;
  auto items = jc_store::Read(path);
  items[item] = std::u16string(text, bytes / 2 ? bytes / 2 - 1 : 0);
  jc_store::Write(path, items);
  return 0;
}

int Prepare(void*, DWORD three, DWORD zero) {
  return call("Prepare " + std::to_string(three) + " " + std::to_string(zero));
}

int Inquire(void*, DWORD item, DWORD one, DWORD four, DWORD* flags, DWORD flagsSize, DWORD* length) {
  if (call("Inquire " + std::to_string(item) + " " + std::to_string(one) + " " + std::to_string(four) + " " +
           std::to_string(flagsSize)))
    return 1;
  DWORD value = 0;
  for (const std::string& order : control())
    if (order.rfind("inquire ", 0) == 0) value = DWORD(std::stoul(order.substr(8)));
  *flags = value;
  *length = 4;
  return 0;
}

JcJobCodeInterface gJobCode{Open, Close, GetItem, SetItem, nullptr, nullptr, Prepare, Inquire};
#endif

}  // namespace

KESH_DLL_EXPORT int JCGetInterface(DWORD id, void** iface) {
  if (call("JCGetInterface " + std::to_string(id))) return 1;
#ifdef JC_STUB_JOBCODE
  if (id == JC_INTERFACE_JOBCODE) {
    *iface = &gJobCode;
    return 0;
  }
#endif
  if (id == JC_INTERFACE_CODEC) {
    *iface = &gCodec;
    return 0;
  }
  return 1;
}

KESH_DLL_EXPORT int JCDisposeInterface(void* iface) {
#ifdef JC_STUB_JOBCODE
  if (iface == &gJobCode) return call("JCDisposeInterface 517");
#endif
  return call(iface == &gCodec ? "JCDisposeInterface 642" : "JCDisposeInterface ?");
}
