// keshoutput: the output filter. The pipeline creates CCoOemFilterOutput; it
// hooks keshraster's render events, publishes what keshraster waits for, and
// hands every event to its CXpsFilter, which writes the printer job.
#pragma once

#include <vector>

#include "filters/output/xps_output.h"
#include "filters/output/xps_wrapper.h"
#include "platform/atl.h"

namespace keshoutput {

inline constexpr CLSID CLSID_CCoOemFilterOutput = KeshGuid("{164F2B9C-2948-4701-B8EA-A7778192DF1F}");

using kesh::render::IXpsRenderEvents;
using kesh::render::IXpsRMDataEvents;
using kesh::render::IXpsRMDataEventsExt;
using kesh::render::XpsColorDataItem;
using kesh::render::XpsColorDataRequest;
using kesh::render::XpsColorIntentInfo;
using kesh::render::XpsColorProfileSet;
using kesh::render::XpsColorResource;
using kesh::render::XpsColorResourceRequest;
using kesh::render::XpsItemList;
using kesh::render::XpsItemList64;
using kesh::render::XpsObjectTypeItem;
using kesh::render::XpsPrintableMargins;
using kesh::render::XpsScreenResource;
using kesh::render::XpsScreenInfo;
using kesh::render::XpsScreenResourceRequest;

class CCoOemFilterOutput : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CCoOemFilterOutput, &CLSID_CCoOemFilterOutput>,
                           public IPrintPipelineFilter,
                           public IXpsRenderEvents,
                           public IXpsRMDataEvents,
                           public IXpsRMDataEventsExt,
                           public IProvideClassInfo {
 public:
  BEGIN_COM_MAP(CCoOemFilterOutput)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  COM_INTERFACE_ENTRY(IXpsRenderEvents)
  COM_INTERFACE_ENTRY(IXpsRMDataEvents)
  COM_INTERFACE_ENTRY(IXpsRMDataEventsExt)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()

  CCoOemFilterOutput();
  void FinalRelease();

  // IPrintPipelineFilter
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;

  // IXpsRenderEvents
  HRESULT HookRenderEvents(IUnknown* source) override;
  HRESULT UnhookRenderEvents(IUnknown* source) override;
  HRESULT OnJobStart(XpsJobStartInfo* info) override;
  HRESULT OnDocumentStart(XpsDocumentStartInfo* info) override;
  HRESULT OnPageStart(XpsPageStartInfo* info) override;
  HRESULT OnBand(XpsBandInfo* info) override;
  HRESULT OnPageEnd(HRESULT result) override;
  HRESULT OnDocumentEnd(HRESULT result) override;
  HRESULT OnJobEnd(HRESULT result) override;

  // IXpsRMDataEvents (not connected; answered only when called directly)
  HRESULT OnColorResourceRequest(XpsColorProfileSet* profiles, XpsColorResourceRequest* request,
                                 XpsColorResource** records, DWORD* count) override;
  HRESULT OnScreenResourceRequest(XpsColorProfileSet* profiles, XpsScreenResourceRequest* request,
                                  XpsScreenResource** records, DWORD* count) override;
  // IXpsRMDataEventsExt
  HRESULT OnObjectTypesRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList** answer) override;
  HRESULT OnColorDataRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList64** answer) override;
  HRESULT OnColorDataChanged(XpsColorProfileSet* profiles, DWORD* changed) override;

  // Colour data: loads the model's colour-data library once per object (E_FAIL
  // when it cannot be had); fills the screen set for bits and an object type.
  HRESULT LoadImageDll();
  HRESULT LoadScreenTable(DWORD bits, DWORD objectType);
  // The screen set the screen answers hand out.
  const ScreenSet& CurrentScreenSet() const { return screenSet_; }

  // IProvideClassInfo: the library carries no type library.
  HRESULT GetClassInfo(ITypeInfo** typeInfo) override;

 private:
  struct RenderSink final : KeshForwardingSink<IXpsRenderEvents, CCoOemFilterOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT HookRenderEvents(IUnknown* s) override { return owner_->HookRenderEvents(s); }
    HRESULT UnhookRenderEvents(IUnknown* s) override { return owner_->UnhookRenderEvents(s); }
    HRESULT OnJobStart(XpsJobStartInfo* i) override { return owner_->OnJobStart(i); }
    HRESULT OnDocumentStart(XpsDocumentStartInfo* i) override { return owner_->OnDocumentStart(i); }
    HRESULT OnPageStart(XpsPageStartInfo* i) override { return owner_->OnPageStart(i); }
    HRESULT OnBand(XpsBandInfo* i) override { return owner_->OnBand(i); }
    HRESULT OnPageEnd(HRESULT r) override { return owner_->OnPageEnd(r); }
    HRESULT OnDocumentEnd(HRESULT r) override { return owner_->OnDocumentEnd(r); }
    HRESULT OnJobEnd(HRESULT r) override { return owner_->OnJobEnd(r); }
  };
  struct DataSink final : KeshForwardingSink<IXpsRMDataEventsExt, CCoOemFilterOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT OnObjectTypesRequest(XpsColorProfileSet* p, XpsItemList* r, XpsItemList** a) override {
      return owner_->OnObjectTypesRequest(p, r, a);
    }
    HRESULT OnColorDataRequest(XpsColorProfileSet* p, XpsItemList* r, XpsItemList64** a) override {
      return owner_->OnColorDataRequest(p, r, a);
    }
    HRESULT OnColorDataChanged(XpsColorProfileSet* p, DWORD* c) override { return owner_->OnColorDataChanged(p, c); }
  };

  // Every forwarded event runs inside Enter/Leave; CloseEvents waits for the
  // one in flight and refuses every later one.
  bool Enter();
  template <class Call>
  HRESULT Forward(Call&& call);
  void Leave();
  void CloseEvents();
  static void InputEnded(void* self);
  // Colour answers (kept until the end of StartOperation).
  void SetUpColorAnswers();
  void FreeColorData();
  CPropertyMan* Store();
  void ReadColorItems(DWORD* grey, DWORD* matching);
  // The profile answer of a plain request patched with the printer's gamma
  // tables; the unpatched data when that cannot be done.
  void PatchProfile(const XpsColorResourceRequest* request, const BYTE** data, ULONGLONG* size);

  KeshEventHooks hooks_;
  RenderSink renderSink_{this};
  DataSink dataSink_{this};
  IInterFilterCommunicator* communicator_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
  DWORD stop_ = 0;
  // Set by ShutdownOperation: ends the filter's waits for the ticket store.
  HANDLE stopEvent_ = nullptr;
  IUnknown* core_ = nullptr;
  BSTR documentName_ = nullptr;
  DWORD documentNumber_ = 0;
  CXpsFilter* filter_ = nullptr;
  XpsPrintableMargins margins_{};
  DWORD skipPage_ = 0;
  // Colour answers: rewritten at each call of their operation.
  XpsColorResource colorResource_{};
  XpsScreenResource screenResources_[4]{};
  XpsItemList objectTypes_{};
  XpsObjectTypeItem objectTypeItems_[8]{};
  XpsItemList64 colorData_{};
  XpsColorDataItem colorDataItems_[8]{};
  XpsColorIntentInfo intentInfos_[8]{};
  XpsScreenInfo screenInfos_[8]{};
  HMODULE colorModule_ = nullptr;
  DALHANDLE colorSettings_ = nullptr;
  ScreenSet screenSet_{};
  std::vector<void*> patchedProfiles_;  // GlobalAlloc blocks
  // Guarded by the platform scheduler's lock.
  int inFlight_ = 0;
  bool closed_ = false;
};

template <class Call>
HRESULT CCoOemFilterOutput::Forward(Call&& call) {
  if (!Enter()) return E_FAIL;
  HRESULT hr = call();
  Leave();
  return hr;
}

}  // namespace keshoutput

HRESULT keshoutputGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT keshoutputCanUnloadNow();
