// Entry points of the settings access layer: context checks, the item table
// lookups, the class dispatch, the typed wrappers and the printer-data values.
#include <atomic>
#include <cstring>

#include "driver/dal.h"
#include "driver/dal_backend.h"
#include "driver/dal_feature.h"
#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"

// Routes a settings call to the code that serves it. The first 32-bit word of the handle picks the
// back end, and for UI contexts the item's table row picks the store by its class. The typed entry
// points wrap their argument in a cleared DalValue and go through dalGetValueItemID or
// dalSetValueItemID, so the checks and the class switch sit in one place. Contexts come from
// dalCreateHandle and end with dalDestroyHandle; a second back end must be registered before
// handles with its tag are passed in.
#define UTL_MODULE "dal_brdg"

// ---- a second back end, chosen by the handle's tag ----

namespace {
// These two are written as a pair: the tag first, then the pointer with release order. A reader
// that sees the pointer through its acquire load therefore also sees the tag stored before it.
std::atomic<DWORD> gBackendTag{0};
std::atomic<const DalBackend*> gBackend{nullptr};
}  // namespace

// Null when nothing is registered or the tag differs, which lets the calling entry point go on to
// its UI path. A non-null handle must point to at least four readable bytes once a back end is
// registered, because the tag is read from there.
const DalBackend* dalBackendFor(DALHANDLE handle) {
  const DalBackend* backend = gBackend.load(std::memory_order_acquire);
  if (!handle || !backend) return nullptr;
  DWORD tag;
  std::memcpy(&tag, handle, sizeof tag);
  return tag == gBackendTag.load(std::memory_order_relaxed) ? backend : nullptr;
}

void dalRegisterBackend(DWORD tag, const DalBackend* backend) {
  // Taking the UI tag would send the UI contexts away from the stores here, since the back end is
  // asked before uiContext. Such a registration is dropped without a trace.
  if (tag == DAL_UI_TAG) return;
  // The tag goes first; with the order reversed, a reader could find the new back end while still
  // comparing against the old tag.
  gBackendTag.store(tag, std::memory_order_relaxed);
  gBackend.store(backend, std::memory_order_release);
}

namespace {

// The UI context behind a handle, or null for a null handle or another tag.
DalContext* uiContext(DALHANDLE handle) {
  if (!handle) return nullptr;
  DWORD tag;
  std::memcpy(&tag, handle, sizeof tag);
  return tag == DAL_UI_TAG ? static_cast<DalContext*>(handle) : nullptr;
}

// Both ends are included: 11 and 376 pass, 10 and 377 do not. Class-10 items are not held to this
// range.
bool inStoreRange(DWORD id) { return id >= DAL_ITEM_MIN && id <= DAL_ITEM_MAX; }

}  // namespace

// The order of the tests decides which error the caller sees: an empty keyword gives E_FAIL even
// when the helper is missing too. A DAL_SOURCE_OEMDRIVERUI context with a UI object but no
// cui_param passes for a get and fails with E_POINTER for a set. The two helper kinds need nothing
// beyond the helper.
HRESULT dalFeatureChecks(const DalContext* context, const DalItemEntry* item, bool set) {
  if (!item->keyword[0]) return E_FAIL;
  if (!context->helper) return E_POINTER;
  switch (context->source_kind) {
    case DAL_SOURCE_OEMDRIVERUI:
      if (!context->ui_object) return E_POINTER;
      if (set && !context->cui_param) return E_POINTER;
      return S_OK;
    case DAL_SOURCE_COREUI2:
      return context->ui_object ? S_OK : E_POINTER;
    case DAL_SOURCE_HELPERUNI:
    case DAL_SOURCE_HELPERPS:
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

// Builds a UI context from the property sheet's init data. The output is nulled before the
// allocation, so a failure leaves the caller with null. The DEVMODE pointers are stored as they
// come and must stay valid while the context is used. The source kind is not checked here; an
// unknown one shows up later as E_NOTIMPL from dalFeatureChecks.
HRESULT dalCreateHandle(const PROPSHEETUI_INFO* info, DWORD sourceKind, void* helper, DalContext** context) {
  if (!context) return E_FAIL;
  *context = nullptr;
  // GPTR gives fixed, zeroed memory, so the result is usable as a pointer and the fields not set
  // below stay null, as they do for a null `info`.
  DalContext* ctx = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!ctx) return E_FAIL;
  ctx->tag = DAL_UI_TAG;
  if (info) {
    const OEMUIPSPARAM* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
    if (param) {
      ctx->printer_name = param->pPrinterName;
      ctx->printer = param->hPrinter;
      ctx->module = param->hModule;
      ctx->heap = param->hOEMHeap;
      ctx->public_devmode = static_cast<DEVMODEW*>(param->pPublicDM);
      ctx->private_devmode = static_cast<OemPrivateDevmode*>(param->pOEMDM);
      ctx->ui_object = param->poemuiobj;
    }
    // Taken even when lParamInit is null, so a context can have a session record without printer
    // or DEVMODE data.
    ctx->session = reinterpret_cast<UiSessionRecord*>(info->UserData);
  }
  ctx->source_kind = sourceKind;
  ctx->helper = helper;
  *context = ctx;
  return S_OK;
}

// Apart from a null `param`, a failed test does not end the function: each one is traced and
// clears `valid`, so one call reports every problem it finds.
BOOL dalPdmCheckValid(const OEMDMPARAM* param, DWORD mode) {
  if (!param) {
    UTL_ERR("DAL::dalPdmCheckValid():  pOEMDevModeParam is NULL.\r\n");
    return FALSE;
  }
  BOOL valid = TRUE;
  if (param->cbSize < sizeof(OEMDMPARAM)) {
    UTL_ERR("DAL::dalPdmCheckValid():  cbSize is smaller than sizeof(OEM_DEVMODEPARAM).\r\n");
    valid = FALSE;
  }
  if (!param->hPrinter) {
    UTL_ERR("DAL::dalPdmCheckValid():  hPrinter is NULL.\r\n");
    valid = FALSE;
  }
  if (!param->hModule) {
    UTL_ERR("DAL::dalPdmCheckValid():  hModule is NULL.\r\n");
    valid = FALSE;
  }
  // A zero buffer size may come with a null output pointer; any other size needs somewhere to
  // write.
  if (param->cbBufSize != 0 && !param->pOEMDMOut) {
    UTL_ERR("DAL::dalPdmCheckValid():  pOEMDMOut is NULL when it should not be.\r\n");
    valid = FALSE;
  }
  // The input DEVMODE is required for a merge alone; other modes pass without it.
  if (mode == OEMDM_MERGE && !param->pOEMDMIn) {
    UTL_ERR("DAL::dalPdmCheckValid():  pOEMDMIn is NULL when it should not be.\r\n");
    valid = FALSE;
  }
  return valid;
}

// Releases the context record itself and nothing it points to; the DEVMODEs, the helper and the
// session record stay with their owners. A null handle or one with another tag gives E_FAIL and
// frees nothing.
HRESULT dalDestroyHandle(DalContext* context) {
  if (!uiContext(context)) return E_FAIL;
  context->tag = 0;
  GlobalFree(context);
  return S_OK;
}

HRESULT dalIsItemSupported(DALHANDLE handle, DWORD id) {
  if (!uiContext(handle)) return E_FAIL;
  return dalIsItemAvailable(handle, dalFindItem(id));
}

// Features are asked through the core driver and class 11 through its own test. For the remaining
// classes the answer comes from the id range alone, so S_OK there does not mean that a get will
// succeed.
HRESULT dalIsItemAvailable(DALHANDLE handle, const DalItemEntry* item) {
  DalContext* context = uiContext(handle);
  if (!context) return E_FAIL;
  if (!item) return E_NOTIMPL;
  const DWORD id = item->id;
  switch (item->cls) {
    case DAL_CLASS_FEATURE: {
      HRESULT hr = dalFeatureChecks(context, item, false);
      return hr == S_OK ? dalFeatureIsSupported(context, item) : hr;
    }
    case DAL_CLASS_DEVMODE:
      return dalDevmodeIsSupported(context, id);
    default:
      return inStoreRange(id) ? S_OK : E_FAIL;
  }
}

// The other back end is tried first because uiContext would refuse its tag. An unknown id is
// reported as E_NOTIMPL before the record is looked at; a null record, a record of type 0 or a row
// without types then gives E_FAIL. Job items answer E_NOTIMPL inside the id range and E_FAIL
// outside it.
HRESULT dalGetValueItemID(DALHANDLE handle, DWORD id, DalValue* value) {
  DAL_BACKEND_CALL(handle, getValueItemID, (handle, id, value));
  DalContext* context = uiContext(handle);
  if (!context) return E_FAIL;
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  if (item->types == 0 || !value || value->type == 0) return E_FAIL;
  switch (item->cls) {
    case DAL_CLASS_FEATURE: {
      // The custom size limits bypass dalFeatureChecks, since this read needs no keyword;
      // dalFeatureGetCustomSize tests the helper and the UI object itself. Both the row and the
      // record must have exactly this type, otherwise item 306 is read like any other feature.
      if (item->id == 306 && item->types == DAL_TYPE_CUSTOMSIZE && value->type == DAL_TYPE_CUSTOMSIZE)
        return dalFeatureGetCustomSize(context, item, value);
      HRESULT hr = dalFeatureChecks(context, item, false);
      return hr == S_OK ? dalFeatureGetValue(context, item, value) : hr;
    }
    case DAL_CLASS_DEVMODE:
      return inStoreRange(id) ? dalDevmodeGetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_PRIVATE:
      return inStoreRange(id) ? dalPrivateGetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_SESSION:
      return inStoreRange(id) ? dalSessionGetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_MODULE:
      return inStoreRange(id) ? dalModuleGetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_JOB:
      return inStoreRange(id) ? E_NOTIMPL : E_FAIL;
    default:
      return E_FAIL;
  }
}

HRESULT dalSetValueItemID(DALHANDLE handle, DWORD id, DalValue* value) {
  DAL_BACKEND_CALL(handle, setValueItemID, (handle, id, value));
  DalContext* context = uiContext(handle);
  if (!context) return E_FAIL;
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  if (item->types == 0 || !value || value->type == 0) return E_FAIL;
  switch (item->cls) {
    case DAL_CLASS_FEATURE: {
      // Passing true adds the cui_param test that a set through DAL_SOURCE_OEMDRIVERUI needs.
      HRESULT hr = dalFeatureChecks(context, item, true);
      return hr == S_OK ? dalFeatureSetValue(context, item, value) : hr;
    }
    case DAL_CLASS_DEVMODE:
      return inStoreRange(id) ? dalDevmodeSetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_PRIVATE:
      return inStoreRange(id) ? dalPrivateSetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_SESSION:
      return inStoreRange(id) ? dalSessionSetValue(context, id, value) : E_FAIL;
    case DAL_CLASS_JOB:
      return inStoreRange(id) ? E_NOTIMPL : E_FAIL;
    default:  // module data is read-only
      return E_FAIL;
  }
}

namespace {

// The context and the row of an operation on an item; E_FAIL for a bad
// context, E_NOTIMPL for an unknown id.
HRESULT itemOf(DALHANDLE handle, DWORD id, DalContext** context, const DalItemEntry** item) {
  *context = uiContext(handle);
  if (!*context) return E_FAIL;
  *item = dalFindItem(id);
  return *item ? S_OK : E_NOTIMPL;
}

// The same for an operation only features have (E_FAIL for other classes),
// with the checks of the class-10 paths.
HRESULT featureOf(DALHANDLE handle, DWORD id, DalContext** context, const DalItemEntry** item) {
  HRESULT hr = itemOf(handle, id, context, item);
  if (hr != S_OK) return hr;
  if ((*item)->cls != DAL_CLASS_FEATURE) return E_FAIL;
  return dalFeatureChecks(*context, *item, false);
}

}  // namespace

HRESULT dalEnumItemOptions(DALHANDLE handle, DWORD id, char* buffer, DWORD size, DWORD* needed) {
  DalContext* context;
  const DalItemEntry* item;
  HRESULT hr = itemOf(handle, id, &context, &item);
  if (hr != S_OK) return hr;
  // Class 11 leaves before the feature checks, so its values can be listed in a context without a
  // helper.
  if (item->cls == DAL_CLASS_DEVMODE) return dalDevmodeEnumOptions(context, id, buffer, size, needed);
  // Looks the item up again, this time with the class test and the feature checks; an item of
  // class 12 to 15 ends here with E_FAIL.
  hr = featureOf(handle, id, &context, &item);
  return hr == S_OK ? dalFeatureEnumOptions(context, item, buffer, size, needed) : hr;
}

HRESULT dalEnumConstrainedOptions(DALHANDLE handle, DWORD id, char* buffer, DWORD size, DWORD* needed) {
  DalContext* context;
  const DalItemEntry* item;
  HRESULT hr = featureOf(handle, id, &context, &item);
  return hr == S_OK ? dalFeatureEnumConstrainedOptions(context, item, buffer, size, needed) : hr;
}

HRESULT dalWhyConstrained(DALHANDLE handle, DWORD id, const char* option, char* buffer, DWORD size, DWORD* needed) {
  DalContext* context;
  const DalItemEntry* item;
  HRESULT hr = featureOf(handle, id, &context, &item);
  return hr == S_OK ? dalFeatureWhyConstrained(context, item, option, buffer, size, needed) : hr;
}

// Needs no context. A null `flags` gives the same E_NOTIMPL as an unknown id.
HRESULT dalGetItemFlags(DWORD id, DWORD* flags) {
  const DalItemEntry* item = dalFindItem(id);
  if (!item || !flags) return E_NOTIMPL;
  *flags = item->flags;
  return S_OK;
}

HRESULT dalGetItemName(DWORD id, DWORD, char* buffer, DWORD size, DWORD* needed) {
  if (!needed) {
    UTL_ERR("invalid input parameters.\r\n");
    return E_POINTER;
  }
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  DWORD length = (DWORD)std::strlen(item->keyword);
  *needed = length + 1;
  if (!buffer || size < length + 1) return S_FALSE;
  std::memcpy(buffer, item->keyword, length + 1);
  return S_OK;
}

// Features are refused on either side, as the copy runs between the context's own stores. The two
// ids differ when unknown: a missing source gives E_NOTIMPL, a missing target gives S_OK with
// nothing copied.
HRESULT dalCopyItem(DALHANDLE handle, DWORD fromId, DWORD toId) {
  DalContext* context = uiContext(handle);
  if (!context) return E_FAIL;
  const DalItemEntry* from = dalFindItem(fromId);
  if (!from || from->cls == DAL_CLASS_FEATURE) return E_NOTIMPL;
  const DalItemEntry* to = dalFindItem(toId);
  if (!to) return S_OK;
  if (to->cls == DAL_CLASS_FEATURE) return E_NOTIMPL;
  return dalCopyPrivateSession(context, fromId, toId);
}

// ---- typed entry points ----

namespace {

DalValue cleared(DWORD type) {
  DalValue v{};
  v.type = type;
  return v;
}

// Traces any result but S_OK, so the typed setters just return what comes back.
HRESULT setTyped(DALHANDLE context, DWORD id, DalValue& v) {
  HRESULT hr = dalSetValueItemID(context, id, &v);
  if (hr != S_OK) UTL_ERR("ERROR UI: dalSetValueItemID Error(%d)\r\n", (int)id);
  return hr;
}

HRESULT getTyped(DALHANDLE context, DWORD id, DalValue& v) {
  HRESULT hr = dalGetValueItemID(context, id, &v);
  if (hr != S_OK) UTL_ERR("ERROR UI: dalGetValueItemID Error(%d)\r\n", (int)id);
  return hr;
}

}  // namespace

HRESULT dalSetStringItem(DALHANDLE context, DWORD id, const void* buffer, DWORD size) {
  DAL_BACKEND_CALL(context, setStringItem, (context, id, buffer, size));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_STRING);
  v.value = (uint64_t)(uintptr_t)buffer;
  v.size = size;
  return setTyped(context, id, v);
}

HRESULT dalGetStringItem(DALHANDLE context, DWORD id, void* buffer, DWORD size, DWORD* needed) {
  DAL_BACKEND_CALL(context, getStringItem, (context, id, buffer, size, needed));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_STRING);
  v.value = (uint64_t)(uintptr_t)buffer;
  v.size = size;
  // Calls the generic get directly instead of getTyped, because S_FALSE is an expected answer here
  // and getTyped would trace it as an error.
  HRESULT hr = dalGetValueItemID(context, id, &v);
  if (hr != S_OK && hr != S_FALSE) UTL_ERR("ERROR UI: dalGetValueItemID Error[%x]:(%d)\r\n", (unsigned)hr, (int)id);
  // Written on failure too; the record starts cleared, so the caller gets 0 unless the store
  // filled it in.
  if (needed) *needed = (DWORD)v.needed;
  return hr;
}

HRESULT dalSetLongItem(DALHANDLE context, DWORD id, LONG value) {
  DAL_BACKEND_CALL(context, setLongItem, (context, id, value));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_LONG);
  // The cast through uint32_t keeps the upper half of the record zero: -1 is passed as
  // 0x00000000FFFFFFFF, not sign-extended to 64 bits.
  v.value = (uint32_t)value;
  return setTyped(context, id, v);
}

HRESULT dalGetLongItem(DALHANDLE context, DWORD id, LONG* value) {
  DAL_BACKEND_CALL(context, getLongItem, (context, id, value));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_LONG);
  HRESULT hr = getTyped(context, id, v);
  // A failed read stores 0, so the caller must look at the result to tell it from a real 0.
  if (value) *value = (LONG)(uint32_t)(hr == S_OK ? v.value : 0);
  return hr;
}

HRESULT dalSetShortItem(DALHANDLE context, DWORD id, WORD value) {
  DAL_BACKEND_CALL(context, setShortItem, (context, id, value));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_SHORT);
  v.value = value;
  return setTyped(context, id, v);
}

HRESULT dalGetShortItem(DALHANDLE context, DWORD id, WORD* value) {
  DalValue v = cleared(DAL_TYPE_SHORT);
  HRESULT hr = getTyped(context, id, v);
  // DalBackend has no short read, so a handle with its tag ends here with E_FAIL and *value is
  // left as it was.
  if (!uiContext(context)) return E_FAIL;
  if (value) *value = (WORD)(hr == S_OK ? v.value : 0);
  return hr;
}

HRESULT dalSetItemOn(DALHANDLE context, DWORD id) {
  DAL_BACKEND_CALL(context, setItemOn, (context, id));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_ONOFF);
  v.value = DAL_ONOFF_ON;
  return setTyped(context, id, v);
}

HRESULT dalSetItemOff(DALHANDLE context, DWORD id) {
  DAL_BACKEND_CALL(context, setItemOff, (context, id));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_ONOFF);
  v.value = DAL_ONOFF_OFF;
  return setTyped(context, id, v);
}

HRESULT dalGetOnOffItem(DALHANDLE context, DWORD id, DWORD* state) {
  DAL_BACKEND_CALL(context, getOnOffItem, (context, id, state));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_ONOFF);
  v.value = DAL_ONOFF_QUERY;
  HRESULT hr = getTyped(context, id, v);
  // The low half of the record carries the query command and the high half the state:
  // 0x0000000100000003 yields 1.
  if (state) *state = hr == S_OK ? (DWORD)(v.value >> 32) : 0;
  return hr;
}

HRESULT dalSetWordItem(DALHANDLE context, DWORD id, WORD index) {
  DAL_BACKEND_CALL(context, setWordItem, (context, id, index));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_WORD);
  v.value = index;
  return setTyped(context, id, v);
}

HRESULT dalGetWordItem(DALHANDLE context, DWORD id, WORD* index) {
  DalValue v = cleared(DAL_TYPE_WORD);
  HRESULT hr = getTyped(context, id, v);
  if (!uiContext(context)) return E_FAIL;
  if (index) *index = (WORD)(hr == S_OK ? v.value : 0);
  return hr;
}

HRESULT dalSetOptionItem(DALHANDLE context, DWORD id, WORD valueId) {
  DAL_BACKEND_CALL(context, setOptionItem, (context, id, valueId));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_OPTION);
  v.value = valueId;
  return setTyped(context, id, v);
}

HRESULT dalGetOptionItem(DALHANDLE context, DWORD id, WORD* valueId) {
  DAL_BACKEND_CALL(context, getOptionItem, (context, id, valueId));
  if (!uiContext(context)) return E_FAIL;
  DalValue v = cleared(DAL_TYPE_OPTION);
  HRESULT hr = getTyped(context, id, v);
  if (valueId) *valueId = (WORD)(hr == S_OK ? v.value : 0);
  return hr;
}

HRESULT dalGetHandleItem(DALHANDLE context, DWORD id, void** handle) {
  DAL_BACKEND_CALL(context, getHandleItem, (context, id, handle));
  DalValue v = cleared(DAL_TYPE_HANDLE);
  HRESULT hr = getTyped(context, id, v);
  if (!uiContext(context)) return E_FAIL;
  if (handle) *handle = hr == S_OK ? (void*)(uintptr_t)v.value : nullptr;
  return hr;
}

// Runs the feature checks itself and calls the helper read directly, because the generic get has
// no way to pass a DEVMODE size. There is no dispatch to the other back end, so its handles get
// E_FAIL from the context test.
HRESULT dalGetHelperItem(DALHANDLE handle, const void* devmode, DWORD devmodeSize, WORD* valueId) {
  constexpr DWORD kPagesPerSheet = 299;
  DalContext* context = uiContext(handle);
  if (!context) return E_FAIL;
  const DalItemEntry* item = dalFindItem(kPagesPerSheet);
  DalValue v = cleared(DAL_TYPE_OPTION);
  HRESULT hr = dalFeatureChecks(context, item, false);
  if (hr == S_OK) hr = dalGetValueItemIDbyHelper(context, item, devmode, devmodeSize, &v);
  if (hr != S_OK) UTL_ERR("ERROR UI: dalGetValueItemIDbyHelper Error(%d)\r\n", (int)kPagesPerSheet);
  if (valueId) *valueId = (WORD)(hr == S_OK ? v.value : 0);
  return hr;
}

