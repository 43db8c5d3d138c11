// The print-ticket item store as the filters share it: the record layout and
// the store's operations in their slot order. keshticket builds the store;
// keshturn and keshoutput find it in the pipeline property bag and use it only
// through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/oleauto.h"
#include "platform/wintypes.h"

// Scopes.
enum : LONG {
  PT_SCOPE_ALLPAGES = -4,  // RemoveScope only: every page record
  PT_SCOPE_USER = -3,      // the per-user print ticket
  PT_SCOPE_JOB = -2,
  PT_SCOPE_DOCUMENT = -1,
  PT_SCOPE_ANYPAGE = 0,    // GetItem: any page; RemoveScope: every record
};

// Namespace kinds of a record's keyword and of a value text.
enum : BYTE { PskNs = 1, PrivateNs = 2, AnyNs = 3 };

// Value types.
enum : BYTE {
  PT_VALUE_NONE = 0,  // pending
  PT_VALUE_ID = 1,
  PT_VALUE_STRING = 2,
  PT_VALUE_INTEGER = 4,
  PT_VALUE_KEYWORD = 9,
};

struct PtStoreValue {
  BYTE kind;
  BYTE type;
  uintptr_t length;  // texts: the buffer's size with the terminator; 0 for value ids
  uintptr_t value;   // type 1: option value id; type 4: 32-bit integer; 2 and 9: the text
};
static_assert(sizeof(PtStoreValue) == 24);
static_assert(offsetof(PtStoreValue, type) == 1 && offsetof(PtStoreValue, length) == 8);
static_assert(offsetof(PtStoreValue, value) == 16);

struct PtStoreItem {
  LONG scope;
  BYTE kind;
  DWORD itemId;
  char* keyword;
  uint64_t keywordSize;
  DWORD resolved;
  PtStoreValue value;
};
static_assert(sizeof(PtStoreItem) == 64);
static_assert(offsetof(PtStoreItem, kind) == 4 && offsetof(PtStoreItem, itemId) == 8);
static_assert(offsetof(PtStoreItem, keyword) == 16 && offsetof(PtStoreItem, keywordSize) == 24);
static_assert(offsetof(PtStoreItem, resolved) == 32 && offsetof(PtStoreItem, value) == 40);

class CPropertyMan {
 public:
  // Frees the list only; records are freed by RemoveScope.
  virtual ~CPropertyMan() = default;
  virtual HRESULT RemoveScope(LONG scope) = 0;
  virtual HRESULT AddFeature(LONG scope, const char* keyword, size_t size) = 0;
  virtual HRESULT SetPendingValue(const PtStoreValue* value) = 0;
  // The value part of the record, valid until its scope is removed; null when none.
  virtual PtStoreValue* GetItem(LONG scope, BYTE kind, DWORD itemId, BOOL fallback) = 0;
  // 10 colour with RGB colour type, 11 colour with CMYK colour type, 12 monochrome.
  virtual DWORD GetColorTypeCode() = 0;
  virtual LONG GetJobCount() = 0;
};

// The property under which keshticket publishes its store: a VT_EMPTY value
// whose data word carries the store (0: none).
inline constexpr WCHAR PT_STORE_PROPERTY[] = u"Derno_EnumPrintTicket";

inline void ptStoreToVariant(CPropertyMan* store, VARIANT* v) {
  v->vt = VT_EMPTY;
  v->ullVal = (ULONGLONG)(uintptr_t)store;
}

inline CPropertyMan* ptStoreFromVariant(const VARIANT& v) {
  return reinterpret_cast<CPropertyMan*>((uintptr_t)v.ullVal);
}
