// The SAX reader over libxml2, seen through recording handlers.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msxml/saxreader.h"
#include "platform/text.h"

namespace {

// The handler texts come with a length, so the end is taken from it and not from a terminator.
std::string U8(const WCHAR* text, int length) { return KeshUtf8FromWide(std::u16string_view(text, (size_t)length)); }

// Turns callbacks into lines of text in the order they arrive, so a test can compare a whole parse
// with a list. The reference count is a constant 1 because the object is a plain member of Reader:
// a Release must not delete it.
class Recorder final : public ISAXContentHandler, public ISAXErrorHandler {
 public:
  std::vector<std::string> events;
  HRESULT failAt = S_OK;  // a failure to answer at the first startElement
  HRESULT fatalCode = S_OK;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT putDocumentLocator(ISAXLocator* locator) override {
    events.push_back(locator ? "locator" : "no locator");
    return S_OK;
  }
  HRESULT startDocument() override {
    events.push_back("startDocument");
    return S_OK;
  }
  HRESULT endDocument() override {
    events.push_back("endDocument");
    return S_OK;
  }
  HRESULT startPrefixMapping(const WCHAR* p, int pl, const WCHAR* u, int ul) override {
    events.push_back("prefix " + U8(p, pl) + "=" + U8(u, ul));
    return S_OK;
  }
  // Not recorded, like ignorable white space and skipped entities, so expected lists say nothing
  // about these.
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR* ns, int nl, const WCHAR* local, int ll, const WCHAR* q, int ql,
                       ISAXAttributes* attributes) override {
    std::string e = "start {" + U8(ns, nl) + "}" + U8(local, ll) + " q=" + U8(q, ql);
    int count = 0;
    attributes->getLength(&count);
    for (int i = 0; i < count; ++i) {
      const WCHAR* name;
      const WCHAR* value;
      int nlen, vlen;
      attributes->getLocalName(i, &name, &nlen);
      attributes->getValue(i, &value, &vlen);
      e += " " + U8(name, nlen) + "=[" + U8(value, vlen) + "]";
    }
    const WCHAR* unused;
    int ulen;
    // Valid indexes run from 0 to count - 1. Asking for count must be refused, and any other
    // answer adds text to the event that makes the comparison in the test fail.
    if (attributes->getValue(count, &unused, &ulen) != E_INVALIDARG) e += " (index past the end answered)";
    events.push_back(e);
    // S_OK unless a test set failAt. A failure ends the parse, so a second element is not reached.
    return failAt;
  }
  HRESULT endElement(const WCHAR*, int, const WCHAR* local, int ll, const WCHAR* q, int ql) override {
    events.push_back("end " + U8(local, ll) + " q=" + U8(q, ql));
    return S_OK;
  }
  HRESULT characters(const WCHAR* c, int l) override {
    events.push_back("chars [" + U8(c, l) + "]");
    return S_OK;
  }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR* t, int tl, const WCHAR*, int) override {
    events.push_back("pi " + U8(t, tl));
    return S_OK;
  }
  HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
  HRESULT error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT fatalError(ISAXLocator*, const WCHAR* message, HRESULT code) override {
    events.push_back("fatal " + KeshUtf8FromWide(message));
    fatalCode = code;
    return S_OK;
  }
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
};

// Holds one reader with the recorder attached as both content and error handler. The destructor
// releases the reader before the recorder member goes away, so the handlers outlive that release.
struct Reader {
  ISAXXMLReader* reader = nullptr;
  Recorder recorder;
  Reader() {
    CoInitialize(nullptr);
    // Registration has to come before CoCreateInstance, which finds the class by its identifier.
    EXPECT_EQ(KeshRegisterSaxReader(), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, (void**)&reader), S_OK);
    reader->putContentHandler(&recorder);
    reader->putErrorHandler(&recorder);
  }
  ~Reader() {
    // The reader goes first, while COM is still initialised.
    reader->Release();
    CoUninitialize();
  }
  HRESULT Parse(const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    HRESULT hr = reader->parse(v);
    // The input string stays with the caller, so it is freed here whether or not the parse
    // succeeded.
    VariantClear(&v);
    return hr;
  }
};

}  // namespace

// Character data arrives in pieces: "t&lt;u" gives three events, "t", "<" and "u", while the
// attribute value "1&amp;2" comes as one text. The namespace declarations appear as prefix events
// and not among the attributes, the XML declaration yields no pi event, and b takes the default
// namespace urn:d.
TEST(SaxReader, EventsWithNamespaces) {
  Reader r;
  ASSERT_EQ(r.Parse(u"<?xml version=\"1.0\"?><?keep this?><p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" x=\"1&amp;2\" "
                    u"p:y=\"&#x41;\"><b>t&lt;u</b>\n</p:a>"),
            S_OK);
  std::vector<std::string> expected = {
      "locator",
      "startDocument",
      "pi keep",
      "prefix p=urn:p",
      "prefix =urn:d",
      "start {urn:p}a q=p:a x=[1&2] y=[A]",
      "start {urn:d}b q=b",
      "chars [t]",
      "chars [<]",
      "chars [u]",
      "end b q=b",
      "chars [\n]",
      "end a q=p:a",
      "endDocument",
  };
  EXPECT_EQ(r.recorder.events, expected);
}

TEST(SaxReader, FailuresEndTheParse) {
  {
    Reader r;
    HRESULT hr = r.Parse(u"<a><b></a>");
    EXPECT_TRUE(FAILED(hr));
    // The error handler and the caller of parse must see the same code. The fatal event is also
    // the last one, so no endDocument follows a broken text.
    EXPECT_EQ(hr, r.recorder.fatalCode);
    EXPECT_NE(r.recorder.events.back().find("fatal "), std::string::npos);
  }
  {
    // A handler's failure is the parse's result.
    Reader r;
    r.recorder.failAt = (HRESULT)0x80041234;
    EXPECT_EQ(r.Parse(u"<a><b/></a>"), (HRESULT)0x80041234);
    // Nothing follows the refused element: no start of b, no end event and no fatal event.
    EXPECT_EQ(r.recorder.events.back(), "start {}a q=a");
  }
  {
    Reader r;
    // The document type alone is enough for the refusal, which reaches both the caller and the
    // error handler.
    EXPECT_EQ(r.Parse(u"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"), XML_E_DTDPROHIBITED);
    EXPECT_EQ(r.recorder.fatalCode, XML_E_DTDPROHIBITED);
  }
  {
    Reader r;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    // Called on the reader directly because Parse can only pass a string.
    EXPECT_EQ(r.reader->parse(v), E_INVALIDARG);
    EXPECT_EQ(r.reader->parseURL(u"http://localhost/a.xml"), XML_E_URLNOTLOCAL);
    // Only failure is asked for here, not a particular code.
    EXPECT_TRUE(FAILED(r.reader->parseURL(u"/nonexistent/dir/a.xml")));
  }
}

TEST(SaxReader, WindowsPathsAreMapped) {
  char dir[] = "/tmp/kesh-sax-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/Model.xml";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<m/>", f);
  fclose(f);
  Reader r;
  // Differs from the file on disk in its last separator and in letter case, "\MODEL.XML" against
  // "/Model.xml".
  std::string windows = std::string(dir) + "\\MODEL.XML";
  EXPECT_EQ(r.reader->parseURL(KeshWideFromUtf8(windows).c_str()), S_OK);
  ASSERT_GE(r.recorder.events.size(), 3u);
  // Events 0 and 1 are the locator and startDocument, so the first element is at 2. The size check
  // above keeps this index in range.
  EXPECT_EQ(r.recorder.events[2], "start {}m q=m");
  // The file has to go first, as rmdir removes only empty folders.
  remove(file.c_str());
  rmdir(dir);
}
