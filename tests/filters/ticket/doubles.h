// Test doubles of the pipeline around one XPS filter: parts with tickets, a part
// provider fed from a list, a recording part consumer, a counting manager control,
// and a sink that keeps the debug output. Shared by the ticket and page-order tests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/diag.h"
#include "platform/pipeline.h"
#include "platform/pipelinehost.h"
#include "platform/unknown_impl.h"

namespace kt {

// Returned by Part::GetPrintTicket for a part that was built without a ticket.
constexpr HRESULT kNotFound = HRESULT(0x80070490);

class Ticket final : public KeshUnknown<IPartPrintTicket> {
 public:
  // The text sits behind a shared pointer so that each stream from GetStream can be given the same
  // bytes without depending on the lifetime of this object.
  explicit Ticket(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  HRESULT GetUri(BSTR* uri) override {
    *uri = SysAllocString(u"/ticket.xml");
    return S_OK;
  }
  HRESULT GetStream(IPrintReadStream** stream) override { return KeshCreateMemoryReadStream(text_, stream); }
  HRESULT GetPartCompression(EXpsCompressionOptions* c) override {
    *c = Compression_Normal;
    return S_OK;
  }
  HRESULT SetPartCompression(EXpsCompressionOptions) override { return S_OK; }

 protected:
  // Adds IPartBase to what the base class answers. It only sets the pointer and takes no reference
  // itself.
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid != KeshIidOf<IPartBase>()) return false;
    *object = static_cast<IPartBase*>(this);
    return true;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

enum class Kind { Xps, Sequence, Document, Page, Discard, Other };

// One part; it answers only the interface of its kind.
class Part final : public IXpsDocument,
                   public IFixedDocumentSequence,
                   public IFixedDocument,
                   public IFixedPage,
                   public IPartDiscardControl {
 public:
  // A null ticket and an empty one are different: null means that the part has none, while an
  // empty string gives a Ticket with no text. hasTicket_ keeps them apart.
  Part(Kind kind, std::string uri, const std::string* ticket = nullptr) : kind_(kind), uri_(std::move(uri)) {
    if (ticket) ticket_ = *ticket, hasTicket_ = true;
  }
  // Each of the five bases has its own IUnknown, so the casts decide which address goes out.
  // IUnknown is always the one inside IXpsDocument, whatever the kind; that keeps COM identity
  // intact, and partOf relies on it. A page also answers IPartBase, and Kind::Other answers
  // nothing but IUnknown.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown) *object = static_cast<IXpsDocument*>(this);
    else if (kind_ == Kind::Xps && riid == KeshIidOf<IXpsDocument>()) *object = static_cast<IXpsDocument*>(this);
    else if (kind_ == Kind::Sequence && riid == KeshIidOf<IFixedDocumentSequence>())
      *object = static_cast<IFixedDocumentSequence*>(this);
    else if (kind_ == Kind::Document && riid == KeshIidOf<IFixedDocument>())
      *object = static_cast<IFixedDocument*>(this);
    else if (kind_ == Kind::Page && (riid == KeshIidOf<IFixedPage>() || riid == KeshIidOf<IPartBase>()))
      *object = static_cast<IFixedPage*>(this);
    else if (kind_ == Kind::Discard && riid == KeshIidOf<IPartDiscardControl>())
      *object = static_cast<IPartDiscardControl*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++refs_); }
  ULONG Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return ULONG(n);
  }
  HRESULT GetUri(BSTR* uri) override {
    // Widens each char by itself, so the URIs given to a Part should be plain ASCII.
    std::u16string w(uri_.begin(), uri_.end());
    *uri = SysAllocString(w.c_str());
    return S_OK;
  }
  HRESULT GetStream(IPrintReadStream** stream) override {
    return KeshCreateMemoryReadStream(std::make_shared<const std::string>("<FixedPage/>"), stream);
  }
  HRESULT GetPartCompression(EXpsCompressionOptions* c) override {
    *c = compression_;
    return S_OK;
  }
  HRESULT SetPartCompression(EXpsCompressionOptions c) override {
    compression_ = c;
    return S_OK;
  }
  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override {
    *ticket = nullptr;
    if (!hasTicket_) return kNotFound;
    *ticket = new Ticket(ticket_);
    return S_OK;
  }
  // Accepts the ticket but does not keep it; GetPrintTicket goes on returning the text given to
  // the constructor.
  HRESULT SetPrintTicket(IPartPrintTicket*) override { return S_OK; }
  HRESULT GetThumbnail(IPartThumbnail** t) override {
    *t = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetThumbnail(IPartThumbnail*) override { return E_NOTIMPL; }
  HRESULT GetDiscardProperties(BSTR* sentinel, BSTR* discard) override {
    *sentinel = SysAllocString(u"/p");
    *discard = SysAllocString(u"/d");
    return S_OK;
  }
  Kind kind() const { return kind_; }
  const std::string& uri() const { return uri_; }

 private:
  ~Part() = default;
  Kind kind_;
  std::string uri_;
  std::string ticket_;
  bool hasTicket_ = false;
  EXpsCompressionOptions compression_ = Compression_Normal;
  // Starts at 1, so whoever creates the part owns a reference. The destructor is private, which
  // leaves Release as the way to destroy it.
  std::atomic<LONG> refs_{1};
};

// Valid only for the IUnknown that Part::QueryInterface returns or that Provider::parts stores,
// both of which lie in the IXpsDocument base. A pointer from another interface would be cast to a
// wrong address.
inline Part* partOf(IUnknown* p) { return static_cast<Part*>(static_cast<IXpsDocument*>(p)); }

// Hands out its parts in order, then the end of the stream. `beforePart(i)` runs
// before part i is handed out.
class Provider final : public KeshUnknown<IXpsDocumentProvider> {
 public:
  ~Provider() override {
    for (IUnknown* p : parts) p->Release();
  }
  HRESULT GetXpsPart(IUnknown** part) override {
    // Runs before the bounds check, so it is also called at the end of the stream: with three
    // parts the fourth call passes 3 and then returns null. A callback may add a part here, and
    // this same call hands it out.
    if (beforePart) beforePart(next);
    if (next >= parts.size()) {
      *part = nullptr;
      return S_OK;
    }
    *part = parts[next++];
    (*part)->AddRef();
    return S_OK;
  }
  void add(Kind kind, std::string uri, const std::string* ticket = nullptr) {
    // The vector keeps the reference from new until the destructor releases it. GetXpsPart adds
    // another one for the caller.
    parts.push_back(static_cast<IXpsDocument*>(new Part(kind, std::move(uri), ticket)));
  }
  std::vector<IUnknown*> parts;
  size_t next = 0;
  std::function<void(size_t)> beforePart;
};

// Records every call as "<call> <uri>[ c=<compression>]"; fails the kinds in `failing`.
class Consumer final : public KeshUnknown<IXpsDocumentConsumer> {
 public:
  ~Consumer() override { clear(); }
  void clear() {
    for (IUnknown* p : held) p->Release();
    held.clear();
  }
  HRESULT SendXpsUnknown(IUnknown* part) override { return record("unknown", part, failUnknown); }
  HRESULT SendXpsDocument(IXpsDocument* d) override { return record("xps", d, failOthers); }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* s) override { return record("sequence", s, failOthers); }
  HRESULT SendFixedDocument(IFixedDocument* d) override { return record("document", d, failOthers); }
  HRESULT SendFixedPage(IFixedPage* p) override {
    EXpsCompressionOptions c{};
    // Reads the compression at the moment of sending, so the log shows what the filter had set by
    // then.
    p->GetPartCompression(&c);
    return record("page", p, failOthers, " c=" + std::to_string(int(c)));
  }
  HRESULT CloseSender() override {
    log.push_back("close");
    return S_OK;
  }
  std::vector<std::string> log;
  std::vector<IUnknown*> held;
  bool failUnknown = false, failOthers = false;

 private:
  // The call is logged and the part kept even when the result is a failure, so a test can see what
  // was attempted. The reference from QueryInterface goes into held, which keeps the parts alive
  // until clear or the destructor.
  HRESULT record(const char* what, IUnknown* part, bool fail, std::string extra = "") {
    IUnknown* unknown = nullptr;
    part->QueryInterface(IID_IUnknown, (void**)&unknown);
    log.push_back(std::string(what) + " " + partOf(unknown)->uri() + extra);
    held.push_back(unknown);
    return fail ? E_FAIL : S_OK;
  }
};

class Control final : public KeshUnknown<IPrintPipelineManagerControl> {
 public:
  // Only counts the call and remembers the latest reason. Nothing is stopped, so the filter under
  // test runs on.
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo*) override {
    ++shutdowns;
    lastReason = reason;
    return S_OK;
  }
  HRESULT FilterFinished() override {
    ++finished;
    return S_OK;
  }
  int shutdowns = 0, finished = 0;
  HRESULT lastReason = S_OK;
};

// Keeps the diagnostic output while it lives.
class DiagCapture {
 public:
  DiagCapture() { previous_ = KeshDiagSetSink(&DiagCapture::sink, this, &previousContext_); }
  ~DiagCapture() { KeshDiagSetSink(previous_, previousContext_); }
  // Returns a copy made under the lock, so the caller can search it while more output arrives.
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool has(const std::string& s) { return text().find(s) != std::string::npos; }

 private:
  static void sink(void* context, const char* text) {
    auto* self = static_cast<DiagCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += text;
  }
  KeshDiagSink previous_ = nullptr;
  void* previousContext_ = nullptr;
  std::mutex mutex_;
  std::string text_;
};

// Reads a fixture file; empty when missing.
std::string readFile(const std::string& path);

}  // namespace kt
