// Stream pass-through filter shaped like the render filter: a class factory, an
// event source published in InitializeFilter, a poll for the output stand-in's
// property, then it reads its input to the end and fires job, document, page and
// band events carrying the package's digest, and writes a one-line summary.
// Settings: KESH_PASSRENDER_POLL_NAME (default KeshTestOutputValue),
// KESH_PASSRENDER_BUDGET (polls of one second, default 1801).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/text.h"
#include "tests/tools/passthrough.h"

// Waits for a number in the property bag, reads the whole input into one digest, fires a fixed run
// of events with it and writes a single summary line in place of the input. InitializeFilter
// connects both streams and publishes the filter object in the bag, and StartOperation then does
// the rest in one call, working on the interface pointers kept as members. InitializeFilter must
// therefore have succeeded before StartOperation runs. TestSetting supplies the numeric settings
// and gives the fallback for a variable that is unset or empty.
long TestSetting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

namespace {

class PassRender : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<PassRender, &kPassRenderClass>,
                   public IPrintPipelineFilter,
                   public IConnectionPointContainer {
 public:
  BEGIN_COM_MAP(PassRender)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  void FinalRelease() {
    events_.ReleaseAll();
    KeshRelease(reader_);
    KeshRelease(writer_);
    KeshRelease(bag_);
    KeshRelease(control_);
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** p) override {
    if (p) *p = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return KeshFindConnectionPoint<PassRender>({&events_}, riid, point);
  }

  HRESULT InitializeFilter(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override {
    // Fills the four members with references that FinalRelease gives back. A null argument returns
    // E_POINTER before a stream is requested.
    HRESULT hr = TestFilterConnect(comm, bag, control, IID_IPrintReadStream, &reader_, IID_IPrintWriteStream, &writer_, &bag_, &control_);
    if (FAILED(hr)) return hr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // ATL's GetUnknown adds no reference, so v only borrows the pointer and must not go through
    // VariantClear, which would release a reference this method does not own.
    v.punkVal = GetUnknown();
    return bag_->AddProperty(KESH_TEST_RENDER_CORE, &v);
  }

  HRESULT ShutdownOperation() override {
    OutputDebugStringA("passrender: ShutdownOperation\n");
    if (bag_) bag_->DeleteProperty(KESH_TEST_RENDER_CORE);
    return S_OK;
  }

  HRESULT StartOperation() override {
    long init = ReadValue(KESH_TEST_OUTPUT_INIT);
    const char* pollName = std::getenv("KESH_PASSRENDER_POLL_NAME");
    std::u16string name = pollName && *pollName ? KeshWideFromUtf8(pollName) : std::u16string(KESH_TEST_OUTPUT_VALUE);
    long budget = TestSetting("KESH_PASSRENDER_BUDGET", 1801);
    long polls = 0;
    long value = ReadValue(name.c_str());
    // Any value from 0 up ends the wait. A budget of 0 means one read and no sleep; the default
    // allows 1801 sleeps.
    while (value < 0 && polls < budget) {
      Sleep(1000);
      ++polls;
      value = ReadValue(name.c_str());
    }
    // The whole input, digested (FNV-1a, 64 bits).
    uint64_t digest = 0xcbf29ce484222325ull;
    uint64_t bytes = 0;
    HRESULT hr = S_OK;
    std::vector<char> storage(32768);
    char* buffer = storage.data();
    for (;;) {
      ULONG n = 0;
      BOOL eof = FALSE;
      hr = reader_->ReadBytes(buffer, ULONG(storage.size()), &n, &eof);
      if (FAILED(hr)) break;
      // The cast keeps a byte such as 0xff from being sign-extended where char is signed, which
      // would flip the upper bits of the digest as well. Bytes that arrive together with the end
      // flag are digested before the flag is tested.
      for (ULONG i = 0; i < n; ++i) digest = (digest ^ uint8_t(buffer[i])) * 0x100000001b3ull;
      bytes += n;
      if (eof || n == 0) break;
    }
    char d[17];
    std::snprintf(d, sizeof d, "%016llx", static_cast<unsigned long long>(digest));
    if (SUCCEEDED(hr)) {
      // Events fire only after the input was read without failure, with the ends in reverse order
      // of the starts. d is a local array, so a sink that wants the digest after StartOperation
      // returns must copy it.
      Fire([&](ITestRenderEvents* s) { return s->OnJobStart(d); });
      Fire([&](ITestRenderEvents* s) { return s->OnDocumentStart(d); });
      Fire([&](ITestRenderEvents* s) { return s->OnPageStart(d); });
      Fire([&](ITestRenderEvents* s) { return s->OnBand(d); });
      Fire([&](ITestRenderEvents* s) { return s->OnPageEnd(S_OK); });
      Fire([&](ITestRenderEvents* s) { return s->OnDocumentEnd(S_OK); });
      Fire([&](ITestRenderEvents* s) { return s->OnJobEnd(S_OK); });
      char summary[256];
      // With empty input, neither property present and a budget of 0 the line reads "render:
      // bytes=0 digest=cbf29ce484222325 init=-1 value=default polls=0".
      int len = std::snprintf(summary, sizeof summary, "render: bytes=%llu digest=%s init=%ld value=%s polls=%ld\n",
                              static_cast<unsigned long long>(bytes), d, init,
                              value < 0 ? "default" : std::to_string(value).c_str(), polls);
      ULONG written = 0;
      hr = writer_->WriteBytes(summary, ULONG(len), &written);
    }
    // Closing the writer, withdrawing the property and reporting the finish happen on success and
    // failure alike; a failure is passed to RequestShutdown before FilterFinished.
    writer_->Close();
    bag_->DeleteProperty(KESH_TEST_RENDER_CORE);
    if (FAILED(hr)) control_->RequestShutdown(hr, nullptr);
    control_->FilterFinished();
    return hr;
  }

 private:
  long ReadValue(LPCWSTR name) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag_->GetProperty(name, &v))) return -1;
    // A property of another type counts as missing and also gives -1, but its content still has to
    // be cleared.
    long r = v.vt == VT_UI4 ? long(v.ulVal) : -1;
    VariantClear(&v);
    return r;
  }
  template <class Call>
  void Fire(Call call) {
    events_.Fire<ITestRenderEvents>(call);
  }

  KeshConnectionPoint<PassRender> events_{this, IID_ITestRenderEvents};
  IPrintReadStream* reader_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
};
OBJECT_ENTRY_AUTO(kPassRenderClass, PassRender)

}  // namespace

KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
