// The render filter's per-page band loop (A4 at 600 dpi, codes 24 and 1) beside
// reading the same page straight from the page device, and the squeeze in MB/s.
// The device hands out rows of a fixed pattern, so the numbers are the host's
// own cost: buffers, the plane loop, the band records and the events.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/xps/run/xps_traverse.h"
#include "filters/render/raster.h"
#include "platform/diag.h"
#include "platform/pipelinehost.h"
#include "platform/sync.h"

using namespace kesh::render;

namespace {

// 7015 rows make 55 bands: 54 full ones cover 6912 rows and the last has 103.
constexpr int kWidth = 4960, kHeight = 7015, kBandRows = 128;

// Global because PatternRows is called through a plain function pointer; each benchmark zeroes it
// before its loop.
int64_t gRowsAsked = 0;

// Fills the whole buffer of the first plane with one byte that depends on the plane kind, so
// different kinds get different data. Rows are counted per plane asked for, so a page read in
// several planes counts its rows several times.
DLStatus PatternRows(DLDevice*, DLRaster* r) {
  DLRasterPlane& p = r->planes[0];
  gRowsAsked += p.height;
  std::memset(p.data, 0x5A ^ p.kind, size_t(p.size));
  return DL_OK;
}

// Sets up a render core with just enough around it to render a page without a pipeline. page
// points at job and device inside the same object, so a Rig must not be copied or moved.
struct Rig {
  explicit Rig(DWORD code) {
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    KeshSetTimeScale(0);
    CCoCoreFilterXpsRender::CreateInner(&core);
    KeshCreatePropertyBag(&bag);
    IPrintReadStream* reader = nullptr;
    KeshCreateMemoryReadStream(std::make_shared<const std::string>(), &reader);
    IPrintWriteStream* writer = nullptr;
    // The pipe call hands back both ends, but only the writer goes to the communicator.
    IPrintReadStream* unused = nullptr;
    KeshCreateBytePipe(std::make_shared<KeshCancel>(), 1 << 16, &writer, &unused);
    KeshCreateCommunicator(reader, writer, &comm);
    reader->Release();
    writer->Release();
    unused->Release();
    control = nullptr;
    VARIANT v;
    VariantInit(&v);
    // The value is written through the 64-bit member of the union though the type says 32 bits; on
    // a little-endian host the low half is the code. The property is in the bag before
    // InitializeFilter gets the bag.
    v.vt = VT_UI4;
    v.ullVal = code;
    bag->AddProperty(XPSPropOutputColorFormat, &v);
    core->InitializeFilter(comm, bag, reinterpret_cast<IPrintPipelineManagerControl*>(DummyControl()));
    uint32_t format = 0xF21C7;
    core->XPSHostQueryOutputFormat(&format);
    // Zeroing leaves DLGetRaster, set next, as the device's one usable operation; a render path
    // that calls another one would go through a null pointer.
    std::memset(static_cast<void*>(&device), 0, sizeof device);
    device.operations.DLGetRaster = PatternRows;
    std::memset(static_cast<void*>(&job), 0, sizeof job);
    job.hostData = core;
    std::memset(static_cast<void*>(&page), 0, sizeof page);
    page.job = &job;
    page.device = &device;
    page.widthPixels = kWidth;
    page.heightPixels = kHeight;
    page.bandRows = kBandRows;
  }
  ~Rig() {
    bag->DeleteProperty(XPSPropRenderCore);
    core->GetUnknown()->Release();
    bag->Release();
    comm->Release();
  }
  static IUnknown* DummyControl();
  CCoCoreFilterXpsRender* core = nullptr;
  IPrintPipelinePropertyBag* bag = nullptr;
  IInterFilterCommunicator* comm = nullptr;
  IPrintPipelineManagerControl* control;
  DLDevice device;
  XPSJob job;
  XPSFinishedPage page;
};

// Lives in a static, so the reference counts are constants: Release never reports 0 and nothing is
// deleted.
struct NullControl final : IPrintPipelineManagerControl {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT RequestShutdown(HRESULT, IImgErrorInfo*) override { return S_OK; }
  HRESULT FilterFinished() override { return S_OK; }
};
// Defined here because NullControl is still unknown inside Rig.
IUnknown* Rig::DummyControl() {
  static NullControl control;
  return &control;
}

void BandLoop(benchmark::State& state) {
  Rig rig(DWORD(state.range(0)));
  gRowsAsked = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rig.core->RenderPage(&rig.page));
  state.SetItemsProcessed(state.iterations());
  state.counters["rows_per_page"] = double(gRowsAsked) / double(state.iterations());
}
BENCHMARK(BandLoop)->Arg(24)->Arg(1)->Unit(benchmark::kMillisecond);

// The same page read straight through the device, plane by plane, band by band.
void DirectRaster(benchmark::State& state) {
  Rig rig(DWORD(state.range(0)));
  const XpsOutputFormat* f = XpsFindOutputFormat(DWORD(state.range(0)));
  // Bits 6 to 12 of the format hold the bits per pixel less one: 0x1C7 gives 7 and so 8 bits.
  const uint64_t bpp = ((f->renderFormat >> 6) & 0x7F) + 1;
  // Rows are rounded up to whole 32-bit words: at 1 bit, (4960 + 31) / 8 is 623, and clearing the
  // low two bits leaves 620 bytes.
  const size_t stride = size_t(((bpp * kWidth + 31) / 8) & ~uint64_t(3));
  std::vector<BYTE> buffer(stride * kBandRows);
  gRowsAsked = 0;
  for (auto _ : state) {
    for (int i = 0; i < f->planeCount; ++i)
      for (int y = 0; y < kHeight; y += kBandRows) {
        // Set again for each band because the call takes its address and could change it.
        uint32_t format = f->renderFormat;
        XPSRenderBand(&rig.page, y, &format, f->planeKinds[i], int32_t(buffer.size()), buffer.data());
      }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows_per_page"] = double(gRowsAsked) / double(state.iterations());
}
BENCHMARK(DirectRaster)->Arg(24)->Arg(1)->Unit(benchmark::kMillisecond);

// The buffer isn't refilled between iterations, so each pass works on what the one before left in
// it. The argument is passed on as the flag of XpsSqueezeRgb.
void Squeeze(benchmark::State& state) {
  std::vector<BYTE> data(size_t(kWidth) * 4 * kBandRows, 0x33);
  for (auto _ : state) {
    XpsSqueezeRgb(data.data(), data.size(), state.range(0) != 0);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(Squeeze)->Arg(0)->Arg(1);

}  // namespace
