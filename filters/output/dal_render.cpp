// The render-side back end of the settings access: getters answer a few
// items from the print-ticket store at job scope; setters only check the id.
#include "filters/output/dal_render.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/ptstore.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// Copies the first four bytes out and compares them before treating the handle as a context. A
// non-null handle must therefore point to at least four readable bytes; another tag gives null.
DalRenderContext* RenderContext(DALHANDLE handle) {
  if (!handle) return nullptr;
  DWORD tag;
  std::memcpy(&tag, handle, sizeof tag);
  return tag == DAL_RENDER_TAG ? static_cast<DalRenderContext*>(handle) : nullptr;
}

// The slot numbers must match the order of DalRenderContext::sources, and StoreRead relies on the
// store being slot 2.
int SlotOf(DWORD kind) {
  switch (kind) {
    case DAL_RENDER_SOURCE_9: return 0;
    case DAL_RENDER_SOURCE_7: return 1;
    case DAL_RENDER_SOURCE_STORE: return 2;
    default: return -1;
  }
}

// Copies text of `length` bytes to a caller's buffer without a terminator.
HRESULT CopyText(DalValue* value, const char* text, size_t length) {
  // Set before the size test, so a call with no buffer or a short one still learns the length.
  // S_FALSE is a success code, so FAILED() does not catch that case.
  value->needed = length;
  if (!value->value || value->size < length) return S_FALSE;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(value->value)), text, length);
  return S_OK;
}

HRESULT StoreRead(DalRenderContext* context, DWORD id, DalValue* value) {
  CPropertyMan* store = static_cast<CPropertyMan*>(context->sources[2]);
  // A handle made from kind 7 or 9 has an empty store slot and ends here.
  if (!store) return E_POINTER;
  const bool isText = id == 40 || id == 41 || id == 42 || id == 43 || id == 132 || id == 44 || id == 168;
  // The id and requested type are settled before the store is touched: an unsupported pair answers
  // E_NOTIMPL, while a supported item that is absent or of another stored type answers S_FALSE.
  if (id == 38 || id == 39) {
    if (value->type != DAL_TYPE_OPTION) return E_NOTIMPL;
  } else if (isText) {
    if (value->type != DAL_TYPE_STRING) return E_NOTIMPL;
  } else {
    return E_NOTIMPL;
  }
  const PtStoreValue* item = store->GetItem(PT_SCOPE_JOB, AnyNs, id, TRUE);
  if (!item) return S_FALSE;
  if (id == 38 || id == 39) {
    if (item->type != PT_VALUE_ID && item->type != PT_VALUE_INTEGER) return S_FALSE;
    // Only the low 16 bits of the stored value are kept.
    value->value = static_cast<WORD>(item->value);
    return S_OK;
  }
  if (id == 44 && item->type == PT_VALUE_INTEGER) {
    char digits[16];
    // Item 44 may be stored as a number and is then answered as decimal text. The length includes
    // the terminator, unlike the string path below: 25 gives 3 bytes. The longest 32-bit value
    // needs 12, so the buffer suffices.
    const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(item->value));
    return CopyText(value, digits, static_cast<size_t>(n) + 1);
  }
  if (item->type != PT_VALUE_STRING && item->type != PT_VALUE_KEYWORD) return S_FALSE;
  const char* text = reinterpret_cast<const char*>(item->value);
  const size_t stored = text ? static_cast<size_t>(item->length) : 0;
  // The text ends at its first zero byte: "ab", a zero and "cd" stored with length 5 give 2.
  // Without a zero inside the stored length the text counts as empty.
  const void* zero = stored ? std::memchr(text, 0, stored) : nullptr;
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : 0;
  if (id != 168) return CopyText(value, text, length);
  // The printer name comes back as UTF-16, terminator included.
  const std::u16string wide = KeshWideFromUtf8(std::string_view(text ? text : "", length));
  // The length is in bytes: a two-letter name needs 6.
  return CopyText(value, reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(char16_t));
}

HRESULT GetValue(DALHANDLE handle, DWORD id, DalValue* value) {
  DalRenderContext* context = RenderContext(handle);
  if (!context) return E_FAIL;
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  // An item without types, a missing value and an unset type all answer E_FAIL, but only after the
  // id was found; an unknown id answers E_NOTIMPL first.
  if (item->types == 0 || !value || value->type == 0) return E_FAIL;
  switch (item->cls) {
    case DAL_CLASS_FEATURE:
      // Feature items need the core driver's helper, which this side has not.
      if (id == 306 && value->type == DAL_TYPE_CUSTOMSIZE) return E_NOTIMPL;
      // No feature item yields a value: a missing or empty keyword answers E_FAIL, a usable one
      // E_POINTER.
      if (!item->keyword || !item->keyword[0]) return E_FAIL;
      return E_POINTER;
    case DAL_CLASS_DEVMODE:
    case DAL_CLASS_PRIVATE:
    case DAL_CLASS_JOB:
    case DAL_CLASS_MODULE:
      if (id < DAL_ITEM_MIN || id > DAL_ITEM_MAX) return E_FAIL;
      return StoreRead(context, id, value);
    default:
      return E_FAIL;
  }
}

// Stores nothing and ignores the value. S_OK means only that the handle is a render handle and the
// item is known and has types.
HRESULT SetValue(DALHANDLE handle, DWORD id, DalValue*) {
  if (!RenderContext(handle)) return E_FAIL;
  const DalItemEntry* item = dalFindItem(id);
  const HRESULT hr = !item ? E_NOTIMPL : item->types ? S_OK : E_FAIL;
  if (FAILED(hr)) utlTraceErr("dal_brdg", __LINE__, "ERROR RENDER: dalSetValueItemID Error(%d)\r\n", static_cast<int>(id));
  return hr;
}

HRESULT Set(DALHANDLE handle, DWORD id, DWORD type) {
  DalValue v{};
  v.type = type;
  return SetValue(handle, id, &v);
}

// Traces every result but S_OK, so an item missing from the store leaves a trace too.
HRESULT Get(DALHANDLE handle, DWORD id, DalValue& v) {
  const HRESULT hr = GetValue(handle, id, &v);
  if (hr != S_OK) utlTraceErr("dal_brdg", __LINE__, "ERROR RENDER: dalGetValueItemID Error(%d)\r\n", static_cast<int>(id));
  return hr;
}

// These setters drop their argument and pass on only the type, so the outcome depends on the
// handle and the id alone.
HRESULT SetString(DALHANDLE h, DWORD id, const void*, DWORD) { return Set(h, id, DAL_TYPE_STRING); }
HRESULT SetLong(DALHANDLE h, DWORD id, LONG) { return Set(h, id, DAL_TYPE_LONG); }
HRESULT SetShort(DALHANDLE h, DWORD id, WORD) { return Set(h, id, DAL_TYPE_SHORT); }
HRESULT SetOn(DALHANDLE h, DWORD id) { return Set(h, id, DAL_TYPE_ONOFF); }
HRESULT SetOff(DALHANDLE h, DWORD id) { return Set(h, id, DAL_TYPE_ONOFF); }
HRESULT SetWord(DALHANDLE h, DWORD id, WORD) { return Set(h, id, DAL_TYPE_WORD); }
HRESULT SetOption(DALHANDLE h, DWORD id, WORD) { return Set(h, id, DAL_TYPE_OPTION); }

HRESULT GetString(DALHANDLE h, DWORD id, void* buffer, DWORD size, DWORD* needed) {
  DalValue v{};
  v.type = DAL_TYPE_STRING;
  v.value = reinterpret_cast<uintptr_t>(buffer);
  // Without a buffer the size counts as 0, which turns the call into a length query.
  v.size = buffer ? size : 0;
  const HRESULT hr = GetValue(h, id, &v);
  // S_FALSE is not traced here, unlike in Get, because a length query ends with it as a matter of
  // course.
  if (hr != S_OK && hr != S_FALSE)
    utlTraceErr("dal_brdg", __LINE__, "ERROR RENDER: dalGetValueItemID Error[%x]:(%d)\r\n", static_cast<unsigned>(hr),
                   static_cast<int>(id));
  // Stays 0 when the read stopped before CopyText.
  if (needed) *needed = static_cast<DWORD>(v.needed);
  return hr;
}

HRESULT GetLong(DALHANDLE h, DWORD id, LONG* out) {
  DalValue v{};
  v.type = DAL_TYPE_LONG;
  const HRESULT hr = Get(h, id, v);
  // Written on failure too, and StoreRead accepts no long type, so the caller receives 0 and has
  // to check the result.
  if (out) *out = static_cast<LONG>(v.value);
  return hr;
}

HRESULT GetOnOff(DALHANDLE h, DWORD id, DWORD* state) {
  DalValue v{};
  v.type = DAL_TYPE_ONOFF;
  v.value = DAL_ONOFF_QUERY;
  const HRESULT hr = Get(h, id, v);
  // The state is taken from the upper 32 bits of the value.
  if (state) *state = static_cast<DWORD>(v.value >> 32);
  return hr;
}

HRESULT GetOption(DALHANDLE h, DWORD id, WORD* out) {
  DalValue v{};
  v.type = DAL_TYPE_OPTION;
  const HRESULT hr = Get(h, id, v);
  // A failed read writes 0, which the result code alone tells apart from a stored 0.
  if (out) *out = static_cast<WORD>(v.value);
  return hr;
}

HRESULT GetHandle(DALHANDLE h, DWORD id, void** out) {
  DalValue v{};
  v.type = DAL_TYPE_HANDLE;
  const HRESULT hr = Get(h, id, v);
  if (out) *out = reinterpret_cast<void*>(static_cast<uintptr_t>(v.value));
  return hr;
}

HRESULT GetRegistry(DALHANDLE h, DWORD, DWORD*) {
  // The printer handle (item 169) is not answered on this side.
  void* printer = nullptr;
  // The result is ignored: StoreRead refuses the handle type, so this call only adds the trace
  // made by Get.
  GetHandle(h, 169, &printer);
  utlTraceErr("dal_hlsb", __LINE__, "ERROR RENDER: dalGetRegistry(..) couldn't get hPrinter\r\n");
  return E_FAIL;
}

// Filled by position, so the order must follow the members of DalBackend.
const DalBackend kRenderBackend = {
    GetValue, SetValue,  SetString, GetString, SetLong,   GetLong,   SetShort, SetOn,
    SetOff,   GetOnOff,  SetWord,   SetOption, GetOption, GetHandle, GetRegistry,
};

}  // namespace

void dalRenderRegister() { dalRegisterBackend(DAL_RENDER_TAG, &kRenderBackend); }

HRESULT dalCreateRenderHandle(DWORD kind, void* source, DALHANDLE* handle) {
  if (!handle) return E_FAIL;
  *handle = nullptr;
  // The kind and source are checked before anything is allocated, so a refused call has nothing to
  // release.
  const int slot = SlotOf(kind);
  if (slot < 0 || !source) return E_FAIL;
  // GPTR returns zeroed memory, so the two slots that are not set below stay null, as the test in
  // StoreRead needs.
  DalRenderContext* context = static_cast<DalRenderContext*>(GlobalAlloc(GPTR, sizeof(DalRenderContext)));
  if (!context) return E_FAIL;
  dalRenderRegister();
  context->tag = DAL_RENDER_TAG;
  // Only the pointer is kept. dalDestroyRenderHandle does not release the source, so the caller
  // still owns it and must keep it alive as long as the handle.
  context->sources[slot] = source;
  *handle = context;
  return S_OK;
}

HRESULT dalDestroyRenderHandle(DALHANDLE handle) {
  DalRenderContext* context = RenderContext(handle);
  if (!context) return E_FAIL;
  // Has to come before GlobalFree, since the context may not be touched afterwards.
  context->tag = 0;
  GlobalFree(context);
  return S_OK;
}

int utlGetTempFlagPath(DWORD, const WCHAR*) {
  // The output filter runs as the spooler's account; it keeps out of the
  // user's flag file.
  utlTraceErr("dal_hlsb", __LINE__, "failed to RevertToPrinterSelf()\r\n");
  return 0;
}
