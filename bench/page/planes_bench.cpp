// Conversion of a composited band into device planes: an sRGB contone buffer
// of A4 width at 600 dpi (4,960 pixels) into 8-bit CMYK planes and into 1-bit
// halftoned CMYK planes, through colour management's built-in data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/ccm/rminfo.h"
#include "core/ccm/rmutil.h"
#include "core/page/dlhelp.h"
#include "core/state/pdistate.h"
#include "platform/heap.h"

namespace {

// One band of 32 rows. The sRGB source takes 4,960 x 3 x 32 = 476,160 bytes, and each conversion
// call covers all of it.
constexpr int32_t kWidth = 4960, kRows = 32;

// Holds all that one conversion needs. The constructor builds from the heap upwards, and the
// destructor takes it down in reverse, since the objects live in that heap. After a failed set-up
// the pointers not yet reached stay null.
struct Setup {
  PMContext ctx;
  PDIState state{};
  RMInfo* info = nullptr;
  RMData* data = nullptr;
  DLColorSpace* blend = nullptr;
  DLColorSpace* page = nullptr;
  DLRaster* buffer = nullptr;
  DLRasterWith<4> target{};
  std::vector<std::vector<uint32_t>> planes;

  explicit Setup(DLColorFormat pageFormat) {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x1000000, 0);
    PMContextSetup(&ctx);
    state.memory = &ctx;
    state.contextKind = 6;
    state.device.pageFormat = pageFormat;
    RMInfoCreate(4, &info, &state);
    RMKindList lists[3] = {};
    RMHandlerList handlers{};
    // Formats below 8 bits per component get a fifth kind, 9, in both the list and the handlers;
    // the two must match.
    const bool screened = DLFormatBitsPerComponent(pageFormat) < 8;
    const int32_t kinds[5] = {1, 2, 3, 4, 9};
    lists[0].count = handlers.count = screened ? 5 : 4;
    for (int i = 0; i < lists[0].count; ++i) lists[0].kinds[i] = handlers.kinds[i] = kinds[i];
    RMInit(&state, nullptr, info, 4, nullptr, nullptr, 7, lists, &handlers, pageFormat, 0);
    int32_t v = 254;
    RMSetColorSpace(info, RM_ATTR_CODE4, &v);
    v = 41;
    RMSetColorSpace(info, RM_ATTR_CODE3, &v);
    v = 2;
    RMSetColorSpace(info, RM_ATTR_OBJECT_TYPE, &v);
    // Returning here leaves buffer null, which is how Convert learns that the set-up failed.
    if (RMDataGet(info, &data) != 0 || !data->space[2] || !data->space[3]) return;
    CoreRefAddRef(data->space[2]);
    CoreRefAddRef(data->space[3]);
    blend = DLColMgrCreateColorSpace(&state, 8, 0x265C7, 41, data->space[2]);
    // This space keeps format 0x301C7 even for the 1-bit page; the target raster carries
    // pageFormat. The codes 41 and 254 repeat those set on info above, so change them together.
    page = DLColMgrCreateColorSpace(&state, 32, 0x301C7, 254, data->space[3]);
    buffer = DLCreateContoneBuffer(blend, 0, 0, kWidth, kRows, &ctx);
    std::mt19937 rng(1);
    // Rows are written 4,960 x 3 = 14,880 bytes apart. Byte 700 of row 10 gets 100 + 30 plus noise
    // of 0 to 7, so 130 to 137.
    auto* px = static_cast<uint8_t*>(buffer->planes[0].data);
    // Smooth content with some noise, as composited pages are.
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kWidth * 3; ++x) px[y * kWidth * 3 + x] = uint8_t((x / 7 + y * 3 + (rng() & 7)) & 255);
    DLRaster* t = target.get();
    *t = DLRaster{0, 0, kWidth, kRows, pageFormat, 4, {}};
    const int32_t bits = DLFormatBitsPerComponent(pageFormat);
    // At 1 bit a row is 155 words, or 620 bytes; at 8 bits it is 4,960 bytes.
    const int32_t rowBytes = int32_t(DLRowBytesWords(bits, kWidth));
    const DLPlaneKind kinds4[4] = {5, 6, 7, 1};
    // The target's planes point into these vectors, so they must not be resized afterwards.
    planes.assign(4, std::vector<uint32_t>(size_t(rowBytes / 4) * kRows));
    for (int k = 0; k < 4; ++k)
      t->planes[k] =
          DLRasterPlane{kWidth, kRows, rowBytes, rowBytes * kRows, rowBytes * kRows, kinds4[k], planes[k].data(), nullptr, 0};
  }
  ~Setup() {
    if (buffer) DLFreeAlphaRaster(buffer);
    CoreRefReleaseIf(blend);
    CoreRefReleaseIf(page);
    if (info) RMInfoRingRelease(info);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// Makes one untimed call first, so the loop measures only repeated conversions with the table in
// place.
void Convert(benchmark::State& st, DLColorFormat format) {
  Setup s(format);
  if (!s.buffer) {
    st.SkipWithError("colour set-up failed");
    return;
  }
  // The first call builds and caches the sampled table.
  if (DLConvertGroupPlanes(s.blend, s.page, nullptr, s.data, 2, s.buffer, s.target.get(), 0, nullptr, &s.ctx) != 0) {
    st.SkipWithError("conversion failed");
    return;
  }
  for (auto _ : st) {
    DLConvertGroupPlanes(s.blend, s.page, nullptr, s.data, 2, s.buffer, s.target.get(), 0, nullptr, &s.ctx);
    benchmark::DoNotOptimize(s.planes[0].data());
  }
  // Items are rows, 32 per iteration, so both rates stay comparable if kRows changes.
  st.SetItemsProcessed(st.iterations() * kRows);
  st.counters["rows/s"] = benchmark::Counter(double(st.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_GroupPlanesCMYK8(benchmark::State& st) { Convert(st, 0x301C7); }
void BM_GroupPlanesCMYK1Halftoned(benchmark::State& st) { Convert(st, 0x30000); }
BENCHMARK(BM_GroupPlanesCMYK8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupPlanesCMYK1Halftoned)->Unit(benchmark::kMillisecond);

}  // namespace
