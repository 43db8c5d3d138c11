// Pattern tiles for the contone members' tests: a pattern whose tile raster is
// ready, and pattern space and the member rules for tile planes as a
// per-pixel reference.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/render/dlrfamily.h"
#include "tests/core/render/render_contone_fixture.h"

namespace rt {

// A pattern whose tile raster is ready (no device): the planes' data belong to
// the test, sized exactly, so that a read past them is caught.
struct Pat {
  struct Plane {
    DLPlaneKind kind;
    int bytes;  // bytes per pixel, 0 for the 1-bit coverage plane
    std::unique_ptr<uint8_t[]> data;
    int rowBytes;
  };
  DLBrushTile* t = nullptr;
  std::vector<Plane> planes;
  int w, h, step;

  // kinds: (kind, bytes per pixel); a last kind 20 plane is the coverage.
  Pat(PMContext* mem, int w_, int h_, int step_, DLColorFormat format, std::vector<std::pair<DLPlaneKind, int>> kinds,
      std::mt19937& rng, bool rowsPadded = true)
      : w(w_), h(h_), step(step_) {
    t = static_cast<DLBrushTile*>(PDIAlloc(mem, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(t), 0, sizeof(DLBrushTile));
    t->base.refCount = 1;
    t->base.destroy = DLBrushTileFree;
    t->width = w;
    t->height = h;
    t->xStep = step;
    const size_t n = kinds.size();
    DLRaster* ras = static_cast<DLRaster*>(PDIAlloc(mem, DLRasterBytes(int32_t(n)), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(ras), 0, DLRasterBytes(int32_t(n)));
    ras->width = w;
    ras->height = h;
    ras->colorFormat = format;
    ras->planeCount = uint8_t(n);
    for (size_t i = 0; i < n; ++i) {
      Plane p;
      p.kind = kinds[i].first;
      p.bytes = kinds[i].second;
      if (p.bytes == 0) p.rowBytes = (w + 31) / 32 * 4;
      else p.rowBytes = rowsPadded ? (w * p.bytes + 3) / 4 * 4 : w * p.bytes;
      const size_t size = size_t(p.rowBytes) * h;
      p.data.reset(new uint8_t[size]);
      for (size_t k = 0; k < size; ++k) p.data[k] = uint8_t(rng());
      DLRasterPlane& rp = ras->planes[i];
      rp.width = w;
      rp.height = h;
      rp.rowBytes = p.rowBytes;
      rp.size = rp.dataSize = int32_t(size);
      rp.kind = p.kind;
      rp.data = p.data.get();
      planes.push_back(std::move(p));
    }
    t->raster = ras;
  }
  ~Pat() { CoreRefRelease(t); }
  // A reference for DLSetPattern to take over.
  DLBrushTile* give() {
    CoreRefAddRef(t);
    return t;
  }
  // Pattern space: device (X, Y) shows tile pixel ((X - ox - n step) mod w, (Y - oy) mod h).
  void at(int X, int Y, int ox, int oy, int& tx, int& ty) const {
    const int64_t n = DLFloorDiv(int64_t(Y) - oy, h);
    tx = int(DLFloorMod(int64_t(X) - ox - n * step, w));
    ty = int(DLFloorMod(int64_t(Y) - oy, h));
  }
  const Plane* find(DLPlaneKind k) const {
    for (const Plane& p : planes)
      if (p.kind == k) return &p;
    return nullptr;
  }
  bool covered(int X, int Y, int ox, int oy) const {
    const Plane& c = planes.back();
    if (c.kind != DL_PLANE_MASK) return true;
    int tx, ty;
    at(X, Y, ox, oy, tx, ty);
    // Rows of 32-bit words, pixel 0 in bit 31 of a row's first word.
    uint32_t word;
    std::memcpy(&word, c.data.get() + size_t(ty) * c.rowBytes + 4 * size_t(tx >> 5), 4);
    return (word >> (31 - (tx & 31))) & 1;
  }
  // The pixel of plane p at device (X, Y): a byte, or a packed pixel read as 32-bit.
  uint32_t pixel(const Plane& p, int X, int Y, int ox, int oy) const {
    int tx, ty;
    at(X, Y, ox, oy, tx, ty);
    const uint8_t* row = p.data.get() + size_t(ty) * p.rowBytes;
    if (p.bytes == 4) {
      uint32_t v;
      std::memcpy(&v, row + 4 * tx, 4);
      return v;
    }
    return row[tx];
  }
};

// Tile planes of a member's own kinds (and the coverage plane).
inline std::vector<std::pair<DLPlaneKind, int>> ownKinds(const Member& m, bool coverage) {
  std::vector<std::pair<DLPlaneKind, int>> k;
  for (DLPlaneKind kind : m.kinds) k.push_back({kind, m.rgb32 ? 4 : 1});
  if (coverage) k.push_back({DL_PLANE_MASK, 0});
  return k;
}

// Tile planes for a member: its own kinds, a grey plane for an additive
// member, or one of several planes missing; the coverage plane last.
inline std::vector<std::pair<DLPlaneKind, int>> randomTileKinds(const Member& m, std::mt19937& rng, bool coverage) {
  auto kinds = ownKinds(m, coverage);
  if (m.additive && rng() % 3 == 0) {
    // A grey plane serves every additive plane.
    kinds.clear();
    kinds.push_back({DL_PLANE_GREY, 1});
    if (coverage) kinds.push_back({DL_PLANE_MASK, 0});
  } else if (kinds.size() > 2 && rng() % 3 == 0) {
    kinds.erase(kinds.begin() + long(rng() % (kinds.size() - (coverage ? 1 : 0))));
  }
  return kinds;
}

// A missing tile plane: no ink in the subtractive members, white in the
// additive ones (the packed member's 0x3FFFFFFF).
inline uint32_t missingTilePixel(const Member& m) { return m.rgb32 ? 0x3FFFFFFFu : m.additive ? 0xFFu : 0u; }

// The tile plane that serves a band plane of a member, or null.
inline const Pat::Plane* servingPlane(const Member& m, const Pat& pat, DLPlaneKind kind) {
  for (const Pat::Plane& p : pat.planes) {
    if (p.kind == DL_PLANE_MASK) continue;
    if (p.kind == kind) return &p;
    if (m.format == 0x201C7 && p.kind == DL_PLANE_K) return &p;
    if (m.additive && p.kind == DL_PLANE_GREY) return &p;
  }
  return nullptr;
}

// The colour a pattern gives band plane i of a member at device (X, Y),
// covered or not: the serving tile plane's pixel (grey widened for packed
// pixels), or a missing plane's solid value.
inline uint32_t patternPixel(const Member& m, const Pat& pat, size_t i, int X, int Y, int ox, int oy) {
  const Pat::Plane* p = servingPlane(m, pat, m.kinds[i]);
  if (!p) return missingTilePixel(m);
  const uint32_t v = pat.pixel(*p, X, Y, ox, oy);
  if (m.rgb32 && p->bytes == 1) return v * 0x10101u;
  return v;
}

}  // namespace rt
