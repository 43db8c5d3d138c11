// The transparency renderers' frame: the record and its slots, create and
// destroy, the clip stack and the state operations every colour member
// shares. The members are one template over the component count and type;
// what differs is in Member<N, T>.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/ccm/dlcolmgr.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxrender.h"
#include "platform/diag.h"

namespace {

// Builds a compositing renderer on top of planes the caller supplies, and keeps the state its
// drawing calls read. DLXRenderColorCreate picks a member from the group space's format; Create
// checks every plane first, then gets a zeroed record from DLXRenderNewRecord, and clears the
// planes and takes over the group space once nothing can be refused. Drawing and state calls
// arrive through the slot table copied into the record. The clip calls keep the box, the clip
// depth and the alpha span's clip in step. Destroy unwinds the clips before it releases the spaces
// and the record.
template <int N, class T>
struct Member;

template <>
struct Member<1, uint8_t> {
  static constexpr DLDeviceType type = DL_DEVICE_X1C8;
  static constexpr const char* file = "dlxr1c8";
  // Used as a printf format with the clip depth as its one argument, so each member's text must
  // hold exactly one %d.
  static constexpr const char* warning = "WARNING: DLXRender1c8Destroy called with %d entries on the clip stack\n";
  static constexpr DLPlaneKind additive[] = {0, 22, 26};
  static constexpr DLPlaneKind subtractive[] = {1};
  static const DLXCompositeTable& table() { return DLXRender1c8CompositeTable(); }
};

template <>
struct Member<3, uint8_t> {
  static constexpr DLDeviceType type = DL_DEVICE_X3C8;
  static constexpr const char* file = "dlxr3c8";
  static constexpr const char* warning = "WARNING: DLXRender3c8Destroy called with %d entries on the clip stack\n";
  static constexpr DLPlaneKind additive[] = {9, 23, 27, 28};
  static constexpr DLPlaneKind subtractive[] = {11, 24};
  static const DLXCompositeTable& table() { return DLXRender3c8CompositeTable(); }
};

template <>
struct Member<4, uint8_t> {
  static constexpr DLDeviceType type = DL_DEVICE_X4C8;
  static constexpr const char* file = "dlxr4c8";
  static constexpr const char* warning = "WARNING: DLXRender4c8Destroy called with %d entries on the clip stack\n";
  static constexpr DLPlaneKind additive[] = {12};
  static constexpr DLPlaneKind subtractive[] = {13, 25};
  static const DLXCompositeTable& table() { return DLXRender4c8CompositeTable(); }
};

// The plane kinds are the same as those of the 8-bit member with three components. The two are
// told apart by the bits per component of the raster's format, which Create checks before it looks
// at a plane.
template <>
struct Member<3, uint16_t> {
  static constexpr DLDeviceType type = DL_DEVICE_X3C16;
  static constexpr const char* file = "dlxr3c16";
  static constexpr const char* warning = "WARNING: DLXRender3c16Destroy called with %d entries on the clip stack\n";
  static constexpr DLPlaneKind additive[] = {9, 23, 27, 28};
  static constexpr DLPlaneKind subtractive[] = {11, 24};
  static const DLXCompositeTable& table() { return DLXRender3c16CompositeTable(); }
};

// The array is taken by reference so that its length is deduced; the members' lists have from one
// to four entries.
template <size_t K>
constexpr bool KindIn(DLPlaneKind kind, const DLPlaneKind (&kinds)[K]) {
  for (DLPlaneKind k : kinds)
    if (k == kind) return true;
  return false;
}

// 0 additive colour kind, 1 subtractive, -1 not a colour kind of the member.
template <int N, class T>
constexpr int32_t ColourKind(DLPlaneKind kind) {
  // For three components, kind 9 gives 0, kind 24 gives 1 and kind 12 gives -1. The additive list
  // is searched first, so a kind put in both lists would count as additive.
  if (KindIn(kind, Member<N, T>::additive)) return 0;
  if (KindIn(kind, Member<N, T>::subtractive)) return 1;
  return -1;
}

// Tells a clip with a bitmap from a plain rectangle. The box limits a rectangle completely, so the
// callers pass the alpha span a clip only when this is true. A null clip gives false.
bool HasBits(const DLClip* clip) { return clip && clip->raster.planeCount > 0 && clip->raster.planes[0].data; }

// box = the raster's box, within the clip's box when there is a clip.
void SetBox(DLXRender* x, const DLClip* clip) {
  const DLRaster* r = DLXRenderRaster(x);
  // Edges are inclusive and worked out in 64 bits, as x + width can pass the 32-bit range. A
  // raster at x 10 of width 100 spans 10 to 109; a clip at x 50 of width 100 spans 50 to 149; the
  // box becomes 50 to 109.
  int64_t x0 = r->x, y0 = r->y, x1 = int64_t(r->x) + r->width - 1, y1 = int64_t(r->y) + r->height - 1;
  if (clip) {
    const DLRaster& c = clip->raster;
    x0 = std::max<int64_t>(x0, c.x);
    y0 = std::max<int64_t>(y0, c.y);
    x1 = std::min<int64_t>(x1, int64_t(c.x) + c.width - 1);
    y1 = std::min<int64_t>(y1, int64_t(c.y) + c.height - 1);
  }
  // An empty box keeps x0 > x1 (or y0 > y1) within int range.
  auto clamp = [](int64_t v) { return int32_t(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN + 1), INT32_MAX - 1)); };
  // The fills read the box in this order: left, top, right, bottom, all inclusive.
  x->box[0] = clamp(x0);
  x->box[1] = clamp(y0);
  x->box[2] = clamp(x1);
  x->box[3] = clamp(y1);
}

// These five slots take the call and change nothing, since the renderer keeps no state for them.
DLStatus ZeroRop(DLDevice*, uint8_t) { return DL_OK; }
DLStatus ZeroPaintMode(DLDevice*, int32_t) { return DL_OK; }
DLStatus NothingReclaimed(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }
uint32_t NoChecksum(DLDevice*) { return 0; }
int32_t NoStats(DLDevice*, int32_t) { return 0; }

// A plane usable as a buffer plane of width x height pixels of `bytes` bytes:
// rows of exactly width x bytes with no gap, and enough of them.
bool GaplessPlane(const DLRasterPlane& p, int32_t width, int32_t height, int32_t bytes) {
  if (!p.data) return true;  // judged by the caller
  const int64_t row = int64_t(width) * bytes;
  // The row length must match exactly, not just suffice: the fills step by the width in pixels and
  // ignore rowBytes. For 100 x 50 pixels of 3 bytes, rowBytes must be 300 and size at least 15000.
  return p.rowBytes == row && int64_t(p.size) >= row * height;
}

template <int N, class T>
void Destroy(void* device, void*, void*, void*);

// Declared ahead because the member macro's expansions call it. The slots come in as an argument
// since each expansion defines its own constant table.
template <int N, class T>
DLDevice* Create(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent, DLRaster* backdrop,
                 int32_t knockout, int32_t ownsPlanes, PMContext* memory, const DLDeviceSlots& slots);

}  // namespace

// ---------------------------------------------------------------------------
// Members

#define DLX_MEMBER(M, N, T)                                                                                        \
  static constexpr DLDeviceSlots kSlots##M = {                                                                    \
      DLXRender##M##EndPage,                                                                                      \
      DLXRender##M##SetColor,                                                                                     \
      DLXRender##M##SetColorRamp,                                                                                 \
      DLXRender##M##SetPattern,                                                                                   \
      DLXRenderSetPatternOrigin,                                                                                  \
      DLXRender##M##SetColorKeepPattern,                                                                          \
      DLXRenderSetScreens,                                                                                        \
      DLXRenderPushClip,                                                                                          \
      DLXRenderPopClip,                                                                                           \
      ZeroRop,                                                                                                    \
      ZeroPaintMode,                                                                                              \
      DLXRender##M##FillMask,                                                                                     \
      DLXRenderFillRect,                                                                                          \
      DLXRenderFillTrapezoids,                                                                                    \
      DLXRenderFillSpan,                                                                                          \
      DLXRender##M##FillRaster,                                                                                   \
      DLXRenderSetObjectType,                                                                                     \
      NothingReclaimed,                                                                                           \
      DLXRender##M##FillPage,                                                                                     \
      DLXRenderGetRaster,                                                                                         \
      NoChecksum,                                                                                                 \
      DLXRenderQuery,                                                                                             \
      NoStats,                                                                                                    \
      DLXRenderSetColorSpace,                                                                                     \
      DLXRenderSetHalftone,                                                                                       \
      DLXRenderSetAlpha,                                                                                          \
      DLXRenderSetOpacityMask,                                                                                    \
      DLXRenderSetKnockout,                                                                                       \
      DLXRender##M##SetBlendMode,                                                                                 \
      DLXRender##M##BeginGroup,                                                                                   \
      DLXRender##M##EndGroup,                                                                                     \
      DLDeviceUnsupported,                                                                                        \
      DLDeviceUnsupported,                                                                                        \
  };                                                                                                              \
  DLDevice* DLXRender##M##Create(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent,  \
                                 DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes, PMContext* memory) {   \
    return Create<N, T>(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, memory, kSlots##M);    \
  }                                                                                                               \
  void DLXRender##M##Destroy(void* device, void* a, void* b, void* c) { Destroy<N, T>(device, a, b, c); }

namespace {
// The member's own pattern release, reached from the template.
template <int N, class T>
void ReleasePattern(DLXRender* x);
// The general template has no body, so each member needs its own specialisation here; Destroy
// calls it through N and T.
template <>
void ReleasePattern<1, uint8_t>(DLXRender* x) {
  DLXRender1c8ReleasePattern(x);
}
template <>
void ReleasePattern<3, uint8_t>(DLXRender* x) {
  DLXRender3c8ReleasePattern(x);
}
template <>
void ReleasePattern<4, uint8_t>(DLXRender* x) {
  DLXRender4c8ReleasePattern(x);
}
template <>
void ReleasePattern<3, uint16_t>(DLXRender* x) {
  DLXRender3c16ReleasePattern(x);
}
template <int N, class T>
CoreDestroyProc DestroyProc();
// Gives the plain function that goes into the record's destroy field, which in turn calls the
// Destroy template for the same N and T.
template <>
CoreDestroyProc DestroyProc<1, uint8_t>() {
  return DLXRender1c8Destroy;
}
template <>
CoreDestroyProc DestroyProc<3, uint8_t>() {
  return DLXRender3c8Destroy;
}
template <>
CoreDestroyProc DestroyProc<4, uint8_t>() {
  return DLXRender4c8Destroy;
}
template <>
CoreDestroyProc DestroyProc<3, uint16_t>() {
  return DLXRender3c16Destroy;
}
}  // namespace

// Each expansion defines a member's slot table, its create and its destroy. The table is filled by
// position, so its entries must stay in the order of the fields of DLDeviceSlots.
DLX_MEMBER(1c8, 1, uint8_t)
DLX_MEMBER(3c8, 3, uint8_t)
DLX_MEMBER(4c8, 4, uint8_t)
DLX_MEMBER(3c16, 3, uint16_t)
DLStatus DLXRender3c16SetBlendMode(DLDevice* d, uint8_t mode) {
  // Both tables must belong to the 16-bit member: its compositing routines hand the blend routine
  // pointers to 16-bit components.
  return DLXRenderSelectBlend(DLXRenderOf(d), DLXRender3c16BlendTable(), DLXRender3c16CompositeTable(), mode);
}

namespace {

template <int N, class T>
DLDevice* Create(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent, DLRaster* backdrop,
                 int32_t knockout, int32_t ownsPlanes, PMContext* memory, const DLDeviceSlots& slots) {
  // Every refusal below comes before a plane is written or a reference is kept, so after a null
  // result the caller still holds its group space and its planes are unchanged.
  if (!raster || !groupSpace || !memory) return nullptr;
  const DLColorFormat format = raster->colorFormat;
  if (DLFormatComponents(format) != N || DLFormatBitsPerComponent(format) != 8 * int32_t(sizeof(T))) return nullptr;
  // The backdrop's rows are copied and blended as they are, without conversion, so its format must
  // equal the raster's.
  if (backdrop && (!parent || backdrop->colorFormat != format)) return nullptr;
  const int32_t width = raster->width, height = raster->height;
  if (width < 1 || height < 1) return nullptr;
  // Counts bytes, not bits: 3 components of 16 bits give 6, 4 components of 8 bits give 4.
  constexpr int32_t bpp = N * int32_t(sizeof(T));

  // The planes by role; a later plane of a role wins.
  const DLRasterPlane* colour = nullptr;
  const DLRasterPlane* alpha = nullptr;
  const DLRasterPlane* shape = nullptr;
  int32_t subtractive = 0;
  for (int i = 0; i < raster->planeCount; ++i) {
    const DLRasterPlane& p = raster->planes[i];
    const int32_t kind = ColourKind<N, T>(p.kind);
    if (kind >= 0) {
      colour = &p;
      // Set together with the colour plane, so the flag describes the plane that wins.
      subtractive = kind;
    } else if (p.kind == DL_PLANE_ALPHA) {
      alpha = &p;
    } else if (p.kind == DL_PLANE_SHAPE) {
      shape = &p;
    }
  }
  // Colour and alpha are required. A shape plane may be absent, but one that is listed must have
  // data.
  if (!colour || !colour->data || !alpha || !alpha->data) return nullptr;
  // Every plane is addressed by one pixel index (row x width + column).
  if (!GaplessPlane(*colour, width, height, bpp) || !GaplessPlane(*alpha, width, height, 1)) return nullptr;
  if (shape && (!shape->data || !GaplessPlane(*shape, width, height, 1))) return nullptr;

  // The backdrop: its colour and alpha planes, which must cover the box.
  uint8_t* backdropColor = nullptr;
  uint8_t* backdropAlpha = nullptr;
  if (backdrop) {
    // Index of the backdrop pixel under the raster's first pixel. With the backdrop at (0, 0) and
    // 200 wide, and the raster at (10, 5), it is 200 x 5 + 10 = 1010; at 3 bytes per pixel the
    // colour starts at byte 3030. It is used only after the containment test below has passed.
    const int64_t g = int64_t(backdrop->width) * (int64_t(raster->y) - backdrop->y) + raster->x - backdrop->x;
    if (!DLXRenderWithinBackdrop(raster, backdrop)) return nullptr;
    for (int i = 0; i < backdrop->planeCount; ++i) {
      const DLRasterPlane& p = backdrop->planes[i];
      if (!p.data) continue;
      // A backdrop plane with gaps between its rows is passed over here, and the renderer is then
      // refused below unless another plane fills the role.
      if (ColourKind<N, T>(p.kind) >= 0 && GaplessPlane(p, backdrop->width, backdrop->height, bpp))
        backdropColor = static_cast<uint8_t*>(p.data) + g * bpp;
      else if (p.kind == DL_PLANE_ALPHA && GaplessPlane(p, backdrop->width, backdrop->height, 1))
        backdropAlpha = static_cast<uint8_t*>(p.data) + g;
    }
    if (!backdropColor || !backdropAlpha) return nullptr;
  }

  // The record, the colour row and the two opacity rows in one block.
  const DLXMember member = {Member<N, T>::type, Member<N, T>::file, DestroyProc<N, T>(), &slots,
                            &Member<N, T>::table()};
  // The extra bytes for width 100 at 3 bytes per pixel are 300 for the colour row and 100 for each
  // opacity row, 500 in all.
  DLXRender* x = DLXRenderNewRecord(owner, raster, size_t(width) * bpp + 2 * size_t(width), memory, member, parent,
                                    backdrop, knockout, ownsPlanes);
  if (!x) return nullptr;
  DLRaster* r = DLXRenderRaster(x);
  r->planeCount = shape ? 3 : 2;
  // The descriptors are copied, not the pixels, so the record draws into the caller's memory.
  // Whatever order the raster listed its planes in, each role now has a fixed index.
  r->planes[DLX_COLOR_PLANE] = *colour;
  r->planes[DLX_ALPHA_PLANE] = *alpha;
  if (shape) r->planes[DLX_SHAPE_PLANE] = *shape;
  x->subtractive = subtractive;

  const size_t pixels = size_t(width) * size_t(height);
  // Alpha and shape start at 0: the group has painted nothing yet, even when a backdrop lies below
  // it.
  std::memset(alpha->data, 0, pixels);
  if (shape) std::memset(shape->data, 0, pixels);

  uint8_t* c = static_cast<uint8_t*>(colour->data);
  // The colour plane must start as the backdrop's colour, because compositing weights the stored
  // colour by the alpha of backdrop and group together. Over an opaque backdrop of 100, a first
  // source of 255 at opacity 51 gives (255 x 51 + 100 x 204) / 255 = 131; a cleared plane would
  // give 51.
  if (backdrop) {
    x->backdropColor = backdropColor;
    x->backdropAlpha = backdropAlpha;
    const size_t row = size_t(width) * bpp, step = size_t(backdrop->width) * bpp;
    const uint8_t* b = backdropColor;
    // The two pointers step by different widths, since the backdrop may be wider than the raster.
    for (int32_t y = 0; y < height; ++y, c += row, b += step) std::memcpy(c, b, row);
  } else {
    std::memset(c, 0, pixels * bpp);
  }

  // The rows lie directly behind the record and are freed with it. The colour row comes first so
  // that 16-bit components stay aligned; the byte rows after it need no alignment.
  x->colorRow = reinterpret_cast<uint8_t*>(x + 1);
  uint8_t* rowA = x->colorRow + size_t(width) * bpp;
  // Knockout needs shape values even without a shape plane: earlier content is weighted by 255
  // minus the shape.
  DLXAlphaSpanInit(&x->alphaSpan, (knockout || shape) ? 1 : 0, rowA, rowA + width);

  // The caller's reference is taken over without adding one; Destroy gives it back.
  x->groupSpace = groupSpace;
  x->sourceFormat = groupSpace->format;
  x->sameSpace = 1;
  return &x->device;
}

template <int N, class T>
void Destroy(void* device, void*, void*, void*) {
  // Create returned the address of the record's device, and that same address is cast back here,
  // so the device has to stay the first member of the record.
  DLXRender* x = static_cast<DLXRender*>(device);
  DLXRenderUnwind(x, Member<N, T>::warning);
  if (x->halftone) CoreRefRelease(x->halftone);
  ReleasePattern<N, T>(x);
  if (x->groupSpace) CoreRefRelease(x->groupSpace);
  DLDeviceReleaseRefs(&x->device);  // sourceSpace, and any clip left
  // Comes last: the colour and opacity rows are in the same block.
  CoreFree(x);
}

}  // namespace

DLDevice* DLXRenderColorCreate(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent,
                               DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes, PMContext* memory) {
  if (!groupSpace) return nullptr;
  const int32_t components = DLFormatComponents(groupSpace->format);
  // The space alone picks the member; Create then compares the raster with it. An 8-bit space with
  // three components over a 16-bit raster therefore gives null.
  if (DLFormatBitsPerComponent(groupSpace->format) == 16)
    return components == 3
               ? DLXRender3c16Create(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, memory)
               : nullptr;
  if (DLFormatBitsPerComponent(groupSpace->format) != 8) return nullptr;
  switch (components) {
    case 1:
      return DLXRender1c8Create(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, memory);
    case 3:
      return DLXRender3c8Create(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, memory);
    case 4:
      return DLXRender4c8Create(owner, raster, groupSpace, parent, backdrop, knockout, ownsPlanes, memory);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Record set-up and destroy shared by every member

bool DLXRenderWithinBackdrop(const DLRaster* raster, const DLRaster* backdrop) {
  // The fills index the backdrop without a bounds check, so the raster must lie wholly inside it.
  // Shared edges are allowed: x 10 with width 90 fits a backdrop from 0 of width 100, width 91
  // does not.
  return raster->x >= backdrop->x && raster->y >= backdrop->y &&
         int64_t(raster->x) + raster->width <= int64_t(backdrop->x) + backdrop->width &&
         int64_t(raster->y) + raster->height <= int64_t(backdrop->y) + backdrop->height;
}

DLXRender* DLXRenderNewRecord(PDIState* owner, const DLRaster* raster, size_t rows, PMContext* memory,
                              const DLXMember& member, DLDevice* parent, DLRaster* backdrop, int32_t knockout,
                              int32_t ownsPlanes) {
  auto* x = static_cast<DLXRender*>(PMAlloc(memory, sizeof(DLXRender) + rows, PM_CLASS_DISPLAY, member.file,
                                            __LINE__));
  if (!x) return nullptr;
  // Clears the record but not the rows behind it, which hold arbitrary bytes until a fill writes
  // them.
  std::memset(static_cast<void*>(x), 0, sizeof(DLXRender));
  DLNullDeviceInit(owner, &x->device, raster->colorFormat, memory);
  // The member's destroy, type and slots are set after the general device set-up so that they are
  // the ones that stand.
  x->device.base.destroy = member.destroy;
  x->device.type = member.type;
  x->device.operations = *member.slots;
  x->ownsPlanes = ownsPlanes;
  x->image.base.refCount = 1;
  // Position, size and format alone are copied; the plane count stays 0 until the member's create
  // enters its planes.
  DLRaster* r = DLXRenderRaster(x);
  r->x = raster->x;
  r->y = raster->y;
  r->width = raster->width;
  r->height = raster->height;
  r->colorFormat = raster->colorFormat;
  x->knockout = knockout;
  // Parent and backdrop are kept as plain pointers with no reference taken, so the backdrop's
  // planes must outlast the drawing.
  x->parent = parent;
  x->backdrop = backdrop;
  if (backdrop) x->backdropWidth = backdrop->width;
  // Knockout and backdrop together choose the group kind: with both it is row 1 of the compositing
  // template, with neither row 2.
  x->compositeRow = DLXCompositeSelectRow(member.table, knockout != 0, backdrop != nullptr, false);
  // Needs the raster's position and size, set above.
  SetBox(x, nullptr);
  // The constant source until a colour, ramp or pattern is set; for the
  // alpha member it only points at the unused colour and answers index 0.
  x->sourceSeek = DLXRenderConstantSource;
  x->sourceRow = DLXRenderConstantRow;
  return x;
}

void DLXRenderUnwind(DLXRender* x, const char* warning) {
  DLXAlphaSpanRelease(&x->alphaSpan);
  if (x->clipDepth > 0) {
    // Reports clips that were pushed and not popped. The loop then ends because each pop at a
    // positive depth lowers it by one.
    KeshDiagPrintf(warning, x->clipDepth);
    while (x->clipDepth > 0) DLXRenderPopClip(&x->device);
  }
  // The pointers freed are those of the raster given to create, so with this flag set the caller
  // must not free them as well. The backdrop's planes are left alone.
  if (x->ownsPlanes) {
    DLRaster* r = DLXRenderRaster(x);
    for (int i = 0; i < r->planeCount; ++i)
      if (r->planes[i].data) CoreFree(r->planes[i].data);
  }
}

// ---------------------------------------------------------------------------
// Shared state operations

DLStatus DLXRenderSetPatternOrigin(DLDevice* d, int32_t x, int32_t y) {
  DLXAlphaSpanSetOrigin(&DLXRenderOf(d)->alphaSpan, x, y);
  return DL_OK;
}

DLStatus DLXRenderSetScreens(DLDevice*, int32_t count, DLScreen** screens) {
  // Contone buffers are not screened: the screens are dropped at once.
  if (screens)
    for (int32_t i = count - 1; i >= 0; --i)
      if (screens[i]) CoreRefRelease(screens[i]);
  return DL_OK;
}

DLStatus DLXRenderPushClip(DLDevice* d, DLClip* clip) {
  DLXRender* x = DLXRenderOf(d);
  DLClip* top = d->clipTop;
  if (!clip) {
    // Nothing to intersect a current clip with: refused. Without one, a
    // level without a clip.
    if (top) return DL_BAD_ARGUMENT;
    // A level without a clip still counts, so that its pop finds something to take off.
    x->clipDepth++;
    SetBox(x, nullptr);
    DLXAlphaSpanSetClip(&x->alphaSpan, nullptr);
    return DL_OK;
  }
  // The new clip is cut down by the current one, so the top clip by itself describes the whole
  // stack and SetBox needs no other.
  DLClipIntersect(d->memory, clip, top);
  // Drops the device's hold on the old top. The pop reaches that clip again through the parent of
  // the new one.
  if (top) CoreRefRelease(top);
  x->clipDepth++;
  d->clipTop = clip;
  SetBox(x, clip);
  DLXAlphaSpanSetClip(&x->alphaSpan, HasBits(clip) ? clip : nullptr);
  return DL_OK;
}

DLStatus DLXRenderPopClip(DLDevice* d) {
  DLXRender* x = DLXRenderOf(d);
  // A pop without a matching push changes nothing.
  if (x->clipDepth <= 0) return DL_BAD_ARGUMENT;
  DLClip* top = d->clipTop;
  DLClip* next = nullptr;
  if (top) {
    // The level below is the popped clip's parent, unless this was the last.
    if (x->clipDepth > 1 && top->parent) {
      next = top->parent;
      // The reference must be taken before the popped clip is released, because that release may
      // free the clip and with it the hold on its parent.
      CoreRefAddRef(next);
    }
    d->clipTop = next;
    CoreRefRelease(top);
  }
  // A level pushed without a clip has no top: it is taken off all the same,
  // so that the stack always unwinds.
  x->clipDepth--;
  // The box is rebuilt from the raster and the clip below, as it cannot be widened from the
  // narrower one. With no clip left, it is the whole raster again.
  SetBox(x, next);
  DLXAlphaSpanSetClip(&x->alphaSpan, HasBits(next) ? next : nullptr);
  return DL_OK;
}

DLStatus DLXRenderSetObjectType(DLDevice* d, int32_t type, uint8_t) {
  DLXRenderOf(d)->objectType = type;
  return DL_OK;
}

DLStatus DLXRenderSetColorSpace(DLDevice* d, DLColorSpace* space) {
  DLXRender* x = DLXRenderOf(d);
  if (d->colorSpace) {
    CoreRefObject* old = d->colorSpace;
    // Cleared before the release, so the device does not point at a space that may be gone.
    d->colorSpace = nullptr;
    CoreRefRelease(old);
  }
  if (space) {
    // Starts at 0, so a comparison that gives no answer counts as a different space.
    int32_t same = 0;
    DLColMgrCompareSpaces(space, x->groupSpace, &same, nullptr);
    // Does not by itself rule out conversion: a raster fill also compares the sample depth, and
    // converts 16-bit samples of the same space for an 8-bit member.
    x->sameSpace = same ? 1 : 0;
    // The caller's reference passes to the device; none is added.
    d->colorSpace = &space->header;
    x->sourceFormat = space->format;
  } else {
    x->sourceFormat = x->groupSpace->format;
  }
  return DL_OK;
}

DLStatus DLXRenderSetHalftone(DLDevice* d, RMData* halftone) {
  DLXRender* x = DLXRenderOf(d);
  RMData* old = x->halftone;
  // The new halftone is in place before the old one is released, and its reference now belongs to
  // the record. Null leaves the renderer without one.
  x->halftone = halftone;
  if (old) CoreRefRelease(old);
  return DL_OK;
}

DLStatus DLXRenderSetAlpha(DLDevice* d, uint8_t alpha) {
  DLXAlphaSpanSetOpacity(&DLXRenderOf(d)->alphaSpan, alpha);
  return DL_OK;
}

DLStatus DLXRenderSetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t outside) {
  return DLXAlphaSpanSetOpacityMask(static_cast<PDIState*>(d->owner), &DLXRenderOf(d)->alphaSpan, masks, count,
                                    outside, d->memory);
}

DLStatus DLXRenderSetKnockout(DLDevice* d, int32_t value) {
  // Only the value 1 turns it on; 2 or -1 turns it off. It changes the alpha span's setting and
  // leaves the group's compositing row as chosen at creation.
  DLXAlphaSpanSetKnockout(&DLXRenderOf(d)->alphaSpan, value == 1 ? 1 : 0);
  return DL_OK;
}

DLStatus DLXRenderQuery(DLDevice* d, int32_t kind, void* answer, void*) {
  if (!answer) return DL_BAD_ARGUMENT;
  switch (kind) {
    case 1:
    case 3:
      *static_cast<int32_t*>(answer) = 1;
      return DL_OK;
    case 7:
    case 8:
    case 9:
    case 10:
      return DLQueryFormatContone(d, kind, answer);
    // Hands out the pointer without adding a reference; it may be null.
    case 12:
      *static_cast<RMData**>(answer) = DLXRenderOf(d)->halftone;
      return DL_OK;
    default:
      return DL_BAD_ARGUMENT;
  }
}

DLStatus DLXRenderGetRaster(DLDevice* d, DLRaster* raster) {
  DLXRender* x = DLXRenderOf(d);
  // A group's buffer is never handed out.
  if (!raster || x->parent) return DL_MISMATCH;
  const DLRaster* own = DLXRenderRaster(x);
  // The caller sets the plane count it wants and must have room for that many. Asking for 3 when
  // the buffer has no shape plane is refused before a field is written.
  const int n = raster->planeCount;
  if (n > own->planeCount) return DL_MISMATCH;
  raster->x = own->x;
  raster->y = own->y;
  raster->width = own->width;
  raster->height = own->height;
  raster->colorFormat = own->colorFormat;
  // Copies descriptors, so the caller sees the renderer's live pixels, and the pointers last no
  // longer than those planes.
  for (int i = 0; i < n; ++i) raster->planes[i] = own->planes[i];
  return DL_OK;
}
