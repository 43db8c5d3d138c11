// Fill throughput of the band renderers: raster-operation runs, full-band
// solid and halftoned fills of an A4 band at 600 dpi, trapezoid rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/dl/dlbuild.h"
#include "core/dl/dlscreen.h"
#include "core/render/dlrender.h"
#include "platform/heap.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

// 4960 pixels are exactly 155 words of 32 bits, the run length the two run benchmarks use.
constexpr int kBandWidth = 4960, kBandHeight = 128;

// The argument is the pattern period in words: 1 repeats a single word, 3 cycles through three. A
// period of 0 would get a pattern as long as the run.
void BM_RunPeriod(benchmark::State& state) {
  const uint64_t n = 155, period = uint64_t(state.range(0));
  std::vector<uint32_t> dst(n, 0x12345678u), pat(period ? period : n, 0xF0F0F0F0u);
  for (auto _ : state) {
    // Code 0x5A XORs the pattern into the destination, so the data flips on each pass while the
    // work stays the same.
    DLRopTable[0x5A].Run.p(dst.data(), pat.data(), 0, period, 0x0FFFFFFFu, 0xFFFFFF00u, n);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RunPeriod)->Arg(1)->Arg(3);

void BM_RunGeneric(benchmark::State& state) {
  const uint64_t n = 155;
  std::vector<uint32_t> dst(n, 0x12345678u), src(n, 0xCCCCCCCCu), pat(3, 0xF0F0F0F0u);
  const DLRopRow& row = DLRopTable[0xB8];  // served by DLRopRunGeneric
  for (auto _ : state) {
    row.Run.sp(dst.data(), src.data(), pat.data(), 0, 3, ~0u, ~0u, n, row.Word.fn, row.WordMasked.fn);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RunGeneric);

// A 16 x 16 ordered screen as the page device would hand it.
struct Screen {
  DLScreen screen{};
  DLScreenInstance inst{};
  DLScreenCell cells[256]{};
  uint8_t t[256];
};
// The screen callbacks have no other way to reach the cells and thresholds, so this must be set
// before a fill can call them.
Screen* gScreen;

// Builds the bitmap of a level on first request and keeps it for later ones, so only the first
// fill pays for it. The level indexes 256 cells and must lie in 0 to 255.
DLScreenCell* getCell(DLScreenInstance* i, DLScreen*, int32_t level) {
  DLScreenCell& c = gScreen->cells[level];
  if (!c.data) {
    uint32_t* d = static_cast<uint32_t*>(std::calloc(size_t(i->height), 4));
    // A pixel is set when level plus threshold reaches 256. Thresholds run from 1 to 255, so level
    // 0 sets nothing, level 255 sets everything, and level 100 sets the 100 of 256 positions whose
    // threshold is at least 156. The 16-pixel row is repeated to fill a 32-bit word, leftmost
    // pixel in the top bit.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x)
        if (level + gScreen->t[y * 16 + (x & 15)] >= 256) d[y] |= 0x80000000u >> x;
    c.data = d;
    c.header.refCount = 1;
  }
  return &c;
}
uint32_t test(DLScreenInstance*, const uint8_t* v, int32_t) { return v[0] == 0 ? 0 : v[0] == 255 ? 1 : 0x40000000u; }
DLScreenInstance* getInstance(DLScreen*, int32_t, int32_t, int32_t) { return &gScreen->inst; }

struct Fixture {
  PMContext ctx;
  struct {
    PMContext* memory;
  } st;
  std::vector<uint32_t> bits;
  DLRasterWith<1> ras{};
  DLDevice* d = nullptr;
  Fixture() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x100000, 0);
    PMContextSetup(&ctx);
    st.memory = &ctx;
    // Gives 155 words, hence 620 bytes a row and 79360 bytes for the plane.
    const int words = (kBandWidth + 31) / 32;
    bits.assign(size_t(words) * kBandHeight, 0);
    DLRaster& r = ras.raster;
    r.width = kBandWidth;
    r.height = kBandHeight;
    r.planeCount = 1;
    r.planes[0].width = kBandWidth;
    r.planes[0].height = kBandHeight;
    r.planes[0].rowBytes = words * 4;
    r.planes[0].size = r.planes[0].dataSize = words * 4 * kBandHeight;
    r.planes[0].kind = DL_PLANE_K;
    r.planes[0].data = bits.data();
    d = DLRenderCreate(reinterpret_cast<PDIState*>(&st), &r, 0);
  }
  // The device goes first, while its context and heap still exist, and the heap last.
  ~Fixture() {
    CoreRefRelease(d);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

void BM_BandFill(benchmark::State& state) {
  const bool halftoned = state.range(0) != 0;
  Fixture f;
  Screen screen;
  gScreen = &screen;
  for (int i = 0; i < 256; ++i) screen.t[i] = uint8_t(1 + (i * 97) % 255);
  screen.screen.header.refCount = 1;
  screen.screen.getInstance = getInstance;
  screen.screen.id = 1;
  screen.inst.header.refCount = 1;
  screen.inst.getCell = getCell;
  screen.inst.test = test;
  screen.inst.width = 32;
  screen.inst.rowBytes = 4;
  screen.inst.height = 16;
  screen.inst.screenId = 1;
  DLDevice* d = f.d;
  if (halftoned) {
    DLScreen* s = &screen.screen;
    // The added reference is for the device; the initial count of 1 stays with the stack object.
    CoreRefAddRef(s);
    d->operations.DLSetScreens(d, 1, &s);
  }
  const uint8_t colour = halftoned ? 100 : 255;
  d->operations.DLSetColor(d, &colour);
  for (auto _ : state) {
    d->operations.DLFillRect(d, 0, 0, kBandWidth - 1, kBandHeight - 1);
    benchmark::DoNotOptimize(f.bits.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandWidth * kBandHeight);
  state.SetLabel(halftoned ? "halftoned pixels" : "solid pixels");
  const uint8_t none = 0;
  // The screen is destroyed before the fixture, which was declared earlier, so the device has to
  // let go of it here, before the cells are freed.
  d->operations.DLSetScreens(d, 0, nullptr);
  d->operations.DLSetColor(d, &none);
  for (auto& c : screen.cells) std::free(c.data);
}
BENCHMARK(BM_BandFill)->Arg(0)->Arg(1);

void BM_TrapezoidRows(benchmark::State& state) {
  Fixture f;
  DLDevice* d = f.d;
  const uint8_t colour = 255;
  d->operations.DLSetColor(d, &colour);
  std::vector<uint8_t> carry(size_t(DLCarryBytes(0, kBandHeight)), 0x55);
  for (auto _ : state) {
    d->operations.DLFillTrapezoids(d, 0, 1000, 3000, kBandHeight, 3, -2, carry.data(), carry.data());
    benchmark::DoNotOptimize(f.bits.data());
  }
  // Counts rows, not pixels, since the row width changes down the trapezoid.
  state.SetItemsProcessed(int64_t(state.iterations()) * kBandHeight);
  state.SetLabel("rows");
}
BENCHMARK(BM_TrapezoidRows);

}  // namespace
