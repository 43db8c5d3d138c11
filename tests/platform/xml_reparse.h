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
#include "platform/msxml/domdocument.h"
#include "platform/text.h"
#include "tests/platform/xml_text.h"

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
