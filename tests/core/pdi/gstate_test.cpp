/*
 * Exercises the graphics state: how a dash pattern is normalised and stored, what creation and
 * initialisation set, and what the epilog gives back. The tests share the fixture's state_ and its
 * context ctx_. Tests of line settings run between PDIGStateInit and PDIGStateTerm, and those that
 * look at per-job resources nest PDIRprolog and PDIRepilog inside that pair.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/img/img.h"
#include "pdi_fixture.h"

namespace {

using GStateTest = PdiTest;

std::vector<PDIDashEntry> Dashes(std::initializer_list<float> lengths) {
  std::vector<PDIDashEntry> v;
  for (float f : lengths) v.push_back(PDIDashEntry{0, f});
  return v;
}

TEST_F(GStateTest, SetdashTable) {
  PDIGStateInit(state_);
  auto d = Dashes({2, 3, 5});
  struct Case {
    float phase;
    int32_t count;
    // An odd count runs through the pattern twice before it repeats, so 2+3+5 gives length 20,
    // while the even 2+3 gives 5. The phase is reduced into that length: 45 becomes 5, -5 becomes
    // 15, and 12 over 5 becomes 2. A count of 0 leaves both at 0.
    float length, wantPhase;
  } cases[] = {{45, 3, 20, 5}, {-5, 3, 20, 15}, {7, 0, 0, 0}, {3, 2, 5, 3}, {12, 2, 5, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(PDIRsetdash(state_, c.phase, c.count, c.count ? d.data() : nullptr, 4), 0);
    PDIDashView v{};
    PDIRcurrentdash(state_, &v);
    EXPECT_EQ(v.length, c.length) << c.phase;
    EXPECT_EQ(v.phase, c.wantPhase) << c.phase;
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.flag, 4);
  }
  PDIGStateTerm(state_);
}

TEST_F(GStateTest, SetdashGrowsInStepsOf50AndKeepsPatternOnFailure) {
  PDIGStateInit(state_);
  struct Case {
    int32_t count, capacity;
  } cases[] = {{51, 100}, {120, 150}};
  for (const Case& c : cases) {
    // Terminating and initialising again brings the storage back to its starting capacity of 50,
    // so each case measures one growth from there.
    PDIGStateTerm(state_);
    PDIGStateInit(state_);
    std::vector<PDIDashEntry> e(size_t(c.count), PDIDashEntry{0, 1});
    ASSERT_EQ(PDIRsetdash(state_, 0, c.count, e.data(), 0), 0);
    EXPECT_EQ(state_->line.dashCapacity, c.capacity);
    // With unit dashes the length equals the count, doubled when odd: 51 gives 102, 120 stays 120.
    EXPECT_EQ(state_->line.dashLength, float(c.count % 2 ? 2 * c.count : c.count));
  }
  // A growth that fails keeps the whole old pattern.
  auto d = Dashes({2, 3, 5});
  ASSERT_EQ(PDIRsetdash(state_, 45, 3, d.data(), 1), 0);
  // Three entries fit the room left by the 120-entry case, so the capacity is still 150. The
  // pointer is kept to show that the failed call does not move the array.
  PDIDashEntry* array = state_->line.dashArray;
  std::vector<PDIDashEntry> big(400, PDIDashEntry{0, 1});
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(PDIRsetdash(state_, 0, 400, big.data(), 0), 10);
  // The heap works again from here, so the next refusal comes from the count itself. It must also
  // come before the entries are read, because big holds just 400.
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(state_->line.dashArray, array);
  EXPECT_EQ(state_->line.dashCount, 3);
  EXPECT_EQ(state_->line.dashLength, 20);
  EXPECT_EQ(state_->line.dashPhase, 5);
  EXPECT_EQ(state_->line.dashCapacity, 150);
  // Counts whose byte size overflows are refused the same way.
  EXPECT_EQ(PDIRsetdash(state_, 0, 0x7fffffff, big.data(), 0), 10);
  EXPECT_EQ(state_->line.dashCount, 3);
  PDIGStateTerm(state_);
}

TEST_F(GStateTest, InitgraphicsByContextKind) {
  struct Case {
    int32_t kind, rule;
  } cases[] = {{1, 0}, {6, 1}};
  for (const Case& c : cases) {
    // The kind has to be in place before the initialisation, as the pixel rule expected afterwards
    // depends on it.
    state_->contextKind = c.kind;
    PDIGStateInit(state_);
    EXPECT_EQ(PDIRcurrentPixelRule(state_), c.rule);
    EXPECT_EQ(state_->line.lineWidth, 1.0f);
    EXPECT_EQ(state_->line.miterLimit, 10.0f);
    EXPECT_EQ(state_->line.flatness, 1.0f);
    EXPECT_EQ(state_->line.dashCapacity, 50);
    EXPECT_EQ(state_->ctm.a, 1.0f);
    PDIGStateTerm(state_);
  }
}

TEST_F(GStateTest, CreationDefaultsAndInterrupt) {
  EXPECT_EQ(state_->memory, &ctx_);
  EXPECT_EQ(state_->contextKind, 1);
  EXPECT_EQ(state_->constantAlpha, 1.0f);
  EXPECT_EQ(state_->device.pageFormat, DL_FORMAT_NONE);
  EXPECT_EQ(state_->device.currentFormat, DL_FORMAT_NONE);
  EXPECT_EQ(state_->device.defaultMatrix.d, 1.0f);
  PDIState copy = *state_;
  PDISetInterrupt(state_);
  EXPECT_EQ(state_->interrupt, 8);
  state_->interrupt = 0;
  // With the flag put back to 0, the byte comparison shows that the interrupt call wrote to no
  // other field.
  EXPECT_EQ(std::memcmp(&copy, state_, sizeof(PDIState)), 0);
}

int released = 0;
uint8_t tileBytes[2][4];
void Release(void* data) {
  released++;
  EXPECT_TRUE(data == tileBytes[0] || data == tileBytes[1]);
}

TEST_F(GStateTest, PrologEpilogReleasesThresholdTiles) {
  PDIGStateInit(state_);
  ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  IMGRowState& rs = state_->imageState;
  // Slots 0 and 5 leave a gap, so the epilog has to look past empty slots. It must not call
  // Release for them, since Release rejects a null pointer.
  rs.tiles[0] = IMGThresholdTile{tileBytes[0], 2, 2};
  rs.tiles[5] = IMGThresholdTile{tileBytes[1], 2, 2};
  rs.tileRelease = Release;
  released = 0;
  PDIRepilog(state_);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(rs.tiles[0].data, nullptr);
  EXPECT_EQ(rs.tiles[5].data, nullptr);
  PDIGStateTerm(state_);
}

// The layer's reclaim handlers: the path storage's, in its slot, taken out
// and put back without touching the path storage.
TEST_F(GStateTest, ReclaimHandlersComeAndGo) {
  PDIGStateInit(state_);
  ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  PMContext* ctx = state_->memory;
  const int slot = ctx->slotPath;
  EXPECT_EQ(ctx->handlerArg[slot], state_);
  PDIUnregisterReclaimHandlers(state_);
  EXPECT_EQ(ctx->handler[slot], nullptr);
  // A second removal finds the slot already empty and must do no harm.
  PDIUnregisterReclaimHandlers(state_);
  PDIRegisterReclaimHandlers(state_);
  EXPECT_NE(ctx->handler[slot], nullptr);
  EXPECT_EQ(ctx->handlerArg[slot], state_);
  // Removed once more so that the epilog also meets an empty slot.
  PDIUnregisterReclaimHandlers(state_);
  PDIRepilog(state_);
  EXPECT_EQ(ctx->handler[slot], nullptr);
  PDIGStateTerm(state_);
}

}  // namespace
