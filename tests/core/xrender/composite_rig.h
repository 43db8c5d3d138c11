// A renderer record set up for one compositing call: group planes with room
// around the span, backdrop planes at another offset, source colour, opacity
// and shape bytes. Only the fields the compositing routines read are set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxrender.h"

namespace xrtest {

inline const DLXCompositeTable* TableOf(int components, bool words = false) {
  if (words) return &DLXRender3c16CompositeTable();
  return components == 1 ? &DLXRender1c8CompositeTable()
         : components == 3 ? &DLXRender3c8CompositeTable()
                           : &DLXRender4c8CompositeTable();
}

// Entry within a row: blend half, colour source, alpha form.
constexpr int Entry(bool blend, bool pixels, int form) {
  return (blend ? DLX_COMPOSITE_BLEND : 0) + (pixels ? DLX_COMPOSITE_SOURCE_ROW : 0) + form;
}

constexpr bool ConstOpacity(int form) { return form <= 1; }
constexpr bool ShapeForm(int form) { return form == 1 || form == 3 || form == 4; }

// T: the component type (uint8_t, or uint16_t for the 16-bit member).
template <class T>
struct BasicRig {
  static constexpr int kPad = 8;          // pixels before and after the span (whole sanitizer granules)
  static constexpr int kBackdropAt = 7;   // backdrop offset of the span's first pixel

  int n;          // components
  int length;     // span pixels
  int form;
  bool pixels;    // colour row, else constant colour
  bool shapePlane;

  // Group planes (kPad + length + kPad pixels) and backdrop planes.
  std::vector<T> color, backdropColor;
  std::vector<uint8_t> alpha, shape, backdropAlpha;
  // Source colour (n components or length x n), opacities (1 or length), shapes (1 or length).
  std::vector<T> source;
  std::vector<uint8_t> opacity, shapes;
  std::shared_ptr<DLXRender> record;  // made afresh by every Call

  BasicRig(int components, int pixelsInSpan, int alphaForm, bool colourRow, bool withShapePlane)
      : n(components), length(pixelsInSpan), form(alphaForm), pixels(colourRow), shapePlane(withShapePlane) {
    int w = length + 2 * kPad;
    color.assign((size_t)w * n, 0);
    alpha.assign(w, 0);
    if (shapePlane) shape.assign(w, 0);
    backdropColor.assign((size_t)(length + kBackdropAt + kPad) * n, 0);
    backdropAlpha.assign(length + kBackdropAt + kPad, 0);
    source.assign(pixels ? (size_t)length * n : n, 0);
    opacity.assign(ConstOpacity(form) ? 1 : length, 0);
    shapes.assign(form == 4 ? length : 1, 255);
  }

  T* C(int i) { return &color[(size_t)(kPad + i) * n]; }
  uint8_t& G(int i) { return alpha[kPad + i]; }
  uint8_t& H(int i) { return shape[kPad + i]; }
  T* Cb(int i) { return &backdropColor[(size_t)(kBackdropAt + i) * n]; }
  uint8_t& Ab(int i) { return backdropAlpha[kBackdropAt + i]; }
  T* Cs(int i) { return &source[pixels ? (size_t)i * n : 0]; }
  uint8_t& A(int i) { return opacity[ConstOpacity(form) ? 0 : i]; }
  uint8_t& S(int i) { return shapes[form == 4 ? i : 0]; }

  // Points a fresh record at the planes (the span at kPad, the backdrop
  // pointers on a first pixel kBackdropAt before the span's) and calls the
  // routine at `entry` of `row`.
  DLXRender* Call(int row, int entry, DLXBlendFn blend = nullptr, int32_t subtractive = 0) {
    record = std::make_shared<DLXRender>();
    DLXRender* r = record.get();
    DLRaster* raster = DLXRenderRaster(r);
    raster->planeCount = shapePlane ? 3 : 2;
    DLXRenderPlane(r, DLX_COLOR_PLANE)->data = color.data();
    DLXRenderPlane(r, DLX_ALPHA_PLANE)->data = alpha.data();
    if (shapePlane) DLXRenderPlane(r, DLX_SHAPE_PLANE)->data = shape.data();
    r->spanOffset = kPad;
    r->spanLength = length;
    if (row <= 1) {
      r->backdropColor = reinterpret_cast<uint8_t*>(backdropColor.data());
      r->backdropAlpha = backdropAlpha.data();
      r->backdropOffset = kBackdropAt;
    }
    r->colorPointer = reinterpret_cast<const uint8_t*>(source.data());
    r->alphaSpan.opacityPointer = opacity.data();
    r->alphaSpan.shapePointer = shapes.data();
    r->blendFn = blend;
    r->subtractive = subtractive;
    TableOf(n, sizeof(T) == 2)->entries[row * DLX_COMPOSITE_ROW_ENTRIES + entry](r);
    return r;
  }
};

using Rig = BasicRig<uint8_t>;
using Rig16 = BasicRig<uint16_t>;

}  // namespace xrtest
