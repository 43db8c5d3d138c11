// The older DOM document class (0-based selection, load from a path), the node
// lists of selectNodes on both classes, typed values, and the OLE automation
// number text and string comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/msxml/domdocument.h"
#include "platform/msxml/domselect.h"

namespace {

// The two features differ on purpose: HardDisk has two options without text, the first with two
// attributes and the second with one, while the single option of Tray3 holds text. A selection
// that picks the wrong feature or option therefore gives a different result string.
const char kSettings[] =
    "<?xml version=\"1.0\"?>\n"
    "<root><devicesettings>"
    "<feature><name>HardDisk</name><options><option code=\"5\" keyword=\"Installed\"/>"
    "<option code=\"7\"/></options></feature>"
    "<feature><name>Tray3</name><options><option code=\"9\" keyword=\"On\">text</option></options></feature>"
    "</devicesettings></root>";

// Owns one BSTR for a scope, so an ASSERT that returns early from a test still frees it.
struct Bstr {
  BSTR b;
  explicit Bstr(const char16_t* s) : b(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b); }
};

// Anything but a non-null VT_BSTR becomes an empty string, so a null value and an empty text look
// the same here. Tests that care about the difference look at the VARIANT type themselves. The
// text is copied before VariantClear frees it.
std::u16string Text(IXMLDOMNode* node) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(node->get_nodeTypedValue(&v), S_OK);
  std::u16string t = v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : u"";
  VariantClear(&v);
  return t;
}

std::u16string Name(IXMLDOMNode* node) {
  BSTR n = nullptr;
  EXPECT_EQ(node->get_nodeName(&n), S_OK);
  std::u16string t = n ? n : u"";
  SysFreeString(n);
  return t;
}

// Each test starts with COM initialised, both document classes registered and the settings text
// freshly written to a file. Tests create and release their own documents, and must do so before
// TearDown leaves COM.
class Dom30 : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK is demanded, not just success: COM answers S_FALSE on a thread that is already
    // initialised, so an initialisation left unbalanced by an earlier test would show up here.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(KeshRegisterDomDocument(), S_OK);
    ASSERT_EQ(KeshRegisterDomDocument30(), S_OK);
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    path_ = "/tmp/kesh-dom30-" + std::to_string(getpid()) + ".xml";
    Write(kSettings);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    CoUninitialize();
  }
  // Opening with "wb" truncates, so a test can replace the settings with other text halfway
  // through, as LoadRefusals does.
  void Write(const std::string& text) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Gives the caller a reference to release, or null when creation fails. The failure is only
  // recorded here, so callers that go on to use the pointer assert on it or on the load that
  // follows.
  IXMLDOMDocument* Create(REFCLSID clsid) {
    IXMLDOMDocument* doc = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    return doc;
  }
  // The VARIANT goes to load by value but its string stays owned here, hence the VariantClear
  // after the call whatever the result.
  HRESULT LoadPath(IXMLDOMDocument* doc, const std::u16string& path, VARIANT_BOOL* ok) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(path.c_str());
    HRESULT hr = doc->load(v, ok);
    VariantClear(&v);
    return hr;
  }
  // Widens byte by byte, which is correct only because the path is plain ASCII.
  std::u16string WidePath() const { return std::u16string(path_.begin(), path_.end()); }
  // Selects from `from` and joins the selected nodes' names and texts.
  std::u16string Select(IXMLDOMNode* from, const char16_t* query, HRESULT expect = S_OK) {
    Bstr q(query);
    IXMLDOMNodeList* list = nullptr;
    EXPECT_EQ(from->selectNodes(q.b, &list), expect);
    // "(none)" means that no list came back at all, as for a failed query; an empty string means a
    // list with no nodes in it.
    if (!list) return u"(none)";
    long n = -1;
    EXPECT_EQ(list->get_length(&n), S_OK);
    std::u16string out;
    for (long i = 0; i < n; ++i) {
      IXMLDOMNode* node = nullptr;
      EXPECT_EQ(list->get_item(i, &node), S_OK);
      out += Name(node) + u"=" + Text(node) + u";";
      node->Release();
    }
    // Starts from a non-null pointer so that the null check proves get_item cleared it. The index
    // asked for equals the length: with two nodes, 0 and 1 are read and 2 must give S_FALSE.
    IXMLDOMNode* past = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(list->get_item(n, &past), S_FALSE);
    EXPECT_EQ(past, nullptr);
    list->Release();
    return out;
  }
  std::string path_;
};

// Works on the query text alone, without a document. Only a predicate that is a whole number is
// raised, so [9] becomes [10] and "[ 99 ]" becomes [100] without its blanks. Digits inside quotes,
// fractions, negatives, comparisons, empty brackets and unclosed brackets or quotes come back
// unchanged.
TEST(XPathFromZeroBased, NumericPredicatesCountOneHigher) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"//devicesettings/feature[0]/*", "//devicesettings/feature[1]/*"},
      {"feature[9]/options[ 99 ]/*", "feature[10]/options[100]/*"},
      {"a[@c='[0]']/b[\"[1]\"]", "a[@c='[0]']/b[\"[1]\"]"},
      {"a[position()=0][0.5][-1][]", "a[position()=0][0.5][-1][]"},
      {"a[0", "a[0"},
      {"a['unclosed[0]", "a['unclosed[0]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeshXPathFromZeroBased(c.in), c.out) << c.in;
}

TEST_F(Dom30, OlderClassCountsPositionsFromZero) {
  IXMLDOMDocument* doc = Create(CLSID_DOMDocument30);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc->put_validateOnParse(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc->put_resolveExternals(VARIANT_FALSE), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(LoadPath(doc, WidePath(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // An element's text joins the text of everything below it, so the second feature reads "Tray3"
  // plus "text".
  EXPECT_EQ(Select(doc, u"//devicesettings/*"), u"feature=HardDisk;feature=Tray3text;");
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[0]/*"), u"name=HardDisk;options=;");
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[1]/options[0]/*"), u"option=text;");
  // Position 2 would be a third feature. A position past the end is an empty list with S_OK, not
  // an error.
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[2]/*"), u"");
  // From an element, "feature[1]" is the second feature.
  IXMLDOMNodeList* settings = nullptr;
  Bstr q(u"//devicesettings");
  ASSERT_EQ(doc->selectNodes(q.b, &settings), S_OK);
  IXMLDOMNode* node = nullptr;
  ASSERT_EQ(settings->get_item(0, &node), S_OK);
  EXPECT_EQ(Select(node, u"feature[1]"), u"feature=Tray3text;");
  node->Release();
  settings->Release();
  // The language can be switched to plain XPath and back.
  IXMLDOMDocument2* doc2 = nullptr;
  // The property is set through a second interface of the same object, so it changes what later
  // selections through doc return.
  ASSERT_EQ(doc->QueryInterface(IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc2)), S_OK);
  VARIANT lang;
  VariantInit(&lang);
  lang.vt = VT_BSTR;
  lang.bstrVal = SysAllocString(u"XPath");
  Bstr name(u"SelectionLanguage");
  EXPECT_EQ(doc2->setProperty(name.b, lang), S_OK);
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[1]/*"), u"name=HardDisk;options=;");
  // Replaces the string inside the VARIANT and frees the old one, so the single VariantClear below
  // is enough.
  SysReAllocString(&lang.bstrVal, u"XSLPattern");
  EXPECT_EQ(doc2->setProperty(name.b, lang), S_OK);
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[1]/*"), u"name=Tray3;options=text;");
  VariantClear(&lang);
  doc2->Release();
  doc->Release();
}

TEST_F(Dom30, NewerClassKeepsXPathAndRefusesPaths) {
  IXMLDOMDocument* doc = Create(CLSID_DOMDocument60);
  ASSERT_TRUE(doc);
  // Set to true beforehand, so that finding false shows the refused load wrote it.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(LoadPath(doc, WidePath(), &ok), E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[0]/*"), u"");  // empty document
  // Load the same text from a stream: positions are plain XPath.
  IXMLDOMDocument* older = Create(CLSID_DOMDocument30);
  ASSERT_EQ(LoadPath(older, WidePath(), &ok), S_OK);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  // QueryInterface stores its reference straight into the VARIANT, which then owns it;
  // VariantClear releases it.
  ASSERT_EQ(older->QueryInterface(IID_IStream, reinterpret_cast<void**>(&source.punkVal)), S_OK);
  ASSERT_EQ(doc->load(source, &ok), S_OK);
  VariantClear(&source);
  // XPath positions start at 1, so [0] matches nothing, while the same query on the older class
  // gives the first feature.
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[0]/*"), u"");
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[1]/*"), u"name=HardDisk;options=;");
  EXPECT_EQ(Select(doc, u"//devicesettings/feature[", E_FAIL), u"(none)");
  // A valid expression, but its result is a number and not a set of nodes, so it fails like the
  // syntax error above.
  EXPECT_EQ(Select(doc, u"count(//feature)", E_FAIL), u"(none)");
  older->Release();
  doc->Release();
}

TEST_F(Dom30, AttributesByPositionAndTypedValues) {
  IXMLDOMDocument* doc = Create(CLSID_DOMDocument30);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(LoadPath(doc, WidePath(), &ok), S_OK);
  Bstr q(u"//feature[0]/options[0]/*");
  IXMLDOMNodeList* options = nullptr;
  ASSERT_EQ(doc->selectNodes(q.b, &options), S_OK);
  long n = 0;
  ASSERT_EQ(options->get_length(&n), S_OK);
  ASSERT_EQ(n, 2);
  // One row per option, one column per attribute position. A null entry marks a position the
  // option lacks: the second option has only its code, so index 1 must give S_FALSE and a null
  // node.
  const char16_t* expect[2][2] = {{u"5", u"Installed"}, {u"7", nullptr}};
  for (long i = 0; i < n; ++i) {
    IXMLDOMNode* option = nullptr;
    ASSERT_EQ(options->get_item(i, &option), S_OK);
    IXMLDOMNamedNodeMap* attributes = nullptr;
    ASSERT_EQ(option->get_attributes(&attributes), S_OK);
    for (long a = 0; a < 2; ++a) {
      IXMLDOMNode* attribute = nullptr;
      HRESULT hr = attributes->get_item(a, &attribute);
      if (!expect[i][a]) {
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(attribute, nullptr);
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(Text(attribute), expect[i][a]);
      attribute->Release();
    }
    attributes->Release();
    option->Release();
  }
  options->Release();
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(doc->get_nodeTypedValue(&v), S_OK);
  // A document node has no typed value of its own: the call succeeds and reports VT_NULL.
  EXPECT_EQ(v.vt, VT_NULL);
  doc->Release();
}

// Two kinds of refusal are kept apart: a URL is an invalid argument, while a path that is missing
// or whose content is rejected gives S_FALSE. The entity here is declared inside the document
// itself and is refused all the same.
TEST_F(Dom30, LoadRefusals) {
  IXMLDOMDocument* doc = Create(CLSID_DOMDocument30);
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(LoadPath(doc, u"http://example.com/settings.xml", &ok), E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(LoadPath(doc, u"file:///tmp/settings.xml", &ok), E_INVALIDARG);
  EXPECT_EQ(LoadPath(doc, WidePath() + u".missing", &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  Write("<!DOCTYPE root [<!ENTITY e 'x'>]><root>&e;</root>");
  EXPECT_EQ(LoadPath(doc, WidePath(), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Select(doc, u"//*"), u"");
  Write("<root><unclosed></root>");
  EXPECT_EQ(LoadPath(doc, WidePath(), &ok), S_FALSE);
  doc->Release();
}

TEST(OleAutomation, NumberTextAndComparison) {
  struct Num {
    // The last row is the largest 32-bit value, which would print as -1 if it were treated as
    // signed.
    ULONG value;
    const char16_t* text;
  } nums[] = {{0, u"0"}, {7, u"7"}, {10, u"10"}, {4294967295u, u"4294967295"}};
  for (const Num& n : nums) {
    BSTR b = nullptr;
    ASSERT_EQ(VarBstrFromUI4(n.value, LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &b), S_OK);
    EXPECT_EQ(std::u16string(b), n.text);
    EXPECT_EQ(SysStringLen(b), std::u16string(n.text).size());
    SysFreeString(b);
  }
  EXPECT_EQ(VarBstrFromUI4(1, 0, 0, nullptr), E_INVALIDARG);
  // The comparison is textual, not numeric: "5" comes before "5.7" because it is a prefix of it. A
  // null BSTR equals an empty one and sorts before any other text, and ignoring case also covers
  // letters outside ASCII.
  struct Cmp {
    const char16_t *a, *b;
    ULONG flags;
    HRESULT result;
  } cmps[] = {
      {u"5.7", u"5.7", NORM_IGNORECASE, VARCMP_EQ}, {u"Abc", u"aBC", NORM_IGNORECASE, VARCMP_EQ},
      {u"Abc", u"aBC", 0, VARCMP_LT},               {u"5", u"5.7", NORM_IGNORECASE, VARCMP_LT},
      {u"7", u"5.7", NORM_IGNORECASE, VARCMP_GT},   {u"", nullptr, NORM_IGNORECASE, VARCMP_EQ},
      {nullptr, u"x", NORM_IGNORECASE, VARCMP_LT},  {u"\u00c9", u"\u00e9", NORM_IGNORECASE, VARCMP_EQ},
  };
  for (const Cmp& c : cmps) {
    BSTR a = c.a ? SysAllocString(c.a) : nullptr, b = c.b ? SysAllocString(c.b) : nullptr;
    EXPECT_EQ(VarBstrCmp(a, b, LOCALE_SYSTEM_DEFAULT, c.flags), c.result);
    SysFreeString(a);
    SysFreeString(b);
  }
  // Whole lengths: an embedded terminator does not end the comparison.
  BSTR a = SysAllocStringLen(u"a\0b", 3), b = SysAllocStringLen(u"a\0c", 3);
  EXPECT_EQ(VarBstrCmp(a, b, 0, NORM_IGNORECASE), VARCMP_LT);
  SysFreeString(a);
  SysFreeString(b);
}

}  // namespace
