// CReverseFilter: the page-order filter's part handlers, the wait for the
// ticket store and the page-order query.
#include <new>

#include "driver/ptstore.h"
#include "filters/turn/trn.h"
#include "platform/sync.h"

namespace keshturn {

// Passes the parts of a print job on and can reverse its pages. The sequence and document handlers
// read the page order from the ticket store, which sets m_holdMode. In mode 1 pages gather in
// m_pages until Finish sends them last first; otherwise each page goes straight on, after the
// parts held before it. Reading the order may first wait for the store. Held pages and parts keep
// a reference until they are flushed or the filter is destroyed.
LONG g_objectCount = 0;

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr int kStoreWaits = 61;
constexpr DWORD kJobPageOrder = 298;

struct OrderRow {
  uintptr_t valueId;
  LONG order;
};
constexpr OrderRow kOrders[] = {{220, 0}, {221, 1}};

}  // namespace

HRESULT trnWaitForTicketStore(IPrintPipelinePropertyBag* bag, CPropertyMan** store, HANDLE stop) {
  if (!store) return E_POINTER;
  *store = nullptr;
  if (!bag) return E_POINTER;
  VARIANT v;
  // The property is tried up to 62 times with 61 waits between: waits runs from 0 to 60 with a
  // sleep each, and at 61 the loop gives up.
  for (int waits = 0;; ++waits) {
    VariantInit(&v);
    v.ullVal = 0;
    if (SUCCEEDED(bag->GetProperty(PT_STORE_PROPERTY, &v))) break;
    if (waits == kStoreWaits) {
      OutputDebugStringA("PDLWrapper::Timer over !!");
      return S_OK;
    }
    if (KeshSleepUnlessSet(stop, 1000) == WAIT_OBJECT_0) return E_ABORT;
  }
  *store = ptStoreFromVariant(v);
  VariantClear(&v);
  return S_OK;
}

HRESULT trnQueryPageOrder(CPropertyMan* store, CPageOrder* order) {
  if (!order) return E_POINTER;
  if (!store) return kNotFound;
  const PtStoreValue* value = store->GetItem(PT_SCOPE_DOCUMENT, AnyNs, kJobPageOrder, TRUE);
  // The acquire load keeps the later read of the value from moving ahead of this type check.
  if (!value || __atomic_load_n(&value->type, __ATOMIC_ACQUIRE) != PT_VALUE_ID) return kNotFound;
  CPageOrder found;
  // Id 221 gives order 1 and 220 gives 0; an id in neither row keeps the default 0.
  for (const OrderRow& row : kOrders)
    if (row.valueId == value->value) found.order = row.order;
  if (found.selector != 0 || (found.order != 0 && found.order != 1)) return E_FAIL;
  *order = found;
  return S_OK;
}

CReverseFilter::CReverseFilter() { InterlockedIncrement(&g_objectCount); }

CReverseFilter::~CReverseFilter() {
  for (IFixedPage* p : m_pages) p->Release();
  for (IUnknown* p : m_parts) p->Release();
  InterlockedDecrement(&g_objectCount);
}

HRESULT CReverseFilter::ReadPageOrder(IXMLDOMDocument2* ticket) {
  if (!ticket) return E_POINTER;
  try {
    CTicketQuery query(ticket);
    if (!m_storeWaitExpired) {
      xdCheck(trnWaitForTicketStore(m_bag, &query.Store(), m_stop));
      m_storeWaitExpired = query.Store() == nullptr;
    }
    CPageOrder order;
    HRESULT hr = trnQueryPageOrder(query.Store(), &order);
    // S_FALSE counts as success for the callers and leaves both modes unchanged, so a document
    // without an order keeps the one read earlier.
    if (hr == kNotFound) return S_FALSE;
    if (FAILED(hr)) return hr;
    m_holdMode = order.order == 1 ? (order.selector == 0 ? 1 : 2) : 0;
    m_lastFirst = order.order == 1 ? 1 : 0;
    return S_OK;
  } catch (const CXDException& e) {
    return e.Result();
  }
}

HRESULT CReverseFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  if (!m_writer) return E_PENDING;
  IXMLDOMDocument2* ticket = nullptr;
  HRESULT hr = m_merger.GetTicket(XD_SCOPE_JOB, &ticket);
  if (SUCCEEDED(hr)) hr = ReadPageOrder(ticket);
  KeshRelease(ticket);
  if (FAILED(hr)) return hr;
  return m_writer->SendFixedDocumentSequence(sequence);
}

HRESULT CReverseFilter::ProcessFixedDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  if (!m_writer) return E_PENDING;
  // Once reverse is on, document tickets are no longer read, so the reversal spans documents: each
  // document goes on at once while its pages wait.
  if (m_holdMode != 1) {
    HRESULT hr = FlushPages();
    IXMLDOMDocument2* ticket = nullptr;
    if (SUCCEEDED(hr)) hr = m_merger.GetTicket(XD_SCOPE_DOCUMENT, &ticket);
    if (SUCCEEDED(hr)) hr = ReadPageOrder(ticket);
    KeshRelease(ticket);
    if (FAILED(hr)) return hr;
  }
  return m_writer->SendFixedDocument(document);
}

HRESULT CReverseFilter::ProcessFixedPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!m_writer) return E_PENDING;
  if (m_holdMode == 1) {
    try {
      // The reference is taken only after push_back has worked, so a failed allocation leaves
      // nothing to release.
      m_pages.push_back(page);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    page->AddRef();
    return S_OK;
  }
  // The held parts arrived before this page, so they go out first.
  HRESULT hr = FlushParts();
  if (FAILED(hr)) return hr;
  return m_writer->SendFixedPage(page);
}

HRESULT CReverseFilter::HoldPart(IUnknown* part) {
  if (!part) return E_POINTER;
  if (!m_writer) return E_PENDING;
  try {
    m_parts.push_back(part);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  part->AddRef();
  return S_OK;
}

HRESULT CReverseFilter::Finish() {
  // Both flushes run even if the first fails; the error from the parts then wins.
  HRESULT hr = FlushParts();
  HRESULT pages = FlushPages();
  return FAILED(hr) ? hr : pages;
}

HRESULT CReverseFilter::FlushParts() {
  if (!m_writer) return E_PENDING;
  if (m_holdMode == 1) return S_OK;  // in reverse order they are never sent on
  HRESULT hr = S_OK;
  for (IUnknown* part : m_parts) {
    HRESULT sent = m_writer->SendXpsUnknown(part);
    if (FAILED(sent) || SUCCEEDED(hr)) hr = sent;  // a failure is not hidden by a later success
  }
  for (IUnknown* part : m_parts) part->Release();
  m_parts.clear();
  return hr;
}

HRESULT CReverseFilter::FlushPages() {
  if (!m_writer) return E_PENDING;
  if (m_pages.empty() || m_holdMode == 0) return S_OK;
  std::vector<IFixedPage*> order;
  try {
    order.assign(m_pages.begin(), m_pages.end());
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  // Pages 1, 2, 3 become 3, 2, 1 in the copy; m_pages keeps its order and still holds the
  // references.
  if (m_lastFirst) std::vector<IFixedPage*>(order.rbegin(), order.rend()).swap(order);
  HRESULT hr = S_OK;
  for (IFixedPage* page : order) {
    hr = m_writer->SendFixedPage(page);
    if (FAILED(hr)) break;
  }
  // Every held page is released, including those left unsent after a failure.
  for (IFixedPage* page : m_pages) page->Release();
  m_pages.clear();
  return hr;
}

}  // namespace keshturn

HRESULT keshturnGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != keshturn::kFilterClass) return CLASS_E_CLASSNOTAVAILABLE;
  keshturn::CReverseFilter* filter = nullptr;
  try {
    filter = new (std::nothrow) keshturn::CReverseFilter();
  } catch (const keshturn::CXDException& e) {
    return e.Result();
  }
  if (!filter) return E_OUTOFMEMORY;
  // The filter itself answers riid. A successful query adds the caller's reference, so Release
  // drops only the creating one; after a failed query it lets the filter go.
  HRESULT hr = filter->QueryInterface(riid, object);
  filter->Release();
  return hr;
}

HRESULT keshturnCanUnloadNow() {
  return __atomic_load_n(&keshturn::g_objectCount, __ATOMIC_ACQUIRE) != 0 ? S_FALSE : S_OK;
}
