// The DOM document over libxml2 (loading, XPath selection with the selection
// namespaces, attribute lists, saving through its stream, refusals), the
// print-ticket provider and the memory stream.
#include <gtest/gtest.h>

#include <string>

#include "platform/comstream.h"
#include "platform/msxml/domdocument.h"
#include "platform/prntvpt.h"

namespace {

// The document binds the prefixes p and k, while the queries use psf for the same namespace as p.
// The root carries one ordinary attribute and two namespace declarations, which the attribute list
// test counts together.
const char kTicket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<p:PrintTicket version=\"1\" xmlns:p=\"http://schemas.microsoft.com/windows/2003/08/printing/"
    "printschemaframework\" xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\">"
    "<p:Feature name=\"k:JobPageOrder\"><p:Option name=\"k:Reverse\"/></p:Feature></p:PrintTicket>";

// Writing leaves the position at the end, so the stream is rewound before it is handed out;
// otherwise a reader would find nothing. The caller owns the returned reference.
IStream* MemoryStream(const std::string& text) {
  IStream* s = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG written = 0;
  EXPECT_EQ(s->Write(text.data(), ULONG(text.size()), &written), S_OK);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

// Reads from the current position to the end and leaves the stream there. The end shows as a
// successful read of zero bytes, not as S_FALSE, so S_OK is expected of the last read too.
std::string ReadAll(IStream* s) {
  std::string text;
  char chunk[7];  // small, so reads cross chunk edges
  for (;;) {
    ULONG got = 0;
    EXPECT_EQ(s->Read(chunk, sizeof chunk, &got), S_OK);
    if (!got) break;
    text.append(chunk, got);
  }
  return text;
}

// Gives each test one newly created, empty document of the newer class, released before COM is
// left.
class Dom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(KeshRegisterDomDocument(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(&doc_)),
              S_OK);
  }
  void TearDown() override {
    KeshRelease(doc_);
    CoUninitialize();
  }
  // The VARIANT only borrows the stream and takes no reference of its own. The one Release
  // balances MemoryStream; a VariantClear as well would release it twice.
  HRESULT Load(const std::string& text, VARIANT_BOOL* ok) {
    IStream* s = MemoryStream(text);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = s;
    HRESULT hr = doc_->load(v, ok);
    s->Release();
    return hr;
  }
  HRESULT Set(const char16_t* name, const char16_t* value) {
    BSTR n = SysAllocString(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    HRESULT hr = doc_->setProperty(n, v);
    VariantClear(&v);
    SysFreeString(n);
    return hr;
  }
  // Writes the name only when a node was found, so a caller that reuses its string must clear it
  // first to tell that nothing matched.
  HRESULT SelectName(const char16_t* query, std::u16string* name) {
    BSTR q = SysAllocString(query);
    IXMLDOMNode* node = nullptr;
    HRESULT hr = doc_->selectSingleNode(q, &node);
    SysFreeString(q);
    if (node) {
      BSTR n = nullptr;
      node->get_nodeName(&n);
      *name = n;
      SysFreeString(n);
      node->Release();
    }
    return hr;
  }
  IXMLDOMDocument2* doc_ = nullptr;
};

TEST_F(Dom, SelectsWithTheSelectionNamespacesAndListsAttributes) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(Load(kTicket, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(Set(u"SelectionLanguage", u"XPath"), S_OK);
  ASSERT_EQ(Set(u"SelectionNamespaces",
                u"xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework' "
                u"xmlns:x=\"urn:none\""),
            S_OK);
  // The query's prefix need not be the document's.
  std::u16string name;
  // Prefixes are matched by the namespace they stand for, and the name that comes back keeps the
  // document's own prefix: psf:PrintTicket finds p:PrintTicket.
  EXPECT_EQ(SelectName(u"//psf:PrintTicket", &name), S_OK);
  EXPECT_EQ(name, u"p:PrintTicket");
  EXPECT_EQ(SelectName(u"//psf:Feature/psf:Option/@name", &name), S_OK);
  EXPECT_EQ(name, u"name");
  name.clear();
  // The prefix x is declared but bound to another namespace, so the query is valid and simply
  // finds nothing: S_FALSE. The broken query and the one that yields a number give E_FAIL instead.
  EXPECT_EQ(SelectName(u"//x:PrintTicket", &name), S_FALSE);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(SelectName(u"//psf:[", &name), E_FAIL);
  EXPECT_EQ(SelectName(u"count(//psf:Feature)", &name), E_FAIL);

  BSTR q = SysAllocString(u"/psf:PrintTicket");
  IXMLDOMNode* root = nullptr;
  ASSERT_EQ(doc_->selectSingleNode(q, &root), S_OK);
  SysFreeString(q);
  IXMLDOMNamedNodeMap* attributes = nullptr;
  ASSERT_EQ(root->get_attributes(&attributes), S_OK);
  long count = 0;
  ASSERT_EQ(attributes->get_length(&count), S_OK);
  ASSERT_EQ(count, 3);
  // The list puts the namespace declarations first and the ordinary attributes after them,
  // although version comes first in the text. The expected values below follow the same order.
  const char16_t* names[] = {u"xmlns:p", u"xmlns:k", u"version"};
  const char16_t* values[] = {u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework",
                              u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords", u"1"};
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* a = nullptr;
    ASSERT_EQ(attributes->get_item(i, &a), S_OK);
    BSTR n = nullptr;
    VARIANT v;
    ASSERT_EQ(a->get_nodeName(&n), S_OK);
    ASSERT_EQ(a->get_nodeValue(&v), S_OK);
    EXPECT_EQ(std::u16string(n), names[i]);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(v.bstrVal), values[i]);
    SysFreeString(n);
    VariantClear(&v);
    a->Release();
  }
  IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(attributes->get_item(3, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  attributes->Release();
  // The node outlives a reload of its document.
  ASSERT_EQ(Load("<a/>", &ok), S_OK);
  VARIANT v;
  // An element has no node value, so the call succeeds with VT_NULL, whereas the attributes above
  // returned strings.
  ASSERT_EQ(root->get_nodeValue(&v), S_OK);
  EXPECT_EQ(v.vt, VT_NULL);
  root->Release();
}

// The newer class refuses XSLPattern, which the older one accepts. The namespace list must be made
// of xmlns:prefix='uri' items: a missing value, an unclosed quote or another word before the colon
// each refuse the call, as does an unknown property name.
TEST_F(Dom, PropertiesRefuseWhatTheyDoNotKnow) {
  EXPECT_EQ(Set(u"SelectionLanguage", u"XSLPattern"), E_INVALIDARG);
  EXPECT_EQ(Set(u"SelectionNamespaces", u"xmlns:a"), E_INVALIDARG);
  EXPECT_EQ(Set(u"SelectionNamespaces", u"xmlns:a='unterminated"), E_INVALIDARG);
  EXPECT_EQ(Set(u"SelectionNamespaces", u"prefix:a='u'"), E_INVALIDARG);
  EXPECT_EQ(Set(u"ServerHTTPRequest", u"true"), E_INVALIDARG);
}

TEST_F(Dom, StreamSavesTheDocumentForAnotherToLoad) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(Load(kTicket, &ok), S_OK);
  IStream* saved = nullptr;
  ASSERT_EQ(doc_->QueryInterface(IID_IStream, reinterpret_cast<void**>(&saved)), S_OK);
  std::string text = ReadAll(saved);
  EXPECT_NE(text.find("<p:Option name=\"k:Reverse\"/>"), std::string::npos) << text;
  STATSTG stat;
  ASSERT_EQ(saved->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The reported size must equal the number of bytes just read, which also shows that ReadAll
  // reached the end.
  EXPECT_EQ(stat.cbSize.QuadPart, text.size());

  IXMLDOMDocument2* copy = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&copy)),
            S_OK);
  LARGE_INTEGER zero{};
  // ReadAll left the position at the end, and load would have nothing to parse without this
  // rewind.
  ASSERT_EQ(saved->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // Borrowed again, without a reference of its own: saved is released once, at the end of the
  // test.
  v.punkVal = saved;
  ASSERT_EQ(copy->load(v, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  IStream* again = nullptr;
  ASSERT_EQ(copy->QueryInterface(IID_IStream, reinterpret_cast<void**>(&again)), S_OK);
  // Saving, loading and saving again must give the same bytes, so nothing is lost or added on the
  // way.
  EXPECT_EQ(ReadAll(again), text);
  again->Release();
  copy->Release();
  saved->Release();
}

// Every row fails to load, and the document is left empty.
TEST_F(Dom, RefusesWhatIsNotAPlainWellFormedDocument) {
  // 100,000 opening tags of three bytes each, 300,000 bytes in all, with no closing tag.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "<a>";
    return s;
  }();
  // The label is printed when a row fails, since the text alone may be empty or huge. The external
  // DTD row uses no entity and its element is well formed, so it shows that the declaration by
  // itself is enough for a refusal.
  struct Row {
    const char* what;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"not well formed", "<a><b></a>"},
      {"no markup", "just text"},
      {"internal DTD", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
      {"external entity",
       "<!DOCTYPE a [<!ENTITY s SYSTEM \"tests/filters/ticket/fixtures/secret.txt\">]><a>&s;</a>"},
      {"external DTD", "<!DOCTYPE a SYSTEM \"tests/filters/ticket/fixtures/secret.txt\"><a/>"},
      {"undeclared entity", "<a>&s;</a>"},
      {"100,000 levels deep", deep},
  };
  // One document serves all rows, and ok is set to true each time so that a false must come from
  // that load. The selection and the saved stream then both confirm that no content remained.
  for (const Row& row : rows) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(Load(row.text, &ok), S_FALSE) << row.what;
    EXPECT_EQ(ok, VARIANT_FALSE) << row.what;
    std::u16string name;
    EXPECT_EQ(SelectName(u"/*", &name), S_FALSE) << row.what;
    IStream* saved = nullptr;
    ASSERT_EQ(doc_->QueryInterface(IID_IStream, reinterpret_cast<void**>(&saved)), S_OK);
    EXPECT_EQ(ReadAll(saved), "") << row.what;
    saved->Release();
  }
  // Sources other than a stream: a path or URL is never fetched.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"tests/filters/ticket/fixtures/job.xml");
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A source of the wrong kind is an invalid argument, unlike the rows above, where the stream was
  // accepted and its content was not.
  EXPECT_EQ(doc_->load(v, &ok), E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  VariantClear(&v);
}

TEST(PrintTicketProvider, OpensClosesAndDoesNotMerge) {
  HPTPROVIDER p = nullptr;
  // The tests compare with this starting count instead of zero, so providers opened elsewhere do
  // not disturb them.
  LONG before = KeshOpenPrintTicketProviders();
  EXPECT_EQ(PTOpenProvider(u"", 1, &p), E_INVALIDARG);
  EXPECT_EQ(PTOpenProvider(nullptr, 1, &p), E_INVALIDARG);
  EXPECT_EQ(PTOpenProvider(u"Kesh C5000", 2, &p), E_INVALIDARG);
  EXPECT_EQ(PTOpenProvider(u"Kesh C5000", 1, nullptr), E_POINTER);
  ASSERT_EQ(PTOpenProvider(u"Kesh C5000", 1, &p), S_OK);
  ASSERT_NE(p, nullptr);
  // Exactly one more than before: the four refused calls above must not have left a provider open.
  EXPECT_EQ(KeshOpenPrintTicketProviders(), before + 1);
  IStream* s = MemoryStream("<a/>");
  // With an open provider the merge reports that it is not implemented; after the close the same
  // call gives E_HANDLE, so the handle is checked first.
  EXPECT_EQ(PTMergeAndValidatePrintTicket(p, s, s, kPTJobScope, s, nullptr), E_NOTIMPL);
  EXPECT_EQ(PTCloseProvider(p), S_OK);
  EXPECT_EQ(PTCloseProvider(p), E_HANDLE);
  EXPECT_EQ(PTMergeAndValidatePrintTicket(p, s, s, kPTJobScope, s, nullptr), E_HANDLE);
  EXPECT_EQ(KeshOpenPrintTicketProviders(), before);
  s->Release();
}

TEST(MemoryStream, WritesSeeksReadsAndStats) {
  IStream* s = MemoryStream("hello");
  LARGE_INTEGER move{};
  // Three bytes past the end of the five-byte text. The write at 8 makes the size 9, with offsets
  // 5 to 7 as the gap.
  move.QuadPart = 8;
  ULARGE_INTEGER at{};
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("!", 1, &n), S_OK);  // past the end: the gap reads as zeros
  move.QuadPart = 0;
  s->Seek(move, STREAM_SEEK_SET, nullptr);
  // The length is given explicitly because the string would otherwise end at the first zero byte.
  EXPECT_EQ(ReadAll(s), std::string("hello\0\0\0!", 9));
  move.QuadPart = -1;
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  STATSTG stat;
  ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 9u);
  // STATFLAG_DEFAULT asks for a name too, but a memory stream has none, so there is nothing for
  // the caller to free.
  EXPECT_EQ(stat.pwcsName, nullptr);
  s->Release();
  IStream* none = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, &none), E_INVALIDARG);
}

}  // namespace
