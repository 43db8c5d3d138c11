// The filter manager and the job manager: the part loop and the job facts.
#include <new>

#include "driver/psc.h"
#include "driver/utl.h"
#include "filters/ticket/pt.h"
#include "platform/spooler.h"

// Runs one filter of the print pipeline. InitializeFilter takes the reader and writer from the
// communicator; StartOperation runs the job manager on them and then reports to the pipeline. The
// part loop wraps each part of a known kind, has it parse its ticket and sends it on, while other
// parts pass unwrapped. Job facts go into the store published in the property bag: names at the
// sequence part, the page count after the last part. Shutdown reaches the loop through the shared
// state object.
#define UTL_MODULE "pt_man"

namespace keshticket {

namespace {

constexpr DWORD kItemDocumentName = 132;
constexpr DWORD kItemPrinterName = 168;
constexpr DWORD kItemPageCount = 171;

PtStoreItem* newJobRecord(DWORD itemId, BYTE type) {
  PtStoreItem* item = static_cast<PtStoreItem*>(GlobalAlloc(GPTR, sizeof(PtStoreItem)));
  if (!item) return nullptr;
  item->scope = PT_SCOPE_JOB;
  item->kind = PrivateNs;
  item->itemId = itemId;
  item->resolved = 1;
  item->value.kind = PrivateNs;
  item->value.type = type;
  return item;
}

// A text record of the job scope: the text in the thread's ANSI code page.
HRESULT appendTextRecord(CPropertyMan* store, DWORD itemId, LPCWSTR text) {
  // The first call only measures. Length -1 means up to and including the terminator: "Report"
  // gives 7 in a single-byte code page, so the buffer gets 56 zeroed bytes and the record's length
  // is 7.
  int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return E_FAIL;
  char* buffer = static_cast<char*>(GlobalAlloc(GPTR, (size_t)bytes * 8));
  PtStoreItem* item = buffer ? newJobRecord(itemId, PT_VALUE_STRING) : nullptr;
  if (!item) {
    if (buffer) GlobalFree(buffer);
    return E_OUTOFMEMORY;
  }
  WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, buffer, bytes * 8, nullptr, nullptr);
  item->value.length = (uintptr_t)bytes;
  item->value.value = (uintptr_t)buffer;
  // After a successful append neither the record nor its text is freed here; on failure both still
  // belong to this function.
  if (FAILED(ptStoreAppend(store, item))) {
    GlobalFree(buffer);
    GlobalFree(item);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool getWord(IPrintPipelinePropertyBag* bag, LPCWSTR name, ULONGLONG* word) {
  VARIANT v;
  VariantInit(&v);
  // VariantInit sets only the type, so the 64-bit field is zeroed by hand: a narrower value then
  // leaves no stray upper bits.
  v.ullVal = 0;
  if (FAILED(bag->GetProperty(name, &v))) return false;
  *word = v.ullVal;
  VariantClear(&v);
  return true;
}

}  // namespace

// ---- container managers ----

CContainerManager::CContainerManager() {
  // A constructor cannot return an error, so a null list marks the failure and Run refuses to work
  // with it.
  m_children = new (std::nothrow) CItemList();
  if (m_children && !m_children->IsValid()) {
    delete m_children;
    m_children = nullptr;
  }
  if (!m_children) UTL_ERR("CContainerManager:: failed create instance\n");
}

CContainerManager::~CContainerManager() {
  if (!m_children) return;
  while (void* child = m_children->PopTail()) delete static_cast<CContainerManager*>(child);
  delete m_children;
}

HRESULT CContainerManager::Run(CStateManager* state, IXpsDocumentConsumer* writer, IPrintPipelinePropertyBag* bag) {
  if (!m_children || !state || !writer || !bag) {
    UTL_ERR("CContainerManager:: not ready the container manager operation.\n");
    return E_FAIL;
  }
  return Work(state, writer, bag);
}

CJobManager::CJobManager(IXpsDocumentProvider* reader) : m_reader(reader) {
  if (m_reader) m_reader->AddRef();
  m_pages = new (std::nothrow) CItemList();
  if (m_pages && !m_pages->IsValid()) {
    delete m_pages;
    m_pages = nullptr;
  }
  if (!m_pages) UTL_ERR("CJobManager:: failed create instance\n");
}

CJobManager::~CJobManager() {
  if (m_pages) {
    while (void* page = m_pages->PopTail()) delete static_cast<CPageManager*>(page);
    delete m_pages;
  }
  if (m_reader) m_reader->Release();
}

HRESULT CJobManager::ProcessParts(CStateManager* state, IXpsDocumentConsumer* writer,
                                  IPrintPipelinePropertyBag* bag) {
  if (!m_reader || !m_pages) {
    UTL_ERR("CJobManager:: not ready the job manager operation.\n");
    return E_FAIL;
  }
  LONG page = 0;
  // The stop flag is read only between parts, so a part in hand is finished first. A failed read
  // and a null part both end the loop.
  while (!state->IsStopped()) {
    IUnknown* part = nullptr;
    if (FAILED(m_reader->GetXpsPart(&part)) || !part) break;
    IXpsDocument* xps = nullptr;
    IFixedDocumentSequence* sequence = nullptr;
    IFixedDocument* document = nullptr;
    IFixedPage* fixedPage = nullptr;
    CPtPart* wrapper = nullptr;
    IUnknown* specific = nullptr;
    bool isSequence = false, isPage = false;
    // The first interface that answers decides the wrapper. A successful query adds a reference,
    // which specific carries until its Release below.
    if (SUCCEEDED(part->QueryInterface(KeshIidOf<IXpsDocument>(), (void**)&xps)) && xps) {
      wrapper = new (std::nothrow) CPtXpsDocumentPart();
      specific = xps;
    } else if (SUCCEEDED(part->QueryInterface(KeshIidOf<IFixedDocumentSequence>(), (void**)&sequence)) &&
               sequence) {
      wrapper = new (std::nothrow) CPtSequencePart();
      specific = sequence;
      isSequence = true;
    } else if (SUCCEEDED(part->QueryInterface(KeshIidOf<IFixedDocument>(), (void**)&document)) && document) {
      wrapper = new (std::nothrow) CPtDocumentPart();
      specific = document;
    } else if (SUCCEEDED(part->QueryInterface(KeshIidOf<IFixedPage>(), (void**)&fixedPage)) && fixedPage) {
      // Pages are numbered from 1 across the whole job, not per document.
      ++page;
      wrapper = new (std::nothrow) CPtPagePart(page);
      specific = fixedPage;
      isPage = true;
    } else {
      HRESULT sent = writer->SendXpsUnknown(part);
      part->Release();
      if (FAILED(sent)) break;
      continue;
    }
    part->Release();
    if (!wrapper) {
      specific->Release();
      UTL_ERR("CJobManager:: failed create instance\n");
      return E_FAIL;
    }
    wrapper->SetPart(specific);
    specific->Release();
    wrapper->ParseTicket(bag);
    // Storing before Send puts the job's names in the store before the sequence part moves on down
    // the pipeline.
    if (isSequence) StoreJobInfo(bag);
    wrapper->Send(writer);
    delete wrapper;
    if (isPage) {
      CPageManager* manager = new (std::nothrow) CPageManager();
      // One manager per page makes the list's count the page count. Either the allocation or Add
      // may have failed; deleting null does nothing, so one cleanup serves both.
      if (!manager || !m_pages->Add(manager)) {
        delete manager;
        UTL_ERR("CJobManager:: failed create instance\n");
        return E_FAIL;
      }
    }
  }
  // A stopped job ends as a success and records no page count, since not all parts may have been
  // read.
  if (state->IsStopped()) return S_OK;
  CPropertyMan* store = nullptr;
  if (!ptGetPublishedStore(bag, &store) || !store) {
    UTL_ERR("failed to get CPropertyMan instance from PropertyBag.\n");
    return E_FAIL;
  }
  PtStoreItem* item = newJobRecord(kItemPageCount, PT_VALUE_INTEGER);
  if (item) {
    item->value.value = (uintptr_t)(uint32_t)m_pages->GetCount();
    // A failed append frees the record and clears item, so the one check below covers both
    // failures.
    if (FAILED(ptStoreAppend(store, item))) {
      GlobalFree(item);
      item = nullptr;
    }
  }
  if (!item) {
    UTL_ERR("failed memory allocation\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJobManager::StoreJobInfo(IPrintPipelinePropertyBag* bag) {
  CPropertyMan* store = nullptr;
  if (!ptGetPublishedStore(bag, &store) || !store) {
    UTL_ERR("failed to get CPropertyMan instance from PropertyBag.\n");
    return E_FAIL;
  }
  ULONGLONG printer = 0, jobId = 0;
  // Without the handle or the job id only the document name is left out; the printer name further
  // down is required.
  if (getWord(bag, u"PrinterHandle", &printer) && getWord(bag, u"PrintJobId", &jobId)) {
    HANDLE handle = reinterpret_cast<HANDLE>((uintptr_t)printer);
    DWORD needed = 0;
    // This call only asks for the size, which covers the structure and its strings. If needed
    // stays 0, the second call is skipped.
    GetJobW(handle, (DWORD)jobId, 2, nullptr, 0, &needed);
    if (needed >= sizeof(JOB_INFO_2W)) {
      LPBYTE buffer = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
      if (buffer && GetJobW(handle, (DWORD)jobId, 2, buffer, needed, &needed)) {
        const JOB_INFO_2W* job = reinterpret_cast<const JOB_INFO_2W*>(buffer);
        // pDocument points into buffer, so the text must be converted before the buffer is freed.
        if (job->pDocument && job->pDocument[0]) appendTextRecord(store, kItemDocumentName, job->pDocument);
      }
      if (buffer) GlobalFree(buffer);
    }
  }
  VARIANT name;
  VariantInit(&name);
  if (FAILED(bag->GetProperty(u"PrinterName", &name)) || name.vt != VT_BSTR || !name.bstrVal) {
    VariantClear(&name);
    UTL_ERR("failed to get XPS_FP_PRINTER_NAME.\n");
    return E_FAIL;
  }
  HRESULT hr = appendTextRecord(store, kItemPrinterName, name.bstrVal);
  VariantClear(&name);
  if (FAILED(hr)) {
    UTL_ERR("failed memory allocation\n");
    return E_FAIL;
  }
  return S_OK;
}

// ---- filter manager ----

CXpsFilter::~CXpsFilter() {
  delete m_job;
  delete m_state;
  if (m_bag) m_bag->Release();
  if (m_writer) m_writer->Release();
  if (m_control) m_control->Release();
}

// A store already published is left alone; only a missing property is filled, with a null store.
void CXpsFilter::EnsureProperty() {
  CPropertyMan* store = nullptr;
  // Waiting filters stop waiting once the property exists, even empty.
  if (m_bag && !ptGetPublishedStore(m_bag, &store)) ptPublishStore(m_bag, nullptr);
}

HRESULT CXpsFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                     IPrintPipelineManagerControl* control) {
  if (!communicator || !bag || !control) {
    UTL_ERR("CXpsFilter::InitializeFilter() invalid pipeline I/F pointer.\n");
    return E_FAIL;
  }
  // Both ends are requested before any member changes, so a failed request leaves the filter as it
  // was.
  IXpsDocumentProvider* reader = nullptr;
  if (FAILED(communicator->RequestReader((void**)&reader)) || !reader) {
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to provide pointer.\n");
    return E_FAIL;
  }
  IXpsDocumentConsumer* writer = nullptr;
  if (FAILED(communicator->RequestWriter((void**)&writer)) || !writer) {
    reader->Release();
    UTL_ERR("CXpsFilter::InitializeFilter() failed get to consumer pointer.\n");
    return E_FAIL;
  }
  if (m_control) m_control->Release();
  if (m_writer) m_writer->Release();
  if (m_bag) m_bag->Release();
  m_control = control;
  m_control->AddRef();
  // The requested writer arrives with a reference that is kept; control and bag are the caller's,
  // so each gets an AddRef.
  m_writer = writer;
  m_bag = bag;
  m_bag->AddRef();
  delete m_job;
  delete m_state;
  m_job = new (std::nothrow) CJobManager(reader);
  // The job manager holds its own reference by now, so the local one must go, also when the
  // allocation failed.
  reader->Release();
  if (m_job && !m_job->IsValid()) {
    delete m_job;
    m_job = nullptr;
  }
  m_state = new (std::nothrow) CStateManager();
  if (!m_job || !m_state) {
    UTL_ERR("CXpsFilter::InitializeFilter() invalid pointer [%p],[%p]\n", (void*)m_job, (void*)m_state);
    delete m_job;
    delete m_state;
    m_job = nullptr;
    m_state = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CXpsFilter::StartOperation() {
  HRESULT hr;
  if (m_job && m_state && m_writer && m_bag) {
    hr = m_job->Run(m_state, m_writer, m_bag);
  } else {
    UTL_ERR("CXpsFilter::invalid relationships [%p],[%p],[%p],[%p]\n", (void*)m_job, (void*)m_state,
            (void*)m_writer, (void*)m_bag);
    hr = E_FAIL;
  }
  // Closing the sender and FilterFinished happen after a failed run too; the shutdown request with
  // the error goes between them.
  if (m_writer) m_writer->CloseSender();
  if (FAILED(hr) && m_control) {
    UTL_ERR("RequestShutdown\n");
    m_control->RequestShutdown(hr, nullptr);
  }
  if (m_control) m_control->FilterFinished();
  EnsureProperty();
  return hr;
}

// Only sets the flag and does not wait: the part loop sees it before its next read.
HRESULT CXpsFilter::Shutdown() {
  if (m_state) m_state->SetStop();
  EnsureProperty();
  return S_OK;
}

}  // namespace keshticket
