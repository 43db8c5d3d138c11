// Fixture of the colour-source, fill and group tests of the transparency
// renderers: a graphics context of the XPS kind, blending spaces of 1, 3 and 4
// components, renderers over gapless buffers the test can read, and small
// makers of bitmaps, images and pattern cells.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/page/dlhelp.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "tests/core/dl/colour_fixture.h"

class XFillTest : public ColourTest {
 protected:
  void TearDown() override {
    for (DLRaster* r : descriptors_) CoreFree(r);
    descriptors_.clear();
    for (DLColorSpace* s : spaces_) CoreRefRelease(s);
    spaces_.clear();
    ColourTest::TearDown();
  }

  // The contone formats of 1, 3 and 4 components.
  static DLColorFormat Format(int n, bool additive = true) {
    if (n == 1) return additive ? 0x21C7 : 0x1C7;
    if (n == 3) return additive ? 0x265C7 : 0x247C7;
    return additive ? 0x367C7 : 0x347C7;
  }
  // A blending space of n 8-bit components; the fixture keeps one reference.
  DLColorSpace* Blend(int n, bool additive = true) {
    DLColorSpace* s = Space(Format(n, additive), n == 1 ? 1 : n == 3 ? 6 : 4, 8);
    spaces_.push_back(s);
    return s;
  }
  // A new reference to a fixture space, for calls that take one over.
  static DLColorSpace* Ref(DLColorSpace* s) {
    CoreRefAddRef(s);
    return s;
  }

  // A gapless buffer (colour, alpha and optionally shape) at x, y, owned by
  // the renderer made over it; the descriptor is the fixture's.
  DLRaster* Buffer(DLColorSpace* space, int32_t x, int32_t y, int32_t w, int32_t h, bool shape = false) {
    const int n = DLFormatComponents(space->format);
    const int wide = DLFormatBitsPerComponent(space->format) == 16;  // 16-bit RGB
    auto* r = static_cast<DLRaster*>(PMAlloc(&ctx_, DLRasterBytes(3), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(r), 0, DLRasterBytes(3));
    *r = DLRaster{x, y, w, h, space->format, uint8_t(shape ? 3 : 2), {}};
    const DLPlaneKind kinds[3] = {wide ? DL_PLANE_RGB16 : n == 1 ? DL_PLANE_GREY : n == 3 ? DL_PLANE_RGB : DL_PLANE_ADD4,
                                  DL_PLANE_ALPHA, DL_PLANE_SHAPE};
    for (int i = 0; i < r->planeCount; ++i) {
      const int32_t rb = i == 0 ? w * n * (wide ? 2 : 1) : w;
      r->planes[i] = DLRasterPlane{w, h, rb, rb * h, rb * h, kinds[i], PMAlloc(&ctx_, size_t(rb * h), 8, PM_HERE),
                                   nullptr, 0};
    }
    descriptors_.push_back(r);
    return r;
  }
  DLXRender* Renderer(DLColorSpace* space, int32_t x, int32_t y, int32_t w, int32_t h, bool shape = false,
                      int32_t knockout = 0) {
    DLRaster* r = Buffer(space, x, y, w, h, shape);
    DLDevice* d = DLXRenderCreate(&state_, r, Ref(space), nullptr, nullptr, knockout, 1);
    EXPECT_NE(d, nullptr);
    return DLXRenderOf(d);
  }
  static void Release(DLXRender* x) { CoreRefRelease(&x->device); }

  static const DLDeviceSlots& Ops(DLXRender* x) { return x->device.operations; }
  static DLDevice* Dev(DLXRender* x) { return &x->device; }

  // Pixel access in device coordinates.
  static const uint8_t* Pixel(DLXRender* x, int32_t px, int32_t py) {
    const DLRaster* r = DLXRenderRaster(x);
    const int n = DLFormatComponents(r->colorFormat);
    return DLXRenderColor(x) + (int64_t(py - r->y) * r->width + (px - r->x)) * n;
  }
  static uint8_t Alpha(DLXRender* x, int32_t px, int32_t py) {
    const DLRaster* r = DLXRenderRaster(x);
    return DLXRenderAlpha(x)[int64_t(py - r->y) * r->width + (px - r->x)];
  }
  static std::vector<uint8_t> Colours(DLXRender* x) {
    const DLRasterPlane* p = DLXRenderPlane(x, DLX_COLOR_PLANE);
    const uint8_t* c = static_cast<const uint8_t*>(p->data);
    return std::vector<uint8_t>(c, c + p->size);
  }
  static std::vector<uint8_t> Alphas(DLXRender* x) {
    const DLRasterPlane* p = DLXRenderPlane(x, DLX_ALPHA_PLANE);
    const uint8_t* c = static_cast<const uint8_t*>(p->data);
    return std::vector<uint8_t>(c, c + p->size);
  }

  // A stack-made image over caller planes: one reference, no destroy, so
  // that the fill's release leaves it to the test.
  struct Image {
    DLImage image;
    DLRasterPlane more[3];
    DLImage* get() { return &image; }
  };
  static void InitImage(Image& im, int32_t x, int32_t y, int32_t w, int32_t h, DLColorFormat f, uint32_t orientation) {
    std::memset(static_cast<void*>(&im), 0, sizeof im);
    im.image.base = {2, nullptr};  // the fill drops one; the test's stays
    im.image.flags = orientation;
    im.image.raster.x = x;
    im.image.raster.y = y;
    im.image.raster.width = w;
    im.image.raster.height = h;
    im.image.raster.colorFormat = f;
  }
  static void AddPlane(Image& im, DLPlaneKind kind, int32_t w, int32_t h, int32_t rowBytes, void* data) {
    DLRaster* r = &im.image.raster;
    r->planes[r->planeCount++] = DLRasterPlane{w, h, rowBytes, rowBytes * h, rowBytes * h, kind, data, nullptr, 0};
  }

  std::vector<DLColorSpace*> spaces_;
  std::vector<DLRaster*> descriptors_;
};
