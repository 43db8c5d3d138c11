// The COM object the pipeline creates, and the library's entry points.
#include <new>

#include "driver/utl.h"
#include "filters/ticket/pt.h"
#include "platform/module.h"

// Wraps the inner filter manager in a reference-counted COM object and hands the pipeline's
// operations on to it. The class-object entry point creates the wrapper directly, and the
// wrapper's constructor creates the manager. A library-wide counter rises and falls with the
// wrappers, and the unload query reads it to tell whether one is still alive.
#define UTL_MODULE "filter"

namespace keshticket {
LONG g_objectCount = 0;
}

DernoXpsFilter::DernoXpsFilter() {
  InterlockedIncrement(&keshticket::g_objectCount);
  // A constructor cannot return an error, so a failed allocation leaves m_inner null and the three
  // operations then answer E_FAIL.
  m_inner = new (std::nothrow) keshticket::CXpsFilter();
  if (!m_inner) UTL_ERR("DernoXpsFilter::failed to create CXpsFilter instance\n");
}

DernoXpsFilter::~DernoXpsFilter() {
  delete m_inner;
  InterlockedDecrement(&keshticket::g_objectCount);
}

HRESULT DernoXpsFilter::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != KeshIidOf<IPrintPipelineFilter>()) return E_NOINTERFACE;
  *object = static_cast<IPrintPipelineFilter*>(this);
  AddRef();
  return S_OK;
}

ULONG DernoXpsFilter::AddRef() { return (ULONG)InterlockedIncrement(&m_refs); }

ULONG DernoXpsFilter::Release() {
  // The new count is kept in a local because m_refs no longer exists after delete this.
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return (ULONG)n;
}

HRESULT DernoXpsFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                         IPrintPipelineManagerControl* control) {
  if (!m_inner) {
    UTL_ERR("DernoXpsFilter::InitializeFilter invalid pointer\n");
    return E_FAIL;
  }
  return m_inner->InitializeFilter(communicator, bag, control);
}

HRESULT DernoXpsFilter::ShutdownOperation() {
  if (!m_inner) {
    UTL_ERR("DernoXpsFilter::ShutdownOperation invalid pointer\n");
    return E_FAIL;
  }
  return m_inner->Shutdown();
}

HRESULT DernoXpsFilter::StartOperation() {
  if (!m_inner) {
    UTL_ERR("DernoXpsFilter::StartOperation invalid pointer\n");
    return E_FAIL;
  }
  return m_inner->StartOperation();
}

HRESULT keshticketGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != keshticket::kFilterClass) return CLASS_E_CLASSNOTAVAILABLE;
  DernoXpsFilter* filter = new (std::nothrow) DernoXpsFilter();
  if (!filter) return E_OUTOFMEMORY;
  HRESULT hr = filter->QueryInterface(riid, object);
  // The object starts with one reference. QueryInterface adds a second on success, so this leaves
  // the caller with one; on E_NOINTERFACE the count drops to zero and the object is freed.
  filter->Release();
  return hr;
}

HRESULT keshticketCanUnloadNow() {
  return __atomic_load_n(&keshticket::g_objectCount, __ATOMIC_ACQUIRE) != 0 ? S_FALSE : S_OK;
}
