// The DOM document's building calls (createNode, appendChild, attribute
// nodes, text) with their namespace binding, and the namespace manager with
// its length-query convention and context stack. Built documents are checked
// by parsing their saved text afresh with libxml2 and resolving names by URI.
#include <gtest/gtest.h>

#include <string>

#include "platform/atl.h"
#include "platform/comstream.h"
#include "platform/coredriver.h"
#include "platform/msxml/domdocument.h"
#include "platform/msxml/namespacemanager.h"
#include "platform/text.h"
#include "tests/platform/xml_reparse.h"

namespace {

// These wide strings must stay equal to the URIs spelled out in kDecls. The tests load a ticket
// with kDecls, create nodes with these constants and expect them to bind without a further
// declaration; a difference of one character would make every such node declare its own namespace.
const char16_t kF[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char16_t kK[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
const char16_t kXsi[] = u"http://www.w3.org/2001/XMLSchema-instance";
const char16_t kP[] = u"urn:kesh:private";

// Bare attribute text with no space at either end, so whoever builds a root tag from it supplies
// the space after the tag name and before anything that follows.
const std::string kDecls =
    "xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework' "
    "xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// The query prefixes differ on purpose from the psf, psk and xsi of the documents: a query matches
// by URI, whatever prefix the saved text carries. A test that cares about the written prefix uses
// name() or searches the text itself.
const Reparsed::Prefixes kNs = {{"f", kF}, {"k", kK}, {"i", kXsi}, {"p", kP}};

// Gives each test an empty document in a freshly initialised apartment. Helpers that return a
// value use EXPECT, since gtest's ASSERT macros only work in functions returning void; after a
// failed step they carry on and the test reports it.
class DomBuild : public ::testing::Test {
 protected:
  // The classes are registered before the first CoCreateInstance asks for one. CoInitializeEx must
  // give S_OK and not S_FALSE, which it returns on a thread that is already initialised, so a test
  // that leaves its initialisation unbalanced shows up here.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(KeshRegisterDomDocument(), S_OK);
    ASSERT_EQ(KeshRegisterNamespaceManager(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(&doc_.p)),
              S_OK);
  }
  // The failure switch is global to the tests, so it is turned off even when a test stopped early;
  // otherwise the next test's nodes could not be created. The document has to be released before
  // CoUninitialize.
  void TearDown() override {
    KeshDomFailNodeCreationAfter(-1);
    doc_.Release();
    CoUninitialize();
  }
  void Load(const std::string& text) { EXPECT_EQ(LoadXmlText(doc_, text), S_OK) << text; }

  std::string Saved() { return SavedXmlText(doc_); }

  // Passes a null name or URI on as a null BSTR and an empty one as an empty BSTR, so that the two
  // cases stay distinct for the refusal tests. The result is returned unchecked, because some
  // callers expect a failure.
  HRESULT Create(DOMNodeType kind, const char16_t* name, const char16_t* uri, IXMLDOMNode** node) {
    VARIANT k;
    VariantInit(&k);
    k.vt = VT_I4;
    k.lVal = kind;
    CComBSTR n(name), u(uri);
    return doc_->createNode(k, name ? n.m_str : nullptr, uri ? u.m_str : nullptr, node);
  }
  // Asks the document each time. After another Load the root has to be fetched again, as a pointer
  // held from before refers to the earlier tree.
  CComPtr<IXMLDOMElement> Root() {
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(doc_->get_documentElement(&root), S_OK);
    return root;
  }
  // Appends a new element to `parent` and hands it back.
  CComPtr<IXMLDOMElement> Append(IXMLDOMNode* parent, const char16_t* name, const char16_t* uri) {
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(Create(NODE_ELEMENT, name, uri, &node), S_OK);
    EXPECT_EQ(parent->appendChild(node, nullptr), S_OK);
    CComPtr<IXMLDOMElement> e;
    EXPECT_EQ(node.QueryInterface(&e), S_OK);
    return e;
  }
  // Creates the attribute, writes its value while it is still detached, then attaches it. The
  // returned code is either that of a refused creation or that of setAttributeNode, so E_FAIL from
  // a prefix conflict reaches the caller. An attribute that gets replaced is dropped here.
  HRESULT SetAttr(IXMLDOMElement* e, const char16_t* name, const char16_t* uri, const char16_t* value) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = Create(NODE_ATTRIBUTE, name, uri, &node);
    if (FAILED(hr)) return hr;
    CComBSTR v(value);
    EXPECT_EQ(node->put_text(v), S_OK);
    CComPtr<IXMLDOMAttribute> a;
    EXPECT_EQ(node.QueryInterface(&a), S_OK);
    CComPtr<IXMLDOMAttribute> replaced;
    return e->setAttributeNode(a, &replaced);
  }

  CComPtr<IXMLDOMDocument2> doc_;
};

TEST_F(DomBuild, ElementsBindToTheDeclarationInScopeOrDeclareTheirOwn) {
  // The default namespace is added to the three prefixed ones, so an element without a prefix
  // already has a binding in scope that may or may not match the URI it is created with.
  Load("<psf:PrintTicket " + kDecls + " xmlns='urn:kesh:private'/>");
  CComPtr<IXMLDOMElement> root = Root();
  // Same prefix and URI as in scope: no declaration of its own.
  CComPtr<IXMLDOMElement> a = Append(root, u"psf:Feature", kF);
  // Another prefix for the same URI: declared on the element.
  CComPtr<IXMLDOMElement> b = Append(root, u"q:Feature", kF);
  // No prefix: the default namespace in scope is the private one.
  CComPtr<IXMLDOMElement> c = Append(root, u"Thing", kP);
  // No prefix, another URI: a default declaration of its own.
  CComPtr<IXMLDOMElement> d = Append(root, u"Other", kK);
  // A child of that: binds to its parent's default declaration.
  CComPtr<IXMLDOMElement> e = Append(d, u"Inner", kK);
  std::string text = Saved();
  Reparsed r(text, kNs);
  ASSERT_TRUE(r.ok()) << text;
  // Two, because psf:Feature and q:Feature share one URI and the query's f matches both.
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/f:Feature)"), "2") << text;
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/p:Thing)"), "1") << text;
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/k:Other/k:Inner)"), "1") << text;
  // name() gives the prefix as written, which the counts by URI cannot tell apart.
  EXPECT_EQ(r.Eval("name(/f:PrintTicket/*[1])"), "psf:Feature");
  EXPECT_EQ(r.Eval("name(/f:PrintTicket/*[2])"), "q:Feature");
  EXPECT_EQ(r.Eval("name(/f:PrintTicket/*[3])"), "Thing");
  // Declarations written: only on the second Feature and on Other.
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/*[1]/namespace::*)"), r.Eval("count(/f:PrintTicket/namespace::*)"));
  EXPECT_NE(text.find("<q:Feature xmlns:q="), std::string::npos) << text;
  // Inner carries no xmlns of its own here, which proves that it took up the declaration on Other.
  EXPECT_NE(text.find("<Other xmlns=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\">"
                      "<Inner/></Other>"),
            std::string::npos)
      << text;
  // The nodes tell their names.
  CComBSTR base, uri, name;
  EXPECT_EQ(b->get_baseName(&base), S_OK);
  EXPECT_EQ(b->get_namespaceURI(&uri), S_OK);
  EXPECT_EQ(b->get_nodeName(&name), S_OK);
  EXPECT_EQ(Utf8(base), "Feature");
  EXPECT_EQ(Utf8(uri), KeshUtf8FromWide(kF));
  EXPECT_EQ(Utf8(name), "q:Feature");
}

// An element with no URI must not be read back in urn:kesh:private merely because it sits under
// that default namespace. In XPath the unprefixed step "plain" matches only a name in no
// namespace, so a count of 1 means the default was undeclared on it.
TEST_F(DomBuild, ElementWithoutNamespaceUnderADefaultOneUndeclaresIt) {
  Load("<t xmlns='urn:kesh:private'/>");
  Append(Root(), u"plain", nullptr);
  std::string text = Saved();
  Reparsed r(text, kNs);
  EXPECT_EQ(r.Eval("count(/p:t/plain)"), "1") << text;
}

TEST_F(DomBuild, AttributesBareNamesAreUnqualifiedPrefixedOnesBind) {
  Load("<psf:PrintTicket " + kDecls + "/>");
  CComPtr<IXMLDOMElement> root = Root();
  CComPtr<IXMLDOMElement> value = Append(root, u"psf:Value", kF);
  // A bare name with a URI: an ordinary attribute.
  EXPECT_EQ(SetAttr(value, u"name", kF, u"psk:A"), S_OK);
  // xsi in scope for its URI: bound, nothing declared.
  EXPECT_EQ(SetAttr(value, u"xsi:type", kXsi, u"xsd:integer"), S_OK);
  // A prefix not in scope: declared on the element.
  EXPECT_EQ(SetAttr(value, u"z:mark", kP, u"1"), S_OK);
  std::string text = Saved();
  // Of the three URIs passed in, only that of z leads to a declaration: the bare name ignores its
  // URI and xsi is found on the ticket. The declaration is written ahead of the attributes
  // although it was added last.
  EXPECT_NE(text.find("<psf:Value xmlns:z=\"urn:kesh:private\" name=\"psk:A\" xsi:type=\"xsd:integer\" z:mark=\"1\"/>"),
            std::string::npos)
      << text;
  Reparsed r(text, kNs);
  EXPECT_EQ(r.Eval("string(//f:Value/@name)"), "psk:A");
  EXPECT_EQ(r.Eval("string(//f:Value/@i:type)"), "xsd:integer");
  EXPECT_EQ(r.Eval("string(//f:Value/@p:mark)"), "1");

  CComPtr<IXMLDOMAttribute> name;
  // Lookup goes by the name as written, prefix included, so "type" does not find xsi:type.
  CComBSTR n(u"name"), t(u"xsi:type"), missing(u"type");
  ASSERT_EQ(value->getAttributeNode(n, &name), S_OK);
  CComBSTR uri;
  // No namespace is reported as S_FALSE with a null string, not as S_OK with an empty one.
  EXPECT_EQ(name->get_namespaceURI(&uri), S_FALSE);
  EXPECT_EQ(uri.m_str, nullptr);
  CComPtr<IXMLDOMAttribute> type;
  ASSERT_EQ(value->getAttributeNode(t, &type), S_OK);
  EXPECT_EQ(type->get_namespaceURI(&uri), S_OK);
  EXPECT_EQ(Utf8(uri), KeshUtf8FromWide(kXsi));
  CComPtr<IXMLDOMAttribute> none;
  EXPECT_EQ(value->getAttributeNode(missing, &none), S_FALSE);
  EXPECT_EQ(none.p, nullptr);
}

TEST_F(DomBuild, DeclarationsMadeBeforeAppendingGiveWayToTheScope) {
  Load("<psf:PrintTicket " + kDecls + "/>");
  // Built apart from the tree: the element and its xsi attribute declare
  // their own namespaces, and the child binds to its parent's.
  CComPtr<IXMLDOMNode> value, child;
  ASSERT_EQ(Create(NODE_ELEMENT, u"psf:Value", kF, &value), S_OK);
  CComPtr<IXMLDOMElement> element;
  ASSERT_EQ(value.QueryInterface(&element), S_OK);
  ASSERT_EQ(SetAttr(element, u"xsi:type", kXsi, u"xsd:string"), S_OK);
  // Inner is created on its own too, with the same prefix and URI as Value, and is put under it
  // before either of them is in the document.
  ASSERT_EQ(Create(NODE_ELEMENT, u"psf:Inner", kF, &child), S_OK);
  ASSERT_EQ(value->appendChild(child, nullptr), S_OK);
  // The half-built element hangs on no tree yet, and the document must still save with its root.
  EXPECT_NE(Saved().find("<psf:PrintTicket"), std::string::npos);
  // In the tree, the ticket's declarations serve them all.
  ASSERT_EQ(Root()->appendChild(value, nullptr), S_OK);
  std::string text = Saved();
  // The exact text matters: neither Value nor Inner may keep an xmlns from the time before they
  // were in the tree, since the ticket already declares both prefixes with the same URIs.
  EXPECT_NE(text.find("<psf:Value xsi:type=\"xsd:string\"><psf:Inner/></psf:Value>"), std::string::npos) << text;
  Reparsed r(text, kNs);
  EXPECT_EQ(r.Eval("string(/f:PrintTicket/f:Value/@i:type)"), "xsd:string");
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/f:Value/f:Inner)"), "1");
}

TEST_F(DomBuild, AttributeReplacingAndConflicts) {
  Load("<a:t xmlns:a='urn:a'><a:u/></a:t>");
  CComPtr<IXMLDOMElement> root = Root();
  EXPECT_EQ(SetAttr(root, u"name", nullptr, u"one"), S_OK);
  // The same name again: the old attribute is handed back and stays readable.
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(Create(NODE_ATTRIBUTE, u"name", nullptr, &node), S_OK);
  CComBSTR two(u"two");
  ASSERT_EQ(node->put_text(two), S_OK);
  // Spelled out instead of calling SetAttr, which lets the replaced attribute go. Here both nodes
  // are needed afterwards: replaced to read the old value, fresh to try attaching it a second
  // time.
  CComPtr<IXMLDOMAttribute> fresh, replaced;
  ASSERT_EQ(node.QueryInterface(&fresh), S_OK);
  ASSERT_EQ(root->setAttributeNode(fresh, &replaced), S_OK);
  ASSERT_NE(replaced.p, nullptr);
  CComBSTR old;
  EXPECT_EQ(replaced->get_text(&old), S_OK);
  EXPECT_EQ(Utf8(old), "one");
  // Attached already: refused.
  EXPECT_EQ(root->setAttributeNode(fresh, nullptr), E_INVALIDARG);
  // Prefix `a` is bound to urn:a and used by the element: another URI under
  // it is refused (a declaration would change the element's namespace).
  EXPECT_EQ(SetAttr(root, u"a:x", u"urn:other", u"1"), E_FAIL);
  // ... and by a child below, whose scope the declaration would change.
  Load("<a:t xmlns:a='urn:a'><a:u/></a:t>");
  // The second Load brought in a new tree without the attributes set above, so the root is fetched
  // anew.
  root = Root();
  CComPtr<IXMLDOMNode> child;
  ASSERT_EQ(root->get_firstChild(&child), S_OK);
  CComPtr<IXMLDOMElement> u;
  ASSERT_EQ(child.QueryInterface(&u), S_OK);
  // The child u inherits the prefix a from the root and uses it in its own name. The refusal
  // depends on the URI and not on the prefix: the next call sets a:x with urn:a on the same
  // element, succeeds, and adds no declaration.
  EXPECT_EQ(SetAttr(u, u"a:x", u"urn:other", u"1"), E_FAIL);
  EXPECT_EQ(SetAttr(u, u"a:x", u"urn:a", u"1"), S_OK);
  std::string text = Saved();
  EXPECT_NE(text.find("<a:u a:x=\"1\"/>"), std::string::npos) << text;
}

TEST_F(DomBuild, CreateNodeRefusals) {
  CComPtr<IXMLDOMNode> node;
  // Each row breaks one rule: a kind other than element or attribute, an empty or missing name,
  // two colons, a leading digit, a prefix without a URI, the reserved xmlns names, an element
  // under xml even with that prefix's own URI, and xml:lang with a foreign URI.
  struct Case {
    DOMNodeType kind;
    const char16_t* name;
    const char16_t* uri;
  } cases[] = {
      {NODE_TEXT, u"t", nullptr},          {NODE_COMMENT, u"c", nullptr},  {NODE_ELEMENT, u"", nullptr},
      {NODE_ELEMENT, u"a:b:c", u"urn:x"},  {NODE_ELEMENT, u"1x", nullptr}, {NODE_ELEMENT, u"p:x", nullptr},
      {NODE_ATTRIBUTE, u"xmlns", u"urn:x"}, {NODE_ATTRIBUTE, u"xmlns:p", u"urn:x"},
      {NODE_ELEMENT, u"xml:x", u"http://www.w3.org/XML/1998/namespace"}, {NODE_ATTRIBUTE, u"xml:lang", u"urn:x"},
      {NODE_ELEMENT, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Create(c.kind, c.name, c.uri, &node), E_INVALIDARG) << KeshUtf8FromWide(c.name ? c.name : u"(null)");
    // The output stays null after a refusal, which also lets the same pointer serve the next row.
    EXPECT_EQ(node.p, nullptr);
  }
  // The kind and the name are invalid here as well, so getting E_POINTER and not E_INVALIDARG
  // shows that the output pointer is checked first.
  EXPECT_EQ(doc_->createNode(VARIANT{}, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(DomBuild, AppendChildRules) {
  // An empty document takes a created root, then refuses a second one.
  CComPtr<IXMLDOMNode> root, second, attr;
  ASSERT_EQ(Create(NODE_ELEMENT, u"r", nullptr, &root), S_OK);
  CComPtr<IXMLDOMNode> out;
  ASSERT_EQ(doc_->appendChild(root, &out), S_OK);
  // The appended node comes back as the same interface pointer, not as a copy or a second wrapper.
  EXPECT_EQ(out.p, root.p);
  ASSERT_EQ(Create(NODE_ELEMENT, u"s", nullptr, &second), S_OK);
  // A document holds one root element. The refused node stays usable and is appended below the
  // root next.
  EXPECT_EQ(doc_->appendChild(second, nullptr), E_FAIL);
  // A node under itself or its descendant.
  ASSERT_EQ(root->appendChild(second, nullptr), S_OK);
  // Either append would make a node its own ancestor and cut the branch off from the document.
  EXPECT_EQ(second->appendChild(root, nullptr), E_FAIL);
  EXPECT_EQ(second->appendChild(second, nullptr), E_FAIL);
  // Attributes and nulls are not children.
  ASSERT_EQ(Create(NODE_ATTRIBUTE, u"a", nullptr, &attr), S_OK);
  EXPECT_EQ(root->appendChild(attr, nullptr), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(nullptr, nullptr), E_INVALIDARG);
  // A node of another document.
  CComPtr<IXMLDOMDocument2> other;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&other.p)),
            S_OK);
  VARIANT k;
  VariantInit(&k);
  // The kind is passed as VT_I2 here, while Create uses VT_I4; createNode takes both.
  k.vt = VT_I2;
  k.iVal = NODE_ELEMENT;
  CComBSTR name(u"x");
  CComPtr<IXMLDOMNode> foreign;
  ASSERT_EQ(other->createNode(k, name, nullptr, &foreign), S_OK);
  // Being an element of the right kind is not enough: it must come from the same document object.
  EXPECT_EQ(root->appendChild(foreign, nullptr), E_INVALIDARG);
  // Moving a child to the end.
  CComPtr<IXMLDOMNode> third;
  ASSERT_EQ(Create(NODE_ELEMENT, u"t", nullptr, &third), S_OK);
  ASSERT_EQ(root->appendChild(third, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(second, nullptr), S_OK);
  std::string text = Saved();
  // The children were s, then t. Appending s again takes it from its old place, so the result is
  // t, s and not s, t, s.
  EXPECT_NE(text.find("<r><t/><s/></r>"), std::string::npos) << text;
}

TEST_F(DomBuild, MovedSubtreeKeepsItsNamespaces) {
  // The holder rebinds the prefix a to urn:other. If the move kept only the prefixes, a:x and a:y
  // would change their namespace without any error.
  Load("<r xmlns:a='urn:a'><a:x><a:y/></a:x><holder xmlns:a='urn:other'/></r>");
  CComPtr<IXMLDOMElement> root = Root();
  CComPtr<IXMLDOMNode> x, holder;
  ASSERT_EQ(root->get_firstChild(&x), S_OK);
  // The sibling has to be fetched before the move, as x is no longer next to the holder
  // afterwards.
  ASSERT_EQ(x->get_nextSibling(&holder), S_OK);
  ASSERT_EQ(holder->appendChild(x, nullptr), S_OK);
  std::string text = Saved();
  Reparsed r(text, kNs);
  // Checks the URIs of both the moved element and its child and leaves the prefix open, since a
  // new one or a new declaration would be equally right.
  EXPECT_EQ(r.Eval("count(/r/holder/*[namespace-uri()='urn:a']/*[namespace-uri()='urn:a'])"), "1") << text;
}

TEST_F(DomBuild, ChildrenTypesAndText) {
  Load("<r>a<!--c--><e>b<f>c</f></e><?pi d?></r>");
  CComPtr<IXMLDOMElement> root = Root();
  std::string kinds;
  CComPtr<IXMLDOMNode> n;
  ASSERT_EQ(root->get_firstChild(&n), S_OK);
  while (n) {
    DOMNodeType t = NODE_INVALID;
    EXPECT_EQ(n->get_nodeType(&t), S_OK);
    kinds += std::to_string(int(t)) + " ";
    CComPtr<IXMLDOMNode> next;
    HRESULT hr = n->get_nextSibling(&next);
    // The last child answers S_FALSE with a null pointer, and that null is what ends the loop.
    EXPECT_EQ(hr, next ? S_OK : S_FALSE);
    // Hands the reference over from next to n, so no extra count is taken and the previous node is
    // released.
    n.Attach(next.Detach());
  }
  // The numbers are DOM node types in document order: 3 text, 8 comment, 1 element, 7 processing
  // instruction.
  EXPECT_EQ(kinds, "3 8 1 7 ");
  CComBSTR text;
  EXPECT_EQ(root->get_text(&text), S_OK);
  EXPECT_EQ(Utf8(text), "abc");  // comments and instructions are not text
  DOMNodeType t = NODE_INVALID;
  EXPECT_EQ(doc_->get_nodeType(&t), S_OK);
  EXPECT_EQ(t, NODE_DOCUMENT);
  CComPtr<IXMLDOMNode> none;
  EXPECT_EQ(doc_->get_nextSibling(&none), S_FALSE);
}

TEST_F(DomBuild, WritingTextKeepsHeldChildrenAlive) {
  Load("<r><e><f>old</f></e></r>");
  CComPtr<IXMLDOMNode> e, f;
  ASSERT_EQ(Root()->get_firstChild(&e), S_OK);
  ASSERT_EQ(e->get_firstChild(&f), S_OK);
  // The markup characters are plain text to put_text. They read back unchanged below and are
  // escaped only in the saved document.
  CComBSTR fresh(u"new & <text>");
  ASSERT_EQ(e->put_text(fresh), S_OK);
  CComBSTR old, now;
  // Writing the text of e removed f from the tree, yet the pointer held here must keep f and its
  // own text readable.
  EXPECT_EQ(f->get_text(&old), S_OK);  // detached, still there
  EXPECT_EQ(Utf8(old), "old");
  EXPECT_EQ(e->get_text(&now), S_OK);
  EXPECT_EQ(Utf8(now), "new & <text>");
  std::string text = Saved();
  EXPECT_NE(text.find("<r><e>new &amp; &lt;text&gt;</e></r>"), std::string::npos) << text;
  // An empty text leaves no child.
  CComBSTR empty(u"");
  ASSERT_EQ(e->put_text(empty), S_OK);
  CComPtr<IXMLDOMNode> child;
  EXPECT_EQ(e->get_firstChild(&child), S_FALSE);
  EXPECT_NE(Saved().find("<r><e/></r>"), std::string::npos);
  // The document has no text of its own to write.
  EXPECT_EQ(doc_->put_text(fresh), E_FAIL);
}

TEST_F(DomBuild, NodeCreationFailureSwitch) {
  Load("<r/>");
  CComPtr<IXMLDOMNode> a, b, c;
  // Allows two more creations, elements and attributes counted alike, and then fails each one with
  // E_OUTOFMEMORY. The second failure below shows that it does not fail just once; -1 switches it
  // off again.
  KeshDomFailNodeCreationAfter(2);
  EXPECT_EQ(Create(NODE_ELEMENT, u"a", nullptr, &a), S_OK);
  EXPECT_EQ(Create(NODE_ATTRIBUTE, u"b", nullptr, &b), S_OK);
  EXPECT_EQ(Create(NODE_ELEMENT, u"c", nullptr, &c), E_OUTOFMEMORY);
  EXPECT_EQ(c.p, nullptr);
  EXPECT_EQ(Create(NODE_ELEMENT, u"c", nullptr, &c), E_OUTOFMEMORY);
  KeshDomFailNodeCreationAfter(-1);
  EXPECT_EQ(Create(NODE_ELEMENT, u"c", nullptr, &c), S_OK);
}

// ---- the namespace manager ----

class NsManager : public DomBuild {
 protected:
  // The base set-up runs first because it registers the manager's class and creates the document
  // that Load fills.
  void SetUp() override {
    DomBuild::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_MXNamespaceManager60, nullptr, 0, IID_IMXNamespaceManager,
                               reinterpret_cast<void**>(&nm_.p)),
              S_OK);
    // The scopes the tests rely on: r has the default urn:d and two prefixes, a and b, for the
    // same urn:a; x adds c; y cancels the default. At y the prefixes a, b and c therefore still
    // hold, but urn:d is gone.
    Load("<r xmlns='urn:d' xmlns:a='urn:a' xmlns:b='urn:a'><a:x xmlns:c='urn:c'><y xmlns=''/></a:x></r>");
    root_ = Root();
    ASSERT_EQ(root_->get_firstChild(&x_), S_OK);
    ASSERT_EQ(x_->get_firstChild(&y_), S_OK);
  }
  void TearDown() override {
    // The manager is null if set-up stopped early. Otherwise a test must have popped as many
    // contexts as it pushed.
    if (nm_) {
      EXPECT_EQ(KeshNamespaceManagerDepth(nm_), 0);
    }
    nm_.Release();
    root_.Release();
    x_.Release();
    y_.Release();
    // Comes last, because it ends the apartment and the pointers above must be released before
    // that.
    DomBuild::TearDown();
  }
  // Both queries, as a caller makes them: "(S_FALSE)" or "(E_FAIL)" etc. otherwise.
  std::string Prefix(IXMLDOMNode* at, const char16_t* uri, long index, bool deep = true) {
    EXPECT_EQ(nm_->pushNodeContext(at, deep ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    // An impossible length, so a call that leaves it untouched is noticed.
    int n = -5;
    // With a null buffer the call gives the length without the terminator. The second call passes
    // the room including it and gets the bare length back: for "c", n is 1, the buffer holds 2,
    // and size goes in as 2 and comes out as 1.
    HRESULT hr = nm_->getPrefix(uri, index, nullptr, &n);
    std::string out;
    if (hr != S_OK) {
      out = hr == E_FAIL ? "(E_FAIL)" : "(" + std::to_string(hr) + ")";
    } else {
      // Filled with '#' so that the check for a final 0 fails if the terminator was not written.
      std::u16string buffer(size_t(n) + 1, u'#');
      int size = n + 1;
      EXPECT_EQ(nm_->getPrefix(uri, index, buffer.data(), &size), S_OK);
      EXPECT_EQ(size, n);
      EXPECT_EQ(buffer[size_t(n)], 0);
      out = KeshUtf8FromWide(buffer.substr(0, size_t(n)));
    }
    // Popped on failed lookups too, so the helper leaves the stack as it found it.
    EXPECT_EQ(nm_->popContext(), S_OK);
    return out;
  }
  // The counterpart of Prefix for looking up a URI, with the same two calls. An unbound prefix is
  // S_FALSE with a length of 0 here, whereas getPrefix answers E_FAIL for an unknown URI.
  std::string Uri(IXMLDOMNode* at, const char16_t* prefix, bool deep = true) {
    EXPECT_EQ(nm_->pushNodeContext(at, deep ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    int n = -5;
    HRESULT hr = nm_->getURI(prefix, nullptr, nullptr, &n);
    std::string out;
    if (hr == S_FALSE) {
      EXPECT_EQ(n, 0);
      out = "(S_FALSE)";
    } else if (hr != S_OK) {
      out = "(" + std::to_string(hr) + ")";
    } else {
      std::u16string buffer(size_t(n) + 1, u'#');
      int size = n + 1;
      EXPECT_EQ(nm_->getURI(prefix, nullptr, buffer.data(), &size), S_OK);
      EXPECT_EQ(size, n);
      out = KeshUtf8FromWide(buffer.substr(0, size_t(n)));
    }
    EXPECT_EQ(nm_->popContext(), S_OK);
    return out;
  }

  CComPtr<IMXNamespaceManager> nm_;
  CComPtr<IXMLDOMElement> root_;
  CComPtr<IXMLDOMNode> x_, y_;
};

TEST_F(NsManager, PrefixesAndUrisInScope) {
  struct Case {
    const char* what;
    int at;  // 0 root, 1 x, 2 y
    const char16_t* prefix;
    const char* uri;
  } uris[] = {
      {"default at root", 0, u"", "urn:d"},
      {"null prefix is the default", 0, nullptr, "urn:d"},
      {"prefix at root", 0, u"a", "urn:a"},
      {"inherited", 1, u"b", "urn:a"},
      {"own declaration", 1, u"c", "urn:c"},
      {"not yet in scope", 0, u"c", "(S_FALSE)"},
      {"undeclared default", 2, u"", "(S_FALSE)"},
      {"unknown", 2, u"zz", "(S_FALSE)"},
      {"xml always", 2, u"xml", "http://www.w3.org/XML/1998/namespace"},
      {"xmlns binds nothing", 0, u"xmlns", "(S_FALSE)"},
  };
  // The order must match the numbers in the table's `at` column.
  IXMLDOMNode* nodes[] = {root_, x_, y_};
  for (const Case& c : uris) EXPECT_EQ(Uri(nodes[c.at], c.prefix), c.uri) << c.what;
  // The default namespace is found with success and an empty prefix, which is not the same as not
  // being found.
  EXPECT_EQ(Prefix(root_, u"urn:d", 0), "");
  EXPECT_EQ(Prefix(y_, u"urn:c", 0), "c");
  // Both prefixes of urn:a are reachable by index, but their order is left open. Index 2 is past
  // the last one and fails.
  std::string first = Prefix(x_, u"urn:a", 0), second = Prefix(x_, u"urn:a", 1);
  EXPECT_TRUE((first == "a" && second == "b") || (first == "b" && second == "a")) << first << " " << second;
  EXPECT_EQ(Prefix(x_, u"urn:a", 2), "(E_FAIL)");
  EXPECT_EQ(Prefix(x_, u"urn:none", 0), "(E_FAIL)");
  EXPECT_EQ(Prefix(x_, u"http://www.w3.org/XML/1998/namespace", 0), "xml");
  // The default namespace is undeclared at y: urn:d has no prefix there.
  EXPECT_EQ(Prefix(y_, u"urn:d", 0), "(E_FAIL)");
  // Without deep, only the node's own declarations.
  EXPECT_EQ(Uri(x_, u"c", false), "urn:c");
  // The prefix a is declared on the root, so x sees it only through a deep context.
  EXPECT_EQ(Uri(x_, u"a", false), "(S_FALSE)");
  EXPECT_EQ(Prefix(x_, u"urn:c", 0, false), "c");
  EXPECT_EQ(Prefix(x_, u"urn:a", 0, false), "(E_FAIL)");
  // An attribute's context is its element's.
  CComPtr<IXMLDOMNamedNodeMap> map;
  ASSERT_EQ(y_->get_attributes(&map), S_OK);
  CComPtr<IXMLDOMNode> decl;
  // The only attribute of y is xmlns='', so item 0 of the map is that declaration.
  ASSERT_EQ(map->get_item(0, &decl), S_OK);
  EXPECT_EQ(nm_->pushNodeContext(decl, VARIANT_TRUE), E_INVALIDARG);  // a declaration has no node
}

TEST_F(NsManager, LengthConventionAndStack) {
  int n = 0;
  WCHAR buffer[8];
  // Called directly and not through Uri and Prefix, because those push a context first.
  EXPECT_EQ(nm_->getURI(u"a", nullptr, nullptr, &n), E_FAIL);  // no context
  EXPECT_EQ(nm_->getPrefix(u"urn:a", 0, nullptr, &n), E_FAIL);
  EXPECT_EQ(nm_->popContext(), E_FAIL);
  EXPECT_EQ(nm_->pushNodeContext(nullptr, VARIANT_TRUE), E_INVALIDARG);
  ASSERT_EQ(nm_->pushNodeContext(root_, VARIANT_TRUE), S_OK);
  ASSERT_EQ(nm_->pushNodeContext(x_, VARIANT_TRUE), S_OK);
  EXPECT_EQ(KeshNamespaceManagerDepth(nm_), 2);
  EXPECT_EQ(nm_->getURI(u"a", nullptr, buffer, nullptr), E_POINTER);
  EXPECT_EQ(nm_->getPrefix(u"urn:a", 0, buffer, nullptr), E_POINTER);
  EXPECT_EQ(nm_->getPrefix(nullptr, 0, buffer, &n), E_INVALIDARG);
  EXPECT_EQ(nm_->getPrefix(u"", 0, buffer, &n), E_INVALIDARG);
  // "urn:c" needs 5 characters and the terminator.
  n = 5;
  // Room for the five characters alone is refused and not cut short; the terminator counts towards
  // the size passed in.
  EXPECT_EQ(nm_->getURI(u"c", nullptr, buffer, &n), E_XML_BUFFERTOOSMALL);
  n = 6;
  EXPECT_EQ(nm_->getURI(u"c", nullptr, buffer, &n), S_OK);
  // The size handed back leaves the terminator out, so 6 went in and 5 comes out.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::u16string(buffer), u"urn:c");
  // An unbound prefix clears the caller's buffer.
  n = 8;
  EXPECT_EQ(nm_->getURI(u"zz", nullptr, buffer, &n), S_FALSE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buffer[0], 0);
  // A context node given to getURI overrides the stack's.
  n = 0;
  // The stack's top is x, where c is declared. Asking at the root instead finds nothing, although
  // x stays on top.
  EXPECT_EQ(nm_->getURI(u"c", root_, nullptr, &n), S_FALSE);
  EXPECT_EQ(nm_->popContext(), S_OK);
  EXPECT_EQ(nm_->getURI(u"c", nullptr, nullptr, &n), S_FALSE);  // back at the root's context
  EXPECT_EQ(nm_->popContext(), S_OK);
  EXPECT_EQ(KeshNamespaceManagerDepth(nm_), 0);
  EXPECT_EQ(KeshNamespaceManagerDepth(nullptr), -1);
}

TEST_F(NsManager, PushedContextKeepsItsDocumentAlive) {
  ASSERT_EQ(nm_->pushNodeContext(x_, VARIANT_TRUE), S_OK);
  // With these pointers and the document gone, the pushed context is the only thing in the test
  // that still refers to the tree.
  x_.Release();
  y_.Release();
  root_.Release();
  doc_.Release();  // the document object goes; the tree stays while pushed
  int n = 0;
  EXPECT_EQ(nm_->getURI(u"c", nullptr, nullptr, &n), S_OK);
  // Five characters for "urn:c": the declaration is still read from the living tree.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(nm_->popContext(), S_OK);
  // A manager released with contexts on its stack lets them go (LeakSanitizer).
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&doc_.p)),
            S_OK);
  Load("<r/>");
  CComPtr<IMXNamespaceManager> other;
  ASSERT_EQ(CoCreateInstance(CLSID_MXNamespaceManager60, nullptr, 0, IID_IMXNamespaceManager,
                             reinterpret_cast<void**>(&other.p)),
            S_OK);
  // Nothing pops this context. The manager goes out of scope at the end of the test with one entry
  // on its stack, and the pointer from Root() lasts only for this statement, so the entry must
  // hold what it needs by itself.
  ASSERT_EQ(other->pushNodeContext(Root(), VARIANT_TRUE), S_OK);
}

// Reaches both classes through a core driver's helper and not through CoCreateInstance. It runs
// without the fixture, so it initialises COM and releases the raw pointers itself, in the order
// objects, helper, driver, apartment.
TEST(NsManagerRegistry, CoreHelperCreateInstanceReachesIt) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpenText("<coremodel><feature keyword=\"Duplex\" default=\"NONE\"><option keyword=\"NONE\"/>"
                                   "</feature></coremodel>",
                                   &driver),
            S_OK)
      << KeshCoreDriverLastError();
  IPrintCoreHelperUni* helper = nullptr;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper)), S_OK);
  IMXNamespaceManager* nm = nullptr;
  EXPECT_EQ(helper->CreateInstance(CLSID_MXNamespaceManager60, nullptr, 0, IID_IMXNamespaceManager,
                                   reinterpret_cast<void**>(&nm)),
            S_OK);
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(KeshNamespaceManagerDepth(nm), 0);
  nm->Release();
  IXMLDOMDocument2* doc = nullptr;
  EXPECT_EQ(helper->CreateInstance(CLSID_DOMDocument60, nullptr, 0, IID_IXMLDOMDocument2,
                                   reinterpret_cast<void**>(&doc)),
            S_OK);
  // A failed EXPECT lets the test go on, so the pointer may be null here; nm was checked with
  // ASSERT_NE.
  if (doc) doc->Release();
  helper->Release();
  KeshCoreDriverClose(driver);
  CoUninitialize();
}

}  // namespace
