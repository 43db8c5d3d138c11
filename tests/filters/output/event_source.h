// The event-source double: it stands in for keshraster's core object (a
// connection-point container for the render events and both colour-resource
// interfaces), and a harness that runs keshoutput over it the way the
// pipeline does: InitializeFilter, then StartOperation on one thread while
// the events are fired from another, both in virtual time.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filters/output/keshoutput.h"
#include "platform/atl.h"
#include "platform/pipelinehost.h"
#include "platform/sync.h"
#include "tests/filters/output/fake_store.h"
#include "tests/filters/output/recording_stream.h"

namespace kmwstest {

using namespace kesh::render;

class EventSource : public CComObjectRootEx<CComMultiThreadModel>, public IConnectionPointContainer {
 public:
  BEGIN_COM_MAP(EventSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return KeshFindConnectionPoint<EventSource>({&render, &data, &dataExt}, iid, point);
  }
  void FinalRelease() {
    render.ReleaseAll();
    data.ReleaseAll();
    dataExt.ReleaseAll();
  }

  template <class Call>
  HRESULT Fire(Call&& call) {
    return render.Fire<IXpsRenderEvents>(call);
  }
  HRESULT JobStart() {
    XpsJobStartInfo i{XpsHeaderFor<XpsJobStartInfo>()};
    return Fire([&](IXpsRenderEvents* s) { return s->OnJobStart(&i); });
  }
  HRESULT DocumentStart(DWORD number = 1, const char16_t* name = u"doc") {
    BSTR n = name ? SysAllocString(name) : nullptr;
    XpsDocumentStartInfo i{XpsHeaderFor<XpsDocumentStartInfo>(), nullptr, n, number};
    HRESULT hr = Fire([&](IXpsRenderEvents* s) { return s->OnDocumentStart(&i); });
    SysFreeString(n);
    return hr;
  }
  HRESULT PageStart(XpsRasterInfo* raster, DWORD pad = 0, DWORD number = 1) {
    XpsPageStartInfo i{XpsHeaderFor<XpsPageStartInfo>(), nullptr, raster, number, pad};
    return Fire([&](IXpsRenderEvents* s) { return s->OnPageStart(&i); });
  }
  HRESULT Band(XpsBandInfo* band) {
    return Fire([&](IXpsRenderEvents* s) { return s->OnBand(band); });
  }
  HRESULT PageEnd() {
    return Fire([&](IXpsRenderEvents* s) { return s->OnPageEnd(S_OK); });
  }
  HRESULT DocumentEnd() {
    return Fire([&](IXpsRenderEvents* s) { return s->OnDocumentEnd(S_OK); });
  }
  HRESULT JobEnd() {
    return Fire([&](IXpsRenderEvents* s) { return s->OnJobEnd(S_OK); });
  }
  HRESULT ColorData() {
    XpsItemList request{XpsHeaderFor<XpsItemList>(), nullptr, 0};
    XpsItemList64* answer = nullptr;
    return dataExt.Fire<IXpsRMDataEventsExt>(
        [&](IXpsRMDataEventsExt* s) { return s->OnColorDataRequest(nullptr, &request, &answer); });
  }

  KeshConnectionPoint<EventSource> render{this, IID_IXpsRenderEvents};
  KeshConnectionPoint<EventSource> data{this, IID_IXpsRMDataEvents};
  KeshConnectionPoint<EventSource> dataExt{this, IID_IXpsRMDataEventsExt};
};

// The pipeline's manager control: records what the filter reports.
class ControlDouble : public IPrintPipelineManagerControl {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintPipelineManagerControl) {
      *out = static_cast<IPrintPipelineManagerControl*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo*) override {
    calls.push_back("RequestShutdown " + std::to_string(unsigned(reason)));
    return S_OK;
  }
  HRESULT FilterFinished() override {
    calls.push_back("FilterFinished");
    return S_OK;
  }
  std::vector<std::string> calls;
};

// A rectangle of rows x stride bytes per plane; `planes` planes after each other.
struct Raster {
  XpsRasterInfo info{};
  std::vector<BYTE> bytes;  // whole page, planes after each other
  DWORD stride = 0;
};

// Raster description for a page of an output colour-format code.
inline XpsRasterInfo RasterInfoFor(DWORD code, DWORD width, DWORD height, WORD dpi = 600, BYTE tagBits = 0) {
  const XpsOutputFormat* f = XpsFindOutputFormat(code);
  XpsRasterInfo r{};
  r.header = XpsHeaderFor<XpsRasterInfo>();
  r.colorFormatCode = code;
  const BYTE bpc = code == 1 ? 8 : BYTE(code % 20 == 1 ? 8 : code % 20 == 2 ? 4 : code % 20 == 3 ? 2 : 1);
  r.bitsPerComponent = bpc;
  r.bitsPerPixel = code == 1 ? 32 : bpc;
  r.components = code == 1 ? 3 : f ? f->planeCount : 1;
  r.planes = f ? f->planeCount : 1;
  r.interleaved = code == 1 ? 1 : 0;
  r.bandMode = kXpsBandModeBanded;
  r.tagBitsPerPixel = tagBits;
  r.xDpi = r.yDpi = dpi;
  r.width = width;
  r.height = height;
  r.pageWidth = LONG(width);
  r.pageHeight = LONG(height);
  return r;
}

// Stride of one plane row as the renderer lays it out: whole 32-bit words.
inline DWORD PlaneStride(const XpsRasterInfo& r) { return (r.width * r.bitsPerPixel + 31) / 32 * 4; }

// The pipeline around one keshoutput object.
class OutputRun {
 public:
  OutputRun() {
    KeshSetTimeScale(0);
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 17;
    t.wHour = 10;
    t.wMinute = 20;
    t.wSecond = 30;
    KeshSetFixedLocalTime(&t);
    KeshCreatePropertyBag(&bag);
    cancel = std::make_shared<KeshCancel>();
    KeshCreateBytePipe(cancel, 4096, &inWriter, &inReader);
    KeshCreateCommunicator(inReader, static_cast<IPrintWriteStream*>(&out), &communicator);
    CComObject<EventSource>* s = nullptr;
    CComObject<EventSource>::CreateInstance(&s);
    source = s;
    source->AddRef();
    store = new FakeStore();
    store->deleted = &storeDeleted;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"KeshTest");
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    v.vt = VT_UI8;
    v.ullVal = 0;
    bag->AddProperty(u"PrinterHandle", &v);
  }
  ~OutputRun() {
    if (filter) filter->Release();
    if (!storeDeleted) delete store;
    source->Release();
    KeshRelease(communicator);
    KeshRelease(inReader);
    KeshRelease(inWriter);
    KeshRelease(bag);
    KeshSetFixedLocalTime(nullptr);
    KeshSetTimeScale(1);
  }

  void PublishStore() {
    VARIANT v;
    VariantInit(&v);
    ptStoreToVariant(store, &v);
    bag->AddProperty(PT_STORE_PROPERTY, &v);
    storePublished = true;
  }
  void PublishCore() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = static_cast<IConnectionPointContainer*>(source);
    bag->AddProperty(XPSPropRenderCore, &v);
  }

  HRESULT Create() {
    IClassFactory* factory = nullptr;
    HRESULT hr = keshoutputGetClassObject(keshoutput::CLSID_CCoOemFilterOutput, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    return hr;
  }

  // Initialises the filter and runs StartOperation against `events`, fired on
  // a thread of their own; the input ends when they return (unless
  // failInput, which cancels the pipe instead).
  HRESULT Run(const std::function<void(EventSource*)>& events, bool publishStore = true) {
    if (!filter && FAILED(Create())) return E_FAIL;
    PublishCore();
    if (publishStore) PublishStore();
    initResult = filter->InitializeFilter(communicator, bag, &control);
    if (FAILED(initResult)) return initResult;
    HRESULT start = E_FAIL;
    // With startTogether neither thread runs before both are registered, so
    // that virtual time counts both from the start.
    std::atomic<int> arrived{0};
    HANDLE together = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto meet = [&] {
      if (!startTogether) return;
      if (++arrived == 2)
        SetEvent(together);
      else
        WaitForSingleObject(together, INFINITE);
    };
    std::thread output([&] {
      KeshThreadRegistration reg;
      meet();
      start = filter->StartOperation();
    });
    std::thread render([&] {
      KeshThreadRegistration reg;
      meet();
      events(source);
      if (failInput)
        cancel->Abort();
      else
        inWriter->Close();
      if (afterInputEnd) afterInputEnd(source);
    });
    render.join();
    output.join();
    CloseHandle(together);
    return start;
  }

  std::string Listing() const {
    TempFile f("out");
    f.Write(out.All());
    std::string listing;
    if (RunDecoder("listing " + f.path(), listing) != 0) return "decoder failed: " + listing;
    return listing;
  }

  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCancelRef cancel;
  IPrintWriteStream* inWriter = nullptr;
  IPrintReadStream* inReader = nullptr;
  IInterFilterCommunicator* communicator = nullptr;
  RecordingStream out;
  ControlDouble control;
  CComObject<EventSource>* source = nullptr;
  FakeStore* store = nullptr;
  bool storeDeleted = false;
  bool storePublished = false;
  bool failInput = false;
  bool startTogether = false;
  std::function<void(EventSource*)> afterInputEnd;
  IPrintPipelineFilter* filter = nullptr;
  HRESULT initResult = S_OK;
};

// One page of bands: fires page start, the bands (lines each, the last one
// shorter) and page end. `fill` makes the bytes of each band (planes after
// each other, stride each). Answers the first failing result.
inline HRESULT FirePage(EventSource* s, XpsRasterInfo raster, DWORD bandLines,
                        const std::function<void(DWORD firstLine, DWORD lines, DWORD stride, BYTE* data)>& fill,
                        std::vector<HRESULT>* results = nullptr) {
  HRESULT first = S_OK;
  auto note = [&](HRESULT hr) {
    if (results) results->push_back(hr);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  note(s->PageStart(&raster));
  const DWORD stride = PlaneStride(raster);
  for (DWORD y = 0; y < raster.height; y += bandLines) {
    const DWORD lines = std::min(bandLines, raster.height - y);
    std::vector<BYTE> data(size_t(stride) * lines * raster.planes, 0);
    if (fill) fill(y, lines, stride, data.data());
    XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), y, lines, data.data(), data.size(), stride, nullptr, 0, 0};
    note(s->Band(&band));
  }
  note(s->PageEnd());
  return first;
}

}  // namespace kmwstest
