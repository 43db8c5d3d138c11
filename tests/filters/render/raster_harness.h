// In-process harness for the render filter: a recording sink on all three
// event interfaces, a recording manager control, a property bag that can hold
// a value back for a number of reads, and one core object wired to a package
// in memory, a printer and a spooler job.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filters/render/raster.h"
#include "platform/pipelinehost.h"
#include "platform/unknown_impl.h"

namespace kesh::render::test {

// One OnBand as the sink saw it, with copies of the bytes.
struct SeenBand {
  DWORD firstLine, lineCount;
  ULONGLONG byteCount, stride, tagByteCount, tagStride;
  std::vector<BYTE> data, tag;
};

struct SeenPage {
  DWORD pageNumber, padPage;
  bool hasProfiles;
  XpsRasterInfo raster;
  std::string profiles[4];  // the bytes of each entry of the profile set
};

class Sink final : public KeshUnknown<IXpsRenderEvents, IXpsRMDataEvents, IXpsRMDataEventsExt> {
 public:
  std::vector<std::string> log;
  std::vector<SeenBand> bands;
  std::vector<SeenPage> pages;
  std::vector<std::string> documents;  // "number printer|document"
  bool headersOk = true;
  // Called after each band is recorded.
  std::function<void(const XpsBandInfo&)> onBand;
  // Colour answers; unset: E_NOTIMPL.
  std::function<HRESULT(XpsItemList*, XpsItemList**)> onTypes;
  std::function<HRESULT(XpsItemList*, XpsItemList64**)> onColorData;
  std::function<HRESULT(XpsColorResourceRequest*, XpsColorResource**, DWORD*)> onColorResource;
  std::function<HRESULT(XpsScreenResourceRequest*, XpsScreenResource**, DWORD*)> onScreenResource;
  std::vector<std::vector<DWORD>> typeRequests;          // kinds of each object-types request
  std::vector<std::vector<XpsColorDataRequest>> dataRequests;
  std::vector<std::string> changedProfiles;  // entry 3 of each colour-data-changed event

  HRESULT HookRenderEvents(IUnknown*) override { return E_NOTIMPL; }
  HRESULT UnhookRenderEvents(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OnJobStart(XpsJobStartInfo* info) override;
  HRESULT OnDocumentStart(XpsDocumentStartInfo* info) override;
  HRESULT OnPageStart(XpsPageStartInfo* info) override;
  HRESULT OnBand(XpsBandInfo* info) override;
  HRESULT OnPageEnd(HRESULT result) override;
  HRESULT OnDocumentEnd(HRESULT result) override;
  HRESULT OnJobEnd(HRESULT result) override;
  HRESULT OnColorResourceRequest(XpsColorProfileSet*, XpsColorResourceRequest* request, XpsColorResource** records,
                                 DWORD* count) override;
  HRESULT OnScreenResourceRequest(XpsColorProfileSet*, XpsScreenResourceRequest* request,
                                  XpsScreenResource** records, DWORD* count) override;
  HRESULT OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList** answer) override;
  HRESULT OnColorDataRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList64** answer) override;
  HRESULT OnColorDataChanged(XpsColorProfileSet*, DWORD* changed) override;

  std::string Trace() const;  // the log joined by spaces
};

class Control final : public KeshUnknown<IPrintPipelineManagerControl> {
 public:
  std::vector<HRESULT> shutdowns;
  int finished = 0;
  std::function<void()> onShutdown;  // what the pipeline does on a request
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo*) override {
    shutdowns.push_back(reason);
    if (onShutdown) onShutdown();
    return S_OK;
  }
  HRESULT FilterFinished() override {
    ++finished;
    return S_OK;
  }
};

// A bag that answers "missing" to the first `holdBack[name]` reads of a name.
class HoldingBag final : public KeshUnknown<IPrintPipelinePropertyBag> {
 public:
  HoldingBag();
  ~HoldingBag() override;
  std::map<std::u16string, int> holdBack;
  std::map<std::u16string, int> reads;
  HRESULT AddProperty(LPCWSTR name, const VARIANT* value) override { return inner_->AddProperty(name, value); }
  HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
  BOOL DeleteProperty(LPCWSTR name) override { return inner_->DeleteProperty(name); }
  void SetU4(LPCWSTR name, ULONG value);
  void SetBool(LPCWSTR name, bool value);
  void SetRecord(LPCWSTR name, void* record);

 private:
  IPrintPipelinePropertyBag* inner_ = nullptr;
};

// What the output filter would publish.
struct Published {
  bool outputFormat = true;
  DWORD code = 64;
  bool tagPlane = true;  // published (value: code == 1)
  bool paperSizes = true;
  bool margins = true;
  DWORD bandMode = kXpsBandModeBanded;
  bool useColorResourceEvents = false;
};

// One core object over a package, with a printer "Kesh Test" and job 7.
class Harness {
 public:
  explicit Harness(const std::string& package, const Published& publish = {}, const std::u16string& document = u"Doc");
  ~Harness();
  HRESULT Initialize();
  HRESULT Start();

  CCoCoreFilterXpsRender* core = nullptr;
  IUnknown* coreUnknown = nullptr;
  HoldingBag* bag = nullptr;
  Control* control = nullptr;
  Sink* sink = nullptr;
  XpsPaperAvailability pairs[26];
  XpsPaperSizeTable paperTable{};
  XpsPrintableMargins margins{};
  static constexpr DWORD kJobId = 7;
  HANDLE printer = nullptr;

 private:
  std::shared_ptr<const std::string> bytes_;
  IInterFilterCommunicator* communicator_ = nullptr;
};

// A folder registered as printer "Kesh Test" (once per process).
HANDLE TestPrinter();
// Generated packages (make_render_fixtures.py).
std::string Fixture(const std::string& name);
std::string ReadFile(const std::string& path);

}  // namespace kesh::render::test
