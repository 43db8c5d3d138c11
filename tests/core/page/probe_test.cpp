// The insideness and hatch devices on their own: creation, the slot table,
// the point tests with their inclusive edges and carry bits, and the hatch
// records with their merging, capacity and forwarding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/page/dlprobe.h"
#include "core/pdi/pdigstate.h"
#include "tests/core/dl/dl_fixture.h"

// Found by argument-dependent lookup: the record lives in the global namespace.
bool operator==(const DLHatchRecord& a, const DLHatchRecord& b) {
  // Offsets are compared exactly, so an expected record may only use values a float holds exactly,
  // such as 0.5.
  return a.y == b.y && a.x0 == b.x0 && a.x1 == b.x1 && a.offset == b.offset;
}
// Lets the test framework print readable records when two lists differ.
std::ostream& operator<<(std::ostream& o, const DLHatchRecord& r) {
  return o << "{" << r.y << ", " << r.x0 << ".." << r.x1 << ", " << r.offset << "}";
}

namespace {

// Owns the state that the devices report to and the devices themselves, so a test can create as
// many as it likes and release none.
class ProbeTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    owner_ = PDICreateState(&ctx_);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    // The devices carry a pointer to owner_ and go first. The base class comes last, because the
    // state and the devices live on its heap.
    ReleaseDevices();
    PDIDestroyState(owner_);
    MemoryTest::TearDown();
  }
  DLInsideness* Inside(int32_t x, int32_t y) {
    DLDevice* d = DLInsidenessCreate(owner_, 0, &ctx_);
    EXPECT_NE(d, nullptr);
    devices_.push_back(d);
    // The device is the head of the larger record, so both share one address. The returned pointer
    // is borrowed: devices_ holds the reference.
    auto* p = reinterpret_cast<DLInsideness*>(d);
    p->pointX = x;
    p->pointY = y;
    return p;
  }
  // The point and hatch settings have no setter here and are written into the record directly.
  // Capacity 0 leaves the record array null, which suits tests that draw nothing.
  DLHatch* Hatch(float spacing, int32_t capacity) {
    DLDevice* d = DLHatchCreate(owner_, 0, &ctx_, 100, 80);
    EXPECT_NE(d, nullptr);
    devices_.push_back(d);
    auto* h = reinterpret_cast<DLHatch*>(d);
    h->spacing = spacing;
    h->capacity = capacity;
    if (capacity > 0) {
      h->records = static_cast<DLHatchRecord*>(
          PMAlloc(&ctx_, sizeof(DLHatchRecord) * size_t(capacity), PM_CLASS_DISPLAY, PM_HERE));
      // The list is empty while the end equals the start. The array itself is left to the device,
      // as the fixture does not free it.
      h->recordsEnd = h->records;
    }
    return h;
  }
  // Returns a copy, so it has to be called again after further fills. With a null array both ends
  // are null and the result is empty.
  static std::vector<DLHatchRecord> Records(const DLHatch* h) { return {h->records, h->recordsEnd}; }
  void ReleaseDevices() {
    for (DLDevice* d : devices_) CoreRefRelease(d);
    // Emptying the list makes a second call harmless, so a test may release its devices early and
    // TearDown will not release them again.
    devices_.clear();
  }
  PDIState* owner_ = nullptr;
  std::vector<DLDevice*> devices_;
};

// ---------------------------------------------------------------------------
// Creation and the slots

TEST_F(ProbeTest, CreationFillsTheCommonHeader) {
  DLDevice* d[2] = {DLInsidenessCreate(owner_, 0x301C7, &ctx_), DLHatchCreate(owner_, 0x301C7, &ctx_, 640, 480)};
  const DLDeviceType types[2] = {DL_DEVICE_INSIDENESS, DL_DEVICE_HATCH};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(d[i], nullptr);
    EXPECT_EQ(d[i]->base.refCount, 1);
    EXPECT_EQ(d[i]->owner, owner_);
    EXPECT_EQ(d[i]->type, types[i]);
    EXPECT_EQ(d[i]->colorFormat, 0x301C7);
    EXPECT_EQ(d[i]->memory, &ctx_);
    EXPECT_EQ(d[i]->rop, 0xB8);
    EXPECT_EQ(d[i]->clipTop, nullptr);
    EXPECT_EQ(d[i]->paintMode, 0);
    EXPECT_EQ(d[i]->colorSpace, nullptr);
    devices_.push_back(d[i]);
  }
  const auto* p = reinterpret_cast<DLInsideness*>(d[0]);
  // The values are combined with OR, which is 0 only when all four are 0.
  EXPECT_EQ(p->pointX | p->pointY | p->anyHit | p->hit, 0);
  const auto* h = reinterpret_cast<DLHatch*>(d[1]);
  EXPECT_EQ(h->width, 640);
  EXPECT_EQ(h->height, 480);
  EXPECT_EQ(h->target, nullptr);
  EXPECT_EQ(h->spacing, 0.0f);
  EXPECT_EQ(h->capacity, 0);
  EXPECT_EQ(h->records, nullptr);
  EXPECT_EQ(h->recordsEnd, nullptr);
}

TEST_F(ProbeTest, FailingAllocationGivesNull) {
  // The failure stays in force for both calls. It is turned off before the test ends so that later
  // allocations work.
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(DLInsidenessCreate(owner_, 0, &ctx_), nullptr);
  EXPECT_EQ(DLHatchCreate(owner_, 0, &ctx_, 10, 10), nullptr);
  KeshHeapFailAfter(ctx_.heap, -1);
}

// Every slot's answer, with the references of the objects handed over.
TEST_F(ProbeTest, SlotTableAnswers) {
  for (DLDevice* d : {static_cast<DLDevice*>(&Inside(0, 0)->device), &Hatch(4, 0)->device}) {
    SCOPED_TRACE(d->type);
    const DLDeviceSlots& s = d->operations;
    const uint8_t colour[4] = {1, 2, 3, 4};
    const int32_t steps[4] = {0, 0, 0, 0};
    // Stand-ins for counted objects: only their header is read.
    CoreRefObject pattern{2, nullptr}, screen0{2, nullptr}, screen1{2, nullptr}, mask{2, nullptr}, image{2, nullptr},
        space{2, nullptr}, halftone{2, nullptr}, opacity0{2, nullptr}, opacity1{2, nullptr};
    EXPECT_EQ(s.DLEndPage(d), 0);
    EXPECT_EQ(s.DLSetColor(d, colour), 0);
    EXPECT_EQ(s.DLSetColorRamp(d, 0, 0, steps, steps, colour), 0);
    EXPECT_EQ(s.DLSetPattern(d, reinterpret_cast<DLBrushTile*>(&pattern)), 0);
    EXPECT_EQ(s.DLSetPatternOrigin(d, 3, 4), 0);
    EXPECT_EQ(s.DLSetColorKeepPattern(d, colour), 0);
    DLScreen* screens[2] = {reinterpret_cast<DLScreen*>(&screen0), reinterpret_cast<DLScreen*>(&screen1)};
    EXPECT_EQ(s.DLSetScreens(d, 2, screens), 0);
    EXPECT_EQ(s.DLSetROP(d, 0xCC), 0);
    EXPECT_EQ(s.DLSetPaintMode(d, 4), 0);
    // The ROP was set to 0xCC above, with success, and yet the device keeps its default.
    EXPECT_EQ(d->rop, 0xB8) << "settings are not kept by the probe itself";
    EXPECT_EQ(s.DLFillMask(d, reinterpret_cast<DLBitmap*>(&mask), 0, 0), 0);
    EXPECT_EQ(s.DLFillRaster(d, reinterpret_cast<DLImage*>(&image)), 0);
    EXPECT_EQ(s.DLSetObjectType(d, 2, 1), 0);
    EXPECT_EQ(s.DLReclaim(d, 1), DL_NOTHING_RECLAIMED);
    EXPECT_EQ(s.DLFillPage(d), 0);
    EXPECT_EQ(s.DLGetRaster(d, nullptr), 0);
    EXPECT_EQ(s.DLChecksum(d), 0u);
    int32_t record = 0;
    for (int32_t kind : {7, 9, 10, 15}) EXPECT_EQ(s.DLQuery(d, kind, &record, nullptr), DL_BAD_ARGUMENT);
    EXPECT_EQ(s.DLQueryStats(d, 1), 0);
    EXPECT_EQ(s.DLSetColorSpace(d, reinterpret_cast<DLColorSpace*>(&space)), 0);
    EXPECT_EQ(s.DLSetHalftone(d, reinterpret_cast<RMData*>(&halftone)), 0);
    EXPECT_EQ(s.DLSetAlpha(d, 128), 0);
    DLOpacityMask* masks[2] = {reinterpret_cast<DLOpacityMask*>(&opacity0), reinterpret_cast<DLOpacityMask*>(&opacity1)};
    // The array lies on the stack, so the slot must drop the two masks and leave the list itself
    // alone.
    EXPECT_EQ(s.DLSetOpacityMask(d, masks, 2, 0), 0);
    EXPECT_EQ(s.DLSetKnockout(d, 1), 0);
    EXPECT_EQ(s.DLSetBlendMode(d, 3), 0);
    DLGroupParams group{};
    // A group opens no new device: both calls return the device they were given.
    EXPECT_EQ(s.DLBeginGroup(d, &group), d);
    EXPECT_EQ(s.DLEndGroup(d), d);
    EXPECT_EQ(s.DLReserved(d), DL_UNSUPPORTED);
    EXPECT_EQ(s.DLSetParams(d, 1, 2, 3), DL_UNSUPPORTED);
    // The counts started at 2, so 1 means a single release. They must not reach 0, since these
    // objects have no destroy function.
    for (const CoreRefObject* o : {&pattern, &screen0, &screen1, &mask, &image, &space, &halftone, &opacity0, &opacity1})
      EXPECT_EQ(o->refCount, 1) << "the reference handed over is dropped";
  }
}

TEST_F(ProbeTest, ClipStackOfTheBaseDevice) {
  for (DLDevice* d : {static_cast<DLDevice*>(&Inside(0, 0)->device), &Hatch(4, 0)->device}) {
    // Popping an empty stack is an answer and not an error that sticks: the pushes that follow
    // work as usual.
    EXPECT_EQ(d->operations.DLPopClip(d), DL_EMPTY);
    DLClip a{}, b{};
    a.base = {2, nullptr};
    b.base = {2, nullptr};
    EXPECT_EQ(d->operations.DLPushClip(d, &a), 0);
    EXPECT_EQ(d->operations.DLPushClip(d, &b), 0);
    EXPECT_EQ(d->clipTop, &b);
    EXPECT_EQ(d->operations.DLPopClip(d), 0);
    EXPECT_EQ(d->clipTop, &a);
    EXPECT_EQ(d->operations.DLPopClip(d), 0);
    // The clips are locals, while the device lives until TearDown. The stack has to be empty
    // before they go out of scope, or the device would keep a dangling pointer.
    EXPECT_EQ(d->operations.DLPopClip(d), DL_EMPTY);
    // The pushed references are dropped (a's second one is b's parent
    // link, which a stand-in without destroy keeps).
    EXPECT_EQ(b.base.refCount, 1);
    EXPECT_EQ(a.base.refCount, 2);
  }
}

// ---------------------------------------------------------------------------
// Insideness

TEST_F(ProbeTest, AnyHitMakesEveryFillAHit) {
  DLInsideness* p = Inside(5, 5);
  p->anyHit = 1;
  // The span is far from the point (5, 5), so the hit can only come from anyHit.
  EXPECT_EQ(p->device.operations.DLFillSpan(&p->device, 900, 700, 710), 0);
  EXPECT_EQ(p->hit, 1);
  EXPECT_EQ(owner_->interrupt, 8);
}

// The point is (20, 7). The rows pair a span that just reaches column 20 with one that stops a
// column short, and the last two cover the column on the neighbouring rows.
TEST_F(ProbeTest, SpanEndsAreInclusive) {
  struct Case {
    int32_t y, x0, x1;
    bool hit;
  } cases[] = {
      {7, 0, 20, true},   {7, 0, 19, false}, {7, 20, 30, true}, {7, 21, 30, false},
      {7, 20, 20, true},  {6, 0, 40, false}, {8, 0, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "span " << c.y << ": " << c.x0 << ".." << c.x1);
    DLInsideness* p = Inside(20, 7);
    // The state is shared by all rows of the table; without this reset the 8 from an earlier hit
    // would still be there for a miss.
    owner_->interrupt = 0;
    p->device.operations.DLFillSpan(&p->device, c.y, c.x0, c.x1);
    EXPECT_EQ(p->hit, c.hit ? 1 : 0);
    EXPECT_EQ(owner_->interrupt, c.hit ? 8 : 0);
  }
}

// The point is (5, 7). Each pair puts one edge on the point and then one step past it, and the
// last case is a rectangle of a single pixel.
TEST_F(ProbeTest, RectanglesAreInclusiveOnAllFourSides) {
  struct Case {
    int32_t x0, y0, x1, y1;
    bool hit;
  } cases[] = {
      {5, 7, 9, 9, true},   {6, 7, 9, 9, false},  // left edge
      {1, 7, 5, 9, true},   {1, 7, 4, 9, false},  // right edge
      {1, 7, 9, 9, true},   {1, 8, 9, 9, false},  // top edge
      {1, 1, 9, 7, true},   {1, 1, 9, 6, false},  // bottom edge
      {5, 7, 5, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rect " << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    DLInsideness* p = Inside(5, 7);
    p->device.operations.DLFillRect(&p->device, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(p->hit, c.hit ? 1 : 0);
  }
}

TEST_F(ProbeTest, RunRowsAdvanceBeforeTheyAreTested) {
  // Four rows from row 10, the right edge moving by 2 a row: row 12 spans 0..7.
  struct Case {
    int32_t x, y;
    bool hit;
  } cases[] = {{7, 12, true}, {8, 12, false}, {6, 11, false}, {5, 11, true}, {9, 13, true}, {10, 13, false},
               {0, 14, false}, {0, 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "point " << c.x << "," << c.y);
    DLInsideness* p = Inside(c.x, c.y);
    // The arguments are first row, left and right column, number of rows, and the step of each
    // edge. The right edge runs 3, 5, 7, 9 over rows 10 to 13; testing before stepping would be
    // one row late.
    p->device.operations.DLFillTrapezoids(&p->device, 10, 0, 3, 4, 0, 2, nullptr, nullptr);
    EXPECT_EQ(p->hit, c.hit ? 1 : 0);
  }
}

TEST_F(ProbeTest, CarryBitsMoveTheEdges) {
  // A run of rows 5..13 from columns 10..10 with steps 0: the carry bit of
  // the row being left (bit row mod 8 of the array, the byte moving on after
  // bit 7) adds one column to its edge for the next row.
  const uint8_t right[2] = {0x20, 0x01};  // rows 5 and 8 carry
  // The left edge becomes 11 in row 7 and 12 in row 10. Without the right carries it passes the
  // right edge at column 10 from row 7 on, so the last two cases find no column inside.
  const uint8_t left[2] = {0x40, 0x02};   // rows 6 and 9 carry
  struct Case {
    const uint8_t* leftCarry;
    const uint8_t* rightCarry;
    int32_t x, y;
    bool hit;
  } cases[] = {
      {nullptr, right, 10, 5, true},   {nullptr, right, 11, 5, false}, {nullptr, right, 11, 6, true},
      {nullptr, right, 12, 8, false},  {nullptr, right, 11, 8, true},  {nullptr, right, 12, 9, true},
      {nullptr, right, 13, 13, false}, {nullptr, right, 12, 13, true},
      {left, right, 10, 7, false},     {left, right, 11, 7, true},     {left, right, 10, 6, true},
      {left, right, 11, 9, true},      {left, right, 11, 10, false},   {left, right, 12, 10, true},
      {left, nullptr, 10, 7, false},   {left, nullptr, 11, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "point " << c.x << "," << c.y << (c.leftCarry ? " left" : "")
                                      << (c.rightCarry ? " right" : ""));
    DLInsideness* p = Inside(c.x, c.y);
    p->device.operations.DLFillTrapezoids(&p->device, 5, 10, 10, 9, 0, 0, c.leftCarry, c.rightCarry);
    EXPECT_EQ(p->hit, c.hit ? 1 : 0);
  }
}

// Once hit is set, the device raises the interrupt for any later fill, wherever it lies. Drawing
// code that cleared it is thus stopped again at its next call.
TEST_F(ProbeTest, EveryFillAfterAHitRaisesTheInterruptAgain) {
  DLInsideness* p = Inside(3, 3);
  p->device.operations.DLFillRect(&p->device, 0, 0, 5, 5);
  ASSERT_EQ(owner_->interrupt, 8);
  const DLDeviceSlots& s = p->device.operations;
  // Clearing the value between the calls makes each of the three fill slots prove itself.
  owner_->interrupt = 0;
  s.DLFillSpan(&p->device, 50, 50, 60);
  EXPECT_EQ(owner_->interrupt, 8);
  owner_->interrupt = 0;
  s.DLFillRect(&p->device, 50, 50, 60, 60);
  EXPECT_EQ(owner_->interrupt, 8);
  owner_->interrupt = 0;
  s.DLFillTrapezoids(&p->device, 50, 50, 60, 2, 0, 0, nullptr, nullptr);
  EXPECT_EQ(owner_->interrupt, 8);
  EXPECT_EQ(p->hit, 1);
}

// ---------------------------------------------------------------------------
// Hatch

TEST_F(ProbeTest, RowsHoldingAHatchLineAreRecorded) {
  DLHatch* h = Hatch(4.0f, 10);
  // The rectangle covers rows 1 to 10, where 4 and 8 are multiples of 4; 12 lies beyond it.
  h->device.operations.DLFillRect(&h->device, 2, 1, 9, 10);
  EXPECT_EQ(Records(h), (std::vector<DLHatchRecord>{{4, 2, 9, 0.0f}, {8, 2, 9, 0.0f}}));
  // The capacity counts the free records, not the size of the array: 10 less the two just written.
  EXPECT_EQ(h->capacity, 8);

  DLHatch* q = Hatch(2.5f, 10);
  for (int32_t y : {5, 6, 7}) q->device.operations.DLFillSpan(&q->device, y, 1, 3);
  // With spacing 2.5 the lines are at 5 and 7.5. Row 6 has none between 5.5 and 6.5. The line at
  // 7.5 belongs to row 7 with offset 0.5, because the upper end of a row's range is included and
  // the lower is not.
  EXPECT_EQ(Records(q), (std::vector<DLHatchRecord>{{5, 1, 3, 0.0f}, {7, 1, 3, 0.5f}}));
}

// Segments on one row are joined when no column lies between them: 0 to 9 and 10 to 20 become one
// record, while 0 to 9 and 11 to 20 stay apart.
TEST_F(ProbeTest, TouchingSegmentsWidenTheFirstRecord) {
  DLHatch* h = Hatch(4.0f, 10);
  const DLDeviceSlots& s = h->device.operations;
  s.DLFillSpan(&h->device, 4, 0, 9);
  s.DLFillSpan(&h->device, 4, 10, 20);
  EXPECT_EQ(Records(h), (std::vector<DLHatchRecord>{{4, 0, 20, 0.0f}}));
  DLHatch* g = Hatch(4.0f, 10);
  g->device.operations.DLFillSpan(&g->device, 4, 0, 9);
  g->device.operations.DLFillSpan(&g->device, 4, 11, 20);
  EXPECT_EQ(Records(g), (std::vector<DLHatchRecord>{{4, 0, 9, 0.0f}, {4, 11, 20, 0.0f}}));
  // A segment over both widens only the first; records of a row may overlap.
  g->device.operations.DLFillSpan(&g->device, 4, 5, 12);
  EXPECT_EQ(Records(g), (std::vector<DLHatchRecord>{{4, 0, 12, 0.0f}, {4, 11, 20, 0.0f}}));
}

TEST_F(ProbeTest, CapacityLimitsTheRecords) {
  DLHatch* h = Hatch(1.0f, 2);
  const DLDeviceSlots& s = h->device.operations;
  s.DLFillSpan(&h->device, 1, 0, 3);
  s.DLFillSpan(&h->device, 2, 0, 3);
  // The two records have used up the capacity, so this row is dropped without an error.
  s.DLFillSpan(&h->device, 3, 0, 3);
  s.DLFillSpan(&h->device, 1, 0, 8);  // at capacity 0 not even a widening
  EXPECT_EQ(Records(h), (std::vector<DLHatchRecord>{{1, 0, 3, 0.0f}, {2, 0, 3, 0.0f}}));
  EXPECT_EQ(h->capacity, 0);
}

TEST_F(ProbeTest, SpacingThatIsNoDistanceRecordsNothing) {
  for (float spacing : {0.0f, -4.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    DLHatch* h = Hatch(spacing, 4);
    // The rectangle includes row 0, which holds a line for an ordinary spacing, so an empty list
    // is due to the spacing alone.
    h->device.operations.DLFillRect(&h->device, 0, 0, 10, 10);
    EXPECT_TRUE(Records(h).empty()) << spacing;
  }
}

TEST_F(ProbeTest, RunRowsAreRecordedAsTheyAdvance) {
  DLHatch* h = Hatch(2.0f, 10);
  // The carry takes effect on the row after its own: the left edge goes from 11 in row 1 to 11 + 1
  // + 1 = 13 in row 2.
  const uint8_t left[1] = {0x02};  // row 1 carries on the left edge
  // From row 2 on the edges have crossed. The records keep them as they are, with x0 above x1, so
  // code reading the list cannot assume an order.
  h->device.operations.DLFillTrapezoids(&h->device, 0, 10, 12, 5, 1, -1, left, nullptr);
  // Rows 0..4: x0 10, 11, 13, 14, 15; x1 12, 11, 10, 9, 8. Even rows hold a line.
  EXPECT_EQ(Records(h), (std::vector<DLHatchRecord>{{0, 10, 12, 0.0f}, {2, 13, 10, 0.0f}, {4, 15, 8, 0.0f}}));
}

// Settings reach the target; ROP and paint mode only when they change it.
struct TargetLog {
  int colours = 0, rops = 0, modes = 0, patterns = 0;
};
// The replaced slots are plain function pointers and cannot capture anything, so they count in
// this global. The test resets it first.
TargetLog g_target;

// Attaches a target whose setters only count, and checks which calls get through, who keeps the
// values and who drops the pattern's reference.
TEST_F(ProbeTest, SettingsAreForwardedToTheTarget) {
  DLDevice* target = DLNullCreate(nullptr, 0, &ctx_);
  ASSERT_NE(target, nullptr);
  g_target = {};
  target->operations.DLSetColor = [](DLDevice*, const uint8_t*) -> DLStatus {
    g_target.colours++;
    return DL_OK;
  };
  target->operations.DLSetROP = [](DLDevice*, uint8_t) -> DLStatus {
    g_target.rops++;
    return DL_OK;
  };
  target->operations.DLSetPaintMode = [](DLDevice*, int32_t) -> DLStatus {
    g_target.modes++;
    return DL_OK;
  };
  target->operations.DLSetPattern = [](DLDevice*, DLBrushTile* p) -> DLStatus {
    g_target.patterns++;
    CoreRefReleaseIf(p);
    return DL_OK;
  };
  DLHatch* h = Hatch(4.0f, 0);
  const DLDeviceSlots& s = h->device.operations;
  const uint8_t colour[1] = {7};
  // Without a target, everything is dropped.
  CoreRefObject pattern{2, nullptr};
  EXPECT_EQ(s.DLSetColor(&h->device, colour), 0);
  EXPECT_EQ(s.DLSetPattern(&h->device, reinterpret_cast<DLBrushTile*>(&pattern)), 0);
  // The first of the two references is dropped by the hatch itself. The second goes to the target
  // further down and brings the count to 0.
  EXPECT_EQ(pattern.refCount, 1);
  EXPECT_EQ(s.DLSetROP(&h->device, 0xCC), 0);
  EXPECT_EQ(g_target.colours + g_target.rops + g_target.patterns, 0);

  // The hatch only borrows the target: no reference is added here, and the test releases the
  // target itself at the end.
  h->target = target;
  s.DLSetColor(&h->device, colour);
  s.DLSetPattern(&h->device, reinterpret_cast<DLBrushTile*>(&pattern));
  EXPECT_EQ(pattern.refCount, 0) << "the target received the reference";
  s.DLSetROP(&h->device, 0xB8);  // the target's own
  EXPECT_EQ(g_target.rops, 0);
  s.DLSetROP(&h->device, 0xCC);
  EXPECT_EQ(g_target.rops, 1);
  // The replaced slot stores nothing, so this value was written by the hatch. It is what the next
  // call is compared with, and without it the repeated 0xCC would be forwarded again.
  EXPECT_EQ(target->rop, 0xCC);
  s.DLSetROP(&h->device, 0xCC);
  EXPECT_EQ(g_target.rops, 1);
  // The target's mode is already 0, so nothing is forwarded.
  s.DLSetPaintMode(&h->device, 0);
  EXPECT_EQ(g_target.modes, 0);
  s.DLSetPaintMode(&h->device, 4);
  EXPECT_EQ(g_target.modes, 1);
  EXPECT_EQ(target->paintMode, 4);
  // Just the calls made after the target was attached are counted.
  EXPECT_EQ(g_target.colours, 1);
  EXPECT_EQ(g_target.patterns, 1);
  // The ROP went to the target; the hatch's own field keeps its default.
  EXPECT_EQ(h->device.rop, 0xB8);
  // The hatch is released while its target still exists, since it holds a plain pointer to it.
  ReleaseDevices();
  CoreRefRelease(target);
}

// The hatch records against a direct computation over random rows, in double
// precision and with the merge done on sorted intervals.
TEST_F(ProbeTest, RandomRowsMatchADirectComputation) {
  std::mt19937 rng(38);
  for (int round = 0; round < 40; ++round) {
    const float spacing = std::uniform_real_distribution<float>(0.7f, 9.0f)(rng);
    // A capacity of 1000 is well above the 60 spans of a round, so no record is lost to the limit.
    DLHatch* h = Hatch(spacing, 1000);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> rows(64);
    for (int k = 0; k < 60; ++k) {
      const int32_t y = int32_t(rng() % 64), x0 = int32_t(rng() % 90);
      // The highest column is 89 + 9 = 98, which fits the 128 flags used for the comparison below.
      const int32_t x1 = x0 + int32_t(rng() % 10);
      h->device.operations.DLFillSpan(&h->device, y, x0, x1);
      rows[size_t(y)].push_back({x0, x1});
    }
    std::vector<bool> seen(64, false);
    for (const DLHatchRecord& r : Records(h)) {
      ASSERT_GE(r.y, 0);
      ASSERT_LT(r.y, 64);
      seen[size_t(r.y)] = true;
      // A hatch line (a multiple of the spacing) lies in (y - 0.5, y + 0.5], offset rows below y.
      const double line = double(r.y) + r.offset;
      const double q = line / spacing;
      // Whatever the row, the line it names must be a whole multiple of the spacing. The tolerance
      // allows for the single precision of the offset.
      EXPECT_NEAR(q, std::round(q), 1e-4) << "offset of row " << r.y;
      EXPECT_GT(r.offset, -0.5f - 1e-5f);
      EXPECT_LE(r.offset, 0.5f + 1e-5f);
    }
    for (int32_t y = 0; y < 64; ++y) {
      const double lo = (y - 0.5) / spacing, hi = (y + 0.5) / spacing;
      // The floors differ when a multiple lies above lo and at or below hi. With spacing 2.5, row
      // 7 gives 2.6 and 3.0 and has a line, while row 6 gives 2.2 and 2.6 and has none.
      const bool line = std::floor(hi) != std::floor(lo);
      // When a line falls almost exactly on a row's limit, single and double precision may assign
      // it to different rows, so such rows are not judged.
      if (std::abs(hi - std::round(hi)) < 1e-4 || std::abs(lo - std::round(lo)) < 1e-4) continue;  // tie
      // This works both ways: a row with a line and a span must have a record, and a row lacking
      // either must have none.
      EXPECT_EQ(seen[size_t(y)], line && !rows[size_t(y)].empty()) << "row " << y << " spacing " << spacing;
      if (!seen[size_t(y)]) continue;
      // The union of the row's records is the union of its spans.
      std::vector<bool> want(128, false), got(128, false);
      for (auto [a, b] : rows[size_t(y)])
        for (int32_t x = a; x <= b; ++x) want[size_t(x)] = true;
      // Columns are compared and not records, because a span touching two records widens just the
      // first and the records may then overlap.
      for (const DLHatchRecord& r : Records(h))
        if (r.y == y)
          for (int32_t x = r.x0; x <= r.x1; ++x) got[size_t(x)] = true;
      EXPECT_EQ(got, want) << "row " << y;
    }
  }
}

}  // namespace
