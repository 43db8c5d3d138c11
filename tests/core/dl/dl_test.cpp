// Device model: base device, clip stack, layouts and format queries.
#include "core/dl/dl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dl/dlnullgroup.h"

#include "tests/core/dl/dl_fixture.h"

namespace {

// A counted object whose destroy only counts.
struct Counted {
  CoreRefObject base;
  int* destroyed;
};
// Adds one through the object's own counter pointer and frees nothing, because the objects these
// tests hand over live on the stack. A second destroy of the same object would show as a count
// that is too high.
void CountedDestroy(void* o, void*, void*, void*) { ++*static_cast<Counted*>(o)->destroyed; }

// The first four members are the arguments (the last three go in through pointers), the others
// what must be returned and stored. Result 1 means the values were changed, 0 that the run already
// fitted, -1 that nothing was stored.
struct AlignCase {
  int32_t unit, width, height, shift;
  int32_t result, newWidth, newHeight, newShift;
};

// An aligned width is the least common multiple of unit and width: 32 and 3 give 96, 16 and 6 give
// 48. A shifted run may also have to grow in height until its shift is a multiple of the unit. In
// the second case 12 × 3 with shift 5 becomes 96 × 12 with shift 64, so four copies in height and
// a shift of 2 × 32. The rows with result 0 already meet both conditions and come back unchanged.
TEST(DLAlignRun, KnownAnswers) {
  const AlignCase cases[] = {
      {32, 3, 7, 0, 1, 96, 7, 0},      {32, 12, 3, 5, 1, 96, 12, 64},
      {16, 6, 4, -2, 1, 48, 4, 32},    {32, 64, 5, 0, 0, 64, 5, 0},
      {32, 64, 5, 32, 0, 64, 5, 32},   {8, 0x40000000, 1, 0, 0, 0x40000000, 1, 0},
  };
  for (const AlignCase& c : cases) {
    int32_t w = c.width, h = c.height, s = c.shift;
    EXPECT_EQ(DLAlignRun(c.unit, &w, &h, &s), c.result) << c.unit << " " << c.width;
    EXPECT_EQ(w, c.newWidth);
    EXPECT_EQ(h, c.newHeight);
    EXPECT_EQ(s, c.newShift);
  }
}

// The width 0x7FFFFFF1 is odd, so its common multiple with 32 is the full product, which no
// int32_t holds. With width 16 and shift 1 the height would have to grow sixteenfold. In these
// cases the caller's three variables must keep their input values, which is why the new values
// repeat the old ones.
TEST(DLAlignRun, OverflowAndZeroWidthStoreNothing) {
  const AlignCase cases[] = {
      {32, 0x7FFFFFF1, 1, 0, -1, 0x7FFFFFF1, 1, 0},  // width × 32 overflows
      {32, 16, 0x7FFFFFF0, 1, -1, 16, 0x7FFFFFF0, 1}, // height × 16 overflows
      {32, 0, 4, 3, -1, 0, 4, 3},                     // never aligns
  };
  for (const AlignCase& c : cases) {
    int32_t w = c.width, h = c.height, s = c.shift;
    EXPECT_EQ(DLAlignRun(c.unit, &w, &h, &s), -1);
    EXPECT_EQ(w, c.newWidth);
    EXPECT_EQ(h, c.newHeight);
    EXPECT_EQ(s, c.newShift);
  }
}

TEST(DLPlaneKindsForFormat, Layouts) {
  struct Case {
    DLColorFormat format;
    std::vector<DLPlaneKind> kinds;  // empty: no layout
  };
  const Case cases[] = {
      {0x267C7, {9}},        {0x301C7, {5, 6, 7, 1}}, {0x30000, {5, 6, 7, 1}},
      {0x201C7, {5, 6, 7}},  {0x221C7, {2, 3, 4}},    {0x1C7, {1}},
      {0x21C7, {0}},         {0x321C7, {2, 3, 4, 0}}, {0x347C7, {13}},
      {0x247C7, {11}},       {0x367C7, {12}},         {DLFormatMake(8, 64, true, true, 8), {19}},
      {0x41C7, {}},          {0x101C7, {}},           {DL_FORMAT_NONE, {}},
  };
  for (const Case& c : cases) {
    const DLPlaneKind* kinds = DLPlaneKindsForFormat(c.format);
    if (c.kinds.empty()) {
      EXPECT_EQ(kinds, nullptr) << std::hex << c.format;
      continue;
    }
    ASSERT_NE(kinds, nullptr) << std::hex << c.format;
    // This has to stop the test on a mismatch, since the next line reads as many kinds through the
    // pointer as the expected list has.
    ASSERT_EQ((size_t)DLFormatPlaneCount(c.format), c.kinds.size());
    EXPECT_EQ(std::vector<DLPlaneKind>(kinds, kinds + c.kinds.size()), c.kinds);
  }
}

TEST(DLRasterSetPlanes, FillsPlanesAndRefusesOversize) {
  DLRasterWith<4> store{};
  DLRaster* r = store.get();
  r->colorFormat = 0x301C7;
  uint8_t bufs[4][8];
  void* data[4] = {bufs[0], bufs[1], bufs[2], bufs[3]};
  // Width 5, height 2 and 8 bytes a row give 8 × 2 = 16 for both size fields. The kinds come from
  // the raster's colour format, so colorFormat has to be set before the call.
  ASSERT_EQ(DLRasterSetPlanes(r, 5, 2, 8, data), DL_OK);
  for (int i = 0; i < 4; ++i) {
    const DLRasterPlane& p = r->planes[i];
    EXPECT_EQ(p.size, 16);
    EXPECT_EQ(p.dataSize, 16);
    EXPECT_EQ(p.data, data[i]);
    static const DLPlaneKind kCmyk[] = {5, 6, 7, 1};
    EXPECT_EQ(p.kind, kCmyk[i]);
  }
  // rowBytes × height above 0x7FFFFFFF is refused, never wrapped.
  DLRasterWith<4> bigStore{};
  DLRaster* big = bigStore.get();
  big->colorFormat = 0x267C7;
  // 0x10000 rows of 0x40000 bytes make 2^34, above the limit, and the plane's size stays 0. The
  // next call has 0x10000 rows of 0x4000 bytes, 2^30 or 0x40000000, which fits. The null data
  // array shows that sizes are filled in without buffers.
  EXPECT_EQ(DLRasterSetPlanes(big, 0x10000, 0x10000, 0x40000, nullptr), DL_BAD_ARGUMENT);
  EXPECT_EQ(big->planes[0].size, 0);
  EXPECT_EQ(DLRasterSetPlanes(big, 0x1000, 0x10000, 0x4000, nullptr), DL_OK);
  EXPECT_EQ(big->planes[0].size, 0x40000000);
  big->colorFormat = 0x41C7;
  EXPECT_EQ(DLRasterSetPlanes(big, 1, 1, 4, nullptr), DL_BAD_ARGUMENT);
}

TEST(DLQueryFormat, KindNineAdaptsImageFormat) {
  struct Case {
    DLColorFormat device, image, answer;
  };
  const Case cases[] = {
      {0x301C7, 0x21C7, 0x1C7},    // grey image on CMYK: one component of the device layout
      {0x301C7, 0x221C7, 0x301C7}, // RGB image: the device format
      {0x301C7, 0x30000, 0x30000}, // same layout: unchanged
      {0x267C7, 0x221C7, 0x221C7},
  };
  for (const Case& c : cases) {
    DLColorFormat f = c.image;
    EXPECT_EQ(DLQueryFormat(c.device, 9, &f), DL_OK);
    EXPECT_EQ(f, c.answer) << std::hex << c.device << " " << c.image;
  }
}

// The record's format goes in and the group's format comes out. With a record of 0 the device
// format decides, and with a device format of 0 the record does: 0x21C7 gives 0x1C7. When both are
// equal the status says so and the value stays as it was, so 0x30041 is not turned into 0x301C7 as
// it is in the first row.
TEST(DLQueryFormat, KindTenGroupFormat) {
  struct Case {
    DLColorFormat device, record;
    DLStatus status;
    DLColorFormat answer;
  };
  const Case cases[] = {
      {0x30041, 0, DL_OK, 0x301C7},       {0x300C3, 0, DL_OK, 0x301C7},
      {0, 0x21C7, DL_OK, 0x1C7},          {0x41, 0, DL_OK, 0x1C7},
      {0x26BCF, 0, DL_OK, 0x267C7},       {0x265C7, 0, DL_OK, 0x267C7},
      {0x267C7, 0, DL_OK, 0x267C7},       {0x267C7, 0x267C7, DL_SAME_FORMAT, 0x267C7},
      {0x30041, 0x30041, DL_SAME_FORMAT, 0x30041},
  };
  for (const Case& c : cases) {
    DLColorFormat f = c.record;
    EXPECT_EQ(DLQueryFormat(c.device, 10, &f), c.status) << std::hex << c.device;
    EXPECT_EQ(f, c.answer) << std::hex << c.device;
  }
}

TEST(DLQueryFormat, OtherKindsAndNoFormat) {
  DLColorFormat f = 5;
  EXPECT_EQ(DLQueryFormat(DL_FORMAT_NONE, 9, &f), DL_BAD_ARGUMENT);
  EXPECT_EQ(DLQueryFormat(0x1C7, 8, &f), DL_UNSUPPORTED);
  EXPECT_EQ(DLQueryFormat(0x1C7, 7, nullptr), DL_BAD_ARGUMENT);
  DLQueryColorSpace q{};
  // A non-null pointer is planted first, otherwise the check for null after the call could not
  // tell a cleared field from one left alone.
  q.output = reinterpret_cast<DLColorSpace*>(&q);
  EXPECT_EQ(DLQueryFormat(0x1C7, 7, &q), DL_OK);
  EXPECT_EQ(q.output, nullptr);
  EXPECT_EQ(f, 5);
}

TEST(DLQueryFormatContone, Kinds) {
  DLColorFormat f = 0x26BCF;
  EXPECT_EQ(DLQueryFormatContone(nullptr, 9, &f), DL_OK);
  EXPECT_EQ(f, 0x26BC7);
  f = 0x301C7;
  EXPECT_EQ(DLQueryFormatContone(nullptr, 9, &f), DL_OK);
  EXPECT_EQ(f, 0x301C7);
  EXPECT_EQ(DLQueryFormatContone(nullptr, 10, &f), DL_OK);
  EXPECT_EQ(f, DL_FORMAT_NONE);
  DLColorSpace given{};
  DLQueryColorSpace q{};
  q.given = &given;
  EXPECT_EQ(DLQueryFormatContone(nullptr, 7, &q), DL_BAD_ARGUMENT);  // no page device
  DLDevice page{};
  q.pageDevice = &page;
  EXPECT_EQ(DLQueryFormatContone(nullptr, 7, &q), DL_OK);
  EXPECT_EQ(q.output, &given);
  EXPECT_EQ(DLQueryFormatContone(nullptr, 12, &q), DL_UNSUPPORTED);
}

class BaseDevice : public MemoryTest {};

TEST_F(BaseDevice, SlotsOfTheNullDevice) {
  DLDevice* d = DLNullCreate(nullptr, 0x301C7, &ctx_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_NULL);
  EXPECT_EQ(d->rop, 0xB8);
  EXPECT_EQ(d->base.refCount, 1);
  const DLDeviceSlots& s = d->operations;
  EXPECT_EQ(s.DLReclaim(d, 1), DL_NOTHING_RECLAIMED);
  EXPECT_EQ(s.DLFillRect(d, 0, 0, 1, 1), DL_OK);
  EXPECT_EQ(s.DLFillSpan(d, 0, 0, 1), DL_OK);
  EXPECT_EQ(s.DLFillTrapezoids(d, 0, 0, 1, 2, 0, 0, nullptr, nullptr), DL_OK);
  EXPECT_EQ(s.DLFillPage(d), DL_OK);
  EXPECT_EQ(s.DLGetRaster(d, nullptr), DL_OK);
  EXPECT_EQ(s.DLChecksum(d), 0u);
  EXPECT_EQ(s.DLQueryStats(d, 7), 0);
  EXPECT_EQ(s.DLBeginGroup(d, nullptr), d);
  EXPECT_EQ(s.DLEndGroup(d), d);
  EXPECT_EQ(s.DLReserved(d), DL_OK);
  DLColorFormat f = 0;
  EXPECT_EQ(s.DLQuery(d, 10, &f, nullptr), DL_OK);
  EXPECT_EQ(f, 0x301C7);

  // Objects handed over are released: screens last first, masks first to last.
  int destroyed = 0;
  std::vector<int> order;
  Counted objs[3];
  for (Counted& o : objs) o = {{1, CountedDestroy}, &destroyed};
  // The null in the middle checks that an empty screen slot is skipped, so the count rises by two
  // and not three.
  DLScreen* screens[3] = {reinterpret_cast<DLScreen*>(&objs[0]), nullptr,
                          reinterpret_cast<DLScreen*>(&objs[2])};
  EXPECT_EQ(s.DLSetScreens(d, 3, screens), DL_OK);
  EXPECT_EQ(destroyed, 2);
  Counted mask = {{2, CountedDestroy}, &destroyed};
  DLOpacityMask* masks[1] = {reinterpret_cast<DLOpacityMask*>(&mask)};
  EXPECT_EQ(s.DLSetOpacityMask(d, masks, 1, 0), DL_OK);
  EXPECT_EQ(mask.base.refCount, 1);
  EXPECT_EQ(s.DLSetPattern(d, nullptr), DL_OK);
  CoreRefRelease(d);
}

TEST(CoreRefObject, ReleaseWithoutDestroyOnlyDecrements) {
  CoreRefObject o{2, nullptr};
  CoreRefRelease(&o);
  EXPECT_EQ(o.refCount, 1);
  CoreRefRelease(&o);
  EXPECT_EQ(o.refCount, 0);
}

}  // namespace

namespace {

class Destroys : public MemoryTest {
 protected:
  void* Bytes(size_t n) { return PMAlloc(&ctx_, n, PM_CLASS_DISPLAY, PM_HERE); }
  DLTileCache* Cache(bool withBits) {
    DLTileCache* c = static_cast<DLTileCache*>(Bytes(sizeof(DLTileCache)));
    *c = DLTileCache{};
    c->base = {1, DLTileCacheFree};
    if (withBits) c->tile.data = Bytes(64);
    return c;
  }
};

TEST_F(Destroys, ImageFreesItsPlaneBuffers) {
  for (uint32_t flags : {0u, DL_IMAGE_OWNS_FIRST}) {
    DLImage* image = static_cast<DLImage*>(Bytes(DLImageBytes(3)));
    std::memset(static_cast<void*>(image), 0, DLImageBytes(3));
    image->base = {1, DLImageFree};
    image->flags = flags;
    image->first.planeCount = 1;
    void* first = Bytes(8);
    image->first.planes[0].data = first;
    DLRaster* r = &image->raster;
    r->planeCount = 3;
    r->planes[0].data = Bytes(16);
    r->planes[1].data = nullptr;  // a plane without a buffer is skipped
    r->planes[2].data = Bytes(16);
    CoreRefRelease(image);
    // Without the flag the first raster's buffer is still the test's to free; with it the image
    // has already freed it and a second free would be wrong.
    if (!flags) CoreFree(first);  // not the image's
  }
}

TEST_F(Destroys, BrushTileReleasesDeviceRasterAndChain) {
  DLBrushTile* tile = static_cast<DLBrushTile*>(Bytes(sizeof(DLBrushTile)));
  *tile = DLBrushTile{};
  tile->base = {1, DLBrushTileFree};
  tile->device = DLNullCreate(nullptr, 0x1C7, &ctx_);
  // An 8-bit grey tile with an alpha plane: the alpha data goes with it; the
  // grey plane's data belongs to whoever rendered it unless marked as owned.
  tile->raster = static_cast<DLRaster*>(Bytes(DLRasterBytes(3)));
  tile->raster->colorFormat = 0x21C7;
  tile->raster->planeCount = 3;
  void* grey = Bytes(32);
  tile->raster->planes[0] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_GREY, grey, nullptr, 0};
  tile->raster->planes[1] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_ALPHA, Bytes(16), nullptr, 0};
  tile->raster->planes[2] = DLRasterPlane{4, 4, 4, 16, 16, DL_PLANE_MASK, Bytes(16), nullptr, 0};
  // Bit 2 marks plane 2 as owned. Plane 0 has no bit, so its buffer survives the tile and the test
  // frees it at the end.
  tile->ownedPlanes = 1u << 2;
  DLTileCache* shared = Cache(true);
  DLTileCache* only = Cache(false);
  // The first cache holds the second through next. When the tile goes, the extra reference keeps
  // the first alive with a count of 1, and the second with it; the later release then frees both
  // and the 64 tile bytes.
  shared->next = only;
  tile->chain = shared;
  CoreRefAddRef(shared);  // a renderer plane still uses it
  CoreRefRelease(tile);
  EXPECT_EQ(shared->base.refCount, 1);
  CoreRefRelease(shared);
  CoreFree(grey);
}

// The device starts with one open group of its own, so two begins need three ends. The first two
// ends return the device itself, the third destroys it and returns the parent, after which g must
// not be used. The parent still has the test's reference, released last.
TEST_F(Destroys, NullGroupDeviceNeedsOneEndPerBegin) {
  DLDevice* parent = DLNullCreate(nullptr, 0x301C7, &ctx_);
  DLDevice* g = DLNullGroupCreate(parent, 0x301C7);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, DL_DEVICE_NULL_GROUP);
  EXPECT_EQ(g->operations.DLBeginGroup(g, nullptr), g);
  EXPECT_EQ(g->operations.DLBeginGroup(g, nullptr), g);
  EXPECT_EQ(g->operations.DLEndGroup(g), g);
  EXPECT_EQ(g->operations.DLEndGroup(g), g);
  EXPECT_EQ(g->operations.DLFillRect(g, 0, 0, 1, 1), DL_OK);
  EXPECT_EQ(g->operations.DLEndGroup(g), parent);  // and the device is gone
  CoreRefRelease(parent);
}

}  // namespace
