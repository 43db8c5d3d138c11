// MSXML 6's namespace manager (IMXNamespaceManager) over libxml2's in-scope
// lookup: a stack of contexts, each the namespace declarations in scope at a
// DOM node of this library's documents, queried for the prefix of a URI or
// the URI of a prefix. Declared with the methods the system calls, in slot
// order.
//
// Text results follow MSXML's length-query convention: with a null buffer,
// *length receives the text's length in characters (without the terminator);
// with a buffer, *length on input is its size in characters and must leave
// room for the terminator (else E_XML_BUFFERTOOSMALL), and on output holds
// the text's length.
#pragma once

#include "platform/msxml/domdocument.h"

struct IMXNamespaceManager : IUnknown {
  // Pushes the declarations in scope at the node: with `deep`, those of the
  // node and all its ancestors; without, only the node's own. E_INVALIDARG for
  // a null node or one not made by this library's documents.
  virtual HRESULT pushNodeContext(IXMLDOMNode* contextNode, VARIANT_BOOL deep) = 0;
  // E_FAIL when the stack is empty.
  virtual HRESULT popContext() = 0;
  // The `index`-th prefix bound to the URI in the current context (the empty
  // prefix for a default namespace). E_INVALIDARG for a null or empty URI,
  // E_FAIL when there is no such prefix (or no context), E_POINTER for a null
  // length.
  virtual HRESULT getPrefix(const WCHAR* namespaceURI, long index, WCHAR* prefix, int* prefixLength) = 0;
  // The URI bound to the prefix (null or empty: the default namespace) at the
  // context node, or in the current context when the node is null. S_FALSE
  // with length 0 (and an empty buffer) when the prefix is not bound; E_FAIL
  // without a context; E_POINTER for a null length. "xml" is always bound.
  virtual HRESULT getURI(const WCHAR* prefix, IXMLDOMNode* contextNode, WCHAR* uri, int* uriLength) = 0;
};
KESH_INTERFACE_IID(IMXNamespaceManager, "C90352F6-643C-4FBC-BB23-E996EB2D51FD");

inline constexpr CLSID CLSID_MXNamespaceManager60 = KeshGuid("88D96A11-F192-11D4-A65F-0040963251E5");

// MSXML's code for a caller's buffer that is too short.
inline constexpr HRESULT E_XML_BUFFERTOOSMALL = (HRESULT)0xC00CE226u;

// Registers the namespace manager's class, once per library copy that calls
// it; the registration is revoked when that copy is unloaded.
HRESULT KeshRegisterNamespaceManager();

// Test probe, not part of MSXML: the number of contexts on the manager's
// stack; -1 for an object that is not this library's namespace manager.
long KeshNamespaceManagerDepth(IMXNamespaceManager* manager);
