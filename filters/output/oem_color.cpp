// The output filter's colour-resource answers: device profiles and halftone
// screens from the model's colour-data library, for the rendering core in
// keshraster.
#include <cstring>
#include <type_traits>

#include "driver/pxc.h"
#include "driver/utl.h"
#include "filters/output/dal_render.h"
#include "filters/output/keshoutput.h"
#include "filters/output/xps_bidi.h"
#include "filters/output/xps_color.h"
#include "platform/memory.h"
#include "platform/text.h"

#define UTL_MODULE "oem_color"

namespace keshoutput {

using namespace kesh::render;

namespace {

// The request check of a colour-resource answer: E_INVALIDARG (a null request
// list of the extended interface; E_POINTER for the plain one's records),
// E_UNEXPECTED, E_POINTER or S_OK.
template <class T>
HRESULT CheckRequest(const T* request, bool haveOut) {
  // The order decides which error wins: a null request first, then a header that does not fit, and
  // a missing out pointer last.
  if (!request) return std::is_same_v<T, XpsItemList> ? E_INVALIDARG : E_POINTER;
  if (!XpsHeaderIs<T>(request->header)) return E_UNEXPECTED;
  return haveOut ? S_OK : E_POINTER;
}

// Starts from the zero GUID, so the result is defined even if CoCreateGuid fails.
GUID NewGuid() {
  GUID g{};
  CoCreateGuid(&g);
  return g;
}

// Every type that is neither text nor graphics, images included, gets level 2.
DWORD LevelOf(DWORD objectType) { return objectType == kObjectText ? 0 : objectType == kObjectGraphics ? 1 : 2; }

}  // namespace

// Runs once, from the constructor. The answers are members of this object, handed out by pointer:
// the caller owns nothing, and the next request of the same sort overwrites them. The two lists
// start with a count of 0.
void CCoOemFilterOutput::SetUpColorAnswers() {
  colorResource_.header = XpsHeaderFor<XpsColorResource>();
  for (XpsScreenResource& r : screenResources_) r.header = XpsHeaderFor<XpsScreenResource>();
  objectTypes_ = {XpsHeaderFor<XpsItemList>(), objectTypeItems_, 0};
  for (XpsObjectTypeItem& i : objectTypeItems_) i.header = XpsHeaderFor<XpsObjectTypeItem>();
  colorData_ = {XpsHeaderFor<XpsItemList64>(), colorDataItems_, 0};
  for (XpsColorDataItem& i : colorDataItems_) i.header = XpsHeaderFor<XpsColorDataItem>();
  for (XpsColorIntentInfo& i : intentInfos_) i.header = XpsHeaderFor<XpsColorIntentInfo>();
  for (XpsScreenInfo& i : screenInfos_) i.header = XpsHeaderFor<XpsScreenInfo>();
  // A screen answer before any set was loaded hands out the built-in one,
  // never an empty entry (which the renderer would take for a file name).
  BuiltinScreenSet(&screenSet_);
}

// The screen set goes back to the built-in one before the library is unloaded, because loaded
// entries point into it. Call this only when no event can still run, since handed-out answers
// point at the library and at the patched copies. StartOperation and FinalRelease both call it; a
// second run finds nothing left to free. colorSettings_ is borrowed from the filter, so it is
// cleared and not destroyed.
void CCoOemFilterOutput::FreeColorData() {
  for (void* block : patchedProfiles_) GlobalFree(block);
  patchedProfiles_.clear();
  BuiltinScreenSet(&screenSet_);
  if (colorModule_) FreeLibrary(colorModule_);
  colorModule_ = nullptr;
  colorSettings_ = nullptr;
}

// Null until InitializeFilter has made the filter and again after StartOperation has deleted it,
// so callers test the answer.
CPropertyMan* CCoOemFilterOutput::Store() { return filter_ ? filter_->GetStore() : nullptr; }

void CCoOemFilterOutput::ReadColorItems(DWORD* grey, DWORD* matching) {
  *grey = kGreyBlack;
  *matching = kMatchAuto;
  if (CPropertyMan* store = Store()) {
    // A failed read puts the default back, so nothing the call may have left in the variable
    // counts.
    if (!StoreValueId(store, PT_SCOPE_JOB, kItemGreyReproduction, grey)) *grey = kGreyBlack;
    if (!StoreValueId(store, PT_SCOPE_JOB, kItemColorMatching, matching)) *matching = kMatchAuto;
  }
}

// Loads the library once and keeps it until FreeColorData. A failure leaves colorModule_ null, so
// the next request tries again.
HRESULT CCoOemFilterOutput::LoadImageDll() {
  if (colorModule_) return S_OK;
  colorSettings_ = filter_ ? filter_->GetDalHandle() : nullptr;
  char name[64] = {};
  if (!colorSettings_ || pxcGetAttributeValue(colorSettings_, "filteritems", "imgdll", name, sizeof name) != 1)
    return E_FAIL;
  colorModule_ = LoadFromDriverFolder(name, CP_THREAD_ACP, 31);
  return colorModule_ ? S_OK : E_FAIL;
}

HRESULT CCoOemFilterOutput::LoadScreenTable(DWORD bits, DWORD objectType) {
  LoadImageDll();
  CPropertyMan* store = Store();
  LONG x = -1, y = -1;
  // Without a store both resolutions stay -1 and the load goes on; with a store, both must be
  // present.
  if (store && (!StoreInteger(store, PT_SCOPE_JOB, kItemXResolution, &x) ||
                !StoreInteger(store, PT_SCOPE_JOB, kItemYResolution, &y))) {
    UTL_ERR("failed to get AnyNs:DAL_ITEM_DM_YRESOLUTION\r\n");
    return E_FAIL;
  }
  DALHANDLE settings = nullptr;
  // Without a settings handle the call still succeeds, and screenSet_ keeps what it held before.
  if (FAILED(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, store, &settings))) return S_OK;
  // The set points into the library: this object keeps it loaded to the end
  // of the job.
  if (!colorModule_) colorModule_ = xpsLoadImageDll(settings);
  LoadScreenSetResources(settings, bits, x, y, LevelOf(objectType), &screenSet_);
  dalDestroyRenderHandle(settings);
  return S_OK;
}

// Replaces the profile by a copy that carries the printer's own gamma tables. The original lies in
// the loaded library, so it is never written to. Each failure on the way just returns: data then
// still names the library's profile and the colour request succeeds with it. The size stays the
// same in both cases.
void CCoOemFilterOutput::PatchProfile(const XpsColorResourceRequest* request, const BYTE** data, ULONGLONG* size) {
  CPropertyMan* store = Store();
  LONG x = -1, y = -1;
  const bool haveX = store && StoreInteger(store, PT_SCOPE_JOB, kItemXResolution, &x);
  const bool haveY = store && StoreInteger(store, PT_SCOPE_JOB, kItemYResolution, &y);
  if (!haveX || !haveY) {
    UTL_ERR("failed to get AnyNs:DAL_ITEM_DM_X(Y)RESOLUTION\r(%d, %d)\n", int(x), int(y));
    return;
  }
  // One bit is assumed when the bag has no usable format property. A format that is present but
  // unknown gives 0, which ends the patch below; format 22, for example, gives 4 bits.
  DWORD bits = 1;
  VARIANT v;
  VariantInit(&v);
  if (bag_ && SUCCEEDED(bag_->GetProperty(XPSPropOutputColorFormat, &v)) && v.vt == VT_UI4) {
    switch (v.ulVal) {
      case 21: bits = 8; break;
      case 22: bits = 4; break;
      case 23: bits = 2; break;
      case 24: bits = 1; break;
      default: bits = 0; break;
    }
  }
  VariantClear(&v);
  const DWORD type = request->objectType;
  if (bits == 0 || type < kObjectText || type > kObjectImage) return;

  BYTE* tables = nullptr;
  DWORD tableBytes = 0;
  // The mode is the object type less one. TRUE asks for four tables in the order of their kinds, 1
  // to 4, as the patch writes them in one piece.
  if (FAILED(BidiGetGammaValue(colorSettings_, x, y, bits, type - 1, TRUE, &tables, &tableBytes))) return;
  // The size test comes first because the patch takes a 32-bit size; a larger profile would be cut
  // short by the cast.
  BYTE* copy = *size <= 0xFFFFFFFFu ? static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, SIZE_T(*size))) : nullptr;
  if (copy) {
    std::memcpy(copy, *data, size_t(*size));
    // Choice 1 patches the profile's B2A1 table.
    if (updateGammaValue(copy, DWORD(*size), tables, tableBytes, 1) == S_OK) {
      // The answer points into the copy, so it must outlive this call; FreeColorData frees it at
      // the end of the job.
      patchedProfiles_.push_back(copy);
      *data = copy;
    } else {
      GlobalFree(copy);
    }
  }
  GlobalFree(tables);
}

// ---- IXpsRMDataEventsExt ----

HRESULT CCoOemFilterOutput::OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList** answer) {
  return Forward([&] {
    HRESULT hr = CheckRequest(request, answer != nullptr);
    if (hr != S_OK) return hr;
    // Only the device conversion and the screens get resources of their own.
    objectTypeItems_[0] = {XpsHeaderFor<XpsObjectTypeItem>(), 4, 0};
    objectTypeItems_[1] = {XpsHeaderFor<XpsObjectTypeItem>(), kXpsKindScreen, 0};
    objectTypes_ = {XpsHeaderFor<XpsItemList>(), objectTypeItems_, 2};
    *answer = &objectTypes_;
    return S_OK;
  });
}

// Answers a list of requests with one list of at most eight records. Kinds 1 to 4 get a profile
// from the library, the screen kinds get an entry of screenSet_, and other kinds are passed over.
// A missing profile does not end the loop: the call then returns E_FAIL, yet the answer still
// holds the records made.
HRESULT CCoOemFilterOutput::OnColorDataRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList64** answer) {
  return Forward([&] {
    HRESULT hr = CheckRequest(request, answer != nullptr);
    if (hr != S_OK) return hr;
    *answer = nullptr;
    colorData_ = {XpsHeaderFor<XpsItemList64>(), colorDataItems_, 0};
    DWORD grey, matching;
    ReadColorItems(&grey, &matching);
    // The result is not needed here, as the loop tests colorModule_ for each item; a list without
    // profile or screen kinds succeeds even without the library.
    LoadImageDll();

    HRESULT result = S_OK;
    DWORD made = 0;
    const auto* requests = static_cast<const XpsColorDataRequest*>(request->items);
    // A null item array counts as an empty list: the call succeeds with a count of 0.
    const DWORD n = requests ? request->count : 0;
    for (DWORD i = 0; i < n; ++i) {
      const XpsColorDataRequest& r = requests[i];
      if (!XpsHeaderIs<XpsColorDataRequest>(r.header)) continue;
      const DWORD kind = r.kind;
      // Without the colour data nothing is answered: the renderer uses its own.
      if (kind >= 1 && kind <= kXpsKindScreenLast && !colorModule_) return E_FAIL;
      if (kind >= 1 && kind <= 4) {
        // A copy, because the lookup may change the intent; the value it leaves is the one
        // reported with the profile.
        DWORD intent = r.intent;
        const WORD id = ColorDataResourceId(r.resourceCode, r.objectType, grey, matching, &intent);
        const BYTE* data = nullptr;
        DWORD size = 0;
        if (!id || !FindResourceBytes(colorModule_, id, &data, &size)) {
          result = E_FAIL;
          continue;
        }
        // After a failure no further profile is added, though each is still looked up. Screens are
        // held back only by the limit of eight.
        if (FAILED(result) || made == 8) continue;
        intentInfos_[made] = {XpsHeaderFor<XpsColorIntentInfo>(), intent};
        colorDataItems_[made] = {XpsHeaderFor<XpsColorDataItem>(), kind, NewGuid(), data, size, &intentInfos_[made]};
        ++made;
      } else if (kind >= kXpsKindScreen && kind <= kXpsKindScreenLast) {
        // Other resource codes load nothing and take the set as it stands, built-in or from an
        // earlier request.
        if (r.resourceCode == 23 || r.resourceCode == 25) {
          // A failed load fails the call; a good one does not hide an earlier failure.
          const HRESULT loaded = LoadScreenTable(r.bitsPerPixel, r.objectType);
          if (FAILED(loaded) || SUCCEEDED(result)) result = loaded;
        }
        if (made == 8) continue;
        // Each colorant's request takes its own entry, whatever the order.
        const ScreenEntry& e = screenSet_[kind - kXpsKindScreen];
        screenInfos_[made] = {XpsHeaderFor<XpsScreenInfo>(), e.cellWidth, e.cellHeight, r.bitsPerPixel};
        colorDataItems_[made] = {XpsHeaderFor<XpsColorDataItem>(), kind, NewGuid(), e.data, e.byteSize,
                                 &screenInfos_[made]};
        ++made;
      }
    }
    colorData_.count = made;
    *answer = &colorData_;
    return result;
  });
}

// Answers 0 on every call; no change of the colour data is tracked here.
HRESULT CCoOemFilterOutput::OnColorDataChanged(XpsColorProfileSet*, DWORD* changed) {
  return Forward([&] {
    if (!changed) return E_POINTER;
    *changed = 0;
    return S_OK;
  });
}

// ---- IXpsRMDataEvents (not connected: answered when called directly) ----

HRESULT CCoOemFilterOutput::OnColorResourceRequest(XpsColorProfileSet*, XpsColorResourceRequest* request,
                                                   XpsColorResource** records, DWORD* count) {
  // Answers exactly one profile. Once the request has passed its check, a failure leaves the
  // caller with a null record and a count of 0.
  return Forward([&] {
    HRESULT hr = CheckRequest(request, records && count);
    if (hr != S_OK) return hr;
    *records = nullptr;
    *count = 0;
    if (FAILED(LoadImageDll())) return E_FAIL;
    DWORD grey, matching;
    ReadColorItems(&grey, &matching);
    const WORD id = ColorResourceId(request->objectKind, request->resourceCode, request->objectType, grey, matching);
    const BYTE* data = nullptr;
    DWORD bytes = 0;
    if (!id || !FindResourceBytes(colorModule_, id, &data, &bytes)) return E_FAIL;
    ULONGLONG size = bytes;
    // Must come before the record is built, because the patch may point data at the copy.
    if (request->resourceCode == 23) PatchProfile(request, &data, &size);
    colorResource_ = {XpsHeaderFor<XpsColorResource>(), kXpsDataKindMemory, NewGuid(), data, size};
    *records = &colorResource_;
    *count = 1;
    return S_OK;
  });
}

// Hands out all four screens whatever the load gave: after a failed load the caller gets the error
// together with the set as it then stands.
HRESULT CCoOemFilterOutput::OnScreenResourceRequest(XpsColorProfileSet*, XpsScreenResourceRequest* request,
                                                    XpsScreenResource** records, DWORD* count) {
  return Forward([&] {
    HRESULT hr = CheckRequest(request, records && count);
    if (hr != S_OK) return hr;
    *records = nullptr;
    *count = 0;
    if (request->resourceCode == 23 || request->resourceCode == 25)
      hr = LoadScreenTable(request->bitsPerComponent, request->objectType);
    for (int j = 0; j < 4; ++j) {
      const ScreenEntry& e = screenSet_[j];
      screenResources_[j] = {XpsHeaderFor<XpsScreenResource>(), e.cellWidth, e.cellHeight,
                             request->bitsPerComponent, NewGuid(), e.data, e.byteSize};
    }
    *records = screenResources_;
    *count = 4;
    return hr;
  });
}

}  // namespace keshoutput
