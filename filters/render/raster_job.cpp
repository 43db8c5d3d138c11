// The pipeline-filter operations of the core object: the property-bag
// handshake, one job through the rendering core, and every finished page
// turned into render events band by band.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/xps/package/xps_part.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "filters/render/raster.h"
#include "platform/heap.h"
#include "platform/spooler.h"
#include "platform/sync.h"

namespace kesh::render {

namespace {

constexpr DWORD kPollMs = 1000;
constexpr int kPollRetries = 1800;  // a retry only while the count is at most this: 1801 waits
// GetJobW gets one buffer of this fixed size. A record that does not fit makes the call fail, and
// the callers then go on as if no job record could be read.
constexpr DWORD kJobRecordBytes = 16384;
constexpr DWORD kRpcUnavailable = 1722;
constexpr uint32_t kTagFormat = 0x10041;
constexpr int32_t kPageAborted = XPS_ABORT;        // 6
constexpr int32_t kPageFailed = XPS_ABANDON_PAGE;  // 9

// Plane kinds of a rendering format word.
int PlaneKindsOf(DWORD format, BYTE kinds[4]) {
  for (const XpsOutputFormat& f : kXpsOutputFormats) {
    if (f.renderFormat == format) {
      // All four kinds are copied even when the format has fewer planes; only the first planeCount
      // entries are used.
      std::memcpy(kinds, f.planeKinds, 4);
      return f.planeCount;
    }
  }
  // Zero planes stands for an unknown format and leaves kinds as it was. RenderPage fails the page
  // on that count.
  return 0;
}

// The attribute lets the compiler check the arguments against the format. Text beyond 299
// characters is cut off.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char line[300];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

}  // namespace

// Packs four-byte pixels into three in place and drops each fourth byte. Going forward works
// because pixel k is written at 3k, never beyond its source at 4k. The three temporaries are
// needed: pixel 1 is read from bytes 4 to 6 and written to 3 to 5, so its own source is
// overwritten on the way. Row padding is squeezed too, which is why RenderPage scales the stride
// by the same 3/4.
void XpsSqueezeRgb(BYTE* data, size_t bytes, bool swap) {
  const size_t n = bytes / 4;
  for (size_t k = 0; k < n; ++k) {
    const BYTE b0 = data[4 * k], b1 = data[4 * k + 1], b2 = data[4 * k + 2];
    data[3 * k] = swap ? b2 : b0;
    data[3 * k + 1] = b1;
    data[3 * k + 2] = swap ? b0 : b2;
  }
}

// The outputs are written only on a match, so a caller has to preset them.
bool PaperTableRow(DWORD id, DWORD* width, DWORD* height) {
  for (const XpsPaperSize& p : kXpsPaperSizes) {
    if (p.paperId == id) {
      *width = p.width;
      *height = p.height;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- handshake

bool CCoCoreFilterXpsRender::PollWaitAborted() {
  // The flag is tested before the wait so that an aborted job does not lose another second, and
  // again after it so that the caller learns of an abort during the wait.
  if (Aborted()) return true;
  KeshSleepUnlessSet(abortEvent_, kPollMs);
  return Aborted();
}

// A missing bag, a missing property and a value of another type all read as false.
bool CCoCoreFilterXpsRender::ReadBool(const WCHAR* name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.ullVal = 0;
  v.boolVal = VARIANT_FALSE;
  if (!bag_ || FAILED(bag_->GetProperty(name, &v))) return false;
  // Only VARIANT_TRUE, which is -1, counts as on; a stored 1 reads as false.
  bool on = v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE;
  VariantClear(&v);
  return on;
}

// Reads a record published by pointer: only a VT_BYREF|VT_UI1 value with a
// pointer counts, and the record must carry the header of its own size.
bool CCoCoreFilterXpsRender::ReadRecord(const WCHAR* name, void* out, size_t size) {
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  if (!bag_ || FAILED(bag_->GetProperty(name, &v))) return false;
  bool ok = v.vt == kXpsRecordPropertyType && v.byref != nullptr;
  if (ok) {
    XpsEventHeader h;
    // The header is copied out first, so nothing beyond it is read from the publisher's block
    // until version and size match. On a mismatch, out keeps its earlier content.
    std::memcpy(&h, v.byref, sizeof h);
    if (h.version == kXpsEventVersion && h.size == size) std::memcpy(out, v.byref, size);
  }
  // Clearing a VT_BYREF value does not free the memory it points to; that stays with the
  // publisher.
  VariantClear(&v);
  return ok;
}

void CCoCoreFilterXpsRender::ReadDriverProperties() {
  // 1. Band mode.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ullVal = 0;
  v.ulVal = kXpsBandModeBanded;
  // Banded is set first, and only a VT_UI4 with exactly the whole-page value changes it, so a
  // missing or odd property means bands.
  bandMode_ = kXpsBandModeBanded;
  if (bag_ && SUCCEEDED(bag_->GetProperty(XPSPropBandMode, &v)) && v.vt == VT_UI4 && v.ulVal == kXpsBandModeWholePage)
    bandMode_ = kXpsBandModeWholePage;
  VariantClear(&v);

  // 2. The tag-plane flag, polled; the paper-size table shares the budget.
  int retries = 0;
  tagBits_ = 0;
  for (;;) {
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.ullVal = 0;
    if (bag_ && SUCCEEDED(bag_->GetProperty(XPSPropObjectTagPlane, &v))) {
      // The value is the tag plane's depth in bits per pixel, and 0 turns the plane off
      // everywhere. A property of the wrong type also ends the polling, with 0.
      tagBits_ = (v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE) ? 2 : 0;
      VariantClear(&v);
      break;
    }
    // The count is tested before the wait, so a used-up budget ends the loop at once. The whole
    // budget is 1801 waits of 1000 ms, about 30 minutes.
    if (retries > kPollRetries || PollWaitAborted()) break;
    ++retries;
  }

  // 3, 4.
  userTicketPerPage_ = ReadBool(XPSPropUserTicketPerPage);
  wellOrdered_ = ReadBool(XPSPropStreamWellOrdered);
  skipPadPages_ = ReadBool(XPSPropSkipPadPages);

  // 5. The paper-size table, polled under the same count. Its pairs are copied
  // too: the publisher frees them when its own operation ends.
  for (;;) {
    VariantInit(&v);
    v.ullVal = 0;
    if (bag_ && SUCCEEDED(bag_->GetProperty(XPSPropPaperSizeTable, &v))) {
      if (v.vt == kXpsRecordPropertyType && v.byref) {
        XpsPaperSizeTable t;
        std::memcpy(&t, v.byref, sizeof t);
        // The count must fit the pairs_ array before anything is copied into it, and a null pair
        // pointer is accepted only for an empty table. A rejected table leaves paperSizes_ as it
        // was.
        if (XpsHeaderIs<XpsPaperSizeTable>(t.header) && t.pairCount <= kXpsPaperTableRows &&
            (t.pairCount == 0 || t.pairs)) {
          if (t.pairCount) std::memcpy(pairs_, t.pairs, size_t(t.pairCount) * sizeof(XpsPaperAvailability));
          // The pointer is turned to the own copy before the table is stored, so paperSizes_ never
          // refers to the publisher's pairs.
          t.pairs = pairs_;
          paperSizes_ = t;
        }
      }
      VariantClear(&v);
      // Any published value ends the polling, even one that was rejected above.
      break;
    }
    // The count carries on from the tag-plane loop: after 1000 waits there, 801 are left here. If
    // none are left, the table is still asked for once, without a wait.
    if (retries > kPollRetries || PollWaitAborted()) break;
    ++retries;
  }

  // 6, 7.
  ReadRecord(XPSPropPrintableMargins, &margins_, sizeof margins_);
  useColorResourceEvents_ = ReadBool(XPSPropUseColorResourceEvents);
}

// S_OK makes ApplyPrintableMargins turn the sheet, S_FALSE leaves it as it is, and E_FAIL means
// that no valid table was received. A listed pair decides before the general long-edge rule does.
HRESULT CCoCoreFilterXpsRender::IsPaperSizeAvailable(DWORD width, DWORD height) {
  if (!XpsHeaderIs<XpsPaperSizeTable>(paperSizes_.header)) return E_FAIL;
  for (DWORD id = 0; id < kXpsPaperTableRows; ++id) {
    DWORD w = 0, h = 0;
    // Several ids can share one size, so the search goes on when a matching id has no pair in the
    // table.
    if (!PaperTableRow(id, &w, &h) || w != width || h != height) continue;
    for (ULONGLONG i = 0; i < paperSizes_.pairCount; ++i) {
      if (paperSizes_.pairs[i].paperId == id) return paperSizes_.pairs[i].longEdgeFeed == 1 ? S_OK : S_FALSE;
    }
  }
  // Upright sizes pass up to and including the limit: with a limit of 297000, 210000 x 297000
  // gives S_OK and a height of 297001 gives S_FALSE.
  if (paperSizes_.longEdgeFeedAll == 1 && height >= width)
    return height > paperSizes_.longEdgeLimit ? S_FALSE : S_OK;
  // What passes here is a size wider than high, and only while longEdgeFeedAll is 0; upright sizes
  // get S_FALSE.
  return (height >= width || paperSizes_.longEdgeFeedAll != 0) ? S_FALSE : S_OK;
}

HRESULT CCoCoreFilterXpsRender::ApplyPrintableMargins(XPSPTMediaSize* block, const XPSPTMediaSize* enclosing) {
  // A block without a paper id takes over the enclosing block whole, imageable area included, so
  // no margins are applied to it here. Without a usable enclosing block it stays unchanged.
  if (block->id == 0) {
    if (enclosing && enclosing->id != 0) *block = *enclosing;
    return S_OK;
  }
  // The margins are read afresh on each call. If that fails, the block is still filled from the
  // last margins held and only the result reports the failure.
  HRESULT hr = ReadRecord(XPSPropPrintableMargins, &margins_, sizeof margins_) ? S_OK : E_FAIL;
  block->rotated = IsPaperSizeAvailable(block->width, block->height) == S_OK ? 1 : 0;
  // The swap has to come before the margins, which are taken off the sheet as it is fed. Turning
  // 210000 x 297000 gives a width of 297000, from which left and right are subtracted.
  if (block->rotated) std::swap(block->width, block->height);
  // The subtraction runs in 64 bits, so margins wider than the sheet give a negative size instead
  // of wrapping on the way.
  block->imageableWidth = int32_t(int64_t(block->width) - margins_.right - margins_.left);
  block->imageableHeight = int32_t(int64_t(block->height) - margins_.bottom - margins_.top);
  block->imageableX = margins_.left;
  block->imageableY = margins_.top;
  return hr;
}

// ---------------------------------------------------------------- filter operations

HRESULT CCoCoreFilterXpsRender::InitializeFilter(IInterFilterCommunicator* communicator,
                                                 IPrintPipelinePropertyBag* bag,
                                                 IPrintPipelineManagerControl* control) {
  HRESULT hr = (communicator && bag && control) ? S_OK : E_POINTER;
  // 2. Keep what was given.
  auto keep = [](auto*& field, auto* value) {
    // The new reference is taken before the old one is dropped, so passing the pointer already
    // held cannot destroy the object in between.
    if (value) value->AddRef();
    KeshRelease(field);
    field = value;
  };
  // All three are stored even when one is null, so that the failure path below can still tell the
  // pipeline through control_.
  keep(communicator_, communicator);
  keep(bag_, bag);
  keep(control_, control);
  if (SUCCEEDED(hr)) {
    // 3. Reader and writer.
    void* r = nullptr;
    void* w = nullptr;
    KeshRelease(reader_);
    KeshRelease(writer_);
    hr = communicator_->RequestReader(&r);
    if (SUCCEEDED(hr) && r) {
      // The query takes a reference of its own, so the one returned by the request is released
      // right after, whether the query worked or not.
      hr = static_cast<IUnknown*>(r)->QueryInterface(IID_IPrintReadStream, reinterpret_cast<void**>(&reader_));
      static_cast<IUnknown*>(r)->Release();
    } else if (SUCCEEDED(hr)) {
      // Success without an object is turned into an error, so later code can rely on reader_ being
      // set.
      hr = E_POINTER;
    }
    if (SUCCEEDED(hr)) {
      hr = communicator_->RequestWriter(&w);
      if (SUCCEEDED(hr) && w) {
        hr = static_cast<IUnknown*>(w)->QueryInterface(IID_IPrintWriteStream, reinterpret_cast<void**>(&writer_));
        static_cast<IUnknown*>(w)->Release();
      } else if (SUCCEEDED(hr)) {
        hr = E_POINTER;
      }
    }
  }
  if (SUCCEEDED(hr)) {
    // 4. Publish the render-info values in order, then this object; the first
    // failure ends it.
    auto publish = [&](LPCWSTR name, VARTYPE type, ULONGLONG data, IUnknown* object) {
      if (FAILED(hr)) return;
      VARIANT v;
      VariantInit(&v);
      v.vt = type;
      v.ullVal = data;
      if (object) v.punkVal = object;  // the bag takes its own reference
      hr = bag_->AddProperty(name, &v);
    };
    publish(XPSPropRenderInfo1, VT_UI1, kXpsRenderInfo1, nullptr);
    publish(XPSPropRenderInfo2, VT_UI2, kXpsRenderInfo2, nullptr);
    publish(XPSPropRenderInfo3, VT_UI4, kXpsRenderInfo3, nullptr);
    publish(XPSPropRenderInfo4, VT_UI1, kXpsRenderInfo4, nullptr);
    // This comes last because the bag now holds this object while the object holds the bag.
    // Nothing after it can change hr, so the failure path never runs with the property published.
    // StartOperation deletes the property to break the cycle.
    publish(XPSPropRenderCore, VT_UNKNOWN, 0, GetUnknown());
  }
  if (SUCCEEDED(hr)) {
    // 5. The per-user ticket, whole; any failure just means none.
    VARIANT v;
    VariantInit(&v);
    v.ullVal = 0;
    if (SUCCEEDED(bag_->GetProperty(u"PerUserPrintTicket", &v)) && v.vt == VT_UNKNOWN && v.punkVal) {
      IPrintReadStreamFactory* factory = nullptr;
      IPrintReadStream* stream = nullptr;
      if (SUCCEEDED(v.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&factory))) &&
          SUCCEEDED(factory->GetStream(&stream)) && stream) {
        ULONGLONG size = 0;
        // The size is found by seeking to the end, and the stream is then rewound for the read.
        // The upper bound keeps the size within the ULONG count of ReadBytes.
        if (SUCCEEDED(stream->Seek(0, STREAM_SEEK_END, &size)) && SUCCEEDED(stream->Seek(0, STREAM_SEEK_SET, nullptr)) &&
            size > 0 && size < 0x7FFFFFFF) {
          auto* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size_t(size)));
          ULONG got = 0;
          BOOL eof = FALSE;
          // The ticket must arrive complete in one read. A short read discards the buffer and
          // leaves the ticket held before in place.
          if (buffer && SUCCEEDED(stream->ReadBytes(buffer, ULONG(size), &got, &eof)) && got == size) {
            if (userTicket_) HeapFree(GetProcessHeap(), 0, userTicket_);
            userTicket_ = buffer;
            userTicketSize_ = size_t(size);
          } else if (buffer) {
            HeapFree(GetProcessHeap(), 0, buffer);
          }
        }
      }
      KeshRelease(stream);
      KeshRelease(factory);
    }
    VariantClear(&v);
  }
  if (FAILED(hr)) {
    // 7. Each call only where its interface is there.
    if (writer_) writer_->Close();
    if (control_) {
      control_->RequestShutdown(hr, nullptr);
      control_->FilterFinished();
    }
    ReleasePipeline();
  }
  return hr;
}

HRESULT CCoCoreFilterXpsRender::ReadJobNames() {
  SysFreeString(printerName_);
  SysFreeString(documentName_);
  // Both pointers are cleared at once, so an early failure or a second call cannot leave freed
  // strings behind.
  printerName_ = documentName_ = nullptr;
  HRESULT hr = S_OK;
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  if (bag_ && SUCCEEDED(bag_->GetProperty(u"PrinterName", &v)) && v.vt == VT_BSTR && v.bstrVal) {
    printerName_ = SysAllocString(v.bstrVal);
    if (!printerName_) hr = E_OUTOFMEMORY;
  }
  VariantClear(&v);
  VARIANT h, id;
  VariantInit(&h);
  VariantInit(&id);
  h.ullVal = id.ullVal = 0;
  if (bag_ && SUCCEEDED(bag_->GetProperty(u"PrinterHandle", &h)) && SUCCEEDED(bag_->GetProperty(u"PrintJobId", &id))) {
    auto* record = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kJobRecordBytes));
    DWORD needed = 0;
    if (record && GetJobW(reinterpret_cast<HANDLE>(uintptr_t(h.ullVal)), id.ulVal, 2, record, kJobRecordBytes, &needed)) {
      LPCWSTR name = reinterpret_cast<JOB_INFO_2W*>(record)->pDocument;
      if (name && *name) {
        // The name points into the job record, so it is copied before the record is freed.
        documentName_ = SysAllocString(name);
        if (!documentName_) hr = E_OUTOFMEMORY;
      }
    }
    if (record) HeapFree(GetProcessHeap(), 0, record);
  }
  VariantClear(&h);
  VariantClear(&id);
  // An unreadable or empty document name is no error; the placeholder stands in for it. Only a
  // failed allocation makes this method fail.
  if (!documentName_ && SUCCEEDED(hr)) {
    documentName_ = SysAllocString(u"(null)");
    if (!documentName_) hr = E_OUTOFMEMORY;
  }
  // The event record borrows these strings, so they must stay allocated until the last document
  // event has been fired.
  documentStart_.printerName = printerName_;
  documentStart_.documentName = documentName_;
  return hr;
}

HRESULT CCoCoreFilterXpsRender::StartOperation() {
  if (!directory_ || !input_ || !bag_ || !control_) return E_UNEXPECTED;
  // 1. The package reader feeds the ZIP reader.
  KeshRelease(input_->reader);
  // The ZIP reader's input holds a reference of its own, which is released again after the job.
  input_->reader = reader_;
  if (reader_) reader_->AddRef();
  // 2, 3.
  ReadDriverProperties();
  // A failure here does not stop the job: the pages are still processed, and the end events and
  // the shutdown request carry the error.
  HRESULT hr = ReadJobNames();
  // 4.
  documentNumber_ = 1;
  pageNumber_ = 1;
  documentStart_.documentNumber = documentNumber_;
  Fire_OnJobStart(&jobStart_);
  Fire_OnDocumentStart(&documentStart_);
  // 5. The job takes the part directory over.
  XPSPartDirectory* directory = directory_;
  // The member is cleared before the call, so that this object does not use or free a directory it
  // no longer owns.
  directory_ = nullptr;
  int32_t r = XPSProcessJob(memory_, this, XPSHostQuery, XPSHostPageReady, errorLog_, errorActions_, directory);
  if (r != 0) {
    Trace("keshraster: the job ended with %d\n", r);
    hr = E_FAIL;
  } else if (Aborted() && SUCCEEDED(hr)) {
    hr = E_ABORT;  // a job cut short is never reported as done
  }
  // 6.
  Fire_OnDocumentEnd(hr);
  // The events close in the reverse order of their start, document before job, and both carry the
  // final result.
  Fire_OnJobEnd(hr);
  // 7, 8.
  KeshRelease(input_->reader);
  // This drops the bag's reference to this object. It needs bag_, so it must come before
  // ReleasePipeline.
  bag_->DeleteProperty(XPSPropRenderCore);
  FreeHostBlocks();
  // 9.
  if (writer_) writer_->Close();
  // A failed job asks for the shutdown first; FilterFinished is reported in either case, and
  // control_ is released only afterwards.
  if (FAILED(hr)) control_->RequestShutdown(hr, nullptr);
  control_->FilterFinished();
  ReleasePipeline();
  return hr;
}

// ---------------------------------------------------------------- pages

int32_t CCoCoreFilterXpsRender::XPSHostPageReady(XPSFinishedPage* page) {
  if (!page || !page->job || !page->job->hostData) return XPS_E_PARAM;
  auto* self = static_cast<CCoCoreFilterXpsRender*>(page->job->hostData);
  XPSPrintTicketSettings* s = page->job->ticketSettings;
  if (!s) return self->RenderPage(page);
  // The number of times this page is rendered. In simplex without n-up, uncollated document copies
  // of 3, job copies of 2 and page copies of 1 give 6. Collated document copies do not count here.
  int64_t n = 1;
  if (s->document.collate == PTO_Uncollated) {
    n = s->document.copies;
    if (s->job.collate == PTO_Uncollated) n *= s->job.copies;
  }
  // In duplex, page copies apply only when the count so far is 1 and n-up is off; otherwise the
  // page is rendered once.
  if (s->duplexOn)
    n = (n == 1 && !s->nUpActive) ? s->page.copies : 1;
  else if (!s->nUpActive)
    n *= s->page.copies;
  int32_t result = 0;
  for (int64_t i = 0; i < n; ++i) {
    result = self->RenderPage(page);
    // The first failing copy ends the loop, and its code goes back to the rendering core.
    if (result != 0) break;
    s->job.pagesSetUp++;
  }
  // The counter never goes below zero.
  int64_t counter = int64_t(s->job.pagesSetUp) + (n - 2);
  s->job.pagesSetUp = uint32_t(std::clamp<int64_t>(counter, 0, UINT32_MAX));
  if (s->duplexOn && n % 2 == 0) page->job->backSidePending ^= 1;
  return result;
}

HRESULT CCoCoreFilterXpsRender::PrepareBandBuffers(XPSFinishedPage* page) {
  const uint64_t width = uint64_t(std::max(0, page->widthPixels));
  const uint64_t height = uint64_t(std::max(0, page->heightPixels));
  const uint64_t rows = bandMode_ == kXpsBandModeWholePage ? height : uint64_t(std::max(0, page->bandRows));
  // Bits 6 to 12 of the format word hold the depth minus one, so a field of 23 means 24 bits per
  // pixel. The stride below rounds up to whole 32-bit words: 101 pixels of 24 bits are 303 bytes
  // and take 304.
  const uint64_t bpp = ((renderFormat_ >> 6) & 0x7F) + 1;
  // 64-bit sizes: large pages at high resolution overflow 32 bits.
  stride_ = size_t(((bpp * width + 31) / 8) & ~uint64_t(3));
  // The planes lie one after another, each with rows lines; RenderPage computes its offsets from
  // the same layout.
  const uint64_t size = rows * planeCount_ * stride_;
  // One plane of one band must fit the rendering core's 32-bit byte count.
  if (uint64_t(stride_) * std::min<uint64_t>(rows, uint64_t(std::max(1, page->bandRows))) > INT32_MAX ||
      size > SIZE_MAX / 2)
    return E_OUTOFMEMORY;
  if (bandCapacity_ < size) {
    if (band_) HeapFree(GetProcessHeap(), 0, band_);
    // The capacity drops to zero before the allocation, so a failure cannot leave a size that
    // belongs to freed memory. The buffer only ever grows and is reused by later pages.
    bandCapacity_ = 0;
    band_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size_t(size)));
    if (!band_) return E_OUTOFMEMORY;
    bandCapacity_ = size_t(size);
    ++bandAllocations_;
  }
  if (tagBits_) {
    // The tag plane rounds the same way: 101 pixels of 2 bits need 26 bytes and take 28.
    tagStride_ = size_t(((uint64_t(tagBits_) * width + 31) / 8) & ~uint64_t(3));
    const uint64_t tagSize = rows * tagStride_;
    if (tagSize > SIZE_MAX / 2) return E_OUTOFMEMORY;
    if (tagCapacity_ < tagSize) {
      if (tag_) HeapFree(GetProcessHeap(), 0, tag_);
      tagCapacity_ = 0;
      tag_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size_t(tagSize)));
      if (!tag_) return E_OUTOFMEMORY;
      tagCapacity_ = size_t(tagSize);
    }
  }
  bandRows_ = size_t(rows);
  // Raster info of the page.
  XPSPrintTicketSettings* s = page->job ? page->job->ticketSettings : nullptr;
  rasterInfo_.bandMode = bandMode_;
  rasterInfo_.tagBitsPerPixel = tagBits_;
  rasterInfo_.width = DWORD(width);
  rasterInfo_.height = DWORD(height);
  if (s) {
    const XPSPTPageBlock& b = s->page;
    rasterInfo_.xDpi = WORD(b.resolutionX);
    rasterInfo_.yDpi = WORD(b.resolutionY);
    const float xd = float(b.resolutionX), yd = float(b.resolutionY);
    auto px = [](double micrometres, float dpi) {
      // Micrometres become whole pixels, cut towards zero: 210000 at 600 dpi is 4960.6 and gives
      // 4960.
      float v = float(micrometres) / 25400.0f * dpi;
      // The range test also turns away NaN, as converting such a value to an integer is undefined.
      return v > -2e9f && v < 2e9f ? int32_t(v) : 0;
    };
    const XPSPTMediaSize& m = b.media;
    rasterInfo_.pageWidth = px(m.width, xd);
    rasterInfo_.pageHeight = px(m.height, yd);
    const int32_t left = rasterInfo_.pageWidth - px(double(m.width) - double(m.imageableX), xd);
    const int32_t top = rasterInfo_.pageHeight - px(double(m.height) - double(m.imageableY), yd);
    rasterInfo_.leftMargin = DWORD(left);
    rasterInfo_.topMargin = DWORD(top);
    // The right margin takes the rounding remainder, so the parts add up to the page. With a width
    // of 210000, an offset of 4000 and an imageable width of 202000 at 600 dpi, that is 94 + 4771
    // + 95 = 4960.
    rasterInfo_.rightMargin = DWORD(rasterInfo_.pageWidth - px(m.imageableWidth, xd) - left);
    rasterInfo_.bottomMargin = DWORD(rasterInfo_.pageHeight - px(m.imageableHeight, yd) - top);
  }
  // RenderPage uses this count as the distance between planes and shortens it for the last band,
  // so it must be set anew for each page.
  bandInfo_.lineCount = DWORD(rows);
  return S_OK;
}

HRESULT CCoCoreFilterXpsRender::ReadProfileStream(XPSInputStream* stream, int index) {
  // Nothing is ever consumed, so the rewind starts every read at the part's
  // first byte: a page's stream is read again when a colour-data question
  // came first.
  if (XPSInputStreamConsume(stream, XPS_CONSUME_REWIND) != 0) return E_FAIL;
  // The first pass only measures the part, so that the buffer can be allocated once at full size;
  // the second pass copies.
  uint64_t total = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (XPSInputStreamRequest(stream, &data, &length) != 0) return E_FAIL;
    if (length == 0) break;
    total += length;
    // The limit is tested after each chunk, so an oversized part is given up early.
    if (total > 0x7FFFFFFF) return E_FAIL;
  }
  if (XPSInputStreamConsume(stream, XPS_CONSUME_REWIND) != 0) return E_FAIL;
  if (profileCapacity_[index] < total) {
    if (profileBuffers_[index]) HeapFree(GetProcessHeap(), 0, profileBuffers_[index]);
    profileCapacity_[index] = 0;
    profileBuffers_[index] = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size_t(total)));
    if (!profileBuffers_[index]) return E_FAIL;
    profileCapacity_[index] = size_t(total);
  }
  uint64_t copied = 0;
  while (copied < total) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // A stream that ends before the measured length counts as a failure, not as a shorter profile.
    if (XPSInputStreamRequest(stream, &data, &length) != 0 || length == 0) return E_FAIL;
    const uint64_t n = std::min<uint64_t>(length, total - copied);
    std::memcpy(profileBuffers_[index] + copied, data, size_t(n));
    copied += n;
  }
  // The size is set only once the copy is complete.
  profileSize_[index] = size_t(total);
  return S_OK;
}

HRESULT CCoCoreFilterXpsRender::CollectColorProfiles(XPSJob* job) {
  // Entries without a stream must read as empty, so those of the previous page are cleared first.
  for (auto& e : profiles_.entries) e = XpsColorProfileEntry{};
  const XPSPrintTicketSettings* s = job ? job->ticketSettings : nullptr;
  if (!s) return S_OK;
  const uint32_t document = s->job.documentsFinished;
  for (int i = 0; i < 4; ++i) {
    XPSInputStream* stream = s->profileStreams[i];
    if (!stream) continue;
    // Slot 0 is read once and kept, slot 1 is kept while the document count stays the same, and
    // slots 2 and 3 are read again for each page.
    const bool reuse = (i == 0 && profileRead_[0]) || (i == 1 && profileRead_[1] && profileDocument_ == document);
    if (!reuse) {
      // The mark is cleared before the read, so a half-filled buffer is not reused by a later
      // page.
      profileRead_[i] = false;
      if (FAILED(ReadProfileStream(stream, i))) return E_FAIL;
      profileRead_[i] = true;
      if (i == 1) profileDocument_ = document;
    }
    profiles_.entries[i] = XpsColorProfileEntry{profileBuffers_[i], profileSize_[i]};
  }
  return S_OK;
}

HRESULT CCoCoreFilterXpsRender::CheckJobStatus() {
  VARIANT h, id;
  VariantInit(&h);
  VariantInit(&id);
  h.ullVal = id.ullVal = 0;
  if (!bag_) return E_POINTER;
  bag_->GetProperty(u"PrinterHandle", &h);
  HRESULT hr = bag_->GetProperty(u"PrintJobId", &id);
  if (FAILED(hr)) {
    VariantClear(&h);
    return hr;
  }
  const HANDLE printer = reinterpret_cast<HANDLE>(uintptr_t(h.ullVal));
  const DWORD jobId = id.ulVal;
  VariantClear(&h);
  VariantClear(&id);
  auto* record = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kJobRecordBytes));
  if (!record) return E_OUTOFMEMORY;
  bool rpcDown = false;
  DWORD status = 0;
  auto read = [&]() {
    DWORD needed = 0;
    if (!GetJobW(printer, jobId, 2, record, kJobRecordBytes, &needed)) {
      // Only this error ends the job. After any other GetJobW failure the status is taken as
      // unknown and the job may go on.
      if (GetLastError() == kRpcUnavailable) rpcDown = true;
      return false;
    }
    status = reinterpret_cast<JOB_INFO_2W*>(record)->Status;
    return true;
  };
  bool ok = read();
  // A paused job waits here; a shutdown ends the wait too.
  while (ok && (status & JOB_STATUS_PAUSED) && !(status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART))) {
    if (PollWaitAborted()) break;
    ok = read();
  }
  HeapFree(GetProcessHeap(), 0, record);
  if (Aborted()) return E_ABORT;
  if (ok && (status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART))) return E_ABORT;
  if (RenderSlotWaiters() > 1 || rpcDown) return E_ABORT;
  return S_OK;
}

int32_t CCoCoreFilterXpsRender::RenderPage(XPSFinishedPage* page) {
  // 1. Pad pages the output filter does not want.
  if (page->padPage && skipPadPages_) return 0;
  XPSJob* job = page->job;
  XPSPrintTicketSettings* s = job->ticketSettings;
  // These pointers are kept between pages, so they are cleared before this page decides which of
  // them it has.
  pageStart_.profiles = nullptr;
  pageStart_.rasterInfo = nullptr;
  int32_t result = 0;
  const char* failedStep = nullptr;
  // 3. Colour profiles.
  if (s) {
    if (FAILED(CollectColorProfiles(job))) {
      // A failure does not return at once: the document change and the job status check below
      // still have to run.
      result = kPageFailed;
      failedStep = "colour profiles";
    } else if (profiles_.entries[0].data || profiles_.entries[1].data || profiles_.entries[2].data) {
      pageStart_.profiles = &profiles_;
    }
  }
  // 4. A page of a new document.
  if (s && s->job.documentsFinished + 1 > documentNumber_) {
    Fire_OnDocumentEnd(S_OK);
    ++documentNumber_;
    pageNumber_ = 1;
    documentStart_.documentNumber = documentNumber_;
    Fire_OnDocumentStart(&documentStart_);
  }
  // Pages announced before any output-format answer render in the page's own format.
  if (renderFormat_ == 946110) {
    // The choice is stored in the members, so it also holds for later pages until something else
    // sets the format.
    renderFormat_ = DWORD(page->colorFormat);
    planeCount_ = BYTE(PlaneKindsOf(renderFormat_, planeKinds_));
  }
  // 5.
  if (result == 0 && (planeCount_ == 0 || FAILED(PrepareBandBuffers(page)))) {
    result = kPageFailed;
    failedStep = "band buffers";
  }
  bool started = false;
  if (result == 0) {
    // 6.
    pageStart_.rasterInfo = &rasterInfo_;
    pageStart_.padPage = page->padPage ? 1 : 0;
    pageStart_.pageNumber = pageNumber_;
    Fire_OnPageStart(&pageStart_);
    started = true;
    // 7. The band loop.
    const bool whole = bandMode_ == kXpsBandModeWholePage;
    const int64_t height = std::max(0, page->heightPixels);
    // At least one row per band, since a step of zero would never end the loop. A height of 1000
    // with 300 rows gives bands at 0, 300, 600 and 900, the last with 100 lines.
    int64_t h = std::max(1, page->bandRows);
    int64_t y = 0;
    while (y < height) {
      // The result stays 0 here; the page-end code below turns the abort into kPageAborted.
      if (Aborted()) break;
      if (y + h > height) {
        h = height - y;
        // In band mode the planes of a short last band move together to its own height. In
        // whole-page mode the count must stay at the page height, as it separates the planes.
        if (!whole) bandInfo_.lineCount = DWORD(h);
      }
      const uint64_t bytes = uint64_t(stride_) * uint64_t(h);
      const uint64_t tagBytes = uint64_t(tagStride_) * uint64_t(h);
      // Both counts are passed on as 32-bit signed values, so larger ones are turned away before
      // the cast.
      if (bytes > INT32_MAX || tagBytes > INT32_MAX) {
        result = kPageFailed;
        failedStep = "band size";
        break;
      }
      for (int i = 0; i < planeCount_ && result == 0; ++i) {
        uint64_t offset = uint64_t(i) * bandInfo_.lineCount * stride_;
        if (whole) offset += uint64_t(y) * stride_;
        // The call receives a pointer to the format, so each plane gets a fresh copy and
        // renderFormat_ cannot be changed.
        uint32_t format = renderFormat_;
        const int32_t r = XPSRenderBand(page, int32_t(y), &format, planeKinds_[i], int32_t(bytes), band_ + offset);
        if (r != 0) {
          Trace("keshraster: band at line %lld of plane kind %d failed with %d (format 0x%X, page format 0x%X)\n",
                (long long)y, int(planeKinds_[i]), int(r), unsigned(renderFormat_), unsigned(page->colorFormat));
          result = kPageFailed;
          failedStep = "band rendering";
        }
      }
      if (result == 0 && tagBits_) {
        uint32_t format = kTagFormat;
        const uint64_t offset = whole ? uint64_t(y) * tagStride_ : 0;
        if (XPSRenderBand(page, int32_t(y), &format, DL_PLANE_TAG, int32_t(tagBytes), tag_ + offset) != 0) {
          result = kPageFailed;
          failedStep = "tag plane";
        }
      }
      if (result != 0) break;
      y += h;
      const bool done = y >= height;
      // Whole-page mode renders band by band as well, but fires a single event once the last band
      // is in place.
      if (!whole || done) {
        // y has already moved on, so the band's first line is y - h: 1000 - 100 = 900 for the last
        // band of the example above.
        bandInfo_.firstLine = whole ? 0 : DWORD(y - h);
        bandInfo_.data = band_;
        bandInfo_.byteCount = whole ? bandCapacity_ : uint64_t(planeCount_) * stride_ * uint64_t(h);
        bandInfo_.stride = stride_;
        if (tagBits_) {
          bandInfo_.tagData = tag_;
          bandInfo_.tagByteCount = tagCapacity_;
          bandInfo_.tagStride = tagStride_;
        }
        if (squeeze_) {
          XpsSqueezeRgb(band_, size_t(bandInfo_.byteCount), swapRB_);
          bandInfo_.byteCount = bandInfo_.byteCount * 3 / 4;
          bandInfo_.stride = bandInfo_.stride * 3 / 4;
        }
        Fire_OnBand(&bandInfo_);
        // The fields are emptied after the event so that the record does not keep pointing at
        // buffers that are about to be overwritten. lineCount stays, because the next band's plane
        // offsets need it.
        bandInfo_.firstLine = 0;
        bandInfo_.data = nullptr;
        bandInfo_.byteCount = 0;
        bandInfo_.stride = 0;
        bandInfo_.tagData = nullptr;
        bandInfo_.tagByteCount = 0;
        bandInfo_.tagStride = 0;
      }
    }
  }
  // 8. Page end.
  if (!Aborted()) {
    // The status is also checked after a failed page, and a paused job waits in this call, between
    // pages.
    HRESULT hr = CheckJobStatus();
    if (SUCCEEDED(hr) && result == 0) ++pageNumber_;
    if (FAILED(hr)) {
      // An abort outranks a page failure in the result, while failedStep keeps the first cause for
      // the trace.
      result = kPageAborted;
      if (!failedStep) failedStep = "job status";
    }
  } else {
    result = kPageAborted;
    if (!failedStep) failedStep = "shutdown";
  }
  // The page number advances only on success, so the trace names the page that failed.
  if (result != 0)
    Trace("keshraster: document %u page %u ended with %d (%s)\n", unsigned(documentNumber_), unsigned(pageNumber_),
          int(result), failedStep ? failedStep : "?");
  // 9. Only a page that was announced is closed.
  if (started) Fire_OnPageEnd(result == 0 ? S_OK : E_FAIL);
  return result;
}

}  // namespace kesh::render
