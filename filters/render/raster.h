// keshraster inside: the outer pipeline object, the core object that runs the
// rendering core over one job and fires the render and colour-resource events,
// the host input stream that feeds the package to the ZIP reader, and the
// process-wide render slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/package/xps_stream.h"
#include "core/xps/xps_job.h"
#include "core/xps/xps_result.h"
#include "filters/render/render_events.h"
#include "platform/atl.h"
#include "platform/pipeline.h"

struct XPSFinishedPage;
struct XPSPrintTicketSettings;
struct XPSPTMediaSize;
struct XPSPartDirectory;
struct XPSZipInput;
struct RMResourceRequest;

namespace kesh::render {

class CCoCoreFilterXpsRender;

// ---- host input stream ----

inline constexpr uint32_t kHostBlockBytes = 0x8000;

struct HostReadBlock {
  HostReadBlock* next;
  uint32_t valid;  // bytes read into data
  uint8_t data[kHostBlockBytes];
};

// The stream record the ZIP reader reads through: the core's stream header
// (its destroy is the close operation), then the package reader, the owner and
// the chain of blocks still held. `position` counts the bytes handed out and
// `mark` the bytes consumed, both from the first held block.
struct HostInputStream {
  XPSInputStream stream;
  uint32_t version;  // 1
  IPrintReadStream* reader;
  CCoCoreFilterXpsRender* owner;
  PMContext* memory;
  HostReadBlock* blocks;
  uint32_t position;
  uint32_t mark;
};

// Result codes of the rendering core (0 success).
int32_t XPSHostStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
int32_t XPSHostStreamConsume(XPSInputStream* stream, int32_t count);
// The stream's destroy: frees every held block, then the record.
void XPSHostStreamClose(void* stream, void* = nullptr, void* = nullptr, void* = nullptr);
// A new record over `reader` (not referenced until handed over); null when
// out of memory.
HostInputStream* HostInputStreamCreate(PMContext* memory, CCoCoreFilterXpsRender* owner);
// Frees the blocks only (the record stays).
void HostInputStreamFreeBlocks(HostInputStream* s);

// ---- render slot ----

// The process-wide manual-reset event that admits one core object at a time,
// created on first use by an outer object; null until then.
HANDLE RenderSlotEvent(bool create);
// Outer objects between the start of their wait and the creation of their core.
LONG RenderSlotWaiters();
LONG RenderSlotWaiterAdd(LONG delta);
// Test probe: core objects alive in the process.
LONG RenderCoreCount();

// ---- 24-bit delivery ----

// Packs 32-bit pixels to their first three bytes in place from the start;
// `swap` writes them third, second, first.
void XpsSqueezeRgb(BYTE* data, size_t bytes, bool swap);

// ---- paper table ----

// Width and height (micrometres) of a paper id of the 102-row table; false for
// rows without a known size.
bool PaperTableRow(DWORD id, DWORD* width, DWORD* height);

// ---- the core object ----

class CCoCoreFilterXpsRender : public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CCoCoreFilterXpsRender, &CLSID_CCoCoreFilterXpsRender>,
                               public ICoreFilterXpsRender,
                               public IConnectionPointContainer,
                               public IProvideClassInfo2 {
 public:
  BEGIN_COM_MAP(CCoCoreFilterXpsRender)
  COM_INTERFACE_ENTRY(ICoreFilterXpsRender)
  COM_INTERFACE_ENTRY2(IPrintPipelineFilter, ICoreFilterXpsRender)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IProvideClassInfo2)
  COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
  END_COM_MAP()

  CCoCoreFilterXpsRender();
  HRESULT FinalConstruct();
  void FinalRelease();

  // Made for an outer object: the object itself with one reference.
  static HRESULT CreateInner(CCoCoreFilterXpsRender** out);

  // IPrintPipelineFilter
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // IProvideClassInfo2: no type library.
  HRESULT GetClassInfo(ITypeInfo** typeInfo) override;
  HRESULT GetGUID(DWORD kind, GUID* guid) override;

  // Firing routines: every advised sink in order; S_OK or the last failure.
  HRESULT Fire_OnJobStart(XpsJobStartInfo* info);
  HRESULT Fire_OnDocumentStart(XpsDocumentStartInfo* info);
  HRESULT Fire_OnPageStart(XpsPageStartInfo* info);
  HRESULT Fire_OnBand(XpsBandInfo* info);
  HRESULT Fire_OnPageEnd(HRESULT result);
  HRESULT Fire_OnDocumentEnd(HRESULT result);
  HRESULT Fire_OnJobEnd(HRESULT result);
  HRESULT Fire_OnColorResourceRequest(XpsColorProfileSet* profiles, XpsColorResourceRequest* request,
                                      XpsColorResource** records, DWORD* count);
  HRESULT Fire_OnScreenResourceRequest(XpsColorProfileSet* profiles, XpsScreenResourceRequest* request,
                                       XpsScreenResource** records, DWORD* count);
  HRESULT Fire_OnObjectTypesRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList** answer);
  HRESULT Fire_OnColorDataRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList64** answer);
  HRESULT Fire_OnColorDataChanged(XpsColorProfileSet* profiles, DWORD* changed);

  // Callbacks handed to the rendering core.
  static int32_t XPSHostQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size);
  static int32_t XPSHostPageReady(XPSFinishedPage* page);

  // Handshake.
  void ReadDriverProperties();
  HRESULT IsPaperSizeAvailable(DWORD width, DWORD height);
  HRESULT ApplyPrintableMargins(XPSPTMediaSize* block, const XPSPTMediaSize* enclosing);

  // Job driver.
  HRESULT ReadJobNames();
  int32_t RenderPage(XPSFinishedPage* page);
  HRESULT PrepareBandBuffers(XPSFinishedPage* page);
  HRESULT CollectColorProfiles(XPSJob* job);
  HRESULT CheckJobStatus();

  // Host queries.
  int32_t XPSHostQueryOutputFormat(uint32_t* format);
  int32_t XPSHostQueryColorDataChanged(XPSJob* job, uint32_t* changed);
  int32_t XPSHostQueryJobDefaults(XPSJob* job, XPSPrintTicketSettings* s);
  int32_t XPSHostQueryPageSettings(XPSJob* job, XPSPrintTicketSettings* s);
  int32_t XPSHostQueryFixedPageMatch(XPSPrintTicketSettings* s);
  int32_t XPSHostQueryObjectTypes(XPSJob* job, uint8_t* kinds);
  int32_t XPSHostQueryColorData(XPSJob* job, int32_t count, RMResourceRequest* requests);
  int32_t XPSHostFreeColorData(int32_t count, RMResourceRequest* requests);
  HRESULT BuildColorDataRequest(const RMResourceRequest& request, XpsColorDataRequest* out);
  static HRESULT MapResourceCode(int32_t kind, int32_t code, DWORD* out);
  int32_t StoreScreenData(XpsColorDataItem* const* items, size_t count, size_t first, RMResourceRequest* request);
  int32_t StoreColorResources(const XpsColorResource* records, DWORD count, RMResourceRequest* request);
  int32_t StoreScreenResources(const XpsScreenResource* records, DWORD count, RMResourceRequest* request);
  static HRESULT ReadWholeFile(const WCHAR* path, BYTE** data, DWORD* size);

  // State a test looks at.
  LONG abortFlag_ = 0;
  // Set with the abort flag, so that every poll of the job ends at once.
  HANDLE abortEvent_ = nullptr;
  DWORD bandMode_ = kXpsBandModeBanded;
  BYTE tagBits_ = 0;
  DWORD userTicketPerPage_ = 0, wellOrdered_ = 0, skipPadPages_ = 0, useColorResourceEvents_ = 0;
  XpsPaperSizeTable paperSizes_{};
  XpsPaperAvailability pairs_[kXpsPaperTableRows] = {};
  XpsPrintableMargins margins_{};
  DWORD renderFormat_ = 946110;
  BYTE planeKinds_[4] = {34, 34, 34, 34};
  BYTE planeCount_ = 0;
  bool squeeze_ = false;
  bool swapRB_ = false;
  size_t bandAllocations_ = 0;  // times the band buffer was (re)allocated
  int formatRetries_ = 0;       // waits spent on the output format, for the whole job
  // The job's own output code, as the output filter published it, and the
  // code a grey or monochrome page wrote over it: a later colour page takes
  // the job's code, not the page's.
  DWORD jobFormatCode_ = 0;
  bool haveJobFormatCode_ = false;
  DWORD pageFormatCode_ = 0;
  bool wrotePageFormatCode_ = false;
  PMContext* memory_ = nullptr;
  HANDLE heap_ = nullptr;
  XPSErrorLog* errorLog_ = nullptr;
  XPSErrorActionTable* errorActions_ = nullptr;
  HostInputStream* input_ = nullptr;
  XPSPartDirectory* directory_ = nullptr;
  XpsRasterInfo rasterInfo_{};
  XpsBandInfo bandInfo_{};
  XpsPageStartInfo pageStart_{};
  XpsDocumentStartInfo documentStart_{};
  XpsColorProfileSet profiles_{};

 private:
  HRESULT CreateRenderContext();
  HRESULT CreateJobObjects();
  void ReleasePipeline();
  // The profile set as the colour events pass it: null when no entry holds data.
  XpsColorProfileSet* ProfileArgument() {
    for (const auto& e : profiles_.entries)
      if (e.data) return &profiles_;
    return nullptr;
  }
  bool Aborted() const { return __atomic_load_n(&abortFlag_, __ATOMIC_SEQ_CST) != 0; }
  // One poll interval, cut short by a shutdown; true once the job is aborted.
  bool PollWaitAborted();
  bool ReadBool(const WCHAR* name);
  bool ReadRecord(const WCHAR* name, void* out, size_t size);
  HRESULT ReadProfileStream(XPSInputStream* stream, int index);
  void TrackHostBlock(void* block);
  void FreeHostBlocks();
  int32_t ColorDataExtended(XPSJob* job, int32_t count, RMResourceRequest* requests);
  int32_t ColorDataPlain(XPSJob* job, int32_t count, RMResourceRequest* requests);

  friend class CCoOemFilterXpsRender;

  KeshConnectionPoint<CCoCoreFilterXpsRender> renderEvents_{this, IID_IXpsRenderEvents};
  KeshConnectionPoint<CCoCoreFilterXpsRender> dataEvents_{this, IID_IXpsRMDataEvents};
  KeshConnectionPoint<CCoCoreFilterXpsRender> dataEventsExt_{this, IID_IXpsRMDataEventsExt};

  IInterFilterCommunicator* communicator_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
  IPrintReadStream* reader_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;

  bool slotTaken_ = false;
  bool counted_ = false;

  XpsJobStartInfo jobStart_{};
  XpsColorResourceRequest colorRequests_[4] = {};
  XpsScreenResourceRequest screenRequests_[4] = {};
  XpsColorDataRequest dataRequests_[8] = {};

  BSTR printerName_ = nullptr;
  BSTR documentName_ = nullptr;
  DWORD documentNumber_ = 1;
  DWORD pageNumber_ = 1;

  BYTE* profileBuffers_[4] = {};
  size_t profileCapacity_[4] = {};
  size_t profileSize_[4] = {};
  bool profileRead_[4] = {};
  uint32_t profileDocument_ = 0;

  BYTE* band_ = nullptr;
  size_t bandCapacity_ = 0;
  size_t stride_ = 0;
  BYTE* tag_ = nullptr;
  size_t tagCapacity_ = 0;
  size_t tagStride_ = 0;
  size_t bandRows_ = 0;

  BYTE* userTicket_ = nullptr;
  size_t userTicketSize_ = 0;

  // Blocks the host allocated for resources it lends under ownership 4; freed
  // at the end of the job.
  void** hostBlocks_ = nullptr;
  size_t hostBlockCount_ = 0, hostBlockCapacity_ = 0;
};

// ---- the outer object ----

class CCoOemFilterXpsRender : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<CCoOemFilterXpsRender, &CLSID_CCoOemFilterXpsRender>,
                              public IPrintPipelineFilter,
                              public IProvideClassInfo {
 public:
  BEGIN_COM_MAP(CCoOemFilterXpsRender)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;
  HRESULT GetClassInfo(ITypeInfo** typeInfo) override;

  ICoreFilterXpsRender* Inner() const { return inner_; }

 private:
  ICoreFilterXpsRender* inner_ = nullptr;
};

// Module entry points used by the library's exports.
HRESULT RasterGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT RasterCanUnloadNow();
bool RasterModuleInit();

}  // namespace kesh::render
