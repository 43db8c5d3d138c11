// The halftone object's threshold arrays become the image converters'
// threshold tiles on opaque 1-bit pages.
#include <cstring>
#include <string>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/ccm/rmutil.h"
#include "core/img/img.h"
#include "core/pdi/pdidevice.h"
#include "pdi_fixture.h"
#include "tests/core/dl/logging_device.h"

namespace {

constexpr DLColorFormat kCmyk1 = DLFormatMake(1, 1, false, false, 4);

// A halftone object whose four colorants carry threshold arrays of widths
// 6, 4, 8 and 2.
struct Halftone {
  RMThresholdHeader headers[4];
  uint8_t cells[4][16];
  RMThresholdSet table{};
  RMConversion conversions[4]{};
  RMSpaceInstance instances[4]{};
  RMData data{};
  // The table entries, conversions and screens point into this same object, so a copied Halftone
  // would still refer to the arrays of the original.
  Halftone() {
    const uint16_t widths[4] = {6, 4, 8, 2};
    for (int c = 0; c < 4; ++c) {
      headers[c] = RMThresholdHeader{widths[c], 2, 1};
      // Cells run from 1 to 64 without repeats across the colorants, so a tile built from the
      // wrong array shows up. Starting at 1 also keeps out 0, which would negate to itself in
      // eight bits.
      for (int i = 0; i < 16; ++i) cells[c][i] = uint8_t(1 + c * 16 + i);
      table.entries[c] = RMThresholdEntry{&headers[c], cells[c]};
      conversions[c].data = &table;
      conversions[c].colorant = c;
      instances[c].conversion = &conversions[c];
      data.screens[c] = &instances[c];
    }
    // The object lives on the test's stack with one reference; the tests expect the count to be 1
    // again after each call.
    data.header = CoreRefObject{1, nullptr};
    data.colorFormat = kCmyk1;
    data.objectType = 3;
  }
};

// Puts a logging device with a 1-bit, four-colorant page format under the state, the setup in
// which tiles get installed.
class HalftoneTilesTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, 1);
    ASSERT_NE(d, nullptr);
    d->colorFormat = kCmyk1;
    PDISetDevice(state_, d, 0);
    state_->device.pageFormat = kCmyk1;
  }
  void TearDown() override {
    // The tiles and the device are dropped while the state still exists; the base TearDown comes
    // last.
    IMGSetThresholds(state_, -1, nullptr, nullptr);
    PDIEndDevice(state_, 0);
    PDISetPageDevice(state_, nullptr);
    PdiTest::TearDown();
  }
  int32_t Installed() const {
    int32_t n = 0;
    for (const IMGThresholdTile& t : state_->imageState.tiles) n += t.data != nullptr;
    return n;
  }
  std::vector<std::string> log_;
};

TEST_F(HalftoneTilesTest, OpaqueOneBitPageInstallsNegatedTiles) {
  Halftone h;
  EXPECT_EQ(PDIRsetHalftone(state_, &h.data), 0);
  EXPECT_EQ(h.data.header.refCount, 1);
  const IMGRowState& rs = state_->imageState;
  ASSERT_EQ(Installed(), 4);
  for (int c = 0; c < 4; ++c) {
    const IMGThresholdTile& t = rs.tiles[c];
    EXPECT_EQ(t.width, h.headers[c].width);
    EXPECT_EQ(t.height, 2);
    EXPECT_NE(t.data, h.cells[c]);  // a copy the state owns
    // Negation is modulo 256: cell 1 becomes 255, and the last cell used by colorant 3, 52,
    // becomes 204.
    for (int i = 0; i < t.width * t.height; ++i) EXPECT_EQ(t.data[i], uint8_t(256 - h.cells[c][i])) << c << " " << i;
  }
  // The greatest common divisor of the widths 6, 4, 8 and 2.
  EXPECT_EQ(rs.tileWidthGcd, 2);
  EXPECT_EQ(rs.tileRelease, IMGFreeThresholdCopy);
}

TEST_F(HalftoneTilesTest, OtherCasesInstallNone) {
  struct Case {
    const char* name;
    int32_t transparency, objectType;
    DLColorFormat page;
    bool dropScreen;
    PDIStatus result;
  } cases[] = {
      {"transparency", 1, 3, kCmyk1, false, 0},
      {"object type 2", 0, 2, kCmyk1, false, 0},
      {"8-bit page", 0, 3, DLFormatMake(8, 8, false, false, 4), false, 0},
      {"kind-9 query fails", 0, 3, kCmyk1, true, 20},
  };
  // Each case departs from the installing setup in one condition. The state is shared between the
  // cases, so both of its fields are set every time.
  for (const Case& c : cases) {
    Halftone h;
    h.data.objectType = c.objectType;
    // Colorants 0, 1 and 3 still have their screens, yet nothing may be installed: one missing
    // screen fails the whole set.
    if (c.dropScreen) h.data.screens[2] = nullptr;
    state_->transparencyEnabled = c.transparency;
    state_->device.pageFormat = c.page;
    EXPECT_EQ(PDIRsetHalftone(state_, &h.data), c.result) << c.name;
    EXPECT_EQ(Installed(), 0) << c.name;
    EXPECT_EQ(h.data.header.refCount, 1) << c.name;
  }
  state_->transparencyEnabled = 0;
}

}  // namespace
