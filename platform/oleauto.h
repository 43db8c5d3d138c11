// BSTR, VARIANT and SAFEARRAY.
//
// A BSTR points at UTF-16 characters preceded by a 4-byte byte count and followed
// by a terminator. A VARIANT is 24 bytes: the type at 0, the data word at 8.
// A SAFEARRAY keeps its element type beside it; arrays of VT_BSTR, VT_VARIANT
// and VT_UNKNOWN own their elements (freed with the array, copied with it).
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

constexpr HRESULT DISP_E_TYPEMISMATCH = (HRESULT)0x80020005u;
constexpr HRESULT DISP_E_OVERFLOW = (HRESULT)0x8002000Au;
constexpr HRESULT DISP_E_BADINDEX = (HRESULT)0x8002000Bu;
constexpr HRESULT DISP_E_ARRAYISLOCKED = (HRESULT)0x8002000Du;

// A 32-bit integer from text: blanks around it, an optional sign, decimal
// digits and optionally a fraction, rounded half to even. No group separators
// (the locale and flags are accepted and not looked at). DISP_E_TYPEMISMATCH
// for other text, DISP_E_OVERFLOW outside the range.
HRESULT VarI4FromStr(LPCOLESTR text, LCID locale, ULONG flags, LONG* result);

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

struct SAFEARRAY;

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
    SAFEARRAY* parray;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecord;
  };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, llVal) == 8);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_VARIANT = 0x0800;
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims bounds, the last index first
};
typedef SAFEARRAY* LPSAFEARRAY;

// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
// VT_R4, VT_R8, VT_I8, VT_UI8, VT_BOOL, VT_ERROR, VT_BSTR, VT_VARIANT,
// VT_UNKNOWN; elements start zeroed. Null for another type or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// DISP_E_ARRAYISLOCKED while locked; frees what the elements own.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);  // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Dimension `dim` counts from 1 (the first index of SafeArrayGetElement).
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// `indices` holds one index per dimension, the first dimension first.
// DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
// Copies in: a BSTR is duplicated from `value` (a BSTR), a VARIANT copied, an
// interface AddRef'd; the element's old contents are freed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// Copies out, duplicating what the element owns; the caller frees the copy.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

// Sets the type to VT_EMPTY; the data word is left as it is.
void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, interface reference, array) and sets VT_EMPTY. A
// VT_EMPTY variant keeps its data word: a reader may have been handed a pointer there.
HRESULT VariantClear(VARIANTARG* v);
// Clears the target, then copies: a BSTR or an array is duplicated, an interface AddRef'd,
// BYREF keeps the pointer, every other type (VT_EMPTY too) copies the data word.
HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
