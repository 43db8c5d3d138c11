// GUIDs (class, interface and property identities) and their registry string form.
#pragma once

#include "platform/wintypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
inline BOOL InlineIsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace kesh_detail {
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr uint32_t HexField(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) throw "bad GUID literal";  // compile-time error in a constant expression
    v = v * 16 + uint32_t(d);
  }
  return v;
}
}  // namespace kesh_detail

// A GUID from "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces optional), at compile time.
constexpr GUID KeshGuid(const char* s) {
  if (s[0] == '{') ++s;
  GUID g{};
  g.Data1 = kesh_detail::HexField(s, 8);
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
  g.Data2 = WORD(kesh_detail::HexField(s + 9, 4));
  g.Data3 = WORD(kesh_detail::HexField(s + 14, 4));
  g.Data4[0] = BYTE(kesh_detail::HexField(s + 19, 2));
  g.Data4[1] = BYTE(kesh_detail::HexField(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = BYTE(kesh_detail::HexField(s + 24 + 2 * i, 2));
  return g;
}

// Interface identity of a type: KESH_INTERFACE_IID(IFoo, "...") after the declaration
// (in the interface's own namespace) declares IID_IFoo and lets templates find it
// with KeshIidOf<IFoo>(). Every interface that is asked for by type needs its own.
#define KESH_INTERFACE_IID(Interface, text)                \
  inline constexpr GUID IID_##Interface = KeshGuid(text); \
  constexpr const GUID& KeshIidLookup(Interface*) { return IID_##Interface; }
template <class T>
constexpr const GUID& KeshIidOf() {
  return KeshIidLookup(static_cast<T*>(nullptr));
}

// Upper case, in braces, 38 characters plus the terminator. Returns the characters
// written including the terminator, or 0 when `cchMax` is below 39.
int StringFromGUID2(REFGUID guid, LPWSTR text, int cchMax);
// Accepts the braced form in either case; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCWSTR text, LPCLSID clsid);
// Same parse; E_INVALIDARG for a malformed text.
HRESULT IIDFromString(LPCWSTR text, IID* iid);
// A new random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);
