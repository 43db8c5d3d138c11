// The alpha-only renderer's pattern cells (ready alpha rasters, recordings
// drawn through a nested renderer, devices that fill the raster), groups
// (null groups, shape planes, the hand-back to the parent, the mended
// knockout row end to end), fetch failures, reference counts and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/dl/dlbuild.h"
#include "tests/core/xrender/alpha_fixture.h"

namespace {

using xa_test::AlphaBuffer;
using xa_test::AlphaTest;

// Counts destroys of test objects that carry no memory of their own.
int g_destroyed = 0;
void CountDestroy(void*, void*, void*, void*) { ++g_destroyed; }

struct AlphaObjects : AlphaTest {
  void SetUp() override {
    AlphaTest::SetUp();
    g_destroyed = 0;
  }
  // A cell of w x h whose device is a recording of `draw`.
  DLBrushTile* RecordedCell(int32_t w, int32_t h, const std::function<void(DLDevice*)>& draw) {
    auto* cell = static_cast<DLBrushTile*>(PMAlloc(memory.get(), sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
    if (!cell) return nullptr;
    *cell = DLBrushTile{};
    cell->base = {1, DLBrushTileFree};
    cell->width = w;
    cell->height = h;
    cell->device = DLBuildCreate(&state, 0x21C7, memory.get(), -1, 0, h);
    if (!cell->device) {
      CoreRefRelease(cell);
      return nullptr;
    }
    draw(cell->device);
    cell->device->operations.DLEndPage(cell->device);
    return cell;
  }
  // A cell with a ready alpha raster of the test's own bytes (not freed).
  static void ReadyCell(DLBrushTile& cell, DLRasterWith<2>& raster, std::vector<uint8_t>& bytes, int32_t w,
                        int32_t h) {
    cell = DLBrushTile{};
    cell.base = {2, CountDestroy};  // one for the renderer, one the test's
    cell.width = w;
    cell.height = h;
    raster = DLRasterWith<2>{};
    DLRaster* r = raster.get();
    r->width = w;
    r->height = h;
    r->colorFormat = 0x1C7;  // not the alpha format: the cell's free leaves the bytes alone
    r->planeCount = 1;
    r->planes[0] = DLRasterPlane{w, h, w, w * h, w * h, DL_PLANE_ALPHA, bytes.data(), nullptr, 0};
    cell.raster = r;
  }
};

// The tile value a pattern gives at device pixel (x, y) with origin (ox, oy).
uint8_t TileAt(const std::vector<uint8_t>& tile, int32_t w, int32_t h, int32_t x, int32_t y, int32_t ox = 0,
               int32_t oy = 0) {
  const int32_t tx = ((x - ox) % w + w) % w, ty = ((y - oy) % h + h) % h;
  return tile[size_t(ty * w + tx)];
}

TEST_F(AlphaObjects, AReadyAlphaRasterIsDrawnThrough) {
  std::vector<uint8_t> tile = {10, 200, 255, 0, 90, 128};
  DLBrushTile cell;
  DLRasterWith<2> raster;
  ReadyCell(cell, raster, tile, 3, 2);
  AlphaBuffer b(0, 0, 12, 7);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  ASSERT_EQ(d->operations.DLSetPatternOrigin(d, 1, 2), DL_OK);
  ASSERT_EQ(d->operations.DLSetPattern(d, &cell), DL_OK);
  EXPECT_EQ(x->patternRaster, raster.get());
  EXPECT_EQ(x->patternRenderer, nullptr);
  ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 11, 6), DL_OK);
  for (int y = 0; y < 7; ++y)
    for (int c = 0; c < 12; ++c) ASSERT_EQ(b.Plane(0)[y * 12 + c], TileAt(tile, 3, 2, c, y, 1, 2)) << c << "," << y;
  // The colour drops the pattern, its own reference with it.
  EXPECT_EQ(cell.base.refCount, 3);  // the test's, the renderer's, the generator's
  const uint8_t grey = 9;
  ASSERT_EQ(d->operations.DLSetColor(d, &grey), DL_OK);
  EXPECT_EQ(x->pattern, nullptr);
  EXPECT_EQ(cell.base.refCount, 1);
  CoreRefRelease(d);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(AlphaObjects, ARecordingIsRenderedIntoANestedAlphaRendererAtEverySetPattern) {
  DLBrushTile* cell = RecordedCell(4, 4, [](DLDevice* rec) {
    rec->operations.DLSetAlpha(rec, 128);
    rec->operations.DLFillRect(rec, 0, 0, 1, 3);
    rec->operations.DLSetAlpha(rec, 255);
    rec->operations.DLFillRect(rec, 2, 1, 3, 1);
  });
  ASSERT_NE(cell, nullptr);
  const std::vector<uint8_t> tile = {128, 128, 0, 0, 128, 128, 255, 255, 128, 128, 0, 0, 128, 128, 0, 0};
  AlphaBuffer b(0, 0, 9, 6);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  for (int round = 0; round < 2; ++round) {
    CoreRefAddRef(cell);
    ASSERT_EQ(d->operations.DLSetPattern(d, cell), DL_OK);
    ASSERT_NE(x->patternRenderer, nullptr);
    EXPECT_EQ(x->patternRenderer->type, DL_DEVICE_XALPHA);
    EXPECT_EQ(cell->raster, nullptr) << "the cell's own raster is left alone";
  }
  ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 8, 5), DL_OK);
  for (int y = 0; y < 6; ++y)
    for (int c = 0; c < 9; ++c) ASSERT_EQ(b.Plane(0)[y * 9 + c], TileAt(tile, 4, 4, c, y)) << c << "," << y;
  CoreRefRelease(d);
  EXPECT_EQ(cell->base.refCount, 1);
  CoreRefRelease(cell);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// A device that holds pixels and fills the raster handed to it.
struct FillingDevice {
  DLDevice device;
  DLStatus answer;
  std::vector<uint8_t> tile;
};
DLStatus FillRaster(DLDevice* d, DLRaster* r) {
  auto* f = reinterpret_cast<FillingDevice*>(d);
  if (f->answer != DL_OK) return f->answer;
  std::memcpy(r->planes[0].data, f->tile.data(), f->tile.size());
  return DL_OK;
}

TEST_F(AlphaObjects, ADeviceThatFillsTheRasterNeedsNoNestedRendererAndOtherAnswersDropTheCell) {
  for (DLStatus answer : {DL_OK, DL_MISMATCH, DL_NO_MEMORY}) {
    SCOPED_TRACE(answer);
    auto* f = new FillingDevice{};
    DLNullDeviceInit(&state, &f->device, 0x21C7, memory.get());
    f->device.base = {2, CountDestroy};  // the cell's and the test's
    f->device.operations.DLGetRaster = FillRaster;
    f->answer = answer;
    f->tile = {1, 2, 3, 4, 5, 6};
    DLBrushTile cell{};
    cell.base = {2, CountDestroy};
    cell.width = 2;
    cell.height = 3;
    cell.device = &f->device;
    AlphaBuffer b(0, 0, 4, 6);
    DLXRender* x = Make(b);
    DLDevice* d = &x->device;
    EXPECT_EQ(d->operations.DLSetPattern(d, &cell), answer);
    EXPECT_EQ(x->patternRenderer, nullptr);
    if (answer == DL_OK) {
      ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 3, 5), DL_OK);
      for (int y = 0; y < 6; ++y)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(b.Plane(0)[y * 4 + c], TileAt(f->tile, 2, 3, c, y));
    } else {
      EXPECT_EQ(x->pattern, nullptr);
      EXPECT_EQ(cell.base.refCount, 1) << "the cell handed in was dropped";
      ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 3, 5), DL_OK);
      EXPECT_EQ(b.Plane(0)[5], 255) << "drawn without a pattern";
    }
    CoreRefRelease(d);
    EXPECT_EQ(cell.base.refCount, 1);
    delete f;
    EXPECT_EQ(memory.Blocks(), 0u);
  }
}

TEST_F(AlphaObjects, CellsWithNothingToDrawAreRefused) {
  AlphaBuffer b(0, 0, 4, 4);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  EXPECT_EQ(d->operations.DLSetPattern(d, nullptr), DL_BAD_ARGUMENT);
  DLBrushTile empty{};
  empty.base = {1, CountDestroy};
  empty.width = empty.height = 2;
  EXPECT_EQ(d->operations.DLSetPattern(d, &empty), DL_BAD_ARGUMENT);
  EXPECT_EQ(g_destroyed, 1) << "the reference handed in is dropped";
  CoreRefRelease(d);
}

// Mend: a band renderer's planar tile raster (colour planes and a kind-20
// plane, no alpha plane) is not read as the cell's alpha: the cell is drawn
// from its recording, or refused without one.
TEST_F(AlphaObjects, APlanarBandTileRasterIsNotTakenForAlpha) {
  std::vector<uint8_t> k(16, 0xFF), mask(16, 0xFF);
  DLRasterWith<2> planar{};
  DLRaster* r = planar.get();
  r->width = 4;
  r->height = 4;
  r->colorFormat = 0x1C7;
  r->planeCount = 2;
  r->planes[0] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_K, k.data(), nullptr, 0};
  r->planes[1] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_MASK, mask.data(), nullptr, 0};
  DLBrushTile* cell = RecordedCell(4, 4, [](DLDevice* rec) { rec->operations.DLFillRect(rec, 0, 0, 0, 3); });
  ASSERT_NE(cell, nullptr);
  cell->raster = r;
  AlphaBuffer b(0, 0, 4, 4);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  CoreRefAddRef(cell);
  ASSERT_EQ(d->operations.DLSetPattern(d, cell), DL_OK);
  EXPECT_NE(x->patternRaster, r);
  ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 3, 3), DL_OK);
  for (int y = 0; y < 4; ++y)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(b.Plane(0)[y * 4 + c], c == 0 ? 255 : 0) << c << "," << y;
  // Without a recording there is nothing to draw the alpha from.
  DLDevice* recording = cell->device;
  cell->device = nullptr;
  CoreRefAddRef(cell);
  EXPECT_EQ(d->operations.DLSetPattern(d, cell), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->pattern, nullptr);
  cell->device = recording;
  cell->raster = nullptr;
  CoreRefRelease(d);
  EXPECT_EQ(cell->base.refCount, 1);
  CoreRefRelease(cell);
  EXPECT_EQ(memory.Blocks(), 0u);
}

DLGroupParams Group(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t isolated = 1, int32_t knockout = 0) {
  DLGroupParams p{};
  p.x0 = x0;
  p.y0 = y0;
  p.x1 = x1;
  p.y1 = y1;
  p.isolated = isolated;
  p.knockout = knockout;
  return p;
}

TEST_F(AlphaObjects, GroupsNestAsChildAlphaRenderers) {
  AlphaBuffer b(0, 0, 10, 6, true);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  EXPECT_EQ(d->operations.DLEndGroup(d), d) << "without a parent: itself";
  // Missing the box: a null group swallows the drawing.
  DLGroupParams away = Group(20, 0, 30, 5);
  DLDevice* null = d->operations.DLBeginGroup(d, &away);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->type, DL_DEVICE_NULL_GROUP);
  null->operations.DLFillRect(null, 0, 0, 9, 5);
  EXPECT_EQ(null->operations.DLEndGroup(null), d);
  for (uint8_t v : b.Bytes(0)) ASSERT_EQ(v, 0);
  EXPECT_EQ(d->operations.DLBeginGroup(d, nullptr), nullptr);
  // A child over the clipped box, with a shape plane since the parent tracks
  // shape; its alpha reaches the parent through the parent's raster fill.
  DLGroupParams params = Group(6, -3, 14, 2);
  DLDevice* child = d->operations.DLBeginGroup(d, &params);
  ASSERT_NE(child, nullptr);
  DLXRender* c = DLXRenderOf(child);
  EXPECT_EQ(child->type, DL_DEVICE_XALPHA);
  EXPECT_EQ(c->parent, d);
  EXPECT_EQ(c->backdrop, nullptr);
  const DLRaster* cr = DLXRenderRaster(c);
  EXPECT_EQ(std::vector<int>({cr->x, cr->y, cr->width, cr->height}), std::vector<int>({6, 0, 4, 3}));
  EXPECT_EQ(cr->planeCount, 2);
  EXPECT_EQ(cr->planes[1].kind, DL_PLANE_SHAPE);
  child->operations.DLSetAlpha(child, 100);
  child->operations.DLFillRect(child, 0, 0, 20, 20);
  d->operations.DLSetAlpha(d, 128);  // the parent's state applies to the group's result
  EXPECT_EQ(child->operations.DLEndGroup(child), d);
  for (int y = 0; y < 6; ++y)
    for (int col = 0; col < 10; ++col) {
      const bool in = col >= 6 && y <= 2;
      ASSERT_EQ(b.Plane(0)[y * 10 + col], in ? 100 * 128 / 255 : 0) << col << "," << y;
      ASSERT_EQ(b.Plane(1)[y * 10 + col], in ? 255 : 0) << col << "," << y;
    }
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
  // Without shape tracking the child has the alpha plane alone.
  AlphaBuffer one(0, 0, 4, 4);
  x = Make(one);
  DLGroupParams all = Group(0, 0, 3, 3);
  child = x->device.operations.DLBeginGroup(&x->device, &all);
  EXPECT_EQ(DLXRenderRaster(DLXRenderOf(child))->planeCount, 1);
  child->operations.DLEndGroup(child);
  CoreRefRelease(&x->device);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// Mend: a knockout group over a backdrop keeps its own alpha only. An object
// of opacity 0 and full shape over backdrop alpha 100 leaves the parent at
// 100 (the group's alpha counted the backdrop once more: 161).
TEST_F(AlphaObjects, AKnockoutGroupDoesNotCountItsBackdropTwice) {
  AlphaBuffer b(0, 0, 4, 2);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  d->operations.DLSetAlpha(d, 100);
  d->operations.DLFillRect(d, 0, 0, 3, 1);
  d->operations.DLSetAlpha(d, 255);
  DLGroupParams params = Group(0, 0, 3, 1, 0, 1);
  DLDevice* child = d->operations.DLBeginGroup(d, &params);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(DLXRenderOf(child)->backdrop, DLXRenderRaster(x));
  EXPECT_EQ(DLXRenderOf(child)->compositeRow, &DLXRenderAlphaCompositeTable().entries[20]);
  child->operations.DLSetAlpha(child, 0);
  child->operations.DLFillRect(child, 0, 0, 3, 1);
  child->operations.DLSetAlpha(child, 128);
  child->operations.DLFillRect(child, 2, 0, 3, 1);
  child->operations.DLEndGroup(child);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(b.Plane(0)[y * 4 + 0], 100);
    EXPECT_EQ(b.Plane(0)[y * 4 + 3], 100 + 128 - 100 * 128 / 255);
  }
  CoreRefRelease(d);
}

// Bitmaps, images and masks whose fetch fails answer 5; every object handed
// in is released exactly once.
int32_t FailingBits(DLBitmap*, void*, int32_t) { return 0; }
DLStatus FailingFetch(void*, DLRasterPlane*, void*) { return DL_FETCH_FAILED; }

TEST_F(AlphaObjects, FailingFetchesAnswerFiveAndReleaseWhatTheyWereHanded) {
  AlphaBuffer b(0, 0, 8, 8);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  DLBitmap bitmap{};
  bitmap.base = {1, CountDestroy};
  bitmap.width = 8;
  bitmap.height = 2;
  bitmap.rowBytes = 4;
  bitmap.fill = FailingBits;
  EXPECT_EQ(d->operations.DLFillMask(d, &bitmap, 0, 0), DL_FETCH_FAILED);
  EXPECT_EQ(g_destroyed, 1);
  struct {
    DLImage image;
    DLRasterPlane more[2];
  } im{};
  im.image.base = {1, CountDestroy};
  DLRaster& r = im.image.raster;
  r.width = r.height = 4;
  r.planeCount = 1;
  r.planes[0] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_ALPHA, nullptr, FailingFetch, 0};
  EXPECT_EQ(d->operations.DLFillRaster(d, &im.image), DL_FETCH_FAILED);
  EXPECT_EQ(g_destroyed, 2);
  DLOpacityMask* list[1] = {&im.image};
  im.image.base = {1, CountDestroy};
  EXPECT_EQ(d->operations.DLSetOpacityMask(d, list, 1, 255), DL_FETCH_FAILED);
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_EQ(x->alphaSpan.mask, nullptr);
  for (uint8_t v : b.Bytes(0)) ASSERT_EQ(v, 0);
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// A scene that takes every kind of allocation: the renderer, a fetched mask
// bitmap, a fetched raster plane, a recorded pattern cell (alpha raster and
// nested renderer), an opacity mask with a fetched plane, and a group.
int32_t Bits(DLBitmap*, void* buffer, int32_t size) {
  std::memset(buffer, 0xA5, size_t(size));
  return 1;
}
DLStatus Samples(void*, DLRasterPlane* p, void* buffer) {
  for (int32_t i = 0; i < p->size; ++i) static_cast<uint8_t*>(buffer)[i] = uint8_t(i * 37);
  return DL_OK;
}

TEST_F(AlphaObjects, EveryAllocationFailingInTurnFreesEverything) {
  int failures = 0, statuses = 0;
  std::vector<uint8_t> expected;
  for (long n = 0;; ++n) {
    g_destroyed = 0;
    DLBrushTile* cell = RecordedCell(3, 3, [](DLDevice* rec) { rec->operations.DLFillRect(rec, 0, 0, 1, 1); });
    ASSERT_NE(cell, nullptr);
    AlphaBuffer b(0, 0, 16, 8, true);
    memory.FailAfter(n);
    DLXRender* x = Make(b);
    bool failed = false;
    if (!x) {
      failed = true;
    } else {
      DLDevice* d = &x->device;
      auto check = [&](DLStatus st) {
        if (st == DL_NO_MEMORY) {
          failed = true;
          ++statuses;
        } else {
          EXPECT_EQ(st, DL_OK);
        }
      };
      DLBitmap bitmap{};
      bitmap.base = {1, CountDestroy};
      bitmap.width = 16;
      bitmap.height = 3;
      bitmap.rowBytes = 4;
      bitmap.fill = Bits;
      check(d->operations.DLFillMask(d, &bitmap, 0, 0));
      struct {
        DLImage image;
        DLRasterPlane more[2];
      } im{};
      im.image.base = {1, CountDestroy};
      im.image.raster = DLRaster{2, 2, 5, 4, 0x21C7, 1, {}};
      im.image.raster.planes[0] = DLRasterPlane{5, 4, 5, 20, 20, DL_PLANE_ALPHA, nullptr, Samples, 0};
      check(d->operations.DLFillRaster(d, &im.image));
      CoreRefAddRef(cell);
      check(d->operations.DLSetPattern(d, cell));
      d->operations.DLFillRect(d, 8, 0, 15, 7);
      const uint8_t grey = 0;
      d->operations.DLSetColor(d, &grey);
      DLOpacityMask mask{};
      mask.base = {1, CountDestroy};
      mask.raster = DLRaster{0, 4, 16, 4, 0x21C7, 1, {}};
      mask.raster.planes[0] = DLRasterPlane{16, 4, 16, 64, 64, DL_PLANE_ALPHA, nullptr, Samples, 0};
      DLOpacityMask* list[1] = {&mask};
      check(d->operations.DLSetOpacityMask(d, list, 1, 200));
      DLGroupParams params = Group(1, 1, 12, 6, 0, 1);
      DLDevice* child = d->operations.DLBeginGroup(d, &params);
      if (child) {
        child->operations.DLSetAlpha(child, 90);
        child->operations.DLFillRect(child, 0, 0, 15, 7);
        EXPECT_EQ(child->operations.DLEndGroup(child), d);
      } else {
        failed = true;
      }
      d->operations.DLSetOpacityMask(d, nullptr, 0, 255);
      CoreRefRelease(d);
      EXPECT_EQ(g_destroyed, 3) << "bitmap, image and mask, each once";
    }
    memory.FailAfter(-1);
    EXPECT_EQ(cell->base.refCount, 1);
    CoreRefRelease(cell);
    ASSERT_EQ(memory.Blocks(), 0u) << "allocation " << n;
    if (!failed) {
      // Nothing failed: the scene is complete, and every earlier run that
      // got this far drew the same.
      expected = b.Bytes(0);
      break;
    }
    ++failures;
  }
  EXPECT_GT(failures, 6);
  EXPECT_GT(statuses, 2);
  EXPECT_NE(expected, std::vector<uint8_t>(expected.size(), 0));
}

}  // namespace
