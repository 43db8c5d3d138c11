/*
 * Narrows clips by paths and checks the returned code, the clip's polygon, rule and shape, and how
 * rectangles then test against it. Clips built by the fixture are recorded in a list and freed on
 * teardown, while the path polygon is freed right after the intersection, so a narrowed clip must
 * not depend on the path's own points. Some tests go further and watch the running sweep counter
 * and the state's result cache, or make the heap fail part way.
 */
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdigstate.h"
#include "pdi_fixture.h"

using namespace cliptest;

namespace {

class NarrowTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  }
  void TearDown() override {
    // Clips go before the epilog and the state's termination, because freeing them needs a working
    // state. The loop takes references since PDIClipFree wants the address of the pointer.
    for (PDIClip*& c : clips_) PDIClipFree(state_, &c);
    PDIClipListFree(state_, &state_->clipList);
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  PMContext* M() { return state_->memory; }
  // Attaches the polygon directly instead of intersecting, so the clip starts with exactly these
  // points and this rule. The fixture owns the result; tests must not free it themselves.
  PDIClip* Clip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Shape* poly = nullptr, int32_t rule = 0) {
    PDIClip* c = PDIClipNew(M(), x0, y0, x1, y1);
    if (poly) c->polygon = MakePoly(M(), *poly);
    c->rule = rule;
    clips_.push_back(c);
    return c;
  }
  int32_t Narrow(PDIClip* c, const Shape& path, int32_t rule) {
    PDIPoly* p = MakePoly(M(), path);
    int32_t rc = PDIClipIntersectPath(state_, p, c, rule);
    PDIPolyFree(&p);
    return rc;
  }
  std::vector<PDIClip*> clips_;
};

TEST_F(NarrowTest, RectangleTests) {
  // The hypotenuse is x + y = 100. A rectangle from 10 to 20 reaches a sum of 40 and is inside, 70
  // to 90 starts at 140 and is outside, and 40 to 60 runs from 80 to 120 and crosses.
  Shape tri = {{{0, 0}, {100, 0}, {0, 100}}};
  // Both contours run the same way, so the hole has winding 2: outside under even-odd, inside
  // under nonzero. The next shape reverses the inner contour, which brings the hole to 0.
  Shape ringSame = {Rect(0, 0, 100, 100)[0], Rect(30, 30, 70, 70)[0]};
  Shape ringOpposite = {Rect(0, 0, 100, 100)[0], {{30, 30}, {30, 70}, {70, 70}, {70, 30}}};
  Shape rect = Rect(10, 10, 60, 60);
  PDIClip* bounds = Clip(0, 0, 19, 19);
  PDIClip* empty = Clip(0, 0, 99, 99);
  PDIClipSetEmpty(M(), empty);
  struct Case {
    const char* name;
    PDIClip* clip;
    float x0, y0, x1, y1;
    // 1 is inside, 2 outside and 3 partly inside. An inverted rectangle is 2 even without a clip,
    // while a proper one without a clip is 3.
    int32_t want;
  } cases[] = {
      {"snapped rectangle exceeds x1", bounds, 10, 10, 19, 19, 3},
      {"inside the bounds", bounds, 10, 10, 18, 18, 1},
      {"outside the bounds", bounds, 30, 0, 40, 5, 2},
      {"inverted, no clip", nullptr, 5, 0, 4, 10, 2},
      {"no clip", nullptr, 0, 0, 4, 10, 3},
      {"inverted", bounds, 0, 5, 4, 4, 2},
      {"all clipped", empty, 10, 10, 11, 11, 2},
      {"inside a triangle", Clip(0, 0, 199, 199, &tri), 10, 10, 20, 20, 1},
      {"beyond the hypotenuse", Clip(0, 0, 199, 199, &tri), 70, 70, 90, 90, 2},
      {"across the hypotenuse", Clip(0, 0, 199, 199, &tri), 40, 40, 60, 60, 3},
      {"triangle inside, bounds cut it", Clip(0, 0, 15, 199, &tri), 10, 10, 20, 20, 3},
      {"hole of an even-odd ring", Clip(0, 0, 199, 199, &ringSame, 1), 40, 40, 50, 50, 2},
      {"band of an even-odd ring", Clip(0, 0, 199, 199, &ringSame, 1), 5, 5, 20, 20, 1},
      {"hole of a same-direction nonzero ring", Clip(0, 0, 199, 199, &ringSame, 0), 40, 40, 50, 50, 1},
      {"hole of an opposite-direction nonzero ring", Clip(0, 0, 199, 199, &ringOpposite, 0), 40, 40, 50, 50, 2},
      {"within a rectangular polygon", Clip(0, 0, 199, 199, &rect), 20, 20, 30, 30, 1},
      {"across a rectangular polygon", Clip(0, 0, 199, 199, &rect), 50, 20, 70, 30, 3},
      {"off a rectangular polygon", Clip(0, 0, 199, 199, &rect), 80, 20, 90, 30, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PDIClipTestRect(state_, c.x0, c.y0, c.x1, c.y1, c.clip), c.want) << c.name;
}

TEST_F(NarrowTest, AbsentOrMissingArguments) {
  PDIClip* c = Clip(0, 0, 99, 99);
  PDIPoly* p = MakePoly(M(), Rect(1, 1, 2, 2));
  EXPECT_EQ(PDIClipIntersectPath(state_, p, nullptr, 0), 7);
  EXPECT_EQ(PDIClipIntersectPath(state_, p, c, 2), 8);
  PDIPolyFree(&p);
  // A null path is not an error: it succeeds and leaves the clip empty, unlike the null clip and
  // the unknown rule above.
  EXPECT_EQ(PDIClipIntersectPath(state_, nullptr, c, 0), 0);
  EXPECT_EQ(c->allClipped, 1);
  EXPECT_EQ(PDIClipTestRect(state_, 0, 0, 99, 99, c), 2);
  EXPECT_EQ(PDIClipTestRect(state_, 40, 40, 41, 41, c), 2);
  // An empty clip stays empty.
  EXPECT_EQ(Narrow(c, Rect(0, 0, 50, 50), 0), 0);
  EXPECT_EQ(c->allClipped, 1);
}

TEST_F(NarrowTest, RectangularClipNarrowedByARectangleGivesFivePoints) {
  PDIClip* c = Clip(0, 0, 199, 199);
  ASSERT_EQ(Narrow(c, Rect(10.5, 10.5, 120.5, 90.5), 0), 0);  // takes the path
  // 2 means not yet classified, the value a new clip also has.
  EXPECT_EQ(c->shape, 2);
  ASSERT_EQ(Narrow(c, Rect(50.25, 0, 150, 60.75), 1), 0);    // fast path
  EXPECT_EQ(c->shape, 1);
  EXPECT_EQ(c->rule, 0);  // the fast path keeps the rule
  Shape s = ReadPoly(c->polygon);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].size(), 5u);
  // The larger of the two left and top edges and the smaller of the right and bottom ones: x from
  // 50.25 to 120.5, y from 10.5 to 60.75. The fifth point repeats the first. Quarters are exact in
  // float, so equality is a fair test.
  const double want[5][2] = {{50.25, 10.5}, {120.5, 10.5}, {120.5, 60.75}, {50.25, 60.75}, {50.25, 10.5}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s[0][i].x, want[i][0]);
    EXPECT_EQ(s[0][i].y, want[i][1]);
  }
  PDIClipRect r{};
  EXPECT_EQ(PDIClipBounds(state_, c, &r), 1);
  EXPECT_EQ(r.x0, 50);
  EXPECT_EQ(r.y0, 10);
  EXPECT_EQ(r.x1, 120);
  EXPECT_EQ(r.y1, 60);
}

TEST_F(NarrowTest, InvertedFastPathRectangleEmptiesTheClip) {
  PDIClip* c = Clip(0, 0, 199, 199);
  // After this the clip ends at x = 10. The next rectangle starts at 10.5, so the intersection
  // would have its left edge at 10.5 and its right at 10, which must empty the clip and still
  // return 0.
  ASSERT_EQ(Narrow(c, Rect(0, 0, 10, 10), 0), 0);
  // The box test widens the path to whole pixels, so it overlaps; the exact
  // rectangles do not.
  ASSERT_EQ(Narrow(c, Rect(10.5, 0, 20, 10), 0), 0);
  EXPECT_EQ(c->allClipped, 1);
  EXPECT_EQ(PDIClipTestRect(state_, 0, 0, 50, 50, c), 2);
}

TEST_F(NarrowTest, PathInsideAPolygonClipReplacesItsPolygonUnderThePathRule) {
  Shape tri = {{{0, 0}, {180, 0}, {0, 180}}};
  Shape eight = {{{10, 10}, {40, 40}, {40, 10}, {10, 40}}};
  PDIClip* c = Clip(0, 0, 199, 199, &tri);
  // The figure's box reaches (40, 40), a sum of 80 against the hypotenuse's 180, so it is wholly
  // inside. Its four points survive unsplit although its edges cross at (25, 25).
  ASSERT_EQ(Narrow(c, eight, 1), 0);
  EXPECT_EQ(c->rule, 1);
  EXPECT_EQ(ReadPoly(c->polygon).size(), 1u);
  EXPECT_EQ(ReadPoly(c->polygon)[0].size(), 4u);
}

TEST_F(NarrowTest, SameClipTwiceTakesTheCachedResult) {
  Shape tri = {{{0, 0}, {180, 0}, {0, 180}}};
  Shape path = {{{20, 20}, {170, 40}, {60, 160}}};
  PDIClip* a = Clip(0, 0, 199, 199, &tri);
  // Copies are taken before the first narrowing, which changes its clip in place; later copies
  // would no longer pose the same question.
  PDIClip* b = PDIClipCopy(state_, a);
  PDIClip* d = PDIClipCopy(state_, a);
  clips_.push_back(b);
  clips_.push_back(d);
  int32_t before = PDIClipIntersectSweeps();
  ASSERT_EQ(Narrow(a, path, 0), 0);
  EXPECT_EQ(PDIClipIntersectSweeps(), before + 1);
  EXPECT_EQ(a->rule, 0);
  ASSERT_EQ(Narrow(b, path, 0), 0);
  EXPECT_EQ(PDIClipIntersectSweeps(), before + 1);
  EXPECT_TRUE(PDIPolyEqual(a->polygon, b->polygon));
  EXPECT_EQ(b->rule, 0);
  // The result is the intersection.
  double want = IntersectionArea(tri, 0, path, 0);
  // Intersecting with a rectangle that surrounds everything yields the plain area of the result.
  EXPECT_NEAR(IntersectionArea(ReadPoly(b->polygon), 0, Rect(-1, -1, 300, 300), 0), want, 1e-3 * want);
  // Another rule is another question.
  ASSERT_EQ(Narrow(d, path, 1), 0);
  EXPECT_EQ(PDIClipIntersectSweeps(), before + 2);
  PDIClipCacheFree(state_);
  EXPECT_EQ(state_->clipCache.clip, nullptr);
  EXPECT_EQ(state_->clipCache.result, nullptr);
}

TEST_F(NarrowTest, FailuresFallBackToTheBoundsOrEmpty) {
  Shape tri = {{{0, 0}, {180, 0}, {0, 180}}};
  Shape path = {{{20, 20}, {170, 40}, {60, 160}}};
  for (long k = 0; k < 30; ++k) {
    // Without this, a result cached by an earlier pass could answer the call and the forced
    // failure would not be reached.
    PDIClipCacheFree(state_);
    PDIClip* c = PDIClipNew(M(), 0, 0, 199, 199);
    c->polygon = MakePoly(M(), tri);
    PDIPoly* p = MakePoly(M(), path);
    KeshHeapFailAfter(ctx_.heap, k);
    int32_t rc = PDIClipIntersectPath(state_, p, c, 0);
    // Lifted before the checks and frees, so the limit covers the intersection alone.
    KeshHeapFailAfter(ctx_.heap, -1);
    if (rc != 0) {
      EXPECT_EQ(rc, 9);
      EXPECT_EQ(c->polygon, nullptr);  // the clip is its bounds again
      EXPECT_EQ(c->workPolygon, nullptr);
    }
    PDIPolyFree(&p);
    PDIClipFree(state_, &c);
  }
}

}  // namespace
