// Transparency groups and page flattening of the transparency renderers.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/dl/dlnullgroup.h"
#include "tests/core/xrender/xfill_fixture.h"

namespace {

class XGroupTest : public XFillTest {
 protected:
  static DLGroupParams Params(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool isolated, bool knockout,
                              DLColorSpace* space = nullptr) {
    return DLGroupParams{space, knockout ? 1 : 0, isolated ? 1 : 0, x0, y0, x1, y1};
  }
  // Sets one pixel's colour (every component) and alpha directly.
  static void Put(DLXRender* x, int32_t px, int32_t py, uint8_t colour, uint8_t alpha) {
    const DLRaster* r = DLXRenderRaster(x);
    const int n = DLFormatComponents(r->colorFormat);
    const int64_t i = int64_t(py - r->y) * r->width + (px - r->x);
    std::memset(DLXRenderColor(x) + i * n, colour, size_t(n));
    DLXRenderAlpha(x)[i] = alpha;
  }
  static std::vector<uint8_t> captured;
  static DLStatus Capture(DLDevice*, DLImage* image) {
    const DLRasterPlane& p = image->raster.planes[0];
    const uint8_t* c = static_cast<const uint8_t*>(p.data);
    captured.assign(c, c + p.size);
    CoreRefRelease(image);
    return DL_OK;
  }
};
std::vector<uint8_t> XGroupTest::captured;

// Backdrop removal with Ab 128 and Ag 64 (f = 382): 100 over 50 gives 174, 50
// over 100 gives 0 (clamped), equal colours stay; pixels with either alpha 0
// are left alone. Knockout groups remove the backdrop alike.
TEST_F(XGroupTest, BackdropRemoval) {
  for (bool knockout : {false, true}) {
    DLXRender* parent = Renderer(Blend(3), 0, 0, 5, 1);
    const uint8_t back[5] = {50, 100, 77, 60, 60}, backAlpha[5] = {128, 128, 128, 0, 128};
    for (int32_t i = 0; i < 5; ++i) Put(parent, i, 0, back[i], backAlpha[i]);
    const DLGroupParams g = Params(0, 0, 4, 0, false, knockout);
    DLDevice* child = Ops(parent).DLBeginGroup(Dev(parent), &g);
    ASSERT_NE(child, nullptr);
    DLXRender* c = DLXRenderOf(child);
    EXPECT_EQ(Pixel(c, 1, 0)[0], 100);  // starts with the backdrop's colour
    EXPECT_EQ(Alpha(c, 1, 0), 0);
    const uint8_t mine[5] = {100, 50, 77, 90, 90}, mineAlpha[5] = {64, 64, 64, 64, 0};
    for (int32_t i = 0; i < 5; ++i) Put(c, i, 0, mine[i], mineAlpha[i]);
    parent->device.operations.DLFillRaster = Capture;
    EXPECT_EQ(child->operations.DLEndGroup(child), Dev(parent));
    const uint8_t expect[5] = {174, 0, 77, 90, 90};
    ASSERT_EQ(captured.size(), 15u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(captured[size_t(3 * i)], expect[i]) << i << " knockout " << knockout;
    Release(parent);
  }
}

// Flattening onto the latched background.
TEST_F(XGroupTest, EndPageFlattens) {
  struct Case {
    uint8_t a, c, b, expect;
  } cases[] = {{128, 200, 0, 100}, {128, 0, 255, 127}, {1, 255, 0, 1}, {254, 0, 255, 1},
               {0, 77, 33, 33},    {255, 77, 33, 77}};
  for (const Case& k : cases) {
    DLXRender* x = Renderer(Blend(1), 0, 0, 1, 1);
    ASSERT_EQ(Ops(x).DLSetColor(Dev(x), &k.b), 0);
    ASSERT_EQ(Ops(x).DLFillPage(Dev(x)), 0);
    Put(x, 0, 0, k.c, k.a);
    ASSERT_EQ(Ops(x).DLEndPage(Dev(x)), 0);
    EXPECT_EQ(Pixel(x, 0, 0)[0], k.expect) << int(k.a) << " " << int(k.c) << " " << int(k.b);
    EXPECT_EQ(Alpha(x, 0, 0), k.a);
    Release(x);
  }
}

// A group whose box misses the renderer's box draws into a null group that
// hands the renderer back at its end.
TEST_F(XGroupTest, GroupOutsideTheBoxIsNull) {
  DLXRender* x = Renderer(Blend(3), 10, 10, 4, 4);
  const DLGroupParams g = Params(0, 0, 9, 30, true, false);
  DLDevice* child = Ops(x).DLBeginGroup(Dev(x), &g);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->type, DL_DEVICE_NULL_GROUP);
  child->operations.DLFillRect(child, 0, 0, 100, 100);
  EXPECT_EQ(child->operations.DLEndGroup(child), Dev(x));
  EXPECT_EQ(Alphas(x), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(x->rasterSpace, nullptr);
  Release(x);
}

// Inside a knockout group every nested group gets a shape plane; the child's
// member follows the group's space.
TEST_F(XGroupTest, NestedGroupsOfKnockoutGroupsTrackShape) {
  DLXRender* x = Renderer(Blend(3), 0, 0, 8, 8);
  const DLGroupParams k = Params(1, 1, 6, 6, true, true);
  DLDevice* child = Ops(x).DLBeginGroup(Dev(x), &k);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(DLXRenderRaster(DLXRenderOf(child))->planeCount, 2);
  EXPECT_EQ(DLXRenderOf(child)->alphaSpan.trackShape, 1);
  const DLGroupParams inner = Params(2, 2, 4, 4, true, false, Blend(1));
  DLDevice* grandchild = child->operations.DLBeginGroup(child, &inner);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(grandchild->type, DL_DEVICE_X1C8);
  EXPECT_EQ(DLXRenderRaster(DLXRenderOf(grandchild))->planeCount, 3);
  EXPECT_EQ(DLXRenderRaster(DLXRenderOf(grandchild))->planes[2].kind, DL_PLANE_SHAPE);
  EXPECT_EQ(grandchild->operations.DLEndGroup(grandchild), child);
  EXPECT_EQ(child->operations.DLEndGroup(child), Dev(x));
  Release(x);
}

// What a group hands back: the colour set inside it, not its opacity.
TEST_F(XGroupTest, ColourComesBackOpacityDoesNot) {
  DLXRender* x = Renderer(Blend(3), 0, 0, 4, 4);
  const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), red), 0);
  ASSERT_EQ(Ops(x).DLSetAlpha(Dev(x), 100), 0);
  const DLGroupParams g = Params(0, 0, 3, 3, true, false);
  DLDevice* child = Ops(x).DLBeginGroup(Dev(x), &g);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(DLXRenderOf(child)->color[0], 255);  // the parent's colour went in
  EXPECT_EQ(DLXRenderOf(child)->alphaSpan.opacity, 255);
  child->operations.DLSetColor(child, blue);
  child->operations.DLSetAlpha(child, 50);
  ASSERT_EQ(child->operations.DLEndGroup(child), Dev(x));
  EXPECT_EQ(x->color[2], 255);
  EXPECT_EQ(x->color[0], 0);
  EXPECT_EQ(x->alphaSpan.opacity, 100);
  EXPECT_EQ(x->rasterSpace, nullptr);
  Release(x);
}

// Each allocation of DLBeginGroup failing in turn: no group, nothing left
// allocated, the space's reference count back where it was.
TEST_F(XGroupTest, AllocationFailuresFreeEverything) {
  DLColorSpace* rgb = Blend(3);
  DLXRender* x = Renderer(rgb, 0, 0, 8, 8, true);
  const DLGroupParams g = Params(0, 0, 7, 7, false, false);
  const SIZE_T blocks = KeshHeapBlocksInUse(ctx_.heap);
  const int32_t refs = rgb->header.refCount;
  bool made = false;
  for (long k = 0; k < 20 && !made; ++k) {
    KeshHeapFailAfter(ctx_.heap, k);
    DLDevice* child = Ops(x).DLBeginGroup(Dev(x), &g);
    KeshHeapFailAfter(ctx_.heap, -1);
    if (child) {
      made = true;
      EXPECT_EQ(child->operations.DLEndGroup(child), Dev(x));
    } else {
      EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks) << k;
      EXPECT_EQ(rgb->header.refCount, refs) << k;
    }
  }
  EXPECT_TRUE(made);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks);
  EXPECT_EQ(rgb->header.refCount, refs + 1);  // the parent's source space now: the group's colour space came back
  Release(x);
}

// One object in a group of any kind, flattened, gives the object drawn
// straight into the parent: colour 0 at opacity 1 over grey 139 at alpha 120
// on white is 199 both ways.
TEST_F(XGroupTest, OneObjectGroupsFlattenLikeTheObject) {
  DLColorSpace* grey = Blend(1);
  const uint8_t white = 255;
  auto page = [&](int kind, uint8_t backdrop, uint8_t backAlpha, uint8_t colour, uint8_t alpha) {
    DLXRender* x = Renderer(grey, 0, 0, 2, 1);
    Ops(x).DLSetColor(Dev(x), &white);
    Ops(x).DLFillPage(Dev(x));
    Ops(x).DLSetColor(Dev(x), &backdrop);
    Ops(x).DLSetAlpha(Dev(x), backAlpha);
    Ops(x).DLFillRect(Dev(x), 0, 0, 1, 0);
    Ops(x).DLSetAlpha(Dev(x), 255);
    DLDevice* d = Dev(x);
    if (kind >= 0) {
      const DLGroupParams g = Params(0, 0, 1, 0, kind & 1, kind & 2);
      d = Ops(x).DLBeginGroup(Dev(x), &g);
      EXPECT_NE(d, nullptr);
    }
    d->operations.DLSetColor(d, &colour);
    d->operations.DLSetAlpha(d, alpha);
    d->operations.DLFillRect(d, 0, 0, 0, 0);
    if (kind >= 0) {
      EXPECT_EQ(d->operations.DLEndGroup(d), Dev(x));
    }
    Ops(x).DLEndPage(Dev(x));
    const uint8_t v = Pixel(x, 0, 0)[0];
    Release(x);
    return int(v);
  };
  EXPECT_EQ(page(-1, 139, 120, 0, 1), 199);
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(page(kind, 139, 120, 0, 1), 199) << "kind " << kind;
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    const uint8_t b = uint8_t(rng()), ba = uint8_t(rng()), c = uint8_t(rng()), a = uint8_t(rng() % 255 + 1);
    const int straight = page(-1, b, ba, c, a);
    for (int kind = 0; kind < 4; ++kind) {
      const int grouped = page(kind, b, ba, c, a);
      const int allowed = (kind & 1) ? 0 : 3;  // isolated groups exactly
      ASSERT_LE(std::abs(grouped - straight), allowed)
          << "kind " << kind << ": " << int(b) << " " << int(ba) << " " << int(c) << " " << int(a);
    }
  }
}

// One group of each kind holding one to three random objects over a
// one-object backdrop, flattened on white, against a float model of group
// compositing with normal blending: the objects composited over the
// backdrop one after the other, or only the last one in a knockout group
// (full coverage). Within 8 levels everywhere, 2.5 on average.
TEST_F(XGroupTest, GroupsAgainstAFloatModel) {
  DLColorSpace* grey = Blend(1);
  const int32_t n = 256;
  std::mt19937 rng(23);
  for (int kind = 0; kind < 4; ++kind) {
    const bool isolated = kind & 1, knockout = kind & 2;
    DLXRender* x = Renderer(grey, 0, 0, n, 1);
    const uint8_t white = 255;
    Ops(x).DLSetColor(Dev(x), &white);
    Ops(x).DLFillPage(Dev(x));
    std::vector<double> model(n);
    struct Object {
      uint8_t colour, alpha;
    };
    std::vector<std::vector<Object>> objects(n);
    for (int32_t i = 0; i < n; ++i) {
      const Object back{uint8_t(rng()), uint8_t(rng() % 256)};
      Ops(x).DLSetColor(Dev(x), &back.colour);
      Ops(x).DLSetAlpha(Dev(x), back.alpha);
      Ops(x).DLFillRect(Dev(x), i, 0, i, 0);
      double a = back.alpha / 255.0, c = back.colour;
      const int count = 1 + int(rng() % 3);
      for (int k = 0; k < count; ++k) objects[i].push_back({uint8_t(rng()), uint8_t(1 + rng() % 255)});
      const auto& drawn = objects[i];
      for (size_t k = knockout ? drawn.size() - 1 : 0; k < drawn.size(); ++k) {
        const double s = drawn[k].alpha / 255.0, t = s + a * (1 - s);
        c = (s * drawn[k].colour + a * (1 - s) * c) / t;
        a = t;
      }
      model[size_t(i)] = a * c + (1 - a) * 255;
    }
    Ops(x).DLSetAlpha(Dev(x), 255);
    const DLGroupParams g = Params(0, 0, n - 1, 0, isolated, knockout);
    DLDevice* d = Ops(x).DLBeginGroup(Dev(x), &g);
    ASSERT_NE(d, nullptr);
    for (int k = 0; k < 3; ++k)
      for (int32_t i = 0; i < n; ++i) {
        if (size_t(k) >= objects[i].size()) continue;
        d->operations.DLSetColor(d, &objects[i][size_t(k)].colour);
        d->operations.DLSetAlpha(d, objects[i][size_t(k)].alpha);
        d->operations.DLFillRect(d, i, 0, i, 0);
      }
    ASSERT_EQ(d->operations.DLEndGroup(d), Dev(x));
    ASSERT_EQ(Ops(x).DLEndPage(Dev(x)), 0);
    double sum = 0, worst = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double diff = std::abs(Pixel(x, i, 0)[0] - model[size_t(i)]);
      sum += diff;
      worst = std::max(worst, diff);
    }
    EXPECT_LE(worst, 8.0) << "kind " << kind;
    EXPECT_LE(sum / n, 2.5) << "kind " << kind;
    Release(x);
  }
}

}  // namespace
