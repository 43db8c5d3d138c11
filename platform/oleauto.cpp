/*
 * Allocates, joins, compares and converts BSTRs, and clears or copies the VARIANTs that may own
 * them. New strings come from AllocBytes, which stores the byte count in front of the characters;
 * the length functions read it back, and SysFreeString steps over it to reach the malloc block. A
 * BSTR passed in must therefore be null or start where AllocBytes put it.
 */
#include "platform/oleauto.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

// Layout of a BSTR block: 4-byte byte count, the characters, two zero bytes.
BSTR AllocBytes(const void* data, UINT bytes) {
  if (bytes > 0xFFFFFFF0u) return nullptr;
  // Four zero bytes end the block, so even an odd byte count is followed by a whole zero
  // character: after 3 bytes, the character at bytes 4 and 5 is zero.
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + size_t(bytes) + sizeof(OLECHAR) + 2));
  if (!block) return nullptr;
  uint32_t count = bytes;
  std::memcpy(block, &count, sizeof count);
  char* chars = block + sizeof(uint32_t);
  if (data)
    std::memcpy(chars, data, bytes);
  else
    std::memset(chars, 0, bytes);
  std::memset(chars + bytes, 0, sizeof(OLECHAR) + 2);
  return reinterpret_cast<BSTR>(chars);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  if (chars > 0x7FFFFFF0u) return nullptr;
  return AllocBytes(text, chars * UINT(sizeof(OLECHAR)));
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, UINT(lstrlenW(text)));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT count) { return AllocBytes(bytes, count); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t count;
  std::memcpy(&count, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof count);
  return count;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT chars) {
  if (!target) return FALSE;
  // Made before the old string is freed, so text may point into *target, and a failure leaves
  // *target as it was.
  BSTR fresh = SysAllocStringLen(text, chars);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* target, LPCOLESTR text) {
  return SysReAllocStringLen(target, text, text ? UINT(lstrlenW(text)) : 0);
}

HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result) {
  if (!result) return E_INVALIDARG;
  UINT a = SysStringByteLen(left), b = SysStringByteLen(right);
  // Tests the sum without computing it, as a + b could wrap to a size the copies below would
  // overrun.
  if (a > 0xFFFFFFF0u - b) return E_OUTOFMEMORY;
  BSTR out = AllocBytes(nullptr, a + b);
  if (!out) return E_OUTOFMEMORY;
  if (a) std::memcpy(out, left, a);
  if (b) std::memcpy(reinterpret_cast<char*>(out) + a, right, b);
  *result = out;
  return S_OK;
}

HRESULT VarBstrFromUI4(ULONG value, LCID, ULONG, BSTR* result) {
  if (!result) return E_INVALIDARG;
  OLECHAR digits[12];
  // Digits are written from the back: 507 puts 7, 0 and 5 at indexes 10, 9 and 8. The do loop
  // gives 0 its one digit.
  int at = 11;
  digits[at] = 0;
  do {
    digits[--at] = OLECHAR(u'0' + value % 10);
    value /= 10;
  } while (value);
  *result = SysAllocString(digits + at);
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) {
  UINT a = SysStringLen(left), b = SysStringLen(right);
  for (UINT i = 0; i < a && i < b; ++i) {
    OLECHAR x[2] = {left[i], 0}, y[2] = {right[i], 0};
    int d = (flags & NORM_IGNORECASE) ? lstrcmpiW(x, y) : (x[0] < y[0] ? -1 : x[0] > y[0]);
    if (d) return d < 0 ? VARCMP_LT : VARCMP_GT;
  }
  return a < b ? VARCMP_LT : a > b ? VARCMP_GT : VARCMP_EQ;
}

void VariantInit(VARIANTARG* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  // VT_ARRAY | VT_UI1 (0x2011) is an owned array; with VT_BYREF added (0x6011) the pointer is
  // borrowed and nothing is freed.
  if ((v->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
    HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;
    v->parray = nullptr;
  } else if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        v->bstrVal = nullptr;
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        v->punkVal = nullptr;
        break;
      default:
        break;
    }
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  // The duplicate is complete before dst is cleared: a failed allocation leaves dst unchanged, and
  // an object held by both sides gains its reference before losing one.
  VARIANT copy = *src;
  if ((src->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
    HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

HRESULT VarI4FromStr(LPCOLESTR text, LCID, ULONG, LONG* result) {
  if (!text || !result) return E_INVALIDARG;
  const OLECHAR* p = text;
  auto blank = [](OLECHAR c) { return c == u' ' || c == u'\t'; };
  while (blank(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  LONGLONG whole = 0;
  bool digits = false, overflow = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    digits = true;
    whole = whole * 10 + (*p - u'0');
    // Holding the value at 2147483648 keeps long digit runs from overflowing LONGLONG; the flag is
    // needed because the held value, negated, would pass as the valid minimum.
    if (whole > 0x80000000LL) overflow = true, whole = 0x80000000LL;
  }
  // A fraction rounds half to even: its first digit and whether any other is not 0.
  int first = -1;
  bool rest = false;
  if (*p == u'.') {
    ++p;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
      digits = true;
      if (first < 0) first = *p - u'0';
      else if (*p != u'0') rest = true;
    }
  }
  while (blank(*p)) ++p;
  if (!digits || *p) return DISP_E_TYPEMISMATCH;
  // Rounds the magnitude, before the sign: 2.5 gives 2, 3.5 gives 4, 2.51 gives 3 and -3.5 gives
  // -4.
  if (first > 5 || (first == 5 && (rest || (whole & 1)))) ++whole;
  if (negative) whole = -whole;
  // Tested after rounding, which can leave the range: 2147483647.5 becomes 2147483648 and fails,
  // while -2147483648.5 rounds to the even minimum and fits.
  if (overflow || whole > 0x7FFFFFFFLL || whole < -0x80000000LL) return DISP_E_OVERFLOW;
  *result = LONG(whole);
  return S_OK;
}
