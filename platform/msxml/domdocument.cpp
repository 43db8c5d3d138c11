/*
 * Puts the MSXML document interfaces over libxml2 trees: a document is parsed or built, its nodes
 * are handed out as COM wrappers, and its text is read back as a stream. NodeBase carries the
 * shared node methods and works on what Doc, Xml and Sel answer. A wrapper holds a shared
 * reference to the document and a bare node pointer, so child nodes and attributes that an edit
 * pushes out of the tree go on the document's loose list until FreeDocument. Edits also raise a
 * change count, by which Document knows that its saved text is out of date.
 */
#include "platform/msxml/domdocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/msxml/domnode.h"
#include "platform/file.h"
#include "platform/msxml/domselect.h"
#include "platform/msxml/staticfactory.h"
#include "platform/msxml/xmlparse.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"

namespace {

// A document larger than this is not a print ticket.
constexpr size_t kLargestDocument = 64u << 20;

// createNode's failure switch: -1 off, otherwise the creations still allowed;
// then the failures still to give (-1: every one from then on). Every call
// of createNode is counted.
std::atomic<long> gCreationsLeft{-1};
std::atomic<long> gFailuresLeft{-1};
std::atomic<long> gCreationCalls{0};

// What a document keeps beside its tree (in xmlDoc::_private): the nodes it
// made or took out of its tree, which belong to it until they are put back,
// and a count of changes, so that its saved text is made again after one.
struct DocState {
  // May name a node twice, or one that is back in the tree; FreeDocument sorts both cases out.
  std::vector<xmlNodePtr> loose;
  // An entry stays here after its attribute has been attached and bound to another declaration,
  // and is freed with the document.
  std::vector<xmlNsPtr> looseNs;  // the URIs of created attributes not yet attached
  unsigned long changes = 0;
};

DocState* StateOf(xmlDocPtr doc) { return doc ? static_cast<DocState*>(doc->_private) : nullptr; }

void Changed(xmlDocPtr doc) {
  if (DocState* state = StateOf(doc)) ++state->changes;
}

void FreeDocument(xmlDocPtr doc) {
  if (DocState* state = StateOf(doc)) {
    // Loose nodes that were put into a tree go with it; the others go first,
    // while the document (its name dictionary) still exists.
    std::vector<xmlNodePtr> roots;
    // The roots are gathered before the first one is freed: freeing a root also frees the loose
    // nodes below it, and reading their parent afterwards would touch freed memory. A node with a
    // parent is left to whatever tree holds it.
    for (xmlNodePtr n : state->loose)
      if (!n->parent) roots.push_back(n);
    std::sort(roots.begin(), roots.end());
    // A node is listed twice when it was created, appended and later pushed out by SetElementText;
    // without this it would be freed twice.
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    for (xmlNodePtr n : roots) {
      if (n->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
      else
        xmlFreeNode(n);
    }
    for (xmlNsPtr ns : state->looseNs) xmlFreeNs(ns);
    delete state;
    doc->_private = nullptr;
  }
  xmlFreeDoc(doc);
}

using DocRef = std::shared_ptr<xmlDoc>;

// Takes ownership of a parsed or new document; null when out of memory.
DocRef Own(xmlDocPtr doc) {
  if (!doc) return nullptr;
  // The state is attached before the document can be reached through a DocRef, so Save can read
  // the change count without a null check.
  doc->_private = new (std::nothrow) DocState;
  if (!doc->_private) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  try {
    return DocRef(doc, FreeDocument);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the deleter has run
  }
}

// Hands a node over to its document, to be freed with it unless it is in the
// tree by then.
bool KeepLoose(xmlDocPtr doc, xmlNodePtr node) {
  // On false the node still belongs to the caller, who must free it or leave it in the tree.
  DocState* state = StateOf(doc);
  if (!state) return false;
  try {
    state->loose.push_back(node);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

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

// Without a handler libxml2 prints query errors to stderr; here a bad query shows in the HRESULT
// alone.
void IgnoreError(void*, xmlErrorPtr) {}

constexpr xmlChar kXmlnsUri[] = "http://www.w3.org/2000/xmlns/";

// The children the DOM shows.
bool Shown(xmlNodePtr n) {
  // libxml2 keeps the DTD among a document's children. FirstShown steps over it and the other
  // hidden types, so that they appear neither as a first child nor as a sibling.
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

xmlNodePtr FirstShown(xmlNodePtr n) {
  while (n && !Shown(n)) n = n->next;
  return n;
}

bool IsDeclaredOn(xmlNodePtr element, xmlNsPtr ns) {
  // Compares pointers, so an equal declaration on an ancestor does not count.
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    if (d == ns) return true;
  return false;
}

// ---- namespace binding ----

// Calls f(element) for every element of the subtree, parents first.
template <class F>
void ForEachElement(xmlNodePtr top, F f) {
  // Walks by the tree's links instead of recursing, so deep nesting costs no stack. f may change
  // an element's namespaces but must not unlink or free the element, because the walk goes on from
  // its links.
  for (xmlNodePtr n = top; n;) {
    if (n->type == XML_ELEMENT_NODE) f(n);
    // Only elements are entered: the children pointer of an entity reference leads to the entity's
    // declaration, outside the subtree.
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != top && !n->next) n = n->parent;
    // Stops at top itself, before its siblings would be visited.
    if (n == top) break;
    n = n->next;
  }
}

// Calls f(ns pointer) for the namespace of every element and attribute of the subtree.
template <class F>
void ForEachUse(xmlNodePtr top, F f) {
  // f receives the field itself by reference, which is how Repoint rewrites it. A name without a
  // namespace passes null.
  ForEachElement(top, [&f](xmlNodePtr e) {
    f(e->ns);
    for (xmlAttrPtr a = e->properties; a; a = a->next) f(a->ns);
  });
}

// Replaces every use of `from` in the subtree by `to`.
void Repoint(xmlNodePtr top, xmlNsPtr from, xmlNsPtr to) {
  ForEachUse(top, [from, to](xmlNsPtr& ns) {
    if (ns == from) ns = to;
  });
}

// The declaration of the prefix in scope at the node (for the empty prefix
// the default namespace, null when there is none or it is undeclared).
xmlNsPtr InScope(xmlDocPtr doc, xmlNodePtr node, const xmlChar* prefix) {
  // BindSubtree asks with an element's parent, which is the document node for a root element and
  // null for a detached one; nothing is in scope there.
  if (!node || node->type != XML_ELEMENT_NODE) return nullptr;
  xmlNsPtr ns = xmlSearchNs(doc, node, prefix);
  if (ns && !prefix && (!ns->href || !*ns->href)) return nullptr;  // xmlns=""
  return ns;
}

// Binds a namespace that a node of `element` (the element itself or one of
// its attributes) uses to a declaration in scope: the one in scope for its
// prefix when it names the same URI, else a new one on the element. False
// when the prefix is bound to another URI on the element itself, when out
// of memory, and when a declaration on the element would hide the prefix's
// binding from a name that uses it there or below.
bool Bind(xmlDocPtr doc, xmlNodePtr element, xmlNsPtr wanted, xmlNsPtr* bound) {
  // Take a wanted p for urn:a. If p already means urn:a in scope, that declaration is used. If p
  // means urn:b on an ancestor and nothing from the element down uses it, a new p is declared on
  // the element. If something does use it, the answer is false, since the new p would change what
  // those names mean when the text is saved.
  xmlNsPtr found = InScope(doc, element, wanted->prefix);
  if (found && xmlStrEqual(found->href, wanted->href)) {
    *bound = found;
    return true;
  }
  if (found) {
    // A declaration here would hide `found` from whatever uses it below.
    if (IsDeclaredOn(element, found)) return false;
    bool used = false;
    ForEachUse(element, [found, &used](xmlNsPtr& ns) { used = used || ns == found; });
    if (used) return false;
  }
  *bound = xmlNewNs(element, wanted->href, wanted->prefix);
  return *bound != nullptr;
}

// After a subtree was put under a new parent: declarations that the new scope
// already makes are dropped, and names that use a declaration out of scope get
// one in scope.
bool BindSubtree(xmlDocPtr doc, xmlNodePtr top) {
  bool ok = true;
  // Parents come first, so a declaration added to an element is already in scope when its children
  // are looked at. A failed binding is remembered and the walk goes on, so the remaining names
  // still get theirs.
  ForEachElement(top, [doc, &ok](xmlNodePtr n) {
    // link points at the field that leads to the current declaration, so the first and later ones
    // are taken out in the same way.
    for (xmlNsPtr* link = &n->nsDef; *link;) {
      xmlNsPtr d = *link;
      xmlNsPtr outer = InScope(doc, n->parent, d->prefix);
      // With nothing in scope, an empty default declaration repeats what already holds and can go;
      // otherwise the URIs decide. An element that declares p for urn:a and lands under a parent
      // with the same p loses its own copy.
      bool same = outer ? xmlStrEqual(outer->href, d->href) : (!d->prefix && (!d->href || !*d->href));
      if (same) {
        // Must come before the declaration is freed, or names in the subtree would point at freed
        // memory.
        Repoint(n, d, outer);
        *link = d->next;
        d->next = nullptr;
        xmlFreeNs(d);
      } else {
        link = &d->next;
      }
    }
    // The lookup must give back the very declaration the name points at. Another result means that
    // this one lies outside the new scope or is hidden by a nearer one with the same prefix.
    if (n->ns && xmlSearchNs(doc, n, n->ns->prefix) != n->ns) {
      xmlNsPtr bound = nullptr;
      if (Bind(doc, n, n->ns, &bound))
        n->ns = bound;
      else
        ok = false;
    } else if (!n->ns && InScope(doc, n, nullptr)) {
      // No namespace under a default one: undeclare it here.
      if (!xmlNewNs(n, BAD_CAST "", nullptr)) ok = false;
    }
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      if (a->ns && xmlSearchNs(doc, n, a->ns->prefix) != a->ns) {
        xmlNsPtr bound = nullptr;
        if (Bind(doc, n, a->ns, &bound))
          a->ns = bound;
        else
          ok = false;
      }
    }
  });
  return ok;
}

// Appends an unlinked node to the parent's children (the text of adjacent text
// nodes is never merged: a wrapper may hold either).
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  // The child must be unlinked already, as its old neighbours are not updated here. xmlAddChild
  // would join a text node to the text before it and free the child, leaving its wrapper with a
  // dead pointer.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

// Replaces an element's children by a text node; the old children stay with
// the document (wrappers may still hold them).
HRESULT SetElementText(xmlDocPtr doc, xmlNodePtr element, const std::string& text) {
  DocState* state = StateOf(doc);
  if (!state) return E_FAIL;
  size_t children = 0;
  for (xmlNodePtr c = element->children; c; c = c->next) ++children;
  try {
    state->loose.reserve(state->loose.size() + children);  // so that keeping them cannot fail
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  xmlNodePtr fresh = nullptr;
  // Made before the old children are taken out, so running out of memory leaves the element as it
  // was. Empty text leaves the element without a child.
  if (!text.empty()) {
    fresh = xmlNewDocTextLen(doc, BAD_CAST text.data(), int(text.size()));
    if (!fresh) return E_OUTOFMEMORY;
  }
  while (xmlNodePtr child = element->children) {
    xmlUnlinkNode(child);
    KeepLoose(doc, child);
  }
  if (fresh) LinkLast(element, fresh);
  return S_OK;
}

// An attribute's value: its children replaced by one text node.
HRESULT SetAttributeText(xmlDocPtr doc, xmlNodePtr attribute, const std::string& text) {
  xmlNodePtr fresh = xmlNewDocTextLen(doc, BAD_CAST text.data(), int(text.size()));
  if (!fresh) return E_OUTOFMEMORY;
  // These can be freed at once, where an element's children must be kept: get_firstChild hands out
  // nothing below an attribute, so no wrapper comes from there. The new text already exists, so a
  // failure has kept the old value.
  xmlFreeNodeList(attribute->children);
  attribute->children = attribute->last = nullptr;
  LinkLast(attribute, fresh);
  return S_OK;
}

struct SelectionNamespace {
  std::string prefix, uri;
};

// Query settings shared by a document and the wrappers made from it. setProperty swaps in a
// changed copy, so nodes already handed out, and those reached through them, keep the old
// settings.
struct Selection {
  std::vector<SelectionNamespace> namespaces;
  bool zeroBased = false;  // the older class's default language: positions from 0
};
using SelectionRef = std::shared_ptr<Selection>;

HRESULT Select(const DocRef& doc, xmlNodePtr context, const SelectionRef& selection, BSTR query, IXMLDOMNode** node);
HRESULT SelectAll(const DocRef& doc, xmlNodePtr context, const SelectionRef& selection, BSTR query,
                  IXMLDOMNodeList** list);
HRESULT EmptyList(IXMLDOMNodeList** list) {
  if (!list) return E_POINTER;
  return KeshCreateNodeList({}, list);
}
template <class I>
HRESULT Wrap(const DocRef& doc, xmlNodePtr node, const SelectionRef& selection, I** out);

// The IXMLDOMNode methods, once for every kind of node and the document,
// over what the object stands for: a libxml2 node of a document, or a
// namespace declaration (no node, a name and a value).
template <class I, class... More>
class NodeBase : public KeshUnknown<I, IKeshDomNode, More...> {
 public:
  // The way back from a COM pointer to its libxml2 node, used by KeshXmlNodeOf.
  xmlNodePtr KeshXmlNode() override { return Xml(); }

  HRESULT get_nodeName(BSTR* name) override {
    if (!name) return E_POINTER;
    xmlNodePtr n = Xml();
    // A null node has two meanings, a document with nothing in it or a namespace declaration. The
    // methods below tell them apart with IsDeclaration before they answer or refuse.
    if (!n) return PutBstr(IsDeclaration() ? declName_ : u"#document", name);
    switch (n->type) {
      case XML_ELEMENT_NODE:
      case XML_ATTRIBUTE_NODE:
        return PutBstr(QualifiedName(n->ns ? n->ns->prefix : nullptr, n->name), name);
      case XML_TEXT_NODE:
        return PutBstr(u"#text", name);
      case XML_CDATA_SECTION_NODE:
        return PutBstr(u"#cdata-section", name);
      case XML_COMMENT_NODE:
        return PutBstr(u"#comment", name);
      case XML_DOCUMENT_NODE:
        return PutBstr(u"#document", name);
      default:
        return PutBstr(Wide(n->name), name);
    }
  }
  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    xmlNodePtr n = Xml();
    if (!n && !IsDeclaration()) {
      value->vt = VT_NULL;
      return S_OK;
    }
    if (n && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE)) {
      value->vt = VT_NULL;
      return S_OK;
    }
    BSTR text = nullptr;
    HRESULT hr = get_text(&text);
    if (FAILED(hr)) return hr;
    // The string passes to the variant here; the caller frees it by clearing the variant.
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  HRESULT put_nodeValue(VARIANT value) override {
    xmlNodePtr n = Xml();
    if (!n || n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) return E_FAIL;
    // Other types are refused, not converted, so a number must be turned into text by the caller.
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    return put_text(value.bstrVal);
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (!type) return E_POINTER;
    xmlNodePtr n = Xml();
    if (!n) {
      *type = IsDeclaration() ? NODE_ATTRIBUTE : NODE_DOCUMENT;
      return S_OK;
    }
    switch (n->type) {
      case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
      case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
      case XML_TEXT_NODE: *type = NODE_TEXT; break;
      case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
      case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
      case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
      case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
      case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
      default: *type = NODE_INVALID; break;
    }
    return S_OK;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    xmlNodePtr n = Xml();
    if (!n || (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE)) return S_FALSE;
    xmlNodePtr first = FirstShown(n->children);
    return first ? Wrap(Doc(), first, Sel(), child) : S_FALSE;
  }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
    if (!sibling) return E_POINTER;
    *sibling = nullptr;
    xmlNodePtr n = Xml();
    // libxml2 chains attributes through next as well; following it here would show them as sibling
    // nodes.
    if (!n || n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return S_FALSE;
    xmlNodePtr next = FirstShown(n->next);
    return next ? Wrap(Doc(), next, Sel(), sibling) : S_FALSE;
  }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    if (outNewChild) *outNewChild = nullptr;
    // Null, an object of another implementation and a namespace declaration all come back as null
    // and are refused below.
    xmlNodePtr child = KeshXmlNodeOf(newChild);
    if (!child || child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE) return E_INVALIDARG;
    xmlNodePtr parent = Xml();
    if (!parent) {
      if (IsDeclaration()) return E_FAIL;
      parent = Ensure();  // an empty document takes its first node
      if (!parent) return E_OUTOFMEMORY;
    }
    // A node of another document belongs to that document and would be freed with it while still
    // linked here.
    if (child->doc != parent->doc) return E_INVALIDARG;
    // Goes from the parent up to the top. Putting a node below itself or below one of its own
    // descendants would make a loop that no tree walk leaves.
    for (xmlNodePtr up = parent; up; up = up->parent)
      if (up == child) return E_FAIL;
    if (parent->type == XML_DOCUMENT_NODE) {
      // A document takes one element, comments and processing instructions. Appending the present
      // root again is allowed and moves it to the end; a second element or a text node fails.
      xmlNodePtr root = xmlDocGetRootElement(parent->doc);
      if (child->type == XML_ELEMENT_NODE ? root && root != child
                                          : child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE)
        return E_FAIL;
    } else if (parent->type != XML_ELEMENT_NODE) {
      return E_FAIL;
    }
    // A node moved from elsewhere in the tree needs no entry on the loose list, because nothing
    // between unlinking and linking can fail.
    xmlUnlinkNode(child);
    LinkLast(parent, child);
    Changed(parent->doc);
    // Binding comes after linking, since the search for declarations in scope climbs through the
    // parent pointers.
    HRESULT hr = child->type == XML_ELEMENT_NODE && !BindSubtree(parent->doc, child) ? E_FAIL : S_OK;
    if (SUCCEEDED(hr) && outNewChild) {
      // The caller gets the same object it passed in, so that pointer needs its own reference.
      newChild->AddRef();
      *outNewChild = newChild;
    }
    return hr;
  }
  HRESULT get_text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    xmlNodePtr n = Xml();
    if (!n) return PutBstr(IsDeclaration() ? declValue_ : u"", text);
    // A new string that must be freed here. For an element it joins the text of the whole subtree:
    // <a>x<b>y</b></a> gives "xy". Wide turns null into empty text.
    xmlChar* content = xmlNodeGetContent(n);
    HRESULT hr = PutBstr(Wide(content), text);
    xmlFree(content);
    return hr;
  }
  HRESULT put_text(BSTR text) override {
    xmlNodePtr n = Xml();
    if (!n || n->type == XML_DOCUMENT_NODE) return E_FAIL;
    std::string utf8 = KeshUtf8FromWide(text ? std::u16string_view(text, SysStringLen(text)) : u"");
    HRESULT hr = S_OK;
    // Elements do not go through xmlNodeSetContentLen, which would read "&" in the text as the
    // start of an entity and free the old children while wrappers may still hold them.
    switch (n->type) {
      case XML_ELEMENT_NODE:
        hr = SetElementText(n->doc, n, utf8);
        break;
      case XML_ATTRIBUTE_NODE:
        hr = SetAttributeText(n->doc, n, utf8);
        break;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        xmlNodeSetContentLen(n, BAD_CAST utf8.data(), int(utf8.size()));
        break;
      default:
        return E_FAIL;
    }
    if (SUCCEEDED(hr)) Changed(n->doc);
    return hr;
  }
  HRESULT get_nodeTypedValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    xmlNodePtr n = Xml();
    // An element answers its text here, where get_nodeValue gives VT_NULL; other kinds answer the
    // same in both. The value is a string whatever the text looks like.
    if (!n || n->type != XML_ELEMENT_NODE) return get_nodeValue(value);
    VariantInit(value);
    BSTR text = nullptr;
    HRESULT hr = get_text(&text);
    if (FAILED(hr)) return hr;
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  HRESULT selectNodes(BSTR query, IXMLDOMNodeList** nodes) override {
    return SelectAll(Doc(), Xml(), Sel(), query, nodes);
  }
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override {
    xmlNodePtr n = Xml();
    // A declaration has no node and no selection, so it answers here without going into Select.
    if (!n && IsDeclaration()) {
      if (!node) return E_POINTER;
      *node = nullptr;
      return S_FALSE;
    }
    return Select(Doc(), n, Sel(), query, node);
  }
  HRESULT get_namespaceURI(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = nullptr;
    xmlNodePtr n = Xml();
    if (!n) return IsDeclaration() ? PutBstr(Wide(kXmlnsUri), uri) : S_FALSE;
    if ((n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) || !n->ns || !n->ns->href || !*n->ns->href)
      return S_FALSE;
    return PutBstr(Wide(n->ns->href), uri);
  }
  HRESULT get_baseName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    xmlNodePtr n = Xml();
    if (!n) {
      if (!IsDeclaration()) return PutBstr(u"", name);
      // "xmlns:p" gives "p" and a plain "xmlns" stays whole. Real nodes need no cutting, because
      // libxml2 keeps the prefix in ns and the local name in name.
      size_t colon = declName_.find(u':');
      return PutBstr(colon == std::u16string::npos ? declName_ : declName_.substr(colon + 1), name);
    }
    bool named = n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE || n->type == XML_PI_NODE ||
                 n->type == XML_ENTITY_REF_NODE;
    return PutBstr(named ? Wide(n->name) : u"", name);
  }

 protected:
  // The document, the node (null: see IsDeclaration) and the selection
  // namespaces of the object.
  virtual const DocRef& Doc() = 0;
  virtual xmlNodePtr Xml() = 0;
  virtual const SelectionRef& Sel() = 0;
  // Only the document: makes an empty document a document without nodes.
  virtual xmlNodePtr Ensure() { return nullptr; }
  bool IsDeclaration() const { return declaration_; }

  bool declaration_ = false;
  std::u16string declName_, declValue_;
};

// An element, attribute or other node of a document. Keeps its document alive.
template <class I>
class NodeOf : public NodeBase<I> {
 public:
  NodeOf(DocRef doc, xmlNodePtr node, SelectionRef selection)
      : doc_(std::move(doc)), node_(node), selection_(std::move(selection)) {}

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    // IXMLDOMNode is the base of the element and attribute interfaces, so wrappers of those kinds
    // must answer to it as well.
    if (riid != IID_IXMLDOMNode) return false;
    *object = static_cast<IXMLDOMNode*>(this);
    return true;
  }
  const DocRef& Doc() override { return doc_; }
  xmlNodePtr Xml() override { return node_; }
  const SelectionRef& Sel() override { return selection_; }

  DocRef doc_;
  // Not owned. It stays valid because doc_ keeps alive both the tree and the nodes taken out of
  // it.
  xmlNodePtr node_;
  SelectionRef selection_;
};

using PlainNode = NodeOf<IXMLDOMNode>;

class Attribute final : public NodeOf<IXMLDOMAttribute> {
 public:
  using NodeOf::NodeOf;
  // A namespace declaration seen as an attribute.
  Attribute(DocRef doc, std::u16string name, std::u16string value) : NodeOf(std::move(doc), nullptr, nullptr) {
    // With this set and no node, NodeBase reads from the two strings below, and writing fails
    // because Xml answers null.
    declaration_ = true;
    declName_ = std::move(name);
    declValue_ = std::move(value);
  }
  HRESULT get_name(BSTR* name) override { return get_nodeName(name); }
  HRESULT get_value(VARIANT* value) override { return get_nodeValue(value); }
  HRESULT put_value(VARIANT value) override { return put_nodeValue(value); }
};

class Element final : public NodeOf<IXMLDOMElement> {
 public:
  using NodeOf::NodeOf;
  HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    if (!name) return E_INVALIDARG;
    std::u16string wanted(name, SysStringLen(name));
    // Compares the name as written, prefix included, so "p:id" is not found as "q:id" even when
    // both prefixes mean the same URI. Namespace declarations are not among the properties and are
    // not found here.
    for (xmlAttrPtr a = node_->properties; a; a = a->next) {
      if (QualifiedName(a->ns ? a->ns->prefix : nullptr, a->name) == wanted)
        return Wrap(doc_, reinterpret_cast<xmlNodePtr>(a), selection_, attribute);
    }
    return S_FALSE;
  }
  HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) override {
    if (replaced) *replaced = nullptr;
    xmlNodePtr a = KeshXmlNodeOf(attribute);
    // The attribute must be loose and of this document. One that still has a parent would end up
    // in two property lists.
    if (!a || a->type != XML_ATTRIBUTE_NODE || a->doc != node_->doc || a->parent) return E_INVALIDARG;
    xmlDocPtr doc = node_->doc;
    xmlNsPtr bound = nullptr;
    // Done before the old attribute is touched, so a prefix conflict leaves the element's
    // attributes as they were.
    if (a->ns && !Bind(doc, node_, a->ns, &bound)) return E_FAIL;
    // Matches the local name and the URI, not the prefix: p:id replaces q:id when both prefixes
    // mean the same URI.
    xmlAttrPtr old = xmlHasNsProp(node_, a->name, bound ? bound->href : nullptr);
    if (old && old->type != XML_ATTRIBUTE_NODE) old = nullptr;  // a DTD default: none here
    if (old) {
      // Listed while it is still in the tree: if this fails nothing has changed, and until it is
      // unlinked its parent makes FreeDocument skip the entry. The other order could lose the
      // attribute.
      if (!KeepLoose(doc, reinterpret_cast<xmlNodePtr>(old))) return E_OUTOFMEMORY;
      xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(old));
    }
    // Moves from the attribute's own unattached declaration to one in scope on the element, or to
    // null for a name without a prefix.
    a->ns = bound;
    xmlAttrPtr attr = reinterpret_cast<xmlAttrPtr>(a);
    attr->parent = node_;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (!node_->properties) {
      node_->properties = attr;
    } else {
      xmlAttrPtr last = node_->properties;
      while (last->next) last = last->next;
      last->next = attr;
      attr->prev = last;
    }
    Changed(doc);
    if (old && replaced) return Wrap(doc_, reinterpret_cast<xmlNodePtr>(old), selection_, replaced);
    return S_OK;
  }
};

template <class I>
HRESULT Wrap(const DocRef& doc, xmlNodePtr node, const SelectionRef& selection, I** out) {
  IUnknown* made = nullptr;
  if (node->type == XML_ELEMENT_NODE)
    made = static_cast<IXMLDOMElement*>(new (std::nothrow) Element(doc, node, selection));
  else if (node->type == XML_ATTRIBUTE_NODE)
    made = static_cast<IXMLDOMAttribute*>(new (std::nothrow) Attribute(doc, node, selection));
  else
    made = static_cast<IXMLDOMNode*>(new (std::nothrow) PlainNode(doc, node, selection));
  // A null from new stays null through the casts above, so one check covers the three kinds.
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->QueryInterface(KeshIidOf<I>(), reinterpret_cast<void**>(out));
  made->Release();
  return hr;
}

class Attributes final : public KeshUnknown<IXMLDOMNamedNodeMap> {
 public:
  Attributes(DocRef doc, xmlNodePtr element, SelectionRef selection)
      : doc_(std::move(doc)), selection_(std::move(selection)) {
    // The list is taken once, at construction; attributes added to the element later do not appear
    // in this map.
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) declarations_.push_back(ns);
    for (xmlAttrPtr a = element->properties; a; a = a->next) attributes_.push_back(a);
  }
  HRESULT get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || size_t(index) >= declarations_.size() + attributes_.size()) return S_FALSE;
    // Declarations come first. With two declarations and three attributes, index 1 is the second
    // declaration, index 3 is attributes_[1], and index 5 has already answered S_FALSE.
    if (size_t(index) >= declarations_.size())
      return Wrap(doc_, reinterpret_cast<xmlNodePtr>(attributes_[size_t(index) - declarations_.size()]), selection_,
                  item);
    xmlNsPtr ns = declarations_[size_t(index)];
    std::u16string name = ns->prefix ? u"xmlns:" + Wide(ns->prefix) : std::u16string(u"xmlns");
    Attribute* a = new (std::nothrow) Attribute(doc_, name, Wide(ns->href));
    if (!a) return E_OUTOFMEMORY;
    *item = static_cast<IXMLDOMAttribute*>(a);
    return S_OK;
  }
  HRESULT get_length(long* length) override {
    if (!length) return E_POINTER;
    *length = long(declarations_.size() + attributes_.size());
    return S_OK;
  }

 private:
  DocRef doc_;
  SelectionRef selection_;
  std::vector<xmlNsPtr> declarations_;
  std::vector<xmlAttrPtr> attributes_;
};

template <class I, class... More>
HRESULT NodeBase<I, More...>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  xmlNodePtr n = Xml();
  if (!n || n->type != XML_ELEMENT_NODE) return S_FALSE;
  Attributes* a = new (std::nothrow) Attributes(Doc(), n, Sel());
  if (!a) return E_OUTOFMEMORY;
  *attributes = a;
  return S_OK;
}

// Evaluates the expression from the context node; S_OK with a node-set result
// (free it with xmlXPathFreeObject), E_FAIL when it does not parse or gives no
// node set.
HRESULT Evaluate(const DocRef& doc, xmlNodePtr context, const Selection& selection, BSTR query,
                 xmlXPathObjectPtr* result) {
  *result = nullptr;
  xmlXPathContextPtr xpath = xmlXPathNewContext(doc.get());
  if (!xpath) return E_OUTOFMEMORY;
  xpath->error = IgnoreError;
  // Relative queries start from this node; those that begin with "/" start from the document.
  xpath->node = context;
  HRESULT hr = S_OK;
  // Prefixes in a query are resolved through this list and the built-in xml, not through the
  // document's own declarations. Elements in a default namespace therefore need a prefix
  // registered here to be found.
  for (const SelectionNamespace& ns : selection.namespaces) {
    if (xmlXPathRegisterNs(xpath, BAD_CAST ns.prefix.c_str(), BAD_CAST ns.uri.c_str()) != 0) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    std::string text = KeshUtf8FromWide(query);
    // XPath counts positions from 1, so a query of the older language is rewritten before it is
    // evaluated.
    if (selection.zeroBased) text = KeshXPathFromZeroBased(text);
    *result = xmlXPathEvalExpression(BAD_CAST text.c_str(), xpath);
    // A valid query can still fail here: count(//a) gives a number, not nodes.
    if (!*result || (*result)->type != XPATH_NODESET) hr = E_FAIL;
  }
  // Leaves the result null on failure, so the callers free it whenever it is not null.
  if (FAILED(hr) && *result) {
    xmlXPathFreeObject(*result);
    *result = nullptr;
  }
  xmlXPathFreeContext(xpath);
  return hr;
}

HRESULT Select(const DocRef& doc, xmlNodePtr context, const SelectionRef& selection, BSTR query, IXMLDOMNode** node) {
  if (!node || !query) return E_POINTER;
  *node = nullptr;
  if (!doc || !context) return S_FALSE;
  xmlXPathObjectPtr result = nullptr;
  HRESULT hr = Evaluate(doc, context, *selection, query, &result);
  if (SUCCEEDED(hr)) {
    xmlNodeSetPtr set = result->nodesetval;
    // libxml2 may give a null set for no matches, which is treated like an empty one.
    xmlNodePtr found = set && set->nodeNr > 0 ? set->nodeTab[0] : nullptr;
    if (!found)
      hr = S_FALSE;
    else if (found->type == XML_NAMESPACE_DECL)
      hr = E_FAIL;  // namespace nodes are copies owned by the result
    else
      hr = Wrap(doc, found, selection, node);
  }
  if (result) xmlXPathFreeObject(result);
  return hr;
}

HRESULT SelectAll(const DocRef& doc, xmlNodePtr context, const SelectionRef& selection, BSTR query,
                  IXMLDOMNodeList** list) {
  if (!list || !query) return E_POINTER;
  *list = nullptr;
  // Nothing to search gives an empty list with success, where Select answers S_FALSE.
  if (!doc || !context) return EmptyList(list);
  xmlXPathObjectPtr result = nullptr;
  HRESULT hr = Evaluate(doc, context, *selection, query, &result);
  std::vector<IXMLDOMNode*> nodes;
  if (SUCCEEDED(hr) && result->nodesetval) {
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; i < set->nodeNr && SUCCEEDED(hr); ++i) {
      IXMLDOMNode* n = nullptr;
      if (set->nodeTab[i]->type == XML_NAMESPACE_DECL) {
        hr = E_FAIL;  // namespace nodes are copies owned by the result
      } else if (SUCCEEDED(hr = Wrap(doc, set->nodeTab[i], selection, &n))) {
        try {
          nodes.push_back(n);
        } catch (const std::bad_alloc&) {
          // This reference is not in the vector yet, so the cleanup below would miss it.
          n->Release();
          hr = E_OUTOFMEMORY;
        }
      }
    }
  }
  if (result) xmlXPathFreeObject(result);
  if (FAILED(hr)) {
    // No partial list is handed out: one failed node releases the wrappers gathered before it.
    for (IXMLDOMNode* n : nodes) n->Release();
    return hr;
  }
  return KeshCreateNodeList(std::move(nodes), list);
}

bool ParseNamespaces(const std::string& text, std::vector<SelectionNamespace>* out) {
  size_t at = 0;
  auto space = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  };
  // Reads declarations one after another. From xmlns:p='urn:a' the prefix runs to the "=", giving
  // p, and the URI runs to the next quote of the same kind, giving urn:a. A single malformed
  // declaration makes the whole text fail.
  for (space(); at < text.size(); space()) {
    if (text.compare(at, 5, "xmlns") != 0) return false;
    at += 5;
    std::string prefix;
    if (at < text.size() && text[at] == ':') {
      size_t start = ++at;
      while (at < text.size() && text[at] != '=' && text[at] != ' ') ++at;
      prefix = text.substr(start, at - start);
      // The libxml2 name checks answer 0 for a valid name.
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
    // A default declaration is read but not kept: in XPath 1.0 a name without a prefix means no
    // namespace, so it could have no effect.
    if (!prefix.empty()) out->push_back({prefix, uri});
  }
  return true;
}

xmlDocPtr Parse(const std::string& text) { return KeshXmlParseNoDtd(text, nullptr); }

HRESULT ReadAll(IUnknown* source, std::string* text) {
  ISequentialStream* stream = nullptr;
  IStream* full = nullptr;
  // Whichever interface answers, stream holds the one reference that is released at the end.
  // Reading starts at the source's current position; nothing is rewound.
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
    // Keeps append within the chunk if the stream claims to have read more than it was asked for.
    if (got > sizeof chunk) got = sizeof chunk;
    // Zero bytes end the text whatever success code came with them. A short read does not.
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


// A qualified name and URI checked for createNode: the prefix (empty for
// none) and the local name, in UTF-8.
HRESULT SplitName(BSTR name, BSTR uri, DOMNodeType kind, std::string* prefix, std::string* local,
                  std::string* href) {
  if (!name) return E_INVALIDARG;
  std::string qname = KeshUtf8FromWide(std::u16string_view(name, SysStringLen(name)));
  *href = uri ? KeshUtf8FromWide(std::u16string_view(uri, SysStringLen(uri))) : std::string();
  // "p:item" passes and splits at the colon into p and item; names such as "a:b:c" or "1a" are
  // refused here.
  if (qname.empty() || xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return E_INVALIDARG;
  size_t colon = qname.find(':');
  *prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
  *local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // Declarations are made by binding, never by hand.
  if (*prefix == "xmlns" || (prefix->empty() && *local == "xmlns")) return E_INVALIDARG;
  if (!prefix->empty() && href->empty()) return E_INVALIDARG;
  bool xmlUri = *href == reinterpret_cast<const char*>(XML_XML_NAMESPACE);
  // The xml prefix and its URI must come together: xml:lang with another URI fails, and so does
  // p:lang with the xml URI. A name without a prefix passes this line with either.
  if ((*prefix == "xml") != (xmlUri && !prefix->empty())) return E_INVALIDARG;
  if (*prefix == "xml" && kind != NODE_ATTRIBUTE) return E_INVALIDARG;
  return S_OK;
}

// Counts one creation against the failure switch; false when it must fail.
bool MayCreate() {
  ++gCreationCalls;
  // After KeshDomFailNodeCreations(2, 1) the first two calls take the count from 2 to 0 and pass,
  // the third fails and sets it back to -1, and the fourth passes. The exchange loop keeps two
  // threads from taking the same allowance.
  long left = gCreationsLeft.load();
  while (left > 0 && !gCreationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) return true;
  // After the last of a counted run of failures creations work again.
  if (gFailuresLeft.load() > 0 && --gFailuresLeft == 0) gCreationsLeft = -1;
  return false;
}

// A local file, by its Windows path; E_INVALIDARG for a URL (a scheme of two
// or more letters before ':'), S_FALSE when it cannot be read.
HRESULT ReadPath(BSTR path, std::string* text) {
  if (!path || !*path) return E_INVALIDARG;
  std::u16string p = path;
  size_t colon = p.find(u':');
  // In "C:\a.xml" the colon is at index 1, a drive letter; in "http:" it is at index 4, a scheme.
  if (colon != std::u16string::npos && colon >= 2) return E_INVALIDARG;
  std::string posix = KeshPathFromWide(path);
  FILE* f = posix.empty() ? nullptr : std::fopen(posix.c_str(), "rb");
  if (!f) return S_FALSE;
  HRESULT hr = S_OK;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    if (text->size() + got > kLargestDocument) {
      hr = E_OUTOFMEMORY;
      break;
    }
    text->append(chunk, got);
  }
  if (std::ferror(f)) hr = S_FALSE;
  std::fclose(f);
  return hr;
}

// The document object: the node methods over the tree's top node, and a stream over its saved
// text. doc_ is null until a load succeeds or Ensure makes an empty tree for the first node.
class Document : public NodeBase<IXMLDOMDocument2, IStream> {
 public:
  explicit Document(bool olderClass = false) : selection_(std::make_shared<Selection>()), olderClass_(olderClass) {
    selection_->zeroBased = olderClass;
  }

  // ---- the document ----
  HRESULT get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    xmlNodePtr root = doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
    return root ? Wrap(doc_, root, selection_, element) : S_FALSE;
  }
  HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    long kind = type.vt == VT_I4 ? long(type.lVal) : type.vt == VT_I2 ? long(type.iVal) : -1;
    if (kind != NODE_ELEMENT && kind != NODE_ATTRIBUTE) return E_INVALIDARG;
    std::string prefix, local, href;
    HRESULT hr = SplitName(name, namespaceURI, DOMNodeType(kind), &prefix, &local, &href);
    if (FAILED(hr)) return hr;
    // The name was checked first, so a refused name does not use up the failure switch's count.
    if (!Ensure() || !MayCreate()) return E_OUTOFMEMORY;
    xmlDocPtr doc = doc_.get();
    DocState* state = StateOf(doc);
    const xmlChar* p = prefix.empty() ? nullptr : BAD_CAST prefix.c_str();
    xmlNodePtr made = nullptr;
    if (kind == NODE_ELEMENT) {
      made = xmlNewDocNode(doc, nullptr, BAD_CAST local.c_str(), nullptr);
      if (!made) return E_OUTOFMEMORY;
      // From here the document frees the element, so the failures below return without freeing it.
      if (!KeepLoose(doc, made)) {
        xmlFreeNode(made);
        return E_OUTOFMEMORY;
      }
      // Declared on itself until it is appended, where a declaration in scope
      // may take its place.
      if (!href.empty()) {
        xmlNsPtr ns = xmlNewNs(made, BAD_CAST href.c_str(), p);
        if (!ns) return E_OUTOFMEMORY;
        made->ns = ns;
      }
    } else {
      // A bare attribute name is unqualified whatever the URI.
      xmlNsPtr ns = nullptr;
      if (p) {
        // An attribute has no place for a declaration of its own, so this one is made without an
        // element and kept by the document until setAttributeNode binds the name.
        ns = xmlNewNs(nullptr, BAD_CAST href.c_str(), p);
        if (!ns) return E_OUTOFMEMORY;
        try {
          state->looseNs.push_back(ns);
        } catch (const std::bad_alloc&) {
          xmlFreeNs(ns);
          return E_OUTOFMEMORY;
        }
      }
      made = reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, BAD_CAST local.c_str(), nullptr));
      if (!made) return E_OUTOFMEMORY;
      if (!KeepLoose(doc, made)) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(made));
        return E_OUTOFMEMORY;
      }
      made->ns = ns;
    }
    // Changed is not called, because a loose node is not part of the saved text.
    return Wrap(doc_, made, selection_, node);
  }
  HRESULT load(VARIANT source, VARIANT_BOOL* success) override {
    if (success) *success = VARIANT_FALSE;
    std::string text;
    HRESULT hr;
    if (olderClass_ && source.vt == VT_BSTR) {
      hr = ReadPath(source.bstrVal, &text);
      // A refused argument returns before the reset below, so the present document stays loaded.
      if (hr == E_INVALIDARG) return hr;
    } else if ((source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) || !source.punkVal) {
      return E_INVALIDARG;
    } else {
      hr = ReadAll(source.punkVal, &text);
    }
    // From here the old tree is given up even if the new text turns out bad. Wrappers that still
    // hold its nodes keep it alive through their own reference.
    doc_.reset();
    saved_.clear();
    at_ = 0;
    if (FAILED(hr)) return hr;
    xmlDocPtr doc = Parse(text);
    if (!doc) return S_FALSE;
    doc_ = Own(doc);
    if (!doc_) return E_OUTOFMEMORY;
    if (success) *success = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT put_async(VARIANT_BOOL async) override {
    async_ = async;
    return S_OK;
  }
  HRESULT put_validateOnParse(VARIANT_BOOL validate) override {
    validateOnParse_ = validate;
    return S_OK;
  }
  HRESULT put_resolveExternals(VARIANT_BOOL resolve) override {
    resolveExternals_ = resolve;
    return S_OK;
  }
  HRESULT setProperty(BSTR name, VARIANT value) override {
    if (!name || value.vt != VT_BSTR) return E_INVALIDARG;
    std::u16string n = name;
    std::string v = KeshUtf8FromWide(value.bstrVal ? value.bstrVal : u"");
    // Nodes handed out earlier keep the selection they were made with.
    auto fresh = std::make_shared<Selection>(*selection_);
    if (n == u"SelectionLanguage") {
      // The older class's own language counts positions from 0.
      if (v == "XPath")
        fresh->zeroBased = false;
      else if (olderClass_ && v == "XSLPattern")
        fresh->zeroBased = true;
      else
        return E_INVALIDARG;
    } else if (n == u"SelectionNamespaces") {
      // Filled apart and then moved in, so a malformed text leaves the old namespaces; a good one
      // replaces the whole list and does not add to it.
      std::vector<SelectionNamespace> list;
      if (!ParseNamespaces(v, &list)) return E_INVALIDARG;
      fresh->namespaces = std::move(list);
    } else {
      return E_INVALIDARG;
    }
    selection_ = std::move(fresh);
    return S_OK;
  }

  // ---- the stream: the document as UTF-8 XML ----
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && bytes) return E_POINTER;
    HRESULT hr = Save();
    if (FAILED(hr)) return hr;
    // Seek may have gone past the end, where a plain subtraction would wrap. With 10 bytes saved,
    // position 8 and 4 wanted, 2 bytes are copied; the next read gives 0 with S_OK, which is how a
    // reader sees the end.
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
    // An origin that is not known falls into the last case here and is refused on the next line. A
    // position past the end is accepted, one before the start is not.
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
  const DocRef& Doc() override { return doc_; }
  // xmlDoc and xmlNode begin with the same fields, up to doc, so type, children and doc can be
  // read through this cast. Fields after that, such as ns and properties, must not be touched on a
  // document node.
  xmlNodePtr Xml() override { return reinterpret_cast<xmlNodePtr>(doc_.get()); }
  const SelectionRef& Sel() override { return selection_; }
  xmlNodePtr Ensure() override {
    if (!doc_) {
      doc_ = Own(xmlNewDoc(BAD_CAST "1.0"));
      saved_.clear();
    }
    return reinterpret_cast<xmlNodePtr>(doc_.get());
  }

  // The text the stream reads, made again after a change; an empty document
  // reads as nothing.
  HRESULT Save() {
    if (!doc_) return S_OK;
    unsigned long changes = StateOf(doc_.get())->changes;
    // The count alone is not enough: a new tree starts again at 0 and could match the old number.
    // load and Ensure therefore clear the text too, and an empty text is made again.
    if (!saved_.empty() && changes == savedChanges_) return S_OK;
    saved_.clear();
    // Recording the count before the dump does no harm when the dump fails, because the text is
    // still empty and the next call tries again.
    savedChanges_ = changes;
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
  SelectionRef selection_;
  std::string saved_;
  unsigned long savedChanges_ = 0;
  // Counts bytes of the UTF-8 text. load sets it back to 0; an edit does not, so a reader goes on
  // at the same offset in the new text.
  ULONGLONG at_ = 0;
  bool olderClass_;
  VARIANT_BOOL async_ = VARIANT_TRUE, validateOnParse_ = VARIANT_TRUE, resolveExternals_ = VARIANT_FALSE;
};

// The older class: 0-based selection by default, load from a path.
class OlderDocument final : public Document {
 public:
  OlderDocument() : Document(true) {}
};

}  // namespace

xmlNodePtr KeshXmlNodeOf(IUnknown* node) {
  IKeshDomNode* inside = nullptr;
  // Null also comes back for a declaration and for a document without a tree. The pointer is
  // borrowed and good while the caller holds the object.
  if (!node || FAILED(node->QueryInterface(IID_IKeshDomNode, reinterpret_cast<void**>(&inside)))) return nullptr;
  xmlNodePtr n = inside->KeshXmlNode();
  inside->Release();  // the caller holds `node`
  return n;
}

HRESULT KeshRegisterDomDocument() {
  // libxml2 wants its set-up done before several threads use it; calling it again does nothing.
  xmlInitParser();
  return KeshRegisterStaticClass<Document>(CLSID_DOMDocument60);
}

HRESULT KeshRegisterDomDocument30() {
  xmlInitParser();
  return KeshRegisterStaticClass<OlderDocument>(CLSID_DOMDocument30);
}

void KeshDomFailNodeCreationAfter(long creations) { KeshDomFailNodeCreations(creations, -1); }

void KeshDomFailNodeCreations(long creations, long failures) {
  // Stored before gCreationsLeft, which arms the switch, so a creation on another thread that
  // finds no allowance left already sees how many failures to give.
  gFailuresLeft = failures;
  gCreationsLeft = creations < 0 ? -1 : creations;
}

long KeshDomNodeCreationCalls() { return gCreationCalls.load(); }
