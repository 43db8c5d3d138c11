// MSXML's DOM document with XPath selection, over libxml2: a document loaded
// from a stream, nodes with their names, values and attribute lists, and
// selectSingleNode with the selection namespaces set as a document property;
// and the namespace-aware building calls: nodes created by kind, name and
// namespace URI, appended to a parent, attributes attached to elements, and
// text written.
// Declared with the methods the system calls, in slot order.
//
// The document refuses a document type declaration (so no entity is expanded
// and nothing outside the stream is ever read) and loads only from a stream:
// a URL or path is refused. Its IStream reads the document back as UTF-8 XML,
// so a document can be copied by loading another one from it.
//
// Namespaces of created nodes. An attribute created with a bare name is an
// ordinary unqualified attribute, whatever URI comes with it (XML can write it
// no other way). A node whose prefix (for an element without a prefix, the
// default namespace) is declared in scope for its URI when it is appended or
// attached binds to that declaration; otherwise it gets a declaration on its
// element.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/pipeline.h"

struct IXMLDOMNamedNodeMap;
struct IXMLDOMNodeList;

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12
};

struct IXMLDOMNode : IUnknown {
  // "prefix:local" for elements and attributes ("xmlns:p" for a namespace
  // declaration), "#document", "#text".
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // VT_BSTR for attributes and text, VT_NULL for elements and the document.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  // Attributes, text, CDATA and comments take a VT_BSTR; E_FAIL for elements
  // and the document (their value is always null), E_INVALIDARG for another type.
  virtual HRESULT put_nodeValue(VARIANT value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // Children in document order (elements, text, CDATA, comments, processing
  // instructions); S_FALSE and null when there are no more.
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  // Elements: the namespace declarations, then the attributes, in document
  // order. Other nodes: S_FALSE and null.
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
  // Moves the node (created by this node's document, or already in it) to the
  // end of this node's children and binds the namespaces of the moved subtree
  // (see above). E_INVALIDARG for a null child, a node of another document or
  // an attribute; E_FAIL for a node that is this node or one of its ancestors,
  // for a child under a node that cannot have one, and for a second document
  // element. `outNewChild` (optional) receives the child.
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // The text of the node and its descendants, concatenated.
  virtual HRESULT get_text(BSTR* text) = 0;
  // Elements: the children are replaced by one text node (none for an empty
  // text). Attributes and text nodes: the value. E_FAIL for the document.
  virtual HRESULT put_text(BSTR text) = 0;
  // The value of an untyped node: an element's text (VT_BSTR, the text of all
  // its descendants), an attribute's or text node's value; VT_NULL for the
  // document.
  virtual HRESULT get_nodeTypedValue(VARIANT* value) = 0;
  // Every node the XPath expression selects from this node, in document order
  // (an empty list when none); E_FAIL for an expression that does not parse or
  // does not give nodes.
  virtual HRESULT selectNodes(BSTR query, IXMLDOMNodeList** nodes) = 0;
  // The first node the XPath expression selects from this node; S_FALSE and
  // null when none; E_FAIL for an expression that does not parse or does not
  // give nodes.
  virtual HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) = 0;
  // The namespace URI of an element or attribute; S_FALSE and null when it
  // has none (and for other nodes).
  virtual HRESULT get_namespaceURI(BSTR* uri) = 0;
  // The name without its prefix; "" for text and the document.
  virtual HRESULT get_baseName(BSTR* name) = 0;
};
KESH_INTERFACE_IID(IXMLDOMNode, "2933BF80-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNamedNodeMap : IUnknown {
  virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;  // S_FALSE and null out of range
  virtual HRESULT get_length(long* length) = 0;
};
KESH_INTERFACE_IID(IXMLDOMNamedNodeMap, "2933BF83-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNodeList : IUnknown {
  virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;  // S_FALSE and null out of range
  virtual HRESULT get_length(long* length) = 0;
};
KESH_INTERFACE_IID(IXMLDOMNodeList, "2933BF82-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMAttribute : IXMLDOMNode {
  virtual HRESULT get_name(BSTR* name) = 0;  // as get_nodeName
  virtual HRESULT get_value(VARIANT* value) = 0;  // VT_BSTR
  virtual HRESULT put_value(VARIANT value) = 0;   // as put_nodeValue
};
KESH_INTERFACE_IID(IXMLDOMAttribute, "2933BF85-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMElement : IXMLDOMNode {
  // The attribute whose qualified name is `name` ("name", "xsi:type"); S_FALSE
  // and null when there is none. Namespace declarations are not attributes here.
  virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) = 0;
  // Attaches an attribute created by this element's document and not yet
  // attached, binding its namespace (see above). An attribute of the same
  // namespace and local name is replaced and handed back through `replaced`
  // (optional; null when none). E_INVALIDARG for a null attribute, one of
  // another document or one attached elsewhere; E_FAIL when its prefix is
  // bound to another URI on this element itself, or in scope and used by the
  // element or below (a declaration here would change their namespace).
  virtual HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) = 0;
};
KESH_INTERFACE_IID(IXMLDOMElement, "2933BF86-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocument : IXMLDOMNode {
  // S_FALSE and null for an empty document.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  // A new node of this document, not yet in its tree: `type` (VT_I4 or VT_I2
  // NODE_ELEMENT or NODE_ATTRIBUTE), the qualified name ("p:local" or "local")
  // and the namespace URI (null or empty: none). E_INVALIDARG for another kind,
  // a name that is not a qualified name, a prefix without a URI, an "xmlns"
  // name, or the "xml" prefix other than on an attribute of the XML namespace;
  // E_OUTOFMEMORY. An empty document becomes a document without nodes first.
  virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
  // From a VT_UNKNOWN (or VT_DISPATCH) holding an IStream or ISequentialStream,
  // read from its current position to its end. S_OK and VARIANT_TRUE when the
  // text is well-formed XML without a document type declaration; S_FALSE and
  // VARIANT_FALSE (an empty document) otherwise; E_INVALIDARG for any other
  // source; a failing read answers its failure. The older class also takes a
  // VT_BSTR local file path (Windows form, mapped); a URL is E_INVALIDARG, a
  // missing or unreadable file S_FALSE and VARIANT_FALSE.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* success) = 0;
  // Kept and reported nowhere: loading is always synchronous, never validates
  // and never resolves anything outside the document.
  virtual HRESULT put_async(VARIANT_BOOL async) = 0;
  virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;
  virtual HRESULT put_resolveExternals(VARIANT_BOOL resolve) = 0;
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

// The older DOM document class: the same document, whose default selection
// language ("XSLPattern", back to "XPath" with setProperty) counts positions
// from 0 ("feature[0]" is the first feature), and whose load also takes a
// local file path (VT_BSTR).
inline constexpr CLSID CLSID_DOMDocument30 = KeshGuid("F6D90F11-9C73-11D3-B32E-00C04F990BB4");
HRESULT KeshRegisterDomDocument30();

// Test control, not part of MSXML: after `creations` more successful calls of
// createNode (in any document), every further one fails with E_OUTOFMEMORY
// until the switch is reset with -1.
void KeshDomFailNodeCreationAfter(long creations);
// The same, but only `failures` calls fail (-1: all of them); after them
// creations work again and the switch is off.
void KeshDomFailNodeCreations(long creations, long failures);
// Every call of createNode so far (in any document), failed ones included.
long KeshDomNodeCreationCalls();
