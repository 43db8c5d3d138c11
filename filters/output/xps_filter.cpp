// The output filter's engine: the pipeline connection, the wait for the
// print-ticket store, the properties published for the render filter, and the
// job, document and page managers that drive the printer-language wrapper.
#include <cstring>

#include "driver/utl.h"
#include "filters/output/xps_output.h"
#include "filters/output/xps_wrapper.h"
#include "platform/memory.h"
#include "platform/spooler.h"
#include "platform/sync.h"

// Drives a print job from the render filter's events to a printer-language wrapper. StartOperation
// waits for the ticket store, publishes the colour format, paper table and tag-plane flag, then
// reads its input until that ends. The event handlers go through managers held in one list, job at
// 0, document at 1 and page at 2, which call the wrapper; the page manager first converts each
// band's pixels in place. The handlers and StartOperation share the store pointer, the wrapper and
// an error flag: once the flag is set, further events are refused and StartOperation asks the
// pipeline to shut down.
#define UTL_MODULE "xps_filter"

namespace keshoutput {

using namespace kesh::render;

// ---- store reads ----

bool StoreValueId(CPropertyMan* store, LONG scope, DWORD item, DWORD* value) {
  // On false *value is left untouched, so a default set by the caller survives a missing item or
  // one of another type.
  if (!store) return false;
  const PtStoreValue* v = store->GetItem(scope, AnyNs, item, TRUE);
  if (!v || v->type != PT_VALUE_ID) return false;
  *value = DWORD(v->value);
  return true;
}

bool StoreInteger(CPropertyMan* store, LONG scope, DWORD item, LONG* value) {
  if (!store) return false;
  const PtStoreValue* v = store->GetItem(scope, AnyNs, item, TRUE);
  // Two stored types count as integers. The low 32 bits are then read as signed, so 0xFFFFFFFF
  // comes out as -1.
  if (!v || (v->type != 3 && v->type != PT_VALUE_INTEGER)) return false;
  *value = LONG(int32_t(uint32_t(v->value)));
  return true;
}

bool StoreCheckedInteger(CPropertyMan* store, LONG scope, DWORD item, const CheckedInteger& check, LONG* value) {
  LONG v = 0;
  // A missing item gives false, not the fallback; the fallback replaces only a value that was
  // found and refused.
  if (!StoreInteger(store, scope, item, &v)) return false;
  *value = CheckedValue(check, v);
  return true;
}

// A value must lie in the range and, when the list is not empty, also be in the list. With range 1
// to 10 and list 1, 5, the value 3 passes the first test, fails the second and becomes the
// fallback. The fallback itself is not checked.
LONG CheckedValue(const CheckedInteger& check, LONG v) {
  bool ok = v >= check.low && v <= check.high;
  if (ok && check.only.size()) {
    ok = false;
    for (LONG allowed : check.only) ok = ok || v == allowed;
  }
  if (!ok) {
    if (check.only.size())
      UTL_ERR("%s %ld is not a value the printer takes: %ld is used instead\r\n", check.name, long(v),
              long(check.fallback));
    else
      UTL_ERR("%s %ld is out of range (%ld to %ld): %ld is used instead\r\n", check.name, long(v), long(check.low),
              long(check.high), long(check.fallback));
    v = check.fallback;
  }
  return v;
}

// ---- properties for the render filter ----

DWORD OutputColorFormatCode(CPropertyMan* store) {
  if (!store) return 24;
  DWORD language = 0;
  // The language is tested before the print mode, so kLanguageKmwr gives 1 whatever the mode or
  // colour type is.
  if (StoreValueId(store, PT_SCOPE_JOB, kItemDeviceLanguage, &language) && language == kLanguageKmwr) return 1;
  DWORD mode = 0;
  // The range test also protects the subtraction below: with modes 742 to 744 the result stays
  // within 22 to 24.
  if (!StoreValueId(store, PT_SCOPE_JOB, kItemPrintMode, &mode) || mode < 742 || mode > 744) return 24;
  const DWORD type = store->GetColorTypeCode();
  if (type == kColorTypeCmyk) return 24 - (mode - 742);  // Draft 24, Normal 23, High 22
  if (type == kColorTypeRgb || type == kColorTypeMono) return 1;
  return 24;
}

namespace {

bool ReadPrinterDword(HANDLE printer, const char16_t* name, DWORD* value) {
  WCHAR buffer[64];
  size_t n = 0;
  // The name is cut at 63 characters so that the terminator always fits the buffer.
  while (name[n] && n + 1 < 64) {
    buffer[n] = name[n];
    ++n;
  }
  buffer[n] = 0;
  DWORD type = 0, needed = 0, data = 0;
  if (GetPrinterDataW(printer, buffer, &type, reinterpret_cast<BYTE*>(&data), sizeof data, &needed) != 0) return false;
  // A value shorter than a DWORD is refused, since it would fill only part of data.
  if (needed < sizeof data) return false;
  *value = data;
  return true;
}

// Input bins that may feed long edge first, with their bit in "LEFPaperTrays".
struct LefTray {
  DWORD inputBin;
  int bit;
};
// The bits are not in step with the bin numbers: 311 has bit 6, 312 bit 9 and 309 bit 10. Bin 308
// has no row because BuildPaperSizeTable handles it tray by tray.
constexpr LefTray kLefTrays[] = {{68, 0}, {69, 1}, {70, 2}, {71, 3}, {72, 4}, {310, 5}, {311, 6}, {312, 9}, {309, 10}};

constexpr const char16_t* kTrayPaperValues[] = {
    u"PaperSizeTray1", u"PaperSizeTray2", u"PaperSizeTray3", u"PaperSizeTray4", u"PaperSizeTray5", u"PaperSizeTray6",
    u"PaperSizeTray7", u"PaperSizeTray8", u"PaperSizeTray9", u"PaperSizeHCIN",  u"PaperSizeBypass"};

}  // namespace

void BuildPaperSizeTable(CPropertyMan* store, IPrintPipelinePropertyBag* bag, PaperSizeTable* table) {
  *table = PaperSizeTable{};
  // The record is made valid before the first return: without a store the reader still gets a
  // proper header and a pair count left at its initial value.
  table->record.header = XpsHeaderFor<XpsPaperSizeTable>();
  table->record.longEdgeLimit = kXpsLongEdgeLimit;
  // The record points into its own table object, so the table must stay in place for as long as
  // the record is published.
  table->record.pairs = table->pairs;
  if (!store) return;
  // Every known size starts with long-edge feed off. The early returns below therefore leave a
  // complete table that merely claims no long-edge feeding.
  for (size_t i = 0; i < kXpsPaperSizes.size(); ++i) table->pairs[i] = {kXpsPaperSizes[i].paperId, 0};
  table->record.pairCount = kXpsPaperSizes.size();

  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  if (!bag || FAILED(bag->GetProperty(u"PrinterHandle", &v))) {
    UTL_ERR("failed to get XPS_FP_PRINTER_HANDLE.\r\n");
    return;
  }
  HANDLE printer = reinterpret_cast<HANDLE>(uintptr_t(v.ullVal));
  VariantClear(&v);
  DWORD bin = 0;
  const bool haveBin = StoreValueId(store, PT_SCOPE_JOB, kItemInputBin, &bin);
  if (haveBin && bin == 308) {
    for (const char16_t* name : kTrayPaperValues) {
      DWORD value = 0;
      // The top bit marks a tray value that counts, and the low 16 bits are the paper code.
      // 0x80000009 switches on each size with code 9, while 0x00000009 is skipped.
      if (!ReadPrinterDword(printer, name, &value) || !(value & 0x80000000u)) continue;
      const int16_t code = int16_t(value & 0xFFFF);
      for (size_t i = 0; i < kXpsPaperSizes.size(); ++i)
        if (kXpsPaperSizes[i].paperCode == code) table->pairs[i].longEdgeFeed = 1;
    }
    return;
  }
  DWORD mask = 0;
  if (!ReadPrinterDword(printer, u"LEFPaperTrays", &mask) || !haveBin) return;
  for (const LefTray& t : kLefTrays) {
    // With bin 312 and a mask of 0x200, bit 9 is set and all sizes are marked, together with the
    // flag for the whole table. A chosen bin thus works for every paper size, unlike bin 308,
    // where each tray adds only its own.
    if (t.inputBin == bin && (mask >> t.bit) & 1) {
      for (XpsPaperAvailability& p : table->pairs) p.longEdgeFeed = 1;
      table->record.longEdgeFeedAll = 1;
    }
  }
}

// ---- managers ----

CContainerManager::~CContainerManager() { KeshRelease(unused_); }

HRESULT CContainerManager::Start(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) {
  if (!state || !store || !wrapper || !payload) {
    UTL_ERR("CContainerManager:: not ready the container manager operation.\r\n");
    return E_FAIL;
  }
  return OnStart(state, store, wrapper, payload);
}

// The pointers are not checked here as they are in Start; each OnEnd does that for itself.
HRESULT CContainerManager::End(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) {
  return OnEnd(state, store, wrapper);
}

CJobManager::~CJobManager() { KeshRelease(unused2_); }

HRESULT CJobManager::OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) {
  if (!state || !wrapper || !payload) {
    UTL_ERR("CJobManager:: not ready the job manager operation.\r\n");
    return E_FAIL;
  }
  // A stopped job counts as success but never reaches the wrapper, so no output is begun for it.
  if (state->IsStopped()) return S_OK;
  return wrapper->StartJob(store);
}

HRESULT CJobManager::OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) {
  if (!state || !store || !wrapper) {
    UTL_ERR("CJobManager:: not ready the job manager operation.\r\n");
    return E_FAIL;
  }
  return wrapper->EndJob(store);
}

HRESULT CDocumentManager::OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) {
  if (!state || !store || !wrapper || !payload) {
    UTL_ERR("CDocumentManager:: not ready the document manager operation.\r\n");
    return E_FAIL;
  }
  if (state->IsStopped()) return S_OK;
  HRESULT hr = wrapper->StartDoc(store, this);
  // The job is ended here because the failure makes OnDocumentStart set the error flag, after
  // which OnJobEnd returns before it would reach EndJob.
  if (FAILED(hr)) wrapper->EndJob(store);
  return hr;
}

HRESULT CDocumentManager::OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) {
  if (!state || !store || !wrapper) {
    UTL_ERR("CDocumentManager:: not ready the document manager operation.\r\n");
    return E_FAIL;
  }
  return wrapper->EndDoc(store);
}

// For any other code, such as 25, *mode keeps its old value. That is why OnStart clears mode_
// itself after a refusal, or the mode of the page before would remain.
bool ConversionModeOf(DWORD code, DWORD* mode) {
  if (code == 1)
    *mode = kModePackRgb;
  else if (code >= 21 && code <= 24)
    *mode = kModeSwap;
  else if (code >= 61 && code <= 64)
    *mode = kModeInvert;
  else
    return false;
  return true;
}

CPageManager::~CPageManager() {
  if (record_) GlobalFree(record_);
  KeshRelease(unused2_);
}

DWORD CPageManager::GetColorTypeMode() {
  if (mode_ == kModePackRgb || mode_ == kModeInvert) return 1;
  if (mode_ == kModeSwap) return 4;
  UTL_ERR("CPageManager:: invalid ColorTypeMode");
  return 0;
}

HRESULT CPageManager::OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) {
  if (!state || !store || !wrapper || !payload) {
    UTL_ERR("CPageManager:: not ready the page manager operation.\r\n");
    return E_FAIL;
  }
  if (state->IsStopped()) return S_OK;
  // Counted before the checks below, so a page that fails them still uses up a number.
  ++index_;
  // The record lives from page start to page end. One left by a page that never ended is used
  // again instead of leaking.
  if (!record_) {
    record_ = static_cast<OutPageRecord*>(GlobalAlloc(GPTR, sizeof(OutPageRecord)));
    if (!record_) {
      UTL_ERR("CPageManager::Memory Allocation\r\n");
      return E_FAIL;
    }
  }
  const XpsRasterInfo* raster = static_cast<XpsPageStartInfo*>(payload)->rasterInfo;
  // The header is tested before any other field is read, so a record of another kind is refused
  // without being interpreted.
  if (!raster || !XpsHeaderIs<XpsRasterInfo>(raster->header)) {
    UTL_ERR("CPageManager::invalid pointer");
    wrapper->Abort(store);
    return E_FAIL;
  }
  width_ = raster->width;
  height_ = raster->height;
  *record_ = OutPageRecord{};
  record_->width = width_;
  // At page start this is the height of the whole page; Band later replaces it with the line count
  // of the band.
  record_->lines = height_;
  record_->tagBits = raster->tagBitsPerPixel;
  // Zero planes count as one; otherwise SwapByteOrder would compute a length of zero and convert
  // nothing.
  planes_ = raster->planes ? raster->planes : 1;
  if (!ConversionModeOf(raster->colorFormatCode, &mode_)) {
    UTL_ERR("CPageManager::invalid ColorFormat");
    mode_ = 0;
    wrapper->Abort(store);
    return E_FAIL;
  }
  // Code 1 arrives with 4 bytes per pixel but is announced as 24 bits, because PackRgb32To24 has
  // packed each band before the wrapper sees it.
  record_->bitsPerPixel = raster->colorFormatCode == 1 ? 24 : raster->bitsPerComponent;
  HRESULT hr = wrapper->StartPage(store, this);
  if (FAILED(hr)) wrapper->Abort(store);
  return hr;
}

HRESULT CPageManager::Band(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, XpsBandInfo* band) {
  if (!state || !store || !wrapper || !band) {
    UTL_ERR("CPageManager:: not ready the page manager operation.\r\n");
    return E_FAIL;
  }
  // The record exists only between page start and page end, so a band outside a page is refused
  // here.
  if (!record_) return E_FAIL;
  record_->firstLine = band->firstLine;
  record_->lines = band->lineCount;
  record_->pixels = band->data;
  // These are the values as delivered. The conversion below works in place, so the pixel pointer
  // stays right, but packing changes the stride and writes the new one into the record. The tag
  // plane is not converted.
  record_->stride = DWORD(band->stride);
  record_->tagStride = DWORD(band->tagStride);
  record_->tagPlane = band->tagData;
  HRESULT hr;
  switch (mode_) {
    case kModeInvert: hr = InvertPixels(band); break;
    case kModePackRgb: hr = PackRgb32To24(band); break;
    case kModeSwap: hr = SwapByteOrder(band); break;
    default: hr = E_FAIL; break;
  }
  // The wrapper gets the band only after a successful conversion; a failure of either one aborts
  // the output.
  if (SUCCEEDED(hr)) hr = wrapper->Band(store, this);
  if (FAILED(hr)) wrapper->Abort(store);
  return hr;
}

HRESULT CPageManager::OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) {
  if (!state || !store || !wrapper) {
    UTL_ERR("CPageManager:: not ready the document manager operation.\r\n");
    return E_FAIL;
  }
  HRESULT hr = wrapper->EndPage(store);
  // Freed whatever EndPage answered; the next page start allocates a new, zeroed record.
  if (record_) GlobalFree(record_);
  record_ = nullptr;
  return hr;
}

namespace {

// Bytes of the band that a conversion may touch: `wanted`, never past the payload.
size_t BandBytes(const XpsBandInfo* band, ULONGLONG wanted) {
  // A band without data yields 0, which keeps the conversion loops from touching the null pointer.
  if (!band->data) return 0;
  return size_t(wanted < band->byteCount ? wanted : band->byteCount);
}

// Reverses each whole 4-byte group of n bytes, optionally inverting it.
void ReverseGroups(BYTE* p, size_t n, bool invert) {
  // Bytes 01 02 03 04 become 04 03 02 01, or FB FC FD FE when inverted. One to three bytes left
  // over at the end stay as they are, neither moved nor inverted.
  const BYTE mask = invert ? 0xFF : 0x00;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const BYTE a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
    p[i] = d ^ mask;
    p[i + 1] = c ^ mask;
    p[i + 2] = b ^ mask;
    p[i + 3] = a ^ mask;
  }
}

}  // namespace

HRESULT CPageManager::InvertPixels(XpsBandInfo* band) {
  if (!band) {
    UTL_ERR("CPageManager::invalid pointer");
    return E_FAIL;
  }
  record_->stride = DWORD(band->stride);
  // A last partial group counts as a whole one as far as the payload reaches.
  const ULONGLONG bytes = (band->stride * band->lineCount + 3) / 4 * 4;
  // For 3 lines of 10 bytes, 30 is rounded up to 32, but a 30-byte payload limits n to 30.
  // ReverseGroups then converts 28 bytes and leaves the last two.
  const size_t n = BandBytes(band, bytes);
  const WORD bits = record_->bitsPerPixel;
  // 8-bit samples are only inverted; samples of 1 or 4 bits also have the bytes of each 4-byte
  // group reversed.
  if (bits == 8) {
    for (size_t i = 0; i < n; ++i) band->data[i] = BYTE(~band->data[i]);
  } else if (bits == 1 || bits == 4) {
    ReverseGroups(band->data, n, true);
  }
  return S_OK;
}

HRESULT CPageManager::PackRgb32To24(XpsBandInfo* band) {
  if (!band) {
    UTL_ERR("CPageManager::invalid pointer");
    return E_FAIL;
  }
  // Each packed row starts at a multiple of the declared stride, so that rows
  // read at that stride line up whatever the width.
  const size_t width = record_->width;
  // Rows are padded to 4 bytes: a width of 5 needs 15 bytes and gets a stride of 16, where the
  // unpacked row took at least 20.
  const size_t newStride = (3 * width + 3) / 4 * 4;
  const size_t oldStride = size_t(band->stride);
  record_->stride = DWORD(newStride);
  // A band without pixels passes as it is. One with pixels fails when its stride cannot hold 4
  // bytes for each of them, since the loop would read into the next row.
  if (!band->data || oldStride < 4 * width) return oldStride < 4 * width && band->data && width ? E_FAIL : S_OK;
  // Only whole rows are packed: with a stride of 20 and 5 lines, a payload of 90 bytes gives 4
  // rows. The test for zero guards the division when the width is 0.
  const size_t rows = oldStride ? size_t(BandBytes(band, band->stride * band->lineCount) / oldStride) : 0;
  BYTE* p = band->data;
  // Packing in place relies on going upwards through rows and pixels. The new stride is never
  // larger than the old one and 3 * x never exceeds 4 * x, so a write cannot reach a pixel that
  // has yet to be read.
  for (size_t y = 0; y < rows; ++y) {
    const BYTE* src = p + y * oldStride;
    BYTE* dst = p + y * newStride;
    for (size_t x = 0; x < width; ++x) {
      const BYTE b0 = src[4 * x], b1 = src[4 * x + 1], b2 = src[4 * x + 2];
      dst[3 * x] = b0;
      dst[3 * x + 1] = b1;
      dst[3 * x + 2] = b2;
    }
    // The padding would otherwise keep bytes of earlier pixels; at a width of 5 this clears byte
    // 15 of the row.
    std::memset(dst + 3 * width, 0, newStride - 3 * width);
  }
  return S_OK;
}

HRESULT CPageManager::SwapByteOrder(XpsBandInfo* band) {
  if (!band) {
    UTL_ERR("CPageManager::invalid pointer");
    return E_FAIL;
  }
  // Sub-byte samples are kept in 32-bit words by the renderer; 8-bit samples
  // are already in pixel order. Every plane of the band is converted.
  const WORD bits = record_->bitsPerPixel;
  if (bits != 1 && bits != 2 && bits != 4) return S_OK;
  // Starting with the 64-bit plane count keeps the product from wrapping at 32 bits. Four planes
  // of 16 lines with 100 bytes each give 6400 bytes, limited to the payload.
  ReverseGroups(band->data, BandBytes(band, ULONGLONG(planes_) * band->stride * band->lineCount), false);
  return S_OK;
}

// ---- the filter ----

void FreeTicketStore(IPrintPipelinePropertyBag* bag, CPropertyMan* store) {
  if (!store && bag) {
    // A job cancelled before this filter asked for the ticket store still
    // leaves it published: this filter, the last one, frees it all the same.
    VARIANT v;
    VariantInit(&v);
    v.ullVal = 0;
    if (SUCCEEDED(bag->GetProperty(PT_STORE_PROPERTY, &v))) store = ptStoreFromVariant(v);
  }
  if (store) {
    // The scopes are emptied while the store still exists; it is deleted only after the last one.
    store->RemoveScope(PT_SCOPE_ALLPAGES);
    store->RemoveScope(PT_SCOPE_DOCUMENT);
    store->RemoveScope(PT_SCOPE_JOB);
    store->RemoveScope(PT_SCOPE_USER);
    delete store;
  }
  // Removed even when no store was found, so that the bag does not go on naming a store that has
  // been deleted.
  if (bag) bag->DeleteProperty(PT_STORE_PROPERTY);
}

CXpsFilter::CXpsFilter() = default;

CXpsFilter::~CXpsFilter() {
  // Taken from the tail, the managers go in reverse order of creation, and before the state and
  // the wrapper they were working with.
  if (managers_) {
    while (managers_->GetCount() > 0) delete static_cast<CContainerManager*>(managers_->PopTail());
    delete managers_;
  }
  delete state_;
  delete wrapper_;
  CPropertyMan* store = store_.exchange(nullptr);
  // A job the pipeline stopped may end here while keshticket still writes to
  // the store: the filter object frees it once the pipeline lets it go.
  const bool stopped = stopEvent_ && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
  if (!stopped) FreeTicketStore(bag_, store);
  KeshRelease(reader_);
  KeshRelease(writer_);
  KeshRelease(bag_);
  KeshRelease(control_);
}

HRESULT CXpsFilter::Shutdown() {
  if (!state_) return E_FAIL;
  // This only marks the state. The managers notice it at their next start and then leave the
  // wrapper alone.
  return state_->SetStop();
}

HRESULT CXpsFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                     IPrintPipelineManagerControl* control) {
  if (!communicator || !bag || !control) {
    UTL_ERR("CXpsFilter::InitializeFilter() invalid pipeline I/F pointer.\r\n");
    return E_FAIL;
  }
  void* reader = nullptr;
  if (FAILED(communicator->RequestReader(&reader)) || !reader) {
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to provide pointer.\r\n");
    return E_FAIL;
  }
  HRESULT hr = static_cast<IUnknown*>(reader)->QueryInterface(IID_IPrintReadStream, reinterpret_cast<void**>(&reader_));
  // QueryInterface has taken its own reference on success, so the one from the request is given
  // back in either case.
  static_cast<IUnknown*>(reader)->Release();
  if (FAILED(hr) || !reader_) {
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to provide pointer.\r\n");
    return E_FAIL;
  }
  void* writer = nullptr;
  if (FAILED(communicator->RequestWriter(&writer)) || !writer) {
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to consumer pointer.\r\n");
    return E_FAIL;
  }
  hr = static_cast<IUnknown*>(writer)->QueryInterface(IID_IPrintWriteStream, reinterpret_cast<void**>(&writer_));
  static_cast<IUnknown*>(writer)->Release();
  if (FAILED(hr) || !writer_) {
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to consumer pointer.\r\n");
    return E_FAIL;
  }
  control_ = control;
  // Both pointers are kept beyond this call, so each gets a reference that the destructor
  // releases. On an earlier failure the stream pointers already obtained stay in their members and
  // are released there too.
  control_->AddRef();
  bag_ = bag;
  bag_->AddRef();
  // The job manager must be the first entry, since OnJobStart and OnJobEnd look for it at position
  // 0. The document and page managers are added when their first event arrives.
  if (!managers_) {
    managers_ = new (std::nothrow) CItemList();
    if (managers_ && managers_->IsValid() && managers_->GetCount() == 0) {
      auto* job = new (std::nothrow) CJobManager();
      if (!managers_->Add(job)) delete job;
    }
  }
  if (!state_) state_ = new (std::nothrow) CStateManager();
  if (!managers_ || !state_) {
    UTL_ERR("CXpsFilter::InitializeFilter() invalid pointer [%p],[%p]\r\n", static_cast<void*>(managers_),
            static_cast<void*>(state_));
    return E_FAIL;
  }
  return S_OK;
}

// Called by StartOperation and by OnJobStart, whichever comes first. Null means the wait ran out
// or the pipeline stopped: StartOperation then carries on with defaults, while OnJobStart fails
// the job.
CPropertyMan* CXpsFilter::WaitForStore() {
  for (int retries = 0;; ++retries) {
    if (CPropertyMan* known = store_.load()) return known;
    VARIANT v;
    VariantInit(&v);
    v.ullVal = 0;
    if (bag_ && SUCCEEDED(bag_->GetProperty(PT_STORE_PROPERTY, &v))) {
      CPropertyMan* store = ptStoreFromVariant(v);
      if (store) {
        // Both threads find the same pointer; the first one keeps it.
        CPropertyMan* expected = nullptr;
        store_.compare_exchange_strong(expected, store);
        return store_.load();
      }
    }
    // The limit is tested after the lookup, so there are 1802 looks with 1801 waits between them.
    if (retries >= 1801) break;
    if (KeshSleepUnlessSet(stopEvent_, 1000) == WAIT_OBJECT_0) {
      UTL_ERR("CXpsFilter::WaitForStore() stopped by the pipeline\r\n");
      return nullptr;
    }
  }
  UTL_ERR("PDLWrapper::Timer over !!\r\n");
  return nullptr;
}

HRESULT PublishUi4(IPrintPipelinePropertyBag* bag, LPCWSTR name, ULONG value) {
  BSTR n = SysAllocString(name);
  if (!n) return E_OUTOFMEMORY;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  // ulVal covers only half of this 64-bit field; clearing it first leaves nothing stale in the
  // other half.
  v.ullVal = 0;
  v.ulVal = value;
  HRESULT hr = bag->AddProperty(n, &v);
  SysFreeString(n);
  return hr;
}

HRESULT PublishBool(IPrintPipelinePropertyBag* bag, LPCWSTR name, bool value) {
  BSTR n = SysAllocString(name);
  if (!n) return E_OUTOFMEMORY;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.ullVal = 0;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  HRESULT hr = bag->AddProperty(n, &v);
  SysFreeString(n);
  return hr;
}

// Only the address goes into the bag, so the record must outlive the property. StartOperation
// therefore deletes the property before it frees the table.
HRESULT PublishRecord(IPrintPipelinePropertyBag* bag, LPCWSTR name, void* record) {
  BSTR n = SysAllocString(name);
  if (!n) return E_OUTOFMEMORY;
  VARIANT v;
  VariantInit(&v);
  v.vt = kXpsRecordPropertyType;
  v.ullVal = 0;
  v.byref = record;
  HRESULT hr = bag->AddProperty(n, &v);
  SysFreeString(n);
  return hr;
}

HRESULT CXpsFilter::StartOperation() {
  // The properties are published even when this is null: the format code is then 24, the tag-plane
  // flag false and the paper table without sizes.
  CPropertyMan* store = WaitForStore();
  const DWORD code = OutputColorFormatCode(store);
  auto* papers = new (std::nothrow) PaperSizeTable();
  // If the allocation failed, the paper table is simply not published and the job goes on without
  // it.
  if (papers) BuildPaperSizeTable(store, bag_, papers);
  if (bag_) {
    PublishUi4(bag_, XPSPropOutputColorFormat, code);
    if (papers) PublishRecord(bag_, XPSPropPaperSizeTable, &papers->record);
    PublishBool(bag_, XPSPropObjectTagPlane, code == 1);
  }

  // The input carries nothing for this filter: it ends when the render filter
  // closes its output.
  HRESULT last = S_OK;
  if (reader_) {
    BYTE scratch[16];
    for (;;) {
      ULONG read = 0;
      BOOL eof = FALSE;
      last = reader_->ReadBytes(scratch, sizeof scratch, &read, &eof);
      if (FAILED(last) || eof) break;
    }
  }
  // No event may reach the managers or the wrapper from now on.
  if (inputEnded_) inputEnded_(inputEndedContext_);
  // keshraster may still look at the record until it has finished; it is
  // freed only once nothing can reach it any longer.
  if (bag_ && papers) bag_->DeleteProperty(XPSPropPaperSizeTable);
  delete papers;
  // The wrapper was created on top of writer_, so it is shut down before the stream is closed.
  if (wrapper_) wrapper_->Uninitialize();
  if (writer_) writer_->Close();
  if (control_) {
    control_->FilterFinished();
    // keshraster goes on whatever its events answer, so a job this filter
    // could not write (a refused job start, a failed page or band) must stop
    // the pipeline here, or it would end as done with what was written so far.
    // No event runs any more: reading the flag needs no lock.
    if (FAILED(last) || error_) control_->RequestShutdown(E_FAIL, nullptr);
  }
  // The answer is S_OK even for a failed job; the failure is reported through RequestShutdown
  // instead.
  return S_OK;
}

HRESULT CXpsFilter::OnJobStart(XpsJobStartInfo* info) {
  if (error_) return E_FAIL;
  CPropertyMan* store = WaitForStore();
  // The wrapper is created once, as its language is known only from the ticket store; without an
  // entry there kLanguageKmws is used.
  if (store && !wrapper_) {
    DWORD language = kLanguageKmws;
    if (!StoreValueId(store, PT_SCOPE_JOB, kItemDeviceLanguage, &language)) language = kLanguageKmws;
    wrapper_ = CreateWrapper(language, writer_);
  }
  if (!managers_ || !state_ || !store || !wrapper_) {
    UTL_ERR("CXpsFilter::invalid relationships [%p],[%p],[%p],[%p]\r\n", static_cast<void*>(managers_),
            static_cast<void*>(state_), static_cast<void*>(store), static_cast<void*>(wrapper_));
    UTL_ERR("CXpsFilter::failed to open virtual DAL\r\n");
    return Failed(E_FAIL);
  }
  bag_->AddRef();
  if (FAILED(wrapper_->Initialize(bag_, store))) {
    UTL_ERR("CXpsFilter::failed to open virtual DAL\r\n");
    return Failed(E_FAIL);
  }
  auto* job = static_cast<CContainerManager*>(managers_->GetAt(0));
  if (!job) return Failed(E_FAIL);
  HRESULT hr = job->Start(state_, store, wrapper_, info);
  return FAILED(hr) ? Failed(hr) : hr;
}

HRESULT CXpsFilter::OnDocumentStart(XpsDocumentStartInfo* info) {
  if (error_) return E_FAIL;
  // The list is filled up to position 1 with the first document; later documents use the same
  // manager again.
  while (managers_ && managers_->GetCount() < 2) {
    auto* document = new (std::nothrow) CDocumentManager();
    if (!managers_->Add(document)) {
      delete document;
      break;
    }
  }
  auto* document = managers_ ? static_cast<CContainerManager*>(managers_->GetAt(1)) : nullptr;
  // A failure is only noted here and the event still answers S_OK. The next event finds the flag
  // set and returns E_FAIL.
  if (!document || FAILED(document->Start(state_, store_.load(), wrapper_, info))) error_ = 1;
  return S_OK;
}

HRESULT CXpsFilter::OnPageStart(XpsPageStartInfo* info) {
  if (error_) return E_FAIL;
  // The page manager is made for the first page and then kept, which lets its page index run on
  // through the job.
  while (managers_ && managers_->GetCount() <= 2) {
    auto* page = new (std::nothrow) CPageManager();
    if (!managers_->Add(page)) {
      delete page;
      break;
    }
  }
  auto* page = managers_ ? static_cast<CContainerManager*>(managers_->GetAt(2)) : nullptr;
  if (!page) return Failed(E_FAIL);
  HRESULT hr = page->Start(state_, store_.load(), wrapper_, info);
  return FAILED(hr) ? Failed(hr) : hr;
}

HRESULT CXpsFilter::OnBand(XpsBandInfo* info) {
  if (error_) return E_FAIL;
  // Position 2 must hold a page manager for this cast to be valid; the count is tested first
  // because a band could arrive before any page start.
  auto* page = managers_ && managers_->GetCount() > 2 ? static_cast<CPageManager*>(managers_->GetAt(2)) : nullptr;
  if (!page) return Failed(E_FAIL);
  HRESULT hr = page->Band(state_, store_.load(), wrapper_, info);
  return FAILED(hr) ? Failed(hr) : hr;
}

// Shared by page end at position 2 and document end at position 1. The result passed in with those
// events is ignored; only the error flag and the manager's own answer count.
HRESULT CXpsFilter::EndManager(LONG position) {
  if (error_) return E_FAIL;
  auto* manager = managers_ ? static_cast<CContainerManager*>(managers_->GetAt(position)) : nullptr;
  if (!manager) return Failed(E_FAIL);
  HRESULT hr = manager->End(state_, store_.load(), wrapper_);
  return FAILED(hr) ? Failed(hr) : hr;
}

HRESULT CXpsFilter::OnPageEnd(HRESULT) { return EndManager(2); }

HRESULT CXpsFilter::OnDocumentEnd(HRESULT) { return EndManager(1); }

HRESULT CXpsFilter::OnJobEnd(HRESULT) {
  if (error_) return E_FAIL;
  auto* job = managers_ ? static_cast<CContainerManager*>(managers_->GetAt(0)) : nullptr;
  if (!job) return E_FAIL;
  return job->End(state_, store_.load(), wrapper_);
}

// Null until OnJobStart has created the wrapper.
DALHANDLE CXpsFilter::GetDalHandle() { return wrapper_ ? wrapper_->GetDalHandle() : nullptr; }

}  // namespace keshoutput
