// The output filter's COM object: pipeline entry points, the render-event
// hooks and sinks with their payload checks, and the colour-resource answers.
#include <new>

#include "driver/utl.h"
#include "filters/output/keshoutput.h"
#include "platform/sched.h"
#include "platform/sync.h"

#define UTL_MODULE "oem_filter"

namespace keshoutput {

using namespace kesh::render;

CCoOemFilterOutput::CCoOemFilterOutput() {
  margins_ = XpsPrintableMargins{XpsHeaderFor<XpsPrintableMargins>(), kXpsDefaultMargin, kXpsDefaultMargin,
                                 kXpsDefaultMargin, kXpsDefaultMargin};
}

void CCoOemFilterOutput::FinalRelease() {
  Lock();
  hooks_.Unhook(core_);
  hooks_.Unhook(nullptr);
  Unlock();
  KeshRelease(core_);
  delete filter_;
  filter_ = nullptr;
  SysFreeString(documentName_);
  documentName_ = nullptr;
  KeshRelease(communicator_);
  KeshRelease(bag_);
  KeshRelease(control_);
}

// ---- the event guard ----

bool CCoOemFilterOutput::Enter() {
  std::lock_guard<std::mutex> lock(KeshSchedMutex());
  if (closed_) return false;
  ++inFlight_;
  return true;
}

void CCoOemFilterOutput::Leave() {
  {
    std::lock_guard<std::mutex> lock(KeshSchedMutex());
    --inFlight_;
  }
  KeshSchedNotifyAll();
}

void CCoOemFilterOutput::CloseEvents() {
  Lock();
  hooks_.Unhook(nullptr);
  Unlock();
  std::unique_lock<std::mutex> lock(KeshSchedMutex());
  closed_ = true;
  KeshSchedWait(lock, INFINITE, [this] { return inFlight_ == 0; });
}

void CCoOemFilterOutput::InputEnded(void* self) { static_cast<CCoOemFilterOutput*>(self)->CloseEvents(); }

// ---- IPrintPipelineFilter ----

HRESULT CCoOemFilterOutput::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                             IPrintPipelineManagerControl* control) {
  HRESULT result = communicator && bag && control ? S_OK : E_POINTER;
  if (bag) {
    static constexpr const WCHAR* kInfos[] = {XPSPropRenderInfo1, XPSPropRenderInfo2, XPSPropRenderInfo3,
                                              XPSPropRenderInfo4};
    for (const WCHAR* name : kInfos) {
      VARIANT v;
      VariantInit(&v);
      v.ullVal = 0;
      if (FAILED(bag->GetProperty(name, &v))) break;
      VariantClear(&v);
    }
    VARIANT core;
    VariantInit(&core);
    core.ullVal = 0;
    if (SUCCEEDED(bag->GetProperty(XPSPropRenderCore, &core)) && core.vt == VT_UNKNOWN && core.punkVal) {
      KeshRelease(core_);
      core_ = core.punkVal;  // the variant's reference is kept
      HookRenderEvents(core_);
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_UI4;
      v.ullVal = 0;
      v.ulVal = kXpsBandModeBanded;
      if (SUCCEEDED(bag->AddProperty(XPSPropBandMode, &v))) {
        VARIANT m;
        VariantInit(&m);
        m.vt = kXpsRecordPropertyType;
        m.ullVal = 0;
        m.byref = &margins_;
        bag->AddProperty(XPSPropPrintableMargins, &m);
      }
    } else {
      VariantClear(&core);
    }
    VARIANT perPage;
    VariantInit(&perPage);
    perPage.vt = VT_BOOL;
    perPage.ullVal = 0;
    perPage.boolVal = VARIANT_FALSE;
    HRESULT hr = bag->AddProperty(XPSPropUserTicketPerPage, &perPage);
    if (SUCCEEDED(result)) result = hr;
  }
  if (!filter_) {
    filter_ = new (std::nothrow) CXpsFilter();
    if (filter_) filter_->SetInputEndedHandler(&CCoOemFilterOutput::InputEnded, this);
  }
  if (filter_) result = filter_->InitializeFilter(communicator, bag, control);
  if (FAILED(result)) {
    if (control_) control_->RequestShutdown(result, nullptr);
    return result;
  }
  if (communicator) communicator->AddRef();
  KeshRelease(communicator_);
  communicator_ = communicator;
  if (bag) bag->AddRef();
  KeshRelease(bag_);
  bag_ = bag;
  if (control) control->AddRef();
  KeshRelease(control_);
  control_ = control;
  return result;
}

HRESULT CCoOemFilterOutput::ShutdownOperation() {
  stop_ = 1;
  return S_OK;
}

HRESULT CCoOemFilterOutput::StartOperation() {
  HRESULT hr = filter_ ? filter_->StartOperation() : E_FAIL;
  // The events were closed when the input ended; close them here too for a
  // filter that never got that far.
  CloseEvents();
  delete filter_;
  filter_ = nullptr;
  return hr;
}

// ---- IXpsRenderEvents ----

HRESULT CCoOemFilterOutput::HookRenderEvents(IUnknown* source) {
  if (!source) return S_OK;
  Lock();
  HRESULT hr = hooks_.Hook(source, IID_IXpsRenderEvents, &renderSink_);
  HRESULT hr2 = hooks_.Hook(source, IID_IXpsRMDataEventsExt, &dataSink_);
  Unlock();
  return FAILED(hr) ? hr : hr2;
}

HRESULT CCoOemFilterOutput::UnhookRenderEvents(IUnknown* source) {
  Lock();
  HRESULT hr = source ? hooks_.Unhook(source) : S_OK;
  Unlock();
  return hr;
}

HRESULT CCoOemFilterOutput::OnJobStart(XpsJobStartInfo* info) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!info)
    hr = E_POINTER;
  else if (!XpsHeaderIs<XpsJobStartInfo>(info->header))
    hr = E_UNEXPECTED;
  else
    hr = (filter_ ? filter_->OnJobStart(info) : E_FAIL);
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnDocumentStart(XpsDocumentStartInfo* info) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = S_OK;
  if (!info) {
    hr = E_POINTER;
  } else if (!XpsHeaderIs<XpsDocumentStartInfo>(info->header)) {
    hr = E_UNEXPECTED;
  } else {
    SysFreeString(documentName_);
    documentName_ = nullptr;
    if (info->documentName) {
      documentName_ = SysAllocString(info->documentName);
      if (!documentName_) hr = E_OUTOFMEMORY;
    }
    documentNumber_ = info->documentNumber;
    if (SUCCEEDED(hr)) hr = (filter_ ? filter_->OnDocumentStart(info) : E_FAIL);
  }
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnPageStart(XpsPageStartInfo* info) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!info) {
    hr = E_POINTER;
  } else if (!XpsHeaderIs<XpsPageStartInfo>(info->header)) {
    hr = E_UNEXPECTED;
  } else {
    skipPage_ = info->padPage ? 1 : 0;
    hr = skipPage_ ? S_OK : (filter_ ? filter_->OnPageStart(info) : E_FAIL);
  }
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnBand(XpsBandInfo* info) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!info)
    hr = E_POINTER;
  else if (!XpsHeaderIs<XpsBandInfo>(info->header))
    hr = E_UNEXPECTED;
  else
    hr = skipPage_ ? S_OK : (filter_ ? filter_->OnBand(info) : E_FAIL);
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnPageEnd(HRESULT result) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = skipPage_ ? S_OK : (filter_ ? filter_->OnPageEnd(result) : E_FAIL);
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnDocumentEnd(HRESULT result) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = (filter_ ? filter_->OnDocumentEnd(result) : E_FAIL);
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnJobEnd(HRESULT result) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = (filter_ ? filter_->OnJobEnd(result) : E_FAIL);
  Leave();
  return hr;
}

// ---- colour resources ----
// The driver's colour data is not read by this build: every colour request is
// answered as when it is missing, so the renderer uses its own resources.

HRESULT CCoOemFilterOutput::OnColorResourceRequest(XpsColorProfileSet*, XpsColorResourceRequest* request,
                                                   XpsColorResource** records, DWORD* count) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!request)
    hr = E_INVALIDARG;
  else if (!XpsHeaderIs<XpsColorResourceRequest>(request->header))
    hr = E_UNEXPECTED;
  else if (!records || !count)
    hr = E_POINTER;
  else
    hr = E_FAIL;
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnScreenResourceRequest(XpsColorProfileSet*, XpsScreenResourceRequest* request,
                                                    XpsScreenResource** records, DWORD* count) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!request)
    hr = E_INVALIDARG;
  else if (!XpsHeaderIs<XpsScreenResourceRequest>(request->header))
    hr = E_UNEXPECTED;
  else if (!records || !count)
    hr = E_POINTER;
  else
    hr = E_FAIL;
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList** answer) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!request)
    hr = E_INVALIDARG;
  else if (!XpsHeaderIs<XpsItemList>(request->header))
    hr = E_UNEXPECTED;
  else if (!answer)
    hr = E_POINTER;
  else
    hr = E_NOTIMPL;
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnColorDataRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList64** answer) {
  if (!Enter()) return E_FAIL;
  HRESULT hr;
  if (!request)
    hr = E_INVALIDARG;
  else if (!XpsHeaderIs<XpsItemList>(request->header))
    hr = E_UNEXPECTED;
  else if (!answer)
    hr = E_POINTER;
  else
    hr = E_FAIL;
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::OnColorDataChanged(XpsColorProfileSet*, DWORD* changed) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = E_POINTER;
  if (changed) {
    *changed = 0;
    hr = S_OK;
  }
  Leave();
  return hr;
}

HRESULT CCoOemFilterOutput::GetClassInfo(ITypeInfo** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

OBJECT_ENTRY_AUTO(CLSID_CCoOemFilterOutput, CCoOemFilterOutput)

}  // namespace keshoutput

HRESULT keshoutputGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}

HRESULT keshoutputCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
