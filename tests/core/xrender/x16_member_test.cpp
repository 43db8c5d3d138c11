// The 16-bit member DLXRender3c16 as a device: the factory's choice, its
// destroy warning, colour sources on 16-bit words (constant colours, its own
// ramp far from the origin, converted ramps, pattern cells), raster fills with
// 6-byte pixels, groups with backdrop removal and flattening on 0..65535.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dl/dlnullgroup.h"
#include "core/xrender/dlxcreate.h"
#include "platform/diag.h"
#include "tests/core/xrender/xfill_fixture.h"

namespace {

constexpr DLColorFormat kRgb16 = 0x26BCF;

class X16Test : public XFillTest {
 protected:
  // The 16-bit RGB blending space and the 8-bit one of the same code.
  DLColorSpace* Rgb16() {
    DLColorSpace* s = Space(kRgb16, 6, 8);
    spaces_.push_back(s);
    return s;
  }
  DLXRender* Renderer16(int32_t x, int32_t y, int32_t w, int32_t h) {
    DLXRender* r = Renderer(Rgb16(), x, y, w, h);
    EXPECT_EQ(r->device.type, DL_DEVICE_X3C16);
    return r;
  }
  static const uint16_t* Words(DLXRender* x, int32_t px, int32_t py) {
    const DLRaster* r = DLXRenderRaster(x);
    return reinterpret_cast<const uint16_t*>(DLXRenderColor(x)) + (int64_t(py - r->y) * r->width + (px - r->x)) * 3;
  }
  static std::vector<int> Word3(DLXRender* x, int32_t px, int32_t py) {
    const uint16_t* w = Words(x, px, py);
    return {w[0], w[1], w[2]};
  }
  static void SetWords(DLXRender* x, uint16_t a, uint16_t b, uint16_t c) {
    const uint16_t w[3] = {a, b, c};
    Ops(x).DLSetColor(Dev(x), reinterpret_cast<const uint8_t*>(w));
  }
  // The own ramp row's rule for a 16.16 value: round half up, 0..65535.
  static int Ramp16(int64_t v) { return v < 0 ? 0 : v > 0xFFFF0000LL ? 65535 : int((v + 0x8000) >> 16); }
};

// 16 bits with three components: the 16-bit member; with 1, 2 or 4: none,
// and the caller keeps its reference.
TEST_F(X16Test, FactoryMakesTheSixteenBitMemberForThreeComponentsOnly) {
  DLXRender* x = Renderer16(0, 0, 4, 2);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->device.colorFormat, kRgb16);
  EXPECT_EQ(x->compositeRow, &DLXRender3c16CompositeTable().entries[2 * DLX_COMPOSITE_ROW_ENTRIES]);
  Release(x);
  for (int n : {1, 2, 4}) {
    SCOPED_TRACE(n);
    DLColorSpace* s = Space(DLFormatMake(16, 16 * n, true, true, n), n == 1 ? 1 : 4, 8);
    spaces_.push_back(s);
    DLRaster* r = Buffer(Rgb16(), 0, 0, 4, 2);
    r->colorFormat = s->format;
    const int32_t before = s->header.refCount;
    EXPECT_EQ(DLXRenderCreate(&state_, r, s, nullptr, nullptr, 0, 1), nullptr);
    EXPECT_EQ(s->header.refCount, before);
    for (int i = 0; i < r->planeCount; ++i) CoreFree(r->planes[i].data);
  }
  // An 8-bit buffer is not the 16-bit member's.
  DLRaster* narrow = Buffer(Blend(3), 0, 0, 4, 2);
  EXPECT_EQ(DLXRender3c16Create(&state_, narrow, Rgb16(), nullptr, nullptr, 0, 1, &ctx_), nullptr);
  for (int i = 0; i < narrow->planeCount; ++i) CoreFree(narrow->planes[i].data);
}

TEST_F(X16Test, DestroyWarnsWithItsOwnName) {
  DLXRender* x = Renderer16(0, 0, 4, 2);
  ASSERT_EQ(Ops(x).DLPushClip(Dev(x), nullptr), DL_OK);
  diag_.clear();
  Release(x);
  EXPECT_EQ(diag_, "WARNING: DLXRender3c16Destroy called with 1 entries on the clip stack\n");
}

// A colour in the group's own format keeps its words; an 8-bit colour of the
// same space arrives times 257.
TEST_F(X16Test, ConstantColourWords) {
  DLXRender* x = Renderer16(0, 0, 4, 2);
  SetWords(x, 0x1234, 0xFFFF, 0x8001);
  Ops(x).DLFillRect(Dev(x), 0, 0, 3, 1);
  EXPECT_EQ(Word3(x, 3, 1), (std::vector<int>{0x1234, 0xFFFF, 0x8001}));
  EXPECT_EQ(Alpha(x, 3, 1), 255);
  Ops(x).DLSetColorSpace(Dev(x), Ref(Blend(3)));
  EXPECT_EQ(x->sameSpace, 1);
  const uint8_t narrow[3] = {1, 128, 255};
  Ops(x).DLSetColor(Dev(x), narrow);
  Ops(x).DLFillSpan(Dev(x), 0, 0, 1);
  EXPECT_EQ(Word3(x, 1, 0), (std::vector<int>{257, 32896, 65535}));
  EXPECT_EQ(Word3(x, 2, 0), (std::vector<int>{0x1234, 0xFFFF, 0x8001}));
  Release(x);
}

// The member's own ramp 10,000 pixels from its origin: 16-bit components
// times 65536 need more than 32 bits; nothing wraps, and values saturate only
// where the ramp really leaves 0..65535.
TEST_F(X16Test, OwnRampFarFromItsOriginNeitherWrapsNorSaturates) {
  const int32_t w = 6, h = 3;
  DLXRender* x = Renderer16(0, 0, w, h);
  const uint16_t base[3] = {40000, 1000, 65535};
  const int32_t dx[3] = {65536, 6554, -3 * 65536}, dy[3] = {0, 65536 * 7, 65536};
  ASSERT_EQ(Ops(x).DLSetColorRamp(Dev(x), -10000, 0, dx, dy, reinterpret_cast<const uint8_t*>(base)), 0);
  EXPECT_EQ(x->sourceSeek, DLXRenderRampSetup3x16);
  EXPECT_EQ(x->sourceRow, DLXRender3c16RampRow);
  Ops(x).DLFillRect(Dev(x), 0, 0, w - 1, h - 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t px = 0; px < w; ++px)
      for (int k = 0; k < 3; ++k) {
        const int64_t v = int64_t(base[k]) * 65536 + int64_t(px + 10000) * dx[k] + int64_t(y) * dy[k];
        ASSERT_EQ(Words(x, px, y)[k], Ramp16(v)) << px << "," << y << " component " << k;
      }
  EXPECT_EQ(Word3(x, 0, 0), (std::vector<int>{50000, 2000, 35535}));
  EXPECT_EQ(Word3(x, 0, 2), (std::vector<int>{50000, 2014, 35537}));
  // The same ramp drawn span by span gives the same words.
  std::vector<uint8_t> whole = Colours(x);
  for (int32_t y = 0; y < h; ++y) Ops(x).DLFillSpan(Dev(x), y, 0, w - 1);
  EXPECT_EQ(Colours(x), whole);
  // Leaving the range: held at 65535 above and 0 below.
  const uint16_t high[3] = {65000, 100, 0};
  const int32_t up[3] = {65536, -65536, 0}, none[3] = {0, 0, 0};
  Ops(x).DLSetColorRamp(Dev(x), 0, 0, up, none, reinterpret_cast<const uint8_t*>(high));
  Ops(x).DLFillSpan(Dev(x), 0, 0, w - 1);
  EXPECT_EQ(Word3(x, 5, 0), (std::vector<int>{65005, 95, 0}));
  Ops(x).DLSetColorRamp(Dev(x), -600, 0, up, none, reinterpret_cast<const uint8_t*>(high));
  Ops(x).DLFillSpan(Dev(x), 0, 0, w - 1);
  EXPECT_EQ(Word3(x, 0, 0), (std::vector<int>{65535, 0, 0}));
  Release(x);
}

// An 8-bit ramp of the same space is widened by the converting rows: whole
// steps give exactly 257 v, far above 4095.
TEST_F(X16Test, EightBitRampArrivesTimes257) {
  const int32_t w = 40;
  DLXRender* x = Renderer16(0, 0, w, 2);
  Ops(x).DLSetColorSpace(Dev(x), Ref(Blend(3)));
  const uint8_t base[3] = {0, 128, 255};
  const int32_t dx[3] = {65536 * 6, 0, -65536}, dy[3] = {0, 65536, 0};
  Ops(x).DLSetColorRamp(Dev(x), 0, 0, dx, dy, base);
  EXPECT_EQ(x->sourceRow, DLXRenderRampRowConvert3);
  Ops(x).DLFillRect(Dev(x), 0, 0, w - 1, 1);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t px = 0; px < w; ++px) {
      const std::vector<int> want = {257 * std::min(255, 6 * px), 257 * (128 + y), 257 * (255 - px)};
      ASSERT_EQ(Word3(x, px, y), want) << px << "," << y;
    }
  Release(x);
}

// A 16-bit ramp of the same space into an 8-bit group: the set-up forms its
// values in 64 bits, so components above 32767 come out near v / 257 instead
// of wrapping to black.
TEST_F(X16Test, SixteenBitRampIntoEightBitGroupDoesNotWrap) {
  DLXRender* x = Renderer(Blend(3), 0, 0, 8, 1);
  Ops(x).DLSetColorSpace(Dev(x), Ref(Rgb16()));
  const uint16_t base[3] = {60000, 30000, 65535};
  const int32_t flat[3] = {0, 0, 0};
  Ops(x).DLSetColorRamp(Dev(x), -5000, 0, flat, flat, reinterpret_cast<const uint8_t*>(base));
  EXPECT_EQ(x->sourceSeek, DLXRenderRampSetup3x16);
  Ops(x).DLFillSpan(Dev(x), 0, 0, 7);
  for (int32_t px = 0; px < 8; ++px)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(Pixel(x, px, 0)[k], base[k] / 257.0, 1.0) << px << " " << k;
  Release(x);
}

// A ready 16-bit cell tiles with its row shift, counted in whole pixels.
TEST_F(X16Test, PatternCellOfWords) {
  const int32_t cw = 3, ch = 2, shift = 1;
  auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), 8, PM_HERE));
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->base = {1, DLBrushTileFree};
  cell->width = cw;
  cell->height = ch;
  cell->xStep = shift;
  auto* r = static_cast<DLRaster*>(PMAlloc(&ctx_, DLRasterBytes(2), 8, PM_HERE));
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(2));
  *r = DLRaster{0, 0, cw, ch, kRgb16, 2, {}};
  auto* words = static_cast<uint16_t*>(PMAlloc(&ctx_, cw * ch * 6, 8, PM_HERE));
  for (int i = 0; i < cw * ch * 3; ++i) words[i] = uint16_t(1000 * i + 40000 * (i % 2));
  auto* alpha = static_cast<uint8_t*>(PMAlloc(&ctx_, cw * ch, 8, PM_HERE));
  std::memset(alpha, 255, cw * ch);
  r->planes[0] = DLRasterPlane{cw, ch, cw * 6, cw * ch * 6, cw * ch * 6, DL_PLANE_RGB16, words, nullptr, 0};
  r->planes[1] = DLRasterPlane{cw, ch, cw, cw * ch, cw * ch, DL_PLANE_ALPHA, alpha, nullptr, 0};
  cell->ownedPlanes = 3;
  cell->raster = r;

  const int32_t w = 11, h = 5, ox = 2, oy = 1;
  DLXRender* x = Renderer16(0, 0, w, h);
  Ops(x).DLSetPatternOrigin(Dev(x), ox, oy);
  ASSERT_EQ(Ops(x).DLSetPattern(Dev(x), cell), 0);
  EXPECT_EQ(x->sourceRow, DLXRender3c16PatternRow);
  Ops(x).DLFillRect(Dev(x), 0, 0, w - 1, h - 1);
  auto floorDiv = [](int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t px = 0; px < w; ++px) {
      const int yr = y - oy, xr = px - ox + shift * floorDiv(yr, ch);
      const int cy = yr - floorDiv(yr, ch) * ch, cx = xr - floorDiv(xr, cw) * cw;
      const uint16_t* want = words + (cy * cw + cx) * 3;
      ASSERT_EQ(Word3(x, px, y), (std::vector<int>{want[0], want[1], want[2]})) << px << "," << y;
    }
  Release(x);
}

// Raster fills with 6-byte pixels: a 16-bit image at 1:1 and enlarged, and an
// 8-bit image of the same space widened on the way.
TEST_F(X16Test, RasterFillsOfWords) {
  const int32_t iw = 4, ih = 2;
  std::vector<uint16_t> words(iw * ih * 3);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 40503 + 7);
  DLXRender* x = Renderer16(0, 0, 8, 4);
  Image im;
  InitImage(im, 0, 0, iw, ih, kRgb16, 0);
  AddPlane(im, DL_PLANE_RGB16, iw, ih, iw * 6, words.data());
  ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
  for (int32_t y = 0; y < ih; ++y)
    for (int32_t px = 0; px < iw; ++px)
      ASSERT_EQ(std::memcmp(Words(x, px, y), &words[(y * iw + px) * 3], 6), 0) << px << "," << y;
  // Enlarged twice along both axes over the whole buffer.
  InitImage(im, 0, 0, 8, 4, kRgb16, 0);
  AddPlane(im, DL_PLANE_RGB16, iw, ih, iw * 6, words.data());
  ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t px = 0; px < 8; ++px)
      ASSERT_EQ(std::memcmp(Words(x, px, y), &words[(y / 2 * iw + px / 2) * 3], 6), 0) << px << "," << y;
  // 8-bit samples of the same space, through a half-transparent alpha plane.
  Ops(x).DLSetColorSpace(Dev(x), Ref(Blend(3)));
  std::vector<uint8_t> bytes = {10, 20, 30, 200, 100, 0}, alphas = {255, 128};
  Ops(x).DLFillRect(Dev(x), 0, 3, 7, 3);  // opaque black under the image
  InitImage(im, 0, 3, 2, 1, 0x265C7, 0);
  AddPlane(im, DL_PLANE_RGB, 2, 1, 6, bytes.data());
  AddPlane(im, DL_PLANE_ALPHA, 2, 1, 2, alphas.data());
  ASSERT_EQ(Ops(x).DLFillRaster(Dev(x), im.get()), 0);
  EXPECT_EQ(Word3(x, 0, 3), (std::vector<int>{2570, 5140, 7710}));
  // Half of 257 x (200, 100, 0) over opaque black: C' = Cs x 128 / 255.
  EXPECT_EQ(Word3(x, 1, 3), (std::vector<int>{51400 * 128 / 255, 25700 * 128 / 255, 0}));
  Release(x);
}

// A non-isolated group on words: backdrop removal keeps a colour equal to the
// backdrop's, clamps at 0 and 65535, and the group composites back.
TEST_F(X16Test, GroupRemovesTheBackdropOnWords) {
  DLXRender* x = Renderer16(0, 0, 4, 1);
  SetWords(x, 40000, 50000, 30000);
  Ops(x).DLSetAlpha(Dev(x), 128);
  Ops(x).DLFillRect(Dev(x), 0, 0, 3, 0);
  Ops(x).DLSetAlpha(Dev(x), 255);
  ASSERT_EQ(Word3(x, 0, 0), (std::vector<int>{40000, 50000, 30000}));
  DLGroupParams params{};
  params.x0 = 0;
  params.y0 = 0;
  params.x1 = 3;
  params.y1 = 0;
  DLDevice* child = Ops(x).DLBeginGroup(Dev(x), &params);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->type, DL_DEVICE_X3C16);
  DLXRender* g = DLXRenderOf(child);
  EXPECT_EQ(DLXRenderPlane(g, DLX_COLOR_PLANE)->kind, DL_PLANE_RGB16);
  EXPECT_EQ(Word3(g, 2, 0), (std::vector<int>{40000, 50000, 30000}));
  // The group's content as drawing would leave it: colour over the
  // backdrop, group alpha 64 (pixel 3: nothing drawn).
  auto* c = reinterpret_cast<uint16_t*>(DLXRenderColor(g));
  const uint16_t drawn[3][3] = {{40000, 60000, 20000}, {100, 50, 0}, {40000, 50000, 30000}};
  for (int px = 0; px < 3; ++px) {
    std::memcpy(c + px * 3, drawn[px], 6);
    DLXRenderAlpha(g)[px] = 64;
  }
  // Pixel 1 checks the small values: the backdrop there is (50, 100, 0).
  auto* parent = reinterpret_cast<uint16_t*>(DLXRenderColor(x));
  const uint16_t small[3] = {50, 100, 0};
  std::memcpy(parent + 3, small, 6);
  // Backdrop removal with Ab 128 and Ag 64: f = 382.
  const int removed[3][3] = {{40000, 65535, 20000 - 10000 * 382 / 255}, {174, 0, 0}, {40000, 50000, 30000}};
  EXPECT_EQ(g->device.operations.DLEndGroup(child), Dev(x));
  for (int px = 0; px < 3; ++px)
    for (int k = 0; k < 3; ++k) {
      const int cb = px == 1 ? small[k] : drawn[2][k];
      // The parent (no backdrop) composites the group's pixel at alpha 64
      // over its own colour at alpha 128: G' = U(128, 64) = 160.
      const int want = int((int64_t(removed[px][k]) * 64 * 255 + int64_t(cb) * 128 * 191) / (255 * 160));
      EXPECT_EQ(Words(x, px, 0)[k], want) << px << " " << k;
    }
  EXPECT_EQ(Alpha(x, 0, 0), 160);
  EXPECT_EQ(Word3(x, 3, 0), (std::vector<int>{40000, 50000, 30000}));
  EXPECT_EQ(Alpha(x, 3, 0), 128);
  Release(x);
}

// Flattening on words with 8-bit alpha: a = 128, C = 0 gives 2039 over 4095
// and 32639 over 65535; alpha 0 takes the background, 255 keeps the colour.
TEST_F(X16Test, FlatteningOnWords) {
  DLXRender* x = Renderer16(0, 0, 3, 1);
  SetWords(x, 0, 0, 0);
  Ops(x).DLSetAlpha(Dev(x), 128);
  Ops(x).DLFillSpan(Dev(x), 0, 0, 0);
  Ops(x).DLSetAlpha(Dev(x), 255);
  SetWords(x, 1, 2, 3);
  Ops(x).DLFillSpan(Dev(x), 0, 2, 2);
  SetWords(x, 4095, 65535, 32768);
  EXPECT_EQ(Ops(x).DLFillPage(Dev(x)), 0);
  EXPECT_EQ(Ops(x).DLEndPage(Dev(x)), 0);
  EXPECT_EQ(Word3(x, 0, 0), (std::vector<int>{2039, 32639, 16319}));
  EXPECT_EQ(Word3(x, 1, 0), (std::vector<int>{4095, 65535, 32768}));
  EXPECT_EQ(Word3(x, 2, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Alpha(x, 0, 0), 128);
  Release(x);
}

// A 16-bit page renderer with a group and an isolated 8-bit group nested in
// it gives every block back; a failing allocation leaves nothing behind.
TEST_F(X16Test, EverythingIsGivenBack) {
  DLColorSpace* space = Rgb16();
  DLColorSpace* narrow = Blend(3);
  for (long fail = 0; fail < 12; ++fail) {
    SCOPED_TRACE(fail);
    const size_t before = KeshHeapBlocksInUse(ctx_.heap);
    DLRaster* r = Buffer(space, 0, 0, 16, 4);
    KeshHeapFailAfter(ctx_.heap, fail);
    DLDevice* d = DLXRenderCreate(&state_, r, Ref(space), nullptr, nullptr, 0, 1);
    if (!d) {
      KeshHeapFailAfter(ctx_.heap, -1);
      for (int i = 0; i < r->planeCount; ++i) CoreFree(r->planes[i].data);
      CoreRefRelease(space);
      EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), before + 1) << "only the test's descriptor";
      continue;
    }
    DLGroupParams params{};
    params.x1 = 15;
    params.y1 = 3;
    DLDevice* outer = d->operations.DLBeginGroup(d, &params);
    DLDevice* inner = nullptr;
    if (outer) {
      params.colorSpace = narrow;
      params.isolated = 1;
      inner = outer->operations.DLBeginGroup(outer, &params);
      if (inner) {
        inner->operations.DLFillRect(inner, 0, 0, 15, 3);
        outer = inner->operations.DLEndGroup(inner);
      }
      outer->operations.DLFillRect(outer, 2, 2, 5, 3);
      EXPECT_EQ(outer->operations.DLEndGroup(outer), d);
    }
    KeshHeapFailAfter(ctx_.heap, -1);
    d->operations.DLEndPage(d);
    CoreRefRelease(d);
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), before + 1) << "only the test's descriptor";
  }
}

}  // namespace
