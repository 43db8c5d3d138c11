// Clips narrowed by two polygons, then the page filled through the clip: the
// painted pixels against the pixel-wise AND of the two polygons' centre-rule
// rasters.
#include <random>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifill.h"
#include "tests/core/pdi/recording_fixture.h"

using namespace cliptest;

namespace {

// Tests call InitClip, then Clip for each shape, FillPage and finally Compare. InitClip has to
// come before a new pair, since Clip narrows the head of the state's list in place.
class ClipRasterTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    PDIRsetPixelRule(state_, 1);
    InitClip();
  }
  // The clip in force becomes the device rectangle.
  void InitClip() {
    // Popping an empty list succeeds, so this also works when no clip is installed yet.
    PDIClipPop(state_, &state_->clipList);
    // Bounds are inclusive pixel numbers, hence the minus one, whereas FillPage passes the full
    // width and height as edge coordinates so that the last pixel's centre is covered.
    PDIClip* c = PDIClipNew(state_->memory, 0, 0, rec_->width - 1, rec_->height - 1);
    ASSERT_NE(c, nullptr);
    // Declares the clip rectangular up front instead of leaving it unclassified.
    c->shape = 1;
    PDIClipPush(c, &state_->clipList);
  }
  void TearDown() override {
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    PdiRecordingTest::TearDown();
  }
  int32_t Clip(const Shape& s, int32_t rule) {
    PDIPoly* p = MakePoly(state_->memory, s);
    int32_t rc = PDIClipIntersectPath(state_, p, state_->clipList, rule);
    PDIPolyFree(&p);
    return rc;
  }
  void FillPage() {
    PDIPoly* p = MakePoly(state_->memory, Rect(0, 0, rec_->width, rec_->height), PDI_POLY_ARENA);
    EXPECT_EQ(PDIFillPath(state_, p, state_->clipList, 0, 1), 0);
    PDIPolyFree(&p);
  }
  // Compares the painted pixels with the oracle; returns the pixels compared.
  int64_t Compare(const Shape& a, int32_t ra, const Shape& b, int32_t rb, const char* what, int32_t rowStep = 1) {
    int64_t compared = 0;
    for (int32_t y = 0; y < rec_->height; y += rowStep)
      for (int32_t x = 0; x < rec_->width; ++x) {
        double cx = x + 0.5, cy = y + 0.5;
        // A centre this near an edge can fall on either side after rounding, so it is neither
        // checked nor counted.
        if (EdgeDistance(a, cx, cy) <= 1.0 / 256 || EdgeDistance(b, cx, cy) <= 1.0 / 256) continue;
        bool want = Inside(a, ra, cx, cy) && Inside(b, rb, cx, cy);
        bool got = rec_->hits[size_t(y) * size_t(rec_->width) + size_t(x)] != 0;
        ++compared;
        if (got != want) {
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " painted " << got << "\nA " << Dump(a) << "\nB "
                        << Dump(b) << "\n"
                        << RecordingPicture(rec_, std::max(0, x - 8), std::max(0, y - 4), x + 8, y + 4);
          // Stops at the first wrong pixel; one picture is enough, and a bad clip could otherwise
          // report thousands.
          return compared;
        }
      }
    return compared;
  }
};

TEST_F(ClipRasterTest, RandomPairsUnderBothRulesMatchTheOracle) {
  // The fixed seed repeats the same shapes on every run of a given standard library. Coordinates
  // go ten units past a 256-pixel page, so some contours are also cut by the device rectangle.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> coord(-10, 266);
  std::uniform_int_distribution<int> count(3, 10);
  auto random = [&]() {
    Shape s(1 + rng() % 2);
    for (Contour& c : s) {
      int n = count(rng);
      for (int i = 0; i < n; ++i) c.push_back({coord(rng), coord(rng)});
    }
    return s;
  };
  for (int iter = 0; iter < 24; ++iter) {
    Shape a = random(), b = random();
    // The two low bits of the counter choose the rules, so each of the four combinations comes up
    // six times in 24 pairs.
    int32_t ra = iter & 1, rb = (iter >> 1) & 1;
    RecordingClear(rec_);
    InitClip();
    ASSERT_EQ(Clip(a, ra), 0);
    ASSERT_EQ(Clip(b, rb), 0);
    FillPage();
    std::string what = "pair " + std::to_string(iter);
    // Guards against passing with hardly anything compared: a 256 by 256 page has 65536 pixels.
    EXPECT_GT(Compare(a, ra, b, rb, what.c_str()), 60000);
  }
}

TEST_F(ClipRasterTest, NestedAndTouchingFigures) {
  // The contours run the same way, so the middle is a hole under even-odd and filled under
  // nonzero; the first two cases differ in just that. The next shape's two rectangles share the
  // line y = 100.75 from x = 100.5 to 180.5.
  Shape ring = {Rect(20, 20, 200, 200)[0], Rect(60, 60, 160, 160)[0]};
  Shape touching = {Rect(100.5, 30.25, 230.5, 100.75)[0], Rect(100.5, 100.75, 180.5, 220.25)[0]};
  Shape eight = {{{10.3, 10.7}, {240.1, 240.9}, {240.2, 10.4}, {10.6, 240.3}}};
  struct Case {
    const Shape *a, *b;
    int32_t ra, rb;
  } cases[] = {{&ring, &touching, 1, 0}, {&ring, &touching, 0, 0}, {&eight, &ring, 1, 1}, {&touching, &eight, 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    RecordingClear(rec_);
    InitClip();
    ASSERT_EQ(Clip(*c.a, c.ra), 0);
    ASSERT_EQ(Clip(*c.b, c.rb), 0);
    FillPage();
    std::string what = "case " + std::to_string(n++);
    Compare(*c.a, c.ra, *c.b, c.rb, what.c_str());
  }
}

TEST_F(ClipRasterTest, SameClipTwiceRunsTheIntersectionOnce) {
  Shape a = {{{12.5, 20.25}, {230.75, 40.5}, {120.25, 240.75}}};
  Shape b = {{{30.5, 200.25}, {60.25, 10.75}, {250.5, 150.25}}};
  ASSERT_EQ(Clip(a, 0), 0);
  // The copy goes on top and takes the first narrowing, which keeps the original below it
  // unchanged for the second.
  ASSERT_EQ(PDIClipPush(PDIClipCopy(state_, state_->clipList), &state_->clipList), 0);
  int32_t before = PDIClipIntersectSweeps();
  ASSERT_EQ(Clip(b, 0), 0);
  EXPECT_EQ(PDIClipIntersectSweeps(), before + 1);
  FillPage();
  std::vector<uint8_t> first = RecordingCoverage(rec_);
  // Uncovers the original clip, equal to what the copy was, so the same path and rule must be
  // answered from the cache without another sweep.
  PDIClipPop(state_, &state_->clipList);
  ASSERT_EQ(Clip(b, 0), 0);
  EXPECT_EQ(PDIClipIntersectSweeps(), before + 1);
  RecordingClear(rec_);
  FillPage();
  EXPECT_EQ(RecordingCoverage(rec_), first);
  Compare(a, 0, b, 0, "cached");
}

class CombRasterTest : public ClipRasterTest {
 protected:
  void SetUp() override {
    // Skips ClipRasterTest's own setup, which would create the default page, and therefore repeats
    // its pixel rule and clip steps.
    PdiRecordingTest::SetUpWith(900, 300);
    PDIRsetPixelRule(state_, 1);
    InitClip();
  }
};

TEST_F(CombRasterTest, CombRestartsWithAxesExchangedAndPaintsTheSamePixels) {
  Contour comb;
  double x = 5.25;
  comb.push_back({5.25, 280.5});
  // Every step adds a tooth 1.5 wide and a gap of 1.25. After 300 steps x is 830.25, so the comb
  // fits the 900-pixel page. A horizontal line through the teeth meets 602 edges, while a vertical
  // one through a tooth meets two.
  for (int i = 0; i < 300; ++i) {
    comb.push_back({x, 10.5});
    comb.push_back({x + 1.5, 10.5});
    comb.push_back({x + 1.5, 250.5});
    comb.push_back({x + 2.75, 250.5});
    x += 2.75;
  }
  comb.push_back({x, 10.5});
  comb.push_back({x + 1.5, 10.5});
  comb.push_back({x + 1.5, 280.5});
  Shape combShape = {comb};
  Shape quad = {{{2.3, 60.7}, {880.4, 20.2}, {870.6, 290.1}, {4.9, 260.3}}};
  ASSERT_EQ(Clip(quad, 0), 0);
  int32_t restarts = PDIClipIntersectRestarts();
  ASSERT_EQ(Clip(combShape, 0), 0);
  EXPECT_EQ(PDIClipIntersectRestarts(), restarts + 1);
  FillPage();
  // Compares one row in nine, 34 in all, because each pixel is measured against more than 1200
  // edges.
  Compare(quad, 0, combShape, 0, "comb", 9);
}

}  // namespace
