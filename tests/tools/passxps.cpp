// XPS pass-through filter: hands out the filter object itself (no class factory)
// and sends every part on by kind. Settings (environment):
//   KESH_PASSXPS_PUBLISH_AFTER  publish KESH_PASSXPS_PUBLISH_NAME (VT_UI4 = this value)
//                               after every part was passed on
//   KESH_PASSXPS_SIGTERM_AT     raise SIGTERM in the process at that part (1-based)
//   KESH_PASSXPS_SHUTDOWN_AT    RequestShutdown(E_FAIL) at that part
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"
#include "tests/tools/passthrough.h"

// Passes an XPS document from the pipeline's provider to its consumer one part at a time, and can
// raise SIGTERM, ask for a shutdown or publish a number on the way. DllGetClassObject creates a
// PassXps and returns that object itself. InitializeFilter must then succeed before
// StartOperation, which pulls the parts, lets SendOn choose the typed send call for each and
// closes the consumer at the end. The count of live filters in gObjects decides the answer of
// DllCanUnloadNow.
long TestSetting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

namespace {

LONG gObjects = 0;

class PassXps final : public KeshUnknown<IPrintPipelineFilter> {
 public:
  PassXps() { InterlockedIncrement(&gObjects); }
  ~PassXps() override {
    KeshRelease(reader_);
    KeshRelease(writer_);
    KeshRelease(bag_);
    KeshRelease(control_);
    InterlockedDecrement(&gObjects);
  }
  HRESULT InitializeFilter(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override {
    HRESULT hr = TestFilterConnect(comm, bag, control, IID_IXpsDocumentProvider, &reader_, IID_IXpsDocumentConsumer, &writer_, &bag_, &control_);
    if (FAILED(hr)) return hr;
    return S_OK;
  }
  HRESULT ShutdownOperation() override {
    OutputDebugStringA("passxps: ShutdownOperation\n");
    return S_OK;
  }
  HRESULT StartOperation() override {
    // Parts are counted from 1, so the default 0 matches none and leaves both switches off.
    long sigtermAt = TestSetting("KESH_PASSXPS_SIGTERM_AT", 0);
    long shutdownAt = TestSetting("KESH_PASSXPS_SHUTDOWN_AT", 0);
    HRESULT hr = S_OK;
    for (long n = 1;; ++n) {
      IUnknown* part = nullptr;
      hr = reader_->GetXpsPart(&part);
      // Success with a null part is the normal end: hr stays successful, so the publishing step
      // below still runs.
      if (FAILED(hr) || !part) break;
      if (n == sigtermAt) kill(getpid(), SIGTERM);
      // The loop does not stop here: the part is still sent, and reading goes on until the reader
      // or writer fails or the parts run out.
      if (n == shutdownAt) control_->RequestShutdown(E_FAIL, nullptr);
      hr = SendOn(part);
      part->Release();
      if (FAILED(hr)) break;
    }
    if (SUCCEEDED(hr)) {
      long value = TestSetting("KESH_PASSXPS_PUBLISH_AFTER", -1);
      const char* name = std::getenv("KESH_PASSXPS_PUBLISH_NAME");
      // 0 can be published; only a negative value, such as the default -1, or a missing name turns
      // this off.
      if (value >= 0 && name) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        // ulVal covers just 32 of the union's 64 bits, so the whole is zeroed first.
        v.ullVal = 0;
        v.ulVal = ULONG(value);
        bag_->AddProperty(KeshWideFromUtf8(name).c_str(), &v);
      }
    }
    writer_->CloseSender();
    if (FAILED(hr)) control_->RequestShutdown(hr, nullptr);
    control_->FilterFinished();
    return hr;
  }

 private:
  HRESULT SendOn(IUnknown* part) {
    IXpsDocument* d = nullptr;
    IFixedDocumentSequence* s = nullptr;
    IFixedDocument* fd = nullptr;
    IFixedPage* p = nullptr;
    HRESULT hr;
    // The first interface the part supports decides the call. Each successful query adds a
    // reference that its branch releases; the caller keeps and releases its own on part.
    if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, reinterpret_cast<void**>(&d)))) {
      hr = writer_->SendXpsDocument(d);
      d->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&s)))) {
      hr = writer_->SendFixedDocumentSequence(s);
      s->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&fd)))) {
      hr = writer_->SendFixedDocument(fd);
      fd->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&p)))) {
      hr = writer_->SendFixedPage(p);
      p->Release();
    } else {
      // A part of no known kind is forwarded as it came, so nothing is dropped.
      hr = writer_->SendXpsUnknown(part);
    }
    return hr;
  }
  IXpsDocumentProvider* reader_ = nullptr;
  IXpsDocumentConsumer* writer_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
};

}  // namespace

KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != kPassXpsClass) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new PassXps;
  HRESULT hr = f->QueryInterface(riid, object);
  // Drops the creation reference, leaving the caller with the one from the query. If riid is not
  // supported, this destroys the filter.
  f->Release();
  return hr;
}

KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return gObjects == 0 ? S_OK : S_FALSE; }
