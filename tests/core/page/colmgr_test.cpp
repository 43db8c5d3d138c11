// The display-list colour manager: known answers of the space object, the
// queries, depth changes and ramps, and the mended ramp edges.
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/state/pdistate.h"
#include "tests/core/dl/dl_fixture.h"

namespace {

// Fixture state is filled by hand: a memory context and context kind 6 are enough for the factory
// to make spaces. The tests release each space they are given before they end.
class ColMgrTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    state_ = PDIState{};
    state_.memory = &ctx_;
    state_.contextKind = 6;
  }
  // Gives a space with one reference, which the test must release, or null when the manager
  // refuses the type and code.
  DLColorSpace* Make(int32_t type, DLColorFormat f, int32_t code) {
    return DLColMgrCreateColorSpace(&state_, type, f, code, nullptr);
  }
  PDIState state_;
};

// Type decides what happens to a code: 44 becomes 1 for type 2 and 6 for type 4, while types 1 and
// 32 keep an accepted code as it is. 65534 is the last code shown to pass for type 1, as 65535 is
// refused.
TEST_F(ColMgrTest, CreateForcesAndRefusesCodes) {
  struct Case {
    int32_t type, code;
    bool made;
    int32_t want;
  } cases[] = {{2, 44, true, 1}, {4, 44, true, 6}, {1, 65535, false, 0}, {1, 65534, true, 65534},
               {8, -1, false, 0}, {32, 254, true, 254}, {16, 3, false, 0}};
  for (const Case& c : cases) {
    DLColorSpace* s = Make(c.type, 0x201C7, c.code);
    ASSERT_EQ(s != nullptr, c.made) << c.type << " " << c.code;
    if (!s) continue;
    EXPECT_EQ(s->code, c.want);
    EXPECT_EQ(s->header.refCount, 1);
    CoreRefRelease(s);
  }
  state_.contextKind = 1;  // only the XPS job's context makes them
  EXPECT_EQ(Make(1, 0x201C7, 3), nullptr);
}

// Output pointers may be null when the caller does not need the value, as the calls below do for
// the component count and for the wider flag. A null space gives status 16.
TEST_F(ColMgrTest, FormatInfoAndCompare) {
  DLColorSpace* rgb = Make(1, 0x221C7, 3);
  DLColorSpace* rgb16 = Make(1, 0x26BCF, 3);
  DLColorSpace* cmyk = Make(1, 0x301C7, 4);
  int32_t model = 0, comps = 0, bytes = 0;
  EXPECT_EQ(DLColMgrFormatInfo(nullptr, &model, nullptr, nullptr), 16);
  ASSERT_EQ(DLColMgrFormatInfo(cmyk, &model, &comps, &bytes), 0);
  EXPECT_EQ(model, 12);
  EXPECT_EQ(comps, 4);
  EXPECT_EQ(bytes, 1);
  ASSERT_EQ(DLColMgrFormatInfo(rgb16, &model, nullptr, &bytes), 0);
  EXPECT_EQ(model, 3);
  EXPECT_EQ(bytes, 2);
  int32_t same = -1, wider = -1;
  EXPECT_EQ(DLColMgrCompareSpaces(rgb, nullptr, &same, &wider), 16);
  // The wider flag is about the first space against the second, so swapping the arguments turns it
  // from 0 to 1, while a difference of depth alone leaves the spaces the same.
  ASSERT_EQ(DLColMgrCompareSpaces(rgb, rgb16, &same, &wider), 0);
  EXPECT_EQ(same, 1);  // same model and a channel-count code
  EXPECT_EQ(wider, 0);  // 3 bytes against 6
  ASSERT_EQ(DLColMgrCompareSpaces(rgb16, rgb, &same, &wider), 0);
  EXPECT_EQ(wider, 1);
  ASSERT_EQ(DLColMgrCompareSpaces(rgb, cmyk, &same, nullptr), 0);
  EXPECT_EQ(same, 0);
  for (DLColorSpace* s : {rgb, rgb16, cmyk}) CoreRefRelease(s);
}

// The slot starts with the pointer to a but no reference of its own. Since b describes the same
// space, the call leaves pointer and counts alone.
TEST_F(ColMgrTest, SetSpaceRefKeepsAnEqualObject) {
  DLColorSpace* a = Make(1, 0x201C7, 3);
  DLColorSpace* b = Make(1, 0x201C7, 3);
  DLColorSpace* c = Make(1, 0x301C7, 4);
  DLColorSpace* slot = a;
  DLColMgrSetSpaceRef(&slot, b);
  EXPECT_EQ(slot, a);
  EXPECT_EQ(a->header.refCount, 1);
  EXPECT_EQ(b->header.refCount, 1);
  // Replacing the space gives up the slot's reference to the old one, so the slot needs a count of
  // its own here. Without it the call would drop the test's reference and a would be gone before
  // the release at the end.
  CoreRefAddRef(a);
  DLColMgrSetSpaceRef(&slot, c);
  EXPECT_EQ(slot, c);
  EXPECT_EQ(a->header.refCount, 1);
  EXPECT_EQ(c->header.refCount, 2);
  DLColMgrSetSpaceRef(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(c->header.refCount, 1);
  for (DLColorSpace* s : {a, b, c}) CoreRefRelease(s);
}

TEST_F(ColMgrTest, DepthChangesAndRefusals) {
  DLColorSpace* s16 = Make(1, 0x26BCF, 3);
  DLColorSpace* s8 = Make(1, 0x221C7, 3);
  DLColorSpace* k4 = Make(1, 0x301C7, 3);  // same code, four components
  // The last value tells the rounding from a plain shift: 0x0100 >> 8 would be 1, but one is taken
  // off first and the result is 0.
  const uint16_t in16[3] = {0x8080, 0xFFFF, 0x0100};
  uint8_t out8[3] = {};
  ASSERT_EQ(DLColMgrConvertRun(&state_, s16, s8, nullptr, in16, out8, 1), 0);
  EXPECT_EQ(out8[0], 0x80);
  EXPECT_EQ(out8[1], 0xFF);
  EXPECT_EQ(out8[2], 0x00);  // (256 - 1) >> 8
  // Widening repeats the byte in both halves, which is a multiplication by 257: 0x12 gives 0x1212
  // and 0xFF reaches the full 0xFFFF.
  const uint8_t in8[3] = {0xFF, 0x00, 0x12};
  uint16_t back[3] = {};
  ASSERT_EQ(DLColMgrConvertRun(&state_, s8, s16, nullptr, in8, back, 1), 0);
  EXPECT_EQ(back[0], 0xFFFF);
  EXPECT_EQ(back[2], 0x1212);
  // Filled with 7 so that a refused conversion that still wrote to its output would show.
  uint8_t untouched[4] = {7, 7, 7, 7};
  EXPECT_EQ(DLColMgrConvertRun(&state_, s8, k4, nullptr, in8, untouched, 1), 18);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(DLColMgrConvertRun(&state_, s8, s16, nullptr, in8, back, 0), 18);
  EXPECT_EQ(DLColMgrConvertRun(&state_, nullptr, s16, nullptr, in8, back, 1), 13);
  for (DLColorSpace* s : {s16, s8, k4}) CoreRefRelease(s);
}

TEST_F(ColMgrTest, TransformRunStatuses) {
  DLColorSpace* src = Make(1, 0x221C7, 3);
  DLColorSpace* srcOther = Make(1, 0x221C7, 43);
  DLColorSpace* dev = Make(32, 0x301C7, 254);
  uint8_t in[3] = {}, out[4] = {};
  RMData data{};
  // The conversion starts with its ready flag at 0. Each step below mends one fault so that the
  // next check is reached: no conversion 16, not ready 17, no colour data 19, wrong kind of target
  // 20.
  DLColorConversion c{src, dev, 0, &data};
  EXPECT_EQ(DLColMgrTransformRun(1, in, out, nullptr), 16);
  EXPECT_EQ(DLColMgrTransformRun(1, in, out, &c), 17);
  c.ready = 1;
  c.colour = nullptr;
  EXPECT_EQ(DLColMgrTransformRun(1, in, out, &c), 19);
  c.colour = &data;
  c.target = srcOther;  // a source-role target
  EXPECT_EQ(DLColMgrTransformRun(1, in, out, &c), 20);
  c.target = dev;  // the colour data has no device instance
  EXPECT_EQ(DLColMgrTransformRun(1, in, out, &c), 19);
  for (DLColorSpace* s : {src, srcOther, dev}) CoreRefRelease(s);
}

TEST_F(ColMgrTest, SameSpaceRamps) {
  DLColorSpace* g8 = Make(1, 0x1C7, 1);
  DLColorSpace* g16 = Make(1, 0x3CF, 1);
  // 10.5 by 0.5: 10.5, 11.0, 11.5, 12.0 rounded.
  const int64_t start = 10 * 65536 + 32768, step = 32768;
  uint8_t out[4] = {};
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g8, g8, nullptr, &start, &step, 4, out), 0);
  // Halves round up: 10.5 gives 11 and 11.5 gives 12, while 11.0 and 12.0 stay. Rounding halves to
  // even would give 10 for the first pixel.
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{11, 11, 12, 12}));
  // Ends clamp: below 0 gives 0, above 255.0 gives 255.
  const int64_t low = -3 * 65536, up = 200 * 65536;
  uint8_t ends[3] = {};
  // The three values are -3, 197 and 397, so the middle one shows that clamping the first pixel
  // does not move the rest of the ramp.
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g8, g8, nullptr, &low, &up, 3, ends), 0);
  EXPECT_EQ(ends[0], 0);
  EXPECT_EQ(ends[1], 197);
  EXPECT_EQ(ends[2], 255);
  // Mends: no pixels is refused, one pixel is the first colour.
  EXPECT_EQ(DLColMgrConvertGradientRun(&state_, g8, g8, nullptr, &start, &step, 0, out), 18);
  // The second byte is a guard: a ramp of one pixel must leave it at 0xEE.
  uint8_t one[2] = {0, 0xEE};
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g8, g8, nullptr, &start, &step, 1, one), 0);
  EXPECT_EQ(one[0], 11);
  EXPECT_EQ(one[1], 0xEE);
  // A 16-bit ramp 0..65535 over 256 pixels: 257 i over the whole 16-bit
  // range, with no overflow on the way.
  const int64_t s0 = 0, d16 = 257 * 65536;
  std::vector<uint16_t> r16(256);
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g16, g16, nullptr, &s0, &d16, 256, r16.data()), 0);
  // One unit of slack is allowed here; the two ramps below must match exactly.
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(r16[i], 257 * i, 1) << i;
  // Running down from white: starts above 32767 x 65536 neither wrap nor
  // clamp early.
  const int64_t top = int64_t(65535) * 65536, down = -257 * 65536;
  // The start, 65535 x 65536, does not fit a signed 32-bit number. Pixel 255 ends at 65535 - 257 x
  // 255 = 0, so the whole range is crossed.
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g16, g16, nullptr, &top, &down, 256, r16.data()), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r16[i], 65535 - 257 * i) << i;
  // 8-bit source into a 16-bit target: values times 257.
  const int64_t s8 = 0, d8 = 65536;
  ASSERT_EQ(DLColMgrConvertGradientRun(&state_, g8, g16, nullptr, &s8, &d8, 256, r16.data()), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r16[i], 257 * i) << i;
  CoreRefRelease(g8);
  CoreRefRelease(g16);
}

}  // namespace
