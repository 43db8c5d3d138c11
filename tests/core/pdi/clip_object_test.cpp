/*
 * Checks clip objects on their own: how they are allocated, chained, copied, compared, emptied and
 * classified, and how their polygons are normalised and cut to a rectangle. Clips are made from
 * the state's memory context and freed by each test that makes them, since teardown releases just
 * the cache and the state's own list. Polygon results are read back as point lists and compared
 * either point by point or by sampling which positions lie inside, where the outline may
 * legitimately differ.
 */
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdigstate.h"
#include "pdi_fixture.h"

using namespace cliptest;

namespace {

class ClipTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  }
  void TearDown() override {
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  PMContext* M() { return state_->memory; }
};

// Sixteen clips fit in the pool and the seventeenth gets slot -1, which marks a heap clip. The
// in-use query takes no state, so the slots are shared by the whole process: a clip leaked by
// another test would shift these counts.
TEST_F(ClipTest, SeventeenLiveClipsTakeTheHeapAndAFreedSlotIsReused) {
  std::vector<PDIClip*> live;
  for (int i = 0; i < 17; ++i) {
    live.push_back(PDIClipNew(M(), 0, 0, 10, 10));
    ASSERT_NE(live.back(), nullptr);
  }
  int heap = 0;
  for (PDIClip* c : live) heap += c->poolSlot == -1;
  EXPECT_EQ(live[16]->poolSlot, -1);
  EXPECT_EQ(heap, 1);
  int32_t slot = live[5]->poolSlot;
  ASSERT_GE(slot, 0);
  PDIClipFree(state_, &live[5]);
  EXPECT_EQ(live[5], nullptr);
  EXPECT_EQ(PDIClipPoolInUse(slot), 0);
  // Slot 5's clip was just freed and the other pool slots are still taken, so this one must land
  // there. The field checks below show that a reused slot is set up afresh.
  live[5] = PDIClipNew(M(), 1, 2, 3, 4);
  ASSERT_NE(live[5], nullptr);
  EXPECT_EQ(live[5]->poolSlot, slot);
  EXPECT_EQ(live[5]->bounds.x0, 1.0f);
  EXPECT_EQ(live[5]->bounds.y1, 4.0f);
  EXPECT_EQ(live[5]->shape, 2);
  EXPECT_EQ(live[5]->lastTest, 3);
  EXPECT_EQ(live[5]->polygon, nullptr);
  for (PDIClip*& c : live) PDIClipFree(state_, &c);
}

TEST_F(ClipTest, MapResultTable) {
  // Input code, then mapped code. Several inputs share an answer (5, 6 and 9 all give 10), so the
  // mapping cannot be undone; the unlisted-looking 1 and -1 give 11, as 8 does.
  const int32_t table[][2] = {{0, 0}, {4, 3}, {5, 10}, {6, 10}, {9, 10}, {7, 13}, {8, 11}, {1, 11}, {-1, 11}};
  for (auto& r : table) EXPECT_EQ(PDIMapResult(r[0]), r[1]) << r[0];
}

TEST_F(ClipTest, ListOperationsAndCopies) {
  PDIClip* head = nullptr;
  // A null clip or a null list address is refused with 7, but popping an empty list is a plain
  // success.
  EXPECT_EQ(PDIClipPush(nullptr, &head), 7);
  EXPECT_EQ(PDIClipPop(state_, nullptr), 7);
  EXPECT_EQ(PDIClipPop(state_, &head), 0);
  PDIClip* a = PDIClipNew(M(), 0, 0, 99, 99);
  PDIClip* b = PDIClipNew(M(), 10, 10, 50, 50);
  b->polygon = MakePoly(M(), {{{10, 10}, {50, 10}, {30, 50}}});
  b->rule = 1;
  EXPECT_EQ(PDIClipPush(a, &head), 0);
  EXPECT_EQ(PDIClipPush(b, &head), 0);
  PDIClip* copy = PDIClipListCopy(state_, head);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->next->next, nullptr);
  // The copy keeps the order: b was pushed last and so heads both lists.
  EXPECT_TRUE(PDIClipEqual(copy, b));
  EXPECT_TRUE(PDIClipEqual(copy->next, a));
  EXPECT_FALSE(PDIClipEqual(copy, a));
  EXPECT_NE(copy->polygon, b->polygon);
  // Bounds within 1e-4 still compare equal; a moved point does not.
  copy->bounds.x0 += 0.00005f;
  EXPECT_TRUE(PDIClipEqual(copy, b));
  // The copy owns its points, so moving one from 10 to 11 leaves b alone and makes the two differ.
  copy->polygon->first->x = 11;
  EXPECT_FALSE(PDIClipEqual(copy, b));
  // Treat b as gone after this pop; from here on the list starts at a.
  EXPECT_EQ(PDIClipPop(state_, &head), 0);
  EXPECT_EQ(head, a);
  PDIClipListFree(state_, &head);
  PDIClipListFree(state_, &copy);
  EXPECT_EQ(head, nullptr);
}

TEST_F(ClipTest, ListCopyKeepsWhatItCopiedWhenMemoryRunsOut) {
  PDIClip* head = nullptr;
  for (int i = 0; i < 3; ++i) {
    PDIClip* c = PDIClipNew(M(), 0, 0, 9, 9);
    c->polygon = MakePoly(M(), Rect(i, i, 5, 5));
    PDIClipPush(c, &head);
  }
  // Keep pool nodes from hiding the failure: the copies' polygons need heap
  // records for the polygon headers.
  KeshHeapFailAfter(ctx_.heap, 1);
  // A shortened list is the expected outcome, possibly an empty one. It must still end in a null
  // link, because the count below and the free both walk it.
  PDIClip* copy = PDIClipListCopy(state_, head);
  // The limit ends here so that it cannot affect the cleanup.
  KeshHeapFailAfter(ctx_.heap, -1);
  int n = 0;
  for (PDIClip* c = copy; c; c = c->next) ++n;
  EXPECT_LT(n, 3);
  PDIClipListFree(state_, &copy);
  PDIClipListFree(state_, &head);
}

TEST_F(ClipTest, NormalizeRemovesRedundantPoints) {
  // The cases cover a point in the middle of a horizontal or vertical run, a contour of a single
  // point, which disappears whole, and a repeated point, which is kept once.
  struct Case {
    Shape in, out;
  } cases[] = {
      {{{{0, 0}, {5, 0}, {10, 0}, {10, 10}}}, {{{0, 0}, {10, 0}, {10, 10}}}},
      {{{{0, 0}}, {{3, 3}, {4, 4}}}, {{{3, 3}, {4, 4}}}},
      {{{{0, 0}, {0, 4}, {0, 8}, {6, 8}}}, {{{0, 0}, {0, 8}, {6, 8}}}},
      {{{{0, 0}, {5, 5}, {5, 5}, {0, 9}}}, {{{0, 0}, {5, 5}, {0, 9}}}},
      // Not monotone: the middle point turns back and stays.
      {{{{0, 0}, {10, 0}, {5, 0}, {5, 5}}}, {{{0, 0}, {10, 0}, {5, 0}, {5, 5}}}},
  };
  for (auto& c : cases) {
    PDIPoly* p = MakePoly(M(), c.in);
    EXPECT_EQ(PDIPolyNormalize(p), 0);
    Shape got = ReadPoly(p);
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), c.out[i].size());
      for (size_t k = 0; k < got[i].size(); ++k) {
        EXPECT_EQ(got[i][k].x, c.out[i][k].x);
        EXPECT_EQ(got[i][k].y, c.out[i][k].y);
      }
    }
    // The tail pointer has to follow the removals; a stale one would name a point that is no
    // longer in the list.
    EXPECT_EQ(p->last->x, float(c.out.back().back().x));
    PDIPolyFree(&p);
  }
}

TEST_F(ClipTest, ClipToRectReplacesAnApexByTheBorderCrossings) {
  // Both slanted edges cross y = 0 two thirds of the way to the apex, at x = 6.67 and x = 13.33.
  // Those crossings replace the apex, so three points become four.
  PDIPoly* p = MakePoly(M(), {{{0, 20}, {10, -10}, {20, 20}}});
  ASSERT_EQ(PDIPolyClipToRect(M(), p, 0, 0, 30, 30), 0);
  Shape s = ReadPoly(p);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].size(), 4u);
  int onTop = 0;
  for (P q : s[0]) onTop += q.y == 0;
  EXPECT_EQ(onTop, 2);
  EXPECT_EQ(p->y0, 0.0f);
  // The region inside the rectangle is unchanged.
  Shape orig = {{{0, 20}, {10, -10}, {20, 20}}};
  for (double y = 0.5; y < 30; y += 1.3)
    for (double x = 0.5; x < 30; x += 1.7) EXPECT_EQ(Inside(s, 0, x, y), Inside(orig, 0, x, y)) << x << "," << y;
  PDIPolyFree(&p);
}

TEST_F(ClipTest, ClipToRectKeepsWindingOfNestedAndSelfIntersectingFigures) {
  // A square with an opposite-direction hole, a figure crossing itself at (20, 20), and two
  // identical squares. The last has winding 2 everywhere inside, so losing one contour would turn
  // even-odd from outside to inside.
  Shape shapes[] = {
      {{{-20, -20}, {60, -20}, {60, 60}, {-20, 60}}, {{5, 5}, {5, 25}, {25, 25}, {25, 5}}},
      {{{-10, 0}, {50, 40}, {50, 0}, {-10, 40}}},
      {{{-5, -5}, {45, -5}, {45, 45}, {-5, 45}}, {{-5, -5}, {45, -5}, {45, 45}, {-5, 45}}},
  };
  for (const Shape& sh : shapes) {
    // The clipping call is not told the rule, so its output has to give the right answer under
    // both.
    for (int rule = 0; rule < 2; ++rule) {
      PDIPoly* p = MakePoly(M(), sh);
      ASSERT_EQ(PDIPolyClipToRect(M(), p, 0, 0, 40, 40), 0);
      Shape s = ReadPoly(p);
      for (double y = 0.25; y < 40; y += 1.5)
        for (double x = 0.25; x < 40; x += 1.5) EXPECT_EQ(Inside(s, rule, x, y), Inside(sh, rule, x, y));
      PDIPolyFree(&p);
      PDIPoly* src = MakePoly(M(), sh);
      PDIPoly* copy = nullptr;
      ASSERT_EQ(PDIPolyClipToRectCopy(state_, &copy, src, 0, 0, 40, 40), 0);
      Shape c = ReadPoly(copy);
      EXPECT_EQ(ReadPoly(src).size(), sh.size());  // the source is untouched
      for (double y = 0.25; y < 40; y += 1.5)
        for (double x = 0.25; x < 40; x += 1.5) EXPECT_EQ(Inside(c, rule, x, y), Inside(sh, rule, x, y));
      PDIPolyFree(&copy);
      PDIPolyFree(&src);
    }
  }
}

TEST_F(ClipTest, SetEmptyLeavesOneZeroLengthSegmentAtTheCentre) {
  PDIClip* c = PDIClipNew(M(), 0, 10, 100, 30);
  c->polygon = MakePoly(M(), Rect(5, 12, 50, 20));
  EXPECT_EQ(PDIClipSetEmpty(M(), nullptr), 7);
  EXPECT_EQ(PDIClipSetEmpty(M(), c), 0);
  EXPECT_EQ(c->allClipped, 1);
  Shape s = ReadPoly(c->polygon);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].size(), 2u);
  // The centre comes from the bounds, (0 + 100) / 2 and (10 + 30) / 2; the old polygon's own
  // centre would be (27.5, 16).
  EXPECT_EQ(s[0][0].x, 50);
  EXPECT_EQ(s[0][0].y, 20);
  EXPECT_EQ(s[0][1].x, 50);
  EXPECT_EQ(s[0][1].y, 20);
  PDIClipFree(state_, &c);
}

TEST_F(ClipTest, ClassificationIsCachedByWhicheverFormRunsFirst) {
  // A repeated closing point and a collinear middle point: rectangular once
  // normalised, general for the fixed form that does not normalise.
  Shape sh = {{{10, 10}, {20, 10}, {30, 10}, {30, 40}, {10, 40}, {10, 10}}};
  PDIClipRect r{};
  PDIClip* a = PDIClipNew(M(), 0, 0, 100, 100);
  a->polygon = MakePoly(M(), sh);
  EXPECT_EQ(PDIClipBounds(state_, a, &r), 1);
  EXPECT_EQ(a->shape, 1);
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.y0, 10);
  EXPECT_EQ(r.x1, 30);
  EXPECT_EQ(r.y1, 40);
  // The fixed form would call this outline general, but it finds the class already stored and
  // answers 1, with coordinates in 1/256 units: 30 becomes 7680.
  EXPECT_EQ(PDIClipBoundsFixed(a, &r), 1);
  EXPECT_EQ(r.x1, 30 * 256);
  PDIClip* b = PDIClipNew(M(), 0, 0, 100, 100);
  b->polygon = MakePoly(M(), sh);
  EXPECT_EQ(PDIClipBoundsFixed(b, &r), 0);
  EXPECT_EQ(b->shape, 0);
  // The stored 0 now binds the normalising form too, so the order of the first two calls decides
  // the answer for the same outline.
  EXPECT_EQ(PDIClipBounds(state_, b, &r), 0);
  // No polygon: the bounds truncated toward zero.
  PDIClip* c = PDIClipNew(M(), -3, 2, 40, 50);
  EXPECT_EQ(PDIClipBounds(state_, c, &r), 1);
  EXPECT_EQ(r.x0, -3);
  EXPECT_EQ(r.y1, 50);
  EXPECT_EQ(PDIClipBounds(state_, nullptr, &r), 0);
  PDIClipFree(state_, &a);
  PDIClipFree(state_, &b);
  PDIClipFree(state_, &c);
}

}  // namespace
