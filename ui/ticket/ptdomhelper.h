// The print-schema DOM helper: builds print-schema elements (features,
// options, properties, scored properties, values, parameter definitions,
// references and initialisers) in one ticket or capabilities document, and
// finds features, options and values by namespace URI and local name.
//
// It never declares a namespace and never assumes a prefix: every prefix it
// writes is looked up, when it is written, among the declarations in scope,
// and every name it reads is resolved back to a URI through the same
// declarations, so documents that bind a namespace to different prefixes are
// treated alike. Lookups go through an MSXML namespace manager made by the core
// helper; every push of a node context is popped before the call returns.
//
// Strings it hands back are BSTRs the caller frees; elements carry a
// reference the caller releases. Outs are null whenever a failure is returned.
// Elements are appended before they are named or filled: when naming or
// filling fails, the unfinished element stays and the failure is returned.
#pragma once

#include "platform/coredriver.h"
#include "platform/msxml/domdocument.h"
#include "platform/msxml/namespacemanager.h"
#include "platform/oleauto.h"

// The public namespaces of print tickets and capabilities.
inline constexpr WCHAR kPtFrameworkUri[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr WCHAR kPtKeywordsUri[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr WCHAR kPtSchemaUri[] = u"http://www.w3.org/2001/XMLSchema";
inline constexpr WCHAR kPtSchemaInstanceUri[] = u"http://www.w3.org/2001/XMLSchema-instance";

// Names longer than this (prefix or local name, in characters) are refused.
inline constexpr size_t kPtLongestName = 10000;

// AddParameterDef's data types and bound kinds.
inline constexpr DWORD kPtDataTypeInteger = 1;
inline constexpr DWORD kPtDataTypeString = 2;
inline constexpr DWORD kPtBoundValue = 1;   // MaxValue / MinValue
inline constexpr DWORD kPtBoundLength = 2;  // MaxLength / MinLength (any kind but 1)

class CPtDomHelper {
 public:
  CPtDomHelper() = default;
  CPtDomHelper(const CPtDomHelper&) = delete;
  CPtDomHelper& operator=(const CPtDomHelper&) = delete;
  // Runs Clear.
  virtual ~CPtDomHelper();

  // ---- lifetime ----
  // Keeps the document, makes the namespace manager through the helper's
  // CreateInstance and takes the document element as root. Any failure
  // releases all three and is returned; E_INVALIDARG for a null helper.
  HRESULT Attach(IXMLDOMDocument2* document, IPrintCoreHelperUni* coreHelper);
  // Releases the document, the root and the namespace manager; safe twice.
  void Clear();

  // ---- names ----
  // The prefix declared for the URI in the node's context (possibly empty);
  // S_FALSE when none is declared; E_INVALIDARG for a null URI. With a null
  // out it only tells whether one exists.
  HRESULT LookupPrefix(IXMLDOMNode* node, LPCWSTR namespaceUri, BSTR* prefix);
  // The URI bound to the QName's prefix (none: the default namespace) in the
  // node's context; S_OK with null when the prefix is not declared.
  HRESULT LookupNamespace(IXMLDOMNode* node, LPCWSTR qname, BSTR* uri);
  // The text after the first colon, or the whole text.
  HRESULT LocalNameOf(LPCWSTR qname, BSTR* localName);
  // The element's `name` attribute resolved: URI and local name; S_FALSE with
  // both null when it has no `name`.
  HRESULT SplitQName(IXMLDOMElement* element, BSTR* uri, BSTR* localName);
  // "prefix:local", or "local" when the URI is the default namespace in the
  // node's context. E_INVALIDARG for null arguments or a prefix or local name
  // of kPtLongestName characters or more; E_FAIL when the URI has no prefix
  // in scope.
  HRESULT MakeQName(IXMLDOMNode* node, LPCWSTR namespaceUri, LPCWSTR localName, BSTR* qname);

  // ---- building (each new element is the parent's last child) ----
  // A framework-namespace element; `element` (optional) receives it.
  HRESULT AppendElement(IXMLDOMElement* parent, LPCWSTR localName, IXMLDOMElement** element);
  HRESULT SetAttribute(IXMLDOMElement* element, LPCWSTR name, LPCWSTR namespaceUri, LPCWSTR value);
  // A null parent means the root.
  HRESULT AddFeature(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR localName, IXMLDOMElement** feature);
  HRESULT AddOption(IXMLDOMElement* feature, LPCWSTR namespaceUri, LPCWSTR localName, IXMLDOMElement** option);
  // A ScoredProperty when `scored`, else a Property (a null parent: E_UNEXPECTED
  // for a scored one, the root for a plain one); with a Value when `valueText`
  // is given.
  HRESULT AddProperty(IXMLDOMElement* parent, LPCWSTR nameNamespace, LPCWSTR name, LPCWSTR valueType,
                      LPCWSTR valueText, BOOL scored);
  HRESULT AddIntegerProperty(IXMLDOMElement* parent, LPCWSTR nameNamespace, LPCWSTR name, LONG value, BOOL scored);
  // A framework-namespace Property whose Value is the QName of the value.
  HRESULT AddQNameProperty(IXMLDOMElement* parent, LPCWSTR name, LPCWSTR valueNamespace, LPCWSTR valueName);
  // A Value with xsi:type (an XML Schema type name) when `typeName` is given.
  HRESULT AddValue(IXMLDOMElement* parent, LPCWSTR typeName, LPCWSTR text);
  HRESULT AddScoredPropertyRef(IXMLDOMElement* option, LPCWSTR nameNamespace, LPCWSTR name,
                               LPCWSTR parameterNamespace, LPCWSTR parameterName);
  // Named only when both namespace and name are given.
  HRESULT AddParameterRef(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR name);
  // Under the root: DataType (kPtDataType*), Mandatory, the bounds and the default.
  HRESULT AddParameterDef(LPCWSTR namespaceUri, LPCWSTR name, DWORD dataType, LONG upperBound, LONG lowerBound,
                          LONG defaultValue, DWORD boundKind);
  // Under the root, named in the keywords namespace; an integer Value when
  // `valueText` is given.
  HRESULT AddParameterInit(LPCWSTR name, LPCWSTR valueText);
  HRESULT AddIntegerParameterInit(LPCWSTR name, LONG value);

  // ---- searching (first match in document order) ----
  // The first child element of the framework namespace called `elementName`
  // whose `name` resolves to the URI and local name; S_FALSE and null when
  // none (DOM failures on the way included).
  HRESULT FindNamedChild(IXMLDOMElement* parent, LPCWSTR elementName, LPCWSTR namespaceUri, LPCWSTR localName,
                         IXMLDOMElement** element);
  // A null parent means the root.
  HRESULT FindFeature(IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR localName, IXMLDOMElement** feature);
  HRESULT FindOption(IXMLDOMElement* feature, LPCWSTR namespaceUri, LPCWSTR localName, IXMLDOMElement** option);
  // The first child element of the framework namespace with that base name.
  HRESULT FindChildElement(IXMLDOMNode* parent, LPCWSTR localName, IXMLDOMElement** element);
  // The node's Value child and its text; S_FALSE (both null) when none.
  // `valueElement` is optional.
  HRESULT FindValue(IXMLDOMNode* node, BSTR* text, IXMLDOMElement** valueElement);
  // The Value's text as a signed integer; -1 and the conversion's failure when
  // there is no Value or its text is not a number.
  HRESULT GetIntegerValue(IXMLDOMNode* node, LONG* value, IXMLDOMElement** valueElement);

  // What the object holds (no reference added).
  IXMLDOMDocument2* Document() const { return m_document; }
  IXMLDOMElement* Root() const { return m_root; }
  IMXNamespaceManager* NamespaceManager() const { return m_nsManager; }

 private:
  IXMLDOMDocument2* m_document = nullptr;
  IXMLDOMElement* m_root = nullptr;
  IMXNamespaceManager* m_nsManager = nullptr;
};
