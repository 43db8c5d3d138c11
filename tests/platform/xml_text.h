// DOM documents as text: loaded from text through a stream, as the
// print-ticket manager hands them over, and read back through the document's
// own IStream. Used by the DOM tests and the print-ticket benchmarks.
#pragma once

#include <string>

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
