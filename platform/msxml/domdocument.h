// MSXML's DOM document with XPath selection, over libxml2: a document loaded
// from a stream, nodes with their names, values and attribute lists, and
// selectSingleNode with the selection namespaces set as a document property.
// Declared with the methods the system calls, in slot order.
//
// The document refuses a document type declaration (so no entity is expanded
// and nothing outside the stream is ever read) and loads only from a stream:
// a URL or path is refused. Its IStream reads the document back as UTF-8 XML,
// so a document can be copied by loading another one from it.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/pipeline.h"

struct IXMLDOMNamedNodeMap;

struct IXMLDOMNode : IUnknown {
  // "prefix:local" for elements and attributes ("xmlns:p" for a namespace
  // declaration), "#document", "#text".
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // VT_BSTR for attributes and text, VT_NULL for elements and the document.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  // Elements: the namespace declarations, then the attributes, in document
  // order. Other nodes: S_FALSE and null.
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
  // The first node the XPath expression selects from this node; S_FALSE and
  // null when none; E_FAIL for an expression that does not parse or does not
  // give nodes.
  virtual HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) = 0;
};
KESH_INTERFACE_IID(IXMLDOMNode, "2933BF80-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNamedNodeMap : IUnknown {
  virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;  // S_FALSE and null out of range
  virtual HRESULT get_length(long* length) = 0;
};
KESH_INTERFACE_IID(IXMLDOMNamedNodeMap, "2933BF83-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocument : IXMLDOMNode {
  // From a VT_UNKNOWN (or VT_DISPATCH) holding an IStream or ISequentialStream,
  // read from its current position to its end. S_OK and VARIANT_TRUE when the
  // text is well-formed XML without a document type declaration; S_FALSE and
  // VARIANT_FALSE (an empty document) otherwise; E_INVALIDARG for any other
  // source; a failing read answers its failure.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* success) = 0;
};
KESH_INTERFACE_IID(IXMLDOMDocument, "2933BF81-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocument2 : IXMLDOMDocument {
  // "SelectionLanguage": "XPath" (the only language). "SelectionNamespaces":
  // a space-separated list of xmlns:prefix='uri' (or "uri"); an ill-formed
  // list is E_INVALIDARG and changes nothing. Other names: E_INVALIDARG.
  virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;
};
KESH_INTERFACE_IID(IXMLDOMDocument2, "2933BF95-7B36-11D2-B20E-00C04F983E60");

inline constexpr CLSID CLSID_DOMDocument60 = KeshGuid("88D96A05-F192-11D4-A65F-0040963251E5");

// Registers the document's class, once per library copy that calls it; the
// registration is revoked when that copy is unloaded.
HRESULT KeshRegisterDomDocument();
