// Part wrappers and ticket reading.
#include <cstring>

#include "driver/psc.h"
#include "driver/utl.h"
#include "filters/ticket/pt.h"

// Reads the print tickets of the job's parts into a shared item store and sends the parts on to
// the writer. ParseTicket fetches a ticket, ParseOwnTicket sorts out a missing one, and
// ptReadTicketStream loads the text, converts it where needed and has it enumerated into the store
// under the part's scope. The store travels between parts through the property bag: a part picks
// up the published one or creates its own, then publishes it. SetPart must come before Send, which
// fails without a part.
#define UTL_MODULE "pt_doc"

namespace keshticket {

namespace {

constexpr ULONG kChunk = 128;
// The answer from GetPrintTicket that counts as a part without a ticket, not as a failure.
constexpr HRESULT kNotFound = HRESULT(0x80070490);

}  // namespace

bool ptGetPublishedStore(IPrintPipelinePropertyBag* bag, CPropertyMan** store) {
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  // On false *store is left untouched, so callers set it to null beforehand.
  if (!bag || FAILED(bag->GetProperty(PT_STORE_PROPERTY, &v))) return false;
  *store = ptStoreFromVariant(v);
  return true;
}

HRESULT ptPublishStore(IPrintPipelinePropertyBag* bag, CPropertyMan* store) {
  VARIANT v;
  ptStoreToVariant(store, &v);
  return bag->AddProperty(PT_STORE_PROPERTY, &v);
}

HRESULT ptUtf8ToAnsi(const char* text, size_t size, char** out, size_t* outSize) {
  *out = nullptr;
  if (!text || size == 0 || size > 0x7FFFFFFF) return E_FAIL;
  int wideCount = MultiByteToWideChar(CP_UTF8, 0, text, (int)size, nullptr, 0);
  if (wideCount <= 0) return E_FAIL;
  // The converted text need not end in a terminator, so the extra element, zeroed by GPTR,
  // supplies one, and the conversion to ANSI takes wideCount + 1 characters to include it. For the
  // three bytes "abc", wideCount is 3 and bytes is 4.
  WCHAR* wide = static_cast<WCHAR*>(GlobalAlloc(GPTR, ((size_t)wideCount + 1) * sizeof(WCHAR)));
  if (!wide) return E_FAIL;
  MultiByteToWideChar(CP_UTF8, 0, text, (int)size, wide, wideCount);
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, wideCount + 1, nullptr, 0, nullptr, nullptr);
  char* ansi = bytes > 0 ? static_cast<char*>(GlobalAlloc(GPTR, (size_t)bytes + 1)) : nullptr;
  if (!ansi) {
    GlobalFree(wide);
    return E_FAIL;
  }
  WideCharToMultiByte(CP_ACP, 0, wide, wideCount + 1, ansi, bytes, nullptr, nullptr);
  GlobalFree(wide);
  *out = ansi;
  *outSize = (size_t)bytes;
  return S_OK;
}

CPtPart::~CPtPart() {
  if (m_part) m_part->Release();
}

// The wrapper holds its own reference to the part until the next SetPart or its destructor.
HRESULT CPtPart::SetPart(IUnknown* part) {
  if (m_part) m_part->Release();
  m_part = part;
  if (m_part) m_part->AddRef();
  return S_OK;
}

HRESULT CPtPart::ReadTicket(IPartPrintTicket* ticket, IPrintPipelinePropertyBag* bag) {
  IPrintReadStream* stream = nullptr;
  HRESULT hr = ticket->GetStream(&stream);
  if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
  hr = ptReadTicketStream(stream, bag);
  stream->Release();
  return hr;
}

// Goes through the stream twice, once to measure it and once to fill a single buffer, so the
// stream must be able to seek back to its start. A stream with no text ends in E_FAIL.
HRESULT CPtPart::ptReadTicketStream(IPrintReadStream* stream, IPrintPipelinePropertyBag* bag) {
  if (!stream || !bag) return E_POINTER;
  char chunk[kChunk];
  size_t total = 0;
  for (;;) {
    ULONG read = 0;
    BOOL eof = FALSE;
    if (FAILED(stream->ReadBytes(chunk, kChunk, &read, &eof)) || read == 0) break;
    total += read;
    if (eof) break;
  }
  // The spare bytes are zeroed, so the text stays terminated. With total 300 the capacity is 308,
  // and the check below accepts at most 307 bytes, which leaves at least one zero.
  size_t capacity = total + 8;
  char* text = static_cast<char*>(GlobalAlloc(GPTR, capacity));
  if (!text) {
    UTL_ERR("failed memory allocation.\n");
    return E_FAIL;
  }
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  size_t got = 0;
  for (;;) {
    ULONG read = 0;
    BOOL eof = FALSE;
    if (FAILED(stream->ReadBytes(chunk, kChunk, &read, &eof)) || read == 0) break;
    // The stream may have grown since it was measured: never past the buffer.
    if (got + read >= capacity) {
      UTL_ERR("Buffer overrun has happened ! \n");
      GlobalFree(text);
      return E_FAIL;
    }
    std::memcpy(text + got, chunk, read);
    got += read;
    if (eof) break;
  }
  size_t length = got;
  int tests = IS_TEXT_UNICODE_STATISTICS;
  // Text that does not pass the UTF-16 statistics test is taken as UTF-8 and replaced by its ANSI
  // form, whose length includes the terminator. Text that passes keeps its bytes.
  if (!IsTextUnicode(text, (int)length, &tests)) {
    char* ansi = nullptr;
    size_t ansiSize = 0;
    HRESULT hr = ptUtf8ToAnsi(text, length, &ansi, &ansiSize);
    GlobalFree(text);
    if (FAILED(hr)) return E_FAIL;
    text = ansi;
    length = ansiSize;
  }
  // Skips whatever stands before the first tag, such as a byte order mark. With length 10 and the
  // tag at offset 3, remaining is 7.
  const char* start = static_cast<const char*>(std::memchr(text, '<', length));
  if (!start) {
    GlobalFree(text);
    return E_FAIL;
  }
  size_t remaining = length - size_t(start - text);

  CPropertyMan* published = nullptr;
  // An empty property (published when the filter stops) must not replace a
  // store this part already holds: that store would be lost.
  if (ptGetPublishedStore(bag, &published) && (published || !m_store))
    m_store = published;
  else if (!m_store)
    m_store = ptCreateStore();

  HRESULT hr = S_OK;
  if (m_store) {
    if (FAILED(ptEnumPrintTicket(m_scope, start, remaining, m_store))) {
      UTL_ERR(" failed to enumrate print ticket.\n");
      hr = E_FAIL;
    }
    // Runs after a failed enumeration too, so the store stays reachable through the bag. A user
    // ticket's store is held back here; CPtSequencePart::ParseTicket publishes it once the
    // sequence's own ticket has had its turn.
    if (m_scope != PT_SCOPE_USER) ptPublishStore(bag, m_store);
  } else {
    UTL_ERR(" failed to create instance.\n");
    hr = E_FAIL;
  }
  GlobalFree(text);
  return hr;
}

// Takes over the caller's reference to the ticket and releases it after reading. Success with a
// null ticket counts as no ticket and gives S_OK; other failures in got are passed back.
HRESULT CPtPart::ParseOwnTicket(IPrintPipelinePropertyBag* bag, IPartPrintTicket* ticket, HRESULT got) {
  if (got == kNotFound) return S_OK;
  if (FAILED(got) || !ticket) return FAILED(got) ? got : S_OK;
  HRESULT hr = ReadTicket(ticket, bag);
  ticket->Release();
  return hr;
}

// ---- per kind ----

#define KT_CHECK(a, b)                             \
  if (!(a) || !(b)) {                              \
    UTL_ERR("invalid pointer [%p][%p]\n", a, b); \
    return E_FAIL;                                 \
  }

// A plain cast without QueryInterface: SetPart must have been given a pointer of the very
// interface the wrapper casts to.
template <class I>
static I* as(IUnknown* part) {
  return static_cast<I*>(part);
}

HRESULT CPtXpsDocumentPart::Send(IXpsDocumentConsumer* writer) {
  KT_CHECK(m_part, writer);
  return writer->SendXpsDocument(as<IXpsDocument>(m_part));
}

HRESULT CPtSequencePart::ptMergeUserTicket(IPrintPipelinePropertyBag* bag) {
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  HRESULT hr = bag->GetProperty(u"PerUserPrintTicket", &v);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_UNKNOWN || !v.punkVal) {
    VariantClear(&v);
    return E_NOINTERFACE;
  }
  IPrintReadStreamFactory* factory = nullptr;
  hr = v.punkVal->QueryInterface(KeshIidOf<IPrintReadStreamFactory>(), (void**)&factory);
  if (SUCCEEDED(hr) && factory) {
    IPrintReadStream* stream = nullptr;
    hr = factory->GetStream(&stream);
    if (SUCCEEDED(hr) && stream) {
      // ptReadTicketStream takes its scope from m_scope, so the switch files these items under the
      // user scope and keeps it from publishing. The job scope must be back before the sequence's
      // own ticket is read.
      m_scope = PT_SCOPE_USER;
      hr = ptReadTicketStream(stream, bag);
      m_scope = PT_SCOPE_JOB;
      stream->Release();
    }
    factory->Release();
  }
  VariantClear(&v);
  return hr;
}

HRESULT CPtSequencePart::ParseTicket(IPrintPipelinePropertyBag* bag) {
  KT_CHECK(m_part, bag);
  // The result is not used, so a job without a user ticket still has its sequence ticket read. A
  // store created here stays in m_store, and the next read goes on filling it unless the bag
  // already holds another.
  ptMergeUserTicket(bag);
  IPartPrintTicket* ticket = nullptr;
  HRESULT hr = as<IFixedDocumentSequence>(m_part)->GetPrintTicket(&ticket);
  // Without a sequence ticket no further read takes place for this part, so the user ticket's
  // store has to be published here.
  if (hr == kNotFound) return ptPublishStore(bag, m_store), S_OK;
  hr = ParseOwnTicket(bag, ticket, hr);
  // When the sequence's own ticket could not be read, the user ticket's store
  // still goes to the pipeline: its last filter owns and frees it.
  CPropertyMan* published = nullptr;
  // Comparing the pointers avoids a second publish when ptReadTicketStream has already put this
  // store in the bag.
  if (m_store && (!ptGetPublishedStore(bag, &published) || published != m_store)) ptPublishStore(bag, m_store);
  return hr;
}

HRESULT CPtSequencePart::Send(IXpsDocumentConsumer* writer) {
  KT_CHECK(m_part, writer);
  return writer->SendFixedDocumentSequence(as<IFixedDocumentSequence>(m_part));
}

HRESULT CPtDocumentPart::ParseTicket(IPrintPipelinePropertyBag* bag) {
  KT_CHECK(m_part, bag);
  IPartPrintTicket* ticket = nullptr;
  HRESULT hr = as<IFixedDocument>(m_part)->GetPrintTicket(&ticket);
  return ParseOwnTicket(bag, ticket, hr);
}

HRESULT CPtDocumentPart::Send(IXpsDocumentConsumer* writer) {
  KT_CHECK(m_part, writer);
  return writer->SendFixedDocument(as<IFixedDocument>(m_part));
}

HRESULT CPtPagePart::ParseTicket(IPrintPipelinePropertyBag* bag) {
  KT_CHECK(m_part, bag);
  IPartPrintTicket* ticket = nullptr;
  HRESULT hr = as<IFixedPage>(m_part)->GetPrintTicket(&ticket);
  return ParseOwnTicket(bag, ticket, hr);
}

HRESULT CPtPagePart::Send(IXpsDocumentConsumer* writer) {
  KT_CHECK(m_part, writer);
  IFixedPage* page = as<IFixedPage>(m_part);
  // Set before the page is handed to the writer; the result is not checked, so the page is sent
  // either way.
  page->SetPartCompression(Compression_Small);
  return writer->SendFixedPage(page);
}

}  // namespace keshticket
