// A part-recording XPS filter (a test double, never installed): it passes every
// part on by its kind, like the pass-through test filter, and logs each call it
// makes on its consumer side. At the end of the job it writes the print-ticket
// store found in the property bag and the platform's Sleep total, then ends
// the store's life as the output filter does at the end of a job (scopes
// removed, store deleted, property deleted).
//
// KESH_RECORDER_LOG names the log file. Lines:
//   xps | sequence NAME | document NAME | page NAME c=COMPRESSION |
//   discard-control SENTINEL TARGET | unknown | close
//   store none | store empty | store SCOPE KIND ITEM TYPE VALUE (one per record)
//   sleep-ms N
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "driver/ptstore.h"
#include "platform/module.h"
#include "platform/pipeline.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"
#include "tests/tools/passthrough.h"

namespace {

inline constexpr CLSID kRecorderClass = KeshGuid("{A1B2C3D4-0017-4E5F-8A9B-0C1D2E3F4051}");

LONG gObjects = 0;

std::string Name(BSTR uri) {
  std::string s = uri ? KeshUtf8FromWide(uri) : std::string("?");
  SysFreeString(uri);
  return s;
}

// Every record, in a stable order: by scope, then item. The store is read
// through its query (the first record of each scope and item, any namespace);
// a record that a scope's query also sees from an enclosing scope (the job's
// records from the document scope) is written once, at its own scope. KIND is
// the namespace kind of the value.
void DumpStore(IPrintPipelinePropertyBag* bag, std::vector<std::string>* log) {
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  if (FAILED(bag->GetProperty(PT_STORE_PROPERTY, &v))) {
    log->push_back("store none");
    return;
  }
  CPropertyMan* store = ptStoreFromVariant(v);
  VariantClear(&v);
  if (!store) {
    log->push_back("store empty");
    return;
  }
  std::vector<LONG> scopes = {PT_SCOPE_USER, PT_SCOPE_JOB, PT_SCOPE_DOCUMENT};
  for (LONG page = 1; page <= 64; ++page) scopes.push_back(page);
  std::set<const PtStoreValue*> seen;
  for (LONG scope : scopes) {
    for (DWORD item = 11; item <= 376; ++item) {
      const PtStoreValue* value = store->GetItem(scope, AnyNs, item, FALSE);
      if (!value || !seen.insert(value).second) continue;
      BYTE type = __atomic_load_n(&value->type, __ATOMIC_ACQUIRE);
      std::string text;
      switch (type) {
        case PT_VALUE_NONE: text = "pending"; break;
        case PT_VALUE_ID: text = std::to_string(value->value); break;
        case PT_VALUE_INTEGER: text = std::to_string(int32_t(value->value)); break;
        case PT_VALUE_STRING:
        case PT_VALUE_KEYWORD:
          text = "len=" + std::to_string(value->length) + " \"" +
                 (value->value ? std::string(reinterpret_cast<const char*>(value->value)) : std::string()) + "\"";
          break;
        default: text = "?"; break;
      }
      char line[64];
      std::snprintf(line, sizeof line, "store %ld %d %u %d ", long(scope), int(value->kind), unsigned(item), int(type));
      log->push_back(line + text);
    }
  }
}

void ReleaseStore(IPrintPipelinePropertyBag* bag) {
  VARIANT v;
  VariantInit(&v);
  v.ullVal = 0;
  if (FAILED(bag->GetProperty(PT_STORE_PROPERTY, &v))) return;
  CPropertyMan* store = ptStoreFromVariant(v);
  VariantClear(&v);
  if (!store) return;
  for (LONG scope : {PT_SCOPE_ALLPAGES, PT_SCOPE_DOCUMENT, PT_SCOPE_JOB, PT_SCOPE_USER}) store->RemoveScope(scope);
  delete store;
  bag->DeleteProperty(PT_STORE_PROPERTY);
}

class Recorder final : public KeshUnknown<IPrintPipelineFilter> {
 public:
  Recorder() { InterlockedIncrement(&gObjects); }
  ~Recorder() override {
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
  HRESULT ShutdownOperation() override { return S_OK; }
  HRESULT StartOperation() override {
    std::vector<std::string> log;
    HRESULT hr = S_OK;
    for (;;) {
      IUnknown* part = nullptr;
      hr = reader_->GetXpsPart(&part);
      if (FAILED(hr) || !part) break;
      hr = SendOn(part, &log);
      part->Release();
      if (FAILED(hr)) break;
    }
    writer_->CloseSender();
    log.push_back("close");
    DumpStore(bag_, &log);
    ReleaseStore(bag_);
    log.push_back("sleep-ms " + std::to_string(KeshSleepTotalMs()));
    if (const char* path = std::getenv("KESH_RECORDER_LOG")) {
      if (FILE* f = std::fopen(path, "w")) {
        for (const std::string& line : log) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
      }
    }
    if (FAILED(hr)) control_->RequestShutdown(hr, nullptr);
    control_->FilterFinished();
    return hr;
  }

 private:
  HRESULT SendOn(IUnknown* part, std::vector<std::string>* log) {
    IXpsDocument* d = nullptr;
    IFixedDocumentSequence* s = nullptr;
    IFixedDocument* fd = nullptr;
    IFixedPage* p = nullptr;
    IPartDiscardControl* dc = nullptr;
    HRESULT hr;
    BSTR uri = nullptr;
    if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, reinterpret_cast<void**>(&d)))) {
      log->push_back("xps");
      hr = writer_->SendXpsDocument(d);
      d->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&s)))) {
      s->GetUri(&uri);
      log->push_back("sequence " + Name(uri));
      hr = writer_->SendFixedDocumentSequence(s);
      s->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&fd)))) {
      fd->GetUri(&uri);
      log->push_back("document " + Name(uri));
      hr = writer_->SendFixedDocument(fd);
      fd->Release();
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&p)))) {
      p->GetUri(&uri);
      EXpsCompressionOptions c = Compression_NotCompressed;
      p->GetPartCompression(&c);
      log->push_back("page " + Name(uri) + " c=" + std::to_string(int(c)));
      hr = writer_->SendFixedPage(p);
      p->Release();
    } else {
      if (SUCCEEDED(part->QueryInterface(IID_IPartDiscardControl, reinterpret_cast<void**>(&dc)))) {
        BSTR sentinel = nullptr, target = nullptr;
        dc->GetDiscardProperties(&sentinel, &target);
        log->push_back("discard-control " + Name(sentinel) + " " + Name(target));
        dc->Release();
      } else {
        log->push_back("unknown");
      }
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
  if (clsid != kRecorderClass) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new Recorder;
  HRESULT hr = f->QueryInterface(riid, object);
  f->Release();
  return hr;
}

KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return gObjects == 0 ? S_OK : S_FALSE; }
