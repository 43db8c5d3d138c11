#include "platform/msxml/namespacemanager.h"

#include <libxml/tree.h>

#include <new>
#include <string>
#include <vector>

#include "platform/msxml/domnode.h"
#include "platform/msxml/staticfactory.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"

namespace {

// The element whose declarations are in scope at a node (an attribute's or a
// text's element); null for the document and for nodes outside elements.
xmlNodePtr ScopeElement(xmlNodePtr n) {
  if (n && n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE) n = n->parent;
  return n && n->type == XML_ELEMENT_NODE ? n : nullptr;
}

bool SameText(const xmlChar* a, const std::string& b) {
  return b.empty() ? !a || !*a : a && b == reinterpret_cast<const char*>(a);
}

HRESULT PutText(const xmlChar* utf8, WCHAR* buffer, int* length) {
  std::u16string text = KeshWideFromUtf8(utf8 ? reinterpret_cast<const char*>(utf8) : "");
  if (!buffer) {
    *length = int(text.size());
    return S_OK;
  }
  if (*length <= 0 || size_t(*length) <= text.size()) {
    *length = int(text.size());
    return E_XML_BUFFERTOOSMALL;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  *length = int(text.size());
  return S_OK;
}

class NamespaceManager final : public KeshUnknown<IMXNamespaceManager> {
 public:
  ~NamespaceManager() override {
    while (!contexts_.empty()) popContext();
  }

  HRESULT pushNodeContext(IXMLDOMNode* contextNode, VARIANT_BOOL deep) override {
    xmlNodePtr n = KeshXmlNodeOf(contextNode);
    if (!n) return E_INVALIDARG;
    try {
      contexts_.push_back({contextNode, n->doc, ScopeElement(n), deep != VARIANT_FALSE});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    contextNode->AddRef();  // keeps the node's document alive
    return S_OK;
  }
  HRESULT popContext() override {
    if (contexts_.empty()) return E_FAIL;
    IUnknown* holder = contexts_.back().holder;
    contexts_.pop_back();
    holder->Release();
    return S_OK;
  }
  HRESULT getPrefix(const WCHAR* namespaceURI, long index, WCHAR* prefix, int* prefixLength) override {
    if (!prefixLength) return E_POINTER;
    if (!namespaceURI || !*namespaceURI) return E_INVALIDARG;
    if (contexts_.empty() || index < 0) return E_FAIL;
    const Context& c = contexts_.back();
    std::string uri = KeshUtf8FromWide(namespaceURI);
    if (uri == reinterpret_cast<const char*>(XML_XML_NAMESPACE))
      return index == 0 ? PutText(BAD_CAST "xml", prefix, prefixLength) : E_FAIL;
    if (!c.element) return E_FAIL;
    if (!c.deep) {
      for (xmlNsPtr d = c.element->nsDef; d; d = d->next)
        if (SameText(d->href, uri) && index-- == 0) return PutText(d->prefix, prefix, prefixLength);
      return E_FAIL;
    }
    if (index == 0) {
      xmlNsPtr ns = xmlSearchNsByHref(c.doc, c.element, BAD_CAST uri.c_str());
      return ns ? PutText(ns->prefix, prefix, prefixLength) : E_FAIL;
    }
    // Further prefixes: every declaration in scope and not hidden, nearest first.
    xmlNsPtr* all = xmlGetNsList(c.doc, c.element);
    HRESULT hr = E_FAIL;
    for (xmlNsPtr* at = all; at && *at; ++at) {
      if (SameText((*at)->href, uri) && index-- == 0) {
        hr = PutText((*at)->prefix, prefix, prefixLength);
        break;
      }
    }
    xmlFree(all);
    return hr;
  }
  HRESULT getURI(const WCHAR* prefix, IXMLDOMNode* contextNode, WCHAR* uri, int* uriLength) override {
    if (!uriLength) return E_POINTER;
    Context asked{};
    const Context* c = nullptr;
    if (contextNode) {
      xmlNodePtr n = KeshXmlNodeOf(contextNode);
      if (!n) return E_INVALIDARG;
      asked = {nullptr, n->doc, ScopeElement(n), true};
      c = &asked;
    } else if (!contexts_.empty()) {
      c = &contexts_.back();
    } else {
      return E_FAIL;
    }
    std::string p = prefix ? KeshUtf8FromWide(prefix) : std::string();
    const xmlChar* bound = nullptr;
    if (p == "xml") {
      bound = XML_XML_NAMESPACE;
    } else if (p != "xmlns" && c->element) {
      const xmlChar* wanted = p.empty() ? nullptr : BAD_CAST p.c_str();
      xmlNsPtr ns = nullptr;
      if (c->deep) {
        ns = xmlSearchNs(c->doc, c->element, wanted);
      } else {
        for (xmlNsPtr d = c->element->nsDef; d && !ns; d = d->next)
          if (xmlStrEqual(d->prefix, wanted)) ns = d;
      }
      if (ns && ns->href && *ns->href) bound = ns->href;  // xmlns="" binds nothing
    }
    if (!bound) {
      if (uri && *uriLength > 0) uri[0] = 0;
      *uriLength = 0;
      return S_FALSE;
    }
    return PutText(bound, uri, uriLength);
  }

  long Depth() const { return long(contexts_.size()); }

 private:
  struct Context {
    IUnknown* holder;     // the pushed node, held
    xmlDocPtr doc;
    xmlNodePtr element;   // where the declarations in scope are read
    bool deep;            // the ancestors' declarations too
  };
  std::vector<Context> contexts_;
};

}  // namespace

HRESULT KeshRegisterNamespaceManager() { return KeshRegisterStaticClass<NamespaceManager>(CLSID_MXNamespaceManager60); }

long KeshNamespaceManagerDepth(IMXNamespaceManager* manager) {
  auto* m = dynamic_cast<NamespaceManager*>(manager);
  return m ? m->Depth() : -1;
}
