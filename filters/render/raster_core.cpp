// The two COM classes, the render slot, the host input stream and the event
// firing routines.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/ccm/rmutil.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_zip.h"
#include "filters/render/raster.h"
#include "platform/heap.h"
#include "platform/sync.h"

namespace kesh::render {

// Runs a print job's rendering objects one at a time per process. An outer object, the one a
// pipeline talks to, waits on a shared event, creates a core object and forwards its calls to it.
// The core takes the event over, builds its memory heap, log and package reader, and signals the
// event again when it is destroyed, which lets the next outer object through. Package bytes flow
// from the pipeline reader through a chain of held blocks to the ZIP reader. The firing routines
// carry results to the advised sinks until a shutdown sets the abort flag.
OBJECT_ENTRY_AUTO(CLSID_CCoOemFilterXpsRender, CCoOemFilterXpsRender)
OBJECT_ENTRY_AUTO(CLSID_CCoCoreFilterXpsRender, CCoCoreFilterXpsRender)

// ---------------------------------------------------------------- render slot

namespace {
// Outer objects can be constructed on several threads at once; the flag makes sure they all share
// one event.
std::once_flag gSlotOnce;
std::atomic<HANDLE> gSlotEvent{nullptr};
LONG gWaiters = 0;
LONG gCores = 0;
constexpr size_t kPrivateHeapBytes = 134217728;  // 128 MB to start with; it grows
}  // namespace

HANDLE RenderSlotEvent(bool create) {
  // Manual reset and signalled from the start, so the first outer object passes its wait at once.
  // With create false the event is just looked up, and null tells a core object that no outer
  // object has made a slot.
  if (create) std::call_once(gSlotOnce, [] { gSlotEvent.store(CreateEventW(nullptr, TRUE, TRUE, nullptr)); });
  return gSlotEvent.load();
}
LONG RenderSlotWaiters() { return __atomic_load_n(&gWaiters, __ATOMIC_SEQ_CST); }
LONG RenderSlotWaiterAdd(LONG delta) {
  // The sign of delta alone counts: the step is one up or one down, whatever its size.
  return delta > 0 ? InterlockedIncrement(&gWaiters) : InterlockedDecrement(&gWaiters);
}
LONG RenderCoreCount() { return __atomic_load_n(&gCores, __ATOMIC_SEQ_CST); }

// ---------------------------------------------------------------- host input stream

HostInputStream* HostInputStreamCreate(PMContext* memory, CCoCoreFilterXpsRender* owner) {
  auto* s = static_cast<HostInputStream*>(CoreHeapAlloc(memory, sizeof(HostInputStream), PM_CLASS_XPS, PM_HERE));
  if (!s) return nullptr;
  // Zeroing leaves no reader, an empty chain and both counters at 0. Until a reader is set,
  // requests answer success with length 0.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  // This one reference belongs to the caller; when the last one goes, the destroy function frees
  // the record.
  s->stream.ref.refCount = 1;
  s->stream.ref.destroy = XPSHostStreamClose;
  s->stream.request = XPSHostStreamRequest;
  s->stream.consume = XPSHostStreamConsume;
  s->version = 1;
  s->owner = owner;
  s->memory = memory;
  return s;
}

void HostInputStreamFreeBlocks(HostInputStream* s) {
  while (s->blocks) {
    HostReadBlock* b = s->blocks;
    s->blocks = b->next;
    CoreHeapFree(b);
  }
  // Both counters are measured from the first held block, so they mean nothing once the chain is
  // empty.
  s->position = s->mark = 0;
}

// Hands out the rest of the block that position falls in, reading a new block when the held ones
// are used up. With two full blocks of 32768 bytes and position 40000, the offset is 7232 in the
// second block, 25536 bytes are handed out and position becomes 65536. The pointer leads into the
// held block, so it is good only until that block is freed. Success with length 0 means the end of
// the package.
int32_t XPSHostStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  if (!stream || !data || !length) return XPS_E_PARAM;
  auto* s = reinterpret_cast<HostInputStream*>(stream);
  *data = nullptr;
  *length = 0;
  uint32_t offset = s->position;
  HostReadBlock* block = s->blocks;
  HostReadBlock* last = nullptr;
  // A position exactly at a block's end must move on to the next block; stopping there would give
  // length 0, which the caller takes for the end of the package.
  while (block && offset >= block->valid) {
    offset -= block->valid;
    last = block;
    block = block->next;
  }
  while (!block) {
    if (!s->reader) return 0;
    auto* fresh = static_cast<HostReadBlock*>(CoreHeapAlloc(s->memory, sizeof(HostReadBlock), PM_CLASS_XPS, PM_HERE));
    if (!fresh) return XPS_E_MEMORY;
    // Clears just the link and the byte count; the 32 KB of data are about to be filled by the
    // read.
    std::memset(static_cast<void*>(fresh), 0, offsetof(HostReadBlock, data));
    ULONG got = 0;
    BOOL eof = FALSE;
    // A failed read, or a count larger than the block, is treated as no bytes, so the caller sees
    // the end of the package. The end is recognised by a zero count, not by eof.
    if (FAILED(s->reader->ReadBytes(fresh->data, kHostBlockBytes, &got, &eof)) || got > kHostBlockBytes) got = 0;
    if (got == 0) {
      CoreHeapFree(fresh);
      return 0;  // end of the package
    }
    fresh->valid = got;
    // The last block passed by the walk above, if there is one, gets the new block as its
    // successor, which keeps the chain in package order.
    if (last)
      last->next = fresh;
    else
      s->blocks = fresh;
    last = fresh;
    // Position never goes beyond the bytes held, so after walking the whole chain the offset is 0
    // and the new block is the one handed out.
    if (offset < got)
      block = fresh;
    else
      offset -= got;
  }
  *data = block->data + offset;
  *length = block->valid - offset;
  // The whole rest of the block counts as handed out, however little of it the caller uses. Bytes
  // not consumed come again only after a rewind.
  s->position += *length;
  return 0;
}

// Moves mark over bytes the caller has finished with and frees blocks that lie wholly before it.
// The rule kept throughout is that mark never exceeds position.
int32_t XPSHostStreamConsume(XPSInputStream* stream, int32_t count) {
  if (!stream) return XPS_E_PARAM;
  auto* s = reinterpret_cast<HostInputStream*>(stream);
  // The rewind value is tested before the range check, which would read it as a byte count.
  // Position goes back to mark, so the unconsumed bytes are handed out again from the held blocks.
  if (count == XPS_CONSUME_REWIND) {
    s->position = s->mark;
    return 0;
  }
  // Only bytes already handed out can be consumed.
  if (count < 0 || uint32_t(count) > s->position - s->mark) return XPS_E_PARAM;
  uint32_t mark = s->mark + uint32_t(count);
  // A block goes only when mark is past its end. With 32768 valid bytes, mark 32768 keeps the
  // block, while mark 32769 frees it and becomes 1. Position drops by the same amount, so both
  // counters still start at the first held block.
  while (s->blocks && s->blocks->valid < mark) {
    HostReadBlock* b = s->blocks;
    s->blocks = b->next;
    mark -= b->valid;
    s->position -= b->valid;
    CoreHeapFree(b);
  }
  s->mark = mark;
  return 0;
}

void XPSHostStreamClose(void* stream, void*, void*, void*) {
  auto* s = static_cast<HostInputStream*>(stream);
  if (!s) return;
  // The blocks are reachable only through the record, so they must go before it.
  HostInputStreamFreeBlocks(s);
  KeshRelease(s->reader);
  CoreHeapFree(s);
}

// ---------------------------------------------------------------- core object

CCoCoreFilterXpsRender::CCoCoreFilterXpsRender() {
  // Construction step 1: payload headers and defaults.
  jobStart_.header = XpsHeaderFor<XpsJobStartInfo>();
  documentStart_.header = XpsHeaderFor<XpsDocumentStartInfo>();
  pageStart_.header = XpsHeaderFor<XpsPageStartInfo>();
  profiles_.header = XpsHeaderFor<XpsColorProfileSet>();
  rasterInfo_.header = XpsHeaderFor<XpsRasterInfo>();
  rasterInfo_.colorFormatCode = 1;
  rasterInfo_.bandMode = kXpsBandModeBanded;
  bandInfo_.header = XpsHeaderFor<XpsBandInfo>();
  for (auto& r : colorRequests_) r.header = XpsHeaderFor<XpsColorResourceRequest>();
  for (auto& r : screenRequests_) r.header = XpsHeaderFor<XpsScreenResourceRequest>();
  for (auto& r : dataRequests_) r.header = XpsHeaderFor<XpsColorDataRequest>();
  margins_ = XpsPrintableMargins{XpsHeaderFor<XpsPrintableMargins>(), kXpsDefaultMargin, kXpsDefaultMargin,
                                 kXpsDefaultMargin, kXpsDefaultMargin};
}

// Builds the core in steps and stops at the first failure, leaving later members null.
// FinalRelease therefore tests what it frees and can clean up a partly built object.
HRESULT CCoCoreFilterXpsRender::FinalConstruct() {
  InterlockedIncrement(&gCores);
  // Remembers that this object is in the count, so that FinalRelease takes it off once and only if
  // it was added.
  counted_ = true;
  // Manual reset and not signalled: once a shutdown sets it, it stays set, so later waits on it
  // end at once too.
  abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!abortEvent_) return E_OUTOFMEMORY;
  // Step 2: take the render slot, when outer objects made one.
  if (HANDLE slot = RenderSlotEvent(false)) {
    // The outer object has already reset the event as part of its wait; a core created without one
    // closes the slot here. The flag makes this object the one that signals it again on release.
    ResetEvent(slot);
    slotTaken_ = true;
  }
  HRESULT hr = CreateRenderContext();
  if (SUCCEEDED(hr)) hr = CreateJobObjects();
  return hr;
}

HRESULT CCoCoreFilterXpsRender::CreateRenderContext() {
  // The context record comes from the process heap, not the private one, because it is still
  // needed while the private heap is being destroyed.
  memory_ = static_cast<PMContext*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PMContext)));
  if (!memory_) return E_OUTOFMEMORY;
  if (XPSMemoryContextInit(memory_) != 0) return E_FAIL;
  heap_ = HeapCreate(0, kPrivateHeapBytes, 0);
  if (!heap_) return E_OUTOFMEMORY;
  // The heap must be in place before CreateJobObjects runs, which sets up the context and
  // allocates from it.
  memory_->heap = heap_;
  return S_OK;
}

namespace {
void ForwardLogLine(uint32_t, void*, const char* message) {
  OutputDebugStringA(message);
  OutputDebugStringA("\n");
}
}  // namespace

// The order follows the dependencies: the ZIP reader needs the error log and the input stream, and
// the part directory needs the ZIP reader.
HRESULT CCoCoreFilterXpsRender::CreateJobObjects() {
  if (PMContextSetup(memory_) != 0) return E_FAIL;
  const int32_t tableSize = XPSErrorActionTableSize();
  if (tableSize == 0) return E_FAIL;
  // The table's size is known only by asking the rendering core at run time, so it is allocated as
  // zeroed bytes and then initialised.
  errorActions_ = static_cast<XPSErrorActionTable*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t(tableSize)));
  if (!errorActions_) return E_OUTOFMEMORY;
  XPSErrorActionTableInit(errorActions_);
  errorLog_ = static_cast<XPSErrorLog*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, XPS_ERROR_LOG_HOST_SIZE));
  if (!errorLog_) return E_OUTOFMEMORY;
  if (XPSErrorLogInit(errorLog_, XPS_ERROR_LOG_HOST_SIZE) != 0) return E_FAIL;
  XPSErrorLogSetNameFunc(errorLog_, XPSErrorCodeName);
  // A failed job says why on the debugger output; the log keeps its copy too.
  errorLog_->printCallback = ForwardLogLine;
  input_ = HostInputStreamCreate(memory_, this);
  if (!input_) return E_OUTOFMEMORY;
  XPSZipInput* zip = nullptr;
  // The ZIP reader takes a reference of its own; this object keeps the record.
  // (On failure it has dropped that reference again.)
  if (XPSZipInputCreate(memory_, XPSRefAdd(&input_->stream), errorLog_, &zip) != 0 || !zip) return E_FAIL;
  if (XPSPartDirectoryCreate(memory_, zip, &directory_) != 0 || !directory_) return E_FAIL;
  return S_OK;
}

HRESULT CCoCoreFilterXpsRender::CreateInner(CCoCoreFilterXpsRender** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoCoreFilterXpsRender>* p = nullptr;
  HRESULT hr = CComObject<CCoCoreFilterXpsRender>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  // An ATL object comes out of CreateInstance with a reference count of zero; this adds the one
  // reference the caller receives and must release.
  p->GetUnknown()->AddRef();
  *out = p;
  return S_OK;
}

// Tears down in dependency order: users of the memory context first, then the context and its
// heap, then the buffers from the process heap, and the slot only after those. Pointers are
// cleared as they go.
void CCoCoreFilterXpsRender::FinalRelease() {
  // 1: the input stream (with the reader it still holds), the log and the table.
  XPSRelease(directory_);
  directory_ = nullptr;
  if (input_) {
    // The reader is let go here and not left to the stream's close, which waits for the last
    // reference, and the ZIP reader holds one of its own.
    KeshRelease(input_->reader);
    XPSRelease(&input_->stream);
    input_ = nullptr;
  }
  FreeHostBlocks();
  if (errorLog_) HeapFree(GetProcessHeap(), 0, errorLog_);
  errorLog_ = nullptr;
  if (errorActions_) HeapFree(GetProcessHeap(), 0, errorActions_);
  errorActions_ = nullptr;
  // 2: the memory context and its private heap.
  if (memory_) {
    // The context is ended while its heap still exists. HeapDestroy then takes every block left in
    // it, so nothing allocated from the context may be used after this.
    PMContextTerm(memory_);
    if (heap_) HeapDestroy(heap_);
    heap_ = nullptr;
    HeapFree(GetProcessHeap(), 0, memory_);
    memory_ = nullptr;
  }
  // 3: host buffers.
  auto freeBuffer = [](BYTE*& p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
    p = nullptr;
  };
  freeBuffer(userTicket_);
  freeBuffer(tag_);
  freeBuffer(band_);
  for (BYTE*& p : profileBuffers_) freeBuffer(p);
  // 4: the render slot is free again.
  if (counted_) InterlockedDecrement(&gCores);
  counted_ = false;
  // Signalled only by an object that closed the slot; a core made before any slot existed leaves
  // the event alone.
  if (slotTaken_) SetEvent(RenderSlotEvent(false));
  slotTaken_ = false;
  if (abortEvent_) CloseHandle(abortEvent_);
  abortEvent_ = nullptr;
  // 5: strings, pipeline interfaces and sinks.
  SysFreeString(printerName_);
  SysFreeString(documentName_);
  printerName_ = documentName_ = nullptr;
  KeshRelease(writer_);
  KeshRelease(reader_);
  ReleasePipeline();
  renderEvents_.ReleaseAll();
  dataEvents_.ReleaseAll();
  dataEventsExt_.ReleaseAll();
}

// The streams go before the communicator, the pipeline object that a filter gets its reader and
// writer from.
void CCoCoreFilterXpsRender::ReleasePipeline() {
  KeshRelease(writer_);
  KeshRelease(reader_);
  KeshRelease(control_);
  KeshRelease(bag_);
  KeshRelease(communicator_);
}

// Records a block for FreeHostBlocks, which returns it to the process heap, so it must have been
// allocated there. The list grows by doubling: 16 entries first, then 32 when the 17th block
// arrives.
void CCoCoreFilterXpsRender::TrackHostBlock(void* block) {
  if (hostBlockCount_ == hostBlockCapacity_) {
    size_t n = hostBlockCapacity_ ? hostBlockCapacity_ * 2 : 16;
    // The result goes into a separate variable because a failed HeapReAlloc leaves the old array
    // valid, and the blocks already listed must still be freed.
    void* grown = hostBlocks_ ? HeapReAlloc(GetProcessHeap(), 0, hostBlocks_, n * sizeof(void*))
                              : HeapAlloc(GetProcessHeap(), 0, n * sizeof(void*));
    if (!grown) return;  // the block then lives until the heap does
    hostBlocks_ = static_cast<void**>(grown);
    hostBlockCapacity_ = n;
  }
  hostBlocks_[hostBlockCount_++] = block;
}

void CCoCoreFilterXpsRender::FreeHostBlocks() {
  for (size_t i = 0; i < hostBlockCount_; ++i) HeapFree(GetProcessHeap(), 0, hostBlocks_[i]);
  if (hostBlocks_) HeapFree(GetProcessHeap(), 0, hostBlocks_);
  // Null and zero counts make the list usable again: a second call does nothing and the next
  // tracked block starts a new array.
  hostBlocks_ = nullptr;
  hostBlockCount_ = hostBlockCapacity_ = 0;
}

HRESULT CCoCoreFilterXpsRender::ShutdownOperation() {
  // The flag is set before the event, so a thread woken by the event finds the job already
  // aborted. The call does not wait for the rendering to stop.
  __atomic_store_n(&abortFlag_, 1, __ATOMIC_SEQ_CST);
  if (abortEvent_) SetEvent(abortEvent_);
  return S_OK;
}

HRESULT CCoCoreFilterXpsRender::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT CCoCoreFilterXpsRender::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  // A sink receives only the events of the point it was advised on: rendering progress, colour and
  // screen requests, or the extended colour data requests.
  return KeshFindConnectionPoint({&renderEvents_, &dataEvents_, &dataEventsExt_}, iid, point);
}

HRESULT CCoCoreFilterXpsRender::GetClassInfo(ITypeInfo** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CCoCoreFilterXpsRender::GetGUID(DWORD, GUID* guid) {
  if (guid) *guid = GUID{};
  return E_NOTIMPL;
}

// ---------------------------------------------------------------- firing

// Once the abort flag is set nothing more is fired: the output filter may
// already have let go of what its sinks use. Out arguments then keep what the
// caller set, as with no sink.

HRESULT CCoCoreFilterXpsRender::Fire_OnJobStart(XpsJobStartInfo* info) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnJobStart(info); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnDocumentStart(XpsDocumentStartInfo* info) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnDocumentStart(info); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnPageStart(XpsPageStartInfo* info) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnPageStart(info); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnBand(XpsBandInfo* info) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnBand(info); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnPageEnd(HRESULT result) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnPageEnd(result); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnDocumentEnd(HRESULT result) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnDocumentEnd(result); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnJobEnd(HRESULT result) {
  if (Aborted()) return S_OK;
  return renderEvents_.Fire<IXpsRenderEvents>([&](IXpsRenderEvents* s) { return s->OnJobEnd(result); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnColorResourceRequest(XpsColorProfileSet* profiles,
                                                            XpsColorResourceRequest* request,
                                                            XpsColorResource** records, DWORD* count) {
  if (Aborted()) return S_OK;
  // S_OK does not prove that a sink answered, as it is also the result after an abort. Callers
  // have to set records and count beforehand and look at them afterwards.
  return dataEvents_.Fire<IXpsRMDataEvents>(
      [&](IXpsRMDataEvents* s) { return s->OnColorResourceRequest(profiles, request, records, count); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnScreenResourceRequest(XpsColorProfileSet* profiles,
                                                             XpsScreenResourceRequest* request,
                                                             XpsScreenResource** records, DWORD* count) {
  if (Aborted()) return S_OK;
  return dataEvents_.Fire<IXpsRMDataEvents>(
      [&](IXpsRMDataEvents* s) { return s->OnScreenResourceRequest(profiles, request, records, count); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnObjectTypesRequest(XpsColorProfileSet* profiles, XpsItemList* request,
                                                          XpsItemList** answer) {
  if (Aborted()) return S_OK;
  return dataEventsExt_.Fire<IXpsRMDataEventsExt>(
      [&](IXpsRMDataEventsExt* s) { return s->OnObjectTypesRequest(profiles, request, answer); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnColorDataRequest(XpsColorProfileSet* profiles, XpsItemList* request,
                                                        XpsItemList64** answer) {
  if (Aborted()) return S_OK;
  return dataEventsExt_.Fire<IXpsRMDataEventsExt>(
      [&](IXpsRMDataEventsExt* s) { return s->OnColorDataRequest(profiles, request, answer); });
}
HRESULT CCoCoreFilterXpsRender::Fire_OnColorDataChanged(XpsColorProfileSet* profiles, DWORD* changed) {
  if (Aborted()) return S_OK;
  return dataEventsExt_.Fire<IXpsRMDataEventsExt>(
      [&](IXpsRMDataEventsExt* s) { return s->OnColorDataChanged(profiles, changed); });
}

// ---------------------------------------------------------------- outer object

HRESULT CCoOemFilterXpsRender::FinalConstruct() {
  // Counted before the wait and taken off at the single exit below, so failed constructions do not
  // stay in the count.
  RenderSlotWaiterAdd(+1);
  HANDLE slot = RenderSlotEvent(true);
  HRESULT hr = slot ? S_OK : E_OUTOFMEMORY;
  // Waiting and taking are one step: no two outer objects leave the wait together.
  if (SUCCEEDED(hr) && KeshWaitAndResetEvent(slot, INFINITE) != WAIT_OBJECT_0) hr = E_FAIL;
  CCoCoreFilterXpsRender* core = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CCoCoreFilterXpsRender::CreateInner(&core);
    if (FAILED(hr)) {
      // No core took the slot over: give it back.
      SetEvent(slot);
    }
  }
  if (SUCCEEDED(hr)) {
    IUnknown* unknown = core->GetUnknown();
    // The query gives inner_ its own reference, so the one from CreateInner is dropped either way.
    // If the query fails, that drop destroys the core, and its FinalRelease opens the slot again.
    hr = unknown->QueryInterface(IID_ICoreFilterXpsRender, reinterpret_cast<void**>(&inner_));
    unknown->Release();
  }
  RenderSlotWaiterAdd(-1);
  return hr;
}

// Normally this drops the core's last reference, and its FinalRelease then admits the next waiting
// outer object. Anyone else still holding the core keeps the slot closed.
void CCoOemFilterXpsRender::FinalRelease() { KeshRelease(inner_); }

HRESULT CCoOemFilterXpsRender::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                                IPrintPipelineManagerControl* control) {
  // Without a core object, as after a failed construction, the call reports E_UNEXPECTED instead
  // of using a null pointer.
  return inner_ ? inner_->InitializeFilter(communicator, bag, control) : E_UNEXPECTED;
}
HRESULT CCoOemFilterXpsRender::ShutdownOperation() { return inner_ ? inner_->ShutdownOperation() : E_UNEXPECTED; }
HRESULT CCoOemFilterXpsRender::StartOperation() { return inner_ ? inner_->StartOperation() : E_UNEXPECTED; }
HRESULT CCoOemFilterXpsRender::GetClassInfo(ITypeInfo** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------- module

HRESULT RasterGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}
HRESULT RasterCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
// Runs from DllMain at process attach, where false makes the library fail to load.
bool RasterModuleInit() {
  void* probe = nullptr;
  // Both classes must be in the object map.
  for (const CLSID* id : {&CLSID_CCoOemFilterXpsRender, &CLSID_CCoCoreFilterXpsRender}) {
    // Asks for the class factories only. Creating an outer object here would wait on the render
    // slot and build a whole core.
    if (FAILED(RasterGetClassObject(*id, IID_IClassFactory, &probe))) return false;
    // The factory is released at once, so the check leaves no reference behind.
    static_cast<IUnknown*>(probe)->Release();
  }
  return true;
}

}  // namespace kesh::render
