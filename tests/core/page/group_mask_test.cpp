// An opacity mask drawn over the whole clip for a group is cut down to what
// the group drew when the group ends; the samples that stay are the ones the
// group's compositing reads.
#include <array>
#include <vector>

#include "tests/core/page/page_fixture.h"

namespace {

// A mask of w x h at (x, y) whose samples tell their own position.
DLOpacityMask* PositionMask(PMContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h) {
  DLRaster* r = DLCreateAlphaRaster(w, h, ctx);
  auto* data = static_cast<uint8_t*>(r->planes[0].data);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) data[j * w + i] = uint8_t(((x + i) * 7 + (y + j) * 13) & 0xFF);
  DLOpacityMask* m = nullptr;
  DLCreateOpacityMask(&m, r, x, y, ctx);
  DLFreeAlphaRaster(r);
  return m;
}

// Every sample of the mask still tells its own position.
void ExpectPositions(const DLOpacityMask* m) {
  const DLRaster& r = m->raster;
  ASSERT_EQ(r.planes[0].rowBytes, r.width);
  ASSERT_GE(r.planes[0].size, r.width * r.height);
  const auto* data = static_cast<const uint8_t*>(r.planes[0].data);
  for (int32_t j = 0; j < r.height; ++j)
    for (int32_t i = 0; i < r.width; ++i)
      ASSERT_EQ(data[j * r.width + i], uint8_t(((r.x + i) * 7 + (r.y + j) * 13) & 0xFF)) << i << "," << j;
}

TEST_F(PageTest, CropOpacityMaskKeepsTheSamplesInside) {
  struct Case {
    const char* name;
    int32_t x0, y0, x1, y1;    // the rectangle asked for
    int32_t x, y, w, h;        // the mask after
  } cases[] = {
      {"inside", 20, 30, 29, 34, 20, 30, 10, 5},
      {"over the left and top", -5, -5, 12, 21, 10, 20, 3, 2},  // the mask starts at 10, 20
      {"over everything", -100, -100, 1000, 1000, 10, 20, 40, 30},
      {"one sample", 49, 49, 49, 49, 49, 49, 1, 1},
      {"beside it", 60, 0, 70, 10, 10, 20, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLOpacityMask* m = PositionMask(&ctx_, 10, 20, 40, 30);
    ASSERT_EQ(DLCropOpacityMask(m, c.x0, c.y0, c.x1, c.y1, &ctx_), DL_OK);
    EXPECT_EQ(m->raster.x, c.x);
    EXPECT_EQ(m->raster.y, c.y);
    EXPECT_EQ(m->raster.width, c.w);
    EXPECT_EQ(m->raster.height, c.h);
    EXPECT_EQ(m->raster.planes[0].width, c.w);
    EXPECT_EQ(m->raster.planes[0].height, c.h);
    ExpectPositions(m);
    CoreRefRelease(m);
  }
  // A plane produced on demand is not cut.
  DLOpacityMask* m = PositionMask(&ctx_, 0, 0, 8, 8);
  m->raster.planes[0].fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return DL_OK; };
  EXPECT_EQ(DLCropOpacityMask(m, 1, 1, 2, 2, &ctx_), DL_BAD_ARGUMENT);
  EXPECT_EQ(m->raster.width, 8);
  m->raster.planes[0].fetch = nullptr;
  CoreRefRelease(m);
}

TEST_F(PageTest, GroupCutsTheWholeClipMaskMadeForIt) {
  struct Case {
    const char* name;
    bool flagged;                      // drawn over the whole clip for the group
    std::vector<std::array<int32_t, 4>> rects;  // what the group fills
    int32_t x, y, w, h;                // the mask after the group
  } cases[] = {
      {"two rectangles in two bands", true, {{40, 100, 59, 120}, {70, 140, 80, 150}}, 40, 100, 41, 51},
      {"past the mask's edge", true, {{200, 250, 400, 400}}, 200, 250, 56, 6},
      {"nothing drawn", true, {}, 0, 0, 1, 1},
      {"a mask of the path's box stays", false, {{40, 100, 59, 120}}, 0, 0, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.transparencyEnabled = 1;
    state_.contextKind = 6;
    DLPage* p = Make(0x30000, 256, 256, 64, Space(0x30000), Space(0x301C7));
    ASSERT_NE(p, nullptr);
    DLDevice* d = &p->device;
    const DLDeviceSlots& s = d->operations;
    auto** list = static_cast<DLOpacityMask**>(PMAlloc(&ctx_, sizeof(void*), PM_CLASS_DISPLAY, PM_HERE));
    list[0] = PositionMask(&ctx_, 0, 0, 256, 256);
    if (c.flagged) list[0]->flags |= DL_MASK_GROUP_BOUND;
    ASSERT_EQ(s.DLSetOpacityMask(d, list, 1, 0), DL_OK);
    DLGroupParams g{Space(0x301C7), 0, 1, 0, 0, 255, 255};
    ASSERT_EQ(s.DLBeginGroup(d, &g), d);
    CoreRefRelease(g.colorSpace);
    for (const auto& r : c.rects) ASSERT_EQ(s.DLFillRect(d, r[0], r[1], r[2], r[3]), DL_OK);
    ASSERT_EQ(s.DLEndGroup(d), d);
    const DLOpacityMask* m = list[0];
    EXPECT_EQ(m->raster.x, c.x);
    EXPECT_EQ(m->raster.y, c.y);
    EXPECT_EQ(m->raster.width, c.w);
    EXPECT_EQ(m->raster.height, c.h);
    EXPECT_EQ(m->flags & DL_MASK_GROUP_BOUND, 0u);
    ExpectPositions(m);
    CoreRefRelease(p);
  }
}

}  // namespace
