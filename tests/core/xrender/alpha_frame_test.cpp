// The alpha-only renderer's frame: the factory's row for no colour space,
// construction, the slots, the clip stack and destroy, query and raster.
#include <gtest/gtest.h>

#include <vector>

#include "core/ccm/rmdata.h"
#include "core/xrender/dlxcreate.h"
#include "tests/core/render/render_fixture.h"
#include "tests/core/xrender/alpha_fixture.h"

namespace {

using xa_test::AlphaBuffer;
using xa_test::AlphaTest;
using xa_test::DiagCapture;

// Checks the state of a fresh renderer field by field, then that one release returns all its
// memory.
TEST_F(AlphaTest, FactoryMakesTheAlphaMemberForNoSpace) {
  AlphaBuffer b(10, 20, 6, 4);
  DLDevice* d = DLXRenderCreate(&state, b.get(), nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_XALPHA);
  EXPECT_EQ(d->base.refCount, 1);
  EXPECT_EQ(d->base.destroy, DLXRenderAlphaDestroy);
  EXPECT_EQ(d->colorFormat, 0x21C7u);
  EXPECT_EQ(d->rop, 0xB8);
  EXPECT_EQ(d->memory, memory.get());
  DLXRender* x = DLXRenderOf(d);
  EXPECT_EQ(DLXRenderRaster(x)->planeCount, 1);
  EXPECT_EQ(DLXRenderRaster(x)->planes[DLXA_ALPHA_PLANE].data, b.Plane(0));
  EXPECT_EQ(x->alphaSpan.trackShape, 0);
  // The box holds inclusive ends: 10 + 6 - 1 = 15 and 20 + 4 - 1 = 23.
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{10, 20, 15, 23}));
  // Row 2 is the one for neither knockout nor backdrop, and each row has 20 entries.
  EXPECT_EQ(x->compositeRow, &DLXRenderAlphaCompositeTable().entries[2 * 20]);
  EXPECT_EQ(x->colorRow, nullptr);
  EXPECT_EQ(x->groupSpace, nullptr);
  EXPECT_EQ(x->image.base.refCount, 1);
  // The image record is a member of the renderer, so it carries a count but no destroy routine;
  // its memory goes with the renderer's.
  EXPECT_EQ(x->image.base.destroy, nullptr);
  // The fixture filled the plane with 0x22, so zeros here prove that construction cleared it.
  for (uint8_t v : b.Bytes(0)) ASSERT_EQ(v, 0);
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
  // Without an owner nothing is made.
  EXPECT_EQ(DLXRenderCreate(nullptr, b.get(), nullptr, nullptr, nullptr, 0, 0), nullptr);
}

// Each bad input must give null, leave the block count where it was and leave the caller's planes
// alone.
TEST_F(AlphaTest, RefusalsKeepNothingAndTouchNothing) {
  AlphaBuffer parentBuffer(0, 0, 8, 8);
  DLXRender* parent = Make(parentBuffer);
  ASSERT_NE(parent, nullptr);
  // Baseline with the parent alive; every refusal below must come back to it.
  const size_t held = memory.Blocks();
  AlphaBuffer good(2, 2, 4, 4);
  AlphaBuffer noAlpha(0, 0, 4, 4);
  noAlpha.get()->planes[0].kind = 30;
  AlphaBuffer shapeOnly(0, 0, 4, 4);
  shapeOnly.get()->planes[0].kind = DL_PLANE_SHAPE;
  AlphaBuffer noData(0, 0, 4, 4);
  noData.get()->planes[0].data = nullptr;
  AlphaBuffer gap(0, 0, 4, 4);
  // Twice the width of 4: the alpha plane must have its rows packed without padding.
  gap.get()->planes[0].rowBytes = 8;
  // Covers 6 to 9 both ways, past the 8 x 8 backdrop that ends at 7.
  AlphaBuffer outside(6, 6, 4, 4);
  const xr_test::Refusal tries[] = {
      {"no raster", nullptr, nullptr, nullptr},
      {"no alpha plane", noAlpha.get(), nullptr, nullptr},
      {"a shape plane alone", shapeOnly.get(), nullptr, nullptr},
      {"alpha plane without buffer", noData.get(), nullptr, nullptr},
      {"rows with a gap", gap.get(), nullptr, nullptr},
      {"backdrop without parent", good.get(), nullptr, parentBuffer.get()},
      {"box outside the backdrop", outside.get(), &parent->device, parentBuffer.get()},
  };
  for (const xr_test::Refusal& t : tries) {
    SCOPED_TRACE(t.what);
    // Ownership is asked for here, yet a refused call must not take the planes, which belong to
    // the test's buffers.
    EXPECT_EQ(DLXRenderCreate(&state, t.raster, nullptr, t.parent, t.backdrop, 0, 1), nullptr);
    EXPECT_EQ(memory.Blocks(), held);
  }
  EXPECT_EQ(good.Plane(0)[0], 0x22);
  // Makes the next allocation fail, with a raster that is otherwise valid. Make passes the null
  // result through DLXRenderOf, which has to hand it on as null. The -1 below turns failing off
  // again.
  memory.FailAfter(0);
  EXPECT_EQ(Make(good), nullptr);
  memory.FailAfter(-1);
  EXPECT_EQ(good.Plane(0)[0], 0x22) << "nothing touched";
  CoreRefRelease(&parent->device);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// Runs the eight mixes of shape plane, knockout and backdrop, since tracking and the table row
// depend on them in different ways.
TEST_F(AlphaTest, ShapePlaneAndKnockoutChooseTrackingAndRow) {
  AlphaBuffer parentBuffer(0, 0, 16, 8);
  DLXRender* parent = Make(parentBuffer);
  for (bool shape : {false, true})
    for (int knockout : {0, 1})
      for (bool backdrop : {false, true}) {
        SCOPED_TRACE(testing::Message() << shape << knockout << backdrop);
        AlphaBuffer b(3, 2, 5, 4, shape);
        b.Add(DL_PLANE_RGB, 0x44);  // other kinds are passed over
        DLXRender* x = Make(b, &parent->device, backdrop ? parentBuffer.get() : nullptr, knockout);
        ASSERT_NE(x, nullptr);
        const DLRaster* r = DLXRenderRaster(x);
        EXPECT_EQ(r->planeCount, shape ? 2 : 1);
        if (shape) {
          EXPECT_EQ(r->planes[DLXA_SHAPE_PLANE].data, b.Plane(1));
        }
        // Knockout turns tracking on even without a shape plane to store the result in.
        EXPECT_EQ(x->alphaSpan.trackShape, shape || knockout ? 1 : 0);
        // Knockout adds 1 to the row and a missing backdrop adds 2: knockout over a backdrop is
        // row 1, entry 20, and without one row 3, entry 60.
        EXPECT_EQ(x->compositeRow, &DLXRenderAlphaCompositeTable().entries[(knockout + (backdrop ? 0 : 2)) * 20]);
        for (int p = 0; p < (shape ? 2 : 1); ++p)
          for (uint8_t v : b.Bytes(p)) ASSERT_EQ(v, 0) << "planes start at 0, backdrop or not";
        // The colour plane was added last, so its index follows the shape plane's; it keeps its
        // fill because the renderer did not take it over.
        EXPECT_EQ(b.Plane(shape ? 2 : 1)[0], 0x44);
        if (backdrop) {
          EXPECT_EQ(x->backdropWidth, 16);
          // Points at the box's own corner within the backdrop: row 2 of 16 bytes plus column 3,
          // byte 35.
          EXPECT_EQ(x->backdropAlpha, parentBuffer.Plane(0) + 2 * 16 + 3);
        }
        CoreRefRelease(&x->device);
      }
  CoreRefRelease(&parent->device);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// Compares slots by address, so replacing a shared routine with one of the member's own, or the
// reverse, has to be repeated here. Colour, pattern, mask, raster, query and group slots are the
// member's; clips, geometry and opacity settings go to the shared routines.
TEST_F(AlphaTest, SlotsAreTheMembersOwnAndTheSharedOnes) {
  AlphaBuffer b(0, 0, 4, 4);
  DLXRender* x = Make(b);
  const DLDeviceSlots& s = x->device.operations;
  EXPECT_EQ(s.DLSetColor, DLXRenderAlphaSetColor);
  EXPECT_EQ(s.DLSetColorRamp, DLXRenderAlphaSetColorRamp);
  EXPECT_EQ(s.DLSetPattern, DLXRenderAlphaSetPattern);
  EXPECT_EQ(s.DLSetPatternOrigin, DLXRenderSetPatternOrigin);
  EXPECT_EQ(s.DLSetScreens, DLXRenderSetScreens);
  EXPECT_EQ(s.DLPushClip, DLXRenderPushClip);
  EXPECT_EQ(s.DLPopClip, DLXRenderPopClip);
  EXPECT_EQ(s.DLFillMask, DLXRenderAlphaFillMask);
  EXPECT_EQ(s.DLFillRect, DLXRenderFillRect);
  EXPECT_EQ(s.DLFillTrapezoids, DLXRenderFillTrapezoids);
  EXPECT_EQ(s.DLFillSpan, DLXRenderFillSpan);
  EXPECT_EQ(s.DLFillRaster, DLXRenderAlphaFillRaster);
  EXPECT_EQ(s.DLSetObjectType, DLXRenderSetObjectType);
  EXPECT_EQ(s.DLGetRaster, DLXRenderAlphaGetRaster);
  EXPECT_EQ(s.DLQuery, DLXRenderAlphaQuery);
  EXPECT_EQ(s.DLSetAlpha, DLXRenderSetAlpha);
  EXPECT_EQ(s.DLSetOpacityMask, DLXRenderSetOpacityMask);
  EXPECT_EQ(s.DLSetKnockout, DLXRenderSetKnockout);
  EXPECT_EQ(s.DLBeginGroup, DLXRenderAlphaBeginGroup);
  EXPECT_EQ(s.DLEndGroup, DLXRenderAlphaEndGroup);
  CoreRefRelease(&x->device);
}

TEST_F(AlphaTest, ColourPageAndBlendSlotsChangeNoPlane) {
  AlphaBuffer b(0, 0, 8, 3, true);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  DLDeviceSlots& s = d->operations;
  ASSERT_EQ(s.DLSetAlpha(d, 100), DL_OK);
  ASSERT_EQ(s.DLFillRect(d, 1, 0, 5, 2), DL_OK);
  // Snapshot after a real fill, so that a slot which cleared or repainted the planes would show
  // up, not just one that wrote to blank ones.
  const std::vector<uint8_t> alpha = b.Bytes(0), shape = b.Bytes(1);
  EXPECT_EQ(alpha[1], 100);
  // Shape records coverage and not opacity, hence 255 where alpha is 100.
  EXPECT_EQ(shape[1], 255);
  const uint8_t colour[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t steps[4] = {1 << 16, 1 << 16, 1 << 16, 1 << 16};
  EXPECT_EQ(s.DLSetBlendMode(d, 3), DL_OK);
  EXPECT_EQ(s.DLSetColor(d, colour), DL_OK);
  EXPECT_EQ(s.DLSetColorKeepPattern(d, colour), DL_OK);
  EXPECT_EQ(s.DLSetColorRamp(d, 0, 0, steps, steps, colour), DL_OK);
  EXPECT_EQ(s.DLFillPage(d), DL_OK);
  EXPECT_EQ(s.DLEndPage(d), DL_OK);
  EXPECT_EQ(b.Bytes(0), alpha);
  EXPECT_EQ(b.Bytes(1), shape);
  // And a fill after them composites as before: the colour went nowhere.
  ASSERT_EQ(s.DLFillRect(d, 1, 0, 1, 0), DL_OK);
  // Union of 100 with 100: 200 - 10000 / 255 = 200 - 39 = 161.
  EXPECT_EQ(b.Plane(0)[1], 100 + 100 - 100 * 100 / 255);
  EXPECT_EQ(s.DLSetROP(d, 0x66), DL_OK);
  EXPECT_EQ(s.DLSetPaintMode(d, 3), DL_OK);
  EXPECT_EQ(s.DLReclaim(d, 0), DL_NOTHING_RECLAIMED);
  EXPECT_EQ(s.DLChecksum(d), 0u);
  EXPECT_EQ(s.DLQueryStats(d, 0), 0);
  EXPECT_EQ(s.DLReserved(d), DL_UNSUPPORTED);
  EXPECT_EQ(s.DLSetParams(d, 1, 2, 3), DL_UNSUPPORTED);
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(AlphaTest, SpacesHalftonesAndScreensAreDropped) {
  AlphaBuffer b(0, 0, 4, 4);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  DLColorSpace space{};
  // The object lives on the stack, so the count starts at 2: the renderer gives back the reference
  // it is passed, and the count must not reach 0.
  space.header.refCount = 2;
  RMData halftone{};
  halftone.header.refCount = 2;
  EXPECT_EQ(d->operations.DLSetColorSpace(d, &space), DL_OK);
  EXPECT_EQ(space.header.refCount, 1);
  EXPECT_EQ(d->operations.DLSetColorSpace(d, nullptr), DL_OK);
  EXPECT_EQ(d->operations.DLSetHalftone(d, &halftone), DL_OK);
  EXPECT_EQ(halftone.header.refCount, 1);
  EXPECT_EQ(d->operations.DLSetHalftone(d, nullptr), DL_OK);
  EXPECT_EQ(d->colorSpace, nullptr);
  EXPECT_EQ(x->halftone, nullptr);
  CoreRefRelease(d);
  // Still 1 after the renderer is gone, so it kept no reference that it would release a second
  // time.
  EXPECT_EQ(space.header.refCount, 1);
  EXPECT_EQ(halftone.header.refCount, 1);
}

TEST_F(AlphaTest, QueryAnswersTheContoneKindsAndNoHalftone) {
  AlphaBuffer b(0, 0, 4, 4);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  int32_t answer = 0;
  // Kind 1 is answered further down, so the refusal here is due to the null answer pointer.
  EXPECT_EQ(d->operations.DLQuery(d, 1, nullptr, nullptr), DL_BAD_ARGUMENT);
  for (int kind : {0, 2, 4, 5, 6, 11, 13, 17})
    EXPECT_EQ(d->operations.DLQuery(d, kind, &answer, nullptr), DL_BAD_ARGUMENT) << kind;
  for (int kind : {1, 3}) {
    answer = 0;
    EXPECT_EQ(d->operations.DLQuery(d, kind, &answer, nullptr), DL_OK);
    EXPECT_EQ(answer, 1);
  }
  // Starts as a non-null address, so the null checked below must have been written by the query.
  RMData* halftone = reinterpret_cast<RMData*>(&answer);
  EXPECT_EQ(d->operations.DLQuery(d, 12, &halftone, nullptr), DL_OK);
  EXPECT_EQ(halftone, nullptr);
  for (int kind : {9, 10}) {
    // Both copies start from the same format, so the two answers can be compared whole.
    DLColorFormat mine = DLFormatMake(4, 12, true, true, 3), contone = mine;
    EXPECT_EQ(d->operations.DLQuery(d, kind, &mine, nullptr), DLQueryFormatContone(d, kind, &contone));
    EXPECT_EQ(mine, contone);
  }
  DLQueryColorSpace q{};
  EXPECT_EQ(d->operations.DLQuery(d, 7, &q, nullptr), DLQueryFormatContone(d, 7, &q));
  CoreRefRelease(d);
}

TEST_F(AlphaTest, GetRasterHandsOutPlanesOfATopLevelRendererOnly) {
  AlphaBuffer b(3, 4, 5, 6, true);
  DLXRender* x = Make(b);
  DLDevice* d = &x->device;
  xr_test::ExpectGetRasterHandsOut(d, b);
  EXPECT_EQ(b.get()->planes[1].kind, DL_PLANE_SHAPE);
  DLRasterWith<3> out{};
  // A group's raster is never handed out.
  DLGroupParams params{};
  params.x0 = 4;
  params.y0 = 5;
  params.x1 = 6;
  params.y1 = 7;
  // The group box, 4 to 6 by 5 to 7, lies inside the parent's 3 to 7 by 4 to 9.
  params.isolated = 1;
  DLDevice* child = d->operations.DLBeginGroup(d, &params);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->type, DL_DEVICE_XALPHA);
  out.get()->planeCount = 1;
  EXPECT_EQ(child->operations.DLGetRaster(child, out.get()), DL_MISMATCH);
  // Ending the group returns the parent device, which is the one to go on drawing with.
  EXPECT_EQ(child->operations.DLEndGroup(child), d);
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
}

// With bits 0 the clip is a plain rectangle. Otherwise column px reads bit 31 - (px & 31), the top
// bit first and the same in all rows, so 0xF0F0F0F0 gives four columns on, four off.
DLClip* MakeClip(PMContext* memory, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bits = 0) {
  if (!bits) return rt::makeClip(memory, x, y, w, h);
  return rt::makeClip(memory, x, y, w, h, [bits](int px, int) { return int((bits >> (31 - (px & 31))) & 1); });
}

TEST_F(AlphaTest, ClipStackNarrowsTheBoxAndUnwindsAtDestroy) {
  AlphaBuffer b(0, 0, 64, 16);
  DLXRender* x = Make(b, nullptr, nullptr, 0, 0);
  DLDevice* d = &x->device;
  EXPECT_EQ(d->operations.DLPopClip(d), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->clipDepth, 0);
  DLClip* outer = MakeClip(memory.get(), 4, 2, 40, 10);
  DLClip* inner = MakeClip(memory.get(), 32, 0, 64, 6, 0xF0F0F0F0u);
  // Pushing hands a reference to the stack; this extra one lets the test read outer's count after
  // the renderer is destroyed.
  CoreRefAddRef(outer);
  ASSERT_EQ(d->operations.DLPushClip(d, outer), DL_OK);
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{4, 2, 43, 11}));
  ASSERT_EQ(d->operations.DLPushClip(d, inner), DL_OK);
  // The intersection of both boxes: x from max(4, 32) to min(43, 95), y from max(2, 0) to min(11,
  // 5).
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{32, 2, 43, 5}));
  EXPECT_EQ(x->alphaSpan.clip, inner);
  // The clip's bits reach the plane: columns 32-35 and 40-43 of rows 2-5.
  ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, 63, 15), DL_OK);
  for (int y = 0; y < 16; ++y)
    for (int c = 0; c < 64; ++c) {
      const bool in = y >= 2 && y <= 5 && c >= 32 && c <= 43 && ((c - 32) & 7) < 4;
      ASSERT_EQ(b.Plane(0)[y * 64 + c], in ? 255 : 0) << c << "," << y;
    }
  // Refused with two clips in place, and the depth stays at 2, as the warning below shows. The
  // same push on a fresh renderer succeeds further down and counts as a level.
  EXPECT_EQ(d->operations.DLPushClip(d, nullptr), DL_BAD_ARGUMENT);
  {
    // The capture is scoped to the release, so its text holds what destruction alone reports.
    DiagCapture capture;
    CoreRefRelease(d);
    EXPECT_EQ(DiagCapture::Text(), "WARNING: DLXRenderAlphaDestroy called with 2 entries on the clip stack\n");
  }
  EXPECT_EQ(outer->base.refCount, 1);
  CoreRefRelease(outer);
  EXPECT_EQ(memory.Blocks(), 0u);
  // A level pushed without a clip unwinds as well.
  AlphaBuffer c(0, 0, 8, 8);
  x = Make(c);
  d = &x->device;
  ASSERT_EQ(d->operations.DLPushClip(d, nullptr), DL_OK);
  {
    DiagCapture capture;
    CoreRefRelease(d);
    EXPECT_EQ(DiagCapture::Text(), "WARNING: DLXRenderAlphaDestroy called with 1 entries on the clip stack\n");
  }
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(AlphaTest, OwnedPlanesAreFreedWithTheRenderer) {
  DLRaster* r = DLCreateAlphaRaster(9, 7, memory.get());
  ASSERT_NE(r, nullptr);
  // The last argument passes ownership of the plane, so the single release below has to free both
  // the renderer and the plane for the block count to reach 0.
  DLDevice* d = DLXRenderCreate(&state, r, nullptr, nullptr, nullptr, 0, 1);
  ASSERT_NE(d, nullptr);
  CoreFree(r);  // the descriptor was copied; the plane is the renderer's now
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
}

}  // namespace
