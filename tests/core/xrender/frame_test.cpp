// The transparency renderers' frame: construction over contone buffers,
// destruction, the clip stack, the state operations, the query and the
// raster hand-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/page/dlhelp.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "platform/diag.h"
#include "tests/core/render/render_fixture.h"
#include "tests/core/xrender/xr_memory.h"

namespace {

using xr_test::Memory;

// Common signature of the member constructors, so that a table or a default argument can carry
// one. The arguments run state, raster, blending space, parent, backdrop raster, knockout,
// owns-the-planes, memory.
typedef DLDevice* (*Constructor)(PDIState*, DLRaster*, DLColorSpace*, DLDevice*, DLRaster*, int32_t, int32_t,
                                 PMContext*);

// Starts with the one reference that a test hands to the renderer it makes. The space itself lives
// in the test, so its count can still be read after it has dropped to 0.
DLColorSpace MakeSpace(int components, int bits, bool additive) {
  DLColorSpace s{};
  s.header.refCount = 1;
  // The second argument is the size of a whole pixel: three components of 8 bits give 24, four
  // give 32.
  s.format = DLFormatMake(bits, bits * components, additive, true, components);
  s.type = components == 1 ? 2 : 4;
  return s;
}

// A contone buffer of the test's own: colour, alpha and optionally shape
// planes.
struct Buffer : xr_test::TestPlanes {
  // The additive flag of the raster's format follows from the plane kind: 1, 11, 13, 24 and 25
  // make it subtractive, other kinds additive. MembersTakeTheirOwnFormatsAndKinds relies on this.
  Buffer(int components, DLPlaneKind colourKind, int32_t x, int32_t y, int32_t w, int32_t h, bool shape = false,
         int bits = 8)
      : TestPlanes(x, y, w, h,
                   DLFormatMake(bits, bits * components,
                                colourKind != 1 && colourKind != 11 && colourKind != 13 && colourKind != 24 &&
                                    colourKind != 25,
                                true, components)) {
    // Plane 0 is colour, 1 alpha and 2 shape, an order the tests index by. Rows are packed: 5
    // pixels of 4 components at 8 bits take 20 bytes. The fill values are nonzero and differ, so a
    // cleared plane can be told from an untouched one.
    Add(colourKind, w * components * (bits / 8), h, 0x11);
    Add(DL_PLANE_ALPHA, w, h, 0x22);
    if (shape) Add(DL_PLANE_SHAPE, w, h, 0x33);
  }
};

// Carries an allocator that counts its blocks and one space for each component count. The test
// planes are not allocated from it, so Blocks() returning to 0 means that the renderers and clips
// have gone.
struct Frame : ::testing::Test {
  Memory memory;
  PDIState state{};
  DLColorSpace rgb = MakeSpace(3, 8, true), grey = MakeSpace(1, 8, true), cmyk = MakeSpace(4, 8, false);
  void SetUp() override { state.memory = memory.get(); }
  // A successful call takes over one reference on `space`, so a test that needs the space again
  // calls CoreRefAddRef first. With `owns` at 0 the planes stay the Buffer's. A refused
  // construction comes back as null.
  DLXRender* Make(Buffer& b, DLColorSpace& space, Constructor make = DLXRender3c8Create, DLDevice* parent = nullptr,
                  DLRaster* backdrop = nullptr, int32_t knockout = 0, int32_t owns = 0) {
    return DLXRenderOf(make(&state, b.get(), &space, parent, backdrop, knockout, owns, memory.get()));
  }
};

TEST_F(Frame, MembersTakeTheirOwnFormatsAndKinds) {
  struct Case {
    Constructor make;
    int components;
    DLPlaneKind kind;
    DLDeviceType type;
    int subtractive;
  } cases[] = {
      {DLXRender1c8Create, 1, 0, 37, 0},  {DLXRender1c8Create, 1, 22, 37, 0}, {DLXRender1c8Create, 1, 26, 37, 0},
      {DLXRender1c8Create, 1, 1, 37, 1},  {DLXRender3c8Create, 3, 9, 38, 0},  {DLXRender3c8Create, 3, 23, 38, 0},
      {DLXRender3c8Create, 3, 27, 38, 0}, {DLXRender3c8Create, 3, 28, 38, 0}, {DLXRender3c8Create, 3, 11, 38, 1},
      {DLXRender3c8Create, 3, 24, 38, 1}, {DLXRender4c8Create, 4, 12, 39, 0}, {DLXRender4c8Create, 4, 13, 39, 1},
      {DLXRender4c8Create, 4, 25, 39, 1},
  };
  // Several plane kinds lead to the same device type; what varies with the kind is whether the
  // renderer counts as subtractive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The space is additive even for the subtractive cases, so the expected `subtractive` values
    // cannot have been taken from it.
    DLColorSpace space = MakeSpace(c.components, 8, true);
    Buffer b(c.components, c.kind, 0, 0, 5, 3);
    DLXRender* x = Make(b, space, c.make);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->device.type, c.type);
    EXPECT_EQ(x->subtractive, c.subtractive);
    EXPECT_EQ(x->device.colorFormat, b.get()->colorFormat);
    EXPECT_EQ(x->groupSpace, &space);
    CoreRefRelease(&x->device);
    EXPECT_EQ(space.header.refCount, 0);  // the reference handed over was kept and dropped
  }
  EXPECT_EQ(memory.Blocks(), 0u);
}

// Each entry spoils one condition of an otherwise usable call. A refusal has to return null and
// leave the reference count of the space as it was.
TEST_F(Frame, BadBuffersAreRefusedAndLeaveTheSpaceToTheCaller) {
  Buffer other(3, DL_PLANE_RGB, 0, 0, 8, 8);
  DLXRender* parent = Make(other, rgb);
  ASSERT_NE(parent, nullptr);
  // The parent has taken the first reference; this second one is what the refused calls must not
  // consume. The count therefore has to read 2 after every attempt.
  CoreRefAddRef(&rgb);
  Buffer twoComponents(2, DL_PLANE_RGB, 0, 0, 4, 4);
  Buffer sixteen(3, DL_PLANE_RGB16, 0, 0, 4, 4, false, 16);
  Buffer noAlpha(3, DL_PLANE_RGB, 0, 0, 4, 4);
  // The plane and its data are still there; only the kind no longer says alpha.
  noAlpha.get()->planes[1].kind = 30;
  Buffer noColour(3, DL_PLANE_RGB, 0, 0, 4, 4);
  noColour.get()->planes[0].kind = DL_PLANE_CMYK;
  Buffer noColourData(3, DL_PLANE_RGB, 0, 0, 4, 4);
  noColourData.get()->planes[0].data = nullptr;
  Buffer gap(3, DL_PLANE_RGB, 0, 0, 4, 4);
  // Four pixels of three bytes need 12 bytes, so 16 leaves 4 unused bytes at the end of each row.
  gap.get()->planes[0].rowBytes = 16;
  // Covers 2 to 5 both ways, inside the 8 by 8 backdrop, so its two entries can fail only for the
  // missing parent or the differing format.
  Buffer good(3, DL_PLANE_RGB, 2, 2, 4, 4);
  Buffer greyBackdrop(1, 0, 0, 0, 8, 8);
  // Covers 6 to 9 both ways while the backdrop ends at 7, so the boxes overlap but the group is
  // not contained.
  Buffer outsideBackdrop(3, DL_PLANE_RGB, 6, 6, 4, 4);
  const xr_test::Refusal tries[] = {
      {"no raster", nullptr, nullptr, nullptr},
      {"two components", twoComponents.get(), nullptr, nullptr},
      {"sixteen bits", sixteen.get(), nullptr, nullptr},
      {"no alpha plane", noAlpha.get(), nullptr, nullptr},
      {"no colour plane of the member", noColour.get(), nullptr, nullptr},
      {"colour plane without buffer", noColourData.get(), nullptr, nullptr},
      {"rows with a gap", gap.get(), nullptr, nullptr},
      {"backdrop without parent", good.get(), nullptr, other.get()},
      {"backdrop of another format", good.get(), &parent->device, greyBackdrop.get()},
      {"box outside the backdrop", outsideBackdrop.get(), &parent->device, other.get()},
  };
  for (const xr_test::Refusal& t : tries) {
    SCOPED_TRACE(t.what);
    // Called directly because one entry has no raster at all. The owns argument is 1 although the
    // planes are the test's own storage, so a refusal must not free them either.
    EXPECT_EQ(DLXRender3c8Create(&state, t.raster, &rgb, t.parent, t.backdrop, 0, 1, memory.get()), nullptr);
    EXPECT_EQ(rgb.header.refCount, 2);
  }
  // No memory: nothing is kept either.
  memory.FailAfter(0);
  EXPECT_EQ(Make(good, rgb), nullptr);
  memory.FailAfter(-1);
  EXPECT_EQ(rgb.header.refCount, 2);
  // The alpha plane still has its fill value, so the allocation has to succeed before the
  // constructor may clear any plane.
  EXPECT_EQ(good.Plane(1)[0], 0x22);  // nothing touched
  CoreRefRelease(&parent->device);
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(Frame, NewRenderersStartClearOnTheirRow) {
  for (int knockout : {0, 1}) {
    Buffer b(3, DL_PLANE_RGB, 10, 20, 6, 4, true);
    // The renderer made in each round drops one reference when it is released; this keeps the
    // fixture's own alive for the next round.
    CoreRefAddRef(&rgb);
    DLXRender* x = Make(b, rgb, DLXRender3c8Create, nullptr, nullptr, knockout);
    ASSERT_NE(x, nullptr);
    // All three planes were filled with nonzero bytes by Buffer, so zeros here are the
    // constructor's work.
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < b.storage[p].size(); ++i) ASSERT_EQ(b.storage[p][i], 0) << p << " " << i;
    // The table has rows of 20 entries. Having no backdrop skips two rows and knockout skips one
    // more, so this group starts at entry 40 without knockout and at 60 with it.
    EXPECT_EQ(x->compositeRow, &DLXRender3c8CompositeTable().entries[(2 + knockout) * 20]);
    EXPECT_EQ(DLXRenderRaster(x)->planeCount, 3);
    EXPECT_EQ(DLXRenderShape(x), b.Plane(2));
    EXPECT_EQ(x->alphaSpan.trackShape, 1);
    // The box holds inclusive edges: x runs from 10 to 10 + 6 - 1 = 15 and y from 20 to 20 + 4 - 1
    // = 23.
    EXPECT_EQ(x->box[0], 10);
    EXPECT_EQ(x->box[1], 20);
    EXPECT_EQ(x->box[2], 15);
    EXPECT_EQ(x->box[3], 23);
    EXPECT_EQ(x->sameSpace, 1);
    EXPECT_EQ(x->sourceFormat, rgb.format);
    EXPECT_EQ(x->sourceSeek, DLXRenderConstantSource);
    EXPECT_EQ(x->sourceRow, DLXRenderConstantRow);
    // The image record is a member of the renderer, so it has a standing reference and no destroy
    // function of its own.
    EXPECT_EQ(x->image.base.refCount, 1);
    EXPECT_EQ(x->image.base.destroy, nullptr);
    EXPECT_EQ(x->device.rop, 0xB8);
    EXPECT_EQ(x->device.operations.DLFillRect, DLXRenderFillRect);
    EXPECT_EQ(x->device.operations.DLEndGroup, DLXRender3c8EndGroup);
    CoreRefRelease(&x->device);
  }
  // Without a shape plane and knockout no shape is tracked.
  Buffer b(1, 0, 0, 0, 3, 3);
  DLXRender* x = Make(b, grey, DLXRender1c8Create);
  EXPECT_EQ(DLXRenderRaster(x)->planeCount, 2);
  EXPECT_EQ(DLXRenderShape(x), nullptr);
  EXPECT_EQ(x->alphaSpan.trackShape, 0);
  CoreRefRelease(&x->device);
}

TEST_F(Frame, AGroupWithABackdropStartsWithTheBackdropColour) {
  Buffer parentBuffer(4, DL_PLANE_CMYK, 100, 50, 10, 8);
  CoreRefAddRef(&cmyk);
  DLXRender* parent = Make(parentBuffer, cmyk, DLXRender4c8Create);
  ASSERT_NE(parent, nullptr);
  // Filled after the parent is made, because construction clears the planes. Steps of 7 make
  // neighbouring bytes and successive rows differ, so a copy from the wrong offset shows.
  for (size_t i = 0; i < parentBuffer.storage[0].size(); ++i) parentBuffer.storage[0][i] = uint8_t(i * 7);
  // A nonzero parent alpha, so that the zeros expected in the child's alpha below show that only
  // colour is copied.
  std::memset(parentBuffer.Plane(1), 99, 80);
  for (int knockout : {0, 1}) {
    // Lies 3 columns and 2 rows into the parent's box, whose corner is at 100, 50.
    Buffer b(4, DL_PLANE_CMYK, 103, 52, 5, 4);
    CoreRefAddRef(&cmyk);
    DLXRender* x = Make(b, cmyk, DLXRender4c8Create, &parent->device, parentBuffer.get(), knockout);
    ASSERT_NE(x, nullptr);
    // With a backdrop the first two rows of the table are used: entry 0 without knockout, entry 20
    // with it.
    EXPECT_EQ(x->compositeRow, &DLXRender4c8CompositeTable().entries[knockout * 20]);
    EXPECT_EQ(x->backdropWidth, 10);
    // The backdrop pointers address the child's first pixel inside the parent's planes: pixel 2 *
    // 10 + 3 = 23, which is byte 92 in colour and byte 23 in alpha.
    EXPECT_EQ(x->backdropColor, parentBuffer.Plane(0) + (2 * 10 + 3) * 4);
    EXPECT_EQ(x->backdropAlpha, parentBuffer.Plane(1) + 2 * 10 + 3);
    for (int y = 0; y < 4; ++y)
      for (int i = 0; i < 5 * 4; ++i)
        ASSERT_EQ(b.Plane(0)[y * 20 + i], parentBuffer.Plane(0)[(y + 2) * 40 + 3 * 4 + i]) << y << " " << i;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(b.Plane(1)[i], 0);
    CoreRefRelease(&x->device);
  }
  CoreRefRelease(&parent->device);
  // Both children and the parent have given back their references; the one left is the fixture's.
  EXPECT_EQ(cmyk.header.refCount, 1);
}

// A clip as the graphics layer makes them; with bits, inside where bit
// (x mod 32) of `bits` (most significant first) is set.
DLClip* MakeClip(PMContext* memory, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bits = 0) {
  // Zero stands for a plain rectangle without a mask, so a mask with no bit set cannot be asked
  // for. Otherwise the pattern depends on the column alone: 0xF0F0F0F0 lets in four columns, then
  // leaves out four.
  if (!bits) return rt::makeClip(memory, x, y, w, h);
  return rt::makeClip(memory, x, y, w, h, [bits](int px, int) { return int((bits >> (31 - (px & 31))) & 1); });
}


TEST_F(Frame, ClipStackNarrowsTheBoxAndUnwindsAtDestroy) {
  Buffer b(3, DL_PLANE_RGB, 0, 0, 64, 16);
  DLXRender* x = Make(b, rgb);
  DLDevice* d = &x->device;
  // Popping an empty stack is refused and must not take the depth below zero.
  EXPECT_EQ(d->operations.DLPopClip(d), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->clipDepth, 0);
  DLClip* outer = MakeClip(memory.get(), 4, 2, 40, 10);
  DLClip* inner = MakeClip(memory.get(), 32, 0, 64, 6, 0xF0F0F0F0u);
  CoreRefAddRef(outer);  // the test's own, to see the device's go
  ASSERT_EQ(d->operations.DLPushClip(d, outer), DL_OK);
  // The box is kept as inclusive edges: 4 + 40 - 1 = 43 and 2 + 10 - 1 = 11. A clip without bits
  // is expressed by the box alone, so the span generator gets no clip.
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{4, 2, 43, 11}));
  EXPECT_EQ(x->alphaSpan.clip, nullptr);
  ASSERT_EQ(d->operations.DLPushClip(d, inner), DL_OK);
  // The intersection of 4..43 by 2..11 with 32..95 by 0..5. The left and bottom edges come from
  // the inner clip, the top and right ones from the outer.
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{32, 2, 43, 5}));
  EXPECT_EQ(x->alphaSpan.clip, inner);
  EXPECT_EQ(d->clipTop, inner);
  EXPECT_EQ(x->clipDepth, 2);
  // A null clip cannot be intersected with the current one.
  EXPECT_EQ(d->operations.DLPushClip(d, nullptr), DL_BAD_ARGUMENT);
  EXPECT_EQ(x->clipDepth, 2);
  // Destroyed with two clips pushed: the warning, and both clips let go.
  {
    xr_test::DiagCapture capture;
    // The capture must be in place before the release, since the warning is written while the
    // renderer is destroyed.
    CoreRefRelease(d);
    EXPECT_EQ(xr_test::DiagCapture::Text(), "WARNING: DLXRender3c8Destroy called with 2 entries on the clip stack\n");
  }
  // Pushing took over the caller's reference and destruction dropped it, so only the test's extra
  // one remains. The inner clip had no other holder and is covered by the block count.
  EXPECT_EQ(outer->base.refCount, 1);
  CoreRefRelease(outer);
  EXPECT_EQ(memory.Blocks(), 0u);
  // The sisters' wording.
  Buffer g(1, 0, 0, 0, 8, 8);
  x = Make(g, grey, DLXRender1c8Create);
  // The new clip's only reference passes to the renderer, so the test has nothing to release
  // itself.
  x->device.operations.DLPushClip(&x->device, MakeClip(memory.get(), 0, 0, 4, 4));
  {
    xr_test::DiagCapture capture;
    CoreRefRelease(&x->device);
    EXPECT_EQ(xr_test::DiagCapture::Text(), "WARNING: DLXRender1c8Destroy called with 1 entries on the clip stack\n");
  }
}

TEST_F(Frame, PoppingRestoresTheBoxAndTheSpanClip) {
  Buffer b(3, DL_PLANE_RGB, 0, 0, 64, 16);
  DLXRender* x = Make(b, rgb);
  DLDevice* d = &x->device;
  // A level without a clip: the raster's box, and it comes off again.
  ASSERT_EQ(d->operations.DLPushClip(d, nullptr), DL_OK);
  EXPECT_EQ(x->clipDepth, 1);
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{0, 0, 63, 15}));
  // A clip may go on top of a level without one; the reverse, a null clip over a real one, is
  // refused in ClipStackNarrowsTheBoxAndUnwindsAtDestroy.
  ASSERT_EQ(d->operations.DLPushClip(d, MakeClip(memory.get(), 0, 0, 40, 8, 0xFFFF0000u)), DL_OK);
  EXPECT_NE(x->alphaSpan.clip, nullptr);
  ASSERT_EQ(d->operations.DLPopClip(d), DL_OK);
  EXPECT_EQ(x->alphaSpan.clip, nullptr);
  EXPECT_EQ(x->clipDepth, 1);
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{0, 0, 63, 15}));
  ASSERT_EQ(d->operations.DLPopClip(d), DL_OK);
  EXPECT_EQ(x->clipDepth, 0);
  EXPECT_EQ(d->operations.DLPopClip(d), DL_BAD_ARGUMENT);
  // Two clips: popping the upper one returns to the lower one's box and bits.
  DLClip* lower = MakeClip(memory.get(), 0, 0, 64, 16, 0x0000FFFFu);
  ASSERT_EQ(d->operations.DLPushClip(d, lower), DL_OK);
  // A plain rectangle above a clip with bits: popping it has to bring back both the wider box and
  // the lower clip in the span generator, not just clear the latter.
  ASSERT_EQ(d->operations.DLPushClip(d, MakeClip(memory.get(), 8, 4, 8, 4)), DL_OK);
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{8, 4, 15, 7}));
  ASSERT_EQ(d->operations.DLPopClip(d), DL_OK);
  EXPECT_EQ(d->clipTop, lower);
  EXPECT_EQ(x->alphaSpan.clip, lower);
  EXPECT_EQ(std::vector<int>(x->box, x->box + 4), (std::vector<int>{0, 0, 63, 15}));
  // A level pushed without a clip under the destroy still unwinds.
  ASSERT_EQ(d->operations.DLPopClip(d), DL_OK);
  ASSERT_EQ(d->operations.DLPushClip(d, nullptr), DL_OK);
  {
    // Keeps the expected warning out of the test's output; here only the block count afterwards
    // matters.
    xr_test::DiagCapture capture;
    CoreRefRelease(d);
  }
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(Frame, GetRasterHandsOutTheWantedPlanesOfATopLevelBuffer) {
  Buffer b(3, DL_PLANE_RGB, 3, 4, 5, 6);
  DLXRender* x = Make(b, rgb);
  DLDevice* d = &x->device;
  xr_test::ExpectGetRasterHandsOut(d, b);
  DLRasterWith<3> out{};
  // A child's buffer is never handed out.
  Buffer c(3, DL_PLANE_RGB, 4, 5, 2, 2);
  CoreRefAddRef(&rgb);
  // Has a parent but no backdrop, so the refusal below rests on the parent alone.
  DLXRender* child = Make(c, rgb, DLXRender3c8Create, d, nullptr);
  out.get()->planeCount = 1;
  EXPECT_EQ(child->device.operations.DLGetRaster(&child->device, out.get()), DL_MISMATCH);
  CoreRefRelease(&child->device);
  CoreRefRelease(d);
}

TEST_F(Frame, QueryAnswersTheContoneKinds) {
  Buffer b(3, DL_PLANE_RGB, 0, 0, 4, 4);
  DLXRender* x = Make(b, rgb);
  DLDevice* d = &x->device;
  int32_t answer = 0;
  // Kind 1 is answered below; here it fails for the missing place to put the answer. Kind 2 is
  // refused even with one.
  EXPECT_EQ(d->operations.DLQuery(d, 1, nullptr, nullptr), DL_BAD_ARGUMENT);
  EXPECT_EQ(d->operations.DLQuery(d, 2, &answer, nullptr), DL_BAD_ARGUMENT);
  for (int kind : {1, 3}) {
    answer = 0;
    EXPECT_EQ(d->operations.DLQuery(d, kind, &answer, nullptr), DL_OK);
    EXPECT_EQ(answer, 1);
  }
  // A non-null starting value, never followed, so that the null answer is seen to be written and
  // not just left over.
  RMData* halftone = reinterpret_cast<RMData*>(&answer);
  EXPECT_EQ(d->operations.DLQuery(d, 12, &halftone, nullptr), DL_OK);
  EXPECT_EQ(halftone, nullptr);
  // Starts at 4 bits a component, so reading 8 afterwards shows that the query replaced it with
  // the renderer's format.
  DLColorFormat format = DLFormatMake(4, 12, true, true, 3);
  EXPECT_EQ(d->operations.DLQuery(d, 9, &format, nullptr), DL_OK);
  EXPECT_EQ(DLFormatBitsPerComponent(format), 8);
  EXPECT_EQ(DLFormatComponents(format), 3);
  EXPECT_TRUE(DLFormatIsAdditive(format));
  // `format` still holds the real format from the query before, so DL_FORMAT_NONE must have been
  // written by this one.
  EXPECT_EQ(d->operations.DLQuery(d, 10, &format, nullptr), DL_OK);
  EXPECT_EQ(format, DL_FORMAT_NONE);
  CoreRefRelease(d);
}

// Calls the operations through the device's table and then reads the renderer's fields. The later
// steps depend on the state left by the earlier ones, such as the composite row and the source
// space.
TEST_F(Frame, StateOperationsReachTheSpanGeneratorAndKeepTheirReferences) {
  Buffer b(3, DL_PLANE_RGB, 0, 0, 4, 4, true);
  DLXRender* x = Make(b, rgb);
  DLDevice* d = &x->device;
  DLDeviceSlots& s = d->operations;
  // The cast takes 0x1FF to 0xFF before the call, so full opacity is what is passed.
  EXPECT_EQ(s.DLSetAlpha(d, uint8_t(0x1FF)), DL_OK);
  EXPECT_EQ(x->alphaSpan.opacity, 255);
  EXPECT_EQ(s.DLSetAlpha(d, 90), DL_OK);
  EXPECT_EQ(x->alphaSpan.alpha, 90);
  EXPECT_EQ(s.DLSetKnockout(d, 1), DL_OK);
  EXPECT_EQ(x->alphaSpan.knockout, 1);
  // 2 turns knockout off again, so the argument is not taken as a plain nonzero test.
  EXPECT_EQ(s.DLSetKnockout(d, 2), DL_OK);
  EXPECT_EQ(x->alphaSpan.knockout, 0);
  EXPECT_EQ(x->compositeRow, &DLXRender3c8CompositeTable().entries[40]);  // object knockout keeps the row
  EXPECT_EQ(s.DLSetPatternOrigin(d, -3, 7), DL_OK);
  EXPECT_EQ(x->alphaSpan.originX, -3);
  EXPECT_EQ(x->alphaSpan.originY, 7);
  EXPECT_EQ(s.DLSetObjectType(d, 5, 1), DL_OK);
  EXPECT_EQ(x->objectType, 5);
  EXPECT_EQ(s.DLSetROP(d, 0x66), DL_OK);
  EXPECT_EQ(s.DLSetPaintMode(d, 3), DL_OK);
  EXPECT_EQ(s.DLReclaim(d, 0), DL_NOTHING_RECLAIMED);
  EXPECT_EQ(s.DLChecksum(d), 0u);
  EXPECT_EQ(s.DLQueryStats(d, 0), 0);
  EXPECT_EQ(s.DLReserved(d), DL_UNSUPPORTED);
  EXPECT_EQ(s.DLSetParams(d, 1, 2, 3), DL_UNSUPPORTED);
  // A blend mode moves to the blending half of the row; Normal back.
  EXPECT_EQ(s.DLSetBlendMode(d, 5), DL_OK);
  EXPECT_EQ(x->blendFn, DLXRender3c8BlendDifference);
  // The group has no backdrop and no knockout, so its row starts at 40; the blending half begins
  // 10 entries further on, at 50.
  EXPECT_EQ(x->compositeRow, &DLXRender3c8CompositeTable().entries[50]);
  EXPECT_EQ(s.DLSetBlendMode(d, 0), DL_OK);
  EXPECT_EQ(x->blendFn, nullptr);
  EXPECT_EQ(x->compositeRow, &DLXRender3c8CompositeTable().entries[40]);
  // Screens are dropped at once.
  DLColorSpace screenA = MakeSpace(1, 8, true), screenB = MakeSpace(1, 8, true);
  // Colour spaces stand in for screens, because this test needs nothing of them but the reference
  // count at their front. The null in the middle has to be skipped.
  DLScreen* screens[3] = {reinterpret_cast<DLScreen*>(&screenA), nullptr, reinterpret_cast<DLScreen*>(&screenB)};
  EXPECT_EQ(s.DLSetScreens(d, 3, screens), DL_OK);
  EXPECT_EQ(screenA.header.refCount, 0);
  EXPECT_EQ(screenB.header.refCount, 0);
  // The halftone is kept, the one before it released; the query shows it.
  DLColorSpace h1 = MakeSpace(1, 8, true), h2 = MakeSpace(1, 8, true);
  EXPECT_EQ(s.DLSetHalftone(d, reinterpret_cast<RMData*>(&h1)), DL_OK);
  EXPECT_EQ(s.DLSetHalftone(d, reinterpret_cast<RMData*>(&h2)), DL_OK);
  EXPECT_EQ(h1.header.refCount, 0);
  RMData* asked = nullptr;
  EXPECT_EQ(s.DLQuery(d, 12, &asked, nullptr), DL_OK);
  EXPECT_EQ(asked, reinterpret_cast<RMData*>(&h2));
  // Source spaces: another space needs conversion; none keeps that verdict
  // but goes back to the group's format.
  DLColorSpace cmy = MakeSpace(3, 8, false);
  EXPECT_EQ(s.DLSetColorSpace(d, &cmy), DL_OK);
  EXPECT_EQ(x->sameSpace, 0);
  EXPECT_EQ(DLXRenderSourceSpace(x), &cmy);
  EXPECT_EQ(x->sourceFormat, cmy.format);
  EXPECT_EQ(s.DLSetColorSpace(d, nullptr), DL_OK);
  EXPECT_EQ(cmy.header.refCount, 0);
  EXPECT_EQ(x->sameSpace, 0);
  EXPECT_EQ(DLXRenderSourceSpace(x), nullptr);
  EXPECT_EQ(x->sourceFormat, rgb.format);
  // A separate object with the same description as the group's space: it counts as the same space,
  // so the comparison is not one of addresses.
  DLColorSpace rgb2 = MakeSpace(3, 8, true);
  EXPECT_EQ(s.DLSetColorSpace(d, &rgb2), DL_OK);
  EXPECT_EQ(x->sameSpace, 1);
  // Destruction has to drop three kept references: the halftone, the current source space and the
  // group's space.
  CoreRefRelease(d);
  EXPECT_EQ(h2.header.refCount, 0);
  EXPECT_EQ(rgb2.header.refCount, 0);
  EXPECT_EQ(rgb.header.refCount, 0);
}

// Builds the raster and its planes from the counting allocator, so that what the renderer frees
// can be read off the block count.
TEST_F(Frame, DestroyFreesOwnedPlanesOnly) {
  auto* raster = static_cast<DLRaster*>(PMAlloc(memory.get(), DLRasterBytes(2), PM_CLASS_DISPLAY, PM_HERE));
  // PMAlloc is not relied on for zeroed memory; the fields not set below, such as the origin, have
  // to be zero.
  std::memset(static_cast<void*>(raster), 0, DLRasterBytes(2));
  raster->width = 7;
  raster->height = 3;
  raster->colorFormat = rgb.format;
  raster->planeCount = 2;
  const DLPlaneKind kinds[2] = {DL_PLANE_RGB, DL_PLANE_ALPHA};
  for (int i = 0; i < 2; ++i) {
    DLRasterPlane& p = raster->planes[i];
    p.kind = kinds[i];
    // Colour rows take 7 * 3 = 21 bytes and alpha rows 7, without gaps, as the constructor
    // demands.
    p.rowBytes = 7 * (i ? 1 : 3);
    p.size = p.rowBytes * 3;
    p.data = PMAlloc(memory.get(), size_t(p.size), PM_CLASS_DISPLAY, PM_HERE);
  }
  const size_t before = memory.Blocks();
  DLDevice* d = DLXRender3c8Create(&state, raster, &rgb, nullptr, nullptr, 0, 1, memory.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(memory.Blocks(), before + 1);  // one block: record and rows
  CoreRefRelease(d);
  // Of the three blocks counted before, the two planes are gone along with the renderer's own. The
  // raster record is left and remains the caller's to free.
  EXPECT_EQ(memory.Blocks(), before - 2);
  CoreFree(raster);
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST_F(Frame, FactoryPicksTheMemberByTheBlendingSpace) {
  struct Case {
    int components, bits;
    DLPlaneKind kind;
    DLDeviceType type;  // 0: refused
  } cases[] = {
      {1, 8, DL_PLANE_K, 37},      {3, 8, DL_PLANE_RGB, 38},   {4, 8, DL_PLANE_CMYK, 39},
      {2, 8, DL_PLANE_RGB, 0},     {5, 8, DL_PLANE_CMYK, 0},   {1, 16, DL_PLANE_K, 0},
      {4, 16, DL_PLANE_CMYK, 0},   {3, 16, DL_PLANE_RGB16, 40}, {3, 4, DL_PLANE_RGB, 0},
  };
  // Component count and depth decide together: 16 bits are accepted for three components but
  // refused for one and four.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.components << "x" << c.bits);
    DLColorSpace space = MakeSpace(c.components, c.bits, true);
    // Buffer works in whole bytes, and 4 bits would give rows of length 0. The planes are
    // therefore made for 8 bits, and the next line gives the raster the depth under test.
    Buffer b(c.components, c.kind, 0, 0, 4, 2, false, c.bits < 8 ? 8 : c.bits);
    b.get()->colorFormat = space.format;
    // No allocator is passed, unlike with the member constructors; the state carries the one that
    // SetUp put there.
    DLDevice* d = DLXRenderCreate(&state, b.get(), &space, nullptr, nullptr, 0, 0);
    if (!c.type) {
      EXPECT_EQ(d, nullptr);
      // A refusal leaves the space's reference with the caller, as the member constructors do.
      EXPECT_EQ(space.header.refCount, 1);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, c.type);
    CoreRefRelease(d);
    EXPECT_EQ(space.header.refCount, 0);
  }
  // No space: the alpha-only member over the same raster's alpha plane.
  Buffer b(3, DL_PLANE_RGB, 0, 0, 4, 2);
  DLDevice* d = DLXRenderCreate(&state, b.get(), nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_XALPHA);
  // The same address as the buffer's alpha plane: the renderer works on it in place rather than on
  // a copy.
  EXPECT_EQ(DLXRenderRaster(DLXRenderOf(d))->planes[DLXA_ALPHA_PLANE].data, b.Plane(1));
  CoreRefRelease(d);
  EXPECT_EQ(memory.Blocks(), 0u);
}

}  // namespace
