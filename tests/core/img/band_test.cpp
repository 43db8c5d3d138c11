// Image bands: the bit-range clear, the window walk of IMGNextBand, raster
// objects and the release of the span tables.
#include <array>
#include <cstring>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "img_fixture.h"

namespace {

// ---- IMGClearBitRange -------------------------------------------------------

TEST(ClearBitRangeTest, KnownAnswers) {
  uint32_t row[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Both ends are inclusive and pixel 0 is the most significant bit, so this clears pixels 3, 4
  // and 5 and nothing else.
  IMGClearBitRange(row, 3, 5);
  EXPECT_EQ(row[0], ~0x1C000000u);  // machine bits 28, 27 and 26
  EXPECT_EQ(row[1], 0xFFFFFFFFu);

  uint32_t two[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  // The range crosses a word boundary: pixels 30 and 31 are the two lowest bits of the first word,
  // 32 and 33 the two highest of the second.
  IMGClearBitRange(two, 30, 33);
  EXPECT_EQ(two[0], 0xFFFFFFFCu);
  EXPECT_EQ(two[1], 0x3FFFFFFFu);
}

TEST(ClearBitRangeTest, AgreesWithPixelByPixelClear) {
  // Covers single pixels, ranges that start or end on a word boundary, a range over just the two
  // pixels at a boundary, and ranges with a whole word in the middle.
  const std::array<std::pair<int32_t, int32_t>, 9> ranges{
      {{0, 0}, {31, 31}, {0, 31}, {0, 95}, {31, 32}, {5, 70}, {32, 63}, {33, 94}, {17, 17}}};
  for (auto [a, b] : ranges) {
    uint32_t got[3], want[3];
    // Each word gets a different mix of ones and zeros, so a bit set by mistake or a write to the
    // wrong word shows up as well as a missed clear.
    for (int i = 0; i < 3; ++i) got[i] = want[i] = 0xA5C3F00Fu ^ uint32_t(i * 0x11111111);
    // The reference clears one pixel at a time: pixel 33 is word 1, mask 0x80000000 >> 1.
    for (int32_t p = a; p <= b; ++p) want[p / 32] &= ~(0x80000000u >> (p % 32));
    IMGClearBitRange(got, a, b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], want[i]) << a << ".." << b << " word " << i;
  }
}

// ---- IMGNextBand --------------------------------------------------------------

// What the recording row driver saw.
struct DriverCall {
  // Compared by address with elements of the fixture's span vector.
  IMGSpan* span;
  int32_t firstRow;
  // Taken during the call, because the band code may drop the mask once the driver returns.
  bool maskAllOnes;
};
std::vector<DriverCall> gCalls;

// Stands in for the row driver and draws nothing. The mask is scanned as maskRowBytes / 4 words
// for each device row, so a span 32 pixels wide and 16 rows high has 16 words to check. A span
// without a mask is recorded as false, not as all ones.
void RecordingDriver(IMGRowState* state, IMGSpan* span, int32_t firstRow) {
  bool ones = span->mask != nullptr;
  const int32_t h = span->devY1 - span->devY0 + 1;
  for (int32_t i = 0; ones && i < span->maskRowBytes / 4 * h; ++i) ones = span->mask[i] == 0xFFFFFFFFu;
  gCalls.push_back({span, firstRow, ones});
  (void)state;
}

// Runs IMGNextBand over a hand-made span list on a 64 x 100 image, with the recording driver in
// place of a real one. Tests set maxSpanRows, the window height, and call MakeSpans before the
// first band. The buffers that IMGNextBand hangs on the spans belong to the fixture afterwards,
// which frees them in TearDown.
class BandTest : public ImgTest {
 protected:
  void SetUp() override {
    ImgTest::SetUp();
    gCalls.clear();
    im_ = ImgDesc(&ctx_);
    im_.width = 64;
    im_.height = 100;
    im_.flags = IMG_COLOUR;
    state_->imageState.rowDriver = RecordingDriver;
  }
  void TearDown() override {
    // Must come before the base TearDown, which checks that no blocks are left.
    for (IMGSpan& s : spans_) Release(&s);
    ImgTest::TearDown();
  }
  // Spans of 32 x 16 device pixels over the given source rows, linked in order.
  void MakeSpans(std::vector<std::pair<int32_t, int32_t>> rows, uint16_t flags = IMG_SPAN_COLOUR) {
    // The vector gets its full size first because the spans link to each other by address; growing
    // it later would leave next and im_.spans dangling. Assigning also forgets the old pointers,
    // so spans that hold buffers need Release beforehand.
    spans_.assign(rows.size(), IMGSpan{});
    for (size_t i = 0; i < rows.size(); ++i) {
      IMGSpan& s = spans_[i];
      s.srcY0 = rows[i].first;
      s.srcY1 = rows[i].second;
      s.srcX1 = 63;
      s.devX0 = 0;
      // The ends are inclusive, so 0 to 31 is 32 pixels, and span i covers device rows 16 * i to
      // 16 * i + 15.
      s.devX1 = 31;
      s.devY0 = int32_t(16 * i);
      s.devY1 = s.devY0 + 15;
      s.flags = flags;
      if (i > 0) spans_[i - 1].next = &s;
    }
    im_.spans = spans_.empty() ? nullptr : &spans_[0];
  }
  // Frees the buffers and nulls the pointers, so a second call does no harm; tests use it midway
  // and TearDown runs it again. Flags and planeCount stay as they are.
  void Release(IMGSpan* s) {
    for (uint8_t*& p : s->planes)
      if (p) CoreFree(p), p = nullptr;
    if (s->mask) CoreFree(s->mask), s->mask = nullptr;
    if (s->alpha) CoreFree(s->alpha), s->alpha = nullptr;
  }
  IMGImageDesc im_{};
  std::vector<IMGSpan> spans_;
};

TEST_F(BandTest, WindowWalk) {
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}, {10, 19}, {20, 29}});
  // IMGNextBand returns a step relative to the current first row, not a row number, and 0 means
  // that no band follows. The odd start value shows that the call writes it.
  int32_t next = -7;
  // Window 0..9 holds span 0; span 1 lies beyond: move by maxSpanRows.
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  EXPECT_EQ(next, 10);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].span, &spans_[0]);
  EXPECT_EQ(gCalls[0].firstRow, 0);
  // Window 5..14: span 0 is filled (skipped), span 1 half in: next = 10 - 5.
  ASSERT_EQ(IMGNextBand(state_, &im_, 5, &next), 0);
  EXPECT_EQ(next, 5);
  EXPECT_EQ(gCalls.size(), 1u);
  // Window 20..29: spans 0 and 1 end before it (span 1 is never filled), span 2 is filled, then the image ends.
  ASSERT_EQ(IMGNextBand(state_, &im_, 20, &next), 0);
  EXPECT_EQ(next, 0);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].span, &spans_[2]);
  EXPECT_EQ(spans_[1].planes[0], nullptr);
}

TEST_F(BandTest, SpanWhoseFirstRowsLeftTheWindowIsNotFilled) {
  // Span 0 was passed over (a clip answer of -1, say) and the window has
  // moved into its rows: filling it now would hand the driver rows the window
  // no longer holds.
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}, {4, 13}});
  int32_t next = 0;
  ASSERT_EQ(IMGNextBand(state_, &im_, 4, &next), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].span, &spans_[1]);
  EXPECT_EQ(spans_[0].planes[0], nullptr);
  // No span is left after this window, so the walk ends although the image has rows up to 99.
  EXPECT_EQ(next, 0);
}

TEST_F(BandTest, WithoutSpans) {
  im_.maxSpanRows = 4;
  int32_t next = -1;
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  // With no span list the step is simply maxSpanRows, until the window reaches the image's last
  // row: 99 + 4 is past 100, so the second call gives 0.
  EXPECT_EQ(next, 4);
  ASSERT_EQ(IMGNextBand(state_, &im_, 99, &next), 0);
  EXPECT_EQ(next, 0);
}

TEST_F(BandTest, ClipAnswers) {
  im_.maxSpanRows = 30;
  MakeSpans({{0, 9}, {10, 19}, {20, 29}});
  // Static, because the callbacks below are captureless lambdas and could not reach locals
  // otherwise.
  static int32_t answers[3];
  static int32_t maskFills;
  answers[0] = -1, answers[1] = 0, answers[2] = 1;
  maskFills = 0;
  // Spans are 16 device rows high, so y0 / 16 is the span's index: 0, 16 and 32 give answers 0, 1
  // and 2. The answer -1 means clipped away, 0 partly visible and 1 fully visible.
  im_.clipTest = [](PDIState*, int32_t, int32_t y0, int32_t, int32_t) { return answers[y0 / 16]; };
  im_.maskFill = [](PDIState*, IMGImageDesc*, IMGSpan* s) {
    ++maskFills;
    // The mask buffer already exists when maskFill is called; the callback only writes into it.
    s->mask[0] = 0x0000FFFFu;  // half the first row visible
    return 0;
  };
  int32_t next = 0;
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  EXPECT_EQ(next, 0);
  // Entirely clipped away: never filled, never handed to the driver.
  EXPECT_EQ(spans_[0].planes[0], nullptr);
  EXPECT_EQ(spans_[0].mask, nullptr);
  ASSERT_EQ(gCalls.size(), 2u);
  // Partly visible: a mask from maskFill.
  EXPECT_EQ(gCalls[0].span, &spans_[1]);
  EXPECT_EQ(maskFills, 1);
  ASSERT_NE(spans_[1].mask, nullptr);
  EXPECT_EQ(spans_[1].mask[0], 0x0000FFFFu);
  EXPECT_EQ(spans_[1].maskRowBytes, 4);
  EXPECT_TRUE(spans_[1].flags & IMG_SPAN_MASK);
  // Visible colour span: no mask.
  EXPECT_EQ(spans_[2].mask, nullptr);
  EXPECT_NE(spans_[2].planes[0], nullptr);
  // The device clips itself: a partly visible span is drawn unmasked.
  for (IMGSpan& s : spans_) Release(&s), s.flags = IMG_SPAN_COLOUR;
  // The loop above also resets the flags, because the first pass added IMG_SPAN_MASK to span 1.
  // The clip answers are unchanged, so only this flag can account for the missing mask.
  im_.flags |= IMG_DEVICE_CLIPS;
  gCalls.clear();
  maskFills = 0;
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  EXPECT_EQ(maskFills, 0);
  EXPECT_EQ(spans_[1].mask, nullptr);
}

TEST_F(BandTest, VisibleStencilHasAllOnesMaskBeforeTheDriver) {
  im_.flags = 0;
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}}, IMG_SPAN_MASK);
  int32_t next = 0;
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(gCalls[0].maskAllOnes);
  // Without IMG_SPAN_COLOUR the span gets a mask but no colour planes.
  EXPECT_EQ(spans_[0].planeCount, 0);
  EXPECT_EQ(spans_[0].planes[0], nullptr);
}

TEST_F(BandTest, GeneralPathSizesAndWidenedFormats) {
  im_.maxSpanRows = 10;
  im_.channels = 3;
  im_.extraChannels = 1;
  MakeSpans({{0, 9}});
  // An odd width makes the row padding visible. At one byte a pixel, 41 bytes round up to 44; at
  // one bit a pixel, 41 bits need 6 bytes and round up to 8; at four bytes a pixel, 164 is already
  // a multiple of 4.
  spans_[0].devX1 = 40;  // 41 pixels
  struct Case {
    DLColorFormat in, out;
    int16_t planes;
    int32_t rowBytes;
  } cases[] = {
      {DLFormatMake(8, 24, true, true, 3), DLFormatMake(8, 32, true, true, 3), 2, 41 * 4},
      {DLFormatMake(4, 4, false, false, 4), DLFormatMake(8, 8, false, false, 4), 4, 44},
      {DLFormatMake(2, 8, true, true, 4), DLFormatMake(8, 32, true, true, 4), 2, 41 * 4},
      {DLFormatMake(1, 1, false, false, 4), DLFormatMake(1, 1, false, false, 4), 4, 8},
  };
  for (const Case& c : cases) {
    // A span that still holds buffers counts as filled and would be skipped, so each case has to
    // start with an empty one.
    Release(&spans_[0]);
    // IMGNextBand writes the widened format back into the descriptor, so the input format must be
    // set again for each case.
    im_.format = c.in;
    int32_t next = 0;
    ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
    EXPECT_EQ(im_.format, c.out) << std::hex << c.in;
    EXPECT_EQ(spans_[0].planeCount, c.planes) << std::hex << c.in;
    EXPECT_EQ(spans_[0].rowBytes, c.rowBytes) << std::hex << c.in;
    // Rows follow the device height, 0 to 15, and not the ten source rows.
    EXPECT_EQ(spans_[0].rows, 16);
  }
}

TEST_F(BandTest, CompositingSpanGetsAlphaInsteadOfMask) {
  im_.sampleMode = 4;
  im_.channels = 3;
  im_.format = DLFormatMake(8, 8, true, false, 3);
  im_.maskWidth = 64;
  im_.maskHeight = 100;
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}}, IMG_SPAN_COLOUR | IMG_SPAN_MASK);
  int32_t next = 0;
  ASSERT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  EXPECT_EQ(im_.format, DLFormatMake(8, 24, true, true, 3));
  EXPECT_EQ(spans_[0].planeCount, 1);
  ASSERT_NE(spans_[0].alpha, nullptr);
  // One alpha byte for each of the 32 device pixels.
  EXPECT_EQ(spans_[0].alphaRowBytes, 32);
  EXPECT_EQ(spans_[0].mask, nullptr);  // alpha replaces it after the driver
  EXPECT_EQ(spans_[0].maskRowBytes, 0);
  ASSERT_EQ(gCalls.size(), 1u);
  // The mask is already gone from the span here; only the driver's record can show that it was
  // there, all ones, during the call.
  EXPECT_TRUE(gCalls[0].maskAllOnes);
}

TEST_F(BandTest, RefusalsAndFailures) {
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}});
  int32_t next = 5;
  // spanDone refuses.
  im_.spanDone = [](PDIState*, IMGImageDesc*, IMGSpan*, int32_t) { return 0; };
  EXPECT_EQ(IMGNextBand(state_, &im_, 0, &next), -1);
  // Empties the span so that the next call fills it again and reaches spanDone once more.
  Release(&spans_[0]);
  // Accepts only when the last argument is 0, so the success expected below also checks what
  // IMGNextBand passes there.
  im_.spanDone = [](PDIState*, IMGImageDesc*, IMGSpan*, int32_t zero) { return zero == 0 ? 1 : 0; };
  EXPECT_EQ(IMGNextBand(state_, &im_, 0, &next), 0);
  Release(&spans_[0]);
  // A failing mask fill keeps the buffers.
  im_.clipTest = [](PDIState*, int32_t, int32_t, int32_t, int32_t) { return 0; };
  im_.maskFill = [](PDIState*, IMGImageDesc*, IMGSpan*) { return 1; };
  // An answer of 0 from clipTest brings maskFill into play, and its non-zero result is returned as
  // it is. The buffers stay on the span until TearDown frees them.
  EXPECT_EQ(IMGNextBand(state_, &im_, 0, &next), 1);
  EXPECT_NE(spans_[0].mask, nullptr);
  EXPECT_NE(spans_[0].planes[0], nullptr);
}

TEST_F(BandTest, FailedAllocationFreesWhatTheSpanGot) {
  im_.maxSpanRows = 10;
  im_.channels = 4;
  im_.format = DLFormatMake(8, 8, false, false, 4);
  MakeSpans({{0, 9}}, IMG_SPAN_COLOUR | IMG_SPAN_MASK);
  static int32_t budget;
  im_.alloc = [](PMContext* c, size_t n, const char* file, int line) -> void* {
    // The budget keeps falling after the first refusal, so once one allocation has failed all
    // later ones fail too.
    if (budget-- <= 0) return nullptr;
    return CoreAlloc(c, n, file, line);
  };
  // A mask and four planes take at least five allocations, so allowing 0 to 4 makes a different
  // one fail in each round. The same span is used again, which works only if each failure leaves
  // it empty.
  for (int32_t allowed = 0; allowed < 5; ++allowed) {
    budget = allowed;
    int32_t next = 0;
    EXPECT_EQ(IMGNextBand(state_, &im_, 0, &next), 1) << allowed;
    EXPECT_EQ(spans_[0].mask, nullptr);
    EXPECT_EQ(spans_[0].planeCount, 0);
    for (uint8_t* p : spans_[0].planes) EXPECT_EQ(p, nullptr);
  }
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(BandTest, NullRowDriverIsRefused) {
  state_->imageState.rowDriver = nullptr;
  im_.maxSpanRows = 10;
  MakeSpans({{0, 9}});
  int32_t next = 3;
  EXPECT_EQ(IMGNextBand(state_, &im_, 0, &next), -1);
  // The refusal still writes next, replacing the 3, and comes before any buffer is allocated.
  EXPECT_EQ(next, 0);
  EXPECT_EQ(spans_[0].planes[0], nullptr);
}

// ---- IMGMakeRaster and IMGFreeBands ---------------------------------------------

// The state's device is released before the fixture counts the blocks left.
class RasterTest : public ImgTest {
 protected:
  void TearDown() override {
    PDIEndDevice(state_, 0);
    ImgTest::TearDown();
  }
};

// Zeroed memory from CoreAlloc, as the spans' own buffers have to be: ownership passes to the
// raster object or to IMGFreeBands, which release it.
uint8_t* Block(PMContext* ctx, size_t n) {
  auto* p = static_cast<uint8_t*>(CoreAlloc(ctx, n, PM_HERE));
  std::memset(p, 0, n);
  return p;
}

TEST_F(RasterTest, QuarterTurnDirectSpan) {
  // PDICreateDevice reports success as 1, unlike the calls here that return 0.
  ASSERT_EQ(PDICreateDevice(state_), 1);
  state_->device.originY = 128;
  IMGSpan s{};
  s.flags = IMG_SPAN_DIRECT | IMG_SPAN_COLOUR | IMG_SPAN_MASK | IMG_ROTATE_90;
  s.srcX0 = 0, s.srcX1 = 19, s.srcY0 = 5, s.srcY1 = 14;  // 20 x 10 source pixels
  s.devX0 = 100, s.devX1 = 129, s.devY0 = 140, s.devY1 = 179;  // 30 x 40 device pixels
  s.rows = 10;
  s.rowBytes = 20;
  s.planeCount = 1;
  s.planes[0] = Block(&ctx_, 200);
  s.maskRowBytes = 4;
  s.mask = reinterpret_cast<uint32_t*>(Block(&ctx_, 4 * 40));
  const DLColorFormat grey8 = DLFormatMake(8, 8, false, false, 1);
  DLImage* image = IMGMakeRaster(state_, grey8, 1, 1, &s, 0, 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->flags, 1u | 8u);
  EXPECT_EQ(image->base.refCount, 1);
  EXPECT_EQ(image->base.destroy, &DLImageFree);
  const DLRaster& r = image->raster;
  EXPECT_EQ(r.x, 100);
  // The raster's position is relative to the device origin: 140 - 128 = 12.
  EXPECT_EQ(r.y, 12);
  EXPECT_EQ(r.width, 30);
  EXPECT_EQ(r.height, 40);
  EXPECT_EQ(r.colorFormat, grey8);
  // One colour plane plus the mask.
  ASSERT_EQ(r.planeCount, 2);
  const DLRaster* rp = &image->raster;
  // The colour plane keeps the unrotated source size, 20 x 10, while the mask below is laid out in
  // device pixels, 30 x 40 at 4 bytes a row, which makes 160 bytes.
  EXPECT_EQ(rp->planes[0].width, 20);
  EXPECT_EQ(rp->planes[0].height, 10);
  EXPECT_EQ(rp->planes[0].rowBytes, 20);
  EXPECT_EQ(rp->planes[0].kind, DL_PLANE_K);
  EXPECT_EQ(rp->planes[1].kind, DL_PLANE_MASK);
  EXPECT_EQ(rp->planes[1].width, 30);
  EXPECT_EQ(rp->planes[1].height, 40);
  EXPECT_EQ(rp->planes[1].size, 160);
  // The buffers went to the object.
  EXPECT_TRUE(s.flags & IMG_SPAN_HANDED);
  // The pointers are cleared as ownership moves, so releasing the span later cannot free the same
  // buffers twice.
  EXPECT_EQ(s.planes[0], nullptr);
  EXPECT_EQ(s.mask, nullptr);
  CoreRefRelease(image);  // the fixture checks that nothing is left
}

TEST_F(RasterTest, DestroyFreesEveryBuffer) {
  ASSERT_EQ(PDICreateDevice(state_), 1);
  // A general span of four planes, a mask and alpha; also a one-plane span in
  // a four-plane format (more plane records than buffers).
  for (int16_t planes : {4, 1}) {
    IMGSpan s{};
    s.flags = IMG_SPAN_COLOUR | IMG_SPAN_MASK;
    s.devX0 = 0, s.devX1 = 31, s.devY0 = 0, s.devY1 = 7;
    s.rows = 8;
    s.rowBytes = 32;
    s.planeCount = planes;
    for (int i = 0; i < planes; ++i) s.planes[i] = Block(&ctx_, 256);
    s.maskRowBytes = 4;
    s.mask = reinterpret_cast<uint32_t*>(Block(&ctx_, 32));
    s.alphaRowBytes = 32;
    s.alpha = Block(&ctx_, 256);
    DLImage* image = IMGMakeRaster(state_, DLFormatMake(8, 8, false, false, 4), 1, 1, &s, 0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->flags, 0u);
    // Mask and alpha follow the colour planes that the span really has, whatever the format's
    // channel count: with one plane they sit at indexes 1 and 2, with four at 4 and 5.
    EXPECT_EQ(image->raster.planeCount, planes + 2);
    const DLRaster* r = &image->raster;
    EXPECT_EQ(r->planes[planes].kind, DL_PLANE_MASK);
    EXPECT_EQ(r->planes[planes + 1].kind, DL_PLANE_ALPHA);
    EXPECT_EQ(r->planes[planes + 1].size, 256);
    CoreRefRelease(image);
  }
}

TEST_F(RasterTest, OneBitAndNarrowFormats) {
  ASSERT_EQ(PDICreateDevice(state_), 1);
  struct Case {
    DLColorFormat in;
    // Passed on to IMGMakeRaster. The second and fourth cases have the same 4-bit input: with 0
    // the format is widened to 8 bits, with 1 it is kept.
    int32_t force;
    DLColorFormat out;
    uint32_t flags;
  } cases[] = {
      {DLFormatMake(1, 1, false, false, 1), 0, DLFormatMake(1, 1, false, false, 1), 4},
      {DLFormatMake(4, 4, false, false, 1), 0, DLFormatMake(8, 8, false, false, 1), 0},
      {DLFormatMake(2, 8, true, true, 3), 0, DLFormatMake(8, 32, true, true, 3), 0},
      {DLFormatMake(4, 4, false, false, 1), 1, DLFormatMake(4, 4, false, false, 1), 4},
  };
  for (const Case& c : cases) {
    IMGSpan s{};
    s.flags = IMG_SPAN_COLOUR;
    s.devX0 = 0, s.devX1 = 31, s.devY0 = 0, s.devY1 = 0;
    s.rows = 1;
    // 32 pixels at 4 bytes each, enough for the widest format in the table.
    s.rowBytes = 128;
    s.planeCount = 1;
    s.planes[0] = Block(&ctx_, 128);
    DLImage* image = IMGMakeRaster(state_, c.in, 1, 1, &s, c.force, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->raster.colorFormat, c.out) << std::hex << c.in;
    EXPECT_EQ(image->flags, c.flags) << std::hex << c.in;
    CoreRefRelease(image);
  }
}

TEST_F(RasterTest, FreeBandsReleasesTablesOfBothImages) {
  IMGImageDesc linked = ImgDesc(&ctx_);
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&linked, 100, 100, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 100, 100);
  ImgPlace(&im, 100, 100, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 100, 100);
  ASSERT_EQ(IMGSetupGeneral(state_, &linked), 0);
  ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
  // A span still holding buffers that were never handed over.
  linked.spans->planes[0] = Block(&ctx_, 64);
  linked.spans->mask = reinterpret_cast<uint32_t*>(Block(&ctx_, 64));
  im.spans->planeCount = 2;
  im.spans->planes[0] = Block(&ctx_, 64);
  im.spans->planes[1] = Block(&ctx_, 64);
  im.spans->alpha = Block(&ctx_, 64);
  // Linking the images lets one IMGFreeBands call on im release both span tables.
  im.linked = &linked;
  // The state is null, so the release has to work from the descriptors alone.
  IMGFreeBands(nullptr, &im);
  EXPECT_EQ(im.spans, nullptr);
  EXPECT_EQ(im.spanBlock, nullptr);
  EXPECT_EQ(linked.spans, nullptr);
  EXPECT_EQ(linked.spanBlock, nullptr);
  IMGFreeBands(nullptr, &im);  // nothing left: no second release
}

}  // namespace
