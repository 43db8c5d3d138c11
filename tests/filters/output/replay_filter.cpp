// A pipeline filter standing in for keshraster: it publishes the event-source
// double as the render core, so the next filter hooks it, and in
// StartOperation replays the recording in KESH_REPLAY_DIR (make_recording.py
// describes the format) after draining its input; then it closes its output.
// Any event answering a failure, or a recording that cannot be read, makes
// StartOperation fail.
#include <cstdio>
#include <cstdlib>

#include "platform/module.h"
#include "tests/filters/output/replay.h"
#include "tests/tools/passthrough.h"

using namespace kmwstest;

namespace {

// Offers a COM filter whose output is calls on a published object rather than bytes in its write
// stream. InitializeFilter must run first: it fetches the streams, property bag and control, then
// creates the source that StartOperation later drives. The filter holds one reference to each
// until FinalRelease.
inline constexpr CLSID kReplayClass = KeshGuid("{A1B2C3D4-0006-4E5F-8A9B-0C1D2E3F4061}");

class ReplayFilter : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<ReplayFilter, &kReplayClass>,
                     public IPrintPipelineFilter {
 public:
  BEGIN_COM_MAP(ReplayFilter)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  END_COM_MAP()

  void FinalRelease() {
    // Still null when initialization failed before the source was created.
    if (source_) source_->Release();
    KeshRelease(reader_);
    KeshRelease(writer_);
    KeshRelease(bag_);
    KeshRelease(control_);
  }

  HRESULT InitializeFilter(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override {
    HRESULT hr = TestFilterConnect(comm, bag, control, IID_IPrintReadStream, &reader_, IID_IPrintWriteStream, &writer_,
                                   &bag_, &control_);
    if (FAILED(hr)) return hr;
    CComObject<EventSource>* s = nullptr;
    hr = CComObject<EventSource>::CreateInstance(&s);
    if (FAILED(hr)) return hr;
    source_ = s;
    // CreateInstance hands the object back with a count of zero, so this reference is the filter's
    // own.
    source_->AddRef();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The variant only borrows the pointer and is never cleared, which leaves the reference above
    // for FinalRelease.
    v.punkVal = static_cast<IConnectionPointContainer*>(source_);
    return bag_->AddProperty(XPSPropRenderCore, &v);
  }

  HRESULT ShutdownOperation() override { return S_OK; }

  HRESULT StartOperation() override {
    char buffer[4096];
    HRESULT hr = S_OK;
    for (;;) {
      ULONG n = 0;
      BOOL eof = FALSE;
      hr = reader_->ReadBytes(buffer, sizeof buffer, &n, &eof);
      // A read failure ends the draining but not the operation: the replay still runs, and hr is
      // kept for the return value.
      if (FAILED(hr) || eof || n == 0) break;
    }
    std::vector<HRESULT> results;
    const char* dir = std::getenv("KESH_REPLAY_DIR");
    HRESULT replayed = S_OK;
    if (!dir || !Replay(source_, dir, &results)) {
      std::fprintf(stderr, "replay: cannot read the recording in %s\n", dir ? dir : "(KESH_REPLAY_DIR unset)");
      replayed = E_FAIL;
    }
    // Only the first failure is reported, counted from 1: results of S_OK, E_FAIL, E_FAIL name
    // event 2. If Replay itself failed, replayed already holds E_FAIL and nothing more is printed
    // here.
    for (size_t i = 0; i < results.size(); ++i)
      if (FAILED(results[i]) && SUCCEEDED(replayed)) {
        std::fprintf(stderr, "replay: event %zu answered 0x%08x\n", i + 1, unsigned(results[i]));
        replayed = results[i];
      }
    writer_->Close();
    // Shutdown is requested before FilterFinished, and only for a replay failure; a read error
    // leaves through the return value, where it takes precedence.
    if (FAILED(replayed)) control_->RequestShutdown(replayed, nullptr);
    control_->FilterFinished();
    return SUCCEEDED(hr) ? replayed : hr;
  }

 private:
  CComObject<EventSource>* source_ = nullptr;
  IPrintReadStream* reader_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
};

// Registers the class in the module's object map, where DllGetClassObject below looks it up.
OBJECT_ENTRY_AUTO(kReplayClass, ReplayFilter)

}  // namespace

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
