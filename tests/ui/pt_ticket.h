// Print-ticket documents for the conversion tests: loaded from text through a
// stream, as the print-ticket manager hands them over, and read back through
// the document's own IStream.
#pragma once

#include <string>

#include "platform/atl.h"
#include "platform/com.h"
#include "platform/comstream.h"
#include "platform/memory.h"
#include "platform/msxml/domdocument.h"

namespace pt_ticket {

using Doc = CComPtr<IXMLDOMDocument2>;

// A new document holding the text; null when it is not well-formed XML.
inline Doc Load(const std::string& text) {
  KeshRegisterDomDocument();
  Doc doc;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                              reinterpret_cast<void**>(&doc))))
    return Doc();
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return Doc();
  ULONG written = 0;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(stream->Write(text.data(), ULONG(text.size()), &written)) ||
      FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) {
    stream->Release();
    return Doc();
  }
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = stream;
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = doc->load(source, &ok);
  stream->Release();
  if (hr != S_OK || ok != VARIANT_TRUE) doc.Release();
  return doc;
}

// The document as UTF-8 XML, read through its IStream from the start.
inline std::string Save(IXMLDOMDocument2* doc) {
  std::string text;
  CComPtr<IStream> stream;
  if (!doc || FAILED(doc->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) return text;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char chunk[4096];
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(chunk, sizeof chunk, &got)) || got == 0) break;
    text.append(chunk, got);
  }
  return text;
}

}  // namespace pt_ticket
