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
  // Must run before any event can arrive, since the colour answers rely on the headers and the
  // built-in screens set here.
  SetUpColorAnswers();
  // A manual-reset event, initially unset: once ShutdownOperation sets it, it stays set for every
  // later wait.
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The order matters. The sinks come off before the renderer is released and the filter deleted, as
// events lead into both this object and the filter. The ticket store is freed through bag_, so
// that happens before the bag is released. The stop event was lent to the filter and is closed
// last.
void CCoOemFilterOutput::FinalRelease() {
  Lock();
  hooks_.Unhook(core_);
  hooks_.Unhook(nullptr);
  Unlock();
  KeshRelease(core_);
  delete filter_;
  filter_ = nullptr;
  FreeColorData();
  SysFreeString(documentName_);
  documentName_ = nullptr;
  // A stopped job left the ticket store to this point, when the pipeline has
  // ended every filter's operation.
  if (stop_) FreeTicketStore(bag_, nullptr);
  KeshRelease(communicator_);
  KeshRelease(bag_);
  KeshRelease(control_);
  if (stopEvent_) CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

// ---- the event guard ----

bool CCoOemFilterOutput::Enter() {
  // The test of closed_ and the count share one lock, so CloseEvents either sees this event in the
  // count or turns it away. Each true answer needs one Leave; a false one needs none.
  std::lock_guard<std::mutex> lock(KeshSchedMutex());
  if (closed_) return false;
  ++inFlight_;
  return true;
}

// Wakes the waiters after the lock is released, so that CloseEvents can take the mutex at once and
// test the count again.
void CCoOemFilterOutput::Leave() {
  {
    std::lock_guard<std::mutex> lock(KeshSchedMutex());
    --inFlight_;
  }
  KeshSchedNotifyAll();
}

// After this returns no event is inside the object and none can enter, so the filter and the
// colour data may be freed. It must not be called between Enter and Leave: the caller's own count
// would keep the endless wait from finishing. A second call is harmless.
void CCoOemFilterOutput::CloseEvents() {
  Lock();
  hooks_.Unhook(nullptr);
  Unlock();
  std::unique_lock<std::mutex> lock(KeshSchedMutex());
  closed_ = true;
  KeshSchedWait(lock, INFINITE, [this] { return inFlight_ == 0; });
}

// A plain function, since the filter stores a callback and a context pointer; self is the object
// that registered it in InitializeFilter.
void CCoOemFilterOutput::InputEnded(void* self) { static_cast<CCoOemFilterOutput*>(self)->CloseEvents(); }

// ---- IPrintPipelineFilter ----

HRESULT CCoOemFilterOutput::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                             IPrintPipelineManagerControl* control) {
  // A missing argument does not end the call here; the steps below test each pointer before they
  // use it.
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
    // Only a non-null VT_UNKNOWN is taken over. Any other value is cleared in the else branch,
    // while the accepted one is not, because core_ now holds its reference.
    if (SUCCEEDED(bag->GetProperty(XPSPropRenderCore, &core)) && core.vt == VT_UNKNOWN && core.punkVal) {
      KeshRelease(core_);
      core_ = core.punkVal;  // the variant's reference is kept
      HookRenderEvents(core_);
      // The margins are published only when the bag accepted the band mode.
      if (SUCCEEDED(PublishUi4(bag, XPSPropBandMode, kXpsBandModeBanded)))
        PublishRecord(bag, XPSPropPrintableMargins, &margins_);
    } else {
      VariantClear(&core);
    }
    HRESULT hr = PublishBool(bag, XPSPropUserTicketPerPage, false);
    if (SUCCEEDED(result)) result = hr;
  }
  // Made once and kept over a repeated initialization. The callback and the stop event are set
  // before the filter is initialized, so it has both from its first use.
  if (!filter_) {
    filter_ = new (std::nothrow) CXpsFilter();
    if (filter_) {
      filter_->SetInputEndedHandler(&CCoOemFilterOutput::InputEnded, this);
      filter_->SetStopEvent(stopEvent_);
    }
  }
  // The inner filter's answer replaces the result gathered so far.
  if (filter_) result = filter_->InitializeFilter(communicator, bag, control);
  if (FAILED(result)) {
    if (control_) control_->RequestShutdown(result, nullptr);
    return result;
  }
  // Each new pointer is referenced before the old one is released; if both are the same object,
  // its last reference cannot be dropped in between.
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

// Only raises the flag and the event and returns without waiting. The flag also tells FinalRelease
// to free the ticket store.
HRESULT CCoOemFilterOutput::ShutdownOperation() {
  stop_ = 1;
  if (stopEvent_) SetEvent(stopEvent_);
  return S_OK;
}

// Runs the whole job inside this call. The clean-up order is fixed: events are shut out first,
// because they use the colour data and filter_, and only then are both freed. A later start needs
// a new InitializeFilter, as a null filter_ answers E_FAIL.
HRESULT CCoOemFilterOutput::StartOperation() {
  HRESULT hr = filter_ ? filter_->StartOperation() : E_FAIL;
  // The events were closed when the input ended; close them here too for a
  // filter that never got that far.
  CloseEvents();
  // The renderer used the colour data up to its last event.
  FreeColorData();
  delete filter_;
  filter_ = nullptr;
  return hr;
}

// ---- IXpsRenderEvents ----

HRESULT CCoOemFilterOutput::HookRenderEvents(IUnknown* source) {
  if (!source) return S_OK;
  Lock();
  // Both sinks are tried even if the first fails; the first error is the one reported.
  HRESULT hr = hooks_.Hook(source, IID_IXpsRenderEvents, &renderSink_);
  HRESULT hr2 = hooks_.Hook(source, IID_IXpsRMDataEventsExt, &dataSink_);
  Unlock();
  return FAILED(hr) ? hr : hr2;
}

// A null source does nothing here and succeeds.
HRESULT CCoOemFilterOutput::UnhookRenderEvents(IUnknown* source) {
  Lock();
  HRESULT hr = source ? hooks_.Unhook(source) : S_OK;
  Unlock();
  return hr;
}

namespace {

// The payload check of a render event: E_POINTER, E_UNEXPECTED or S_OK.
template <class T>
HRESULT CheckPayload(const T* info) {
  if (!info) return E_POINTER;
  return XpsHeaderIs<T>(info->header) ? S_OK : E_UNEXPECTED;
}

}  // namespace

// As in the other events, the payload is checked first, then the filter does the work; without a
// filter the answer is E_FAIL.
HRESULT CCoOemFilterOutput::OnJobStart(XpsJobStartInfo* info) {
  return Forward([&] {
    HRESULT hr = CheckPayload(info);
    return hr != S_OK ? hr : filter_ ? filter_->OnJobStart(info) : E_FAIL;
  });
}

HRESULT CCoOemFilterOutput::OnDocumentStart(XpsDocumentStartInfo* info) {
  return Forward([&] {
    HRESULT hr = CheckPayload(info);
    if (hr != S_OK) return hr;
    // The old name is freed and cleared first, so a failed copy leaves null and not a dangling
    // pointer. The name is copied because the payload belongs to the caller.
    SysFreeString(documentName_);
    documentName_ = nullptr;
    if (info->documentName) {
      documentName_ = SysAllocString(info->documentName);
      if (!documentName_) return E_OUTOFMEMORY;
    }
    documentNumber_ = info->documentNumber;
    return filter_ ? filter_->OnDocumentStart(info) : E_FAIL;
  });
}

HRESULT CCoOemFilterOutput::OnPageStart(XpsPageStartInfo* info) {
  return Forward([&] {
    HRESULT hr = CheckPayload(info);
    if (hr != S_OK) return hr;
    // Stays in force until the next page start: a pad page's bands and its page end then answer
    // S_OK and never reach the filter.
    skipPage_ = info->padPage ? 1 : 0;
    return skipPage_ ? S_OK : filter_ ? filter_->OnPageStart(info) : E_FAIL;
  });
}

HRESULT CCoOemFilterOutput::OnBand(XpsBandInfo* info) {
  return Forward([&] {
    // The payload check comes before the skip, so a malformed band is refused even on a pad page.
    HRESULT hr = CheckPayload(info);
    return hr != S_OK ? hr : skipPage_ ? S_OK : filter_ ? filter_->OnBand(info) : E_FAIL;
  });
}

HRESULT CCoOemFilterOutput::OnPageEnd(HRESULT result) {
  return Forward([&] { return skipPage_ ? S_OK : filter_ ? filter_->OnPageEnd(result) : E_FAIL; });
}

HRESULT CCoOemFilterOutput::OnDocumentEnd(HRESULT result) {
  return Forward([&] { return filter_ ? filter_->OnDocumentEnd(result) : E_FAIL; });
}

HRESULT CCoOemFilterOutput::OnJobEnd(HRESULT result) {
  return Forward([&] { return filter_ ? filter_->OnJobEnd(result) : E_FAIL; });
}

HRESULT CCoOemFilterOutput::GetClassInfo(ITypeInfo** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

// Enters the class in the module's object map, where DllGetClassObject looks it up.
OBJECT_ENTRY_AUTO(CLSID_CCoOemFilterOutput, CCoOemFilterOutput)

}  // namespace keshoutput

HRESULT keshoutputGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}

HRESULT keshoutputCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
