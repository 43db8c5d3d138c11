/*
 * Builds and searches print-ticket elements in an MSXML document. Attach comes first: it takes the
 * document, its root and a namespace manager, which the other methods share until Clear. Building
 * appends a framework element under a parent, then writes a QName into its name attribute, using
 * the prefix the ticket itself declares for the URI. Searching goes the other way and turns that
 * attribute back into URI and local name, so tickets with different prefixes match alike. Searches
 * answer S_FALSE for not found; a build that fails midway leaves what it already appended in the
 * tree.
 */
#include "ui/ticket/ptdomhelper.h"

#include <string>

#include "platform/atl.h"

namespace {

// The conversion failures of a number's text (as OLE Automation's).
constexpr HRESULT kNotANumber = (HRESULT)0x80020005u;  // DISP_E_TYPEMISMATCH
constexpr HRESULT kTooLarge = (HRESULT)0x8002000Au;    // DISP_E_OVERFLOW

// The length of a text, counted no further than kPtLongestName.
size_t BoundedLength(LPCWSTR text) {
  // A result equal to kPtLongestName means the text is at least that long, which MakeQName
  // refuses.
  size_t n = 0;
  while (n < kPtLongestName && text[n]) ++n;
  return n;
}

// A null BSTR equals nothing, not even an empty text. LookupNamespace gives a null URI for an
// undeclared prefix, so such a name matches no search.
bool Same(BSTR a, LPCWSTR b) {
  if (!a) return false;
  std::u16string_view left(a, SysStringLen(a));
  return left == std::u16string_view(b);
}

// Takes the length from the view, so a part cut out of a longer string needs no terminator. The
// caller frees the result.
HRESULT Copy(std::u16string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string Decimal(LONG value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// A signed 32-bit decimal number, with blanks around it allowed.
HRESULT ParseLong(BSTR text, LONG* value) {
  if (!text) return kNotANumber;
  std::u16string_view t(text, SysStringLen(text));
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // One sign at most, directly before the digits: "+5" gives 5, while "+-5" and "- 5" fail in the
  // digit loop.
  bool negative = false;
  if (!t.empty() && (t.front() == u'-' || t.front() == u'+')) {
    negative = t.front() == u'-';
    t.remove_prefix(1);
  }
  // Catches empty text, text of blanks and a lone sign, which would otherwise come out as 0.
  if (t.empty()) return kNotANumber;
  long long n = 0;
  for (char16_t c : t) {
    if (c < u'0' || c > u'9') return kNotANumber;
    n = n * 10 + (c - u'0');
    // Checked after each digit, so n stays below 21474836490 and cannot overflow. 2147483648
    // itself has to pass here because it is valid with a minus sign; the check after the negation
    // refuses it without one.
    if (n > 2147483648LL) return kTooLarge;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) return kTooLarge;
  *value = LONG(n);
  return S_OK;
}

// One query of the namespace manager in the node's context: push, the query
// for the length, the query into a BSTR of that length plus one, pop.
// `query` is called as query(buffer, &length).
template <class Query>
HRESULT AskManager(IMXNamespaceManager* manager, IXMLDOMNode* node, BSTR* out, Query query) {
  // There is no manager before a successful Attach or after Clear.
  if (!manager) return E_UNEXPECTED;
  if (!node) return E_INVALIDARG;
  // The deep push brings in the declarations of the node's ancestors too; ticket prefixes are
  // usually declared on the root.
  HRESULT hr = manager->pushNodeContext(node, VARIANT_TRUE);
  if (FAILED(hr)) return hr;
  int length = 0;
  hr = query(static_cast<WCHAR*>(nullptr), &length);
  // Without `out` the caller learns just whether the name resolves. S_FALSE from the length query
  // also skips the copy and goes back as it is.
  if (hr == S_OK && out) {
    BSTR text = length >= 0 ? SysAllocStringLen(nullptr, UINT(length)) : nullptr;
    if (!text) {
      hr = length >= 0 ? E_OUTOFMEMORY : E_UNEXPECTED;
    } else {
      // SysAllocStringLen adds room for a terminator. For a length of 3 the string holds 4
      // characters, so 4 is the size passed in.
      int size = length + 1;
      hr = query(text, &size);
      if (hr == S_OK) {
        // Takes the smaller of the two lengths, so the terminator lands inside the buffer whatever
        // size the second query reports.
        text[size < length ? size : length] = 0;
        *out = text;
      } else {
        SysFreeString(text);
        if (SUCCEEDED(hr)) hr = E_UNEXPECTED;  // the text changed between the two queries
      }
    }
  }
  // Balances the push on success and failure alike; a context left behind would affect later
  // lookups. Its own result is dropped so that the query's is returned.
  manager->popContext();
  return hr;
}

}  // namespace

CPtDomHelper::~CPtDomHelper() { Clear(); }

// Runs more than once on an object: at the start of an Attach, after a failed one and from the
// destructor.
void CPtDomHelper::Clear() {
  KeshRelease(m_document);
  KeshRelease(m_root);
  KeshRelease(m_nsManager);
}

HRESULT CPtDomHelper::Attach(IXMLDOMDocument2* document, IPrintCoreHelperUni* coreHelper) {
  if (!coreHelper || !document) return E_INVALIDARG;
  Clear();
  m_document = document;
  m_document->AddRef();
  HRESULT hr = coreHelper->CreateInstance(CLSID_MXNamespaceManager60, nullptr, 0, IID_IMXNamespaceManager,
                                          reinterpret_cast<void**>(&m_nsManager));
  // AskManager calls through this pointer, so success without an object has to count as failure.
  if (SUCCEEDED(hr) && !m_nsManager) hr = E_NOINTERFACE;
  // A document without a root gives S_FALSE and a null m_root, which passes as success. Methods
  // that fall back on the root then return E_INVALIDARG.
  if (SUCCEEDED(hr)) hr = m_document->get_documentElement(&m_root);
  if (FAILED(hr)) Clear();
  return hr;
}

// ---- names ----

HRESULT CPtDomHelper::LookupPrefix(IXMLDOMNode* node, LPCWSTR namespaceUri, BSTR* prefix) {
  if (prefix) *prefix = nullptr;
  if (!namespaceUri) return E_INVALIDARG;
  // Index 0 takes the first prefix the manager lists for the URI, so one is enough when several
  // are bound to it.
  HRESULT hr = AskManager(m_nsManager, node, prefix, [&](WCHAR* buffer, int* length) {
    return m_nsManager->getPrefix(namespaceUri, 0, buffer, length);
  });
  // E_FAIL is folded into not found as well. MakeQName, which cannot go on without a prefix, turns
  // S_FALSE back into a failure.
  return hr == S_FALSE || hr == E_FAIL ? S_FALSE : hr;
}

HRESULT CPtDomHelper::LookupNamespace(IXMLDOMNode* node, LPCWSTR qname, BSTR* uri) {
  if (uri) *uri = nullptr;
  if (!qname || !uri) return E_INVALIDARG;
  std::u16string_view q(qname);
  size_t colon = q.find(u':');
  // "psk:PageScaling" gives the prefix "psk". A name without a colon gives an empty prefix, which
  // asks for the default namespace.
  std::u16string prefix(colon == q.npos ? std::u16string_view() : q.substr(0, colon));
  HRESULT hr = AskManager(m_nsManager, node, uri, [&](WCHAR* buffer, int* length) {
    return m_nsManager->getURI(prefix.c_str(), nullptr, buffer, length);
  });
  return hr == S_FALSE ? S_OK : hr;  // an undeclared prefix: no URI
}

HRESULT CPtDomHelper::LocalNameOf(LPCWSTR qname, BSTR* localName) {
  if (localName) *localName = nullptr;
  if (!qname || !localName) return E_INVALIDARG;
  std::u16string_view q(qname);
  size_t colon = q.find(u':');
  // Cuts at the first colon: "psk:PageScaling" gives "PageScaling", and "a:b:c" would give "b:c".
  return Copy(colon == q.npos ? q : q.substr(colon + 1), localName);
}

// Resolves the QName held in the element's name attribute, not the element's own tag. An element
// without that attribute gives S_FALSE and two null strings.
HRESULT CPtDomHelper::SplitQName(IXMLDOMElement* element, BSTR* uri, BSTR* localName) {
  if (uri) *uri = nullptr;
  if (localName) *localName = nullptr;
  if (!element || !uri || !localName) return E_INVALIDARG;
  CComPtr<IXMLDOMAttribute> name;
  CComBSTR attributeName(u"name");
  if (!attributeName.m_str) return E_OUTOFMEMORY;
  HRESULT hr = element->getAttributeNode(attributeName, &name);
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  CComBSTR qname;
  hr = name->get_text(&qname);
  if (SUCCEEDED(hr) && !qname.m_str) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = LookupNamespace(element, qname, uri);
  if (SUCCEEDED(hr)) hr = LocalNameOf(qname, localName);
  // The URI may already be set when the local name fails; both are dropped so the caller has
  // nothing to free after a failure.
  if (FAILED(hr)) {
    SysFreeString(*uri);
    SysFreeString(*localName);
    *uri = *localName = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT CPtDomHelper::MakeQName(IXMLDOMNode* node, LPCWSTR namespaceUri, LPCWSTR localName, BSTR* qname) {
  if (qname) *qname = nullptr;
  if (!node || !localName || !qname) return E_INVALIDARG;
  size_t localLength = BoundedLength(localName);
  // The limit is exclusive and applies to the local name and the prefix separately.
  if (localLength >= kPtLongestName) return E_INVALIDARG;
  CComBSTR prefix;
  HRESULT hr = LookupPrefix(node, namespaceUri, &prefix);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return E_FAIL;  // the namespace is not declared here
  size_t prefixLength = prefix.Length();
  if (prefixLength >= kPtLongestName) return E_INVALIDARG;
  std::u16string text;
  // The prefix "psk" and "PageScaling" give "psk:PageScaling". An empty prefix means the URI is
  // the default namespace, and the local name stands alone without a colon.
  if (prefixLength) {
    text.assign(prefix.m_str, prefixLength);
    text += u':';
  }
  text.append(localName, localLength);
  return Copy(text, qname);
}

// ---- building ----

namespace {

// Appends a framework element and names it (`name` = the QName of the URI and
// local name in the new element's context). The element stays when naming
// fails.
HRESULT AppendNamed(CPtDomHelper& helper, IXMLDOMElement* parent, LPCWSTR elementName, LPCWSTR namespaceUri,
                    LPCWSTR localName, IXMLDOMElement** out) {
  if (out) *out = nullptr;
  CComPtr<IXMLDOMElement> element;
  // Appended before it is named, because MakeQName looks up the prefix in the new element's
  // context and finds the ancestors' declarations only once it is in the tree.
  HRESULT hr = helper.AppendElement(parent, elementName, &element);
  if (FAILED(hr)) return hr;
  CComBSTR qname;
  hr = helper.MakeQName(element, namespaceUri, localName, &qname);
  if (SUCCEEDED(hr)) hr = helper.SetAttribute(element, u"name", kPtFrameworkUri, qname);
  if (SUCCEEDED(hr) && out) *out = element.Detach();
  return hr;
}

}  // namespace

HRESULT CPtDomHelper::AppendElement(IXMLDOMElement* parent, LPCWSTR localName, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (!parent || !localName) return E_INVALIDARG;
  if (!m_document) return E_UNEXPECTED;
  CComBSTR qname;
  // The prefix comes from the parent's context. A parent where the framework namespace is not
  // declared gives E_FAIL and nothing is appended.
  HRESULT hr = MakeQName(parent, kPtFrameworkUri, localName, &qname);
  if (FAILED(hr)) return hr;
  CComBSTR uri(kPtFrameworkUri);
  if (!uri.m_str) return E_OUTOFMEMORY;
  VARIANT kind;
  VariantInit(&kind);
  kind.vt = VT_I4;
  kind.lVal = NODE_ELEMENT;
  CComPtr<IXMLDOMNode> node;
  hr = m_document->createNode(kind, qname, uri, &node);
  if (FAILED(hr)) return hr;
  hr = parent->appendChild(node, nullptr);
  if (FAILED(hr)) return hr;
  // The tree holds its own reference by now, so the element stays in the document even when the
  // caller passes no `element`.
  if (element) hr = node.QueryInterface(element);
  return hr;
}

HRESULT CPtDomHelper::SetAttribute(IXMLDOMElement* element, LPCWSTR name, LPCWSTR namespaceUri, LPCWSTR value) {
  if (!element || !name || !namespaceUri || !value) return E_INVALIDARG;
  if (!m_document) return E_UNEXPECTED;
  // The name is used as given, prefix included, as in "xsi:type"; no prefix is looked up here.
  CComBSTR qname(name), uri(namespaceUri);
  if (!qname.m_str || !uri.m_str) return E_OUTOFMEMORY;
  VARIANT kind;
  VariantInit(&kind);
  kind.vt = VT_I4;
  kind.lVal = NODE_ATTRIBUTE;
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = m_document->createNode(kind, qname, uri, &node);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMAttribute> attribute;
  hr = node.QueryInterface(&attribute);
  if (FAILED(hr)) return hr;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(value);
  if (!text.bstrVal) return E_OUTOFMEMORY;
  hr = attribute->put_nodeValue(text);
  // Frees the BSTR before the result is tested, so a failed put_nodeValue does not leak it.
  VariantClear(&text);
  if (FAILED(hr)) return hr;
  // An attribute of the same name is replaced, and the old one comes back with a reference that
  // this pointer releases.
  CComPtr<IXMLDOMAttribute> replaced;
  return element->setAttributeNode(attribute, &replaced);
}

HRESULT CPtDomHelper::AddFeature(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR localName,
                                 IXMLDOMElement** feature) {
  if (feature) *feature = nullptr;
  if (!parent) parent = m_root;
  if (!parent || !namespaceUri || !localName) return E_INVALIDARG;
  return AppendNamed(*this, parent, u"Feature", namespaceUri, localName, feature);
}

HRESULT CPtDomHelper::AddOption(IXMLDOMElement* feature, LPCWSTR namespaceUri, LPCWSTR localName,
                                IXMLDOMElement** option) {
  if (option) *option = nullptr;
  if (!feature || !namespaceUri || !localName) return E_INVALIDARG;
  return AppendNamed(*this, feature, u"Option", namespaceUri, localName, option);
}

HRESULT CPtDomHelper::AddProperty(IXMLDOMElement* parent, LPCWSTR nameNamespace, LPCWSTR name, LPCWSTR valueType,
                                  LPCWSTR valueText, BOOL scored) {
  if (!parent) {
    // A plain property may go to the root, but a scored one needs an explicit parent.
    if (scored) return E_UNEXPECTED;
    parent = m_root;
  }
  if (!parent || !nameNamespace || !name) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> property;
  HRESULT hr = AppendNamed(*this, parent, scored ? u"ScoredProperty" : u"Property", nameNamespace, name, &property);
  // A null valueText leaves the property without a Value, and valueType is then ignored.
  if (SUCCEEDED(hr) && valueText) hr = AddValue(property, valueType, valueText);
  return hr;
}

HRESULT CPtDomHelper::AddIntegerProperty(IXMLDOMElement* parent, LPCWSTR nameNamespace, LPCWSTR name, LONG value,
                                         BOOL scored) {
  return AddProperty(parent, nameNamespace, name, u"integer", Decimal(value).c_str(), scored);
}

HRESULT CPtDomHelper::AddQNameProperty(IXMLDOMElement* parent, LPCWSTR name, LPCWSTR valueNamespace,
                                       LPCWSTR valueName) {
  if (!parent) parent = m_root;
  if (!parent || !name || !valueNamespace || !valueName) return E_INVALIDARG;
  CComBSTR value;
  // Built before anything is appended, so a value namespace that is not declared leaves the tree
  // unchanged.
  HRESULT hr = MakeQName(parent, valueNamespace, valueName, &value);
  if (FAILED(hr)) return hr;
  return AddProperty(parent, kPtFrameworkUri, name, u"QName", value, FALSE);
}

HRESULT CPtDomHelper::AddValue(IXMLDOMElement* parent, LPCWSTR typeName, LPCWSTR text) {
  if (!parent || !text) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> value;
  HRESULT hr = AppendElement(parent, u"Value", &value);
  if (FAILED(hr)) return hr;
  if (typeName) {
    // The type is itself a QName: with the schema URI bound to "xsd", "integer" becomes
    // "xsd:integer". A null typeName leaves the Value untyped.
    CComBSTR type;
    hr = MakeQName(value, kPtSchemaUri, typeName, &type);
    if (SUCCEEDED(hr)) hr = SetAttribute(value, u"xsi:type", kPtSchemaInstanceUri, type);
    if (FAILED(hr)) return hr;
  }
  CComBSTR content(text);
  if (!content.m_str) return E_OUTOFMEMORY;
  return value->put_text(content);
}

HRESULT CPtDomHelper::AddScoredPropertyRef(IXMLDOMElement* option, LPCWSTR nameNamespace, LPCWSTR name,
                                           LPCWSTR parameterNamespace, LPCWSTR parameterName) {
  if (!option) return E_UNEXPECTED;
  if (!nameNamespace || !name) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> property;
  HRESULT hr = AppendNamed(*this, option, u"ScoredProperty", nameNamespace, name, &property);
  if (FAILED(hr)) return hr;
  // The property carries no Value of its own. It points to a parameter by name, whose value
  // AddParameterInit puts at the root.
  return AddParameterRef(property, parameterNamespace, parameterName);
}

HRESULT CPtDomHelper::AddParameterRef(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR name) {
  if (!parent) return E_INVALIDARG;
  if (!namespaceUri || !name) return AppendElement(parent, u"ParameterRef", nullptr);  // stays nameless
  return AppendNamed(*this, parent, u"ParameterRef", namespaceUri, name, nullptr);
}

HRESULT CPtDomHelper::AddParameterDef(LPCWSTR namespaceUri, LPCWSTR name, DWORD dataType, LONG upperBound,
                                      LONG lowerBound, LONG defaultValue, DWORD boundKind) {
  if (!m_root || !namespaceUri || !name) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> def;
  HRESULT hr = AppendNamed(*this, m_root, u"ParameterDef", namespaceUri, name, &def);
  // Each step runs only while the previous ones succeeded. A dataType other than these two adds no
  // DataType property and the rest still follows.
  if (SUCCEEDED(hr) && (dataType == kPtDataTypeInteger || dataType == kPtDataTypeString))
    hr = AddQNameProperty(def, u"DataType", kPtSchemaUri, dataType == kPtDataTypeInteger ? u"integer" : u"string");
  if (SUCCEEDED(hr)) hr = AddQNameProperty(def, u"Mandatory", kPtKeywordsUri, u"Conditional");
  // A boundKind other than kPtBoundValue makes the bounds limit a length instead of a value.
  bool values = boundKind == kPtBoundValue;
  if (SUCCEEDED(hr))
    hr = AddIntegerProperty(def, kPtFrameworkUri, values ? u"MaxValue" : u"MaxLength", upperBound, FALSE);
  if (SUCCEEDED(hr))
    hr = AddIntegerProperty(def, kPtFrameworkUri, values ? u"MinValue" : u"MinLength", lowerBound, FALSE);
  if (SUCCEEDED(hr)) hr = AddIntegerProperty(def, kPtFrameworkUri, u"DefaultValue", defaultValue, FALSE);
  return hr;
}

HRESULT CPtDomHelper::AddParameterInit(LPCWSTR name, LPCWSTR valueText) {
  if (!m_root || !name) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> init;
  // Parameters are public keywords, whatever namespace the caller means.
  HRESULT hr = AppendNamed(*this, m_root, u"ParameterInit", kPtKeywordsUri, name, &init);
  // The Value is typed as integer whatever the text holds.
  if (SUCCEEDED(hr) && valueText) hr = AddValue(init, u"integer", valueText);
  return hr;
}

HRESULT CPtDomHelper::AddIntegerParameterInit(LPCWSTR name, LONG value) {
  return AddParameterInit(name, Decimal(value).c_str());
}

// ---- searching ----

namespace {

// The node as a framework-namespace element called `name`, or null.
HRESULT FrameworkElement(IXMLDOMNode* node, LPCWSTR name, IXMLDOMElement** element) {
  *element = nullptr;
  DOMNodeType type = NODE_INVALID;
  HRESULT hr = node->get_nodeType(&type);
  // Text, comments and other non-elements return success with a null element, so the callers'
  // loops step over them.
  if (FAILED(hr) || type != NODE_ELEMENT) return hr;
  CComBSTR baseName, uri;
  hr = node->get_baseName(&baseName);
  // Compares the name without its prefix, then the URI, so the prefix the ticket chose does not
  // matter.
  if (FAILED(hr) || !Same(baseName, name)) return hr;
  hr = node->get_namespaceURI(&uri);
  if (FAILED(hr) || !Same(uri, kPtFrameworkUri)) return hr;
  return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

}  // namespace

HRESULT CPtDomHelper::FindNamedChild(IXMLDOMElement* parent, LPCWSTR elementName, LPCWSTR namespaceUri,
                                     LPCWSTR localName, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (!parent || !elementName || !namespaceUri || !localName) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> child;
  // Looks at direct children in document order and the first match wins; a nested feature is found
  // only when its own parent is passed. DOM failures during the walk also come back as S_FALSE.
  if (parent->get_firstChild(&child) != S_OK) return S_FALSE;
  while (child) {
    CComPtr<IXMLDOMElement> candidate;
    if (FAILED(FrameworkElement(child, elementName, &candidate))) return S_FALSE;
    if (candidate) {
      CComBSTR uri, local;
      // A candidate whose name is missing or cannot be resolved is passed over, and the walk goes
      // on.
      if (SplitQName(candidate, &uri, &local) == S_OK && Same(uri, namespaceUri) && Same(local, localName)) {
        if (element) *element = candidate.Detach();
        return S_OK;
      }
    }
    CComPtr<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(&next))) return S_FALSE;
    // Moves the reference over and releases the old node; after the last sibling the pointer is
    // null and the loop ends.
    child.Attach(next.Detach());
  }
  return S_FALSE;
}

HRESULT CPtDomHelper::FindFeature(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR localName,
                                  IXMLDOMElement** feature) {
  // A null parent means the root, as in AddFeature.
  return FindNamedChild(parent ? parent : m_root, u"Feature", namespaceUri, localName, feature);
}

HRESULT CPtDomHelper::FindOption(IXMLDOMElement* feature, LPCWSTR namespaceUri, LPCWSTR localName,
                                 IXMLDOMElement** option) {
  return FindNamedChild(feature, u"Option", namespaceUri, localName, option);
}

HRESULT CPtDomHelper::FindChildElement(IXMLDOMNode* parent, LPCWSTR localName, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (!parent || !localName || !element) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = parent->get_firstChild(&child);
  while (hr == S_OK && child) {
    hr = FrameworkElement(child, localName, element);
    // Unlike FindNamedChild, this search hands DOM failures on to the caller.
    if (FAILED(hr)) return hr;
    if (*element) return S_OK;
    CComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(&next);
    child.Attach(next.Detach());
  }
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CPtDomHelper::FindValue(IXMLDOMNode* node, BSTR* text, IXMLDOMElement** valueElement) {
  if (text) *text = nullptr;
  if (valueElement) *valueElement = nullptr;
  if (!node || !text) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> value;
  HRESULT hr = FindChildElement(node, u"Value", &value);
  // S_FALSE, for a node without a Value child, goes back with a null text.
  if (hr != S_OK) return hr;
  hr = value->get_text(text);
  if (FAILED(hr)) {
    SysFreeString(*text);
    *text = nullptr;
    return hr;
  }
  if (valueElement) *valueElement = value.Detach();
  return S_OK;
}

HRESULT CPtDomHelper::GetIntegerValue(IXMLDOMNode* node, LONG* value, IXMLDOMElement** valueElement) {
  if (valueElement) *valueElement = nullptr;
  if (!value) return E_INVALIDARG;
  *value = -1;
  CComBSTR text;
  CComPtr<IXMLDOMElement> element;
  HRESULT hr = FindValue(node, &text, valueElement ? &element : nullptr);
  if (FAILED(hr)) return hr;
  // Parsed into a local, so *value stays -1 on failure. As -1 is also a valid number, callers have
  // to test the result.
  LONG number = 0;
  hr = ParseLong(text, &number);  // no Value: no text, not a number
  if (FAILED(hr)) return hr;
  *value = number;
  // Handed out only once the number has parsed; on the failure paths the smart pointer releases
  // it.
  if (valueElement) *valueElement = element.Detach();
  return S_OK;
}
