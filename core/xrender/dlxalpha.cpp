// The alpha-only transparency renderer, DLXRenderAlpha: the colour members'
// template without colour. It composites coverage and opacity into an alpha
// plane (and, when the raster has one, a shape plane), for opacity masks,
// pattern cells drawn for their alpha, and the groups opened inside such a
// renderer.
//
// What it shares with the colour members: the record (its colour fields stay
// empty: no colour plane, no spaces, no colour source but the constant one,
// which only points at the unused colour), the clip stack and state
// operations of the frame, the opacity-span generator, the span, rectangle,
// trapezoid, mask and raster fills (dlxfill.cpp, no colour planes), and the
// compositing template's alpha arithmetic, instantiated for a pixel of no
// components. Its raster holds the alpha plane first and the shape plane
// second.
#include <algorithm>
#include <cstring>

#include "core/dl/dlbuild.h"
#include "core/dl/dlnullgroup.h"
#include "core/dl/dlraster.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcomposite_tpl.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "platform/diag.h"

namespace {

constexpr const char* kFile = "dlxrend";

// ---------------------------------------------------------------------------
// Compositing: the template's routines over a pixel without components. Rows
// 0 and 2 differ only in colour, so they share their routines.

using Alpha = dlxcomposite::PixelTraits<0, uint8_t>;

template <int Row, int Form>
void Composite(DLXRender* r) {
  using dlxcomposite::Span;
  const DLRaster* ras = DLXRenderRaster(r);
  uint8_t* alpha = static_cast<uint8_t*>(ras->planes[DLXA_ALPHA_PLANE].data) + r->spanOffset;
  Span<Alpha> s{};
  s.alpha = alpha;
  s.shape = ras->planeCount > 1 ? static_cast<uint8_t*>(ras->planes[DLXA_SHAPE_PLANE].data) + r->spanOffset
                                : nullptr;
  // No component is ever read or written through these.
  s.color = alpha;
  s.source = alpha;
  s.backdropAlpha = Row == 1 ? r->backdropAlpha + r->backdropOffset : nullptr;
  s.length = r->spanLength;
  s.opacity = r->alphaSpan.opacityPointer;
  s.shapes = r->alphaSpan.shapePointer;
  s.renderer = r;
  if (!dlxcomposite::Routine<Alpha, Row, false, Form, false>::Run(s)) return;
  const size_t n = s.length > 0 ? size_t(s.length) : 0;
  if constexpr (Form >= DLXFormAlphas) r->alphaSpan.opacityPointer += n;
  if constexpr (Form == DLXFormAlphasShapes) r->alphaSpan.shapePointer += n;
}

template <size_t... I>
constexpr DLXCompositeTable MakeTable(std::index_sequence<I...>) {
  // Entry e of row k: form e mod 5 (no colour source, no blend routine);
  // row 0 takes row 2's routines.
  return {{&Composite<(I / DLX_COMPOSITE_ROW_ENTRIES == 0 ? 2 : int(I / DLX_COMPOSITE_ROW_ENTRIES)),
                      int(I % DLX_COMPOSITE_SOURCE_ROW)>...}};
}

const DLXCompositeTable kTable = MakeTable(std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());

// ---------------------------------------------------------------------------
// Slots that do nothing

DLStatus Zero(DLDevice*) { return DL_OK; }
DLStatus ZeroByte(DLDevice*, uint8_t) { return DL_OK; }
DLStatus ZeroInt(DLDevice*, int32_t) { return DL_OK; }
DLStatus ZeroColour(DLDevice*, const uint8_t*) { return DL_OK; }
DLStatus NothingReclaimed(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }
uint32_t NoChecksum(DLDevice*) { return 0; }
int32_t NoStats(DLDevice*, int32_t) { return 0; }

template <class T>
DLStatus DropObject(DLDevice*, T* object) {
  if (object) CoreRefRelease(object);
  return DL_OK;
}

// A buffer plane of width x height one-byte pixels, rows without a gap.
bool GaplessBytePlane(const DLRasterPlane& p, int32_t width, int32_t height) {
  return p.data && p.rowBytes == width && int64_t(p.size) >= int64_t(width) * height;
}

}  // namespace

const DLXCompositeTable& DLXRenderAlphaCompositeTable() { return kTable; }

namespace {

constexpr DLDeviceSlots kSlots = {
    Zero,                          // DLEndPage: nothing to flatten
    DLXRenderAlphaSetColor,
    DLXRenderAlphaSetColorRamp,
    DLXRenderAlphaSetPattern,
    DLXRenderSetPatternOrigin,
    ZeroColour,                    // DLSetColorKeepPattern
    DLXRenderSetScreens,
    DLXRenderPushClip,
    DLXRenderPopClip,
    ZeroByte,                      // DLSetROP
    ZeroInt,                       // DLSetPaintMode
    DLXRenderAlphaFillMask,
    DLXRenderFillRect,
    DLXRenderFillTrapezoids,
    DLXRenderFillSpan,
    DLXRenderAlphaFillRaster,
    DLXRenderSetObjectType,
    NothingReclaimed,
    Zero,                          // DLFillPage: no background to latch
    DLXRenderAlphaGetRaster,
    NoChecksum,
    DLXRenderAlphaQuery,
    NoStats,
    DropObject<DLColorSpace>,      // DLSetColorSpace
    DropObject<RMData>,            // DLSetHalftone
    DLXRenderSetAlpha,
    DLXRenderSetOpacityMask,
    DLXRenderSetKnockout,
    ZeroByte,                      // DLSetBlendMode: blending needs colour
    DLXRenderAlphaBeginGroup,
    DLXRenderAlphaEndGroup,
    DLDeviceUnsupported,
    DLDeviceUnsupported,
};

}  // namespace

// ---------------------------------------------------------------------------
// Create and destroy

DLDevice* DLXRenderAlphaCreate(PDIState* owner, DLRaster* raster, DLDevice* parent, DLRaster* backdrop,
                               int32_t knockout, int32_t ownsPlanes, PMContext* memory) {
  if (!raster || !memory || (backdrop && !parent)) return nullptr;
  const int32_t width = raster->width, height = raster->height;
  if (width < 1 || height < 1) return nullptr;

  // The planes by role; a later plane of a role wins. Every plane is
  // addressed by one pixel index (row x width + column).
  const DLRasterPlane* alpha = nullptr;
  const DLRasterPlane* shape = nullptr;
  for (int i = 0; i < raster->planeCount; ++i) {
    const DLRasterPlane& p = raster->planes[i];
    if (p.kind == DL_PLANE_ALPHA) alpha = &p;
    else if (p.kind == DL_PLANE_SHAPE) shape = &p;
  }
  if (!alpha || !GaplessBytePlane(*alpha, width, height)) return nullptr;
  if (shape && !GaplessBytePlane(*shape, width, height)) return nullptr;

  // The backdrop's alpha under the box (only the knockout rows read it).
  uint8_t* backdropAlpha = nullptr;
  if (backdrop) {
    if (!DLXRenderWithinBackdrop(raster, backdrop)) return nullptr;
    for (int i = 0; i < backdrop->planeCount; ++i) {
      const DLRasterPlane& p = backdrop->planes[i];
      if (p.kind == DL_PLANE_ALPHA && GaplessBytePlane(p, backdrop->width, backdrop->height))
        backdropAlpha = static_cast<uint8_t*>(p.data) +
                        int64_t(backdrop->width) * (int64_t(raster->y) - backdrop->y) + raster->x - backdrop->x;
    }
    if (!backdropAlpha) return nullptr;
  }

  // The record and the two opacity rows in one block.
  const DLXMember member = {DL_DEVICE_XALPHA, kFile, DLXRenderAlphaDestroy, &kSlots, &kTable};
  DLXRender* x = DLXRenderNewRecord(owner, raster, 2 * size_t(width), memory, member, parent, backdrop, knockout,
                                    ownsPlanes);
  if (!x) return nullptr;
  DLRaster* r = DLXRenderRaster(x);
  r->planeCount = shape ? 2 : 1;
  r->planes[DLXA_ALPHA_PLANE] = *alpha;
  if (shape) r->planes[DLXA_SHAPE_PLANE] = *shape;
  std::memset(alpha->data, 0, size_t(alpha->size));
  if (shape) std::memset(shape->data, 0, size_t(shape->size));

  x->backdropAlpha = backdropAlpha;
  uint8_t* rows = reinterpret_cast<uint8_t*>(x + 1);
  DLXAlphaSpanInit(&x->alphaSpan, (knockout || shape) ? 1 : 0, rows, rows + width);
  return &x->device;
}

void DLXRenderAlphaDestroy(void* device, void*, void*, void*) {
  DLXRender* x = static_cast<DLXRender*>(device);
  DLXRenderUnwind(x, "WARNING: DLXRenderAlphaDestroy called with %d entries on the clip stack\n");
  DLXRenderAlphaReleasePattern(x);
  DLDeviceReleaseRefs(&x->device);  // any clip left
  CoreFree(x);
}

// ---------------------------------------------------------------------------
// Colour and pattern

DLStatus DLXRenderAlphaSetColor(DLDevice* d, const uint8_t*) {
  DLXRenderAlphaReleasePattern(DLXRenderOf(d));
  return DL_OK;
}

DLStatus DLXRenderAlphaSetColorRamp(DLDevice* d, int32_t, int32_t, const int32_t*, const int32_t*, const uint8_t*) {
  DLXRenderAlphaReleasePattern(DLXRenderOf(d));
  return DL_OK;
}

void DLXRenderAlphaReleasePattern(DLXRender* x) {
  if (!x->pattern) return;
  DLXAlphaSpanSetPattern(&x->alphaSpan, nullptr, nullptr);
  if (x->patternRenderer) {
    CoreRefRelease(x->patternRenderer);  // frees the planes it owns
    CoreFree(x->patternRaster);
  } else if (x->patternRaster != x->pattern->raster) {
    DLFreeAlphaRaster(x->patternRaster);
  }
  x->patternRaster = nullptr;
  x->patternRenderer = nullptr;
  DLBrushTile* cell = x->pattern;
  x->pattern = nullptr;
  CoreRefRelease(cell);
}

namespace {

// A ready raster is read as the cell's alpha only when it has an alpha plane
// in rows of the cell's width that hold the whole cell; a band renderer's
// planar tile raster has none and would make the cell opaque.
bool ReadyAlpha(const DLBrushTile* cell) {
  const DLRaster* r = cell->raster;
  if (!r) return false;
  for (int i = 0; i < r->planeCount; ++i) {
    const DLRasterPlane& p = r->planes[i];
    if (p.kind == DL_PLANE_ALPHA && GaplessBytePlane(p, cell->width, cell->height)) return true;
  }
  return false;
}

// The raster a cell's device filled through DLGetRaster keeps the plane
// made for it: a device that answered with its own buffer instead has it
// copied, so that the raster never points into the device.
void KeepOwnPlane(DLRaster* raster, const DLRasterPlane& own, int32_t width, int32_t height) {
  const DLRasterPlane got = raster->planes[0];
  if (got.data != own.data && got.data && got.kind == DL_PLANE_ALPHA && got.rowBytes > 0) {
    const int64_t n = std::min<int64_t>(width, got.rowBytes);
    for (int64_t y = 0; y < std::min(height, got.height) && y * got.rowBytes + n <= got.size; ++y)
      std::memcpy(static_cast<uint8_t*>(own.data) + y * width, static_cast<const uint8_t*>(got.data) + y * got.rowBytes,
                  size_t(n));
  }
  raster->x = raster->y = 0;
  raster->width = width;
  raster->height = height;
  raster->planeCount = 1;
  raster->planes[0] = own;
}

DLStatus Fail(DLXRender* x, DLStatus status) {
  DLXRenderAlphaReleasePattern(x);
  return status;
}

}  // namespace

DLStatus DLXRenderAlphaSetPattern(DLDevice* d, DLBrushTile* cell) {
  DLXRender* x = DLXRenderOf(d);
  DLXRenderAlphaReleasePattern(x);
  if (!cell) return DL_BAD_ARGUMENT;
  const bool ready = ReadyAlpha(cell);
  if ((!ready && !cell->device) || cell->width < 1 || cell->height < 1) {
    CoreRefRelease(cell);
    return DL_BAD_ARGUMENT;
  }
  x->pattern = cell;
  if (ready) {
    x->patternRaster = cell->raster;
  } else {
    DLRaster* buffer = DLCreateAlphaRaster(cell->width, cell->height, d->memory);
    if (!buffer) return Fail(x, DL_NO_MEMORY);
    x->patternRaster = buffer;
    const DLRasterPlane own = buffer->planes[0];
    DLStatus st = cell->device->operations.DLGetRaster(cell->device, buffer);
    if (st == DL_OK) {
      KeepOwnPlane(buffer, own, cell->width, cell->height);
    } else if (st == DL_NO_RASTER) {
      // A recording: drawn into an alpha renderer of its own, which owns the plane.
      KeepOwnPlane(buffer, own, cell->width, cell->height);
      DLDevice* nested = DLXRenderCreate(static_cast<PDIState*>(d->owner), buffer, nullptr, nullptr, nullptr, 0, 1);
      if (!nested) return Fail(x, DL_NO_MEMORY);
      x->patternRenderer = nested;
      st = DLBuildReplay(cell->device, nested, 0, DLReplayStatus);
    }
    if (st != DL_OK) return Fail(x, st);
  }
  CoreRefAddRef(cell);
  DLXAlphaSpanSetPattern(&x->alphaSpan, cell, x->patternRaster);
  return DL_OK;
}

// ---------------------------------------------------------------------------
// Groups

DLDevice* DLXRenderAlphaBeginGroup(DLDevice* d, const DLGroupParams* params) {
  DLXRender* x = DLXRenderOf(d);
  if (!params) return nullptr;
  const int planes = x->alphaSpan.trackShape ? 2 : 1;
  const DLPlaneKind kinds[2] = {DL_PLANE_ALPHA, DL_PLANE_SHAPE};
  const int32_t bytes[2] = {1, 1};
  bool empty = false;
  DLRaster* r = DLXRenderGroupRaster(x, params, d->colorFormat, planes, kinds, bytes, &empty);
  if (empty) return DLNullGroupCreate(d, d->colorFormat);  // swallows the group's drawing
  if (!r) return nullptr;
  DLDevice* child = DLXRenderCreate(static_cast<PDIState*>(d->owner), r, nullptr, d,
                                    params->isolated ? nullptr : DLXRenderRaster(x), params->knockout, 1);
  if (!child) {
    DLXRenderFreeGroupRaster(r);
    return nullptr;
  }
  CoreFree(r);  // the child copied the descriptor
  // The pattern goes on into the group, as a colour member's colour source
  // does, so that both draw the same alpha.
  if (x->pattern) {
    CoreRefAddRef(x->pattern);
    child->operations.DLSetPattern(child, x->pattern);
  }
  return child;
}

DLDevice* DLXRenderAlphaEndGroup(DLDevice* d) {
  DLXRender* x = DLXRenderOf(d);
  DLDevice* parent = x->parent;
  if (!parent) return d;
  // The planes never held the backdrop: nothing to take out.
  CoreRefAddRef(&x->image);  // the fill drops one reference; the image stays the child's
  parent->operations.DLFillRaster(parent, &x->image);
  // The group's pattern comes back to the parent; without one the parent's
  // goes (a colour member's colour source comes back alike).
  if (x->pattern) {
    CoreRefAddRef(x->pattern);
    parent->operations.DLSetPattern(parent, x->pattern);
  } else {
    parent->operations.DLSetColor(parent, nullptr);
  }
  CoreRefRelease(d);
  return parent;
}
