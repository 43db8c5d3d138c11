#include "platform/msxml/domdocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/msxml/staticfactory.h"
#include "platform/msxml/xmlparse.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"

namespace {

// A document larger than this is not a print ticket.
constexpr size_t kLargestDocument = 64u << 20;

using DocRef = std::shared_ptr<xmlDoc>;

std::u16string Wide(const xmlChar* utf8) {
  return KeshWideFromUtf8(utf8 ? reinterpret_cast<const char*>(utf8) : "");
}

std::u16string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
  std::u16string q;
  if (prefix && *prefix) q = Wide(prefix) + u":";
  return q + Wide(name);
}

HRESULT PutBstr(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

void IgnoreError(void*, xmlErrorPtr) {}

template <class T>
HRESULT NoNode(T** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT NoText(BSTR* out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

struct SelectionNamespace {
  std::string prefix, uri;
};

struct Selection {
  std::vector<SelectionNamespace> namespaces;
};

HRESULT Select(const DocRef& doc, xmlNodePtr context, const std::shared_ptr<Selection>& selection, BSTR query,
               IXMLDOMNode** node);

// One node: an element, attribute, text or the document, or a namespace
// declaration seen as an attribute. Keeps its document alive.
class Node final : public KeshUnknown<IXMLDOMNode> {
 public:
  Node(DocRef doc, xmlNodePtr node, std::shared_ptr<Selection> selection)
      : doc_(std::move(doc)), node_(node), selection_(std::move(selection)) {}
  Node(DocRef doc, std::u16string name, std::u16string value)
      : doc_(std::move(doc)), declName_(std::move(name)), declValue_(std::move(value)) {}

  HRESULT get_nodeName(BSTR* name) override {
    if (!name) return E_POINTER;
    if (!node_) return PutBstr(declName_, name);
    switch (node_->type) {
      case XML_ELEMENT_NODE:
      case XML_ATTRIBUTE_NODE:
        return PutBstr(QualifiedName(node_->ns ? node_->ns->prefix : nullptr, node_->name), name);
      case XML_TEXT_NODE:
        return PutBstr(u"#text", name);
      case XML_CDATA_SECTION_NODE:
        return PutBstr(u"#cdata-section", name);
      case XML_COMMENT_NODE:
        return PutBstr(u"#comment", name);
      default:
        return PutBstr(Wide(node_->name), name);
    }
  }
  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    std::u16string text;
    if (!node_) {
      text = declValue_;
    } else if (node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_NODE) {
      value->vt = VT_NULL;
      return S_OK;
    } else {
      xmlChar* content = xmlNodeGetContent(node_);
      text = Wide(content);
      xmlFree(content);
    }
    value->vt = VT_BSTR;
    return PutBstr(text, &value->bstrVal);
  }
  HRESULT put_nodeValue(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (type) *type = NODE_INVALID;
    return E_NOTIMPL;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override { return NoNode(child); }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return NoNode(sibling); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  HRESULT appendChild(IXMLDOMNode*, IXMLDOMNode** out) override { return NoNode(out); }
  HRESULT get_text(BSTR* text) override { return NoText(text); }
  HRESULT put_text(BSTR) override { return E_NOTIMPL; }
  HRESULT selectNodes(BSTR, IXMLDOMNodeList** nodes) override {
    if (nodes) *nodes = nullptr;
    return E_NOTIMPL;
  }
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override {
    if (!node_) {
      if (!node) return E_POINTER;
      *node = nullptr;
      return S_FALSE;
    }
    return Select(doc_, node_, selection_, query, node);
  }

  HRESULT get_namespaceURI(BSTR* uri) override { return NoText(uri); }
  HRESULT get_baseName(BSTR* name) override { return NoText(name); }

 private:
  DocRef doc_;
  xmlNodePtr node_ = nullptr;
  std::shared_ptr<Selection> selection_;
  std::u16string declName_, declValue_;
};

class Attributes final : public KeshUnknown<IXMLDOMNamedNodeMap> {
 public:
  Attributes(DocRef doc, xmlNodePtr element, std::shared_ptr<Selection> selection)
      : doc_(std::move(doc)), element_(element), selection_(std::move(selection)) {
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) declarations_.push_back(ns);
    for (xmlAttrPtr a = element->properties; a; a = a->next) attributes_.push_back(a);
  }
  HRESULT get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || size_t(index) >= declarations_.size() + attributes_.size()) return S_FALSE;
    Node* n;
    if (size_t(index) < declarations_.size()) {
      xmlNsPtr ns = declarations_[size_t(index)];
      std::u16string name = ns->prefix ? u"xmlns:" + Wide(ns->prefix) : std::u16string(u"xmlns");
      n = new (std::nothrow) Node(doc_, name, Wide(ns->href));
    } else {
      n = new (std::nothrow)
          Node(doc_, reinterpret_cast<xmlNodePtr>(attributes_[size_t(index) - declarations_.size()]), selection_);
    }
    if (!n) return E_OUTOFMEMORY;
    *item = n;
    return S_OK;
  }
  HRESULT get_length(long* length) override {
    if (!length) return E_POINTER;
    *length = long(declarations_.size() + attributes_.size());
    return S_OK;
  }

 private:
  DocRef doc_;
  xmlNodePtr element_;
  std::shared_ptr<Selection> selection_;
  std::vector<xmlNsPtr> declarations_;
  std::vector<xmlAttrPtr> attributes_;
};

HRESULT Node::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  if (!node_ || node_->type != XML_ELEMENT_NODE) return S_FALSE;
  Attributes* a = new (std::nothrow) Attributes(doc_, node_, selection_);
  if (!a) return E_OUTOFMEMORY;
  *attributes = a;
  return S_OK;
}

HRESULT Select(const DocRef& doc, xmlNodePtr context, const std::shared_ptr<Selection>& selection, BSTR query,
               IXMLDOMNode** node) {
  if (!node || !query) return E_POINTER;
  *node = nullptr;
  if (!doc) return S_FALSE;
  xmlXPathContextPtr xpath = xmlXPathNewContext(doc.get());
  if (!xpath) return E_OUTOFMEMORY;
  xpath->error = IgnoreError;
  xpath->node = context;
  HRESULT hr = S_OK;
  for (const SelectionNamespace& ns : selection->namespaces) {
    if (xmlXPathRegisterNs(xpath, BAD_CAST ns.prefix.c_str(), BAD_CAST ns.uri.c_str()) != 0) hr = E_OUTOFMEMORY;
  }
  xmlXPathObjectPtr result = nullptr;
  if (SUCCEEDED(hr)) {
    std::string text = KeshUtf8FromWide(query);
    result = xmlXPathEvalExpression(BAD_CAST text.c_str(), xpath);
    if (!result || result->type != XPATH_NODESET) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    xmlNodeSetPtr set = result->nodesetval;
    xmlNodePtr found = set && set->nodeNr > 0 ? set->nodeTab[0] : nullptr;
    if (!found) {
      hr = S_FALSE;
    } else if (found->type == XML_NAMESPACE_DECL) {
      hr = E_FAIL;  // namespace nodes are copies owned by the result
    } else {
      Node* n = new (std::nothrow) Node(doc, found, selection);
      if (n)
        *node = n;
      else
        hr = E_OUTOFMEMORY;
    }
  }
  if (result) xmlXPathFreeObject(result);
  xmlXPathFreeContext(xpath);
  return hr;
}

// Parses a list such as "xmlns:a='u1' xmlns:b=\"u2\"". A default namespace
// (xmlns='u') is accepted and not usable in XPath, as there.
bool ParseNamespaces(const std::string& text, std::vector<SelectionNamespace>* out) {
  size_t at = 0;
  auto space = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  };
  for (space(); at < text.size(); space()) {
    if (text.compare(at, 5, "xmlns") != 0) return false;
    at += 5;
    std::string prefix;
    if (at < text.size() && text[at] == ':') {
      size_t start = ++at;
      while (at < text.size() && text[at] != '=' && text[at] != ' ') ++at;
      prefix = text.substr(start, at - start);
      if (prefix.empty() || xmlValidateNCName(BAD_CAST prefix.c_str(), 0) != 0) return false;
    }
    if (at >= text.size() || text[at] != '=') return false;
    ++at;
    if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return false;
    char quote = text[at++];
    size_t end = text.find(quote, at);
    if (end == std::string::npos) return false;
    std::string uri = text.substr(at, end - at);
    at = end + 1;
    if (!prefix.empty()) out->push_back({prefix, uri});
  }
  return true;
}

xmlDocPtr Parse(const std::string& text) { return KeshXmlParseNoDtd(text, nullptr); }

HRESULT ReadAll(IUnknown* source, std::string* text) {
  ISequentialStream* stream = nullptr;
  IStream* full = nullptr;
  if (SUCCEEDED(source->QueryInterface(IID_IStream, reinterpret_cast<void**>(&full)))) {
    stream = full;
  } else if (FAILED(source->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stream)))) {
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  char chunk[4096];
  for (;;) {
    ULONG got = 0;
    hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) break;
    if (got > sizeof chunk) got = sizeof chunk;
    if (got == 0) break;
    if (text->size() + got > kLargestDocument) {
      hr = E_OUTOFMEMORY;
      break;
    }
    text->append(chunk, got);
    hr = S_OK;
  }
  stream->Release();
  return FAILED(hr) ? hr : S_OK;
}

class Document final : public KeshUnknown<IXMLDOMDocument2, IStream> {
 public:
  Document() : selection_(std::make_shared<Selection>()) {}

  // ---- the node ----
  HRESULT get_nodeName(BSTR* name) override {
    if (!name) return E_POINTER;
    return PutBstr(u"#document", name);
  }
  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    value->vt = VT_NULL;
    return S_OK;
  }
  HRESULT put_nodeValue(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (type) *type = NODE_INVALID;
    return E_NOTIMPL;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override { return NoNode(child); }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return NoNode(sibling); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    return S_FALSE;
  }
  HRESULT appendChild(IXMLDOMNode*, IXMLDOMNode** out) override { return NoNode(out); }
  HRESULT get_text(BSTR* text) override { return NoText(text); }
  HRESULT put_text(BSTR) override { return E_NOTIMPL; }
  HRESULT selectNodes(BSTR, IXMLDOMNodeList** nodes) override {
    if (nodes) *nodes = nullptr;
    return E_NOTIMPL;
  }
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override {
    return Select(doc_, reinterpret_cast<xmlNodePtr>(doc_.get()), selection_, query, node);
  }

  HRESULT get_namespaceURI(BSTR* uri) override { return NoText(uri); }
  HRESULT get_baseName(BSTR* name) override { return NoText(name); }

  // ---- the document ----
  HRESULT get_documentElement(IXMLDOMElement** element) override { return NoNode(element); }
  HRESULT createNode(VARIANT, BSTR, BSTR, IXMLDOMNode** node) override { return NoNode(node); }
  HRESULT load(VARIANT source, VARIANT_BOOL* success) override {
    if (success) *success = VARIANT_FALSE;
    if ((source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) || !source.punkVal) return E_INVALIDARG;
    std::string text;
    HRESULT hr = ReadAll(source.punkVal, &text);
    doc_.reset();
    saved_.clear();
    at_ = 0;
    if (FAILED(hr)) return hr;
    xmlDocPtr doc = Parse(text);
    if (!doc) return S_FALSE;
    doc_ = DocRef(doc, xmlFreeDoc);
    if (success) *success = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT setProperty(BSTR name, VARIANT value) override {
    if (!name || value.vt != VT_BSTR) return E_INVALIDARG;
    std::u16string n = name;
    std::string v = KeshUtf8FromWide(value.bstrVal ? value.bstrVal : u"");
    if (n == u"SelectionLanguage") return v == "XPath" ? S_OK : E_INVALIDARG;
    if (n != u"SelectionNamespaces") return E_INVALIDARG;
    std::vector<SelectionNamespace> list;
    if (!ParseNamespaces(v, &list)) return E_INVALIDARG;
    // Nodes handed out earlier keep the list they were selected with.
    auto fresh = std::make_shared<Selection>();
    fresh->namespaces = std::move(list);
    selection_ = std::move(fresh);
    return S_OK;
  }

  // ---- the stream: the document as UTF-8 XML ----
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && bytes) return E_POINTER;
    HRESULT hr = Save();
    if (FAILED(hr)) return hr;
    size_t left = at_ < saved_.size() ? saved_.size() - size_t(at_) : 0;
    ULONG n = ULONG(left < bytes ? left : bytes);
    if (n) std::memcpy(buffer, saved_.data() + at_, n);
    at_ += n;
    if (read) *read = n;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return E_NOTIMPL;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    HRESULT hr = Save();
    if (FAILED(hr)) return hr;
    LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONGLONG(at_) : LONGLONG(saved_.size());
    if (origin > STREAM_SEEK_END || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    at_ = ULONGLONG(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = at_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    HRESULT hr = Save();
    if (FAILED(hr)) return hr;
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = saved_.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid == IID_IXMLDOMDocument || riid == IID_IXMLDOMNode) {
      *object = static_cast<IXMLDOMDocument2*>(this);
      return true;
    }
    if (riid == IID_ISequentialStream) {
      *object = static_cast<IStream*>(this);
      return true;
    }
    return false;
  }

 private:
  // The text the stream reads; an empty document reads as nothing.
  HRESULT Save() {
    if (!doc_ || !saved_.empty()) return S_OK;
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc_.get(), &text, &size, "UTF-8");
    if (!text) return E_OUTOFMEMORY;
    try {
      saved_.assign(reinterpret_cast<const char*>(text), size_t(size));
    } catch (const std::bad_alloc&) {
      xmlFree(text);
      return E_OUTOFMEMORY;
    }
    xmlFree(text);
    return S_OK;
  }

  DocRef doc_;
  std::shared_ptr<Selection> selection_;
  std::string saved_;
  ULONGLONG at_ = 0;
};

}  // namespace

HRESULT KeshRegisterDomDocument() {
  xmlInitParser();
  return KeshRegisterStaticClass<Document>(CLSID_DOMDocument60);
}

void KeshDomFailNodeCreationAfter(long) {}
