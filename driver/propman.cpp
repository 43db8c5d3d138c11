// The print-ticket item store of keshticket.
#include <cstring>
#include <new>

#include "driver/plat.h"
#include "driver/psc.h"
#include "driver/ptstore.h"
#include "driver/utl.h"

#define UTL_MODULE "propman"

namespace {

bool inItemRange(DWORD id) { return id >= 11 && id <= 376; }
bool inValueRange(uintptr_t id) { return id >= 11 && id <= 1441; }

// Readers on other threads look at a record's value while this thread resolves
// it: the type byte is written last and read first.
void publishType(PtStoreValue* v, BYTE type) { __atomic_store_n(&v->type, type, __ATOMIC_RELEASE); }
BYTE typeOf(const PtStoreValue* v) { return __atomic_load_n(&v->type, __ATOMIC_ACQUIRE); }

// Copies at most size - 1 characters; the zero-filled block supplies the terminator. Size 4 with
// "abcdef" gives "abc", and size 0 gives an empty text in one byte. The caller frees the copy with
// GlobalFree.
char* copyText(const char* text, size_t size) {
  char* copy = static_cast<char*>(GlobalAlloc(GPTR, size ? size : 1));
  if (!copy) return nullptr;
  if (text && size > 1) {
    size_t length = strnlen(text, size - 1);
    std::memcpy(copy, text, length);
  }
  return copy;
}

// The store is one list of records in the order they were added. AddFeature appends records
// without a value, SetPendingValue then fills those still waiting, and the getters search from the
// front, so the order of records decides which one wins.
class CPropertyManImpl final : public CPropertyMan {
 public:
  CPropertyManImpl() {
    CRITICAL_SECTION* lock = new (std::nothrow) CRITICAL_SECTION;
    if (lock) {
      InitializeCriticalSection(lock);
      m_list.AttachLock(lock);
    } else {
      // GetAt writes the cache even for a plain read, so without a lock the cache is switched off
      // to keep reads from changing shared state.
      m_list.SetCacheOn(false);
    }
  }
  bool IsValid() const { return m_list.IsValid(); }

  HRESULT RemoveScope(LONG scope) override;
  HRESULT AddFeature(LONG scope, const char* keyword, size_t size) override;
  HRESULT SetPendingValue(const PtStoreValue* value) override;
  PtStoreValue* GetItem(LONG scope, BYTE kind, DWORD itemId, BOOL fallback) override;
  DWORD GetColorTypeCode() override;
  LONG GetJobCount() override;
  bool Append(PtStoreItem* item) { return m_list.Add(item); }

 private:
  PtStoreItem* At(LONG i) { return static_cast<PtStoreItem*>(m_list.GetAt(i)); }
  CItemList m_list;
};

// Frees a record that is not, or no longer, in the list. The value is freed as a pointer only for
// a text type with a non-zero length; for other types it may be a plain number.
void freeRecord(PtStoreItem* item) {
  if (item->keyword) GlobalFree(item->keyword);
  BYTE type = item->value.type;
  if ((type == PT_VALUE_STRING || type == PT_VALUE_KEYWORD) && item->value.length != 0 && item->value.value)
    GlobalFree((void*)item->value.value);
  GlobalFree(item);
}

// Chooses the records RemoveScope deletes. Asking for 2 selects scope 2 alone, while
// PT_SCOPE_ALLPAGES selects 1, 2, 3 and so on.
bool scopeSelected(LONG asked, LONG scope) {
  switch (asked) {
    case PT_SCOPE_JOB:
    case PT_SCOPE_DOCUMENT:
    case PT_SCOPE_USER:
      return scope == asked;
    case PT_SCOPE_ALLPAGES:
      return scope >= 1;
    default:
      if (asked >= 1) return scope == asked;
      return true;  // 0 and anything below -4
  }
}

HRESULT CPropertyManImpl::RemoveScope(LONG scope) {
  // Walks backwards, so a removal shifts only indexes already visited. Each record is unlinked
  // before it is freed, so the list holds no dangling pointer.
  for (LONG i = m_list.GetCount() - 1; i >= 0; --i) {
    PtStoreItem* item = At(i);
    if (!item || !scopeSelected(scope, item->scope)) continue;
    m_list.RemoveAt(i);
    freeRecord(item);
  }
  return S_OK;
}

// Adds one waiting record for each item id the keyword maps to, each with its own copy of the
// keyword. Fails when no id lies in 11 to 376.
HRESULT CPropertyManImpl::AddFeature(LONG scope, const char* keyword, size_t size) {
  if (scope < PT_SCOPE_USER || !keyword || size == 0) {
    UTL_ERR("invalid input parameter(%d)(%d)[%p]\n", (int)scope, (int)size, (const void*)keyword);
    return E_FAIL;
  }
  CItemList* ids = new (std::nothrow) CItemList();
  if (!ids || !ids->IsValid()) {
    delete ids;
    UTL_ERR("failed to create instance\n");
    return E_FAIL;
  }
  int kind = 0;
  HRESULT hr = pscGetFeatureIds(keyword, size, ids);
  size_t length = strnlen(keyword, size);
  // The keyword gave no id as written, so the part the splitter returns is looked up instead. The
  // first split call only asks for the size and the kind, the second fills the buffer.
  if (ids->GetCount() == 0 && length > 0 && std::memchr(keyword, ':', length)) {
    size_t needed = 0;
    ptSplitKeyword(keyword, size, nullptr, 0, &needed, &kind);
    char* name = static_cast<char*>(GlobalAlloc(GPTR, needed));
    if (!name) {
      UTL_ERR("failed memory allocation\n");
      delete ids;
      return E_FAIL;
    }
    if (SUCCEEDED(ptSplitKeyword(keyword, size, name, needed, &needed, &kind)))
      hr = pscGetFeatureIds(name, needed, ids);
    GlobalFree(name);
  }
  (void)hr;
  bool any = false;
  HRESULT result = S_OK;
  // Drains the list to the end even after a failure, because each id cell is a separate block that
  // must be freed. Records added before the failure stay in the store.
  while (void* cell = ids->GetAt(0)) {
    ids->RemoveAt(0);
    DWORD id = *static_cast<DWORD*>(cell);
    GlobalFree(cell);
    if (result != S_OK || !inItemRange(id)) continue;
    any = true;
    PtStoreItem* item = static_cast<PtStoreItem*>(GlobalAlloc(GPTR, sizeof(PtStoreItem)));
    char* copy = item ? copyText(keyword, size) : nullptr;
    if (!item || !copy) {
      if (item) GlobalFree(item);
      UTL_ERR("failed memory allocation\n");
      result = E_FAIL;
      continue;
    }
    item->scope = scope;
    // The kind is still 0 when the keyword matched without a split; that becomes AnyNs.
    item->kind = (kind >= 1 && kind <= 3) ? (BYTE)kind : (BYTE)AnyNs;
    item->itemId = id;
    item->resolved = 0;
    item->keyword = copy;
    item->keywordSize = size;
    // Linked only once complete, so another thread cannot find a half-filled record.
    if (!m_list.Add(item)) {
      freeRecord(item);
      UTL_ERR("failed memory allocation\n");
      result = E_FAIL;
    }
  }
  delete ids;
  if (result != S_OK) return result;
  return any ? S_OK : E_FAIL;
}

// The option value id of a keyword for an item: as written (kind 3), else
// behind its first colon (the split's kind). 0 when not found.
DWORD resolveOption(DWORD itemId, const char* text, size_t size, BYTE* kind, HRESULT* failure) {
  DWORD valueId = 0;
  if (SUCCEEDED(pscGetOptionValueId(itemId, text, size, &valueId))) {
    *kind = AnyNs;
    return valueId;
  }
  size_t length = strnlen(text, size);
  if (!std::memchr(text, ':', length)) return 0;
  size_t needed = 0;
  int splitKind = 0;
  ptSplitKeyword(text, size, nullptr, 0, &needed, &splitKind);
  char* name = static_cast<char*>(GlobalAlloc(GPTR, needed));
  if (!name) {
    UTL_ERR("failed memory allocation\n");
    *failure = E_FAIL;
    // A failed allocation is reported through failure, so that the caller can tell it from a 0
    // that means no such option.
    return 0;
  }
  valueId = 0;
  if (FAILED(ptSplitKeyword(text, size, name, needed, &needed, &splitKind)) ||
      FAILED(pscGetOptionValueId(itemId, name, needed, &valueId)))
    valueId = 0;
  GlobalFree(name);
  *kind = (BYTE)splitKind;
  return valueId;
}

// Gives one value to every record still waiting. If AddFeature made two records for a keyword,
// both get the next value, each with its own copy of a text. With nothing waiting it succeeds and
// changes nothing.
HRESULT CPropertyManImpl::SetPendingValue(const PtStoreValue* value) {
  if (!value) {
    UTL_ERR(" invalid input pointer\n");
    return E_FAIL;
  }
  LONG count = m_list.GetCount();
  for (LONG i = 0; i < count; ++i) {
    PtStoreItem* item = At(i);
    if (!item || item->resolved) continue;
    PtStoreValue* v = &item->value;
    BYTE type = value->type;
    if (type != PT_VALUE_STRING && type != PT_VALUE_KEYWORD) {
      // Stored as given; nothing the value may refer to is copied.
      v->kind = value->kind;
      v->length = value->length;
      v->value = value->value;
      item->resolved = 1;
      publishType(v, type);
      continue;
    }
    const char* text = reinterpret_cast<const char*>(value->value);
    char* copy = text ? copyText(text, value->length) : nullptr;
    if (!copy) {
      UTL_ERR(" Failed memory allocation..\n");
      // The record counts as resolved, so the next value does not land in it, and its zero length
      // keeps freeRecord from freeing a value.
      v->kind = value->kind;
      v->length = 0;
      v->value = 0;
      item->resolved = 1;
      publishType(v, type);
      return E_FAIL;
    }
    // Matches copyText, which allocates at least one byte.
    size_t size = value->length ? value->length : 1;
    size_t needed = 0;
    int splitKind = 0;
    ptSplitKeyword(copy, size, nullptr, 0, &needed, &splitKind);
    BYTE textKind = splitKind == 0 ? (BYTE)AnyNs : (BYTE)splitKind;
    if (type == PT_VALUE_KEYWORD) {
      // The final value is worked out before a reader can see it.
      BYTE idKind = AnyNs;
      HRESULT failure = S_OK;
      DWORD valueId = resolveOption(item->itemId, copy, size, &idKind, &failure);
      if (failure != S_OK) {
        // The record is not marked resolved here, so it and the ones after it still wait for a
        // value.
        GlobalFree(copy);
        return failure;
      }
      // The id replaces the text: option 122 is stored as value 122 with length 0 and type
      // PT_VALUE_ID, so freeRecord does not take the number for a pointer.
      if (inValueRange(valueId)) {
        GlobalFree(copy);
        v->kind = idKind;
        v->length = 0;
        v->value = valueId;
        item->resolved = 1;
        publishType(v, PT_VALUE_ID);
        continue;
      }
      // Not an option of this item: the record keeps the keyword, and the
      // records after it wait for the next value.
      v->kind = textKind;
      v->length = value->length;
      v->value = (uintptr_t)copy;
      item->resolved = 1;
      publishType(v, PT_VALUE_KEYWORD);
      return E_FAIL;
    }
    v->kind = textKind;
    v->length = value->length;
    v->value = (uintptr_t)copy;
    item->resolved = 1;
    publishType(v, PT_VALUE_STRING);
  }
  return S_OK;
}

// A document query also accepts job records, so whichever of the two was added first is found.
bool scopeMatches(LONG asked, LONG scope) {
  if (scope == asked) return true;
  if (asked == PT_SCOPE_DOCUMENT && scope == PT_SCOPE_JOB) return true;
  if (asked == PT_SCOPE_ANYPAGE && scope >= 1) return true;
  return false;
}

// Returns a pointer into the record itself, which is good only until RemoveScope deletes that
// record. AnyNs accepts records of every kind.
PtStoreValue* CPropertyManImpl::GetItem(LONG scope, BYTE kind, DWORD itemId, BOOL fallback) {
  if (kind < 1 || kind > 3 || scope < PT_SCOPE_USER || !inItemRange(itemId)) {
    UTL_ERR("invalid input parameter(%d)(%d)(%d)\n", (int)kind, (int)scope, (int)itemId);
    return nullptr;
  }
  LONG count = m_list.GetCount();
  for (LONG i = 0; i < count; ++i) {
    PtStoreItem* item = At(i);
    if (item && item->itemId == itemId && scopeMatches(scope, item->scope) && (kind == AnyNs || item->kind == kind))
      return &item->value;
  }
  if (!fallback) return nullptr;
  // Widens the search one step at a time: page 3, then document, job and user. No branch takes the
  // user scope, which ends the recursion.
  if (scope == PT_SCOPE_JOB) return GetItem(PT_SCOPE_USER, kind, itemId, fallback);
  if (scope == PT_SCOPE_DOCUMENT) return GetItem(PT_SCOPE_JOB, kind, itemId, fallback);
  if (scope >= 1) return GetItem(PT_SCOPE_DOCUMENT, kind, itemId, fallback);
  return nullptr;
}

// Works out the code in two passes: item 253 gives 10, 11 or 12, then item 329 may change a 10 or
// 11. Option 122 gives 11, for example, and a 329 record with option 624 turns that into 10.
DWORD CPropertyManImpl::GetColorTypeCode() {
  constexpr DWORD kColour = 253, kColourType = 329;
  DWORD code = 12;
  LONG count = m_list.GetCount();
  for (LONG i = 0; i < count; ++i) {
    PtStoreItem* item = At(i);
    if (!item || item->itemId != kColour || item->kind != PskNs) continue;
    if (item->scope != PT_SCOPE_JOB && item->scope != PT_SCOPE_USER) continue;
    if (typeOf(&item->value) == PT_VALUE_ID) {
      switch (item->value.value) {
        case 122: code = 11; break;
        case 123: case 363: case 377: code = 12; break;
        case 364: case 378: code = 10; break;
        default: break;
      }
    }
    // A job record ends the search, while a user record can still be overruled by a later one.
    // User option 364 followed by job option 122 gives 11.
    if (item->scope == PT_SCOPE_JOB) break;
  }
  // Item 329 has no say over 12, which is also the result when no item 253 record sets a code.
  if (code == 12) return code;
  for (LONG i = 0; i < count; ++i) {
    PtStoreItem* item = At(i);
    if (!item || item->itemId != kColourType || item->kind != PrivateNs) continue;
    if (item->scope != PT_SCOPE_JOB && item->scope != PT_SCOPE_USER) continue;
    if (typeOf(&item->value) == PT_VALUE_ID) {
      if (item->value.value == 624) return 10;
      if (item->value.value == 625) return 11;
    }
    // The first matching record decides, whether job or user scope; an unknown option leaves the
    // code alone.
    break;
  }
  return code;
}

// Returns the integer stored for item 171 at job scope, not a number of records; 0 when there is
// none. The low 32 bits are read as signed, so 0xFFFFFFFF gives -1.
LONG CPropertyManImpl::GetJobCount() {
  constexpr DWORD kPageCount = 171;
  LONG count = m_list.GetCount();
  for (LONG i = 0; i < count; ++i) {
    PtStoreItem* item = At(i);
    if (item && item->itemId == kPageCount && item->scope == PT_SCOPE_JOB && item->kind == PrivateNs &&
        typeOf(&item->value) == PT_VALUE_INTEGER)
      return (LONG)(int32_t)item->value.value;
  }
  return 0;
}

}  // namespace

CPropertyMan* ptCreateStore() {
  CPropertyManImpl* store = new (std::nothrow) CPropertyManImpl();
  // A list without its sentinels would refuse every record, so the caller gets null instead.
  if (store && !store->IsValid()) {
    delete store;
    store = nullptr;
  }
  return store;
}

// The store must come from ptCreateStore, as the cast is unchecked. On success the store holds the
// record, which must be a GlobalAlloc block because RemoveScope frees it that way; on failure it
// stays with the caller.
HRESULT ptStoreAppend(CPropertyMan* store, PtStoreItem* item) {
  if (!store || !item) return E_POINTER;
  return static_cast<CPropertyManImpl*>(store)->Append(item) ? S_OK : E_OUTOFMEMORY;
}
