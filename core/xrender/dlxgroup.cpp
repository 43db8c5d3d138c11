// Transparency groups and page flattening of the transparency renderers. A
// group is a child renderer over a buffer of the group's clipped box; at its
// end the backdrop is removed from a non-isolated group, the buffer is drawn
// into the parent through the parent's DLFillRaster, and the child's colour
// state goes back to the parent. DLEndPage flattens a band onto the
// background that DLFillPage latched.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/dl/dlnullgroup.h"
#include "core/dl/dlraster.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"

namespace {

// Colour plane kind of a group buffer in format f.
DLPlaneKind GroupColourKind(DLColorFormat f) {
  const bool additive = DLFormatIsAdditive(f);
  switch (DLFormatComponents(f)) {
    case 1: return additive ? DL_PLANE_GREY : DL_PLANE_K;
    case 3: return !additive ? DL_PLANE_CMY : DLFormatBitsPerComponent(f) == 16 ? DL_PLANE_RGB16 : DL_PLANE_RGB;
    case 4: return additive ? DL_PLANE_ADD4 : DL_PLANE_CMYK;
    default: return DL_PLANE_GREY;  // the factory refuses such a space
  }
}

bool IsRamp(DLXSourceSeekFn seek) {
  return seek == DLXRenderRampSetup1x8 || seek == DLXRenderRampSetup3x8 || seek == DLXRenderRampSetup4x8 ||
         seek == DLXRenderRampSetup1x16 || seek == DLXRenderRampSetup3x16 || seek == DLXRenderRampSetup4x16;
}

// Gives `from`'s colour source to `to` through to's slots: the pattern (with
// the constant colour kept over it), else the constant colour, else the ramp.
void HandColourSource(DLXRender* from, DLDevice* to) {
  const DLDeviceSlots& s = to->operations;
  const bool constant = from->sourceSeek == DLXRenderConstantSource;
  if (from->pattern) {
    CoreRefAddRef(from->pattern);
    s.DLSetPattern(to, from->pattern);
    if (constant) s.DLSetColorKeepPattern(to, from->sourceColor);
  } else if (constant) {
    s.DLSetColor(to, from->sourceColor);
  } else if (IsRamp(from->sourceSeek)) {
    s.DLSetColorRamp(to, from->rampOrigin[0], from->rampOrigin[1], from->rampStepX, from->rampStepY, from->color);
  }
}

DLDevice* BeginGroup(DLDevice* d, const DLGroupParams* params) {
  DLXRender* x = DLXRenderOf(d);
  if (!params) return nullptr;
  const int planes = x->alphaSpan.trackShape ? 3 : 2;
  DLColorSpace* space = params->colorSpace ? params->colorSpace : x->groupSpace;
  const DLColorFormat format = space->format;
  const DLPlaneKind kinds[3] = {GroupColourKind(format), DL_PLANE_ALPHA, DL_PLANE_SHAPE};
  const int32_t bytes[3] = {DLFormatComponents(format) * (DLFormatBitsPerComponent(format) / 8), 1, 1};
  bool empty = false;
  DLRaster* r = DLXRenderGroupRaster(x, params, format, planes, kinds, bytes, &empty);
  if (empty) return DLNullGroupCreate(d, d->colorFormat);
  if (!r) return nullptr;
  CoreRefAddRef(space);
  DLDevice* child = DLXRenderCreate(static_cast<PDIState*>(d->owner), r, space, d,
                                    params->isolated ? nullptr : DLXRenderRaster(x), params->knockout, 1);
  if (!child) {
    CoreRefRelease(space);
    DLXRenderFreeGroupRaster(r);
    return nullptr;
  }
  x->rasterSpace = space;
  const DLDeviceSlots& s = child->operations;
  DLColorSpace* source = DLXRenderSourceSpace(x) ? DLXRenderSourceSpace(x) : x->groupSpace;
  CoreRefAddRef(source);
  s.DLSetColorSpace(child, source);
  if (x->halftone) {
    CoreRefAddRef(x->halftone);
    s.DLSetHalftone(child, x->halftone);
  }
  s.DLSetObjectType(child, x->objectType, 0);
  HandColourSource(x, child);
  CoreFree(r);
  return child;
}

template <int N, class T>
struct Group {
  static constexpr int32_t kPixel = N * int32_t(sizeof(T));  // bytes per pixel
  static constexpr int64_t kFull = T(~T(0));                 // full intensity: 255 or 65535

  static DLDevice* EndGroup(DLDevice* d) {
    DLXRender* x = DLXRenderOf(d);
    DLDevice* parent = x->parent;
    if (!parent) return d;
    if (x->backdrop) RemoveBackdrop(x);
    CoreRefAddRef(&x->image);  // the fill drops one reference; the image stays the child's
    parent->operations.DLFillRaster(parent, &x->image);
    if (DLColorSpace* source = DLXRenderSourceSpace(x)) {
      CoreRefAddRef(source);
      parent->operations.DLSetColorSpace(parent, source);
    }
    HandColourSource(x, parent);
    CoreRefRelease(d);
    return parent;
  }

  // Takes the backdrop out of a non-isolated group's colour, so that the
  // group composites into its parent as if it had been drawn alone.
  // The difference times f reaches about 2^32 on 16-bit components: 64 bits.
  static void RemoveBackdrop(DLXRender* x) {
    const DLRaster* r = DLXRenderRaster(x);
    T* colour = reinterpret_cast<T*>(DLXRenderColor(x));
    const uint8_t* alpha = DLXRenderAlpha(x);
    const T* backColour = reinterpret_cast<const T*>(x->backdropColor);
    const uint8_t* backAlpha = x->backdropAlpha;
    for (int32_t row = 0; row < r->height; ++row) {
      for (int32_t col = 0; col < r->width; ++col) {
        const int32_t ag = alpha[col], ab = backAlpha[col];
        if (ag == 0 || ab == 0) continue;
        const int64_t f = ab * 255 / ag - ab;
        T* c = colour + int64_t(col) * N;
        const T* cb = backColour + int64_t(col) * N;
        for (int i = 0; i < N; ++i) {
          const int64_t v = c[i] + (int64_t(c[i]) - cb[i]) * f / 255;
          c[i] = T(std::clamp<int64_t>(v, 0, kFull));
        }
      }
      colour += int64_t(r->width) * N;
      alpha += r->width;
      backColour += int64_t(x->backdropWidth) * N;
      backAlpha += x->backdropWidth;
    }
  }

  static DLStatus FillPage(DLDevice* d) {
    DLXRender* x = DLXRenderOf(d);
    std::memcpy(x->background, x->color, kPixel);
    return DL_OK;
  }

  static DLStatus EndPage(DLDevice* d) {
    DLXRender* x = DLXRenderOf(d);
    const DLRaster* r = DLXRenderRaster(x);
    const DLRasterPlane* ap = DLXRenderPlane(x, DLX_ALPHA_PLANE);
    const DLRasterPlane* cp = DLXRenderPlane(x, DLX_COLOR_PLANE);
    T* c = reinterpret_cast<T*>(DLXRenderColor(x));
    const uint8_t* a = DLXRenderAlpha(x);
    T b[N];
    std::memcpy(b, x->background, sizeof b);
    // Every pixel of the gapless planes, never past either buffer.
    const int64_t count = std::min({int64_t(r->width) * r->height, int64_t(ap->size), int64_t(cp->size) / kPixel});
    for (int64_t i = 0; i < count; ++i, c += N) {
      const uint32_t v = a[i];
      if (v == 255) continue;
      for (int k = 0; k < N; ++k) c[k] = v == 0 ? b[k] : T(((255 - v) * b[k] + v * c[k]) / 255);
    }
    return DL_OK;
  }
};

}  // namespace

DLRaster* DLXRenderGroupRaster(DLXRender* x, const DLGroupParams* params, DLColorFormat format, int planes,
                               const DLPlaneKind* kinds, const int32_t* bytes, bool* empty) {
  *empty = false;
  const int64_t gx = std::max(params->x0, x->box[0]), gy = std::max(params->y0, x->box[1]);
  const int64_t width = int64_t(std::min(params->x1, x->box[2])) - gx + 1;
  const int64_t height = int64_t(std::min(params->y1, x->box[3])) - gy + 1;
  if (width <= 0 || height <= 0) {
    *empty = true;
    return nullptr;
  }
  PMContext* memory = x->device.memory;
  auto* r = static_cast<DLRaster*>(PDIAlloc(memory, DLRasterBytes(planes), PM_CLASS_DISPLAY, PM_HERE));
  if (!r) return nullptr;
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(planes));
  r->x = int32_t(gx);
  r->y = int32_t(gy);
  r->width = int32_t(width);
  r->height = int32_t(height);
  r->colorFormat = format;
  for (int i = 0; i < planes; ++i) {
    const int64_t rowBytes = DLCheckedSize(width, bytes[i]), size = DLCheckedSize(rowBytes, height);
    if (rowBytes <= 0 || size <= 0 || size > INT32_MAX) {
      DLXRenderFreeGroupRaster(r);
      return nullptr;
    }
    r->planes[i] = DLRasterPlane{int32_t(width), int32_t(height), int32_t(rowBytes), int32_t(size), int32_t(size),
                                 kinds[i], nullptr, nullptr, 0};
    r->planes[i].data = PDIAlloc(memory, size_t(size), PM_CLASS_DISPLAY, PM_HERE);
    r->planeCount = uint8_t(i + 1);
    if (!r->planes[i].data) {
      DLXRenderFreeGroupRaster(r);
      return nullptr;
    }
  }
  return r;
}

void DLXRenderFreeGroupRaster(DLRaster* r) {
  for (int i = 0; i < r->planeCount; ++i)
    if (r->planes[i].data) CoreFree(r->planes[i].data);
  CoreFree(r);
}

#define DLX_GROUP_MEMBER(M, N, T)                                                                             \
  DLDevice* DLXRender##M##BeginGroup(DLDevice* d, const DLGroupParams* params) { return BeginGroup(d, params); } \
  DLDevice* DLXRender##M##EndGroup(DLDevice* d) { return Group<N, T>::EndGroup(d); }                            \
  DLStatus DLXRender##M##FillPage(DLDevice* d) { return Group<N, T>::FillPage(d); }                             \
  DLStatus DLXRender##M##EndPage(DLDevice* d) { return Group<N, T>::EndPage(d); }

DLX_GROUP_MEMBER(1c8, 1, uint8_t)
DLX_GROUP_MEMBER(3c8, 3, uint8_t)
DLX_GROUP_MEMBER(4c8, 4, uint8_t)
DLX_GROUP_MEMBER(3c16, 3, uint16_t)
