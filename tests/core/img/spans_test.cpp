// General-path spans: layout, source boxes, steps and sorting.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/img/imgutil.h"
#include "core/state/pdimatrix.h"
#include "img_fixture.h"

namespace {

using SpanTest = ImgTest;

// Collects the spans in list order. The pointers refer to im.spanBlock and are dead once that
// block is freed.
std::vector<IMGSpan*> List(const IMGImageDesc& im) {
  std::vector<IMGSpan*> v;
  for (IMGSpan* s = im.spans; s; s = s->next) v.push_back(s);
  return v;
}

// The fraction is unsigned and always adds: {-1, 0xC0000000} is -1 + 0.75 = -0.25.
double ToDouble(IMGFix f) { return f.integer + f.fraction / 4294967296.0; }

// In x the box is widened to whole 32-pixel words and cut into columns; in y it is cut at
// multiples of 128. Pixels 40 to 139 become 32 to 159, and rows 100 to 300 become 100-127, 128-255
// and 256-300.
TEST_F(SpanTest, ColumnsAndRowsFollowWordsAndBands) {
  struct Case {
    int32_t devX, devWidth, devY, devHeight;
    std::vector<std::array<int32_t, 4>> boxes;  // x0 y0 x1 y1, in list order
  } cases[] = {
      {40, 100, 0, 10, {{32, 0, 159, 9}}},
      {0, 32, 100, 201, {{0, 100, 31, 127}, {0, 128, 31, 255}, {0, 256, 31, 300}}},
      {-5, 40, 0, 1, {{-32, 0, 63, 0}}},  // one column widened to whole words
      {0, 300, 0, 1, {{0, 0, 127, 0}, {128, 0, 255, 0}, {256, 0, 319, 0}}},
  };
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    ImgPlace(&im, c.devWidth, c.devHeight, IMGMatrix{1, 0, 0, 1, double(c.devX), double(c.devY)}, c.devX, c.devY,
             c.devWidth, c.devHeight);
    ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
    auto spans = List(im);
    // Must be fatal, since the loop below uses the same index for both lists.
    ASSERT_EQ(spans.size(), c.boxes.size()) << c.devX;
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i]->devX0, c.boxes[i][0]);
      EXPECT_EQ(spans[i]->devY0, c.boxes[i][1]);
      EXPECT_EQ(spans[i]->devX1, c.boxes[i][2]);
      EXPECT_EQ(spans[i]->devY1, c.boxes[i][3]);
      EXPECT_EQ((spans[i]->devX1 - spans[i]->devX0 + 1) % 32, 0);
    }
    EXPECT_EQ(static_cast<IMGSpanBlock*>(im.spanBlock)->count, int32_t(spans.size()));
    // All spans of the image live in this one block, so a single call releases them.
    im.free(im.spanBlock, PM_HERE);
  }
}

TEST_F(SpanTest, QuarterTurnKeepsSourceBytesPerSpan) {
  IMGImageDesc im = ImgDesc(&ctx_);
  // 100000-byte source rows, turned a quarter: device x walks source rows.
  ImgPlace(&im, 100000, 300, IMGMatrix{0, 1, 1, 0, 0, 0}, 0, 0, 300, 1000);
  // 20 is 16 + 4: b and c positive, a and d zero. This makes sure that the case really is the
  // quarter turn before the widths are judged.
  ASSERT_EQ(IMGMatrixCode(im.inverse.a, im.inverse.b, im.inverse.c, im.inverse.d), 20);
  ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
  auto spans = List(im);
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_FALSE(spans.empty());
  for (IMGSpan* s : spans) {
    EXPECT_EQ(s->devX1 - s->devX0 + 1, 64);  // W = 1 + 4194304 / 100000 = 42, in whole words
    EXPECT_EQ(s->devX0 % 64, 0);
  }
  im.free(im.spanBlock, PM_HERE);
}

// A span needs a mask when its source box leaves the image, or always with IMG_ALL_MASKS.
// IMG_SPAN_COLOUR follows IMG_COLOUR. The box has a margin: device row 100 at scale 1 gives srcY0
// 98, while at row 0 it is clamped to 0.
TEST_F(SpanTest, SourceBoxFlags) {
  struct Case {
    int32_t devX, devY, devWidth, devHeight, width, height;
    uint32_t imageFlags;
    int32_t srcY0;
    uint16_t flags;
  } cases[] = {
      {0, 0, 10, 10, 10, 10, 0, 0, IMG_SPAN_MASK},                       // pokes above row 0
      {0, 0, 10, 10, 10, 10, IMG_COLOUR, 0, IMG_SPAN_MASK | IMG_SPAN_COLOUR},
      {32, 100, 32, 28, 200, 300, IMG_COLOUR, 98, IMG_SPAN_COLOUR},       // wholly inside
      {32, 100, 32, 28, 200, 300, IMG_COLOUR | IMG_ALL_MASKS, 98, IMG_SPAN_MASK | IMG_SPAN_COLOUR},
  };
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    im.flags = c.imageFlags;
    ImgPlace(&im, c.width, c.height, IMGMatrix{1, 0, 0, 1, 0, 0}, c.devX, c.devY, c.devWidth, c.devHeight);
    ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
    ASSERT_NE(im.spans, nullptr);
    EXPECT_EQ(im.spans->srcY0, c.srcY0);
    EXPECT_EQ(im.spans->flags, c.flags);
    // Each case fits into a single span, so the largest row count is that span's own.
    EXPECT_EQ(im.maxSpanRows, im.spans->srcY1 - im.spans->srcY0 + 1);
    im.free(im.spanBlock, PM_HERE);
  }
}

// At scale 2 the centre of device pixel 0 is 0.5 / 2 = 0.25 in the source, the fraction
// 0x40000000. The step comes out one unit below 0.5 because the division is cut down.
TEST_F(SpanTest, ScaleTwoSteps) {
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 64, 64, IMGMatrix{2, 0, 0, 2, 0, 0}, 0, 0, 128, 128);
  ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
  ASSERT_NE(im.spans, nullptr);
  const IMGSpan& s = *im.spans;
  EXPECT_EQ(s.srcX.integer, 0);
  EXPECT_EQ(s.srcX.fraction, 0x40000000u);
  EXPECT_EQ(s.dxPerPixel.integer, 0);
  EXPECT_EQ(s.dxPerPixel.fraction, 0x7FFFFFFFu);
  EXPECT_EQ(s.dyPerRow.fraction, 0x7FFFFFFFu);
  EXPECT_EQ(s.dyPerPixel.integer, 0);
  EXPECT_EQ(s.dyPerPixel.fraction, 0u);
  EXPECT_EQ(s.dxPerRow.fraction, 0u);
  // Stepped to the last pixel, the position stays inside the source.
  IMGFix x = s.srcX;
  // 127 steps lead from the first to the last of 128 pixels. The sum is 63.75 less 127 units of
  // 2^-32, still in source column 63.
  for (int i = 0; i < 127; ++i) x = IMGFixAdd(x, s.dxPerPixel);
  EXPECT_EQ(x.integer, 63);
  im.free(im.spanBlock, PM_HERE);
}

// The step is (end - start) / n, where n counts steps and not samples. A distance of 1 in 3 steps
// gives 0x55555555, and n = 0 gives a zero step and leaves the start alone.
TEST(ImgStepSetup, KnownAnswersAndWideCounts) {
  struct Case {
    IMGFix start, end;
    uint32_t n;
    IMGFix step, newStart;
  } cases[] = {
      {{0, 0}, {1, 0}, 3, {0, 0x55555555u}, {0, 0}},
      {{0, 0x40000000u}, {63, 0xBFFFFFFFu}, 127, {0, 0x7FFFFFFFu}, {0, 0x40000000u}},
      {{0, 0}, {70000, 0}, 70000, {1, 0}, {0, 0}},  // counts above 16 bits divide exactly
      {{0, 0}, {65536, 0}, 65536, {1, 0}, {0, 0}},  // and 65536 is not a division by zero
      {{5, 0}, {5, 0}, 0, {0, 0}, {5, 0}},
      {{10, 0}, {0, 0}, 10, {-1, 0}, {10, 0}},
  };
  for (const Case& c : cases) {
    // start is read and written by the call, so each case works on a copy.
    IMGFix step{}, start = c.start;
    IMGFixStepSetup(&step, &start, c.end, c.n);
    EXPECT_EQ(step.integer, c.step.integer) << c.n;
    EXPECT_EQ(step.fraction, c.step.fraction) << c.n;
    EXPECT_EQ(start.integer, c.newStart.integer) << c.n;
    EXPECT_EQ(start.fraction, c.newStart.fraction) << c.n;
  }
}

// The setup may move the start, but only within its own pixel, and after n steps the position must
// fall in the pixel of end. Since a can be larger than b, steps in both directions are covered.
TEST(ImgStepSetup, LastSampleStaysInTheEndPixel) {
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i) {
    const double a = std::uniform_real_distribution<double>(0, 500)(rng);
    const double b = std::uniform_real_distribution<double>(0, 500)(rng);
    const uint32_t n = 1 + rng() % 4000;
    IMGFix start{}, end{}, step{};
    IMGFixFromDouble(a, &start);
    IMGFixFromDouble(b, &end);
    const IMGFix original = start;
    IMGFixStepSetup(&step, &start, end, n);
    EXPECT_EQ(start.integer, original.integer);
    // Multiplies in 64-bit units instead of adding n times. Positions below 500 keep the product
    // far from overflow.
    const int64_t last = IMGFixUnits(start) + int64_t(n) * IMGFixUnits(step);
    EXPECT_EQ(IMGFixFromUnits(last).integer, end.integer) << a << " " << b << " " << n;
  }
}

// Compares the fixed-point start of each span with the inverse matrix applied in double precision,
// for random rotations and scales.
TEST_F(SpanTest, SpreadStartsMatchTheInverseAtEveryPixelCentre) {
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    const double angle = std::uniform_real_distribution<double>(0, 6.283)(rng);
    const double scale = std::uniform_real_distribution<double>(0.3, 3)(rng);
    IMGImageDesc im = ImgDesc(&ctx_);
    const IMGMatrix m{scale * std::cos(angle), scale * std::sin(angle), -scale * std::sin(angle),
                      scale * std::cos(angle), 400, 300};
    ImgPlace(&im, 200, 150, m, 0, 0, 800, 600);
    // Set after ImgPlace and before the setup, which cuts the columns from it. An odd width here
    // tests that starts are right wherever a column begins.
    im.spanWidth = int32_t(32 + rng() % 200);
    ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
    for (IMGSpan* s = im.spans; s; s = s->next) {
      // Samples are taken at pixel centres, hence the half. PDIRtransformD then replaces x and y
      // with the source position.
      double x = s->devX0 + 0.5, y = s->devY0 + 0.5;
      const PDIMatrixD inv = IMGMatrixD(im.inverse);
      PDIRtransformD(state_, &x, &y, &inv);
      EXPECT_NEAR(ToDouble(s->srcX), x, 1e-5);
      EXPECT_NEAR(ToDouble(s->srcY), y, 1e-5);
      // Steps are held to a tighter bound than starts, because an error in a step is multiplied by
      // the number of pixels walked.
      EXPECT_NEAR(ToDouble(s->dxPerPixel), im.inverse.a, 1e-9);
      EXPECT_NEAR(ToDouble(s->dyPerRow), im.inverse.d, 1e-9);
      // The box must begin at least one row above the start position, or at row 0: for y = 10.3,
      // srcY0 may be at most 9.
      EXPECT_LE(s->srcY0, std::max(0, int(std::floor(y)) - 1));
    }
    im.free(im.spanBlock, PM_HERE);
  }
}

TEST_F(SpanTest, SpreadUsesWideDistances) {
  // Spans 70000 device pixels apart: the product is not cut to 16 bits.
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 100000, 4, IMGMatrix{1, 0.25, 0, 1, 0, 0}, 0, 0, 100000, 30000);
  // Puts the second column at device x 65536, the first distance that no longer fits in 16 bits.
  // The 0.25 shear makes the source row depend on that distance too.
  im.spanWidth = 65536;
  im.format = DLFormatMake(1, 1, false, false, 1);
  ASSERT_EQ(IMGSetupGeneral(state_, &im), 0);
  int checked = 0;
  for (IMGSpan* s = im.spans; s; s = s->next) {
    // The first column starts too near to show a cut product, so it is skipped; checked proves
    // that others were there.
    if (s->devX0 < 65536) continue;
    double x = s->devX0 + 0.5, y = s->devY0 + 0.5;
    const PDIMatrixD inv = IMGMatrixD(im.inverse);
    PDIRtransformD(state_, &x, &y, &inv);
    EXPECT_NEAR(ToDouble(s->srcX), x, 1e-3);
    EXPECT_NEAR(ToDouble(s->srcY), y, 1e-3);
    ++checked;
  }
  EXPECT_GT(checked, 0);
  im.free(im.spanBlock, PM_HERE);
}

TEST_F(SpanTest, NothingToDrawAndFailures) {
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 10, 0);
  // A value the setup must replace: with no rows to draw it has to come back as 1, not stay at 7.
  im.maxSpanRows = 7;
  EXPECT_EQ(IMGSetupGeneral(state_, &im), 0);
  EXPECT_EQ(im.spans, nullptr);
  EXPECT_EQ(im.maxSpanRows, 1);

  ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 10, 10);
  // An address the setup cannot produce itself, which shows that a failed call leaves the old list
  // in place.
  IMGSpan sentinel{};
  im.spans = &sentinel;
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(IMGSetupGeneral(state_, &im), -1);
  // Restored before the check, so that later allocations succeed whatever the outcome.
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(im.spans, &sentinel);
}

// At scale 0.5 a band of 128 device rows needs about 256 source rows, more than 100, so it is
// halved until it fits. At 0.01 one device row covers about 100 source rows, and no halving gets
// that down to 5.
TEST_F(SpanTest, RowLimitShrinksSpansOrFails) {
  struct Case {
    IMGMatrix m;
    uint32_t limit;
    int32_t result;
  } cases[] = {
      {{0.5, 0, 0, 0.5, 0, 0}, 100, 0},      // rows halved
      {{0.7, 0.7, -0.7, 0.7, 300, 0}, 60, 0},  // rotated: rows and columns halved by turns
      {{0.01, 0, 0, 0.01, 0, 0}, 5, -1},     // a single device row already needs more
  };
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    ImgPlace(&im, 1000, 1000, c.m, 0, 0, 600, 600);
    im.rowLimit = c.limit;
    ASSERT_EQ(IMGSetupGeneral(state_, &im), c.result);
    if (c.result == 0) {
      EXPECT_LE(uint32_t(im.maxSpanRows), c.limit);
      for (IMGSpan* s = im.spans; s; s = s->next) EXPECT_LE(s->srcY1 - s->srcY0 + 1, int32_t(c.limit));
      // Only a successful setup leaves a block to free.
      im.free(im.spanBlock, PM_HERE);
    } else {
      EXPECT_EQ(im.maxSpanRows, 1);
    }
  }
}

// The last argument picks the key: 0 sorts by srcY0, 1 by devY0 and then devX0. With keys 40, 0,
// 40, 12 the two spans at 40 must stay in list order, s[0] before s[2].
TEST(ImgSort, StableBySourceRowOrDeviceBox) {
  IMGSpan s[4]{};
  const int32_t keys[4] = {40, 0, 40, 12};
  for (int i = 0; i < 4; ++i) {
    s[i].srcY0 = keys[i];
    s[i].devY0 = 3 - i % 2;
    s[i].devX0 = 10 - i;
    s[i].next = i < 3 ? &s[i + 1] : nullptr;
  }
  IMGSpan* head = IMGSortSpans(nullptr, &s[0], 0);
  std::vector<IMGSpan*> order;
  for (IMGSpan* p = head; p; p = p->next) order.push_back(p);
  EXPECT_EQ(order, (std::vector<IMGSpan*>{&s[1], &s[3], &s[0], &s[2]}));
  // Starts from the returned head, because s[0] is no longer first and starting there would lose
  // the spans before it.
  head = IMGSortSpans(nullptr, head, 1);
  order.clear();
  for (IMGSpan* p = head; p; p = p->next) order.push_back(p);
  // devY0: s1 2, s3 2, s0 3, s2 3; then devX0: 9 < 7? no: s3 (7) before s1 (9), s2 (8) before s0 (10).
  EXPECT_EQ(order, (std::vector<IMGSpan*>{&s[3], &s[1], &s[2], &s[0]}));
}

TEST(ImgSort, MatchesNeighbourSwappingOnRandomLists) {
  std::mt19937 rng(9);
  for (int round = 0; round < 50; ++round) {
    const int n = 1 + int(rng() % 60);
    // Sized once and never grown, since the spans are linked by their addresses.
    std::vector<IMGSpan> s(size_t(n), IMGSpan{});
    for (int i = 0; i < n; ++i) {
      // Only eight different keys, so long lists have many ties and any loss of stability shows.
      s[size_t(i)].srcY0 = int32_t(rng() % 8);
      s[size_t(i)].next = i + 1 < n ? &s[size_t(i) + 1] : nullptr;
    }
    // The reference: bubble passes over a copy of the order.
    std::vector<IMGSpan*> want;
    for (auto& e : s) want.push_back(&e);
    // Swaps neighbours only when the first is strictly greater, so equal keys never pass each
    // other. That makes the expected order unique.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (size_t i = 0; i + 1 < want.size(); ++i)
        if (want[i]->srcY0 > want[i + 1]->srcY0) {
          std::swap(want[i], want[i + 1]);
          swapped = true;
        }
    }
    std::vector<IMGSpan*> got;
    // The sort relinks the spans but does not move them, so the pointers collected in want stay
    // comparable.
    for (IMGSpan* p = IMGSortSpans(nullptr, &s[0], 0); p; p = p->next) got.push_back(p);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
