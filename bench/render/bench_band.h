// A band of the benchmarks: a memory context of its own and a renderer over
// plane data of a page-wide band.
#pragma once

#include <cstring>
#include <vector>

#include "core/dl/dlbuild.h"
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
    CoreRefReleaseIf(d);  // null for a format no member renders
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// The contone members the benchmarks run on.
struct MemberOf {
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  int bits;
  const char* name;
};
inline const MemberOf kMembers[] = {{0x1C7, {DL_PLANE_K}, 8, "K8"},
                                    {0x301C7, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 8, "CMYK8"},
                                    {0x267C7, {DL_PLANE_RGB}, 32, "RGB8i32"}};

// The device reads rop and paint mode from its header: store, then tell it.
inline void setRop(DLDevice* d, uint8_t code) {
  d->rop = code;
  d->operations.DLSetROP(d, code);
}
inline void setPaintMode(DLDevice* d, int32_t mode) {
  d->paintMode = mode;
  d->operations.DLSetPaintMode(d, mode);
}

// A band-wide clip with a bitmap of every other pixel pair.
inline DLClip* stripeClip(PMContext* mem) {
  DLClip* c = static_cast<DLClip*>(PDIAlloc(mem, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(c), 0, sizeof(DLClip));
  c->base.refCount = 1;
  c->base.destroy = DLClipFree;
  DLRaster& r = c->raster;
  r.width = kBandWidth;
  r.height = kBandHeight;
  DLRasterPlane& p = r.planes[0];
  p.width = kBandWidth;
  p.height = kBandHeight;
  p.rowBytes = int32_t(DLRowBytesWords(1, kBandWidth));
  p.size = p.dataSize = p.rowBytes * kBandHeight;
  p.kind = DL_PLANE_MASK;
  p.data = PDIAlloc(mem, size_t(p.size), PM_CLASS_DISPLAY, PM_HERE);
  std::memset(p.data, 0xCC, size_t(p.size));
  r.planeCount = 1;
  return c;
}

}  // namespace bench_render
