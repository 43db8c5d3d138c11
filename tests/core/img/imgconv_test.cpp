// The converter family: step case -> span loop, every member's fifteen loops
// against a plain reference loop, and the row driver table.
#include <algorithm>
#include <string>

#include "imgconv_fixture.h"

namespace {

// The five step classes of one axis, with the values that stand for them.
enum StepKind { kFixed, kSmallForward, kSmallBackward, kAnyForward, kAnyBackward };
// Indexed by StepKind, so the order must follow the enum. Forward and backward give 1 and 2 in x,
// 8 and 4 in y, and the "any" classes add 16 in x or 32 in y. No two pairs share a sum: x any
// forward with y small backward is 17 + 4 = 21, which kExpectedLoop[3][2] maps to loop 12.
constexpr int32_t kXContribution[] = {0, 1, 2, 17, 18};
constexpr int32_t kYContribution[] = {0, 8, 4, 40, 36};
// Expected loop by [x class][y class]: columns fixed, small fwd, small back, any fwd, any back.
constexpr int32_t kExpectedLoop[5][5] = {
    {2, 4, 3, 5, 5},       // x fixed
    {0, 9, 6, 10, 10},     // x small forward
    {1, 8, 7, 11, 11},     // x small backward
    {2, 13, 12, 14, 14},   // x any forward
    {2, 13, 12, 14, 14}};  // x any backward

// Gives the edge values of a class with one ordinary value between or beside them. The value of a
// pair is integer + fraction / 2^32 with an unsigned fraction, so {-1, 0xFFFFFFFF} is the step
// just below zero, not one near -2.
std::vector<IMGFix> StepsOf(StepKind k) {
  switch (k) {
    case kFixed: return {{0, 0}};
    // From the smallest positive step, 2^-32, to the largest one below 1.0.
    case kSmallForward: return {{0, 1}, {0, 0x80000000u}, {0, 0xFFFFFFFFu}};
    case kSmallBackward: return {{-1, 0}, {-1, 0x40000000u}, {-1, 0xFFFFFFFFu}};  // -1.0 is small backward
    case kAnyForward: return {{1, 0}, {1, 5}, {7, 0x80000000u}};                 // +1.0 is "any"
    // {-2, 0xFFFFFFFF} is -1 - 2^-32, the first value past -1.0 and so the nearest neighbour of
    // the small backward class.
    case kAnyBackward: return {{-2, 0}, {-2, 0xFFFFFFFFu}, {-9, 3}};
  }
  // Reached only with a value outside the enumeration.
  return {};
}

// Each axis has 1 + 3 + 3 + 3 + 3 = 13 steps, so a member goes through 169 step pairs. Only
// selectSpan is called here; no pixel is converted, which is why the image can do without real
// rows.
TEST(ImgConvSelect, StepCaseToLoopInEveryMember) {
  for (const ConvMember& m : kConvMembers) {
    for (int xk = 0; xk < 5; ++xk)
      for (int yk = 0; yk < 5; ++yk)
        for (IMGFix dx : StepsOf(StepKind(xk)))
          for (IMGFix dy : StepsOf(StepKind(yk))) {
            IMGImageDesc image{};
            image.width = 7;
            // The single row pointer is null because the test compares the address of the table,
            // never the row behind it.
            uint8_t* table[1] = {nullptr};
            image.rows = table;
            IMGRowState state{};
            state.image = &image;
            IMGSpan span{};
            // devX0 and devX1 are both inclusive: 64 to 95 is one word of 32 pixels.
            span.devX0 = 64;
            span.devX1 = 95;
            span.dxPerPixel = dx;
            span.dyPerPixel = dy;
            m.conv->selectSpan(&state, &span);
            const int32_t sum = kXContribution[xk] + kYContribution[yk];
            SCOPED_TRACE(std::string(m.conv->name) + " case " + std::to_string(sum));
            // The state stores direction and length separately; their sum is the case number that
            // IMGSpanLoopForCase takes.
            EXPECT_EQ(state.dirClass + state.stepClass, sum);
            EXPECT_EQ(IMGSpanLoopForCase(sum), kExpectedLoop[xk][yk]);
            const int32_t loop = kExpectedLoop[xk][yk];
            // A member that has no loops table is checked through loops88T and the matching state
            // field spanLoop88T, with the same loop index for both.
            if (m.conv->loops) EXPECT_EQ(state.spanLoop, m.conv->loops[loop]);
            else EXPECT_EQ(state.spanLoop88T, m.conv->loops88T[loop]);
            EXPECT_EQ(state.sourceRows, image.rows);
            EXPECT_EQ(state.spanX0, 64);
            EXPECT_EQ(state.spanX1, 95);
            EXPECT_EQ(state.sourceWidth, 7);
          }
  }
}

// A step of the motion a loop is specialised for.
IMGFix RandomStep(int motion, std::mt19937& rng, bool allowExactOne) {
  // Drawn before the switch, so motion 0 also uses up one random number although it ignores it.
  const uint32_t f = uint32_t(rng());
  switch (motion) {
    case 0: return {0, 0};
    // A zero fraction would turn this into a fixed step and select another loop, so it is replaced
    // by the smallest positive one.
    case 1: return {0, f ? f : 1u};
    // A quarter of the draws are forced to exactly -1.0, the closed end of the small backward
    // range, which a random fraction would hardly ever hit.
    case 2: return {-1, rng() % 4 == 0 ? 0u : f};
    default: {
      // An exact step of 1.0 is almost impossible to draw by chance, so callers that want it
      // covered ask for it here.
      if (allowExactOne && rng() % 3 == 0) return {1, 0};
      // i / 2 is 0 or 1, so forward steps lie from 1 up to just below 3 and backward steps from -3
      // up to just below -1. Neither range reaches into the small classes.
      const int32_t i = int32_t(rng() % 4);
      return rng() % 2 ? IMGFix{1 + i / 2, f} : IMGFix{-2 - i / 2, f};
    }
  }
}

// Motions (x, y) of loops 00..14: 0 fixed, 1 small forward, 2 small backward, 3 any.
constexpr int kMotion[15][2] = {{1, 0}, {2, 0}, {3, 0}, {0, 2}, {0, 1}, {0, 3}, {1, 2}, {2, 2},
                                {2, 1}, {1, 1}, {1, 3}, {2, 3}, {3, 2}, {3, 1}, {3, 3}};

// Whether every pixel of every row of the span maps inside the image.
bool AllInside(const ConvRig& rig) {
  // rx and ry hold the start of the current row, x and y walk along it. Fixed-point addition is
  // exact, so repeated adding gives the same positions as start + i * step.
  IMGFix rx = rig.span.srcX, ry = rig.span.srcY;
  for (int32_t k = 0; k < rig.DevRows(); ++k) {
    IMGFix x = rx, y = ry;
    for (int32_t i = 0; i < rig.Len(); ++i) {
      // Looking at the integer parts is enough because they are the floor of the position: -0.25
      // is stored as {-1, 0xC0000000} and counts as outside. Rows above firstRow count as outside
      // too.
      if (x.integer < 0 || x.integer >= rig.image.width || y.integer < rig.firstRow || y.integer >= rig.image.height)
        return false;
      x = IMGFixAdd(x, rig.span.dxPerPixel);
      y = IMGFixAdd(y, rig.span.dyPerPixel);
    }
    // The next row starts from this row's start, not from where the pixel walk ended.
    rx = IMGFixAdd(rx, rig.span.dxPerRow);
    ry = IMGFixAdd(ry, rig.span.dyPerRow);
  }
  return true;
}

// Reports with non-fatal failures, so a caller has to test HasFailure itself to stop. After a
// plane mismatch it returns at once, which leaves one message per case and skips mask and alpha.
void ExpectSame(const ConvRig& rig, const ConvExpect& e, const std::string& what) {
  for (size_t j = 0; j < e.planes.size(); ++j) {
    if (rig.planes[j] == e.planes[j]) continue;
    // The scan below has no bound of its own. It relies on both planes having the same size and on
    // the comparison above having found them unequal.
    size_t at = 0;
    while (rig.planes[j][at] == e.planes[j][at]) ++at;
    ADD_FAILURE() << what << ": plane " << j << " differs at byte " << at << " (got " << int(rig.planes[j][at])
                  << ", want " << int(e.planes[j][at]) << ")";
    return;
  }
  EXPECT_TRUE(rig.mask == e.mask) << what << ": mask";
  EXPECT_TRUE(rig.alpha == e.alpha) << what << ": alpha";
}

// One random span for member m and loop L; masked spans enter and leave the
// image, unmasked ones lie wholly inside it.
void RandomCase(ConvKind kind, int loop, std::mt19937& rng, bool wantMask, ConvRig& rig) {
  // Order matters here: the source fixes the sample count before the channel map is changed, and
  // the buffers are made last, when the span box and the final mask choice are known.
  rig.kind = kind;
  int32_t samples = 1, planeCount = 1;
  switch (kind) {
    // The sample ranges stay within what RowDriverTable accepts: up to 8 for IMG8C8PRenderRows and
    // IMG8C8IRenderRows, up to 5 for IMG8C1PRenderRows.
    case ConvKind::k8C8P: samples = 3 + int32_t(rng() % 6); break;
    case ConvKind::k8C1P: samples = 3 + int32_t(rng() % 3); break;
    case ConvKind::k8C8I: samples = 3 + int32_t(rng() % 6); break;
    case ConvKind::k88T: samples = 1 + int32_t(rng() % 8); break;
    default: break;
  }
  // Unmasked spans need room: 64 pixels at a step just below 3 travel less than 189 columns, which
  // fits in 200. Masked spans get small images so that they cross the edges often.
  const bool big = !wantMask;
  const int32_t width = big ? 200 : 1 + int32_t(rng() % (rng() % 4 == 0 ? 160 : 40));
  const int32_t height = big ? 200 : 1 + int32_t(rng() % 30);
  // At most height - 1, so at least one source row is left even when the height is 1.
  const int32_t first = int32_t(rng() % uint32_t(std::min(height, 4)));
  const bool withAlpha = kind == ConvKind::k88T && rng() % 2;
  rig.SetSource(width, height, first, samples, rng, withAlpha);
  if (kind == ConvKind::k8C8P || kind == ConvKind::k8C1P) {
    // Identity, a permutation, or two samples on one plane.
    planeCount = samples;
    const int how = int(rng() % 3);
    // With how == 0 the map stays as SetSource left it.
    if (how == 1) std::shuffle(rig.image.channelMap, rig.image.channelMap + samples, rng);
    // The last sample is sent to plane 0, which in an identity map belongs to the first sample as
    // well, so two samples compete for one plane.
    if (how == 2) rig.image.channelMap[samples - 1] = 0;
  }
  rig.state.bandX = int32_t(rng() % 101) - 50;
  rig.state.bandY = int32_t(rng() % 101) - 50;
  for (int32_t t = 0; t < IMG_MAX_TILES; ++t) {
    // About one tile in ten is empty, with width and height both zero.
    const bool empty = rng() % 10 == 0;
    rig.SetTile(t, empty ? 0 : 1 + int32_t(rng() % 70), empty ? 0 : 1 + int32_t(rng() % 9), rng);
  }
  // The tile widths are random, and 1 is the one common divisor that holds for any set of them.
  rig.state.tileWidthGcd = 1;
  // Spans are whole 32-pixel words long, although devX0 below may start at any pixel.
  const int32_t len = 32 * (1 + int32_t(rng() % (big ? 2 : 3)));
  rig.span.devX0 = int32_t(rng() % 201) - 100;
  rig.span.devX1 = rig.span.devX0 + len - 1;
  rig.span.devY0 = rig.state.bandY + int32_t(rng() % 40);
  rig.span.devY1 = rig.span.devY0 + int32_t(rng() % 3);
  // Redraws steps and start until the span fits; size, tiles and device box stay as drawn. A
  // masked case accepts its first draw.
  for (int attempt = 0;; ++attempt) {
    // k1K1 may always get the exact 1.0 step in x, the step OneBitWordCopyAtEveryAlignment is
    // about. The other kinds may get it in half of the draws, and y is never forced to it.
    rig.span.dxPerPixel = RandomStep(kMotion[loop][0], rng, kind == ConvKind::k1K1 || rng() % 2);
    rig.span.dyPerPixel = RandomStep(kMotion[loop][1], rng, false);
    rig.span.dxPerRow = IMGFix{int32_t(rng() % 3) - 1, uint32_t(rng())};
    rig.span.dyPerRow = IMGFix{int32_t(rng() % 3) - 1, uint32_t(rng())};
    if (big) {
      rig.span.srcX = IMGFix{int32_t(rng() % uint32_t(width)), uint32_t(rng())};
      rig.span.srcY = IMGFix{first + int32_t(rng() % uint32_t(height - first)), uint32_t(rng())};
    } else {
      // The start column runs from -(width + 10) to 2 * width + 9, so a span may begin left of,
      // inside or right of the image. The start row is spread the same way.
      rig.span.srcX = IMGFix{int32_t(rng() % uint32_t(3 * width + 20)) - width - 10, uint32_t(rng())};
      rig.span.srcY = IMGFix{int32_t(rng() % uint32_t(3 * height + 20)) - height - 10, uint32_t(rng())};
      if (rng() % 4 == 0) rig.span.srcX.fraction = 0;
    }
    if (wantMask || AllInside(rig)) break;
    // After 402 failed draws the case becomes a masked one. The last steps are kept, so it still
    // exercises the loop that was asked for.
    if (attempt > 400) {
      wantMask = true;
      break;
    }
  }
  rig.SetBuffers(planeCount, wantMask, withAlpha, rng);
}

// The parameter is an index into kConvMembers.
class ImgConvReference : public ::testing::TestWithParam<int> {};

TEST_P(ImgConvReference, FifteenLoopsEqualThePlainLoop) {
  const ConvMember& m = kConvMembers[GetParam()];
  // Each member seeds its own generator, so its cases do not depend on which other tests ran
  // before.
  std::mt19937 rng(1234u + uint32_t(GetParam()));
  for (int loop = 0; loop < IMG_SPAN_LOOPS; ++loop) {
    for (int n = 0; n < 160; ++n) {
      ConvRig rig;
      // Three of four cases are masked: 120 of the 160 for a loop, the other 40 are requested
      // unmasked.
      RandomCase(m.kind, loop, rng, n % 4 != 0, rig);
      // Computed before Run, because Run writes into the rig's own buffers.
      const ConvExpect want = ConvReference(rig);
      rig.Run();
      // Confirms that the drawn steps really lead to the loop under test. Without it a wrong entry
      // in kMotion would leave a loop untested while the comparison still passed.
      const int32_t stepCase = IMGStepDirClass(rig.span.dxPerPixel, rig.span.dyPerPixel) +
                               IMGStepLongClass(rig.span.dxPerPixel, rig.span.dyPerPixel);
      ASSERT_EQ(IMGSpanLoopForCase(stepCase), loop);
      ExpectSame(rig, want,
                 std::string(m.conv->name) + " loop " + std::to_string(loop) + " case " + std::to_string(n) +
                     (rig.hasMask ? " masked" : " unmasked"));
      if (HasFailure()) return;
    }
  }
}

// The range excludes its end, so the indices are 0 to 6.
INSTANTIATE_TEST_SUITE_P(Members, ImgConvReference, ::testing::Range(0, 7),
                         [](const ::testing::TestParamInfo<int>& i) {
                           // The name becomes part of the test name, so it must be unique and
                           // consist of letters, digits and underscores.
                           return std::string(kConvMembers[i.param].conv->name);
                         });

// On an interleaved CMYK device the interleaved converter keeps the four ink
// samples in order (C, M, Y, K in memory), in every span loop.
TEST(ImgConvInterleaved, CmykSamplesKeepTheirOrder) {
  std::mt19937 rng(4711);
  const DLColorFormat cmyk32 = DLFormatMake(8, 32, false, true, 4);
  for (int loop = 0; loop < IMG_SPAN_LOOPS; ++loop) {
    for (int n = 0; n < 40; ++n) {
      ConvRig rig;
      RandomCase(ConvKind::k8C8I, loop, rng, n % 4 != 0, rig);
      // RandomCase draws 3 to 8 samples; a draw with 3 has no fourth ink and is skipped.
      if (rig.spp < 4) continue;
      // Set before the reference is computed, so that reference and converter work from the same
      // format.
      rig.image.format = cmyk32;
      const ConvExpect want = ConvReference(rig);
      rig.Run();
      ExpectSame(rig, want, "loop " + std::to_string(loop) + " case " + std::to_string(n));
      if (HasFailure()) return;
    }
  }
  // One pixel, known answer: samples 1, 2, 3, 4 are the bytes 1, 2, 3, 4.
  ConvRig rig;
  // This part does not use ConvReference, so it would also catch a mistake that the reference and
  // the converter share.
  rig.kind = ConvKind::k8C8I;
  rig.SetSource(1, 1, 0, 4, rng, false);
  const uint8_t cmyk[4] = {1, 2, 3, 4};
  std::memcpy(rig.rows[0], cmyk, 4);
  rig.image.format = cmyk32;
  rig.span.devX0 = rig.span.devX1 = 0;
  rig.span.devY0 = rig.span.devY1 = 0;
  rig.span.dxPerPixel = IMGFix{1, 0};
  // Half a pixel in both axes is the centre of the only source pixel, which is why no mask is
  // needed.
  rig.span.srcX = IMGFix{0, 0x80000000u};
  rig.span.srcY = IMGFix{0, 0x80000000u};
  rig.SetBuffers(1, false, false, rng);
  rig.Run();
  ASSERT_GE(rig.planes[0].size(), 4u);
  EXPECT_EQ(rig.planes[0][0], 1);
  EXPECT_EQ(rig.planes[0][1], 2);
  EXPECT_EQ(rig.planes[0][2], 3);
  EXPECT_EQ(rig.planes[0][3], 4);
}

// The 1-bit word copy at step 1.0 from every output bit and source column,
// leaving at the right edge or running to the row's end.
TEST(ImgConvDriver, OneBitWordCopyAtEveryAlignment) {
  // Output bit entry reads source column column. With entry 10 and column 3 the span starts at
  // source column -7, enters the image at output bit 7, and in a 40-pixel image leaves it after
  // bit 46. The start runs from -39 to 16, which covers each shift within a 32-bit word.
  std::mt19937 rng(99);
  for (int32_t entry = 0; entry < 40; ++entry)
    for (int32_t column = 0; column < 17; ++column)
      for (int32_t width : {40, 77, 200}) {
        ConvRig rig;
        rig.kind = ConvKind::k1K1;
        rig.SetSource(width, 3, 0, 1, rng, false);
        rig.span.devX0 = 0;
        // 128 pixels, four words. The last source column is at most 127 + 16 = 143, so width 200
        // never leaves on the right, while 40 and 77 always do.
        rig.span.devX1 = 127;
        rig.span.devY0 = rig.span.devY1 = 1;
        rig.span.dxPerPixel = IMGFix{1, 0};
        rig.span.dyPerPixel = IMGFix{0, 0};
        rig.span.srcX = IMGFix{column - entry, 0x80000000u};
        rig.span.srcY = IMGFix{1, 0x10000000u};
        // The mask is required because many of these spans begin or end outside the image.
        rig.SetBuffers(1, true, false, rng);
        const ConvExpect want = ConvReference(rig);
        rig.Run();
        ExpectSame(rig, want, "entry " + std::to_string(entry) + " column " + std::to_string(column));
        if (HasFailure()) return;
      }
}

// A stencil (no colour samples) converts nothing: buffers and mask stay.
TEST(ImgConvDriver, StencilLeavesBuffers) {
  std::mt19937 rng(7);
  for (const ConvMember& m : kConvMembers) {
    ConvRig rig;
    RandomCase(m.kind, 14, rng, true, rig);
    // Cleared after RandomCase has built a complete, convertible case, so the missing flags alone
    // must stop the conversion.
    rig.image.flags = 0;
    // Real copies, taken before Run, since Run works on the rig's own vectors.
    const auto planes = rig.planes;
    const auto mask = rig.mask;
    rig.Run();
    EXPECT_TRUE(planes == rig.planes) << m.conv->name;
    EXPECT_TRUE(mask == rig.mask) << m.conv->name;
  }
}

// Row driver table and the refusals of layouts a member cannot read.
TEST(ImgConvSelect, RowDriverTable) {
  const DLColorFormat grey1 = DLFormatMake(1, 1, false, false, 1), grey8 = DLFormatMake(8, 8, false, false, 1);
  const DLColorFormat cmyk1 = DLFormatMake(1, 1, false, false, 4), cmyk8 = DLFormatMake(8, 8, false, false, 4);
  const DLColorFormat cmy1 = DLFormatMake(1, 1, false, false, 3), rgbPlanar8 = DLFormatMake(8, 8, true, false, 3);
  const DLColorFormat rgb32 = 0x267C7, cmyk32 = DLFormatMake(8, 32, false, true, 4);
  const DLColorFormat rgbPlanarSub = DLFormatMake(8, 8, false, false, 2);  // class 10: no row
  const DLColorFormat cmykAdd = DLFormatMake(8, 8, true, false, 4);         // class 4: no row
  struct Case {
    uint32_t mode;
    int32_t channels, extra;
    DLColorFormat format;
    IMGRowDriver want;
  } cases[] = {
      {4, 1, 0, grey1, IMG88TRenderRows},
      {4, 3, 1, 0x12345, IMG88TRenderRows},
      {1, 1, 0, cmyk8, IMG1K1RenderRows},
      {2, 1, 0, grey1, IMGBitScaleRenderRows},
      {2, 1, 0, cmyk8, IMGBitScaleRenderRows},
      {3, 1, 0, grey1, IMG8K1RenderRows},
      {3, 1, 0, grey8, IMG8K8RenderRows},
      {3, 0, 1, cmyk1, IMG8K1RenderRows},
      {0, 1, 0, grey1, IMG8K8RenderRows},
      {5, 1, 0, rgb32, IMG8K8RenderRows},
      {1, 3, 0, cmy1, IMG1K1RenderRows},
      {1, 4, 0, cmyk8, IMG1K1RenderRows},
      {1, 3, 0, rgb32, IMG8C8IRenderRows},
      {3, 3, 0, cmy1, IMG8C1PRenderRows},
      {3, 4, 0, cmyk1, IMG8C1PRenderRows},
      {3, 4, 1, cmyk1, IMG8C1PRenderRows},
      {3, 4, 0, cmyk8, IMG8C8PRenderRows},
      {3, 3, 0, rgbPlanar8, IMG8C8PRenderRows},
      {3, 3, 0, rgb32, IMG8C8IRenderRows},
      {3, 4, 0, cmyk32, IMG8C8IRenderRows},
      {0, 3, 0, rgb32, IMG8C8IRenderRows},
      {2, 3, 0, cmyk8, nullptr},  // planar, mode 2
      {0, 4, 0, cmyk8, nullptr},  // planar, mode 0
      {3, 3, 0, rgbPlanarSub, nullptr},
      {3, 4, 0, cmykAdd, nullptr},
      {3, 4, 0, grey8, nullptr},
      // Refused: more or fewer samples than the member reads.
      {3, 2, 0, cmyk8, nullptr},
      {3, 8, 1, cmyk8, nullptr},
      {3, 8, 0, cmyk8, IMG8C8PRenderRows},
      {3, 2, 0, cmyk1, nullptr},
      {3, 6, 0, cmyk1, nullptr},
      {3, 5, 0, cmyk1, IMG8C1PRenderRows},
      {3, 2, 0, rgb32, nullptr},
      {3, 9, 0, rgb32, nullptr},
      {3, 8, 0, rgb32, IMG8C8IRenderRows},
  };
  // The count that matters is channels + extraChannels. 0 + 1 still gets a one-sample driver and 4
  // + 1 = 5 fits IMG8C1PRenderRows, but 8 + 1 = 9 is refused where 8 + 0 is accepted.
  for (const Case& c : cases) {
    IMGImageDesc image{};
    image.sampleMode = c.mode;
    image.channels = c.channels;
    image.extraChannels = uint32_t(c.extra);
    image.format = c.format;
    EXPECT_EQ(IMGSelectRowDriver(&image), c.want)
        << "mode " << c.mode << " samples " << c.channels + c.extra << " format " << std::hex << c.format;
  }
  // A null image gives no driver instead of being read.
  EXPECT_EQ(IMGSelectRowDriver(nullptr), nullptr);
}

}  // namespace
