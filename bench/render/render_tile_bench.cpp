// Pattern tiles of the contone members on a 4960 x 128 band: pattern fills from
// an expanded tile against the same tile read in place, and a first
// DLSetPattern (tile build and expansion) against a cache hit.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>

#include "bench/render/bench_band.h"
#include "core/render/dlrfamily.h"

namespace {

using bench_render::Band;
using bench_render::kBandHeight;
using bench_render::kBandWidth;

struct MemberSpec {
  const char* name;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  int bits;
};
const MemberSpec kMembers[] = {{"K8", 0x1C7, {DL_PLANE_K}, 8},
                               {"CMYK8", 0x301C7, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 8},
                               {"RGB8i32", 0x267C7, {DL_PLANE_RGB}, 32}};

// A pattern with a ready tile raster of the member's planes and a coverage
// plane; the plane data belong to the holder.
struct Pattern {
  DLBrushTile* t = nullptr;
  std::vector<std::vector<uint8_t>> data;
  Pattern(PMContext* mem, const MemberSpec& m, int w, int h) {
    t = static_cast<DLBrushTile*>(PDIAlloc(mem, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(t), 0, sizeof(DLBrushTile));
    t->base = {1, DLBrushTileFree};
    t->width = w;
    t->height = h;
    const int n = int(m.kinds.size()) + 1;
    DLRaster* r = static_cast<DLRaster*>(PDIAlloc(mem, DLRasterBytes(n), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(r), 0, DLRasterBytes(n));
    r->width = w;
    r->height = h;
    r->colorFormat = m.format;
    r->planeCount = uint8_t(n);
    data.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      const bool cov = i == n - 1;
      DLRasterPlane& p = r->planes[i];
      p.width = w;
      p.height = h;
      p.rowBytes = int32_t(DLRowBytesWords(cov ? 1 : m.bits, w));
      p.size = p.dataSize = p.rowBytes * h;
      p.kind = cov ? DL_PLANE_MASK : m.kinds[size_t(i)];
      data[size_t(i)].resize(size_t(p.size));
      for (size_t k = 0; k < data[size_t(i)].size(); ++k) data[size_t(i)][k] = uint8_t(k * 37 + (k >> 7));
      p.data = data[size_t(i)].data();
    }
    t->raster = r;
  }
  ~Pattern() { CoreRefRelease(t); }
  // Drops the cached tiles, so that the next DLSetPattern builds them again.
  void clearCache() {
    for (DLTileCache* c = t->chain; c;) {
      DLTileCache* next = c->next;
      CoreRefRelease(c);
      c = next;
    }
    t->chain = nullptr;
  }
};

void setPattern(DLDevice* d, Pattern& p, bool inPlace) {
  DLRender* r = reinterpret_cast<DLRender*>(d);
  r->tileBudget = r->coverageBudget = inPlace ? 0 : int64_t(kBandWidth) * kBandHeight * 30 / 100;
  CoreRefAddRef(p.t);
  d->operations.DLSetPatternOrigin(d, 7, -3);
  d->operations.DLSetPattern(d, p.t);
}

// Args: member, 0 expanded / 1 in place, 0 with coverage in paint mode 4 / 1 paint mode 0.
void BM_PatternFill(benchmark::State& st) {
  const MemberSpec& m = kMembers[st.range(0)];
  const bool inPlace = st.range(1) != 0, opaque = st.range(2) != 0;
  Band b(m.format, m.kinds, m.bits);
  DLDevice* d = b.d;
  Pattern p(&b.ctx, m, 40, 30);
  d->paintMode = opaque ? 0 : 4;
  d->operations.DLSetPaintMode(d, d->paintMode);
  d->rop = 0xF0;
  d->operations.DLSetROP(d, 0xF0);
  setPattern(d, p, inPlace);
  for (auto _ : st) {
    d->operations.DLFillRect(d, 3, 0, kBandWidth - 4, kBandHeight - 1);
    benchmark::DoNotOptimize(b.planes[0].data());
  }
  st.SetItemsProcessed(st.iterations() * int64_t(kBandWidth - 6) * kBandHeight);
  st.SetLabel(std::string(m.name) + (inPlace ? " in place" : " expanded") + (opaque ? " paint 0" : " paint 4"));
}
BENCHMARK(BM_PatternFill)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}});

// Args: member, 0 first set (build and expand) / 1 cache hit.
void BM_SetPattern(benchmark::State& st) {
  const MemberSpec& m = kMembers[st.range(0)];
  const bool hit = st.range(1) != 0;
  Band b(m.format, m.kinds, m.bits);
  Pattern p(&b.ctx, m, 40, 30);
  setPattern(b.d, p, false);
  const uint8_t colour[4] = {0, 0, 0, 0};
  for (auto _ : st) {
    b.d->operations.DLSetColor(b.d, colour);  // drops the tiles
    if (!hit) p.clearCache();
    setPattern(b.d, p, false);
  }
  b.d->operations.DLSetColor(b.d, colour);
  st.SetLabel(std::string(m.name) + (hit ? " cache hit" : " first set"));
}
BENCHMARK(BM_SetPattern)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
