// The print-schema DOM helper over the DOM stand-in: one table of building and
// searching cases, each checked on the saved document parsed afresh (names
// resolved by URI, never by prefix), with the namespace manager's stack empty
// afterwards and every query made as length-then-text; then attaching,
// name resolution and failures of the DOM underneath.
#include "ui/ticket/ptdomhelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/atl.h"
#include "platform/comstream.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"
#include "tests/platform/xml_reparse.h"

namespace {

// Ticket() and several ticket texts below repeat this URI as a literal, and names are matched on
// the URI alone, so a change here has to be made in those strings too.
constexpr char16_t kPrivate[] = u"urn:kesh:test-private";
// These prefixes exist only inside the XPath checks. They differ from the tickets' psf and psk, so
// f:Feature matches a saved element by its URI whatever prefix the document gave it.
const Reparsed::Prefixes kNs = {{"f", kPtFrameworkUri}, {"k", kPtKeywordsUri}, {"i", kPtSchemaInstanceUri},
                                {"s", kPtSchemaUri},    {"p", kPrivate}};

// kPublicDecls below is built from this string and kKeywords at start-up. Objects in one source
// file are initialised in the order they are written, so both must stay above it.
const std::string kFramework = KeshUtf8FromWide(kPtFrameworkUri);
const std::string kKeywords = KeshUtf8FromWide(kPtKeywordsUri);
const std::string kPublicDecls = "xmlns:psf='" + kFramework + "' xmlns:psk='" + kKeywords +
                                 "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
                                 "xmlns:xsd='http://www.w3.org/2001/XMLSchema'";
// A skeleton ticket as the core driver hands it, the private namespace under `prefix`.
std::string Ticket(const std::string& prefix = "ns0000", const std::string& body = "") {
  // The body goes in as raw XML without escaping, so it must be well formed and may use psf, psk
  // and the chosen prefix. With Ticket("abc") the root declares xmlns:abc, and a private name is
  // then expected as "abc:DerPrintMode".
  return "<psf:PrintTicket version='1' " + kPublicDecls + " xmlns:" + prefix + "='urn:kesh:test-private'>" + body +
         "</psf:PrintTicket>";
}

// Forwards to the real namespace manager and records each call, so that the
// tests see how the helper queries it.
class RecordingManager final : public KeshUnknown<IMXNamespaceManager> {
 public:
  // The CComPtr member takes its own reference on the inner manager, so the creator may drop its
  // pointer afterwards.
  explicit RecordingManager(IMXNamespaceManager* inner) : inner_(inner) {}
  HRESULT pushNodeContext(IXMLDOMNode* node, VARIANT_BOOL deep) override {
    // The push is noted before it is forwarded, so it appears even if the inner call fails.
    // ExpectQueriesPaired compares these strings literally, so wording changes must be made in
    // both places.
    calls.push_back(deep ? "push deep" : "push");
    return inner_->pushNodeContext(node, deep);
  }
  HRESULT popContext() override {
    calls.push_back("pop");
    return inner_->popContext();
  }
  HRESULT getPrefix(const WCHAR* uri, long index, WCHAR* prefix, int* length) override {
    // The inner call runs first because the label depends on its result. A null buffer marks a
    // length query, and anything but S_OK, S_FALSE included, adds " failed": a lookup that finds
    // nothing gives "getPrefix length failed".
    HRESULT hr = inner_->getPrefix(uri, index, prefix, length);
    calls.push_back(std::string("getPrefix ") + (prefix ? "text" : "length") + (hr == S_OK ? "" : " failed"));
    return hr;
  }
  HRESULT getURI(const WCHAR* prefix, IXMLDOMNode* node, WCHAR* uri, int* length) override {
    HRESULT hr = inner_->getURI(prefix, node, uri, length);
    calls.push_back(std::string("getURI ") + (uri ? "text" : "length") + (hr == S_OK ? "" : " failed"));
    return hr;
  }
  // The context stack lives in the wrapped manager, so the depth has to be read from inner_ and
  // not from this recorder.
  long Depth() { return KeshNamespaceManagerDepth(inner_); }
  std::vector<std::string> calls;

 private:
  CComPtr<IMXNamespaceManager> inner_;
};

// The core helper's CreateInstance as the provider sees it: the recording
// manager around a real one, or a failure.
class FakeCoreHelper final : public KeshUnknown<IPrintCoreHelperUni> {
 public:
  // CreateInstance is the one method that does any work here. A helper that called another one
  // would get E_NOTIMPL.
  HRESULT GetOption(const DEVMODEW*, DWORD, PCSTR, PCSTR*) override { return E_NOTIMPL; }
  HRESULT SetOptions(DEVMODEW*, DWORD, BOOL, const PRINT_FEATURE_OPTION*, DWORD, PDWORD, PDWORD) override {
    return E_NOTIMPL;
  }
  HRESULT EnumConstrainedOptions(const DEVMODEW*, DWORD, PCSTR, PCSTR**, DWORD*) override { return E_NOTIMPL; }
  HRESULT WhyConstrained(const DEVMODEW*, DWORD, PCSTR, PCSTR, const PRINT_FEATURE_OPTION**, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT EnumOptions(PCSTR, PCSTR**, DWORD*) override { return E_NOTIMPL; }
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object) override {
    // The arguments are noted before the failure switch is looked at, so refused calls are checked
    // as well.
    asked.push_back(clsid == CLSID_MXNamespaceManager60 && !outer && context == 0 && riid == IID_IMXNamespaceManager);
    *object = nullptr;
    // A forced failure leaves by this line with the output already null, and manager still points
    // to the recorder of an earlier call, if there was one.
    if (FAILED(fail)) return fail;
    CComPtr<IMXNamespaceManager> inner;
    HRESULT hr = CoCreateInstance(clsid, outer, context, riid, reinterpret_cast<void**>(&inner.p));
    if (FAILED(hr)) return hr;
    // The new recorder's first reference passes to the caller through *object, with no AddRef. The
    // manager member is a borrowed pointer that is valid only while the caller keeps that
    // reference, so it must be read before the DOM helper is cleared.
    manager = new RecordingManager(inner);
    *object = static_cast<IMXNamespaceManager*>(manager);
    return S_OK;
  }
  HRESULT fail = S_OK;
  std::vector<bool> asked;        // each call made with the Part's arguments
  RecordingManager* manager = nullptr;  // the last one made (held by the helper)
};

class PtDom : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM answers S_FALSE when the thread is already initialised, so demanding S_OK also shows up
    // an earlier test that left COM open.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(KeshRegisterDomDocument(), S_OK);
    ASSERT_EQ(KeshRegisterNamespaceManager(), S_OK);
    // The fixture owns the first reference of this object and gives it back by hand in TearDown,
    // as core_ is a plain pointer.
    core_ = new FakeCoreHelper;
  }
  void TearDown() override {
    // The failure counter is set through a free function and does not belong to the fixture, so it
    // is switched off here for the sake of the next test.
    KeshDomFailNodeCreationAfter(-1);
    // The members are destroyed only after TearDown, which would be after CoUninitialize. The
    // helper and the document are therefore emptied here, while COM is still up.
    dom_.Clear();
    doc_.Release();
    core_->Release();
    CoUninitialize();
  }
  void Load(const std::string& text) {
    // CoCreateInstance writes straight into the raw pointer below and would overwrite an old
    // document without releasing it, so the old one has to go first.
    doc_.Release();
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(&doc_.p)),
              S_OK);
    ASSERT_EQ(LoadXmlText(doc_, text), S_OK) << text;
  }

  void Attach(const std::string& text) {
    Load(text);
    // A successful attach creates a new recorder through core_, so the list of calls starts empty
    // for each ticket.
    ASSERT_EQ(dom_.Attach(doc_, core_), S_OK);
  }
  std::string Saved() { return SavedXmlText(doc_); }


 public:
  // The parent's n-th child element (from 1).
  CComPtr<IXMLDOMElement> Child(IXMLDOMNode* parent, int n) {
    // The walk needs a parent that is not null. It is public because the case table's lambdas,
    // which are not members of the fixture, call it.
    CComPtr<IXMLDOMNode> c;
    parent->get_firstChild(&c);
    while (c) {
      DOMNodeType t = NODE_INVALID;
      c->get_nodeType(&t);
      // The count goes down only for elements, since && skips the decrement for text and comments.
      // In "<a/>text<b/>" with n = 2, a leaves 1, the text leaves it alone, and b brings it to 0
      // and stops the loop.
      if (t == NODE_ELEMENT && --n == 0) break;
      CComPtr<IXMLDOMNode> next;
      c->get_nextSibling(&next);
      // The reference moves from next to c without an extra AddRef. After the last sibling next is
      // null, so c becomes null and the loop ends.
      c.Attach(next.Detach());
    }
    CComPtr<IXMLDOMElement> e;
    // With fewer than n child elements c is null here, and the caller gets a null pointer instead
    // of an error.
    if (c) c.QueryInterface(&e);
    return e;
  }

 protected:
  // Every push popped, every query made for the length and then for the text.
  void ExpectQueriesPaired() {
    RecordingManager* m = core_->manager;
    // The recorder exists only after a successful attach, and it has to be still held by the
    // helper, so this check must run before dom_.Clear().
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Depth(), 0);
    const std::vector<std::string>& c = m->calls;
    // Each pass consumes one whole group. For "push deep", "getPrefix length", "getPrefix text",
    // "pop" at 0 to 3, j goes 1, 2, 3, i is set to 3, and the loop goes on at 4. An empty list
    // passes, as when arguments are refused before any query.
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i] == "push deep") {
        ASSERT_LT(i + 1, c.size());
        size_t j = i + 1;
        // The word before the space names the query, so a getPrefix length followed by a getURI
        // text does not count as a pair.
        std::string query = c[j].substr(0, c[j].find(' '));
        EXPECT_TRUE(c[j] == query + " length" || c[j] == query + " length failed") << c[j];
        // After a failed length query the text must not be asked for. A text call there is not
        // skipped below, so it lands where "pop" is expected and fails the test. A text query that
        // itself failed ends up the same way.
        bool found = c[j] == query + " length";
        ++j;
        if (found && j < c.size() && c[j] == query + " text") ++j;  // absent when only existence was asked
        ASSERT_LT(j, c.size());
        EXPECT_EQ(c[j], "pop") << "after " << c[i + 1];
        i = j;
      } else {
        // A shallow "push", a query outside a context and a second "pop" all end here.
        ADD_FAILURE() << "unpaired call " << c[i];
      }
    }
  }

  CPtDomHelper dom_;
  CComPtr<IXMLDOMDocument2> doc_;
  // A plain pointer that stands for one owned reference, released in TearDown. The helper may hold
  // references of its own.
  FakeCoreHelper* core_ = nullptr;
};

// ---- the table of building and searching cases ----

struct Case {
  const char* what;
  std::string ticket;
  // The action gets the attached helper and the fixture, the latter for Child(). It returns the
  // HRESULT to compare, and may turn a wrong side result into a different code so that the
  // comparison fails.
  std::function<HRESULT(CPtDomHelper&, PtDom&)> act;
  HRESULT expected;
  // XPath expression (prefixes f, k, i, s, p) and its string value in the saved document.
  std::vector<std::pair<std::string, std::string>> checks;
};

// The two lengths sit on either side of the limit: 10000 characters are refused and 9999 are
// written. With "ns0000:" in front, 7 characters, the accepted name is 9999 + 7 = 10006 long.
const std::u16string kLong10000(10000, u'a');
const std::u16string kLong9999(9999, u'a');

std::vector<Case> Cases() {
  const std::string framework10000 = "<psf:Feature name='psk:X'/>";
  return {
      {"a feature and an option, the private prefix looked up",
       Ticket("abc"),
       [](CPtDomHelper& d, PtDom&) {
         // The ticket binds the private URI to abc, so both names must start with "abc:". The last
         // check demands that no attribute is itself in a namespace: the prefix belongs in the
         // value of name, not on the attribute.
         CComPtr<IXMLDOMElement> f, o;
         HRESULT hr = d.AddFeature(nullptr, kPrivate, u"DerPrintMode", &f);
         if (SUCCEEDED(hr)) hr = d.AddOption(f, kPrivate, u"DerPrintLocked", &o);
         return hr;
       },
       S_OK,
       {{"string(/f:PrintTicket/f:Feature/@name)", "abc:DerPrintMode"},
        {"string(/f:PrintTicket/f:Feature/f:Option/@name)", "abc:DerPrintLocked"},
        {"count(//@*[namespace-uri()!=''])", "0"}}},
      {"the default namespace gives bare local names",
       "<psf:PrintTicket " + kPublicDecls + " xmlns='urn:kesh:test-private'/>",
       [](CPtDomHelper& d, PtDom&) {
         // The private URI is the default namespace here, so the name is written without a colon.
         // The search must then resolve a bare name through that same default, or it would not
         // find what was just added.
         HRESULT hr = d.AddFeature(nullptr, kPrivate, u"DerJobLog", nullptr);
         CComPtr<IXMLDOMElement> found;
         if (SUCCEEDED(hr)) hr = d.FindFeature(nullptr, kPrivate, u"DerJobLog", &found);
         // Success requires an element as well as a code, so a search that ends in S_FALSE with
         // nothing found is turned into E_FAIL.
         return found ? hr : E_FAIL;
       },
       S_OK,
       {{"string(/f:PrintTicket/f:Feature/@name)", "DerJobLog"}}},
      {"the framework as default namespace gives bare element names",
       "<PrintTicket xmlns='" + kFramework + "' xmlns:psk='" + kKeywords + "'/>",
       [](CPtDomHelper& d, PtDom&) { return d.AddFeature(nullptr, kPtKeywordsUri, u"PageScaling", nullptr); },
       S_OK,
       {{"name(/f:PrintTicket/*)", "Feature"}, {"string(/f:PrintTicket/f:Feature/@name)", "psk:PageScaling"}}},
      {"a private feature without the private namespace: E_FAIL and one nameless Feature at the end",
       "<psf:PrintTicket " + kPublicDecls + "><psf:Feature name='psk:JobCopies'/></psf:PrintTicket>",
       [](CPtDomHelper& d, PtDom&) {
         // The Feature is in the tree before its name is resolved, so the failure leaves it there:
         // two Features, the last one nameless. The caller's pointer must still be null, and if it
         // is not, E_UNEXPECTED makes the case fail.
         CComPtr<IXMLDOMElement> f;
         HRESULT hr = d.AddFeature(nullptr, kPrivate, u"DerJobLog", &f);
         return f ? E_UNEXPECTED : hr;
       },
       E_FAIL,
       {{"count(/f:PrintTicket/f:Feature)", "2"},
        {"count(/f:PrintTicket/*[last()][self::f:Feature][not(@name)][not(*)])", "1"}}},
      {"a local name of 10000 characters: E_INVALIDARG, the element stays without a name",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddFeature(nullptr, kPrivate, kLong10000.c_str(), nullptr); },
       E_INVALIDARG,
       {{"count(/f:PrintTicket/f:Feature[not(@name)])", "1"}}},
      {"a local name of 9999 characters is written",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddFeature(nullptr, kPrivate, kLong9999.c_str(), nullptr); },
       S_OK,
       {{"string-length(/f:PrintTicket/f:Feature/@name)", "10006"}}},
      {"a null namespace adds nothing",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddFeature(nullptr, nullptr, u"X", nullptr); },
       E_INVALIDARG,
       {{"count(/f:PrintTicket/*)", "0"}}},
      {"an option needs its feature",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddOption(nullptr, kPrivate, u"X", nullptr); },
       E_INVALIDARG,
       {{"count(/f:PrintTicket/*)", "0"}}},
      {"a scored property needs its parent",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddProperty(nullptr, kPrivate, u"X", u"string", u"v", TRUE); },
       E_UNEXPECTED,
       {{"count(/f:PrintTicket/*)", "0"}}},
      {"a scored property reference needs its option",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddScoredPropertyRef(nullptr, kPtKeywordsUri, u"A", kPtKeywordsUri, u"B"); },
       E_UNEXPECTED,
       {{"count(/f:PrintTicket/*)", "0"}}},
      {"a plain property without a parent goes under the root, with a typed value",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddProperty(nullptr, kPrivate, u"DerUserID", u"string", u"Ab 1", FALSE); },
       S_OK,
       {{"string(/f:PrintTicket/f:Property/@name)", "ns0000:DerUserID"},
        {"string(/f:PrintTicket/f:Property/f:Value)", "Ab 1"},
        {"string(/f:PrintTicket/f:Property/f:Value/@i:type)", "xsd:string"}}},
      {"a property without value text has no Value",
       Ticket(),
       [](CPtDomHelper& d, PtDom& t) {
         // The feature is added without asking for its pointer and then fetched as the root's
         // first child element, which works because this ticket's body is empty. TRUE in the next
         // call selects ScoredProperty, where FALSE gives Property.
         HRESULT hr = d.AddFeature(nullptr, kPrivate, u"F", nullptr);
         if (SUCCEEDED(hr)) hr = d.AddProperty(t.Child(d.Root(), 1), kPrivate, u"P", u"string", nullptr, TRUE);
         return hr;
       },
       S_OK,
       {{"count(/f:PrintTicket/f:Feature/f:ScoredProperty[@name='ns0000:P'])", "1"},
        {"count(/f:PrintTicket/f:Feature/f:ScoredProperty/*)", "0"}}},
      {"integer properties and parameter initialisers",
       Ticket(),
       [](CPtDomHelper& d, PtDom& t) {
         // Each step runs only if the one before succeeded, so the first failure is the code
         // reported. The initialiser comes last and must also be the last child of the root,
         // although the other elements were added inside the feature.
         CComPtr<IXMLDOMElement> f, o;
         HRESULT hr = d.AddFeature(nullptr, kPtKeywordsUri, u"PageScaling", &f);
         if (SUCCEEDED(hr)) hr = d.AddOption(f, kPtKeywordsUri, u"CustomSquare", &o);
         if (SUCCEEDED(hr))
           hr = d.AddScoredPropertyRef(o, kPtKeywordsUri, u"Scale", kPtKeywordsUri, u"PageScalingScale");
         // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an
         // int before the minus sign applies. It must come out as "-2147483648".
         if (SUCCEEDED(hr)) hr = d.AddIntegerProperty(o, kPtKeywordsUri, u"Offset", -2147483647 - 1, FALSE);
         if (SUCCEEDED(hr)) hr = d.AddIntegerParameterInit(u"PageScalingScale", 150);
         (void)t;
         return hr;
       },
       S_OK,
       {{"string(//f:Option/f:ScoredProperty/@name)", "psk:Scale"},
        {"string(//f:Option/f:ScoredProperty/f:ParameterRef/@name)", "psk:PageScalingScale"},
        {"string(//f:Option/f:Property/f:Value)", "-2147483648"},
        {"string(/f:PrintTicket/f:ParameterInit/@name)", "psk:PageScalingScale"},
        {"string(/f:PrintTicket/f:ParameterInit/f:Value)", "150"},
        {"string(/f:PrintTicket/f:ParameterInit/f:Value/@i:type)", "xsd:integer"},
        {"name(/f:PrintTicket/*[last()])", "psf:ParameterInit"}}},
      {"a parameter initialiser is always in the keywords namespace",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddParameterInit(u"DerScallingPercent", nullptr); },
       S_OK,
       {{"string(/f:PrintTicket/f:ParameterInit/@name)", "psk:DerScallingPercent"},
        {"count(/f:PrintTicket/f:ParameterInit/*)", "0"}}},
      {"a parameter reference without a namespace is empty and nameless",
       Ticket(),
       [](CPtDomHelper& d, PtDom& t) {
         // A missing namespace is no error for a parameter reference: the call succeeds and leaves
         // an empty ParameterRef. AddFeature refuses the same argument and adds nothing.
         HRESULT hr = d.AddFeature(nullptr, kPrivate, u"F", nullptr);
         if (SUCCEEDED(hr)) hr = d.AddParameterRef(t.Child(d.Root(), 1), nullptr, u"Name");
         return hr;
       },
       S_OK,
       {{"count(/f:PrintTicket/f:Feature/f:ParameterRef[not(@*)][not(node())])", "1"}}},
      {"a string parameter with bound kind 2: MaxLength, MinLength, integer DefaultValue",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) {
         // The numbers are maximum, minimum and default: 8 becomes MaxLength, the zeros MinLength
         // and DefaultValue. The default is typed as an integer although the parameter is a
         // string. The DataType value is typed xsd:QName because its text, "xsd:string", is itself
         // a prefixed name.
         return d.AddParameterDef(kPrivate, u"DerUserIDText", kPtDataTypeString, 8, 0, 0, kPtBoundLength);
       },
       S_OK,
       {{"string(/f:PrintTicket/f:ParameterDef/@name)", "ns0000:DerUserIDText"},
        {"string(//f:ParameterDef/f:Property[1]/@name)", "psf:DataType"},
        {"string(//f:ParameterDef/f:Property[1]/f:Value)", "xsd:string"},
        {"string(//f:ParameterDef/f:Property[1]/f:Value/@i:type)", "xsd:QName"},
        {"string(//f:ParameterDef/f:Property[2]/@name)", "psf:Mandatory"},
        {"string(//f:ParameterDef/f:Property[2]/f:Value)", "psk:Conditional"},
        {"string(//f:ParameterDef/f:Property[3]/@name)", "psf:MaxLength"},
        {"string(//f:ParameterDef/f:Property[3]/f:Value)", "8"},
        {"string(//f:ParameterDef/f:Property[4]/@name)", "psf:MinLength"},
        {"string(//f:ParameterDef/f:Property[4]/f:Value)", "0"},
        {"string(//f:ParameterDef/f:Property[5]/@name)", "psf:DefaultValue"},
        {"string(//f:ParameterDef/f:Property[5]/f:Value/@i:type)", "xsd:integer"},
        {"count(//f:ParameterDef/f:Property)", "5"}}},
      {"an integer parameter with bound kind 1: DataType integer, MaxValue, MinValue",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) {
         // Same order of numbers with the other bound kind: 400 is the third property, MaxValue,
         // the minimum is the fourth, and 100 is the fifth, the default.
         return d.AddParameterDef(kPtKeywordsUri, u"PageScalingScale", kPtDataTypeInteger, 400, 25, 100,
                                  kPtBoundValue);
       },
       S_OK,
       {{"string(//f:ParameterDef/f:Property[1]/f:Value)", "xsd:integer"},
        {"string(//f:ParameterDef/f:Property[3]/@name)", "psf:MaxValue"},
        {"string(//f:ParameterDef/f:Property[3]/f:Value)", "400"},
        {"string(//f:ParameterDef/f:Property[4]/@name)", "psf:MinValue"},
        {"string(//f:ParameterDef/f:Property[5]/f:Value)", "100"}}},
      {"another data type writes no DataType",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddParameterDef(kPrivate, u"P", 7, 1, 0, 0, kPtBoundValue); },
       S_OK,
       {{"string(//f:ParameterDef/f:Property[1]/@name)", "psf:Mandatory"},
        {"count(//f:ParameterDef/f:Property)", "4"}}},
      {"a selection type as a QName property",
       Ticket(),
       [](CPtDomHelper& d, PtDom&) { return d.AddQNameProperty(nullptr, u"SelectionType", kPtKeywordsUri, u"PickOne"); },
       S_OK,
       {{"string(/f:PrintTicket/f:Property/@name)", "psf:SelectionType"},
        {"string(/f:PrintTicket/f:Property/f:Value)", "psk:PickOne"},
        {"string(/f:PrintTicket/f:Property/f:Value/@i:type)", "xsd:QName"}}},
      {"without xsd in scope the type cannot be named: the Value stays without type or text",
       "<psf:PrintTicket xmlns:psf='" + kFramework + "' xmlns:psk='" + kKeywords + "'/>",
       [](CPtDomHelper& d, PtDom&) { return d.AddIntegerParameterInit(u"A", 1); },
       E_FAIL,
       {{"count(/f:PrintTicket/f:ParameterInit/f:Value[not(@*)][not(node())])", "1"}}},
      {"without xsi in scope the Value declares it",
       "<psf:PrintTicket xmlns:psf='" + kFramework + "' xmlns:psk='" + kKeywords +
           "' xmlns:xsd='http://www.w3.org/2001/XMLSchema'/>",
       [](CPtDomHelper& d, PtDom&) { return d.AddIntegerParameterInit(u"A", 1); },
       S_OK,
       {{"string(/f:PrintTicket/f:ParameterInit/f:Value/@i:type)", "xsd:integer"}}},
      {"a feature found by URI under another prefix; not another namespace's, nor a foreign Feature element",
       Ticket("mine", "<psf:Feature name='psk:DerJobLog'/><x:Feature xmlns:x='urn:x' name='mine:DerJobLog'/>"
                      "<psf:Feature name='nope:DerJobLog'/><psf:Feature/>"
                      "<psf:Feature xmlns:other='urn:kesh:test-private' name='other:DerJobLog'>1</psf:Feature>"),
       [](CPtDomHelper& d, PtDom&) {
         // The first four candidates fail in turn: a name in the keywords namespace, a Feature
         // element of another namespace, an undeclared prefix, and no name at all. The fifth
         // declares its prefix on itself, so a name has to be resolved in the scope of its own
         // element, not of the root.
         CComPtr<IXMLDOMElement> f;
         HRESULT hr = d.FindFeature(nullptr, kPrivate, u"DerJobLog", &f);
         if (hr != S_OK) return hr;
         CComBSTR text;
         f->get_text(&text);
         // The text "1" stands only in the fifth candidate, so it proves which element was
         // returned.
         return Utf8(text) == "1" ? S_OK : E_FAIL;
       },
       S_OK,
       {}},
      {"no feature of that namespace",
       Ticket("mine", "<psf:Feature name='psk:DerJobLog'/><x:Feature xmlns:x='urn:x' name='mine:DerJobLog'/>"),
       [](CPtDomHelper& d, PtDom&) {
         // Finding nothing is S_FALSE, not a failure, and the output pointer must stay null.
         CComPtr<IXMLDOMElement> f;
         HRESULT hr = d.FindFeature(nullptr, kPrivate, u"DerJobLog", &f);
         return f ? E_UNEXPECTED : hr;
       },
       S_FALSE,
       {}},
      {"an option found in its feature, the first match winning",
       Ticket("q", "<psf:Feature name='q:F'><psf:Option name='psk:O'>1</psf:Option><psf:Option name='q:O'>2</psf:Option>"
                   "<psf:Option name='q:O'>3</psf:Option></psf:Feature>"),
       [](CPtDomHelper& d, PtDom&) {
         // Three options share the local name O. The one holding 1 is in the keywords namespace
         // and is passed over, and of the two private ones the earlier, holding 2, must be
         // returned.
         CComPtr<IXMLDOMElement> f, o;
         HRESULT hr = d.FindFeature(nullptr, kPrivate, u"F", &f);
         if (hr == S_OK) hr = d.FindOption(f, kPrivate, u"O", &o);
         if (hr != S_OK) return E_FAIL;
         CComBSTR text;
         o->get_text(&text);
         return Utf8(text) == "2" ? S_OK : E_FAIL;
       },
       S_OK,
       {}},
  };
}

TEST_F(PtDom, BuildingAndSearchingTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    Attach(c.ticket);
    HRESULT hr = c.act(dom_, *this);
    // The codes are compared exactly, so S_FALSE does not pass for S_OK.
    EXPECT_EQ(hr, c.expected);
    std::string text = Saved();
    Reparsed r(text, kNs);
    // A document that does not parse ends the whole table, since no XPath check could mean
    // anything. The other checks let the remaining cases run.
    ASSERT_TRUE(r.ok()) << text;
    for (const auto& [expression, value] : c.checks) EXPECT_EQ(r.Eval(expression), value) << expression << "\n" << text;
    // This has to come before Clear(), which lets go of the manager that the recorder pointer
    // refers to.
    ExpectQueriesPaired();
    dom_.Clear();
  }
}

TEST_F(PtDom, ValuesAndIntegers) {
  Attach(Ticket("p", "<psf:Property name='psk:A'/>"
                     "<psf:Property name='psk:B'><psf:Value>abc</psf:Value></psf:Property>"
                     "<psf:Property name='psk:C'><psf:Value> -75 </psf:Value></psf:Property>"
                     "<psf:Property name='psk:D'><psf:Value>2147483648</psf:Value></psf:Property>"
                     "<psf:Property name='psk:E'><x:Value xmlns:x='urn:x'>5</x:Value>text<psf:Value>6</psf:Value>"
                     "</psf:Property>"));
  CComPtr<IXMLDOMElement> root = dom_.Root();
  struct Row {
    int child;
    HRESULT findValue;
    const char* text;
    bool integer;
    LONG value;
  } rows[] = {
      {1, S_FALSE, "(null)", false, -1},  // no Value
      {2, S_OK, "abc", false, -1},        // not a number
      {3, S_OK, " -75 ", true, -75},
      {4, S_OK, "2147483648", false, -1},  // too large
      {5, S_OK, "6", true, 6},             // the framework's Value, not the other
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.child);
    CComPtr<IXMLDOMElement> property = Child(root, row.child);
    ASSERT_TRUE(property);
    // The output starts as an invalid address, so FindValue must overwrite it even when there is
    // no Value. If it did not, the comparison below would read from address 1. Freeing a null BSTR
    // afterwards is allowed.
    BSTR text = reinterpret_cast<BSTR>(1);
    CComPtr<IXMLDOMElement> value;
    EXPECT_EQ(dom_.FindValue(property, &text, &value), row.findValue);
    EXPECT_EQ(Utf8(text), row.text);
    EXPECT_EQ(value.p != nullptr, row.findValue == S_OK);
    SysFreeString(text);
    // 12345 is neither an expected result nor the failure value, so a row that expects -1 proves
    // that GetIntegerValue writes its output on failure too.
    LONG n = 12345;
    CComPtr<IXMLDOMElement> element;
    HRESULT hr = dom_.GetIntegerValue(property, &n, &element);
    EXPECT_EQ(SUCCEEDED(hr), row.integer) << std::hex << hr;
    EXPECT_EQ(n, row.value);
    EXPECT_EQ(element.p != nullptr, row.integer);
  }
  // The failures of a conversion are the conversion's own.
  LONG n = 0;
  // Text that is no number and a property with no Value give the same code. 2147483648, one above
  // the largest LONG, gives a different one.
  EXPECT_EQ(dom_.GetIntegerValue(Child(root, 2), &n, nullptr), HRESULT(0x80020005u));
  EXPECT_EQ(dom_.GetIntegerValue(Child(root, 4), &n, nullptr), HRESULT(0x8002000Au));
  EXPECT_EQ(dom_.GetIntegerValue(Child(root, 1), &n, nullptr), HRESULT(0x80020005u));
  EXPECT_EQ(dom_.GetIntegerValue(nullptr, &n, nullptr), E_INVALIDARG);
  EXPECT_EQ(dom_.GetIntegerValue(Child(root, 3), nullptr, nullptr), E_INVALIDARG);
  CComPtr<IXMLDOMElement> none;
  // An absent child is S_FALSE, while a null parent is a caller's mistake and gives E_INVALIDARG.
  EXPECT_EQ(dom_.FindChildElement(Child(root, 1), u"Value", &none), S_FALSE);
  EXPECT_EQ(dom_.FindChildElement(nullptr, u"Value", &none), E_INVALIDARG);
  ExpectQueriesPaired();
}

TEST_F(PtDom, NamesResolvedThroughTheManager) {
  Attach(Ticket("pv", "<psf:Feature name='pv:A'/><psf:Feature name='zz:B'/><psf:Feature/><psf:Feature name='C'/>"));
  CComPtr<IXMLDOMElement> root = dom_.Root();
  CComBSTR text;
  EXPECT_EQ(dom_.LookupPrefix(root, kPrivate, &text), S_OK);
  EXPECT_EQ(Utf8(text), "pv");
  // Taking the address of a CComBSTR hands out the raw pointer, so a string left inside would be
  // lost when the next call writes there. It is emptied before each reuse.
  text.Empty();
  // A URI without a prefix is an ordinary answer here, S_FALSE with no text. MakeQName below
  // cannot build a name from that and turns it into E_FAIL.
  EXPECT_EQ(dom_.LookupPrefix(root, u"urn:none", &text), S_FALSE);
  EXPECT_EQ(text.m_str, nullptr);
  EXPECT_EQ(dom_.LookupPrefix(root, kPrivate, nullptr), S_OK);  // existence only
  EXPECT_EQ(dom_.LookupPrefix(root, nullptr, &text), E_INVALIDARG);
  EXPECT_EQ(dom_.LookupNamespace(root, u"pv:X", &text), S_OK);
  EXPECT_EQ(Utf8(text), "urn:kesh:test-private");
  text.Empty();
  // The opposite direction answers differently: an undeclared prefix gives S_OK with a null URI,
  // so callers have to look at the text and not only at the code.
  EXPECT_EQ(dom_.LookupNamespace(root, u"zz:X", &text), S_OK);  // undeclared: no URI
  EXPECT_EQ(text.m_str, nullptr);
  EXPECT_EQ(dom_.LookupNamespace(root, u"X", &text), S_OK);  // no default namespace here
  EXPECT_EQ(text.m_str, nullptr);
  // The split is at the first colon, so later colons stay in the local name.
  EXPECT_EQ(dom_.LocalNameOf(u"a:b:c", &text), S_OK);
  EXPECT_EQ(Utf8(text), "b:c");
  text.Empty();
  EXPECT_EQ(dom_.LocalNameOf(u"plain", &text), S_OK);
  EXPECT_EQ(Utf8(text), "plain");
  text.Empty();
  EXPECT_EQ(dom_.LocalNameOf(nullptr, &text), E_INVALIDARG);
  EXPECT_EQ(dom_.MakeQName(root, kPtKeywordsUri, u"Copies", &text), S_OK);
  EXPECT_EQ(Utf8(text), "psk:Copies");
  text.Empty();
  EXPECT_EQ(dom_.MakeQName(root, u"urn:none", u"X", &text), E_FAIL);
  EXPECT_EQ(text.m_str, nullptr);
  EXPECT_EQ(dom_.MakeQName(nullptr, kPtKeywordsUri, u"X", &text), E_INVALIDARG);
  EXPECT_EQ(dom_.MakeQName(root, kPtKeywordsUri, nullptr, &text), E_INVALIDARG);
  EXPECT_EQ(dom_.MakeQName(root, kPtKeywordsUri, u"X", nullptr), E_INVALIDARG);
  // SplitQName: declared, undeclared, nameless, no default namespace.
  struct Row {
    // In row 2 the prefix zz is undeclared, yet the local name B is still delivered with S_OK.
    // Only row 3, which has no name attribute, gives S_FALSE, and then both outputs are null.
    int child;
    HRESULT hr;
    const char* uri;
    const char* local;
  } rows[] = {{1, S_OK, "urn:kesh:test-private", "A"}, {2, S_OK, "(null)", "B"}, {3, S_FALSE, "(null)", "(null)"},
              {4, S_OK, "(null)", "C"}};
  for (const Row& row : rows) {
    // Both outputs start invalid so that the null results are seen to be written by the call.
    BSTR uri = reinterpret_cast<BSTR>(1), local = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(dom_.SplitQName(Child(root, row.child), &uri, &local), row.hr) << row.child;
    EXPECT_EQ(Utf8(uri), row.uri) << row.child;
    EXPECT_EQ(Utf8(local), row.local) << row.child;
    SysFreeString(uri);
    SysFreeString(local);
  }
  ExpectQueriesPaired();
}

TEST_F(PtDom, AttachAndClear) {
  Load(Ticket());
  EXPECT_EQ(dom_.Attach(doc_, nullptr), E_INVALIDARG);
  EXPECT_EQ(dom_.Attach(nullptr, core_), E_INVALIDARG);
  // The manager cannot be created, so Attach must pass the code on and keep neither document, root
  // nor manager: the helper is attached completely or not at all.
  core_->fail = E_OUTOFMEMORY;
  EXPECT_EQ(dom_.Attach(doc_, core_), E_OUTOFMEMORY);
  EXPECT_EQ(dom_.Document(), nullptr);
  EXPECT_EQ(dom_.Root(), nullptr);
  EXPECT_EQ(dom_.NamespaceManager(), nullptr);
  core_->fail = S_OK;
  ASSERT_EQ(dom_.Attach(doc_, core_), S_OK);
  EXPECT_EQ(dom_.Document(), doc_.p);
  EXPECT_NE(dom_.Root(), nullptr);
  EXPECT_NE(dom_.NamespaceManager(), nullptr);
  // The list includes the refused attempt above, so the arguments are checked for both calls.
  for (bool asked : core_->asked) EXPECT_TRUE(asked);
  // Attaching again lets the first manager go.
  ASSERT_EQ(dom_.Attach(doc_, core_), S_OK);
  // A second Clear on an empty helper must do no harm.
  dom_.Clear();
  dom_.Clear();
  EXPECT_EQ(dom_.Document(), nullptr);
  // Without a root the building calls that need one refuse.
  CComPtr<IXMLDOMDocument2> empty;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&empty.p)),
            S_OK);
  // A document without a root element can be attached, but the result is S_FALSE. A null parent
  // normally means the root, and as there is none, the calls below refuse.
  EXPECT_EQ(dom_.Attach(empty, core_), S_FALSE);
  EXPECT_EQ(dom_.AddFeature(nullptr, kPrivate, u"X", nullptr), E_INVALIDARG);
  EXPECT_EQ(dom_.AddParameterInit(u"X", nullptr), E_INVALIDARG);
  EXPECT_EQ(dom_.AddParameterDef(kPrivate, u"X", 1, 1, 1, 1, 1), E_INVALIDARG);
  CComPtr<IXMLDOMElement> f;
  EXPECT_EQ(dom_.FindFeature(nullptr, kPrivate, u"X", &f), E_INVALIDARG);
  // A detached object refuses rather than crashes.
  CPtDomHelper unattached;
  // Without a document there is no root to fall back on, so this is refused as an argument error.
  // A lookup needs the manager first and reports E_UNEXPECTED.
  EXPECT_EQ(unattached.AddFeature(nullptr, kPrivate, u"X", nullptr), E_INVALIDARG);
  BSTR text = nullptr;
  EXPECT_EQ(unattached.LookupPrefix(nullptr, kPrivate, &text), E_UNEXPECTED);
}

TEST_F(PtDom, DeletingDestructorReleasesEverything) {
  Load(Ticket());
  auto* d = new CPtDomHelper;
  ASSERT_EQ(d->Attach(doc_, core_), S_OK);
  // Clear() is left out on purpose, so the destructor alone has to drop the references.
  delete d;  // LeakSanitizer: document, root and manager released
  SUCCEED();
}

TEST_F(PtDom, FailingNodeCreationLeavesTheUnfinishedElement) {
  Attach(Ticket());
  // The argument is the number of nodes that may still be created before creation fails. With 1
  // the Feature is made and its name attribute is not, so a nameless Feature stays in the document
  // while the caller's pointer is null.
  KeshDomFailNodeCreationAfter(1);  // the Feature, then not its name
  CComPtr<IXMLDOMElement> f;
  EXPECT_EQ(dom_.AddFeature(nullptr, kPrivate, u"X", &f), E_OUTOFMEMORY);
  EXPECT_EQ(f.p, nullptr);
  KeshDomFailNodeCreationAfter(2);  // the Value and its xsi:type, then not its text? no: text needs no node
  EXPECT_EQ(dom_.AddValue(dom_.Root(), u"integer", u"5"), S_OK);
  // With 0 the very first creation fails, so this attempt adds no second Value.
  KeshDomFailNodeCreationAfter(0);
  EXPECT_EQ(dom_.AddValue(dom_.Root(), u"integer", u"6"), E_OUTOFMEMORY);
  KeshDomFailNodeCreationAfter(-1);
  Reparsed r(Saved(), kNs);
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/f:Feature[not(@name)])"), "1");
  EXPECT_EQ(r.Eval("string(/f:PrintTicket/f:Value)"), "5");
  // The two children are the nameless Feature and the Value holding 5.
  EXPECT_EQ(r.Eval("count(/f:PrintTicket/*)"), "2");
  // Contexts must be popped on the failing paths as well.
  ExpectQueriesPaired();
}

TEST(PtDomCore, AttachThroughTheCoreDriversHelper) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpenText("<coremodel><feature keyword=\"Duplex\" default=\"NONE\"><option keyword=\"NONE\"/>"
                                   "</feature></coremodel>",
                                   &driver),
            S_OK);
  CComPtr<IPrintCoreHelperUni> helper;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper.p)), S_OK);
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, 0, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc.p)),
            S_OK);
  ASSERT_EQ(LoadXmlText(doc, Ticket()), S_OK);
  {
    // The inner block destroys the helper and the found element before the driver's records are
    // read and before anything is torn down.
    CPtDomHelper dom;
    ASSERT_EQ(dom.Attach(doc, helper), S_OK);
    EXPECT_EQ(dom.AddFeature(nullptr, kPrivate, u"DerJobLog", nullptr), S_OK);
    // The core driver's helper supplies the manager here, with no recorder around it, so the depth
    // is read from it directly.
    EXPECT_EQ(KeshNamespaceManagerDepth(dom.NamespaceManager()), 0);
    CComPtr<IXMLDOMElement> f;
    EXPECT_EQ(dom.FindFeature(nullptr, kPrivate, u"DerJobLog", &f), S_OK);
  }
  std::vector<KeshCoreCall> calls = KeshCoreDriverCalls(driver);
  ASSERT_FALSE(calls.empty());
  // CreateInstance is still the last recorded call after the addition and the search, so neither
  // made a later recorded call to the driver.
  EXPECT_EQ(calls.back().method, "CreateInstance");
  // The driver now refuses CreateInstance, and Attach must return exactly that code and stay
  // empty.
  KeshCoreDriverFailMethod(driver, "CreateInstance", E_ACCESSDENIED, 1);
  // This object lives until the function ends, past CoUninitialize. That is harmless because the
  // failed attach leaves it holding nothing.
  CPtDomHelper dom;
  EXPECT_EQ(dom.Attach(doc, helper), E_ACCESSDENIED);
  EXPECT_EQ(dom.Document(), nullptr);
  // Both pointers would otherwise be released at the end of the function, after the driver is
  // closed and COM is shut down, so they are let go here first.
  doc.Release();
  helper.Release();
  KeshCoreDriverClose(driver);
  CoUninitialize();
}

}  // namespace
