// Pattern tiles of the contone members. A pattern's tile raster (rendered once,
// by the first renderer that sets the pattern) feeds each colour plane either
// as an expanded tile (widened to whole words, the pattern's phase built into
// its rows, cached on the pattern for the renderers of later bands) or, when
// the tile is too large for that, read in place row segment by row segment.
// The coverage plane is expanded to one byte (or, for packed pixels, one word)
// per pixel so that it combines with colour rows by plain AND and OR.
#pragma once

#include "core/render/dlrfamily.h"

// The solid word a tile-cache entry without a tile stands for: subtractive
// planes take no ink; additive ones white (0x3FFFFFFF, which a planar plane
// replicates from its low byte and a packed plane takes as its pixel).
template <class Pol>
constexpr uint32_t DLRender8MissingTile() {
  return Pol::kPaper == 0xFF ? 0x3FFFFFFFu : 0u;
}

template <class Traits>
struct DLRender8Tiles {
  using M = DLRenderMember<Traits>;
  using Px = typename Traits::Pixels;
  using Planes = typename Traits::PlaneSet;
  using Pol = typename Traits::Polarity;
  static constexpr int PPW = M::PPW;             // pixels per word: 4, or 1 for packed pixels
  static constexpr int kBytes = Px::kBits / 8;   // bytes per pixel of a band plane
  static constexpr uint32_t kTiled = DL_TILE_CLASS_MIXED;
  static constexpr uint32_t kClaims = DL_TILE_CLASS_MIXED | DL_TILE_CLASS_SCREENED;

  // The entry of the pattern's chain for this member, plane kind and the
  // renderer's pattern origin; one that claims a tile it does not have is
  // passed over (a new one is built in front of it).
  static DLTileCache* lookup(const DLRender* r, const DLBrushTile* pat, DLPlaneKind kind) {
    for (DLTileCache* c = pat->chain; c; c = c->next) {
      if (c->colorFormat != Traits::kFormat || c->tile.kind != kind) continue;
      if (c->originX != r->patternOriginX || c->originY != r->patternOriginY) continue;
      if ((c->colorClass & kClaims) && !c->tile.data) continue;
      return c;
    }
    return nullptr;
  }

  // Bytes per pixel of a tile raster plane as this member reads it: packed
  // pixels, or grey bytes that a packed member widens.
  static int sourceBytes(const DLRasterPlane& p) {
    if constexpr (Planes::kPacked) return p.kind == DL_PLANE_GREY ? 1 : 4;
    else return 1;
  }

  // Whether a tile raster plane holds the pattern: its rows its width, its
  // data its rows. Anything else is read as a missing plane.
  static bool holdsPattern(const DLRasterPlane& p, const DLBrushTile* pat, int bytesPerPixel) {
    if (!p.data || p.rowBytes <= 0 || p.width < pat->width || p.height < pat->height) return false;
    if (int64_t(p.rowBytes) < int64_t(pat->width) * bytesPerPixel) return false;
    return p.size <= 0 || int64_t(p.rowBytes) * pat->height <= p.size;
  }
  static bool holdsCoverage(const DLRasterPlane& p, const DLBrushTile* pat) {
    if (!p.data || p.rowBytes <= 0 || p.rowBytes % 4 != 0 || p.width < pat->width || p.height < pat->height)
      return false;
    if (int64_t(p.rowBytes) * 8 < pat->width) return false;
    return p.size <= 0 || int64_t(p.rowBytes) * pat->height <= p.size;
  }

  // Pixel c of a source row as the member's pixel.
  static uint32_t sourcePixel(const uint8_t* row, int64_t c, int bytesPerPixel) {
    if constexpr (Planes::kPacked) {
      if (bytesPerPixel == 1) return uint32_t(row[c]) * 0x10101u;
      uint32_t v;
      std::memcpy(&v, row + 4 * c, 4);
      return v;
    } else {
      return row[c];
    }
  }

  // The widened size of the pattern; false when it cannot be widened.
  static bool widen(const DLBrushTile* pat, int32_t& w, int32_t& h, int32_t& xs) {
    return M::alignTile(pat, w, h, xs, PPW);
  }

  // Builds the expanded colour tile of a plane: w x h pixels, device pixel
  // (X, Y) of the pattern at tile pixel (X mod w, Y mod h) of repeat 0. Null
  // when it is too large or cannot be allocated.
  static void* expand(DLRender* r, const DLBrushTile* pat, const DLRasterPlane& src, int32_t w, int32_t h) {
    if (int64_t(w) * h >= r->tileBudget) return nullptr;
    const int sb = sourceBytes(src);
    uint8_t* bits = static_cast<uint8_t*>(
        DLRenderOptionalAlloc(r, size_t(w) * size_t(h) * kBytes, PM_CLASS_GRAPHICS | PM_NO_RECLAIM, PM_HERE));
    if (!bits) return nullptr;
    typename M::TileWalk tw;
    tw.start(r, pat);
    for (int32_t y = 0; y < h; ++y, tw.next()) {
      const uint8_t* s = static_cast<const uint8_t*>(src.data) + tw.srcRow * src.rowBytes;
      uint8_t* out = bits + size_t(y) * size_t(w) * kBytes;
      int64_t c = DLFloorMod(-tw.c0, tw.pw);
      if (kBytes == sb) {
        // Same pixels: whole runs up to the end of the source row.
        for (int64_t x = 0; x < w;) {
          const int64_t run = std::min<int64_t>(w - x, tw.pw - c);
          std::memcpy(out + x * kBytes, s + c * kBytes, size_t(run) * kBytes);
          x += run;
          c = 0;
        }
      } else {
        uint32_t* o = reinterpret_cast<uint32_t*>(out);
        for (int64_t x = 0; x < w;) {
          const int64_t run = std::min<int64_t>(w - x, tw.pw - c);
          DLRenderGreyToRGB32(s + c, int32_t(run), o + x);
          x += run;
          c = 0;
        }
      }
    }
    return bits;
  }

  static int installSolid(DLRenderPlane* pl, uint32_t bits) {
    const uint32_t word = Planes::kPacked ? bits : (bits & 0xFF) * 0x01010101u;
    return DLRenderContone::setWord(pl, word);
  }

  static void installExpanded(DLRender* r, DLRenderPlane* pl, const DLRasterPlane& tile, int32_t w, int32_t h,
                              int32_t xs, DLTileCache* cache) {
    pl->tile.tileBits = tile;
    pl->tile.originX = -r->bandX;
    pl->tile.originY = -r->bandY;
    DLRenderTileSetup(pl, w, h, xs, M::releasePatternTile, Px::kWordShift);
    pl->tile.cache = cache;
  }

  static void installInPlace(DLRender* r, DLRenderPlane* pl, const DLBrushTile* pat, const DLRasterPlane& src) {
    DLRenderSeekFn seek = DLRenderTileRow8B;
    if constexpr (Planes::kPacked) seek = src.kind == DL_PLANE_GREY ? DLRenderTileRowGrey32 : DLRenderTileRow32;
    M::readTileInPlace(r, pl, pat, src, seek);
    pl->tile.cache = nullptr;
  }

  // Gives one plane its colour source from the pattern; returns its colour state.
  static int setPlane(DLRender* r, DLRenderPlane* pl, DLBrushTile* pat) {
    const DLPlaneKind kind = pl->plane.kind;
    if (DLTileCache* c = lookup(r, pat, kind)) {
      if (!(c->colorClass & kClaims)) return installSolid(pl, c->colorClass);
      CoreRefAddRef(c);
      installExpanded(r, pl, c->tile, c->width, c->height, c->xStep, c);
      return 0;
    }
    const DLRaster* ras = pat->raster;
    const int sk = M::tilePlaneIndex(ras, kind);
    const DLRasterPlane* src = sk >= 0 ? &ras->planes[sk] : nullptr;
    if (src && !holdsPattern(*src, pat, sourceBytes(*src))) src = nullptr;
    if (!src) {
      const uint32_t bits = DLRender8MissingTile<Pol>();
      M::pushCache(r, pat, kind, 0, pat->width, pat->height, pat->xStep, bits, nullptr, 0);
      return installSolid(pl, bits);
    }
    int32_t w = 0, h = 0, xs = 0;
    void* bits = widen(pat, w, h, xs) ? expand(r, pat, *src, w, h) : nullptr;
    if (!bits) {
      installInPlace(r, pl, pat, *src);
      return 0;
    }
    DLTileCache* rec = M::pushCache(r, pat, kind, 0, w, h, xs, kTiled, bits, w * kBytes);
    if (rec) CoreRefAddRef(rec);
    DLRasterPlane tile{};
    tile.width = w;
    tile.height = h;
    tile.rowBytes = w * kBytes;
    tile.size = tile.dataSize = int32_t(int64_t(tile.rowBytes) * h);
    tile.kind = kind;
    tile.data = bits;
    installExpanded(r, pl, tile, w, h, xs, rec);
    return 0;
  }

  // The coverage tile: expanded to a byte (or word) per pixel and cached, or
  // the pattern raster's 1-bit plane read in place.
  static void setCoverage(DLRender* r, DLBrushTile* pat, const DLRasterPlane& cp) {
    if (DLTileCache* c = lookup(r, pat, DL_PLANE_MASK)) {
      if (c->tile.data) return M::takeCoverage(r, c, PPW);
    }
    int32_t w = 0, h = 0, xs = 0;
    uint8_t* bits = nullptr;
    if (widen(pat, w, h, xs) && int64_t(w) * h < r->coverageBudget)
      bits = static_cast<uint8_t*>(
          DLRenderOptionalAlloc(r, size_t(w) * size_t(h) * kBytes, PM_CLASS_GRAPHICS | PM_NO_RECLAIM, PM_HERE));
    if (!bits) return M::borrowCoverage(r, pat, cp);
    typename M::TileWalk tw;
    tw.start(r, pat);
    const int64_t pw = pat->width;
    for (int32_t y = 0; y < h; ++y, tw.next()) {
      const uint32_t* s =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(cp.data) + tw.srcRow * cp.rowBytes);
      uint8_t* out = bits + size_t(y) * size_t(w) * kBytes;
      int64_t c = DLFloorMod(-tw.c0, pw);
      for (int64_t x = 0; x < w;) {
        // A run of source pixels from c to the row's end, expanded in one go.
        const int64_t run = std::min<int64_t>(w - x, pw - c);
        expandRun(s, c, run, out + x * kBytes);
        x += run;
        c = 0;
      }
    }
    M::ownCoverage(r, pat, bits, w, h, xs, w * kBytes);
  }

  // Expands `run` 1-bit pixels from bit c of a row to bytes (or words) of all
  // ones or zeros at `out`, which need not be word-aligned.
  static void expandRun(const uint32_t* row, int64_t c, int64_t run, uint8_t* out) {
    uint32_t chunk[32];  // 128 bytes, or 32 words
    for (int64_t done = 0; done < run;) {
      const int64_t bit = c + done;
      const int count = int(std::min<int64_t>(run - done, 32 * PPW));
      Px::expandMask(row + (bit >> 5), chunk, -int(bit & 31), count);
      std::memcpy(out + done * kBytes, chunk, size_t(count) * kBytes);
      done += count;
    }
  }

  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) {
    DLRender* r = M::self(d);
    if (!pattern) return 0;
    M::dropCoverageTile(r);
    M::releasePattern(r);
    r->pattern = pattern;
    // A pattern paints with its own tile, whatever colour came before.
    r->hasInk = 1;
    if (pattern->device) {
      const DLStatus st = M::renderPatternTile(r, pattern);
      if (st) return st;
    }
    const DLRaster* ras = pattern->raster;
    if (!ras || pattern->width <= 0 || pattern->height <= 0) return DL_REFUSED_SETUP;
    M::markMayChange(r);
    int state = -1;
    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      M::dropPlane(r, pl);
      state = M::combineState(state, setPlane(r, pl, pattern));
    }
    if (ras->planeCount) {
      const DLRasterPlane& cp = ras->planes[ras->planeCount - 1];
      if (cp.kind == DL_PLANE_MASK && holdsCoverage(cp, pattern)) setCoverage(r, pattern, cp);
    }
    r->colourState = state < 0 ? 1 : state;
    M::selectROP(r);
    return 0;
  }
};
