// The per-scope tickets over the print-ticket provider, and the XPath query
// object over one ticket.
#include <new>

#include "filters/turn/xd.h"
#include "platform/comstream.h"

namespace keshturn {

// ---- CTicketMerger ----

CTicketMerger::~CTicketMerger() {
  // The provider handle and the four tickets are independent of each other; both helpers do
  // nothing for what was never opened or loaded.
  CloseProvider();
  DropTickets();
}

void CTicketMerger::DropTickets() {
  KeshRelease(m_page);
  KeshRelease(m_document);
  KeshRelease(m_job);
  KeshRelease(m_base);
}

void CTicketMerger::CloseProvider() {
  if (m_provider) {
    PTCloseProvider(m_provider);
    m_provider = nullptr;
  }
}

// Returns the member itself by reference, so callers can replace the ticket as well as read it. An
// unknown scope throws E_FAIL.
IXMLDOMDocument2*& CTicketMerger::Slot(int scope) {
  switch (scope) {
    case XD_SCOPE_PAGE: return m_page;
    case XD_SCOPE_DOCUMENT: return m_document;
    case XD_SCOPE_JOB: return m_job;
    default: throw CXDException(E_FAIL);
  }
}

// Opens a provider for the printer and loads the user's ticket as the base of all scopes. A second
// call replaces the earlier provider and, through LoadBaseTicket, the earlier tickets.
HRESULT CTicketMerger::OpenProvider(IPrintReadStream* stream, LPCWSTR printerName) {
  CloseProvider();
  if (!stream) return E_POINTER;
  if (!printerName || !*printerName) return E_INVALIDARG;
  HRESULT hr = PTOpenProvider(printerName, 1, &m_provider);
  if (FAILED(hr)) {
    m_provider = nullptr;
    return hr;
  }
  CPrintReadIStream* wrapped = new (std::nothrow) CPrintReadIStream(stream);
  if (!wrapped) return E_OUTOFMEMORY;
  try {
    LoadBaseTicket(wrapped);
  } catch (const CXDException& e) {
    hr = e.Result();
  }
  // Drops the reference the adapter was created with; it is needed only while the base ticket
  // loads.
  wrapped->Release();
  return hr;
}

void CTicketMerger::LoadBaseTicket(IStream* stream) {
  // The scope tickets derive from the old base, so they go with it. If the load then throws,
  // m_base stays null and EnsureScope answers E_PENDING.
  DropTickets();
  m_base = LoadTicketStream(stream);
}

// Parses a whole stream into a new document, which the caller owns.
IXMLDOMDocument2* CTicketMerger::LoadTicketStream(IStream* stream) {
  if (!stream) throw CXDException(E_POINTER);
  xdCheck(KeshRegisterDomDocument());
  IXMLDOMDocument2* dom = nullptr;
  xdCheck(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                           reinterpret_cast<void**>(&dom)));
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The stream may stand at its end, as the merge output does after being written, so it is
  // rewound before parsing.
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (SUCCEEDED(hr)) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = stream;  // borrowed for the call
    hr = dom->load(source, &loaded);
  }
  // A parse error can come back as S_FALSE, which passes FAILED; the loaded flag is what reveals
  // it.
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    dom->Release();
    throw CXDException(E_FAIL);
  }
  return dom;
}

// Copies by reading the source's own XML stream into a new document, so later changes to the copy
// do not reach the source.
IXMLDOMDocument2* CTicketMerger::CopyTicket(IXMLDOMDocument2* source) {
  if (!source) throw CXDException(E_POINTER);
  IStream* stream = nullptr;
  xdCheck(source->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)));
  try {
    IXMLDOMDocument2* copy = LoadTicketStream(stream);
    stream->Release();
    return copy;
  } catch (...) {
    stream->Release();
    throw;
  }
}

// Fills the empty slots from the outside in: job from base, document from job, page from document.
// Scope numbers grow outward, so page (0) passes all three tests while document (1) passes the
// first two. Filled slots are kept.
void CTicketMerger::EnsureScope(int scope) {
  if (!m_base) throw CXDException(E_PENDING);
  if (scope <= XD_SCOPE_JOB && !m_job) m_job = CopyTicket(m_base);
  if (scope <= XD_SCOPE_DOCUMENT && !m_document) m_document = CopyTicket(m_job);
  if (scope <= XD_SCOPE_PAGE && !m_page) m_page = CopyTicket(m_document);
}

HRESULT CTicketMerger::GetTicket(int scope, IXMLDOMDocument2** ticket) {
  if (!ticket) return E_POINTER;
  *ticket = nullptr;
  try {
    EnsureScope(scope);
    IXMLDOMDocument2* t = Slot(scope);
    if (!t) return E_FAIL;
    // The slot keeps its own reference. The caller gets the live document, not a copy, so edits to
    // it show in the slot.
    t->AddRef();
    *ticket = t;
    return S_OK;
  } catch (const CXDException& e) {
    return e.Result();
  }
}

// Has the provider merge delta over base and validate the outcome for the printer, then parses
// what it wrote. Neither input is replaced; the result is a new document owned by the caller.
HRESULT CTicketMerger::MergeTicket(int scope, IXMLDOMDocument2* base, IXMLDOMDocument2* delta,
                                   IXMLDOMDocument2** result) {
  if (!base || !delta || !result) return E_POINTER;
  *result = nullptr;
  if (!m_provider) return E_PENDING;
  IStream* merged = nullptr;
  IStream* deltaStream = nullptr;
  IStream* baseStream = nullptr;
  // TRUE ties the memory to the stream, so the last release frees it.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &merged);
  if (SUCCEEDED(hr)) hr = delta->QueryInterface(IID_IStream, reinterpret_cast<void**>(&deltaStream));
  if (SUCCEEDED(hr)) hr = base->QueryInterface(IID_IStream, reinterpret_cast<void**>(&baseStream));
  if (SUCCEEDED(hr)) {
    BSTR message = nullptr;
    // Relies on the scope numbers matching those of the print-ticket API: page 0, document 1, job
    // 2.
    hr = PTMergeAndValidatePrintTicket(m_provider, baseStream, deltaStream, EPrintTicketScope(scope), merged,
                                       &message);
    SysFreeString(message);
  }
  if (SUCCEEDED(hr)) {
    try {
      *result = LoadTicketStream(merged);
    } catch (const CXDException& e) {
      hr = e.Result();
    }
  }
  KeshRelease(baseStream);
  KeshRelease(deltaStream);
  KeshRelease(merged);
  // A success code other than S_OK from the merge is passed on, so callers should test with
  // SUCCEEDED.
  return hr;
}

// Merges onto the enclosing scope's ticket, not the slot's old content, so a second document does
// not inherit settings from the first. Narrower scopes are left alone; the caller resets them.
void CTicketMerger::SetScopeTicket(int scope, IXMLDOMDocument2* ticket) {
  IXMLDOMDocument2* enclosing = scope == XD_SCOPE_JOB        ? m_base
                                : scope == XD_SCOPE_DOCUMENT ? m_job
                                : scope == XD_SCOPE_PAGE     ? m_document
                                                             : nullptr;
  // Taken before the null test, so an unknown scope gives E_FAIL while a known one without its
  // enclosing ticket gives E_PENDING.
  IXMLDOMDocument2*& slot = Slot(scope);
  if (!enclosing) throw CXDException(E_PENDING);
  IXMLDOMDocument2* merged = nullptr;
  xdCheck(MergeTicket(scope, enclosing, ticket, &merged));
  // Released only after the merge has worked; a failed merge leaves the previous ticket in place.
  KeshRelease(slot);
  slot = merged;
}

// Reads a part's own ticket and merges it into the scope's slot. The enclosing ticket must exist
// already: the base for a job, the job ticket for a document.
HRESULT CTicketMerger::LoadPartTicket(int scope, IPartPrintTicket* ticket) {
  if (!ticket) return E_POINTER;
  IPrintReadStream* read = nullptr;
  HRESULT hr = ticket->GetStream(&read);
  if (FAILED(hr)) return hr;
  CPrintReadSequentialStream* sequential = new (std::nothrow) CPrintReadSequentialStream(read);
  // The adapter has taken its own reference by now.
  read->Release();
  if (!sequential) return E_OUTOFMEMORY;
  IXMLDOMDocument2* dom = nullptr;
  try {
    xdCheck(KeshRegisterDomDocument());
    xdCheck(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&dom)));
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = sequential;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Loaded in one forward pass with no rewind, since this adapter cannot seek.
    hr = dom->load(source, &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) throw CXDException(E_FAIL);
    SetScopeTicket(scope, dom);
    hr = S_OK;
  } catch (const CXDException& e) {
    hr = e.Result();
  }
  // The parsed ticket was only the merge input; the slot holds the merged result.
  KeshRelease(dom);
  sequential->Release();
  return hr;
}

void CTicketMerger::ResetScopes(int scope) {
  // Drops the tickets below `scope`: they are rebuilt from it.
  if (scope >= XD_SCOPE_JOB) KeshRelease(m_document);
  // Job scope (2) drops document and page, document scope (1) only the page, and page scope (0)
  // nothing. The base is not touched here.
  if (scope >= XD_SCOPE_DOCUMENT) KeshRelease(m_page);
  if (scope > XD_SCOPE_JOB) KeshRelease(m_job);
}

namespace {
// ERROR_NOT_FOUND is 1168, which makes 0x80070490. That is itself a failure code, so callers must
// test for it before FAILED.
constexpr HRESULT kNoTicket = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Starts a new job ticket, from the base alone or with the sequence's ticket merged in, and
// rebuilds the document and page tickets from it.
HRESULT CTicketMerger::MergeSequenceTicket(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  IPartPrintTicket* ticket = nullptr;
  HRESULT hr = sequence->GetPrintTicket(&ticket);
  try {
    if (hr == kNoTicket) {
      // Without a ticket of its own the sequence falls back to the base: the old job ticket is
      // dropped so that EnsureScope copies it anew.
      KeshRelease(m_job);
      ResetScopes(XD_SCOPE_JOB);
      EnsureScope(XD_SCOPE_PAGE);
      return S_OK;
    }
    if (FAILED(hr)) return hr;
  } catch (const CXDException& e) {
    return e.Result();
  }
  hr = LoadPartTicket(XD_SCOPE_JOB, ticket);
  ticket->Release();
  if (SUCCEEDED(hr)) {
    ResetScopes(XD_SCOPE_JOB);
    try {
      // Filling down to the page here makes a copy failure surface with this part and not in a
      // later GetTicket.
      EnsureScope(XD_SCOPE_PAGE);
    } catch (const CXDException& e) {
      hr = e.Result();
    }
  }
  return hr;
}

// The same steps one scope further in. The job ticket is kept, while the page ticket is always
// rebuilt, so nothing carries over from the previous document's pages.
HRESULT CTicketMerger::MergeDocumentTicket(IFixedDocument* document) {
  if (!document) return E_POINTER;
  IPartPrintTicket* ticket = nullptr;
  HRESULT hr = document->GetPrintTicket(&ticket);
  try {
    if (hr == kNoTicket) {
      KeshRelease(m_document);
      ResetScopes(XD_SCOPE_DOCUMENT);
      EnsureScope(XD_SCOPE_PAGE);
      return S_OK;
    }
    if (FAILED(hr)) return hr;
  } catch (const CXDException& e) {
    return e.Result();
  }
  hr = LoadPartTicket(XD_SCOPE_DOCUMENT, ticket);
  ticket->Release();
  if (SUCCEEDED(hr)) {
    ResetScopes(XD_SCOPE_DOCUMENT);
    try {
      EnsureScope(XD_SCOPE_PAGE);
    } catch (const CXDException& e) {
      hr = e.Result();
    }
  }
  return hr;
}

// ---- CTicketQuery ----

namespace {

BSTR Bstr(LPCWSTR text) {
  BSTR b = SysAllocString(text);
  if (!b) throw CXDException(E_OUTOFMEMORY);
  return b;
}

// Sets a text property on the document.
void SetTextProperty(IXMLDOMDocument2* dom, LPCWSTR name, LPCWSTR value) {
  BSTR n = Bstr(name);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(value);
  // The result is held until both strings are freed, and only then may xdCheck throw.
  HRESULT hr = v.bstrVal ? dom->setProperty(n, v) : E_OUTOFMEMORY;
  VariantClear(&v);
  SysFreeString(n);
  xdCheck(hr);
}

constexpr WCHAR kXmlns[] = u"xmlns:";

}  // namespace

// Learns which prefixes this ticket uses, so that queries can be written with them. The document
// is shared, not copied, so the selection properties set here also apply to other holders of the
// same ticket.
CTicketQuery::CTicketQuery(IXMLDOMDocument2* ticket) {
  if (!ticket) throw CXDException(E_PENDING);
  m_dom = ticket;
  m_dom->AddRef();
  try {
    m_root.Assign(u"PrintTicket");
    SetTextProperty(m_dom, u"SelectionLanguage", u"XPath");
    // A query's prefix is bound by these properties, not by the document, so psf finds the root
    // whatever prefix the ticket itself uses. The lookups below need this binding.
    SetNamespaces(u"psf");
    FindPrefix(kFrameworkUri, m_psf);
    FindPrefix(kKeywordsUri, m_psk);
    FindPrefix(kSchemaUri, m_xsd);
    FindPrefix(kSchemaInstanceUri, m_xsi);
    m_private.Assign(u"ns0000:");
    CWString prefix(m_psf.c_str());
    long colon = prefix.Find(u":");
    // The framework prefix is required, whereas the other three may stay empty when the root does
    // not declare them.
    if (colon < 0) throw CXDException(E_FAIL);
    // For "psf:" the colon is at 3 and the length is 4, so one character goes and "psf" is left to
    // bind.
    prefix.Remove(size_t(colon), prefix.Length() - size_t(colon));
    SetNamespaces(prefix.c_str());
  } catch (...) {
    // The destructor does not run when a constructor throws, so the reference is given back here.
    KeshRelease(m_dom);
    throw;
  }
}

CTicketQuery::~CTicketQuery() { KeshRelease(m_dom); }

void CTicketQuery::SetNamespaces(LPCWSTR prefix) {
  CWString list;
  list.Format(u"xmlns:%s='%s'", prefix, kFrameworkUri);
  SetTextProperty(m_dom, u"SelectionNamespaces", list.c_str());
}

// Searches the root's attributes for a namespace declaration whose value equals uri and takes the
// prefix from the attribute's name.
HRESULT CTicketQuery::FindPrefix(LPCWSTR uri, CWString& prefix) {
  if (!uri) throw CXDException(E_POINTER);
  prefix.Assign(u"");
  CWString query;
  query.Format(u"//%s:%s", u"psf", m_root.c_str());
  BSTR q = Bstr(query.c_str());
  IXMLDOMNode* root = nullptr;
  HRESULT hr = m_dom->selectSingleNode(q, &root);
  SysFreeString(q);
  xdCheck(hr);
  if (!root) throw CXDException(E_FAIL);
  IXMLDOMNamedNodeMap* attributes = nullptr;
  hr = root->get_attributes(&attributes);
  root->Release();
  xdCheck(hr);
  if (!attributes) throw CXDException(E_FAIL);
  HRESULT answer = S_FALSE;
  try {
    long count = 0;
    xdCheck(attributes->get_length(&count));
    for (long i = 0; i < count && answer == S_FALSE; ++i) {
      IXMLDOMNode* attribute = nullptr;
      xdCheck(attributes->get_item(i, &attribute));
      if (!attribute) continue;
      BSTR name = nullptr;
      VARIANT value;
      VariantInit(&value);
      hr = attribute->get_nodeValue(&value);
      if (SUCCEEDED(hr)) hr = attribute->get_nodeName(&name);
      // Both strings are copies, so the node can go before they are compared.
      attribute->Release();
      bool match = SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal && CWString(value.bstrVal).Compare(uri) == 0;
      VariantClear(&value);
      if (FAILED(hr)) {
        SysFreeString(name);
        throw CXDException(hr);
      }
      if (match) {
        CWString qualified(name ? name : u"");
        SysFreeString(name);
        // The name must start with "xmlns:". A default declaration, plain "xmlns", has no prefix
        // to return and throws.
        if (qualified.Find(kXmlns) != 0) throw CXDException(E_FAIL);
        // The array has 7 characters with its terminator, so 6 are removed: "xmlns:psk" becomes
        // "psk", and then "psk:".
        qualified.Remove(0, sizeof kXmlns / sizeof(WCHAR) - 1);
        qualified.Append(u":");
        prefix = qualified;
        answer = S_OK;
      } else {
        SysFreeString(name);
      }
    }
  } catch (...) {
    attributes->Release();
    throw;
  }
  attributes->Release();
  return answer;
}

}  // namespace keshturn
