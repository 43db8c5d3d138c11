// keshturn's filter framework: the pipeline-filter base, the XPS-part filter
// base with its part loop, the per-scope ticket holder over the print-ticket
// provider, the XPath query object over a ticket, stream adapters, a string
// class and the framework's exception.
//
// Helpers throw CXDException; every handler and entry point catches it and
// answers its HRESULT, so nothing is thrown across a COM call.
#pragma once

#include <cstdarg>

#include "platform/msxml/domdocument.h"
#include "platform/pipeline.h"
#include "platform/prntvpt.h"

class CPropertyMan;

namespace keshturn {

class CXDException {
 public:
  explicit CXDException(HRESULT hr) : m_hr(hr) {}
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// Throws CXDException(hr) when hr is a failure; answers hr otherwise.
HRESULT xdCheck(HRESULT hr);

// ---- CWString ----

// A growable UTF-16 string on the process heap: a 32-bit capacity (in
// characters) in front of the characters. The first allocation takes 128
// characters or the smallest doubling of 128 that fits; later growth doubles.
class CWString {
 public:
  CWString() = default;
  explicit CWString(LPCWSTR text) { Assign(text); }
  CWString(const CWString& other);
  CWString& operator=(const CWString& other);
  ~CWString();

  void Assign(LPCWSTR text);
  void Append(LPCWSTR text);
  void Append(LPCWSTR text, size_t chars);
  // printf-style: %s (wide text), %c, %d, %i, %u, %x, %X, %%; anything else is
  // E_INVALIDARG.
  void Format(LPCWSTR format, ...);
  void FormatV(LPCWSTR format, va_list args);
  // Removes `count` characters from `at` (E_INVALIDARG outside the text).
  void Remove(size_t at, size_t count);
  // The index of `what` at or after `from`, or -1.
  long Find(LPCWSTR what, size_t from = 0) const;
  // Ordinal UTF-16 comparison: <0, 0, >0. Null is E_FAIL.
  int Compare(LPCWSTR other) const;
  size_t Length() const;
  // Copies with the terminator into target (E_INVALIDARG for a null target,
  // STRSAFE_E_INSUFFICIENT_BUFFER when it does not fit).
  void CopyTo(LPWSTR target, size_t targetChars) const;
  // Into the ANSI code page, terminated (E_FAIL when short or not convertible).
  void ToAnsi(LPSTR target, size_t targetBytes) const;
  // E_PENDING for a string that has no buffer yet.
  size_t Capacity() const;
  LPCWSTR Buffer() const;
  // The text, or "" for a string without buffer.
  LPCWSTR c_str() const;
  bool HasBuffer() const { return m_text != nullptr; }

 private:
  void Reserve(size_t chars);
  WCHAR* m_text = nullptr;  // points just after the capacity word
};

// ---- stream adapters ----

// An IStream over a pipeline read stream.
class CPrintReadIStream final : public IStream {
 public:
  explicit CPrintReadIStream(IPrintReadStream* stream);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** clone) override;

 private:
  ~CPrintReadIStream();
  LONG m_refs = 1;
  IPrintReadStream* m_stream;
  FILETIME m_modified{}, m_created{}, m_accessed{};
  ULONGLONG m_size = 0;
};

// An ISequentialStream over a pipeline read stream.
class CPrintReadSequentialStream final : public ISequentialStream {
 public:
  explicit CPrintReadSequentialStream(IPrintReadStream* stream);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;

 private:
  ~CPrintReadSequentialStream();
  LONG m_refs = 1;
  IPrintReadStream* m_stream;
};

// ---- tickets ----

// Scope numbers of the print-ticket API.
enum : int { XD_SCOPE_PAGE = 0, XD_SCOPE_DOCUMENT = 1, XD_SCOPE_JOB = 2 };

// The per-user ticket and the job, document and page tickets made from it.
class CTicketMerger {
 public:
  CTicketMerger() = default;
  ~CTicketMerger();
  CTicketMerger(const CTicketMerger&) = delete;
  CTicketMerger& operator=(const CTicketMerger&) = delete;

  HRESULT OpenProvider(IPrintReadStream* stream, LPCWSTR printerName);
  void CloseProvider();
  // The scope's ticket (AddRef'd).
  HRESULT GetTicket(int scope, IXMLDOMDocument2** ticket);
  HRESULT MergeTicket(int scope, IXMLDOMDocument2* base, IXMLDOMDocument2* delta, IXMLDOMDocument2** result);
  HRESULT LoadPartTicket(int scope, IPartPrintTicket* ticket);
  HRESULT MergeSequenceTicket(IFixedDocumentSequence* sequence);
  HRESULT MergeDocumentTicket(IFixedDocument* document);

  // Helpers (throw CXDException).
  void LoadBaseTicket(IStream* stream);
  static IXMLDOMDocument2* LoadTicketStream(IStream* stream);
  static IXMLDOMDocument2* CopyTicket(IXMLDOMDocument2* source);
  void EnsureScope(int scope);
  void SetScopeTicket(int scope, IXMLDOMDocument2* ticket);
  void ResetScopes(int scope);
  bool IsOpen() const { return m_provider != nullptr; }

 private:
  IXMLDOMDocument2*& Slot(int scope);
  void DropTickets();
  IXMLDOMDocument2* m_base = nullptr;
  IXMLDOMDocument2* m_job = nullptr;
  IXMLDOMDocument2* m_document = nullptr;
  IXMLDOMDocument2* m_page = nullptr;
  HPTPROVIDER m_provider = nullptr;
};

inline constexpr WCHAR kFrameworkUri[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr WCHAR kKeywordsUri[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr WCHAR kSchemaUri[] = u"http://www.w3.org/2001/XMLSchema";
inline constexpr WCHAR kSchemaInstanceUri[] = u"http://www.w3.org/2001/XMLSchema-instance";

// XPath queries over one ticket. The constructor throws CXDException.
class CTicketQuery {
 public:
  explicit CTicketQuery(IXMLDOMDocument2* ticket);
  ~CTicketQuery();
  CTicketQuery(const CTicketQuery&) = delete;
  CTicketQuery& operator=(const CTicketQuery&) = delete;

  // The prefix (with its colon) the ticket's root declares for `uri`: S_OK, or
  // S_FALSE and an empty prefix when the root does not declare it. Throws.
  HRESULT FindPrefix(LPCWSTR uri, CWString& prefix);

  const CWString& FrameworkPrefix() const { return m_psf; }
  const CWString& KeywordsPrefix() const { return m_psk; }
  const CWString& SchemaPrefix() const { return m_xsd; }
  const CWString& SchemaInstancePrefix() const { return m_xsi; }
  const CWString& PrivatePrefix() const { return m_private; }
  CPropertyMan*& Store() { return m_store; }

 private:
  void SetNamespaces(LPCWSTR prefix);
  IXMLDOMDocument2* m_dom = nullptr;
  CWString m_root;
  CWString m_xsi, m_xsd, m_psf, m_psk;
  CWString m_private;
  CPropertyMan* m_store = nullptr;
};

// ---- the filter bases ----

class CPipelineFilter : public IPrintPipelineFilter {
 public:
  CPipelineFilter();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override = 0;
  virtual ~CPipelineFilter();

  void ReportFinished();
  void RequestShutdown(HRESULT code);
  bool IsFinished() const { return __atomic_load_n(&m_finished, __ATOMIC_ACQUIRE) != 0; }

 protected:
  LONG m_refs = 1;
  IID m_iid;
  IInterFilterCommunicator* m_communicator = nullptr;
  IPrintPipelineManagerControl* m_control = nullptr;
  IPrintPipelinePropertyBag* m_bag = nullptr;
  CTicketMerger m_merger;
  LONG m_finished = 0;
  // Set by ShutdownOperation, so that the filter's waits end at once.
  HANDLE m_stop = nullptr;
};

class CXpsPartFilter : public CPipelineFilter {
 public:
  HRESULT StartOperation() override;
  ~CXpsPartFilter() override;
  virtual HRESULT ProcessDiscardControl(IUnknown* part);
  virtual HRESULT ProcessFixedPage(IFixedPage* page);
  virtual HRESULT ProcessFixedDocument(IFixedDocument* document);
  virtual HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence);
  virtual HRESULT ProcessXpsDocument(IXpsDocument* document);
  virtual HRESULT Finish();
  virtual HRESULT InitializeReaderWriter();

  HRESULT StartJobTickets();

 protected:
  // Hands one part to its handler; answers the handler's result.
  HRESULT DispatchPart(IUnknown* part);
  IXpsDocumentProvider* m_reader = nullptr;
  IXpsDocumentConsumer* m_writer = nullptr;
};

}  // namespace keshturn
