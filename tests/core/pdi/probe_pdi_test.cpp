// The probe devices through the graphics layer: the same random paths filled
// in device mode 1 (a one-bit mask), mode 4 (insideness) and mode 5 (hatch).
// The insideness device must raise the interrupt exactly when the mask holds
// the pixel at its point; the hatch records of every row a hatch line
// crosses must cover exactly that row's mask pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/page/dlprobe.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/fill_support.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace {

// A width of 96 fills three 32-bit words exactly, so mask rows have no unused bits.
constexpr int32_t kW = 96, kH = 80;

// One state serves mask and probes in turn: Mode installs a device of the wanted kind, and Fill
// then draws the shape into it. Both see identical coordinates and the same pixel rule, which is
// what makes their results comparable.
class ProbePdiTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    // Span merging on, as the frame set-up leaves it: runs reach the probes.
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    PDIRsetPixelRule(state_, 1);
  }
  void TearDown() override {
    // Clip data and the device are released while the state is still set up, before the base
    // TearDown counts the blocks left.
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    if (state_->device.device) CoreRefRelease(state_->device.device);
    state_->device.device = nullptr;
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  DLDevice* Mode(int32_t mode, void* buffer = nullptr) {
    // The mode has to be set before PDIdimensions, which creates the device for it. The identity
    // matrix keeps shape coordinates in pixels.
    state_->device.mode = mode;
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(PDIdimensions(state_, kW, kH, 0, &identity, buffer), 0);
    return state_->device.device;
  }
  void Fill(const Shape& shape) {
    // Clears the path of the previous fill; without this, shapes would pile up from call to call.
    // Contours are closed one by one but filled together.
    PDIRnewpath(state_);
    for (const Contour& c : shape) {
      for (size_t i = 0; i < c.size(); ++i) {
        if (i == 0) ASSERT_EQ(PDIRmovetods(state_, c[i].x, c[i].y), 0);
        else ASSERT_EQ(PDIRlinetods(state_, c[i].x, c[i].y), 0);
      }
      ASSERT_EQ(PDIRclosepath(state_), 0);
    }
    ASSERT_EQ(PDIRfill(state_), 0);
  }
  // The mask of the shape in mode 1, one byte per pixel.
  std::vector<uint8_t> Mask(const Shape& shape) {
    std::vector<uint32_t> bits(size_t(kW + 31) / 32 * kH, 0);
    Mode(PDI_MODE_MASK, bits.data());
    Fill(shape);
    std::vector<uint8_t> out(size_t(kW) * kH);
    // Rows are whole words with the leftmost pixel in the top bit: x = 33 is bit 30 of word 1.
    const size_t words = size_t(kW + 31) / 32;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) out[size_t(y) * kW + x] = (bits[y * words + x / 32] >> (31 - x % 32)) & 1;
    return out;
  }
  // Gives one or two contours, asking for 3 to 10 points. The limits passed reach outside the 96
  // by 80 page, so shapes can also cross its edges.
  static Shape RandomShape(std::mt19937& rng) {
    Shape s;
    const int contours = 1 + int(rng() % 2);
    for (int k = 0; k < contours; ++k) s.push_back(RandomPolygon(rng, 3 + int(rng() % 8), -8.3f, -6.1f, 103.7f, 86.2f));
    return s;
  }
};

TEST_F(ProbePdiTest, ModesFourAndFiveInstallTheProbes) {
  DLDevice* d = Mode(PDI_MODE_INSIDE);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_INSIDENESS);
  d = Mode(PDI_MODE_HATCH);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_HATCH);
  EXPECT_EQ(reinterpret_cast<DLHatch*>(d)->width, kW);
  EXPECT_EQ(reinterpret_cast<DLHatch*>(d)->height, kH);
}

TEST_F(ProbePdiTest, InterruptIsRaisedExactlyWhereTheMaskHasThePixel) {
  std::mt19937 rng(4);
  int hits = 0, misses = 0;
  for (int round = 0; round < 40; ++round) {
    const Shape shape = RandomShape(rng);
    // The mask comes first because building it switches the device mode; the probe is installed
    // afterwards for each point.
    const std::vector<uint8_t> mask = Mask(shape);
    for (int k = 0; k < 12; ++k) {
      const int32_t x = int32_t(rng() % kW), y = int32_t(rng() % kH);
      auto* p = reinterpret_cast<DLInsideness*>(Mode(PDI_MODE_INSIDE));
      ASSERT_NE(p, nullptr);
      p->pointX = x;
      p->pointY = y;
      // A hit leaves 8 here, which would make the next miss look like a hit. The fill itself still
      // returns 0 on a hit, as Fill asserts.
      state_->interrupt = 0;
      Fill(shape);
      const bool inside = mask[size_t(y) * kW + x] != 0;
      EXPECT_EQ(state_->interrupt, inside ? 8 : 0) << "round " << round << " point " << x << "," << y;
      EXPECT_EQ(p->hit, inside ? 1 : 0);
      (inside ? hits : misses)++;
    }
  }
  // Of 480 points, more than 50 must fall on either side, or the comparison above would prove
  // little.
  EXPECT_GT(hits, 50);
  EXPECT_GT(misses, 50);
}

TEST_F(ProbePdiTest, HatchRecordsCoverTheMaskOnEveryHatchedRow) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const Shape shape = RandomShape(rng);
    const std::vector<uint8_t> mask = Mask(shape);
    // The first ten rounds use a whole spacing, where lines fall exactly on row centres; later
    // ones use fractions. The spacing stays above 1, so a row meets at most one line.
    const float spacing = round < 10 ? 4.0f : std::uniform_real_distribution<float>(1.3f, 7.0f)(rng);
    auto* h = reinterpret_cast<DLHatch*>(Mode(PDI_MODE_HATCH));
    ASSERT_NE(h, nullptr);
    h->spacing = spacing;
    h->capacity = 4 * kH;
    // Nothing here frees the records, yet the base TearDown expects no blocks left, so they must
    // go with the device.
    h->records = static_cast<DLHatchRecord*>(
        PMAlloc(&ctx_, sizeof(DLHatchRecord) * size_t(h->capacity), PM_CLASS_DISPLAY, PM_HERE));
    ASSERT_NE(h->records, nullptr);
    h->recordsEnd = h->records;
    Fill(shape);
    // Checked first, since a full buffer would show up below as missing coverage.
    ASSERT_GT(h->capacity, 0) << "room was left";
    for (int32_t y = 0; y < kH; ++y) {
      // Row y spans y - 0.5 to y + 0.5, and a line crosses it when the two quotients have
      // different floors. With spacing 4, row 4 gives 0 and 1 and is crossed; row 5 gives 1 and 1
      // and is not.
      const bool line = std::floor((float(y) - 0.5f) / spacing) != std::floor((float(y) + 0.5f) / spacing);
      std::vector<uint8_t> got(kW, 0), want(mask.begin() + y * kW, mask.begin() + (y + 1) * kW);
      int records = 0;
      for (const DLHatchRecord* r = h->records; r < h->recordsEnd; ++r) {
        if (r->y != y) continue;
        ++records;
        EXPECT_TRUE(line) << "a record on row " << y << " which no hatch line crosses";
        // Both ends of a record are inclusive.
        for (int32_t x = r->x0; x <= r->x1; ++x) {
          ASSERT_TRUE(x >= 0 && x < kW) << x;
          got[size_t(x)] = 1;
        }
        // The offset leads from the row's centre to the line, so the sum must be a multiple of the
        // spacing: at 2.8, row 3 needs an offset of -0.2.
        const float at = float(y) + r->offset;
        EXPECT_NEAR(at / spacing, std::round(at / spacing), 1e-4);
      }
      if (line) {
        EXPECT_TRUE(got == want) << "row " << y << " spacing " << spacing << " with " << records << " records";
      }
    }
  }
}

}  // namespace
