// Clip stack of the base device and clip intersection.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/dl/dl.h"
#include "tests/core/dl/dl_fixture.h"

namespace {

class Clips : public MemoryTest {
 protected:
  // A clip at (x, y) of w × h, with random mask bits when `bits` is set.
  DLClip* MakeClip(int32_t x, int32_t y, int32_t w, int32_t h, bool bits) {
    DLClip* c = static_cast<DLClip*>(PMAlloc(&ctx_, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->base = {1, DLClipFree};
    c->raster.x = x;
    c->raster.y = y;
    c->raster.width = w;
    c->raster.height = h;
    if (bits) {
      const int32_t words = (((x + w + 31) & ~31) - (x & ~31)) / 32;
      DLRasterPlane& p = c->raster.planes[0];
      p.width = w;
      p.height = h;
      p.rowBytes = words * 4;
      p.size = p.dataSize = p.rowBytes * h;
      p.kind = DL_PLANE_MASK;
      p.data = PMAlloc(&ctx_, (size_t)p.size, PM_CLASS_DISPLAY, PM_HERE);
      uint32_t* d = static_cast<uint32_t*>(p.data);
      for (int32_t i = 0; i < words * h; ++i) d[i] = rng_();
      c->raster.planeCount = 1;
    }
    return c;
  }
  std::mt19937 rng_{12345};
};

// Inside-ness of pixel (px, py) of a clip, read from the clip's own description.
bool Inside(const DLClip* c, int32_t px, int32_t py) {
  const DLRaster& r = c->raster;
  if (px < r.x || py < r.y || px >= r.x + r.width || py >= r.y + r.height) return false;
  if (r.planeCount == 0 || !r.planes[0].data) return true;
  const uint8_t* row = static_cast<const uint8_t*>(r.planes[0].data) + (py - r.y) * r.planes[0].rowBytes;
  uint32_t word;
  std::memcpy(&word, row + ((px >> 5) - (r.x >> 5)) * 4, 4);
  return word >> (31 - (px & 31)) & 1;
}

TEST_F(Clips, PushPopWithReferenceCounts) {
  DLDevice* d = DLNullCreate(nullptr, 0, &ctx_);
  DLClip* a = MakeClip(0, 0, 10, 10, false);
  DLClip* b = MakeClip(2, 2, 4, 4, false);
  EXPECT_EQ(d->operations.DLPopClip(d), DL_EMPTY);
  EXPECT_EQ(d->operations.DLPushClip(d, a), DL_OK);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(d->operations.DLPushClip(d, b), DL_OK);  // b had no parent: a becomes it
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(a->base.refCount, 1);  // held through b's parent only
  EXPECT_EQ(d->clipTop, b);

  // A clip derived from a clip other than the top is refused and released.
  DLClip* c = MakeClip(0, 0, 1, 1, false);
  CoreRefAddRef(a);
  c->parent = a;
  CoreRefAddRef(c);  // keep it to look at after the refusal
  EXPECT_EQ(d->operations.DLPushClip(d, c), DL_CLIP_DERIVED);
  EXPECT_EQ(c->base.refCount, 1);
  CoreRefRelease(c);  // releases its parent reference on a too
  EXPECT_EQ(a->base.refCount, 1);

  // A clip derived from the top: the device's reference to the old top passes.
  DLClip* e = MakeClip(3, 3, 1, 1, false);
  CoreRefAddRef(b);
  e->parent = b;
  EXPECT_EQ(d->operations.DLPushClip(d, e), DL_OK);
  EXPECT_EQ(b->base.refCount, 1);

  EXPECT_EQ(d->operations.DLPopClip(d), DL_OK);  // e destroyed
  EXPECT_EQ(d->clipTop, b);
  EXPECT_EQ(b->base.refCount, 1);
  EXPECT_EQ(d->operations.DLPopClip(d), DL_OK);  // b destroyed
  EXPECT_EQ(d->clipTop, a);
  EXPECT_EQ(a->base.refCount, 1);
  EXPECT_EQ(d->operations.DLPopClip(d), DL_OK);  // a destroyed
  EXPECT_EQ(d->operations.DLPopClip(d), DL_EMPTY);
  CoreRefRelease(d);
}

TEST_F(Clips, DeviceFreeReleasesTheStack) {
  DLDevice* d = DLNullCreate(nullptr, 0, &ctx_);
  d->operations.DLPushClip(d, MakeClip(0, 0, 8, 8, true));
  d->operations.DLPushClip(d, MakeClip(1, 1, 4, 4, true));
  CoreRefRelease(d);  // fixture checks that nothing is left
}

TEST_F(Clips, IntersectEqualsPerPixelAnd) {
  struct Case {
    int32_t cx, cy, cw, ch;
    bool cBits;
    int32_t ox, oy, ow, oh;
    bool oBits;
  };
  const Case cases[] = {
      {5, 3, 90, 40, true, 37, -4, 70, 30, true},   // both masked, offsets not word aligned
      {-40, -7, 75, 20, true, -70, 0, 64, 9, true},  // negative positions
      {10, 10, 50, 50, true, 0, 0, 200, 200, false},
      {10, 10, 50, 50, false, 33, 12, 61, 7, true},  // borrows the other's bits
      {0, 0, 16, 16, false, 8, 8, 16, 16, false},
      {0, 0, 10, 10, true, 20, 20, 5, 5, true},      // disjoint: empty
      {0, 0, 10, 10, false, 10, 0, 5, 5, true},      // touching edges: empty
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.cx << "," << k.cy << " / " << k.ox << "," << k.oy);
    DLClip* c = MakeClip(k.cx, k.cy, k.cw, k.ch, k.cBits);
    DLClip* o = MakeClip(k.ox, k.oy, k.ow, k.oh, k.oBits);
    // Expected coverage, from the clips as they stand.
    const int32_t x0 = std::min(k.cx, k.ox) - 2, y0 = std::min(k.cy, k.oy) - 2;
    const int32_t x1 = std::max(k.cx + k.cw, k.ox + k.ow) + 2, y1 = std::max(k.cy + k.ch, k.oy + k.oh) + 2;
    std::vector<bool> expected;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) expected.push_back(Inside(c, x, y) && Inside(o, x, y));
    DLClipIntersect(&ctx_, c, o);
    EXPECT_EQ(c->parent, o);
    EXPECT_EQ(o->base.refCount, c->bitsOwner ? 3 : 2);
    size_t i = 0;
    bool any = false;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x, ++i) {
        ASSERT_EQ(Inside(c, x, y), expected[i]) << x << "," << y;
        any = any || expected[i];
      }
    if (!any && !(k.cBits || k.oBits)) {
      EXPECT_EQ(c->raster.width * c->raster.height, 0);
    }
    if (c->raster.width == 0) {
      EXPECT_EQ(c->raster.planeCount, 0);
      EXPECT_EQ(c->raster.x, 0);
      EXPECT_EQ(c->raster.height, 0);
    }
    // A second intersection changes nothing: a clip is intersected once.
    DLClip* other = MakeClip(0, 0, 1, 1, false);
    const DLRaster before = c->raster;
    DLClipIntersect(&ctx_, c, other);
    EXPECT_EQ(c->raster.x, before.x);
    EXPECT_EQ(c->raster.width, before.width);
    CoreRefRelease(other);
    CoreRefRelease(o);
    CoreRefRelease(c);  // releases o too; borrowed bits are not freed twice
  }
}

}  // namespace
