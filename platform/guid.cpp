/*
 * Converts GUIDs to and from their braced hexadecimal text and generates random ones. Both string
 * readers share one strict parser and differ only in the error code for malformed text. The parser
 * fills a local value and copies it out only on full success, so a failed call leaves the caller's
 * GUID unchanged. Generation draws from one process-wide engine behind a mutex.
 */
#include "platform/guid.h"

#include <random>
#include <mutex>

namespace {

int HexValue(WCHAR c) {
  return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
}

bool ReadHex(LPCWSTR s, int digits, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(s[i]);
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  *out = v;
  return true;
}

bool Parse(LPCWSTR s, GUID* g) {
  if (!s) return false;
  if (s[0] != u'{') return false;
  // Finds an early terminator first, so the fixed-position reads below stay inside a short string.
  for (int i = 1; i < 37; ++i)
    if (s[i] == 0) return false;
  if (s[37] != u'}' || s[38] != 0) return false;
  // Past the brace, the groups start at offsets 0, 9, 14, 19 and 24.
  ++s;
  if (s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return false;
  uint32_t v;
  GUID r{};
  if (!ReadHex(s, 8, &v)) return false;
  r.Data1 = v;
  if (!ReadHex(s + 9, 4, &v)) return false;
  r.Data2 = WORD(v);
  if (!ReadHex(s + 14, 4, &v)) return false;
  r.Data3 = WORD(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(s + 19 + 2 * i, 2, &v)) return false;
    r.Data4[i] = BYTE(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(s + 24 + 2 * i, 2, &v)) return false;
    r.Data4[2 + i] = BYTE(v);
  }
  *g = r;
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID g, LPWSTR text, int cchMax) {
  if (!text || cchMax < 39) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  // Writes the highest digit first and keeps leading zeros: 0x1A with 4 digits gives 001A.
  auto put = [&](uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) text[n++] = WCHAR(kHex[(v >> (4 * i)) & 0xF]);
  };
  text[n++] = u'{';
  put(g.Data1, 8);
  text[n++] = u'-';
  put(g.Data2, 4);
  text[n++] = u'-';
  put(g.Data3, 4);
  text[n++] = u'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  text[n++] = u'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  text[n++] = u'}';
  text[n++] = 0;
  return n;
}

HRESULT CLSIDFromString(LPCWSTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  return Parse(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCWSTR text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  return Parse(text, iid) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* g) {
  if (!g) return E_INVALIDARG;
  static std::mutex lock;
  static std::mt19937_64 engine{std::random_device{}()};
  uint64_t a, b;
  {
    std::lock_guard<std::mutex> hold(lock);
    a = engine();
    b = engine();
  }
  g->Data1 = DWORD(a);
  g->Data2 = WORD(a >> 32);
  // Forces the version digit to 4.
  g->Data3 = WORD(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g->Data4[i] = BYTE(b >> (8 * i));
  // Forces the top two bits to 10, the standard variant: 0xFF becomes 0xBF.
  g->Data4[0] = BYTE((g->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}
