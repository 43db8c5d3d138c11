/*
 * Plays the port monitor for printers whose folder has a port.txt. Opening looks through the
 * registered printers' folders for the named port and stores a copy of its settings in a handle;
 * XcvDataW answers commands from that copy, so an edit to the file shows only after the next open.
 * Results come on two levels: the return value says whether the request was one for this monitor,
 * and *opened or *status says how it went.
 */
#include "platform/portmon.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

constexpr char16_t kXcvPort[] = u",XcvPort ";

struct XcvHandle : KeshHandleObject {
  KeshPortConfig port;
};

XcvHandle* XcvOf(HANDLE h) { return KeshHandleGet<XcvHandle>(h); }

DWORD Number(const std::string& text) {
  DWORD v = 0;
  // One character that isn't a digit makes the whole value 0: "12" gives 12, but "1x", "-1" and "1
  // " give 0, as does an empty text.
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + DWORD(c - '0');
  }
  return v;
}

// A text into a fixed field, cut to leave its terminator.
template <size_t N>
void Put(WCHAR (&field)[N], const std::u16string& text) {
  size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

// The text of an address without its port (the host part), for the IP field.
std::u16string Host(const std::u16string& address) {
  size_t colon = address.rfind(u':');
  if (colon == std::u16string::npos || address.find(u':') != colon) return address;
  return address.substr(0, colon);
}

DWORD AnswerText(const std::u16string& text, BYTE* output, DWORD outputBytes, DWORD* needed) {
  const DWORD bytes = DWORD((text.size() + 1) * sizeof(WCHAR));
  // The size is reported on success too, and counts the terminator: "public" needs 7 * 2 = 14
  // bytes. A call with no buffer is thus a way to ask for it.
  if (needed) *needed = bytes;
  if (!output || outputBytes < bytes) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(output, text.c_str(), bytes);
  return ERROR_SUCCESS;
}

}  // namespace

bool KeshReadPortConfig(const std::string& folder, KeshPortConfig* config) {
  std::ifstream in(folder + "/port.txt", std::ios::binary);
  if (!in) return false;
  KeshPortConfig c;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened as binary, so the '\r' of a CRLF line end would otherwise stay in the
    // value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // Split at the first '=', so a value may contain more of them. Nothing is trimmed and keys are
    // case-sensitive: "Name =x" has the key "Name " and is ignored. A repeated key keeps its last
    // value.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Name") c.name = KeshWideFromUtf8(value);
    else if (key == "Protocol") c.protocol = Number(value);
    else if (key == "SNMP") c.snmpEnabled = Number(value);
    else if (key == "Address") c.address = KeshWideFromUtf8(value);
    else if (key == "Community") c.community = KeshWideFromUtf8(value);
  }
  *config = std::move(c);
  return true;
}

bool KeshXcvOpen(LPCWSTR name, HANDLE* handle, BOOL* opened) {
  if (!name) return false;
  const std::u16string text(name);
  const size_t at = text.find(kXcvPort);
  // False means the name isn't a port monitor's at all; a port monitor name with no matching port
  // returns true with *opened FALSE.
  if (at == std::u16string::npos) return false;
  // The server part, when there is one, is "\\server\" and names this machine.
  const std::u16string port = text.substr(at + std::char_traits<char16_t>::length(kXcvPort));
  *opened = FALSE;
  for (const std::string& folder : KeshSpoolerFolders()) {
    KeshPortConfig config;
    // A port.txt without a name is passed over, or it would match a request that has nothing after
    // ",XcvPort ".
    if (!KeshReadPortConfig(folder, &config) || config.name.empty()) continue;
    // Case doesn't matter, and if two printers share a port name the first registered one answers.
    if (lstrcmpiW(config.name.c_str(), port.c_str()) != 0) continue;
    auto* h = new XcvHandle;
    h->port = std::move(config);
    *handle = KeshHandleAdd(h);
    *opened = TRUE;
    return true;
  }
  SetLastError(ERROR_INVALID_PRINTER_NAME);
  return true;
}

bool KeshXcvClose(HANDLE handle) {
  // The type is checked first, so a handle of another kind stays open for its own closer.
  if (!XcvOf(handle)) return false;
  CloseHandle(handle);
  return true;
}

BOOL XcvDataW(HANDLE xcv, LPCWSTR command, BYTE* input, DWORD inputBytes, BYTE* output, DWORD outputBytes,
              DWORD* needed, DWORD* status) {
  XcvHandle* h = XcvOf(xcv);
  if (!h || !command || !status) {
    SetLastError(h ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::u16string c(command);
  const KeshPortConfig& port = h->port;
  if (c == u"GetConfigInfo") {
    CONFIG_INFO_DATA_1 in{};
    if (!input || inputBytes < sizeof in) {
      *status = ERROR_INVALID_PARAMETER;
      return TRUE;
    }
    // Copied to a local because a caller's byte buffer need not be aligned for the struct; the
    // answer is built in a local for the same reason.
    std::memcpy(&in, input, sizeof in);
    if (in.dwVersion != 1) {
      *status = ERROR_INVALID_PARAMETER;
      return TRUE;
    }
    // Set before the buffer is checked, so a first call without one learns the size, but only if
    // its input was valid.
    if (needed) *needed = sizeof(PORT_DATA_1);
    if (!output || outputBytes < sizeof(PORT_DATA_1)) {
      *status = ERROR_INSUFFICIENT_BUFFER;
      return TRUE;
    }
    PORT_DATA_1 out{};
    Put(out.sztPortName, port.name);
    out.dwVersion = 1;
    out.dwProtocol = port.protocol;
    out.cbSize = sizeof out;
    Put(out.sztHostAddress, port.address);
    Put(out.sztSNMPCommunity, port.community);
    Put(out.sztIPAddress, Host(port.address));
    // The protocol alone decides: 515 for LPR, 9100 for any other value, 0 included. A port in the
    // address plays no part.
    out.dwPortNumber = port.protocol == PROTOCOL_LPR_TYPE ? 515 : 9100;
    out.dwSNMPEnabled = port.snmpEnabled;
    out.dwSNMPDevIndex = 1;
    std::memcpy(output, &out, sizeof out);
    *status = ERROR_SUCCESS;
    return TRUE;
  }
  if (c == u"IPAddress") {
    *status = AnswerText(port.address, output, outputBytes, needed);
    return TRUE;
  }
  if (c == u"SNMPCommunity") {
    *status = AnswerText(port.community, output, outputBytes, needed);
    return TRUE;
  }
  *status = ERROR_INVALID_PARAMETER;
  return TRUE;
}
