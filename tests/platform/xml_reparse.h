// Tests of the DOM stand-in: a document loaded from text and read back through
// its stream, and an independent reading of the saved text: parsed afresh by
// libxml2 and queried with XPath over the test's own prefixes, so that names
// are compared by namespace URI and never by the prefixes the document uses.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/atl.h"
#include "platform/comstream.h"
#include "platform/msxml/domdocument.h"
#include "platform/text.h"

// A BSTR as UTF-8, "(null)" for none.
inline std::string Utf8(BSTR b) {
  return b ? KeshUtf8FromWide(std::u16string_view(b, SysStringLen(b))) : "(null)";
}

// Loads the text into the document; the load's result.
inline HRESULT LoadXmlText(IXMLDOMDocument2* doc, const std::string& text) {
  CComPtr<IStream> s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  s->Write(text.data(), ULONG(text.size()), &written);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = s;
  VARIANT_BOOL ok = VARIANT_FALSE;
  return doc->load(v, &ok);
}

// The document's saved text, read from the start of its stream.
inline std::string SavedXmlText(IXMLDOMDocument2* doc) {
  CComPtr<IStream> s;
  if (FAILED(doc->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s.p)))) return "(no stream)";
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string text;
  char chunk[256];
  for (ULONG got = 1; got;) {
    if (FAILED(s->Read(chunk, sizeof chunk, &got))) return "(read failed)";
    text.append(chunk, got);
  }
  return text;
}

class Reparsed {
 public:
  using Prefixes = std::vector<std::pair<std::string, std::u16string>>;
  Reparsed(const std::string& text, const Prefixes& prefixes) {
    doc_ = xmlReadMemory(text.data(), int(text.size()), "", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!doc_) return;
    xpath_ = xmlXPathNewContext(doc_);
    for (const auto& [prefix, uri] : prefixes)
      xmlXPathRegisterNs(xpath_, BAD_CAST prefix.c_str(), BAD_CAST KeshUtf8FromWide(uri).c_str());
  }
  Reparsed(const Reparsed&) = delete;
  Reparsed& operator=(const Reparsed&) = delete;
  ~Reparsed() {
    if (xpath_) xmlXPathFreeContext(xpath_);
    if (doc_) xmlFreeDoc(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  // The XPath expression's value as a string ("count(...)", "string(...)").
  std::string Eval(const std::string& expression) {
    if (!xpath_) return "(not parsed)";
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expression.c_str(), xpath_);
    if (!r) return "(error)";
    xmlChar* s = xmlXPathCastToString(r);
    std::string out = reinterpret_cast<const char*>(s);
    xmlFree(s);
    xmlXPathFreeObject(r);
    return out;
  }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr xpath_ = nullptr;
};
