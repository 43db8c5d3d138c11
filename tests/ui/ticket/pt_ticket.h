// Print-ticket documents for the conversion tests: a new DOM document loaded
// from text through a stream, as the print-ticket manager hands it over, and
// read back through the document's own IStream (tests/platform/xml_reparse.h).
#pragma once

#include <string>

#include "platform/atl.h"
#include "platform/com.h"
#include "platform/msxml/domdocument.h"
#include "tests/platform/xml_reparse.h"

namespace pt_ticket {

using Doc = CComPtr<IXMLDOMDocument2>;

// A new document holding the text; null when it is not well-formed XML.
inline Doc Load(const std::string& text) {
  KeshRegisterDomDocument();
  Doc doc;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                              reinterpret_cast<void**>(&doc.p))) ||
      LoadXmlText(doc, text) != S_OK)
    doc.Release();
  return doc;
}

// The document as UTF-8 XML, read through its IStream from the start.
inline std::string Save(IXMLDOMDocument2* doc) { return SavedXmlText(doc); }

}  // namespace pt_ticket
