/*
 * Asks a printer for its supply levels over SNMP, with the connection details taken from the
 * Windows port monitor. The port questions open the print queue, derive the name of its monitor
 * port and send that port one command. The address and community found this way open a manager
 * session, which lives in the handle and which each GET uses. A caller creates the handle, may
 * check the port, must open the session before any request, and destroys the handle at the end.
 * Supply rows are read as two single GETs whose text answers are turned back into numbers.
 */
#include <cstring>

#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/portmon.h"
#include "platform/text.h"
#include "platform/window.h"
#include "ui/snmp/shu.h"

#define UTL_MODULE "shu_main"

namespace {

// The session is always opened with these, whatever the caller asks.
constexpr INT kTimeoutMs = 3000;
constexpr INT kRetries = 1;
constexpr int kMessageChars = 128;  // 127 characters and the terminator
constexpr int kAnsiChars = 128;     // address and community, terminator included
constexpr int kOidBytes = 512;      // an OID text, terminator included
constexpr size_t kValueBytes = 256;
constexpr size_t kXcvNameChars = 127;
constexpr DWORD kXcvTextBytes = 256;

constexpr WCHAR kSysDescr[] = u".1.3.6.1.2.1.1.1.0";

// Pairs the number the printer reports with the code the caller sees. Two reported numbers, 3 and
// 13, both mean SHU_BLACK, so the table cannot be turned round to find the reported number from a
// code.
struct ColourCode {
  LONG agent;
  DWORD code;
};
constexpr ColourCode kColours[] = {{3, SHU_BLACK},   {13, SHU_BLACK},  {10, SHU_CYAN},
                                   {11, SHU_MAGENTA}, {12, SHU_YELLOW}, {4, SHU_RED}};

bool Valid(const SnmpHandle* h) { return h && h->signature == SHU_TAG; }

// Three negative values pass besides 0 to 100; others, such as -1 or 101, are refused and become
// SHU_NO_LEVEL in shuGetSupplyInfo.
bool LevelKept(LONG level) { return (level >= 0 && level <= 100) || level == -100 || level == -3 || level == -2; }

// The box has no owner window and holds up the calling operation until the user closes it. A
// string the module lacks shows as empty, because both buffers start zeroed.
void ShowMessage(const SnmpHandle* h, UINT captionId, UINT textId) {
  WCHAR caption[kMessageChars] = {}, text[kMessageChars] = {};
  LoadStringW(h->module, captionId, caption, kMessageChars);
  LoadStringW(h->module, textId, text, kMessageChars);
  MessageBoxW(nullptr, text, caption, MB_OK);
}

// The variant must have been initialised, since its old content is freed here. shuGetRequest
// relies on that to drop an answer it has already stored when an error text replaces it.
void SetText(VARIANT* v, const WCHAR* text) {
  VariantClear(v);
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(text);
}

// A text of the ANSI code page as UTF-16 (invalid bytes become U+FFFD).
BSTR FromAnsi(const char* bytes) {
  // With a length of -1 the count includes the terminator, so "abc" gives 4. SysAllocStringLen
  // adds room for a terminator by itself, hence the 3 asked for below, and the second conversion
  // fills all 4 places.
  int chars = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, UINT(chars - 1));
  if (!text) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, text, chars);
  return text;
}

// The text of a UTF-16 string in the ANSI code page within `size` bytes; false
// when it does not fit.
bool ToAnsi(const WCHAR* text, char* out, int size) {
  // A null text leaves the zeroed buffer as an empty string and counts as success. For other texts
  // the terminator must fit too: 128 bytes take at most 127 bytes of text.
  std::memset(out, 0, size_t(size));
  if (!text) return true;
  return WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr) > 0;
}

// Appends one formatted piece to the value buffer; a piece that does not fit
// is left out, so the text stops within the buffer.
template <class... Args>
void AppendPiece(char (&buffer)[kValueBytes], const char* format, Args... args) {
  const size_t used = std::strlen(buffer);
  // At 255 used bytes only the terminator's place is left, so nothing more can be added.
  if (used + 1 >= kValueBytes) return;
  utlSprintfA(buffer + used, kValueBytes - used, format, args...);
}

// Sends one command to the monitor of the printer's port; the output buffer
// keeps whatever the monitor wrote (it starts zeroed).
HRESULT XcvQuery(const WCHAR* printerName, const WCHAR* command, BYTE* input, DWORD inputBytes, BYTE* output,
                 DWORD outputBytes) {
  if (!printerName) return E_FAIL;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(const_cast<WCHAR*>(printerName), &printer, &defaults)) return E_FAIL;
  DWORD needed = 0;
  // The first call only learns the size; it is expected to fail, so its result is not looked at.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  auto* info = needed ? static_cast<PRINTER_INFO_2W*>(LocalAlloc(LPTR, needed)) : nullptr;
  BSTR name = nullptr;
  const bool got = info && GetPrinterW(printer, 2, reinterpret_cast<BYTE*>(info), needed, &needed) &&
                   SUCCEEDED(shuMakeXcvName(info, &name));
  // The port name is a BSTR of its own, so the printer record and the first handle can go before
  // the monitor is opened.
  if (info) LocalFree(info);
  ClosePrinter(printer);
  if (!got) {
    SysFreeString(name);
    return E_FAIL;
  }
  HANDLE xcv = nullptr;
  const BOOL opened = OpenPrinterW(name, &xcv, nullptr);
  SysFreeString(name);
  if (!opened) return E_FAIL;
  DWORD status = 0;
  needed = 0;
  // S_OK from here means the monitor port was opened and asked. The command's own status is not
  // passed on; a command that wrote nothing leaves the caller's zeroes in place.
  XcvDataW(xcv, command, input, inputBytes, output, outputBytes, &needed, &status);
  ClosePrinter(xcv);
  return S_OK;
}

HRESULT XcvPortData(const WCHAR* printerName, PORT_DATA_1* port) {
  CONFIG_INFO_DATA_1 in{};
  // The version tells the monitor which record layout is wanted, and it must match the PORT_DATA_1
  // that receives the answer.
  in.dwVersion = 1;
  std::memset(port, 0, sizeof *port);
  return XcvQuery(printerName, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), sizeof in,
                  reinterpret_cast<BYTE*>(port), sizeof *port);
}

HRESULT XcvText(const WCHAR* printerName, const WCHAR* command, BSTR* text) {
  if (!text) return E_FAIL;
  WCHAR out[kXcvTextBytes / sizeof(WCHAR) + 1] = {};  // one more: always terminated
  HRESULT hr = XcvQuery(printerName, command, nullptr, 0, reinterpret_cast<BYTE*>(out), kXcvTextBytes);
  if (FAILED(hr)) return hr;
  // The old text is freed only after the query went through, so it survives a failed one. The
  // caller must therefore start with null or a BSTR it owns.
  SysFreeString(*text);
  *text = SysAllocString(out);
  return *text ? S_OK : E_FAIL;
}

}  // namespace

HRESULT shuCreate(HINSTANCE module, DalContext* settings, const WCHAR* printerName, DWORD nameBytes, int,
                  SnmpHandle** handle) {
  if (!handle) return E_FAIL;
  *handle = nullptr;
  if (!printerName && nameBytes) return E_FAIL;
  auto* h = static_cast<SnmpHandle*>(GlobalAlloc(GPTR, sizeof(SnmpHandle)));
  // The size is in bytes, and the 8 zero bytes behind the copy end a name that came without a
  // terminator. The limit keeps the sum within 32 bits: 0xFFFFFFF0 plus 8 is 0xFFFFFFF8.
  auto* name = h && nameBytes <= 0xFFFFFFF0u ? static_cast<WCHAR*>(GlobalAlloc(GPTR, SIZE_T(nameBytes) + 8)) : nullptr;
  if (!h || !name) {
    UTL_ERR("failed memory allocation.");
    if (name) GlobalFree(name);
    if (h) GlobalFree(h);
    return E_FAIL;
  }
  if (nameBytes) std::memcpy(name, printerName, nameBytes);
  h->signature = SHU_TAG;
  h->settings = settings;
  h->module = module;
  h->printerName = name;
  *handle = h;
  return S_OK;
}

HRESULT shuDestroy(SnmpHandle* h) {
  if (!Valid(h)) return E_FAIL;
  // Closing must come before the signature is cleared, because shuClose refuses a handle without
  // it.
  shuClose(h);
  h->signature = 0;
  if (h->printerName) GlobalFree(h->printerName);
  GlobalFree(h);
  return S_OK;
}

HRESULT shuClose(SnmpHandle* h) {
  if (!Valid(h)) return E_FAIL;
  if (h->session) {
    // When closing fails the pointer is kept, and shuMgrOpen then gives up rather than overwrite a
    // session that is still open.
    if (!SnmpMgrClose(h->session)) return E_FAIL;
    h->session = nullptr;
  }
  return S_OK;
}

// A server \\srv with port P1 gives \\srv\,XcvPort P1, and a local printer gives ,XcvPort P1. The
// name is built in a separate BSTR, so *name changes only on success; it must be null or a BSTR on
// entry, as it is freed.
HRESULT shuMakeXcvName(const PRINTER_INFO_2W* info, BSTR* name) {
  if (!info || !name) return E_FAIL;
  BSTR text = nullptr;
  HRESULT hr = S_OK;
  if (info->pServerName && info->pServerName[0]) {
    hr = shuBstrAppend(&text, info->pServerName);
    if (SUCCEEDED(hr)) hr = shuBstrAppend(&text, u"\\,XcvPort ");
  } else {
    hr = shuBstrAppend(&text, u",XcvPort ");
  }
  if (SUCCEEDED(hr) && info->pPortName) hr = shuBstrAppend(&text, info->pPortName);
  if (FAILED(hr)) {
    SysFreeString(text);
    return E_FAIL;
  }
  if (SysStringLen(text) > kXcvNameChars) {
    BSTR cut = SysAllocStringLen(text, UINT(kXcvNameChars));
    SysFreeString(text);
    if (!cut) return E_FAIL;
    text = cut;
  }
  SysFreeString(*name);
  *name = text;
  return S_OK;
}

HRESULT shuXcvGetConfigInfo(const WCHAR* printerName, BOOL* rawTcp) {
  if (!rawTcp) return E_FAIL;
  *rawTcp = FALSE;
  PORT_DATA_1 port;
  HRESULT hr = XcvPortData(printerName, &port);
  if (SUCCEEDED(hr)) *rawTcp = port.dwProtocol == PROTOCOL_RAWTCP_TYPE;
  return hr;
}

HRESULT shuXcvGetSnmpEnabled(const WCHAR* printerName, BOOL* enabled) {
  if (!enabled) return E_FAIL;
  *enabled = FALSE;
  PORT_DATA_1 port;
  HRESULT hr = XcvPortData(printerName, &port);
  if (SUCCEEDED(hr)) *enabled = port.dwSNMPEnabled == 1;
  return hr;
}

HRESULT shuGetIPAddress(const WCHAR* printerName, BSTR* address) { return XcvText(printerName, u"IPAddress", address); }

HRESULT shuGetCommunity(const WCHAR* printerName, BSTR* community) {
  return XcvText(printerName, u"SNMPCommunity", community);
}

// The results of the two queries are not needed: each clears the flag before asking, so a query
// that fails looks like a "no" and brings up the same message. The module is required because the
// messages are loaded from it.
HRESULT shuCheckPort(SnmpHandle* h) {
  if (!Valid(h) || !h->module) return E_FAIL;
  BOOL flag = FALSE;
  shuXcvGetConfigInfo(h->printerName, &flag);
  if (flag != TRUE) {
    ShowMessage(h, SHU_MSG_NOT_NETWORK_CAPTION, SHU_MSG_NOT_NETWORK);
    return E_FAIL;
  }
  flag = FALSE;
  shuXcvGetSnmpEnabled(h->printerName, &flag);
  if (flag != TRUE) {
    ShowMessage(h, SHU_MSG_NO_SNMP_CAPTION, SHU_MSG_NO_SNMP);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT shuMgrOpen(SnmpHandle* h, BSTR address, BSTR community) {
  if (!Valid(h)) return E_FAIL;
  // A handle holds one session, so opening again first closes the earlier one.
  if (FAILED(shuClose(h))) return E_FAIL;
  char peer[kAnsiChars], secret[kAnsiChars];
  HRESULT hr = E_FAIL;
  if (ToAnsi(address, peer, kAnsiChars) && ToAnsi(community, secret, kAnsiChars)) {
    h->session = SnmpMgrOpen(peer, secret, kTimeoutMs, kRetries);
    if (h->session) hr = S_OK;
  }
  std::memset(secret, 0, sizeof secret);
  return hr;
}

HRESULT shuOpen(SnmpHandle* h, DWORD, DWORD) {
  if (!Valid(h)) return E_FAIL;
  BSTR address = nullptr, community = nullptr;
  HRESULT hr = shuGetIPAddress(h->printerName, &address);
  if (SUCCEEDED(hr)) hr = shuGetCommunity(h->printerName, &community);
  if (SUCCEEDED(hr)) hr = shuMgrOpen(h, address, community);
  // Only a failed GET brings up the message; when the address, the community or the session cannot
  // be had, the function fails without one. After a failed GET the session stays in the handle
  // until it is closed, reopened or destroyed.
  if (SUCCEEDED(hr)) {
    VARIANT request, answer;
    VariantInit(&request);
    VariantInit(&answer);
    request.vt = VT_BSTR;
    request.bstrVal = SysAllocString(kSysDescr);
    hr = request.bstrVal ? shuGetRequest(request, &answer, h) : E_FAIL;
    VariantClear(&request);
    VariantClear(&answer);
    if (FAILED(hr)) ShowMessage(h, SHU_MSG_NO_DEVICE_CAPTION, SHU_MSG_NO_DEVICE);
  }
  SysFreeString(address);
  SysFreeString(community);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// The request remains the caller's to clear. The result is initialised without being freed, so it
// must not own anything on entry; on failure it holds an error text or stays empty.
HRESULT shuGetRequest(VARIANT request, VARIANT* result, SnmpHandle* h) {
  if (!Valid(h) || !result) return E_FAIL;
  VariantInit(result);
  // The OID texts: one BSTR, or the elements of a one-dimensional array.
  const bool isArray = request.vt == (VT_ARRAY | VT_BSTR);
  if (!isArray && request.vt != VT_BSTR) return E_FAIL;
  LONG lower = 0, upper = -1;
  if (isArray) {
    if (!request.parray || SafeArrayGetDim(request.parray) != 1 ||
        FAILED(SafeArrayGetLBound(request.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(request.parray, 1, &upper)))
      return E_FAIL;
  }
  // Bounds 5 to 7 give 3 elements, and an empty array with bounds 0 and -1 gives 0, which is
  // refused below. The 64-bit type keeps the difference of two LONG bounds from overflowing.
  const LONGLONG count = isArray ? LONGLONG(upper) - lower + 1 : 1;
  if (count < 1) {
    SetText(result, u"Error: Array size less than 1");
    return E_FAIL;
  }
  SAFEARRAY* answers = nullptr;
  if (isArray) {
    answers = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(count));
    if (!answers) return E_FAIL;
    // The lock is held while the answers are written straight through pvData.
    SafeArrayLock(answers);
  }
  // Every exit after the array exists must pass through here. The array has to be unlocked before
  // SafeArrayDestroy will free it, and destroying it also frees the texts already stored. On
  // success it moves into the result, which then owns it.
  auto finish = [&](HRESULT hr) {
    if (answers) {
      SafeArrayUnlock(answers);
      if (SUCCEEDED(hr)) {
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = answers;
      } else {
        SafeArrayDestroy(answers);
      }
    }
    return hr;
  };

  SnmpVarBindList list{};
  list.list = static_cast<SnmpVarBind*>(SnmpUtilMemReAlloc(nullptr, UINT(count * sizeof(SnmpVarBind))));
  if (!list.list) {
    SetText(result, u"Error: Error allocating OID");
    return finish(E_FAIL);
  }
  list.len = UINT(count);
  for (LONGLONG i = 0; i < count; ++i) {
    BSTR text = request.bstrVal;
    if (isArray) {
      // Positions count from 0 but the array from its own lower bound, so with bounds 5 to 7
      // position 2 is index 7.
      LONG index = LONG(lower + i);
      BSTR* element = nullptr;
      SafeArrayPtrOfIndex(request.parray, &index, reinterpret_cast<void**>(&element));
      text = element ? *element : nullptr;
    }
    char oidText[kOidBytes];
    SnmpVarBind& binding = list.list[i];
    // A text that is not an OID leaves the name empty, which the request refuses.
    if (ToAnsi(text, oidText, kOidBytes)) SnmpMgrStrToOid(oidText, &binding.name);
    // A GET carries empty values; the agent's reply fills them in.
    binding.value.asnType = ASN_NULL;
  }

  HRESULT hr = S_OK;
  AsnInteger status = 0, index = 0;
  if (!SnmpMgrRequest(h->session, SNMP_PDU_GET, &list, &status, &index)) {
    SetText(result, u"Error: SnmpMgrRequest could not carry out desired option");
    hr = E_FAIL;
  } else if (status > 0) {
    SetText(result, u"Error: Error with Agent Process");
    hr = E_FAIL;
  } else {
    BOOL all = TRUE;
    for (UINT i = 0; i < list.len; ++i) {
      BOOL ok = TRUE;
      BSTR text = shuValueToVariant(&list.list[i], &ok);
      if (!ok) all = FALSE;
      if (!isArray) {
        result->vt = VT_BSTR;
        result->bstrVal = text;
      } else {
        VARIANT* element = static_cast<VARIANT*>(answers->pvData) + i;
        element->vt = VT_BSTR;
        element->bstrVal = text;
      }
    }
    // One unreadable value fails the whole request. For a single OID the text stored above is
    // freed by SetText; for an array the texts go with the array in finish.
    if (!all) {
      SetText(result, u"Error: Error in _getAsnValue");
      hr = E_FAIL;
    }
  }
  SnmpUtilVarBindListFree(&list);
  return finish(hr);
}

// Reads the colour first and the level only for a known colour, so *level is untouched when the
// colour fails. When only the level is refused, *colour already holds its code.
HRESULT shuGetSupplyInfo(int row, DWORD* colour, LONG* level, SnmpHandle* h) {
  if (!Valid(h) || !colour || !level) return E_FAIL;
  // GETs one column of the row; the answer as a number (0 when it is not one).
  auto read = [&](int column, LONG* value) {
    WCHAR oid[96];
    // With the default enterprise number, column 4 of row 2 is
    // .1.3.6.1.4.1.32473.3.2.1.2.24.1.1.4.2.
    utlSprintfW(oid, 96, u".1.3.6.1.4.1.%u.3.2.1.2.24.1.1.%d.%d", SHU_ENTERPRISE, column, row);
    VARIANT request, answer;
    VariantInit(&request);
    VariantInit(&answer);
    request.vt = VT_BSTR;
    request.bstrVal = SysAllocString(oid);
    HRESULT hr = request.bstrVal ? shuGetRequest(request, &answer, h) : E_FAIL;
    *value = 0;
    if (SUCCEEDED(hr) && answer.vt == VT_BSTR &&
        FAILED(VarI4FromStr(answer.bstrVal, LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, value)))
      *value = 0;
    VariantClear(&request);
    VariantClear(&answer);
    return hr;
  };
  LONG value = 0;
  if (FAILED(read(4, &value))) return E_FAIL;
  *colour = SHU_UNKNOWN_COLOUR;
  // An answer of 10 becomes SHU_CYAN, which is 3. The 0 that stands for a text without a number
  // matches no entry, so it ends as an unknown colour.
  for (const ColourCode& c : kColours)
    if (c.agent == value) *colour = c.code;
  if (*colour == SHU_UNKNOWN_COLOUR) return E_FAIL;
  if (FAILED(read(5, &value))) return E_FAIL;
  if (!LevelKept(value)) {
    *level = SHU_NO_LEVEL;
    return E_FAIL;
  }
  *level = value;
  return S_OK;
}

// The caller owns the returned BSTR even when *success is cleared, since an address of the wrong
// length still yields an empty text. Types without a case of their own also give an empty text,
// but count as success.
BSTR shuValueToVariant(const SnmpVarBind* binding, BOOL* success) {
  if (success) *success = TRUE;
  if (!binding) {
    if (success) *success = FALSE;
    return nullptr;
  }
  const AsnAny& v = binding->value;
  char text[kValueBytes] = {};
  bool ok = true;
  switch (v.asnType) {
    case ASN_INTEGER:
    case ASN_TIMETICKS:
      // Signed output lets a level of -3 arrive as "-3", which shuGetSupplyInfo reads back as a
      // number.
      utlSprintfA(text, kValueBytes, "%d", int(v.asnValue.number));
      break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
      utlSprintfA(text, kValueBytes, "%u", unsigned(v.asnValue.unsigned32));
      break;
    case ASN_IPADDRESS: {
      // Four bytes exactly; anything else is no address.
      const AsnOctetString& a = v.asnValue.address;
      if (a.length == 4 && a.stream)
        utlSprintfA(text, kValueBytes, "%u.%u.%u.%u", a.stream[0], a.stream[1], a.stream[2], a.stream[3]);
      else
        ok = false;
      break;
    }
    case ASN_OCTETSTRING: {
      const AsnOctetString& s = v.asnValue.string;
      if (s.length && s.stream) {
        // The first byte decides for the whole string: the bytes 00 1A 2B become "001a2b", while a
        // string starting with a letter is taken as characters.
        const bool hex = s.stream[0] < 0x10;
        for (UINT i = 0; i < s.length; ++i) AppendPiece(text, hex ? "%02x" : "%hc", s.stream[i]);
      }
      break;
    }
    case ASN_OBJECTIDENTIFIER: {
      const AsnObjectIdentifier& o = v.asnValue.object;
      // Each number brings its own dot, so 1, 3, 6 becomes ".1.3.6", the leading-dot form the
      // requests here use.
      for (UINT i = 0; o.ids && i < o.idLength; ++i) AppendPiece(text, ".%u", o.ids[i]);
      break;
    }
    case ASN_OPAQUE: {
      const AsnOctetString& s = v.asnValue.arbitrary;
      for (UINT i = 0; s.stream && i < s.length; ++i) AppendPiece(text, "%02X ", s.stream[i]);
      break;
    }
    default:
      break;
  }
  BSTR out = FromAnsi(ok ? text : "");
  if (!out || !ok) {
    if (success) *success = FALSE;
  }
  return out;
}

// On failure *bstr is unchanged and still the caller's. The old string is freed only after both
// copies, so the text may even point into it.
HRESULT shuBstrAppend(BSTR* bstr, const WCHAR* text) {
  if (!bstr) return E_FAIL;
  const UINT have = SysStringLen(*bstr), add = text ? UINT(lstrlenW(text)) : 0;
  BSTR joined = SysAllocStringLen(nullptr, have + add);
  if (!joined) return E_FAIL;
  if (have) std::memcpy(joined, *bstr, have * sizeof(WCHAR));
  if (add) std::memcpy(joined + have, text, add * sizeof(WCHAR));
  SysFreeString(*bstr);
  *bstr = joined;
  return S_OK;
}
