#include "platform/msxml/saxreader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/msxml/staticfactory.h"
#include "platform/text.h"

namespace {

std::u16string wide(const char* utf8, size_t length) {
  return KeshWideFromUtf8(std::string_view(utf8 ? utf8 : "", utf8 ? length : 0));
}
std::u16string wide(const xmlChar* utf8) {
  const char* s = reinterpret_cast<const char*>(utf8);
  return wide(s, s ? std::strlen(s) : 0);
}

// The attributes of one element: local name and value of each, decoded.
class Attributes final : public ISAXAttributes {
 public:
  struct Entry {
    std::u16string localName;
    std::u16string value;
  };
  std::vector<Entry> entries;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISAXAttributes) {
      *object = static_cast<ISAXAttributes*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the parser's stack for one event.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT getLength(int* length) override {
    if (!length) return E_POINTER;
    *length = (int)entries.size();
    return S_OK;
  }
  HRESULT getLocalName(int index, const WCHAR** name, int* length) override {
    if (!name || !length) return E_POINTER;
    if (index < 0 || (size_t)index >= entries.size()) return E_INVALIDARG;
    *name = entries[(size_t)index].localName.c_str();
    *length = (int)entries[(size_t)index].localName.size();
    return S_OK;
  }
  HRESULT getValue(int index, const WCHAR** value, int* length) override {
    if (!value || !length) return E_POINTER;
    if (index < 0 || (size_t)index >= entries.size()) return E_INVALIDARG;
    *value = entries[(size_t)index].value.c_str();
    *length = (int)entries[(size_t)index].value.size();
    return S_OK;
  }
};

class Reader;

class Locator final : public ISAXLocator {
 public:
  xmlParserCtxtPtr parser = nullptr;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISAXLocator) {
      *object = static_cast<ISAXLocator*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT getColumnNumber(int* column) override {
    if (!column) return E_POINTER;
    *column = parser ? xmlSAX2GetColumnNumber(parser) : 0;
    return S_OK;
  }
  HRESULT getLineNumber(int* line) override {
    if (!line) return E_POINTER;
    *line = parser ? xmlSAX2GetLineNumber(parser) : 0;
    return S_OK;
  }
};

// The state of one parse, handed to libxml2's callbacks.
struct ParseState {
  Reader* reader = nullptr;
  xmlParserCtxtPtr parser = nullptr;
  Locator locator;
  HRESULT result = S_OK;  // the first failure: a handler's, or a fatal error's
  bool stopped = false;
  std::vector<std::u16string> qnames;  // of the open elements
};

class Reader final : public ISAXXMLReader {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISAXXMLReader) {
      *object = static_cast<ISAXXMLReader*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return __atomic_add_fetch(&m_refs, 1, __ATOMIC_SEQ_CST); }
  ULONG Release() override {
    ULONG n = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_SEQ_CST);
    if (n == 0) delete this;
    return n;
  }

  HRESULT putContentHandler(ISAXContentHandler* handler) override { return replace(m_content, handler); }
  HRESULT putDTDHandler(ISAXDTDHandler* handler) override { return replace(m_dtd, handler); }
  HRESULT putErrorHandler(ISAXErrorHandler* handler) override { return replace(m_error, handler); }

  HRESULT parse(VARIANT input) override {
    if (input.vt != VT_BSTR) return E_INVALIDARG;
    std::string text = input.bstrVal ? KeshUtf8FromWide(std::u16string_view(input.bstrVal, SysStringLen(input.bstrVal)))
                                     : std::string();
    return run(text, true, nullptr);
  }

  HRESULT parseURL(const WCHAR* url) override {
    if (!url) return E_INVALIDARG;
    std::string path;
    if (!localPath(KeshUtf8FromWide(url), path)) return XML_E_URLNOTLOCAL;
    std::string bytes;
    if (!readFile(path, bytes)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return run(bytes, false, path.c_str());
  }

  ~Reader() {
    KeshRelease(m_content);
    KeshRelease(m_dtd);
    KeshRelease(m_error);
  }

  // Called from the callbacks.
  ISAXContentHandler* content() const { return m_content; }
  ISAXErrorHandler* errors() const { return m_error; }

 private:
  template <class T>
  static HRESULT replace(T*& slot, T* handler) {
    if (handler) handler->AddRef();
    KeshRelease(slot);
    slot = handler;
    return S_OK;
  }

  static bool localPath(const std::string& url, std::string& path) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += (char)std::tolower((unsigned char)c);
    if (lower.rfind("file:", 0) == 0) {
      std::string rest = url.substr(5);
      if (rest.rfind("///", 0) == 0) rest = rest.substr(2);
      else if (rest.rfind("//localhost/", 0) == 0) rest = rest.substr(11);
      else if (rest.rfind("//", 0) == 0) return false;  // a remote host
      path.clear();
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && std::isxdigit((unsigned char)rest[i + 1]) &&
            std::isxdigit((unsigned char)rest[i + 2])) {
          path += (char)std::stoi(rest.substr(i + 1, 2), nullptr, 16);
          i += 2;
        } else {
          path += rest[i];
        }
      }
    } else {
      // Any other scheme ("http:", "ftp:" ...) is refused; a one-letter scheme is
      // a drive letter.
      size_t colon = url.find(':');
      size_t slash = url.find_first_of("/\\");
      if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) return false;
      path = url;
    }
    if (path.empty()) return false;
    // Windows separators and letter case, as every platform file call maps them.
    path = KeshResolvePath(path);
    return true;
  }

  static bool readFile(const std::string& path, std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
  }

  HRESULT run(const std::string& text, bool ignoreDeclaredEncoding, const char* url);

  ULONG m_refs = 1;
  ISAXContentHandler* m_content = nullptr;
  ISAXDTDHandler* m_dtd = nullptr;
  ISAXErrorHandler* m_error = nullptr;
};

ParseState* stateOf(void* context) {
  return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void stop(ParseState* state, HRESULT hr) {
  if (SUCCEEDED(state->result)) state->result = hr;
  if (!state->stopped) {
    state->stopped = true;
    xmlStopParser(state->parser);
  }
}

// Reports a fatal error to the error handler and ends the parse with `hr`.
void fatal(ParseState* state, const std::u16string& message, HRESULT hr) {
  if (state->stopped) return;
  if (ISAXErrorHandler* errors = state->reader->errors()) errors->fatalError(&state->locator, message.c_str(), hr);
  stop(state, hr);
}

void onStartDocument(void* context) {
  ParseState* state = stateOf(context);
  if (ISAXContentHandler* h = state->reader->content()) {
    h->putDocumentLocator(&state->locator);
    HRESULT hr = h->startDocument();
    if (FAILED(hr)) stop(state, hr);
  }
}

void onEndDocument(void* context) {
  ParseState* state = stateOf(context);
  if (state->stopped) return;
  if (ISAXContentHandler* h = state->reader->content()) {
    HRESULT hr = h->endDocument();
    if (FAILED(hr)) stop(state, hr);
  }
}

void onStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int, const xmlChar** attributes) {
  ParseState* state = stateOf(context);
  if (state->stopped) return;
  ISAXContentHandler* h = state->reader->content();
  std::u16string local = wide(localname);
  std::u16string qname = prefix ? wide(prefix) + u":" + local : local;
  state->qnames.push_back(qname);
  if (!h) return;
  for (int i = 0; i < nbNamespaces && !state->stopped; ++i) {
    std::u16string p = wide(namespaces[2 * i]), u = wide(namespaces[2 * i + 1]);
    HRESULT hr = h->startPrefixMapping(p.c_str(), (int)p.size(), u.c_str(), (int)u.size());
    if (FAILED(hr)) stop(state, hr);
  }
  if (state->stopped) return;
  Attributes list;
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar* const* a = attributes + 5 * i;
    list.entries.push_back({wide(a[0]), wide(reinterpret_cast<const char*>(a[3]), (size_t)(a[4] - a[3]))});
  }
  std::u16string ns = wide(uri);
  HRESULT hr = h->startElement(ns.c_str(), (int)ns.size(), local.c_str(), (int)local.size(), qname.c_str(),
                               (int)qname.size(), &list);
  if (FAILED(hr)) stop(state, hr);
}

void onEndElement(void* context, const xmlChar* localname, const xmlChar*, const xmlChar* uri) {
  ParseState* state = stateOf(context);
  std::u16string qname;
  if (!state->qnames.empty()) {
    qname = std::move(state->qnames.back());
    state->qnames.pop_back();
  }
  if (state->stopped) return;
  if (ISAXContentHandler* h = state->reader->content()) {
    std::u16string local = wide(localname), ns = wide(uri);
    HRESULT hr =
        h->endElement(ns.c_str(), (int)ns.size(), local.c_str(), (int)local.size(), qname.c_str(), (int)qname.size());
    if (FAILED(hr)) stop(state, hr);
  }
}

void onCharacters(void* context, const xmlChar* chars, int length) {
  ParseState* state = stateOf(context);
  if (state->stopped) return;
  if (ISAXContentHandler* h = state->reader->content()) {
    std::u16string text = wide(reinterpret_cast<const char*>(chars), (size_t)length);
    HRESULT hr = h->characters(text.c_str(), (int)text.size());
    if (FAILED(hr)) stop(state, hr);
  }
}

void onProcessingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  ParseState* state = stateOf(context);
  if (state->stopped) return;
  if (ISAXContentHandler* h = state->reader->content()) {
    std::u16string t = wide(target), d = wide(data);
    HRESULT hr = h->processingInstruction(t.c_str(), (int)t.size(), d.c_str(), (int)d.size());
    if (FAILED(hr)) stop(state, hr);
  }
}

// Tickets and model files have no document type; refusing it keeps every
// entity (internal bombs, external files) out.
void onInternalSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  fatal(stateOf(context), u"document type declarations are not allowed", XML_E_DTDPROHIBITED);
}

xmlParserInputPtr onResolveEntity(void* context, const xmlChar*, const xmlChar*) {
  fatal(stateOf(context), u"external entities are not allowed", XML_E_DTDPROHIBITED);
  return nullptr;
}

xmlEntityPtr onGetEntity(void* context, const xmlChar* name) {
  // Only the predefined entities exist.
  xmlEntityPtr predefined = xmlGetPredefinedEntity(name);
  if (!predefined) fatal(stateOf(context), u"undeclared entity", XML_E_PARSEFAILED);
  return predefined;
}

void onStructuredError(void* context, xmlErrorPtr error) {
  if (!error || !context) return;
  ParseState* state = stateOf(context);
  std::string text = error->message ? error->message : "XML error";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  char where[64];
  std::snprintf(where, sizeof where, " (line %d, column %d)", error->line, error->int2);
  std::u16string message = KeshWideFromUtf8(text + where);
  ISAXErrorHandler* errors = state->reader->errors();
  if (error->level == XML_ERR_FATAL) {
    fatal(state, message, XML_E_PARSEFAILED);
  } else if (state->stopped) {
    return;
  } else if (error->level == XML_ERR_ERROR) {
    if (errors) errors->error(&state->locator, message.c_str(), XML_E_PARSEFAILED);
  } else if (errors) {
    errors->ignorableWarning(&state->locator, message.c_str(), XML_E_PARSEFAILED);
  }
}

HRESULT Reader::run(const std::string& text, bool ignoreDeclaredEncoding, const char* url) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startDocument = onStartDocument;
  sax.endDocument = onEndDocument;
  sax.startElementNs = onStartElement;
  sax.endElementNs = onEndElement;
  sax.characters = onCharacters;
  sax.ignorableWhitespace = onCharacters;
  sax.cdataBlock = onCharacters;
  sax.processingInstruction = onProcessingInstruction;
  sax.internalSubset = onInternalSubset;
  sax.resolveEntity = onResolveEntity;
  sax.getEntity = onGetEntity;
  sax.serror = onStructuredError;

  ParseState state;
  state.reader = this;
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, url);
  if (!parser) return E_OUTOFMEMORY;
  state.parser = parser;
  state.locator.parser = parser;
  parser->_private = &state;
  parser->userData = parser;
  int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOCDATA | XML_PARSE_NOXINCNODE;
  if (ignoreDeclaredEncoding) options |= XML_PARSE_IGNORE_ENC;
  xmlCtxtUseOptions(parser, options);
  if (ignoreDeclaredEncoding) xmlSwitchEncoding(parser, XML_CHAR_ENCODING_UTF8);

  // Feed in pieces so that a large document never needs a second copy.
  constexpr size_t kChunk = 1 << 16;
  size_t at = 0;
  do {
    size_t n = text.size() - at < kChunk ? text.size() - at : kChunk;
    bool last = at + n >= text.size();
    xmlParseChunk(parser, text.data() + at, (int)n, last ? 1 : 0);
    at += n;
    if (state.stopped) break;
  } while (at < text.size());
  if (!state.stopped && (!parser->wellFormed || text.empty())) {
    if (text.empty()) fatal(&state, u"the document is empty", XML_E_PARSEFAILED);
    else fatal(&state, u"the document is not well formed", XML_E_PARSEFAILED);
  }
  HRESULT result = state.result;
  xmlFreeParserCtxt(parser);
  return result;
}

KeshStaticClassFactory<Reader> gFactory;
std::once_flag gRegisterOnce;
HRESULT gRegisterResult = S_OK;
DWORD gCookie60 = 0;
DWORD gCookie = 0;

}  // namespace

IClassFactory* KeshSaxReaderFactory() { return &gFactory; }

HRESULT KeshRegisterSaxReader() {
  std::call_once(gRegisterOnce, [] {
    xmlInitParser();
    gRegisterResult = CoRegisterClassObject(CLSID_SAXXMLReader60, &gFactory, CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &gCookie60);
    if (SUCCEEDED(gRegisterResult))
      gRegisterResult =
          CoRegisterClassObject(CLSID_SAXXMLReader, &gFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &gCookie);
  });
  return gRegisterResult;
}

DWORD KeshSaxReaderCookie(REFCLSID clsid) {
  if (clsid == CLSID_SAXXMLReader60) return gCookie60;
  if (clsid == CLSID_SAXXMLReader) return gCookie;
  return 0;
}
