// BSTR and VARIANT.
//
// A BSTR points at UTF-16 characters preceded by a 4-byte byte count and followed
// by a terminator. A VARIANT is 24 bytes: the type at 0, the data word at 8.
#pragma once

#include <cstddef>

#include "platform/com.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

BSTR SysAllocString(LPCOLESTR text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT count);
INT SysReAllocString(BSTR* target, LPCOLESTR text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT chars);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Joins two strings (null counts as empty) into a new BSTR.
HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result);

typedef DWORD LCID;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr ULONG LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr ULONG NORM_IGNORECASE = 0x00000001;
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
// The decimal text of the number (every locale writes unsigned integers alike;
// the locale and flags are accepted and not looked at).
HRESULT VarBstrFromUI4(ULONG value, LCID locale, ULONG flags, BSTR* result);
// Compares two strings over their whole lengths (null counts as empty),
// character by character, with NORM_IGNORECASE under lstrcmpiW's folding:
// VARCMP_LT, VARCMP_EQ or VARCMP_GT.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID locale, ULONG flags);

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE bVal;
    CHAR cVal;
    SHORT iVal;
    USHORT uiVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    BYTE* pbVal;
    void* byref;
    VARIANT* pvarVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecord;
  };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, llVal) == 8);

// Sets the type to VT_EMPTY; the data word is left as it is.
void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, interface reference) and sets VT_EMPTY. A
// VT_EMPTY variant keeps its data word: a reader may have been handed a pointer there.
HRESULT VariantClear(VARIANTARG* v);
// Clears the target, then copies: a BSTR is duplicated, an interface AddRef'd,
// BYREF keeps the pointer, every other type (VT_EMPTY too) copies the data word.
HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
