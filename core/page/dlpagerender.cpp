// Band rendering and row access of the page device: a band's list becomes
// pixels early (over budget: the band keeps its raster and renderer) or on
// demand (straight into the caller's buffer), with identical pixels.
#include <algorithm>
#include <cstring>

#include "core/dl/dlbuild.h"
#include "core/page/dlcolcvt.h"
#include "core/page/dlhelp.h"
#include "core/page/dlotfilter.h"
#include "core/page/dlpage.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcreate.h"

namespace {

inline PDIState* Owner(const DLPage* p) { return static_cast<PDIState*>(p->device.owner); }
inline bool IsTransparent(const DLPage* p) { return p->blendColorSpace != nullptr; }
inline bool IsRecorder(const DLDevice* d) { return d && d->type == DL_DEVICE_RECORDER; }
inline int32_t BandRows(const DLPage* p, int32_t b) { return std::min(p->bandHeight, p->height - b * p->bandHeight); }

constexpr DLColorFormat kTagFormat = 0x10041;

// Width of a band raster: planar rows hold whole 32-bit words of pixels.
int32_t BandWidth(const DLPage* p) {
  const DLColorFormat f = p->device.colorFormat;
  if (DLFormatIsInterleaved(f)) return p->width;
  const int64_t unit = 32 / std::min<int32_t>(DLFormatBitsPerComponent(f), 32);
  return (int32_t)std::min<int64_t>((p->width + unit - 1) / unit * unit, INT32_MAX);
}

int32_t PlaneBits(DLColorFormat f) {
  return DLFormatIsInterleaved(f) ? DLFormatBitsPerPixel(f) : DLFormatBitsPerComponent(f);
}

void FreeRaster(DLRaster* r) {
  if (!r) return;
  for (int i = 0; i < r->planeCount; ++i)
    if (r->planes[i].data) CoreFree(r->planes[i].data);
  CoreFree(r);
}

// Fills a raster's geometry for rows y .. y + height - 1 of the page: x 0,
// the band width, the page format (unless it holds tags), word rows.
DLStatus CompleteRequest(const DLPage* p, DLRaster* r) {
  const bool tags = r->colorFormat == kTagFormat || (r->planeCount == 1 && r->planes[0].kind == DL_PLANE_TAG);
  r->x = 0;
  if (tags) {
    r->colorFormat = kTagFormat;
    r->width = (p->width + 15) & ~15;
  } else {
    r->colorFormat = p->device.colorFormat;
    r->width = BandWidth(p);
  }
  const int64_t rowBytes = tags ? (2 * (int64_t)r->width + 7) / 8 : DLRowBytesWords(PlaneBits(r->colorFormat), r->width);
  const int64_t size = DLCheckedSize(rowBytes, r->height);
  if (size < 0 || r->height < 1) return DL_BAD_ARGUMENT;
  for (int i = 0; i < r->planeCount; ++i) {
    DLRasterPlane& pl = r->planes[i];
    pl.width = r->width;
    pl.height = r->height;
    pl.rowBytes = (int32_t)rowBytes;
    pl.size = pl.dataSize = (int32_t)size;
    if (tags) pl.kind = DL_PLANE_TAG;
  }
  return DL_OK;
}

// A band raster with its own zeroed plane buffers (class 8, no out-of-memory
// hook), or null.
DLRaster* MakeBandRaster(DLPage* p, int32_t bi) {
  PMContext* mem = p->device.memory;
  DLPlaneKind kinds[4];
  const int32_t n = DLPagePlaneIds(p->device.colorFormat, kinds);
  DLRaster* r = static_cast<DLRaster*>(PMAlloc(mem, DLRasterBytes(n), PM_CLASS_DISPLAY | PM_NO_RECLAIM, PM_HERE));
  if (!r) return nullptr;
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(n));
  r->y = bi * p->bandHeight;
  r->height = BandRows(p, bi);
  r->planeCount = (uint8_t)n;
  if (CompleteRequest(p, r) != DL_OK) {
    CoreFree(r);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    DLRasterPlane& pl = r->planes[i];
    pl.kind = kinds[i];
    pl.data = PMAlloc(mem, (size_t)std::max(pl.size, 1), PM_CLASS_DISPLAY | PM_NO_RECLAIM, PM_HERE);
    if (!pl.data) {
      FreeRaster(r);
      return nullptr;
    }
    std::memset(pl.data, 0, (size_t)pl.size);
  }
  return r;
}

// The rows of a raster that lie in rows y .. y + height - 1, as a raster
// over the same buffers.
void RowView(const DLRaster* r, int32_t y, int32_t height, DLRasterWith<4>* view) {
  DLRaster* v = view->get();
  const int32_t planes = std::min<int32_t>(r->planeCount, 4);
  std::memcpy(static_cast<void*>(v), r, DLRasterBytes(planes));
  const int32_t top = std::max(y, r->y);
  const int32_t bottom = std::min<int64_t>((int64_t)y + height, (int64_t)r->y + r->height);
  v->y = top;
  v->height = std::max(0, bottom - top);
  for (int32_t i = 0; i < planes; ++i) {
    DLRasterPlane& p = v->planes[i];
    if (p.data) p.data = static_cast<uint8_t*>(p.data) + (int64_t)(top - r->y) * p.rowBytes;
    p.height = v->height;
    p.size = p.dataSize = (int32_t)std::min<int64_t>((int64_t)p.rowBytes * v->height, INT32_MAX);
  }
}

// Rows of a rendered band's raster into a view of the same rows, plane by
// plane kind; 12 when a plane has no counterpart.
DLStatus CopyBandRows(const DLRaster* band, DLRaster* view) {
  for (int32_t i = 0; i < view->planeCount; ++i) {
    DLRasterPlane& want = view->planes[i];
    const DLRasterPlane* have = nullptr;
    for (int32_t j = 0; j < band->planeCount && !have; ++j)
      if (band->planes[j].kind == want.kind && band->planes[j].rowBytes == want.rowBytes) have = &band->planes[j];
    if (!have || !have->data || !want.data) return DL_MISMATCH;
    const int64_t offset = (int64_t)(view->y - band->y) * have->rowBytes;
    std::memcpy(want.data, static_cast<const uint8_t*>(have->data) + offset, (size_t)want.rowBytes * view->height);
  }
  return DL_OK;
}

// Whether a halftone was set for object type 1, 2 or 3: then the tag plane
// picks each pixel's screens.
bool HasTypedHalftones(const DLPage* p) {
  return p->halftoneByType[1] || p->halftoneByType[2] || p->halftoneByType[3];
}

// A transparency band: composited into a contone buffer of the band's box,
// partial alpha tagged as type 6, then converted into the target's rows.
DLStatus CompositeBand(DLPage* p, int32_t bi, DLRaster* target, bool byTags) {
  DLPageBand& b = p->bands[bi];
  DLColorSpace* blend = p->blendColorSpace;
  // Without a blend space no band can be composited (a state-1 band cannot
  // arise on such a page).
  if (!blend) return DL_REFUSED_STATE;
  if (!p->pageColorSpace) return DL_REFUSED_STATE;
  PMContext* mem = p->device.memory;
  DLRaster* buffer = DLCreateContoneBuffer(blend, 0, bi * p->bandHeight, BandWidth(p), BandRows(p, bi), mem);
  if (!buffer) return DL_NO_MEMORY;
  CoreRefAddRef(blend);
  DLDevice* xr = DLXRenderCreate(Owner(p), buffer, blend, nullptr, nullptr, 0, 1);
  if (!xr) {
    // Refused: the reference to the space stays with us.
    CoreRefRelease(blend);
    DLFreeAlphaRaster(buffer);
    return DL_NO_MEMORY;
  }
  DLStatus st = DLBuildReplay(b.device, xr, 0, DLReplayStatus);
  if (st == DL_OK && b.tagRaster) st = DLAlphaTagSpans(Owner(p), &buffer->planes[1], b.tagRaster, 6);
  if (st == DL_OK) {
    DLRasterWith<4> view;
    RowView(target, buffer->y, buffer->height, &view);
    if (byTags && b.tagRaster && HasTypedHalftones(p))
      st = DLConvertBandPlanes(blend, p->pageColorSpace, p->halftoneByType, buffer, view.get(), b.tagRaster, mem);
    else
      st = DLConvertGroupPlanes(blend, p->pageColorSpace, nullptr, p->bestHalftone, p->objectType, buffer, view.get(),
                                p->screenCount, p->screens, mem);
  }
  // The renderer owns the plane buffers; the descriptor is ours.
  CoreRefRelease(xr);
  CoreFree(buffer);
  return st;
}

// Replays a band's list into a renderer by the band's state. target is the
// renderer's raster (the band raster or the caller's rows).
DLStatus ReplayDevicePass(DLPage* p, int32_t bi, DLDevice* renderer, DLRaster* target, bool byTags) {
  const DLPageBand& b = p->bands[bi];
  switch (b.state) {
    case DL_BAND_DIRECT:
      return DLBuildReplay(b.device, renderer, 0, DLReplayStatus);
    case DL_BAND_CONVERTED: {
      if (!p->pageColorSpace) return DL_REFUSED_STATE;
      CoreRefAddRef(renderer);
      CoreRefAddRef(p->pageColorSpace);
      if (p->blendColorSpace) CoreRefAddRef(p->blendColorSpace);
      DLDevice* cvt =
          DLColCvtCreate(Owner(p), p->device.memory, renderer, p->pageColorSpace, p->blendColorSpace);
      if (!cvt) return DL_NO_MEMORY;
      DLColCvtSetBandRows(cvt, target->y, target->height);
      const DLStatus st = DLBuildReplay(b.device, cvt, 0, DLReplayStatus);
      CoreRefRelease(cvt);
      return st;
    }
    case DL_BAND_TRANSPARENT:
      return CompositeBand(p, bi, target, byTags);
    default:
      return DL_REFUSED_STATE;
  }
}

// Rows of a converted band through the page's one-band cache, rendering the
// band with every plane into the cache first unless it holds that band;
// DL_NO_RASTER when the band cannot be rendered so (the caller replays it).
DLStatus CachedBandRows(DLPage* p, int32_t bi, DLRaster* view) {
  if (p->planeCacheBand != bi) {
    FreeRaster(p->planeCache);
    p->planeCache = nullptr;
    p->planeCacheBand = -1;
    DLRaster* raster = MakeBandRaster(p, bi);
    if (!raster) return DL_NO_RASTER;
    DLDevice* rd = DLRenderCreate(Owner(p), raster, 0);
    const DLStatus st = rd ? ReplayDevicePass(p, bi, rd, raster, false) : DL_NO_MEMORY;
    if (rd) CoreRefRelease(rd);
    if (st != DL_OK) {
      FreeRaster(raster);
      return DL_NO_RASTER;
    }
    p->planeCache = raster;
    p->planeCacheBand = bi;
  }
  return CopyBandRows(p->planeCache, view);
}

// The tag renderer as the tag pass sees it: behind an object-type filter on
// a transparency page. Takes over the reference to the renderer.
DLDevice* TagPassDevice(DLPage* p, DLDevice* tagRenderer, const DLRaster* tags) {
  if (!tagRenderer || !IsTransparent(p)) return tagRenderer;
  return DLOTFilterCreate(Owner(p), tagRenderer, tags->x, tags->y, tags->width, tags->height);
}

}  // namespace

int32_t DLPagePlaneIds(DLColorFormat f, DLPlaneKind kinds[4]) {
  const int32_t n = DLFormatComponents(f);
  const bool additive = DLFormatIsAdditive(f), interleaved = DLFormatIsInterleaved(f);
  static constexpr DLPlaneKind kRGB[] = {2, 3, 4}, kCMYK[] = {5, 6, 7, 1};
  if (interleaved) {
    kinds[0] = (additive && n == 3) ? DL_PLANE_RGB : DL_PLANE_GREY;
    if (kinds[0] == DL_PLANE_GREY) CoreNoop(f);
    return 1;
  }
  const int32_t planes = std::min(n, 4);
  for (int32_t i = 0; i < planes; ++i) kinds[i] = DL_PLANE_GREY;
  if (additive && n == 3) {
    std::copy(kRGB, kRGB + 3, kinds);
  } else if (!additive && n == 1) {
    kinds[0] = DL_PLANE_K;
  } else if (!additive && (n == 3 || n == 4)) {
    std::copy(kCMYK, kCMYK + n, kinds);
  } else {
    CoreNoop(f);  // a layout the page does not support: planes keep kind 0
  }
  return planes;
}

DLStatus DLPageBandTagRaster(PDIState*, DLPage* p, int32_t bi) {
  if (!p || bi < 0 || bi >= p->bandCount) return DL_BAD_ARGUMENT;
  DLPageBand& b = p->bands[bi];
  if (b.tagRaster) return DL_OK;
  PMContext* mem = p->device.memory;
  DLRaster* r = static_cast<DLRaster*>(PMAlloc(mem, DLRasterBytes(1), PM_CLASS_DISPLAY | PM_NO_RECLAIM, PM_HERE));
  if (!r) return DL_NO_MEMORY;
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(1));
  r->colorFormat = kTagFormat;
  r->y = bi * p->bandHeight;
  r->height = BandRows(p, bi);
  r->planeCount = 1;
  if (CompleteRequest(p, r) != DL_OK) {
    CoreFree(r);
    return DL_NO_MEMORY;
  }
  r->planes[0].data = PMAlloc(mem, (size_t)std::max(r->planes[0].size, 1), PM_CLASS_DISPLAY | PM_NO_RECLAIM, PM_HERE);
  if (!r->planes[0].data) {
    CoreFree(r);
    return DL_NO_MEMORY;
  }
  std::memset(r->planes[0].data, 0, (size_t)r->planes[0].size);
  b.tagRaster = r;
  return DL_OK;
}

DLStatus DLPageBandTagRenderer(PDIState* owner, DLPage* p, int32_t bi) {
  if (!p || bi < 0 || bi >= p->bandCount) return DL_BAD_ARGUMENT;
  DLPageBand& b = p->bands[bi];
  if (!b.tagRaster) return DL_BAD_ARGUMENT;
  if (b.tagRenderer) return DL_OK;
  b.tagRenderer = DLRenderCreate(owner, b.tagRaster, 0);
  return b.tagRenderer ? DL_OK : DL_NO_MEMORY;
}

DLStatus DLPageRenderBandFrom(DLPage* p, int32_t bi, int32_t fromDrawing) {
  if (!p || bi < 0 || bi >= p->bandCount) return DL_BAD_ARGUMENT;
  DLPageBand& b = p->bands[bi];
  if (IsRecorder(b.device) && DLBuildIsBusy(b.device)) return DL_NO_MEMORY;
  if (IsTransparent(p) ? !p->closed : (b.busy && !fromDrawing)) return DL_NO_MEMORY;
  if (!IsRecorder(b.device)) return DL_REFUSED_STATE;
  const int32_t wasBusy = b.busy;
  b.busy = 1;
  DLDevice* renderer = nullptr;
  const bool hadTagRaster = b.tagRaster != nullptr;
  DLStatus st = DL_OK;
  DLRaster* raster = MakeBandRaster(p, bi);
  if (!raster) st = DL_NO_MEMORY;
  if (st == DL_OK) st = b.device->operations.DLEndPage(b.device);
  if (st == DL_OK) {
    renderer = DLRenderCreate(Owner(p), raster, 0);
    if (!renderer) st = DL_NO_MEMORY;
  }
  if (st == DL_OK) st = DLPageBandTagRaster(Owner(p), p, bi);
  if (st == DL_OK) st = DLPageBandTagRenderer(Owner(p), p, bi);
  // Tag pass: the tags stay in the band's tag raster; the band keeps the tag
  // renderer so that later drawing reaches the tags too.
  if (st == DL_OK) {
    CoreRefAddRef(b.tagRenderer);
    DLDevice* tagPass = TagPassDevice(p, b.tagRenderer, b.tagRaster);
    st = tagPass ? DLBuildReplay(b.device, tagPass, 0, DLReplayStatusLenient) : DL_NO_MEMORY;
    if (tagPass) CoreRefRelease(tagPass);
  }
  if (st == DL_OK) st = ReplayDevicePass(p, bi, renderer, raster, true);
  if (st == DL_OK) {
    CoreRefRelease(b.device);
    b.device = renderer;
    FreeRaster(b.raster);
    b.raster = raster;
    b.state = DL_BAND_DIRECT;
    b.opaqueFill = 0;
  } else {
    if (renderer) CoreRefRelease(renderer);
    FreeRaster(raster);
    if (b.tagRenderer) CoreRefRelease(b.tagRenderer);
    b.tagRenderer = nullptr;
    if (!hadTagRaster) {
      FreeRaster(b.tagRaster);
      b.tagRaster = nullptr;
    }
  }
  b.busy = wasBusy;
  return st;
}

DLStatus DLPageRenderBand(DLPage* p, int32_t bi) { return DLPageRenderBandFrom(p, bi, 0); }

DLStatus DLPageBandPlaneTest(DLPage* p, DLPlaneKind kind, int32_t first, int32_t last) {
  if (!p || IsTransparent(p)) return DL_OK;
  const DLColorFormat f = p->device.colorFormat;
  uint32_t mask = 0;
  if (DLFormatIsAdditive(f)) {
    if (kind == DL_PLANE_RGB) mask = 0xFFFFFF;
    else if (kind >= DL_PLANE_R && kind <= DL_PLANE_B) mask = 0xFFu << (8 * (kind - DL_PLANE_R));
  } else if (DLFormatComponents(f) == 1) {
    if (kind == DL_PLANE_K) mask = 0xFF;
  } else {
    if (kind >= DL_PLANE_C && kind <= DL_PLANE_Y) mask = 0xFFu << (8 * (kind - DL_PLANE_C));
    else if (kind == DL_PLANE_K) mask = 0xFF000000u;
  }
  if (!mask) return DL_OK;
  first = std::max(first, 0);
  last = std::min(last, p->bandCount - 1);
  if (first > last) return DL_OK;
  bool solid = true, empty = true;
  for (int32_t i = first; i <= last; ++i) {
    const DLPageBand& b = p->bands[i];
    if (((uint32_t)b.colourAll & mask) != mask) solid = false;
    if ((uint32_t)b.colourAny & mask) empty = false;
  }
  if (solid) return DL_ALPHA_OPAQUE;
  if (empty) return DL_ALPHA_ZERO;
  return DL_OK;
}

DLStatus DLPageGetRows(DLDevice* d, DLRaster* req) {
  DLPage* p = reinterpret_cast<DLPage*>(d);
  if (!req || req->height < 1 || req->planeCount < 1 || req->y < 0 || req->y >= p->height) return DL_BAD_ARGUMENT;
  const int32_t first = req->y / p->bandHeight;
  const int32_t last = (int32_t)std::min<int64_t>(((int64_t)req->y + req->height - 1) / p->bandHeight, p->bandCount - 1);
  const bool tags = req->colorFormat == kTagFormat || (req->planeCount == 1 && req->planes[0].kind == DL_PLANE_TAG);

  // Empty or solid planes: the caller fills the rows itself.
  if (!tags) {
    if (req->planeCount == 1) {
      const DLStatus t = DLPageBandPlaneTest(p, req->planes[0].kind, first, last);
      if (t == DL_ALPHA_ZERO || t == DL_ALPHA_OPAQUE) return t;
    } else {
      int32_t firstNonEmpty = -1;
      DLStatus t = DL_OK;
      for (int i = 0; i < req->planeCount; ++i) {
        t = DLPageBandPlaneTest(p, req->planes[i].kind, first, last);
        if (t != DL_ALPHA_ZERO) {
          firstNonEmpty = i;
          break;
        }
      }
      if (firstNonEmpty < 0) return DL_ALPHA_ZERO;
      if (firstNonEmpty == req->planeCount - 1 && t == DL_ALPHA_OPAQUE) return DL_ALPHA_OPAQUE;
    }
  }

  if (IsTransparent(p)) {
    for (int32_t i = first; i <= last; ++i) {
      if (p->bands[i].state != DL_BAND_TRANSPARENT) continue;
      if (DLStatus st = DLPageRenderBand(p, i)) return st;
    }
  }

  if (DLStatus st = CompleteRequest(p, req)) return st;

  if (tags) {
    // Tags of the first band of the range; they stay with the band, so every
    // copy of the page reads the same tags.
    DLPageBand& b = p->bands[first];
    DLRasterPlane& want = req->planes[0];
    if (!want.data) return DL_BAD_ARGUMENT;
    if (b.tagRaster) {
      const int32_t n = std::min(want.size, b.tagRaster->planes[0].size);
      std::memcpy(want.data, b.tagRaster->planes[0].data, (size_t)std::max(n, 0));
      return DL_OK;
    }
    std::memset(want.data, 0, (size_t)want.size);
    if (!IsRecorder(b.device)) return DL_OK;
    DLDevice* tr = TagPassDevice(p, DLRenderCreate(Owner(p), req, 0), req);
    if (!tr) return DL_NO_MEMORY;
    const DLStatus st = DLBuildReplay(b.device, tr, 0, DLReplayStatusLenient);
    CoreRefRelease(tr);
    return st;
  }

  DLDevice* shared = nullptr;
  DLStatus st = DL_OK;
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    // Each band answers for its own rows of the request; a rendered band
    // that the request covers in part copies those rows from its raster.
    DLRasterWith<4> view;
    RowView(req, i * p->bandHeight, BandRows(p, i), &view);
    if (b.raster && !IsRecorder(b.device) && view.get()->height != BandRows(p, i)) {
      st = CopyBandRows(b.raster, view.get());
      continue;
    }
    st = b.device->operations.DLGetRaster(b.device, view.get());
    if (st != DL_NO_RASTER) continue;
    // A closed page's converted band asked for some of its planes: the whole
    // band is rendered once, and this and the next plane requests are
    // answered from it.
    if (p->closed && b.state == DL_BAND_CONVERTED && req->planeCount < DLFormatPlaneCount(p->device.colorFormat)) {
      st = CachedBandRows(p, i, view.get());
      if (st != DL_NO_RASTER) continue;
    }
    // The band still records: render its list straight into the caller's rows.
    if (!shared) {
      for (int k = 0; k < req->planeCount; ++k)
        if (req->planes[k].data) std::memset(req->planes[k].data, 0, (size_t)req->planes[k].size);
      shared = DLRenderCreate(Owner(p), req, 1);
      if (!shared) return DL_NO_MEMORY;
    }
    st = ReplayDevicePass(p, i, shared, req, false);
    if (st != DL_OK) break;
  }
  if (shared) CoreRefRelease(shared);
  return st;
}

DLStatus DLPageRenderAll(DLPage* p) {
  if (!p || !IsTransparent(p) || p->allRendered) return DL_OK;
  if (p->bandCount == 0) return DL_NOTHING_RECLAIMED;
  int32_t rendered = 0;
  for (int32_t i = 0; i < p->bandCount; ++i)
    if (!IsRecorder(p->bands[i].device)) ++rendered;
  bool reclaimed = false;
  for (int pass = 0; pass < 4; ++pass) {
    int32_t fresh = 0, failed = 0;
    for (int32_t i = 0; i < p->bandCount; ++i) {
      DLPageBand& b = p->bands[i];
      if (!IsRecorder(b.device)) continue;
      const DLStatus st = DLPageRenderBand(p, i);
      if (st == DL_OK) {
        ++fresh;
        CoreRefReleaseIf(b.halftone);
        b.halftone = nullptr;
        CoreRefReleaseIf(b.group.colorSpace);
        b.group.colorSpace = nullptr;
        b.pending = 0;
      } else if (st == DL_NO_MEMORY) {
        ++failed;
      }
    }
    rendered += fresh;
    // After the first pass with failures every band device gives back what it can.
    if (failed && !reclaimed) {
      reclaimed = true;
      for (int32_t i = 0; i < p->bandCount; ++i) {
        DLDevice* bd = p->bands[i].device;
        bd->operations.DLReclaim(bd, 1);
        bd->operations.DLReclaim(bd, 32);
      }
    }
    if (fresh == 0 || failed == 0) break;
  }
  p->allRendered = 1;
  return rendered < p->bandCount ? DL_NO_MEMORY : DL_OK;
}

uint32_t DLPageChecksum(DLDevice* d) {
  DLPage* p = reinterpret_cast<DLPage*>(d);
  if (IsTransparent(p)) {
    if (!p->closed && d->operations.DLEndPage(d) != DL_OK) return 0xFFFFFFFFu;
    if (DLPageRenderAll(p) != DL_OK) return 0xFFFFFFFFu;
  }
  const DLColorFormat f = d->colorFormat;
  DLPlaneKind kinds[4];
  int32_t n;
  if (DLFormatIsInterleaved(f)) {
    const int32_t c = DLFormatComponents(f);
    if (DLFormatIsAdditive(f) && c == 3) kinds[0] = DL_PLANE_RGB;
    else if (!DLFormatIsAdditive(f) && c == 3) kinds[0] = DL_PLANE_CMY;
    else if (!DLFormatIsAdditive(f) && c == 4) kinds[0] = DL_PLANE_CMYK;
    else return 0;
    n = 1;
  } else {
    if (DLFormatIsAdditive(f) && DLFormatComponents(f) == 1) return 0;  // grey
    n = DLPagePlaneIds(f, kinds);
  }
  uint32_t sum = 0;
  for (int32_t bi = 0; bi < p->bandCount; ++bi) {
    DLPageBand& b = p->bands[bi];
    if (!IsRecorder(b.device)) {
      // A rendered band sums all its planes at once.
      sum += b.device->operations.DLChecksum(b.device);
      continue;
    }
    for (int32_t k = 0; k < n; ++k) {
      DLRasterWith<1> ras{};
      DLRaster* r = ras.get();
      r->y = bi * p->bandHeight;
      r->height = BandRows(p, bi);
      r->planeCount = 1;
      r->planes[0].kind = kinds[k];
      if (CompleteRequest(p, r) != DL_OK) break;
      r->planes[0].kind = kinds[k];
      void* buf = PMAlloc(d->memory, (size_t)std::max(r->planes[0].size, 1), PM_CLASS_DISPLAY, PM_HERE);
      if (!buf) break;
      std::memset(buf, 0, (size_t)r->planes[0].size);
      r->planes[0].data = buf;
      DLDevice* rd = DLRenderCreate(Owner(p), r, 0);
      bool ok = rd && ReplayDevicePass(p, bi, rd, r, false) == DL_OK;
      if (ok) sum += rd->operations.DLChecksum(rd);
      if (rd) CoreRefRelease(rd);
      CoreFree(buf);
      if (!ok) break;
    }
  }
  return sum;
}
