// Stream pass-through filter shaped like the output filter: it hooks the render
// stand-in's events in InitializeFilter (and publishes a value there), publishes
// its property in StartOperation, drains its input, and writes the events, the
// render summary, the job's document name and the per-user ticket to the job file.
// Settings: KESH_PASSOUTPUT_VALUE (default 42), KESH_PASSOUTPUT_DELAY_MS (wait before
// publishing), KESH_PASSOUTPUT_NO_PUBLISH=1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/tools/passthrough.h"

// Gathers event callbacks from one thread while another drains the input stream, then writes a
// single text job once the input has ended. InitializeFilter obtains the interfaces and hooks the
// events, StartOperation uses them, and FinalRelease gives them back. The log is what the two
// threads share, and the object's lock guards it. Settings are read from the environment at each
// call: an unset or empty variable gives the fallback, and numbers may be decimal, 0x hexadecimal
// or octal with a leading 0.
long TestSetting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

namespace {

// The multi-threaded base keeps the reference count correct across threads and supplies the Lock
// and Unlock used around the log.
class PassOutput : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<PassOutput, &kPassOutputClass>,
                   public IPrintPipelineFilter {
 public:
  BEGIN_COM_MAP(PassOutput)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  END_COM_MAP()

  // Events arrive on the render stand-in's thread.
  struct Sink final : KeshForwardingSink<ITestRenderEvents, PassOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    // Log answers S_OK, so these handlers report success to whoever raises the event.
    HRESULT OnJobStart(const char* d) override { return owner_->Log(std::string("OnJobStart ") + d); }
    HRESULT OnDocumentStart(const char* d) override { return owner_->Log(std::string("OnDocumentStart ") + d); }
    HRESULT OnPageStart(const char* d) override { return owner_->Log(std::string("OnPageStart ") + d); }
    HRESULT OnBand(const char* d) override { return owner_->Log(std::string("OnBand ") + d); }
    HRESULT OnPageEnd(HRESULT r) override { return owner_->Log("OnPageEnd " + Hex(r)); }
    HRESULT OnDocumentEnd(HRESULT r) override { return owner_->Log("OnDocumentEnd " + Hex(r)); }
    HRESULT OnJobEnd(HRESULT r) override { return owner_->Log("OnJobEnd " + Hex(r)); }
    // The cast to unsigned prints negative codes as eight digits: S_OK gives 0x00000000, E_FAIL
    // 0x80004005. Ten characters and the terminator fit into 16.
    static std::string Hex(HRESULT r) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%08X", unsigned(r));
      return b;
    }
  };

  // Runs when the last reference is gone. The hooks are undone first, while core_ is still held,
  // and only then are the interfaces released.
  void FinalRelease() {
    hooks_.Unhook(nullptr);
    KeshRelease(core_);
    KeshRelease(reader_);
    KeshRelease(writer_);
    KeshRelease(bag_);
    KeshRelease(control_);
  }

  HRESULT InitializeFilter(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override {
    HRESULT hr = TestFilterConnect(comm, bag, control, IID_IPrintReadStream, &reader_, IID_IPrintWriteStream, &writer_, &bag_, &control_);
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    // The render object is optional: without a usable one the filter still runs, just with no
    // events in its log.
    if (SUCCEEDED(bag_->GetProperty(KESH_TEST_RENDER_CORE, &v)) && v.vt == VT_UNKNOWN && v.punkVal) {
      core_ = v.punkVal;  // the variant's reference is kept
      hooks_.Hook(core_, IID_ITestRenderEvents, &sink_);
      hooks_.Hook(core_, IID_ITestRenderEvents, &sink_);  // a second hook connects nothing more
    } else {
      VariantClear(&v);
    }
    VARIANT init;
    VariantInit(&init);
    init.vt = VT_UI4;
    // Clears the whole 64-bit field first, because ulVal covers only half of it and a reader of
    // ullVal would otherwise see leftover bits.
    init.ullVal = 0;
    init.ulVal = 7;
    return bag_->AddProperty(KESH_TEST_OUTPUT_INIT, &init);
  }

  // Leaves a trace and nothing more; the loop in StartOperation ends by what ReadBytes returns,
  // not by a flag set here.
  HRESULT ShutdownOperation() override {
    OutputDebugStringA("passoutput: ShutdownOperation\n");
    return S_OK;
  }

  HRESULT StartOperation() override {
    long delay = TestSetting("KESH_PASSOUTPUT_DELAY_MS", 0);
    // The wait comes before both publishing and reading, so the input is left untouched for that
    // time as well.
    if (delay > 0) Sleep(DWORD(delay));
    if (TestSetting("KESH_PASSOUTPUT_NO_PUBLISH", 0) != 1) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_UI4;
      v.ullVal = 0;
      v.ulVal = ULONG(TestSetting("KESH_PASSOUTPUT_VALUE", 42));
      bag_->AddProperty(KESH_TEST_OUTPUT_VALUE, &v);
    }
    std::string input;
    HRESULT hr = S_OK;
    char buffer[4096];
    // Ends on an error, at the end of the stream or on an empty read. The bytes are appended
    // before eof is tested, since the last block can carry data together with the flag.
    for (;;) {
      ULONG n = 0;
      BOOL eof = FALSE;
      hr = reader_->ReadBytes(buffer, sizeof buffer, &n, &eof);
      if (FAILED(hr)) break;
      input.append(buffer, n);
      if (eof || n == 0) break;
    }
    Log("input-end");
    std::string out;
    // The lock is held while copying because events come in on another thread and could make the
    // vector reallocate.
    Lock();
    for (const std::string& line : log_) out += "event " + line + "\n";
    Unlock();
    out += input;
    out += "hooks: " + std::to_string(hooks_.Count()) + "\n";
    out += "document: " + DocumentName() + "\n";
    out += "user-ticket: " + UserTicket() + "\n";
    // After a failed read no job is written, but the writer is still closed and the error is
    // passed on through RequestShutdown.
    if (SUCCEEDED(hr)) {
      ULONG written = 0;
      hr = writer_->WriteBytes(out.data(), ULONG(out.size()), &written);
    }
    writer_->Close();
    if (FAILED(hr)) control_->RequestShutdown(hr, nullptr);
    control_->FilterFinished();
    return hr;
  }

  HRESULT Log(const std::string& line) {
    Lock();
    log_.push_back(line);
    Unlock();
    return S_OK;
  }

 private:
  std::string DocumentName() {
    VARIANT h, id;
    VariantInit(&h);
    VariantInit(&id);
    if (FAILED(bag_->GetProperty(u"PrinterHandle", &h)) || FAILED(bag_->GetProperty(u"PrintJobId", &id)))
      return "(no job)";
    // GetJobW puts the structure and its strings into this one buffer, so the name is converted
    // before the buffer goes away.
    std::vector<BYTE> buf(16384);
    DWORD needed = 0;
    if (!GetJobW(reinterpret_cast<HANDLE>(h.ullVal), id.ulVal, 2, buf.data(), DWORD(buf.size()), &needed))
      return "(GetJobW failed)";
    return KeshUtf8FromWide(reinterpret_cast<JOB_INFO_2W*>(buf.data())->pDocument);
  }

  // Answers "none" when the property is absent and "unreadable" when it holds no stream that can
  // be opened.
  std::string UserTicket() {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag_->GetProperty(u"PerUserPrintTicket", &v))) return "none";
    std::string result = "unreadable";
    IPrintReadStreamFactory* f = nullptr;
    IPrintReadStream* s = nullptr;
    if (v.vt == VT_UNKNOWN && v.punkVal &&
        SUCCEEDED(v.punkVal->QueryInterface(IID_IPrintReadStreamFactory, reinterpret_cast<void**>(&f))) &&
        SUCCEEDED(f->GetStream(&s))) {
      ULONGLONG size = 0;
      // Seeking to the end yields the size; without the seek back to the start the read would find
      // nothing left.
      s->Seek(0, STREAM_SEEK_END, &size);
      s->Seek(0, STREAM_SEEK_SET, nullptr);
      std::string bytes(size_t(size), '\0');
      ULONG n = 0;
      BOOL eof = FALSE;
      s->ReadBytes(bytes.data(), ULONG(size), &n, &eof);
      uint64_t digest = 0xcbf29ce484222325ull;
      // The cast to uint8_t stops bytes from 0x80 up from being sign-extended, and the unsigned
      // product simply wraps at 64 bits.
      for (ULONG i = 0; i < n; ++i) digest = (digest ^ uint8_t(bytes[i])) * 0x100000001b3ull;
      char d[64];
      std::snprintf(d, sizeof d, "size=%llu read=%lu digest=%016llx", static_cast<unsigned long long>(size),
                    static_cast<unsigned long>(n), static_cast<unsigned long long>(digest));
      result = d;
    }
    if (s) s->Release();
    if (f) f->Release();
    VariantClear(&v);
    return result;
  }

  // Part of the filter object and not counted separately, so it must be unhooked before the filter
  // is destroyed.
  Sink sink_{this};
  KeshEventHooks hooks_;
  IUnknown* core_ = nullptr;
  IPrintReadStream* reader_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
  std::vector<std::string> log_;
};
OBJECT_ENTRY_AUTO(kPassOutputClass, PassOutput)

}  // namespace

KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}
// Answers S_FALSE while objects of this module are alive, so a filter that is never released shows
// up here.
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
