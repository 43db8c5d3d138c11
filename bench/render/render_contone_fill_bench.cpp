// Raster and glyph-mask fills of the contone members on a page-wide band:
// rasters read in place, stepped at 2x, realigned, turned and from 1 bit; glyph
// masks through the Or and AndNot fast paths against the SourceClip form under
// a clip bitmap.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/render/bench_band.h"
#include "core/dl/dlbuild.h"

namespace {

using bench_render::Band;
using bench_render::kBandHeight;
using bench_render::kBandWidth;
using bench_render::kMembers;
using bench_render::MemberOf;
using bench_render::setPaintMode;
using bench_render::setRop;
using bench_render::stripeClip;

// A raster object whose planes the benchmark owns; its reference never drops
// to 0 while the benchmark runs.
struct Raster {
  std::vector<uint64_t> mem;
  std::vector<std::vector<uint32_t>> data;
  DLImage* im;
  Raster(int x, int y, int w, int h, DLColorFormat format, uint32_t flags, const std::vector<DLPlaneKind>& kinds,
         int bits, int pw, int ph) {
    mem.assign((DLImageBytes(int(kinds.size())) + 7) / 8, 0);
    im = reinterpret_cast<DLImage*>(mem.data());
    im->base.refCount = 1;
    im->flags = flags;
    DLRaster* r = &im->raster;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = format;
    r->planeCount = uint8_t(kinds.size());
    data.resize(kinds.size());
    const int rowBytes = int(DLRowBytesWords(bits, pw));
    for (size_t i = 0; i < kinds.size(); ++i) {
      data[i].resize(size_t(rowBytes / 4) * ph);
      for (size_t k = 0; k < data[i].size(); ++k) data[i][k] = uint32_t(k * 2654435761u);
      DLRasterPlane& p = r->planes[i];
      p.width = pw;
      p.height = ph;
      p.rowBytes = rowBytes;
      p.size = p.dataSize = rowBytes * ph;
      p.kind = kinds[i];
      p.data = data[i].data();
    }
  }
  DLImage* ref() {
    CoreRefAddRef(im);
    return im;
  }
};

// Arg 0: member; arg 1: 0 1:1 in place, 1 2x stepped, 2 realigned (x = 3 and
// rows of whole words from the word of x, so read directly but inside a word),
// 3 turned a quarter, 4 1-bit source. Code 0xCC: the source itself.
void BM_ContoneRasterFill(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  const int how = int(state.range(1));
  Band band(m.format, m.kinds, m.bits);
  DLDevice* d = band.d;
  const uint8_t grey[4] = {0x80, 0x80, 0x80, 0x80};
  d->operations.DLSetColor(d, grey);
  setRop(d, 0xCC);
  const int x = how == 2 ? 3 : 0, w = how == 2 ? kBandWidth - 6 : kBandWidth, h = kBandHeight;
  const int bits = how == 4 ? 1 : m.bits;
  const DLColorFormat format = how == 4 ? 0 : m.format;
  std::vector<DLPlaneKind> kinds = m.kinds;
  if (how == 4) kinds = {m.bits == 32 ? DL_PLANE_GREY : m.kinds.back()};
  const int pw = how == 1 ? w / 2 : how == 3 ? h : w, ph = how == 1 ? h / 2 : how == 3 ? w : h;
  Raster ras(x, 0, w, h, format, how == 3 ? 1u : (how == 2 ? 8u : 0u), kinds, bits, pw, ph);
  for (auto _ : state) {
    if (d->operations.DLFillRaster(d, ras.ref()) != 0) state.SkipWithError("fill failed");
    benchmark::DoNotOptimize(band.planes[0].data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
  static const char* const kHow[5] = {" in place", " 2x stepped", " realigned", " turned", " 1-bit"};
  state.SetLabel(std::string(m.name) + kHow[how]);
}
BENCHMARK(BM_ContoneRasterFill)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}});

// Arg 0: member; arg 1: 0 the fast path (a black glyph, no clip bitmap), 1
// SourceClip under a clip bitmap. A 32 x 40 glyph of a 10-point letter at 600 dpi.
void BM_ContoneGlyphMask(benchmark::State& state) {
  const MemberOf& m = kMembers[state.range(0)];
  const bool clipped = state.range(1) == 1;
  Band band(m.format, m.kinds, m.bits);
  DLDevice* d = band.d;
  setPaintMode(d, 4);
  const uint8_t black[4] = {0xFF, 0xFF, 0xFF, 0xFF}, blackLight[4] = {0, 0, 0, 0};
  d->operations.DLSetColor(d, m.bits == 32 ? blackLight : black);
  if (clipped) d->operations.DLPushClip(d, stripeClip(d->memory));
  constexpr int gw = 32, gh = 40;
  std::vector<uint32_t> bits(gh);
  for (int y = 0; y < gh; ++y) bits[y] = (y % 8 < 5) ? 0x0FF0F00Fu : 0xF00F0FF0u;
  DLBitmap bm{};
  bm.base.refCount = 1;
  bm.bits = bits.data();
  bm.width = gw;
  bm.height = gh;
  bm.rowBytes = 4;
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (int x = 3; x + gw < kBandWidth; x += gw + 5) {
      CoreRefAddRef(&bm);
      d->operations.DLFillMask(d, &bm, x, 40);
      ++glyphs;
    }
    benchmark::DoNotOptimize(band.planes[0].data());
  }
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(m.name) + " " +
                 reinterpret_cast<DLRender*>(d)->slotNames[DL_RENDER_NAME_MASK]);
  if (clipped) d->operations.DLPopClip(d);
}
BENCHMARK(BM_ContoneGlyphMask)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
