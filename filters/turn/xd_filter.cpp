// The pipeline-filter base and the XPS-part filter base with its part loop.
#include "filters/turn/xd.h"
#include "platform/sync.h"

namespace keshturn {

// ---- CPipelineFilter ----

CPipelineFilter::CPipelineFilter()
    : m_iid(IID_IPrintPipelineFilter), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CPipelineFilter::~CPipelineFilter() {
  // Runs while m_control is still held, so a filter destroyed without ever having finished still
  // reports to the pipeline; one that has reported passes straight through.
  ReportFinished();
  if (m_stop) CloseHandle(m_stop);
  KeshRelease(m_communicator);
  KeshRelease(m_control);
  KeshRelease(m_bag);
}

HRESULT CPipelineFilter::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != m_iid) return E_NOINTERFACE;
  *object = static_cast<IPrintPipelineFilter*>(this);
  AddRef();
  return S_OK;
}

ULONG CPipelineFilter::AddRef() { return ULONG(InterlockedIncrement(&m_refs)); }

ULONG CPipelineFilter::Release() {
  // The count is kept in a local because no member may be read after delete this. m_refs starts at
  // 1, so the creator owns the first reference.
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CPipelineFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                          IPrintPipelineManagerControl* control) {
  if (!communicator || !bag || !control) {
    // The failure goes to the control when there is one. No member has changed yet, so an earlier
    // initialization stays as it was.
    if (control) control->RequestShutdown(E_POINTER, nullptr);
    return E_POINTER;
  }
  KeshRelease(m_communicator);
  KeshRelease(m_bag);
  KeshRelease(m_control);
  m_communicator = communicator;
  m_communicator->AddRef();
  m_bag = bag;
  m_bag->AddRef();
  m_control = control;
  m_control->AddRef();
  return S_OK;
}

HRESULT CPipelineFilter::ShutdownOperation() {
  // Finished first: a wait the event ends must find the stop already known.
  ReportFinished();
  // The event is manual-reset: once set it stays set, so waits that begin after the shutdown end
  // at once too.
  if (m_stop) SetEvent(m_stop);
  return S_OK;
}

// Reached from ShutdownOperation, the end of StartOperation and the destructor, possibly on
// different threads. The exchange from 0 to 1 picks one caller, and the same flag is what
// IsFinished reads.
void CPipelineFilter::ReportFinished() {
  // The first caller reports; the pipeline hears of it once.
  if (InterlockedCompareExchange(&m_finished, 1, 0) != 0) return;
  if (m_control) m_control->FilterFinished();
}

void CPipelineFilter::RequestShutdown(HRESULT code) {
  if (m_control) m_control->RequestShutdown(code, nullptr);
}

// ---- CXpsPartFilter ----

CXpsPartFilter::~CXpsPartFilter() {
  KeshRelease(m_reader);
  KeshRelease(m_writer);
}

// Asks the communicator for both ends of the filter as untyped pointers, then queries each for its
// XPS interface. On success m_reader and m_writer each own a reference; on failure both are
// released.
HRESULT CXpsPartFilter::InitializeReaderWriter() {
  if (!m_communicator) return E_PENDING;
  KeshRelease(m_reader);
  KeshRelease(m_writer);
  void* reader = nullptr;
  void* writer = nullptr;
  HRESULT hr = m_communicator->RequestReader(&reader);
  if (SUCCEEDED(hr)) hr = m_communicator->RequestWriter(&writer);
  if (FAILED(hr)) {
    if (reader) static_cast<IUnknown*>(reader)->Release();
    if (writer) static_cast<IUnknown*>(writer)->Release();
    return hr;
  }
  // A successful call that hands back no object counts as a failure, since both pointers are used
  // below.
  if (!reader || !writer) hr = E_FAIL;
  if (SUCCEEDED(hr))
    hr = static_cast<IUnknown*>(reader)->QueryInterface(IID_IXpsDocumentProvider, reinterpret_cast<void**>(&m_reader));
  if (SUCCEEDED(hr))
    hr = static_cast<IUnknown*>(writer)->QueryInterface(IID_IXpsDocumentConsumer, reinterpret_cast<void**>(&m_writer));
  // The queried members hold their own references by now, so the untyped ones are dropped whether
  // or not the queries worked.
  if (reader) static_cast<IUnknown*>(reader)->Release();
  if (writer) static_cast<IUnknown*>(writer)->Release();
  if (FAILED(hr)) {
    KeshRelease(m_reader);
    KeshRelease(m_writer);
    RequestShutdown(E_FAIL);
    return E_FAIL;
  }
  return S_OK;
}

// Reads the user's ticket and the printer name from the property bag and opens the merger with
// them. Each step runs only while hr is a success, so the releases at the end serve every outcome.
HRESULT CXpsPartFilter::StartJobTickets() {
  if (!m_bag) return E_PENDING;
  VARIANT user, printer;
  VariantInit(&user);
  VariantInit(&printer);
  IPrintReadStreamFactory* factory = nullptr;
  IPrintReadStream* stream = nullptr;
  HRESULT hr = m_bag->GetProperty(u"PerUserPrintTicket", &user);
  if (SUCCEEDED(hr)) hr = m_bag->GetProperty(u"PrinterName", &printer);
  // The type is checked before punkVal is read, as the union holds an object pointer only for
  // these two types.
  if (SUCCEEDED(hr) && ((user.vt != VT_UNKNOWN && user.vt != VT_DISPATCH) || !user.punkVal)) hr = E_INVALIDARG;
  if (SUCCEEDED(hr) && printer.vt != VT_BSTR) hr = E_INVALIDARG;
  if (SUCCEEDED(hr))
    hr = user.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) hr = factory->GetStream(&stream);
  if (SUCCEEDED(hr) && !stream) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = m_merger.OpenProvider(stream, printer.bstrVal);
  KeshRelease(stream);
  KeshRelease(factory);
  VariantClear(&user);
  VariantClear(&printer);
  return hr;
}

// Tries the part interfaces in turn and takes the first one the part answers to, so a part with
// several goes to the earliest in this chain. The reference from the query is released after the
// handler returns.
HRESULT CXpsPartFilter::DispatchPart(IUnknown* part) {
  IXpsDocument* xps = nullptr;
  IFixedDocumentSequence* sequence = nullptr;
  IFixedDocument* document = nullptr;
  IFixedPage* page = nullptr;
  IUnknown* discard = nullptr;
  HRESULT hr;
  if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, reinterpret_cast<void**>(&xps)))) {
    hr = ProcessXpsDocument(xps);
    xps->Release();
  } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&sequence)))) {
    hr = ProcessFixedDocumentSequence(sequence);
    sequence->Release();
  } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&document)))) {
    hr = ProcessFixedDocument(document);
    document->Release();
  } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page)))) {
    hr = ProcessFixedPage(page);
    page->Release();
  } else if (SUCCEEDED(part->QueryInterface(IID_IPartDiscardControl, reinterpret_cast<void**>(&discard)))) {
    hr = ProcessDiscardControl(discard);
    discard->Release();
  } else {
    // A part of no known kind is passed on unchanged, so that it is not lost from the output.
    hr = m_writer ? m_writer->SendXpsUnknown(part) : E_PENDING;
  }
  return hr;
}

// Sets up COM, the reader and writer and the base ticket, then pulls parts until the reader gives
// a null part, a shutdown arrives or something fails.
HRESULT CXpsPartFilter::StartOperation() {
  HRESULT hr = E_FAIL;
  bool comReady = false;
  try {
    hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comReady = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) hr = InitializeReaderWriter();
    if (SUCCEEDED(hr)) hr = StartJobTickets();
    if (SUCCEEDED(hr)) {
      hr = S_OK;
      for (;;) {
        IUnknown* part = nullptr;
        HRESULT got = m_reader->GetXpsPart(&part);
        if (FAILED(got)) {
          hr = got;
          break;
        }
        if (!part) break;
        if (IsFinished()) {  // ShutdownOperation came while we waited
          part->Release();
          break;
        }
        HRESULT handled;
        // Caught here and not by the outer handler, so that the part is released and the sender
        // closed even when a handler throws.
        try {
          handled = DispatchPart(part);
        } catch (const CXDException& e) {
          handled = e.Result();
        }
        part->Release();
        if (FAILED(handled)) {
          hr = handled;
          break;
        }
      }
      // Finish runs after a normal end and after a shutdown seen in the loop, but not after a
      // failed part. The sender is closed in each of these cases.
      if (SUCCEEDED(hr)) hr = Finish();
      HRESULT closed = m_writer->CloseSender();
      // A close error counts only when nothing failed earlier; otherwise the first error is kept.
      if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
    }
  } catch (const CXDException& e) {
    hr = e.Result();
  }
  if (SUCCEEDED(hr)) {
    CoUninitialize();
    ReportFinished();
    return hr;
  }
  // Once the filter is marked finished, a failure is taken as the result of stopping: it becomes
  // S_OK and no further shutdown is requested.
  if (IsFinished())
    hr = S_OK;
  else
    RequestShutdown(hr);
  // Only a successful CoInitializeEx may be balanced, and S_FALSE (already initialized on this
  // thread) is one of those.
  if (comReady) CoUninitialize();
  ReportFinished();
  return hr;
}

HRESULT CXpsPartFilter::ProcessDiscardControl(IUnknown* part) {
  if (!part) return E_POINTER;
  return m_writer ? m_writer->SendXpsUnknown(part) : E_PENDING;
}

HRESULT CXpsPartFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return m_writer ? m_writer->SendFixedPage(page) : E_PENDING;
}

HRESULT CXpsPartFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  if (!m_writer) return E_PENDING;
  // The merge comes before the send, so the document and page tickets already match this document
  // when its pages arrive. If the merge fails, the document is not sent.
  HRESULT hr = m_merger.MergeDocumentTicket(document);
  return FAILED(hr) ? hr : m_writer->SendFixedDocument(document);
}

HRESULT CXpsPartFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  if (!m_writer) return E_PENDING;
  // Merged first for the same reason: the job ticket must be in place before a document ticket is
  // merged onto it.
  HRESULT hr = m_merger.MergeSequenceTicket(sequence);
  return FAILED(hr) ? hr : m_writer->SendFixedDocumentSequence(sequence);
}

HRESULT CXpsPartFilter::ProcessXpsDocument(IXpsDocument* document) {
  if (!document) return E_POINTER;
  return m_writer ? m_writer->SendXpsDocument(document) : E_PENDING;
}

// The default has nothing left to flush; a derived filter overrides it to send what it has held
// back before the sender is closed.
HRESULT CXpsPartFilter::Finish() { return S_OK; }

}  // namespace keshturn
