// Colour sources of the transparency renderers: constant colours, ramps and
// pattern cells, drawn opaque so that the buffer holds the source's colours.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "tests/core/xrender/xfill_fixture.h"

namespace {

class XSourceTest : public XFillTest {
 protected:
  // A pattern cell over a ready raster: a colour plane of n components (or
  // only an alpha plane when colour is empty) and an alpha plane when alpha
  // is given. The cell owns its planes.
  DLBrushTile* Cell(int32_t w, int32_t h, int32_t shift, int n, const std::vector<uint8_t>& colour,
                    const std::vector<uint8_t>& alpha) {
    auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
    std::memset(static_cast<void*>(cell), 0, sizeof *cell);
    cell->base = {1, DLBrushTileFree};
    cell->width = w;
    cell->height = h;
    cell->xStep = shift;
    auto* r = static_cast<DLRaster*>(PMAlloc(&ctx_, DLRasterBytes(2), 8, PM_HERE));
    std::memset(static_cast<void*>(r), 0, DLRasterBytes(2));
    *r = DLRaster{0, 0, w, h, colour.empty() ? DLColorFormat(0x21C7) : Format(n), 0, {}};
    auto add = [&](DLPlaneKind kind, int32_t rowBytes, const std::vector<uint8_t>& bytes) {
      void* data = PMAlloc(&ctx_, bytes.size(), 8, PM_HERE);
      std::memcpy(data, bytes.data(), bytes.size());
      cell->ownedPlanes |= 1u << r->planeCount;
      r->planes[r->planeCount++] =
          DLRasterPlane{w, h, rowBytes, int32_t(bytes.size()), int32_t(bytes.size()), kind, data, nullptr, 0};
    };
    if (!colour.empty()) add(n == 1 ? DL_PLANE_GREY : n == 3 ? DL_PLANE_RGB : DL_PLANE_ADD4, w * n, colour);
    if (!alpha.empty()) add(DL_PLANE_ALPHA, w, alpha);
    cell->raster = r;
    return cell;
  }
};

// The member's own ramp row rounds half up and holds its values to 0..255.
TEST_F(XSourceTest, RampRounding) {
  DLXRender* x = Renderer(Blend(1), 0, 0, 4, 1);
  struct Case {
    int32_t value;
    uint8_t byte;
  } cases[] = {{0x8000, 1}, {0x7FFF, 0}, {0x18000, 2}, {0xFF0000, 255}, {0xFF0001, 255}, {0x7FFFFFFF, 255},
               {0xFE8000, 255}, {0xFE7FFF, 254}, {-1, 0}, {INT_MIN, 0}, {0, 0}};
  for (const Case& c : cases) {
    x->rampValue[0] = c.value;
    x->rampStepX[0] = 0;
    x->rampStepY[0] = 0;
    x->spanLength = 1;
    EXPECT_EQ(DLXRender1c8RampRow(x), 5);
    EXPECT_EQ(x->colorRow[0], c.byte) << std::hex << c.value;
    EXPECT_EQ(x->colorPointer, x->colorRow);
  }
  Release(x);
}

// A ramp rectangle gives the pixels of the same rectangle drawn span by span;
// each pixel is the base colour plus the steps from the origin.
TEST_F(XSourceTest, RampRectangleEqualsItsSpans) {
  DLColorSpace* space = Blend(3);
  DLXRender* a = Renderer(space, 0, 0, 20, 6);
  DLXRender* b = Renderer(space, 0, 0, 20, 6);
  const int32_t dx[3] = {0x30000, -0x20000, 0x8000}, dy[3] = {0x100000, 0x50000, -0x12345};
  const uint8_t base[3] = {10, 250, 100};
  for (DLXRender* x : {a, b}) ASSERT_EQ(Ops(x).DLSetColorRamp(Dev(x), 3, 2, dx, dy, base), 0);
  ASSERT_EQ(Ops(a).DLFillRect(Dev(a), 1, 0, 18, 5), 0);
  for (int32_t y = 0; y <= 5; ++y) ASSERT_EQ(Ops(b).DLFillSpan(Dev(b), y, 1, 18), 0);
  EXPECT_EQ(Colours(a), Colours(b));
  for (int32_t y = 0; y <= 5; ++y)
    for (int32_t px = 1; px <= 18; ++px)
      for (int i = 0; i < 3; ++i) {
        const int64_t v = int64_t(base[i]) * 65536 + int64_t(px - 3) * dx[i] + int64_t(y - 2) * dy[i];
        const int expect = v > 0xFF0000 ? 255 : v < 0 ? 0 : int((v + 0x8000) >> 16);
        ASSERT_EQ(Pixel(a, px, y)[i], expect) << px << "," << y << " component " << i;
      }
  Release(a);
  Release(b);
}

// Tiling with a row shift: each repeat of the cell below the origin moves the
// tiling s pixels right; rows above the origin count repeats -1, -2, ...
TEST_F(XSourceTest, PatternRowShiftAndOrigin) {
  const int32_t w = 5, h = 3, s = 2, ox = 4, oy = 7;
  std::vector<uint8_t> colour(w * h);
  for (int i = 0; i < w * h; ++i) colour[i] = uint8_t(10 + i);
  DLColorSpace* grey = Blend(1);
  DLXRender* x = Renderer(grey, 0, 0, 23, 16);
  ASSERT_EQ(Ops(x).DLSetPatternOrigin(Dev(x), ox, oy), 0);
  ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), Cell(w, h, s, 1, colour, {})), 0);
  ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 22, 15), 0);
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  auto floorMod = [&](int64_t a, int64_t b) { return a - floorDiv(a, b) * b; };
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t px = 0; px < 23; ++px) {
      const int64_t yr = y - oy, xr = px - ox + s * floorDiv(yr, h);
      ASSERT_EQ(Pixel(x, px, y)[0], colour[floorMod(yr, h) * w + floorMod(xr, w)]) << px << "," << y;
    }
  // A fill that starts above the origin gives what fills starting at it give.
  DLXRender* y2 = Renderer(grey, 0, 0, 23, 16);
  ASSERT_EQ(Ops(y2).DLSetPatternOrigin(Dev(y2), ox, oy), 0);
  ASSERT_EQ(Ops(y2).DLSetPattern(Dev(y2), Cell(w, h, s, 1, colour, {})), 0);
  ASSERT_EQ(Ops(y2).DLFillRect(Dev(y2), 0, 0, 22, oy - 1), 0);
  ASSERT_EQ(Ops(y2).DLFillRect(Dev(y2), 0, oy, 22, 15), 0);
  EXPECT_EQ(Colours(x), Colours(y2));
  Release(x);
  Release(y2);
}

// The cell's alpha survives DLSetColorKeepPattern and goes with DLSetColor; an
// alpha-only cell paints the current colour through its alpha.
TEST_F(XSourceTest, PatternOpacityKeptOrDropped) {
  DLColorSpace* rgb = Blend(3);
  const std::vector<uint8_t> alpha = {255, 0, 0, 255};
  const std::vector<uint8_t> colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t red[3] = {200, 0, 0};
  // Red where the 2 x 2 cell's alpha is 255, nothing where it is 0.
  auto ExpectRedThroughTheCell = [&](DLXRender* x) {
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t px = 0; px < 4; ++px) {
        const bool in = alpha[(y % 2) * 2 + px % 2] == 255;
        EXPECT_EQ(Alpha(x, px, y), in ? 255 : 0);
        EXPECT_EQ(Pixel(x, px, y)[0], in ? 200 : 0);
      }
  };
  {
    DLXRender* x = Renderer(rgb, 0, 0, 4, 2);
    ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), Cell(2, 2, 0, 3, colour, alpha)), 0);
    ASSERT_EQ(Ops(x).DLSetColorKeepPattern(Dev(x), red), 0);
    ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 3, 1), 0);
    ExpectRedThroughTheCell(x);
    EXPECT_NE(x->pattern, nullptr);
    ASSERT_EQ(Ops(x).DLSetColor(Dev(x), red), 0);
    EXPECT_EQ(x->pattern, nullptr);
    EXPECT_EQ(x->alphaSpan.pattern, nullptr);
    ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 3, 1), 0);
    for (int32_t px = 0; px < 4; ++px) EXPECT_EQ(Alpha(x, px, 0), 255);
    Release(x);
  }
  {
    DLXRender* x = Renderer(rgb, 0, 0, 4, 2);
    ASSERT_EQ(Ops(x).DLSetColor(Dev(x), red), 0);
    ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), Cell(2, 2, 0, 3, {}, alpha)), 0);
    EXPECT_EQ(x->sourceSeek, &DLXRenderConstantSource);
    ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 3, 1), 0);
    ExpectRedThroughTheCell(x);
    Release(x);
  }
}

// A cell without a ready raster: a recorder (DLGetRaster 8) has its list
// rendered through a nested renderer into a transparent buffer, kept
// unflattened; a device that answers 0 fills the buffer itself.
TEST_F(XSourceTest, PatternCellRenderedFromItsDevice) {
  DLColorSpace* rgb = Blend(3);
  auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->base = {1, DLBrushTileFree};
  cell->width = 4;
  cell->height = 2;
  cell->device = DLBuildCreate(&state_, Format(3), &ctx_, -1, 0, 2);
  ASSERT_NE(cell->device, nullptr);
  const uint8_t green[3] = {0, 255, 0};
  DLDevice* rec = cell->device;
  rec->operations.DLSetColor(rec, green);
  rec->operations.DLSetAlpha(rec, 128);
  rec->operations.DLFillRect(rec, 1, 0, 2, 1);
  rec->operations.DLEndPage(rec);

  DLXRender* x = Renderer(rgb, 0, 0, 8, 2);
  ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), cell), 0);
  ASSERT_NE(x->patternRenderer, nullptr);
  // The cell's own pixels: its colour where it painted, at its alpha, and
  // transparent elsewhere (not flattened onto black).
  const uint8_t* cc = static_cast<const uint8_t*>(x->patternRaster->planes[0].data);
  const uint8_t* ca = static_cast<const uint8_t*>(x->patternRaster->planes[1].data);
  EXPECT_EQ(cc[3 * 1 + 1], 255);
  EXPECT_EQ(ca[1], 128);
  EXPECT_EQ(ca[0], 0);
  ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 7, 1), 0);
  for (int32_t px = 0; px < 8; ++px) {
    const bool in = px % 4 == 1 || px % 4 == 2;
    EXPECT_EQ(Alpha(x, px, 0), in ? 128 : 0) << px;
    if (in) {
      EXPECT_EQ(Pixel(x, px, 0)[1], 255) << px;
    }
  }
  Release(x);

  // A device that fills the buffer: no nested renderer.
  auto* cell2 = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell2), 0, sizeof *cell2);
  cell2->base = {1, DLBrushTileFree};
  cell2->width = 2;
  cell2->height = 1;
  cell2->device = DLNullCreate(&state_, Format(3), &ctx_);
  cell2->device->operations.DLGetRaster = [](DLDevice*, DLRaster* r) -> DLStatus {
    auto* c = static_cast<uint8_t*>(r->planes[0].data);
    auto* a = static_cast<uint8_t*>(r->planes[1].data);
    c[0] = 9, c[1] = 8, c[2] = 7, a[0] = 255;  // pixel 1 left as the renderer cleared it
    return DL_OK;
  };
  DLXRender* y = Renderer(rgb, 0, 0, 4, 1);
  ASSERT_EQ(Ops(y).DLSetPattern(Dev(y), cell2), 0);
  EXPECT_EQ(y->patternRenderer, nullptr);
  ASSERT_EQ(Ops(y).DLFillRect(Dev(y), 0, 0, 3, 0), 0);
  EXPECT_EQ(Pixel(y, 2, 0)[0], 9);
  EXPECT_EQ(Alpha(y, 2, 0), 255);
  EXPECT_EQ(Alpha(y, 3, 0), 0);
  Release(y);
}

// Failures of DLSetPattern leave no pattern and the constant colour as the
// source; the cell's reference is dropped.
TEST_F(XSourceTest, FailedPatternLeavesTheConstantColour) {
  DLColorSpace* grey = Blend(1);
  DLXRender* x = Renderer(grey, 0, 0, 4, 1);
  const int32_t d[1] = {0x10000};
  const uint8_t base[1] = {0};
  ASSERT_EQ(Ops(x).DLSetColorRamp(Dev(x), 0, 0, d, d, base), 0);
  EXPECT_EQ(Ops(x).DLSetPattern(Dev(x), nullptr), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->sourceSeek, &DLXRenderConstantSource);

  auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->base = {2, DLBrushTileFree};
  cell->width = 2;
  cell->height = 1;
  cell->device = DLNullCreate(&state_, Format(1), &ctx_);
  cell->device->operations.DLGetRaster = [](DLDevice*, DLRaster*) -> DLStatus { return DL_FETCH_FAILED; };
  ASSERT_EQ(Ops(x).DLSetColorRamp(Dev(x), 0, 0, d, d, base), 0);
  EXPECT_EQ(Ops(x).DLSetPattern(Dev(x), cell), DL_FETCH_FAILED);
  EXPECT_EQ(x->pattern, nullptr);
  EXPECT_EQ(x->patternRaster, nullptr);
  EXPECT_EQ(x->alphaSpan.pattern, nullptr);
  EXPECT_EQ(x->sourceSeek, &DLXRenderConstantSource);
  EXPECT_EQ(x->sourceRow, &DLXRenderConstantRow);
  EXPECT_EQ(cell->base.refCount, 1);
  CoreRefRelease(cell);
  Release(x);
}

// Ready rasters that the pattern routines cannot read as interleaved rows
// (a planar tile of the band renderers) are never read as such: the cell is
// rendered from its device, or refused without one.
TEST_F(XSourceTest, PlanarReadyRasterIsNotReadAsPixels) {
  DLColorSpace* rgb = Blend(3);
  DLXRender* x = Renderer(rgb, 0, 0, 8, 2);
  auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->base = {1, DLBrushTileFree};
  cell->width = 3;
  cell->height = 2;
  auto* r = static_cast<DLRaster*>(PMAlloc(&ctx_, DLRasterBytes(5), 8, PM_HERE));
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(5));
  *r = DLRaster{0, 0, 3, 2, 0x301C7, 5, {}};
  const DLPlaneKind kinds[5] = {5, 6, 7, 1, 20};
  for (int i = 0; i < 5; ++i) {
    r->planes[i] = DLRasterPlane{3, 2, 4, 8, 8, kinds[i], PMAlloc(&ctx_, 8, 8, PM_HERE), nullptr, 0};
    std::memset(r->planes[i].data, 0xAB, 8);
    cell->ownedPlanes |= 1u << i;
  }
  cell->raster = r;
  EXPECT_EQ(Ops(x).DLSetPattern(Dev(x), cell), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->pattern, nullptr);
  Release(x);
}

// A ready raster in another space is converted once; without an alpha plane
// of its own the cell is opaque.
TEST_F(XSourceTest, ConvertedCellWithoutAlphaIsOpaque) {
  DLColorSpace* rgb = Blend(3);
  DLXRender* x = Renderer(rgb, 0, 0, 4, 1);
  // Same space code, other depth: the conversion is a depth change.
  DLColorSpace* deep = Space(DLFormatMake(16, 48, true, true, 3), 6, 1);
  ASSERT_EQ(Ops(x).DLSetColorSpace(Dev(x), deep), 0);
  x->sameSpace = 0;  // the pair differs in depth only; take the converting paths
  auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->base = {1, DLBrushTileFree};
  cell->width = 2;
  cell->height = 1;
  auto* r = static_cast<DLRaster*>(PMAlloc(&ctx_, DLRasterBytes(1), 8, PM_HERE));
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(1));
  *r = DLRaster{0, 0, 2, 1, DLFormatMake(16, 48, true, true, 3), 1, {}};
  const uint16_t words[6] = {0xFFFF, 0x8080, 0x0000, 0x1234, 0xFF00, 0x00FF};
  r->planes[0] = DLRasterPlane{2, 1, 12, 12, 12, DL_PLANE_RGB16, PMAlloc(&ctx_, 12, 8, PM_HERE), nullptr, 0};
  std::memcpy(r->planes[0].data, words, 12);
  cell->ownedPlanes = 1;
  cell->raster = r;
  ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), cell), 0);
  ASSERT_EQ(Ops(x).DLFillRect(Dev(x), 0, 0, 3, 0), 0);
  for (int32_t px = 0; px < 4; ++px) {
    EXPECT_EQ(Alpha(x, px, 0), 255) << px;
    for (int i = 0; i < 3; ++i) {
      const uint32_t v = words[(px % 2) * 3 + i];
      EXPECT_EQ(Pixel(x, px, 0)[i], (v - v / 256) >> 8) << px;
    }
  }
  Release(x);
}

// A colour longer than the source-colour field is refused and changes nothing.
TEST_F(XSourceTest, OverlongColourIsRefused) {
  DLXRender* x = Renderer(Blend(3), 0, 0, 2, 1);
  const uint8_t red[3] = {255, 0, 0};
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), red), 0);
  DLColorSpace* wide = Space(DLFormatMake(16, 144, false, true, 9), 300, 1);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(Ops(x).DLSetColorSpace(Dev(x), wide), 0);
  uint8_t colour[18];
  std::memset(colour, 0x11, sizeof colour);
  EXPECT_EQ(Ops(x).DLSetColor(Dev(x), colour), DL_BAD_ARGUMENT);
  EXPECT_EQ(Ops(x).DLSetColorKeepPattern(Dev(x), colour), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->color[0], 255);
  EXPECT_EQ(x->sourceColor[0], 255);
  Release(x);
}

}  // namespace
