// A band of the benchmarks: a memory context of its own and a renderer over
// plane data of a page-wide band.
#pragma once

#include <vector>

#include "core/render/dlrender.h"
#include "platform/heap.h"

namespace bench_render {

constexpr int kBandWidth = 4960, kBandHeight = 128;

struct Band {
  PMContext ctx;
  struct {
    PMContext* memory;
  } st;
  std::vector<std::vector<uint32_t>> planes;
  DLRasterWith<4> ras{};
  DLDevice* d = nullptr;
  // bits: of one pixel of a plane (1, 8, or 32 for packed RGB).
  Band(DLColorFormat format, std::vector<DLPlaneKind> kinds, int bits = 1) {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x100000, 0);
    PMContextSetup(&ctx);
    st.memory = &ctx;
    const int words = int(DLRowBytesWords(bits, kBandWidth) / 4);
    DLRaster* r = ras.get();
    r->width = kBandWidth;
    r->height = kBandHeight;
    r->colorFormat = format;
    r->planeCount = uint8_t(kinds.size());
    planes.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      planes[i].assign(size_t(words) * kBandHeight, 0);
      DLRasterPlane& p = r->planes[i];
      p.width = kBandWidth;
      p.height = kBandHeight;
      p.rowBytes = words * 4;
      p.size = p.dataSize = words * 4 * kBandHeight;
      p.kind = kinds[i];
      p.data = planes[i].data();
    }
    d = DLRenderCreate(reinterpret_cast<PDIState*>(&st), r, 0);
  }
  ~Band() {
    CoreRefRelease(d);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

}  // namespace bench_render
