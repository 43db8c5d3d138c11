// Device set-up: frame, page geometry, device creation per mode, colour-space
// requests, the state operators and the fill helpers with the device origin.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/page/dlpage.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "pdi_fixture.h"
#include "tests/core/dl/logging_device.h"
#include "tests/core/pdi/device_doubles.h"
#include "tests/core/pdi/page_bits.h"
#include "tests/core/pdi/recording_device.h"

namespace {

// Fixture that wires a host record into the state before a test body runs. The record is a member,
// so the raw pointer the state keeps to it stays valid until tear-down has ended the device.
class DeviceTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    devtest::Install(state_, &host_);
  }
  void TearDown() override {
    // Flag 0 ends the device without calling the host's endPage. The current device and the page
    // device are separate references, so both are dropped before the base class tears down the
    // context they were allocated from.
    PDIEndDevice(state_, 0);
    PDISetPageDevice(state_, nullptr);
    PdiTest::TearDown();
  }
  // A logging device installed as the current device.
  void UseLogging() {
    // ASSERT_NE returns from this helper alone, not from the calling test.
    DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, 1);
    ASSERT_NE(d, nullptr);
    PDISetDevice(state_, d, 0);
    // Tests compare the log from its first entry, so whatever the installation wrote is dropped.
    log_.clear();
  }
  // Frame, 1-bit page of w x h and the device.
  int32_t Page(int32_t w, int32_t h, DLColorFormat format = 0) {
    // The frame comes first, then the size, then the device. EXPECT is used because ASSERT cannot
    // return from a function with a result. The caller gets the answer of PDICreateDevice: 1 with
    // a device, 0 when the host refused it.
    EXPECT_EQ(PDIframedevice(state_, devtest::Filler), 0);
    EXPECT_EQ(PDIdimensions(state_, w, h, format, nullptr, nullptr), 0);
    return PDICreateDevice(state_);
  }
  DLDevice* Current() { return state_->device.device; }

  devtest::Host host_;
  std::vector<std::string> log_;
};

// ---------------------------------------------------------------------------
// Frame callbacks

TEST_F(DeviceTest, FrameDeviceInstallsDefaultsOnlyWhenTheHostAccepts) {
  // A filler answer of 0 is a refusal: the call reports 1, bit 0 of frameFlags stays clear and the
  // default slots are not filled in.
  host_.fillerAnswer = 0;
  EXPECT_EQ(PDIframedevice(state_, devtest::Filler), 1);
  EXPECT_EQ(state_->device.mode, PDI_MODE_PAGE);
  EXPECT_EQ(state_->device.frameFlags & 1, 0);
  EXPECT_EQ(state_->device.frame.fillRect, nullptr);
  EXPECT_EQ(state_->device.frame.slot13, nullptr);

  host_.fillerAnswer = 1;
  EXPECT_EQ(PDIframedevice(state_, devtest::Filler), 0);
  const PDIFrameCallbacks& f = state_->device.frame;
  EXPECT_EQ(state_->device.frameFlags & 1, 1);
  // The filler zeroes the whole record, so a slot found filled here was supplied by PDIframedevice
  // itself.
  ASSERT_NE(f.slot6, nullptr);
  EXPECT_EQ(f.slot6(), 1);
  EXPECT_EQ(f.fillRect, &PDIDeviceFillRectDefault);
  ASSERT_NE(f.slot11, nullptr);
  f.slot11();
  ASSERT_NE(f.slot12, nullptr);
  EXPECT_EQ(f.slot12(), 0);
  ASSERT_NE(f.slot13, nullptr);
  EXPECT_EQ(f.slot13(), 0);
  // endPage gets no default, so a host without one leaves it null.
  EXPECT_EQ(f.endPage, nullptr);
  // The refused call counts too: the filler runs before its answer can be judged.
  EXPECT_EQ(host_.fillerCalls, 2);
}

TEST_F(DeviceTest, FrameSlot13IsAlwaysReplacedAndHostSlotsKept) {
  // The function pointers are static so that the filler lambda can name them without a capture; a
  // capturing lambda would not convert to the plain callback type.
  static int32_t (*hostSlot12)() = [] { return 7; };
  static int32_t (*hostSlot13)() = [] { return 9; };
  auto filler = [](PDIState*, PDIFrameCallbacks* cb) -> int32_t {
    std::memset(cb, 0, sizeof(*cb));
    cb->slot12 = hostSlot12;
    cb->slot13 = hostSlot13;
    return 1;
  };
  EXPECT_EQ(PDIframedevice(state_, filler), 0);
  // Slot 12 keeps the host's 7, as defaults go into empty slots there, but slot 13 answers 0
  // instead of the host's 9.
  EXPECT_EQ(state_->device.frame.slot12(), 7);
  EXPECT_EQ(state_->device.frame.slot13(), 0);
}

// ---------------------------------------------------------------------------
// Page geometry

struct PageSizeCall {
  int32_t w, h, bpc, comps, xres, yres;
  void* buffer;
};
// The page-size callback receives neither the state nor a host pointer, so its arguments and its
// answer have to pass through globals.
PageSizeCall g_pageSize;
int32_t g_pageSizeAnswer = 0;
int32_t RecordPageSize(int32_t w, int32_t h, int32_t bpc, int32_t comps, void* buffer, int32_t xres, int32_t yres) {
  // The record keeps the buffer last while the callback receives it fifth, so the values are
  // reordered here.
  g_pageSize = PageSizeCall{w, h, bpc, comps, xres, yres, buffer};
  return g_pageSizeAnswer;
}

TEST_F(DeviceTest, DimensionsRefusesNegativeSizesAndKeepsThePage) {
  ASSERT_EQ(PDIframedevice(state_, devtest::Filler), 0);
  // A valid page first, so that a refused call has something it could damage.
  ASSERT_EQ(PDIdimensions(state_, 640, 480, 0, nullptr, nullptr), 0);
  struct Case {
    int32_t w, h;
  } cases[] = {{100, -1}, {-1, 100}, {-5, -5}};
  for (const Case& c : cases) {
    // One negative side is enough for result 2, and the earlier 640 x 480 stays in force.
    EXPECT_EQ(PDIdimensions(state_, c.w, c.h, 0, nullptr, nullptr), 2);
    EXPECT_EQ(state_->device.pageWidth, 640);
    EXPECT_EQ(state_->device.pageHeight, 480);
  }
}

TEST_F(DeviceTest, DimensionsStoresGeometryMatrixAndCallsThePageSizeHost) {
  host_.pageSize = RecordPageSize;
  ASSERT_EQ(PDIframedevice(state_, devtest::Filler), 0);
  // The fractions show that the host receives truncated resolutions: 600.9 arrives as 600 and
  // 300.2 as 300.
  PDISetResolution(state_, 600.9f, 300.2f);
  // A non-zero origin is planted so that the later checks can see PDIdimensions reset it to 0.
  state_->device.originX = 5;
  state_->device.originY = 7;
  const PDIMatrix m{2, 0, 0, -2, 10, 20, -6};
  int buffer = 0;
  struct Case {
    DLColorFormat format;
    int32_t bpc, comps;
  } cases[] = {{0, 1, 1}, {0x30000, 1, 4}, {0x267C7, 8, 1}, {0x301C7, 8, 4}};
  // The host is told bits per component and component count instead of the format word: 0x30000
  // arrives as 1 and 4, 0x301C7 as 8 and 4. The state keeps the format word unchanged.
  for (const Case& c : cases) {
    g_pageSizeAnswer = 0;
    EXPECT_EQ(PDIdimensions(state_, 100, 50, c.format, &m, &buffer), 0);
    EXPECT_EQ(g_pageSize.w, 100);
    EXPECT_EQ(g_pageSize.h, 50);
    EXPECT_EQ(g_pageSize.bpc, c.bpc) << c.format;
    EXPECT_EQ(g_pageSize.comps, c.comps) << c.format;
    EXPECT_EQ(g_pageSize.xres, 600);
    EXPECT_EQ(g_pageSize.yres, 300);
    EXPECT_EQ(g_pageSize.buffer, &buffer);
    EXPECT_EQ(state_->device.pageFormat, c.format);
  }
  EXPECT_EQ(state_->device.originX, 0);
  EXPECT_EQ(state_->device.originY, 0);
  PDIMatrix dm{};
  PDIGetDefaultMatrix(state_, &dm);
  EXPECT_EQ(dm.a, 2);
  EXPECT_EQ(dm.ty, 20);
  // The serial is copied along with the coefficients, so the default matrix still carries the
  // caller's -6.
  EXPECT_EQ(dm.serial, -6);
  // The CTM starts from the default matrix.
  EXPECT_EQ(state_->ctm.d, -2);
  EXPECT_EQ(state_->ctm.tx, 10);

  // A non-zero host answer fails the call, and it is reported as 1 rather than passed through as
  // 3.
  g_pageSizeAnswer = 3;
  EXPECT_EQ(PDIdimensions(state_, 10, 10, 0, &m, nullptr), 1);
}

TEST_F(DeviceTest, DimensionsInMaskModeDrawsIntoTheCallersBuffer) {
  // The mode has to be set before PDIdimensions, because in mask mode that call creates the device
  // itself instead of leaving it to PDICreateDevice.
  state_->device.mode = PDI_MODE_MASK;
  // 64 pixels take two 32-bit words a row, so four rows need eight words. They start as all ones
  // to make the clearing visible.
  std::vector<uint32_t> bits(2 * 4, 0xFFFFFFFFu);
  ASSERT_EQ(PDIdimensions(state_, 64, 4, 0, nullptr, bits.data()), 0);
  ASSERT_NE(Current(), nullptr);
  // The host sees flag 0 for a mask device; a page device is announced with 1.
  EXPECT_EQ(host_.createdFlags, std::vector<int32_t>{0});
  EXPECT_EQ(state_->device.pageFormat, 0);
  EXPECT_EQ(state_->device.currentFormat, 0);
  EXPECT_EQ(bits, std::vector<uint32_t>(8, 0u)) << "the mask starts clear";
  // Mode 1 makes no further device.
  EXPECT_EQ(PDICreateDevice(state_), 1);
  state_->device.originX = 30;
  // Less the origin of 30, the ends 33 and 31 become 3 and 1 and are put in order. Pixels 1 to 3,
  // counted from the top bit, give 0x70000000 in the first word of row 2, which is word 4 of the
  // buffer.
  EXPECT_EQ(PDIDeviceFillSpan(state_, 33, 2, 31), 0);
  EXPECT_EQ(bits[2 * 2], 0x70000000u);  // pixels 1..3
  EXPECT_EQ(bits[2 * 2 + 1], 0u);

  // No buffer, or a refusing host: no device, result 1.
  EXPECT_EQ(PDIdimensions(state_, 64, 4, 0, nullptr, nullptr), 1);
  // The mask device of the earlier successful call is gone as well; a failed set-up does not leave
  // the old one current.
  EXPECT_EQ(Current(), nullptr);
  host_.createdAnswer = 1;
  EXPECT_EQ(PDIdimensions(state_, 64, 4, 0, nullptr, bits.data()), 1);
  EXPECT_EQ(Current(), nullptr);
  // With no device left, the same call that answered 1 above now answers 0.
  EXPECT_EQ(PDICreateDevice(state_), 0);
}

TEST_F(DeviceTest, InsidenessAndHatchModesInstallTheirDevices) {
  // Like mask mode, these two modes get their device straight from PDIdimensions, without a buffer
  // and without a frame being installed first.
  for (int32_t mode : {PDI_MODE_INSIDE, PDI_MODE_HATCH}) {
    state_->device.mode = mode;
    EXPECT_EQ(PDIdimensions(state_, 10, 10, 0, nullptr, nullptr), 0) << mode;
    EXPECT_EQ(state_->device.pageWidth, 10);
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->type, mode == PDI_MODE_INSIDE ? DL_DEVICE_INSIDENESS : DL_DEVICE_HATCH);
    // The device points back to the state that made it.
    EXPECT_EQ(Current()->owner, state_);
    // No device: the answer is 1.
    KeshHeapFailAfter(ctx_.heap, 0);
    EXPECT_EQ(PDIdimensions(state_, 10, 10, 0, nullptr, nullptr), 1) << mode;
    // Allocation has to work again before the next mode is tried, and for the tear-down.
    KeshHeapFailAfter(ctx_.heap, -1);
    // The device from the successful call in this round does not survive the failed one.
    EXPECT_EQ(Current(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Device creation

TEST_F(DeviceTest, BandedPageGetsBandHeightAndCount) {
  // The band count is the height divided by the band height, rounded up: 3300 / 128 gives 26, 129
  // / 128 gives 2 and 100 / 30 gives 4. A setting of 0 selects 128, and a page of height 1 still
  // has the full band height.
  struct Case {
    int32_t height, setting, bandHeight, bands;
  } cases[] = {{3300, 0, 128, 26}, {128, 0, 128, 1}, {129, 0, 128, 2}, {1, 0, 128, 1}, {100, 30, 30, 4}};
  for (const Case& c : cases) {
    state_->device.bandHeightSetting = c.setting;
    ASSERT_EQ(Page(64, c.height), 1) << c.height;
    EXPECT_EQ(state_->device.bandHeight, c.bandHeight);
    EXPECT_EQ(state_->device.bandCount, c.bands);
    ASSERT_NE(state_->pageDevice, nullptr);
    // The page is held under two names, as the page device and as the current device, until
    // drawing moves elsewhere.
    EXPECT_EQ(state_->pageDevice, Current());
    EXPECT_EQ(Current()->type, DL_DEVICE_PAGE);
    // The cast relies on the device type checked just above; another kind of device has no band
    // fields to read.
    const DLPage* p = reinterpret_cast<const DLPage*>(Current());
    EXPECT_EQ(p->bandCount, c.bands);
    EXPECT_EQ(p->bandHeight, c.bandHeight);
    EXPECT_EQ(host_.createdFlags.back(), 1);
    EXPECT_TRUE(host_.requestBits.empty()) << "no transparency: no colour spaces asked for";
  }
}

TEST_F(DeviceTest, OtherModesGetANullDevice) {
  // Insideness mode is listed because PDICreateDevice treats it differently from PDIdimensions:
  // here it yields a null device, there the insideness device.
  for (int32_t mode : {int32_t(PDI_MODE_NONE), 3, int32_t(PDI_MODE_INSIDE), 9}) {
    state_->device.mode = mode;
    // The format is written directly since PDIdimensions is not run in this test; the null device
    // takes it over as its own.
    state_->device.pageFormat = 0x30000;
    ASSERT_EQ(PDICreateDevice(state_), 1) << mode;
    EXPECT_EQ(Current()->type, DL_DEVICE_NULL);
    EXPECT_EQ(Current()->colorFormat, 0x30000);
    EXPECT_EQ(state_->pageDevice, nullptr);
  }
}

TEST_F(DeviceTest, RefusedDeviceLeavesNone) {
  // A non-zero answer from the device-created callback rejects the device, after which neither
  // reference may keep it.
  host_.createdAnswer = 1;
  EXPECT_EQ(Page(64, 64), 0);
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(state_->pageDevice, nullptr);
  // Fill helpers draw nothing and answer 0.
  EXPECT_EQ(PDIDeviceFillSpan(state_, 0, 0, 5), 0);
  EXPECT_EQ(PDIDeviceFillRect(state_, 0, 1, 0, 5), 0);
  // State operators report the missing device as 3, unlike the fill helpers with their 0. The null
  // halftone gets 3 here too, so the device is checked before the argument.
  EXPECT_EQ(PDIRsetCA(state_, 1.0f), 3);
  EXPECT_EQ(PDIRsetHalftone(state_, nullptr), 3);
}

// With transparency on, the page asks for its fill, blend and page spaces.
TEST_F(DeviceTest, TransparentPageRequestsItsColourSpaces) {
  // Transparency has to be on before the device is made, since the spaces are requested during
  // creation.
  PDISetTransparency(state_, 1);
  struct Case {
    DLColorFormat fill, blend, page;
    int32_t answer;
    int32_t created;
    DLColorFormat current, pageSpace;
  } cases[] = {
      // Fill space gives the current format, else the blend space.
      {0x1C7, 0x201C7, DL_FORMAT_NONE, 0, 1, 0x1C7, 0},
      {DL_FORMAT_NONE, 0x201C7, DL_FORMAT_NONE, 0, 1, 0x201C7, 0},
      {DL_FORMAT_NONE, DL_FORMAT_NONE, DL_FORMAT_NONE, 0, 1, 0x30000, 0},
      // A page space of the same layout but another depth takes the page's
      // components with its own depth.
      {DL_FORMAT_NONE, 0x301C7, 0x301C7, 0, 1, 0x301C7, 0x301C7},
      {DL_FORMAT_NONE, 0x301C7, 0x341C7, 0, 1, 0x301C7, 0x347C7},
      // Another component count, or a refusal: no device.
      {DL_FORMAT_NONE, 0x301C7, 0x201C7, 0, 0, 0x301C7, 0},
      {0x1C7, 0x301C7, 0x301C7, 5, 0, 0x30000, 0},
  };
  for (const Case& c : cases) {
    host_.formats[0] = c.fill;
    host_.formats[1] = c.blend;
    host_.formats[2] = c.page;
    host_.requestAnswer = c.answer;
    // Cleared for each row, so that the comparison below proves a single request per page.
    host_.requestBits.clear();
    EXPECT_EQ(Page(64, 300, 0x30000), c.created) << std::hex << c.page;
    // 0x29 is 0x01, 0x08 and 0x20 together, which the host double reads as all three spaces in one
    // call.
    EXPECT_EQ(host_.requestBits, std::vector<int32_t>{0x29});
    // Checked for failed rows as well. A refused request leaves the page's 0x30000 current, while
    // a page space with the wrong component count is rejected after the blend space has already
    // set 0x301C7.
    EXPECT_EQ(state_->device.currentFormat, c.current) << std::hex << c.fill << " " << c.blend;
    if (!c.created) {
      EXPECT_EQ(Current(), nullptr);
      continue;
    }
    const DLPage* p = reinterpret_cast<const DLPage*>(Current());
    // Pointers are compared, not formats: the page holds the very spaces the host handed out, or
    // null where the host gave none.
    EXPECT_EQ(p->pageColorSpace, host_.handedOut[2]);
    EXPECT_EQ(p->blendColorSpace, host_.handedOut[1]);
    if (c.page != DL_FORMAT_NONE) {
      // The depth change is written into the host's space itself, so 0x341C7 reads back as 0x347C7
      // through the page.
      EXPECT_EQ(p->pageColorSpace->format, c.pageSpace);
    }
    EXPECT_EQ(state_->device.transparencyCopy, 1);
  }
  // Every space handed out is released with its page (checked at tear-down).
}

// A page set up from the current colour format, as the XPS layer sets up every
// page and a blank back side, after a transparent page whose fill space had
// another format: the finished page leaves the page's own format current.
TEST_F(DeviceTest, FinishedTransparentPageLeavesThePageFormatCurrent) {
  PDISetTransparency(state_, 1);
  host_.formats[0] = 0x1C7;
  host_.formats[1] = 0x201C7;
  host_.formats[2] = DL_FORMAT_NONE;
  for (int page = 0; page < 3; ++page) {
    // Later pages feed the current format back in. Had finishing left the fill space's 0x1C7
    // current, the second page would take that as its page format and the check for 0x30000 would
    // fail.
    const DLColorFormat format = page == 0 ? 0x30000 : PDIGetColorFormat(state_);
    ASSERT_EQ(Page(64, 300, format), 1) << page;
    EXPECT_EQ(state_->device.pageFormat, 0x30000) << page;
    EXPECT_EQ(state_->device.currentFormat, 0x1C7) << page;
    DLDevice* out = nullptr;
    ASSERT_EQ(PDIFinishPage(state_, &out, nullptr), 0) << page;
    CoreRefRelease(out);
    // Between pages the current format is the page's again, although it was 0x1C7 while the page
    // was open.
    EXPECT_EQ(PDIGetColorFormat(state_), 0x30000) << page;
  }
}

TEST_F(DeviceTest, SetDeviceTakesTheDeviceAndAsksForAFillSpace) {
  PDISetTransparency(state_, 1);
  host_.formats[0] = 0x1C7;
  // The new device's reference passes to the state with PDISetDevice, so the test does not release
  // it.
  DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, 1);
  PDISetDevice(state_, d, 1);
  EXPECT_EQ(Current(), d);
  // A device set from outside asks for the fill space alone, bit 0x01, where a transparent page
  // asks with 0x29.
  EXPECT_EQ(host_.requestBits, std::vector<int32_t>{0x01});
  ASSERT_EQ(log_.size(), 1u);
  // Searching backwards from position 0 can match at the start only, which makes this a prefix
  // test; the rest of the entry is not compared.
  EXPECT_EQ(log_[0].rfind("SetColorSpace ", 0), 0u);
  EXPECT_EQ(state_->device.currentFormat, 0x1C7);
  EXPECT_EQ(host_.createdFlags, std::vector<int32_t>{0});

  // Without the flag only the device's own format is taken.
  DLDevice* e = LoggingDeviceCreate(&ctx_, &log_, 1);
  PDISetDevice(state_, e, 0);
  EXPECT_EQ(host_.requestBits.size(), 1u);
  // 0x301C7 is the logging device's own format, replacing the 0x1C7 left by the previous fill
  // space.
  EXPECT_EQ(state_->device.currentFormat, 0x301C7);

  host_.createdAnswer = 1;
  PDISetDevice(state_, LoggingDeviceCreate(&ctx_, &log_, 1), 0);
  // A refusal does not fall back to the previous device: the state ends up with none.
  EXPECT_EQ(Current(), nullptr);
}

// ---------------------------------------------------------------------------
// Ending

int g_endPageCalls = 0;
int32_t EndPage(PDIState*, int32_t flag) {
  // Adding the flag rather than 1 lets one total show both that the call came and which flag it
  // carried.
  g_endPageCalls += flag;
  return 0;
}

TEST_F(DeviceTest, EndDeviceCallsTheHostOnlyWithTheFlag) {
  host_.endPage = EndPage;
  g_endPageCalls = 0;
  ASSERT_EQ(Page(64, 64), 1);
  // The non-identity values make it visible whether ending the device resets the matrix.
  const PDIMatrix m{3, 0, 0, 3, 1, 1, -2};
  state_->device.defaultMatrix = m;
  PDIEndDevice(state_, 0);
  EXPECT_EQ(g_endPageCalls, 0);
  EXPECT_EQ(state_->device.mode, PDI_MODE_NONE);
  EXPECT_EQ(Current(), nullptr);
  // Flag 0 drops the device and the mode but keeps the page size, the default matrix and the frame
  // callbacks.
  EXPECT_EQ(state_->device.pageWidth, 64);
  EXPECT_EQ(state_->device.defaultMatrix.a, 3);
  EXPECT_NE(state_->device.frame.slot13, nullptr);

  // No device is left at this point, yet a non-zero flag still reaches the host's endPage, and the
  // geometry goes back to zero size and a unit matrix.
  PDIEndDevice(state_, 2);
  EXPECT_EQ(g_endPageCalls, 2);
  EXPECT_EQ(state_->device.pageWidth, 0);
  EXPECT_EQ(state_->device.pageHeight, 0);
  EXPECT_EQ(state_->device.defaultMatrix.a, 1);
  EXPECT_EQ(state_->device.defaultMatrix.tx, 0);
}

// Replaces the page's own end-page operation to make finishing fail.
DLStatus FailEndPage(DLDevice*) { return DL_NO_MEMORY; }

TEST_F(DeviceTest, FinishPageHandsThePageOverAndClearsBothDevices) {
  for (bool fail : {false, true}) {
    ASSERT_EQ(Page(64, 300), 1);
    DLDevice* page = Current();
    // The operations are stored in the device itself, so this change affects this one page.
    if (fail) page->operations.DLEndPage = FailEndPage;
    DLDevice* out = nullptr;
    // An arbitrary start value, so that the 0 expected below must have been written by the call.
    DLColorFormat format = 12345;
    EXPECT_EQ(PDIFinishPage(state_, &out, &format), fail ? 1 : 0);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(state_->pageDevice, nullptr);
    // The page is handed over even when ending it failed, so the caller has to release it in both
    // cases.
    EXPECT_EQ(out, page);
    if (!fail) {
      EXPECT_EQ(format, 0);
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->base.refCount, 1) << "the caller holds the only reference";
    CoreRefRelease(out);
  }
  // A page that cannot be made is reported as 1 with no device.
  host_.createdAnswer = 1;
  // Any non-null pointer will do here. It is never dereferenced; it shows that the call overwrites
  // the output with null.
  DLDevice* out = reinterpret_cast<DLDevice*>(&host_);
  EXPECT_EQ(PDIFinishPage(state_, &out, nullptr), 1);
  EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------
// State operators

TEST_F(DeviceTest, AlphaIsPassedAsATruncatedByte) {
  // Alpha is clamped to 0..1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so 127,
  // and 0.999 gives 254.7 and so 254. A NaN is sent as 0.
  UseLogging();
  struct Case {
    float alpha;
    const char* sent;
  } cases[] = {{0.5f, "SetAlpha 127"}, {1.0f, "SetAlpha 255"}, {0.0f, "SetAlpha 0"}, {0.999f, "SetAlpha 254"},
               {2.0f, "SetAlpha 255"}, {-1.0f, "SetAlpha 0"},  {std::nanf(""), "SetAlpha 0"}};
  for (const Case& c : cases) {
    log_.clear();
    EXPECT_EQ(PDIRsetCA(state_, c.alpha), 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], c.sent) << c.alpha;
  }
  EXPECT_EQ(PDIRsetCA(state_, 0.25f), 0);
  // The state keeps the float as given, not the byte sent to the device, so reading it back loses
  // nothing.
  EXPECT_EQ(PDIRgetCA(state_), 0.25f);
  // A captureless lambda converts to the operation's function pointer. The device's failure comes
  // back as 11.
  Current()->operations.DLSetAlpha = [](DLDevice*, uint8_t) -> DLStatus { return DL_NO_MEMORY; };
  EXPECT_EQ(PDIRsetCA(state_, 0.5f), 11);
}

TEST_F(DeviceTest, GroupsSwapTheCurrentDevice) {
  int alive = 0;
  DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, 1, true, &alive);
  PDISetDevice(state_, d, 0);
  // A group without a colour space is refused with 11 before the device sees the call, which the
  // empty log shows.
  EXPECT_EQ(PDIRbeginGroup(state_, 1, 2, 3, 4, nullptr, 1, 0), 11);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(Current(), d);

  DLColorSpace* cs = devtest::MakeSpace(&ctx_, 0x1C7);
  // PDIRbeginGroup consumes one reference to the space. The extra one keeps it alive for the
  // checks, so the count goes from 2 back to 1.
  CoreRefAddRef(cs);
  EXPECT_EQ(PDIRbeginGroup(state_, 1, 2, 3, 4, cs, 1, 0), 0);
  EXPECT_EQ(cs->header.refCount, 1) << "the caller's reference is released";
  ASSERT_EQ(log_.size(), 1u);
  // The last two arguments appear in the log in swapped order: the final 0 after k and the 1
  // before it after i.
  EXPECT_EQ(log_[0].rfind("BeginGroup 1 2 3 4 k0 i1 ", 0), 0u);
  EXPECT_NE(Current(), d);
  // The counter follows group devices, not the outer device: it is 1 while the group is open and 0
  // after its end, with the outer device still in use.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(PDIRendGroup(state_), d);
  EXPECT_EQ(Current(), d);
  EXPECT_EQ(alive, 0);
  CoreRefRelease(cs);

  // When the device cannot open a group the result is 10 and the outer device stays current, so no
  // matching end call is due.
  d->operations.DLBeginGroup = [](DLDevice*, const DLGroupParams*) -> DLDevice* { return nullptr; };
  EXPECT_EQ(PDIRbeginGroup(state_, 0, 0, 1, 1, devtest::MakeSpace(&ctx_, 0x1C7), 0, 1), 10);
  EXPECT_EQ(Current(), d);
}

TEST_F(DeviceTest, ColourSpaceHalftoneMaskAndErase) {
  UseLogging();
  EXPECT_EQ(PDIRsetColorSpace(state_, nullptr), 13);
  EXPECT_EQ(PDIRsetColorSpace(state_, devtest::MakeSpace(&ctx_, 0x201C7)), 0);
  EXPECT_EQ(state_->device.currentFormat, 0x201C7);
  EXPECT_EQ(PDIGetColorFormat(state_), 0x201C7);

  // With a device present, a null argument is the reason for the refusal and the result is 13
  // instead of 3.
  EXPECT_EQ(PDIRsetHalftone(state_, nullptr), 13);
  RMData halftone{};
  // The halftone lives on the stack and has no free function, so its count must not reach zero;
  // the initial reference stays with the test.
  halftone.header = CoreRefObject{1, nullptr};
  EXPECT_EQ(PDIRsetHalftone(state_, &halftone), 0);
  EXPECT_EQ(halftone.header.refCount, 1) << "the device released the reference it was given";

  DLOpacityMask* masks[1] = {nullptr};
  EXPECT_EQ(PDIRsetOpacityMask(state_, masks, 0, 3), 0);
  // The state keeps the caller's array pointer, not a copy of the array, so the array has to
  // outlive its use by the state.
  EXPECT_EQ(state_->opacityMasks, masks);
  EXPECT_EQ(state_->opacityMaskCount, 0);
  Current()->operations.DLSetOpacityMask = [](DLDevice*, DLOpacityMask**, int32_t, uint8_t) -> DLStatus {
    return DL_NO_MEMORY;
  };
  EXPECT_EQ(PDIRsetOpacityMask(state_, masks, 0, 3), 10);

  log_.clear();
  // Erasing the page reaches the device as a single FillPage.
  EXPECT_EQ(PDIRerasepage(state_), 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "FillPage");
}

TEST_F(DeviceTest, EraseCreatesNoDevice) {
  ASSERT_EQ(PDIframedevice(state_, devtest::Filler), 0);
  ASSERT_EQ(PDIdimensions(state_, 64, 64, 0, nullptr, nullptr), 0);
  // Erasing before a device exists succeeds and does nothing; in particular it does not create the
  // page early.
  EXPECT_EQ(PDIRerasepage(state_), 0);
  EXPECT_EQ(Current(), nullptr);
}

TEST_F(DeviceTest, QueryColorFormatNegotiatesWithTheDevice) {
  UseLogging();
  EXPECT_EQ(PDIQueryColorFormat(state_, nullptr), 13);
  // A zeroed query has no given space, which is refused with 13 just like a null query.
  DLQueryColorSpace q{};
  EXPECT_EQ(PDIQueryColorFormat(state_, &q), 13);
  DLColorSpace* given = devtest::MakeSpace(&ctx_, 0x1C7);
  DLColorSpace* out = devtest::MakeSpace(&ctx_, 0x201C7);
  q.given = given;
  // The logging device answers like the null device: kind 7 picks no space.
  EXPECT_EQ(PDIQueryColorFormat(state_, &q), 0);
  EXPECT_EQ(q.output, nullptr);
  // A device that picks `out` rewrites its format to the device's layout.
  Current()->operations.DLQuery = [](DLDevice* d, int32_t kind, void* record, void*) -> DLStatus {
    if (kind == 7) {
      auto* r = static_cast<DLQueryColorSpace*>(record);
      r->output = r->candidate1;
      return DL_OK;
    }
    return DLQueryFormat(d->colorFormat, kind, record);
  };
  q.candidate1 = out;
  EXPECT_EQ(PDIQueryColorFormat(state_, &q), 0);
  EXPECT_EQ(q.output, out);
  // The space is changed in place, from 0x201C7 to the logging device's 0x301C7.
  EXPECT_EQ(out->format, 0x301C7);
  // The query takes over neither space, so both references are still the test's to release.
  CoreRefRelease(given);
  CoreRefRelease(out);
}

TEST_F(DeviceTest, SaveAndRestoreTheDeviceStateBlock) {
  UseLogging();
  DLDevice* before = Current();
  state_->device.originX = 11;
  // The returned block is copied at once, so later changes to the state cannot reach it. Saving
  // also adds a reference to the current device, which makes two.
  PDIDeviceState saved = *PDISaveDeviceState(state_);
  EXPECT_EQ(before->base.refCount, 2);
  // Nested drawing into another device.
  state_->device.mode = PDI_MODE_MASK;
  state_->device.originX = 40;
  PDISetDevice(state_, LoggingDeviceCreate(&ctx_, &log_, 1), 0);
  // The state has given up its reference to the first device; the one left belongs to the saved
  // block and keeps the device alive.
  EXPECT_EQ(before->base.refCount, 1);
  // Restoring moves the saved reference back into the state without adding one, so the count stays
  // 1. A saved block is therefore good for one restore.
  PDIRestoreDeviceState(state_, &saved);
  EXPECT_EQ(Current(), before);
  EXPECT_EQ(before->base.refCount, 1);
  EXPECT_EQ(state_->device.originX, 11);
  EXPECT_EQ(state_->device.mode, 0);
  EXPECT_EQ(PDIGetDeviceStateBlock(state_), &state_->device);
}

TEST_F(DeviceTest, SmallAccessors) {
  PDISetResolution(state_, 600, 1200);
  float x = 0, y = 0;
  PDIGetResolution(state_, &x, &y);
  EXPECT_EQ(x, 600);
  EXPECT_EQ(y, 1200);
  PDISetTransparency(state_, 1);
  EXPECT_EQ(PDIGetTransparency(state_), 1);
  // The page format and the current format are separate fields with separate setters.
  PDISetPageColorFormat(state_, 0x30000);
  EXPECT_EQ(state_->device.pageFormat, 0x30000);
  PDISetColorFormat(state_, 0x1C7);
  EXPECT_EQ(PDIGetColorFormat(state_), 0x1C7);
}

// ---------------------------------------------------------------------------
// Fill helpers

TEST_F(DeviceTest, SpansAndRectanglesLessTheOrigin) {
  // With the origin at (10, 20), the span from 15 to 30 on row 25 arrives as 5 to 20 on row 5.
  // Rectangles are passed as rows, then columns, but logged as x0 y0 x1 y1.
  UseLogging();
  state_->device.originX = 10;
  state_->device.originY = 20;
  struct Case {
    int kind;  // 0 span (x0, y, x1), 1 rect (y0, y1, x0, x1), 2 default rect
    int32_t a, b, c, d;
    const char* sent;
  } cases[] = {
      {0, 15, 25, 30, 0, "FillSpan 5 5 20"},
      {0, 30, 25, 15, 0, "FillSpan 5 5 20"},  // swapped ends: the same span
      {0, 12, 20, 12, 0, "FillSpan 0 2 2"},
      {1, 21, 23, 11, 13, "FillRect 1 1 3 3"},
      {2, 21, 23, 11, 13, "FillRect 11 21 13 23"},
      {0, INT32_MIN, INT32_MIN, INT32_MAX, 0, "FillSpan -2147483648 -2147483648 2147483637"},
  };
  // The default rectangle helper does not subtract the origin, so its 11 21 13 23 arrives
  // unchanged. The extreme span shows saturation: INT32_MIN less the origin stays INT32_MIN, while
  // INT32_MAX less 10 is 2147483637.
  for (const Case& c : cases) {
    log_.clear();
    int32_t rc = c.kind == 0   ? PDIDeviceFillSpan(state_, c.a, c.b, c.c)
                 : c.kind == 1 ? PDIDeviceFillRect(state_, c.a, c.b, c.c, c.d)
                               : PDIDeviceFillRectDefault(state_, c.a, c.b, c.c, c.d);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], c.sent);
  }
}

// What a mask fill hands the device.
struct MaskSeen {
  // The pointers are kept for comparing addresses; the pixels are copied into bytes because the
  // bitmap may be gone once the device has released it.
  DLBitmap* bitmap;
  int32_t x, y;
  uint16_t width, height, rowBytes;
  void* bits;
  int32_t refCount;
  std::vector<uint8_t> bytes;
};
MaskSeen g_mask;
DLStatus SeeMask(DLDevice*, DLBitmap* b, int32_t x, int32_t y) {
  // The count is read before the release below, so it includes the reference handed to the device.
  g_mask = MaskSeen{b, x, y, b->width, b->height, b->rowBytes, b->bits, b->base.refCount, {}};
  const uint8_t* p = static_cast<const uint8_t*>(b->bits);
  g_mask.bytes.assign(p, p + size_t(b->rowBytes) * b->height);
  // The device owns one reference to the mask it is given and has to drop it, or a copied bitmap
  // would leak.
  CoreRefRelease(b);
  return DL_OK;
}

int g_glyphFreed = 0;
void FreeGlyph(void* g, void*, void*, void*) {
  // Counting the frees shows both that a glyph survives sharing and that it is freed once in the
  // end.
  ++g_glyphFreed;
  CoreFree(g);
}

TEST_F(DeviceTest, GlyphBitmapReachesTheDeviceCopiedOrShared) {
  UseLogging();
  Current()->operations.DLFillMask = SeeMask;
  state_->device.originX = 3;
  state_->device.originY = 4;
  // A hand-made glyph: 2 words a row, 3 rows.
  const int32_t rowBytes = 8, rows = 3;
  // The glyph is one allocation, the record followed by its rows: 8 bytes by 3 rows, or 24 bytes
  // of bits.
  auto* g = static_cast<PDIGlyph*>(PMAlloc(&ctx_, sizeof(PDIGlyph) + rowBytes * rows, PM_CLASS_GRAPHICS, PM_HERE));
  std::memset(static_cast<void*>(g), 0, sizeof(PDIGlyph));
  g->bitmap.base = CoreRefObject{1, FreeGlyph};
  g->rowBytes = rowBytes;
  g->rows = rows;
  g->type = PDI_GLYPH_BITMAP;
  const uint32_t words[6] = {0x80000000u, 1u, 0xF0F0F0F0u, 0, 0, 0xFFFFFFFFu};
  std::memcpy(PDIGlyphData(g), words, sizeof(words));
  // The expected pixels are taken as bytes from memory, so the comparison does not depend on the
  // byte order of the words.
  const std::vector<uint8_t> want(PDIGlyphData(g), PDIGlyphData(g) + sizeof(words));

  g_glyphFreed = 0;
  // The last argument chooses between copying and sharing. With 0 the device gets a bitmap and
  // bits of its own, placed at 100 - 3 = 97 and 200 - 4 = 196.
  EXPECT_EQ(PDIDeviceFillMask(state_, g, 100, 200, 0), 0);
  EXPECT_NE(g_mask.bitmap, &g->bitmap) << "copied";
  EXPECT_NE(g_mask.bits, PDIGlyphData(g));
  EXPECT_EQ(g_mask.refCount, 1);
  EXPECT_EQ(g_mask.x, 97);
  EXPECT_EQ(g_mask.y, 196);
  // The width comes from the row size, 8 bytes times 8 bits, so it includes any padding at the end
  // of a row.
  EXPECT_EQ(g_mask.width, 64);
  EXPECT_EQ(g_mask.height, 3);
  EXPECT_EQ(g_mask.rowBytes, 8);
  EXPECT_EQ(g_mask.bytes, want);
  EXPECT_EQ(g->bitmap.base.refCount, 1);

  // With 1 the device gets the glyph's own bitmap and bits. The reference added for it is released
  // in SeeMask, so the glyph is back at 1 afterwards.
  EXPECT_EQ(PDIDeviceFillMask(state_, g, 3, 4, 1), 0);
  EXPECT_EQ(g_mask.bitmap, &g->bitmap) << "shared";
  EXPECT_EQ(g_mask.bits, PDIGlyphData(g));
  EXPECT_EQ(g_mask.refCount, 2) << "one reference added for the device";
  EXPECT_EQ(g_mask.x, 0);
  EXPECT_EQ(g_mask.y, 0);
  EXPECT_EQ(g_mask.width, 64);
  EXPECT_EQ(g_mask.bytes, want);
  EXPECT_EQ(g->bitmap.base.refCount, 1);
  EXPECT_EQ(g_glyphFreed, 0);

  // Too wide for the bitmap's 16-bit width: refused, nothing drawn.
  g->rowBytes = 8192;
  // 8192 bytes are 65536 pixels, one more than 16 bits can hold. The record is cleared first so
  // that a null bitmap proves the device was not called.
  g_mask = MaskSeen{};
  EXPECT_EQ(PDIDeviceFillMask(state_, g, 0, 0, 0), 13);
  EXPECT_EQ(g_mask.bitmap, nullptr);
  CoreRefRelease(g);
  EXPECT_EQ(g_glyphFreed, 1);
}

TEST_F(DeviceTest, GlyphWithoutDeviceIsReleased) {
  // The host will refuse any device, so the fills below find none to draw into.
  host_.createdAnswer = 1;
  ASSERT_EQ(PDIframedevice(state_, devtest::Filler), 0);
  ASSERT_EQ(PDIdimensions(state_, 64, 64, 0, nullptr, nullptr), 0);
  auto* g = static_cast<PDIGlyph*>(PMAlloc(&ctx_, sizeof(PDIGlyph) + 4, PM_CLASS_GRAPHICS, PM_HERE));
  std::memset(static_cast<void*>(g), 0, sizeof(PDIGlyph) + 4);
  g->bitmap.base = CoreRefObject{1, FreeGlyph};
  g->rowBytes = 4;
  g->rows = 1;
  g_glyphFreed = 0;
  EXPECT_EQ(PDIDeviceFillMask(state_, g, 0, 0, 1), 0);
  // The reference added for sharing is taken back although no device was there to release it.
  EXPECT_EQ(g->bitmap.base.refCount, 1);
  EXPECT_EQ(PDIDeviceFillMask(state_, g, 0, 0, 0), 0);  // the copy is freed (checked at tear-down)
  CoreRefRelease(g);
  EXPECT_EQ(g_glyphFreed, 1);
}

// ---------------------------------------------------------------------------
// The same scene on the real page device and on the recording device

// Paints a mask into the recording device, as the page's renderer does.
DLStatus RecordMask(DLDevice* d, DLBitmap* b, int32_t x, int32_t y) {
  RecordingDevice* r = Recording(d);
  for (int j = 0; j < b->height; ++j) {
    // Rows are rowBytes apart, so the step is made on bytes before the pointer is read as words.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(b->bits) + j * b->rowBytes);
    for (int i = 0; i < b->width; ++i) {
      // 64-bit sums keep a position near the int32 limits from overflowing before it is tested
      // against the edges.
      const int64_t px = int64_t(x) + i, py = int64_t(y) + j;
      // The leftmost pixel is the top bit of its word: pixel 33 is in word 1 and needs a shift of
      // 30.
      if (!((row[i >> 5] >> (31 - (i & 31))) & 1)) continue;
      if (px < 0 || py < 0 || px >= r->width || py >= r->height) continue;
      // Hits are counted per pixel, so overlapping shapes add up here.
      r->hits[size_t(py) * r->width + size_t(px)]++;
    }
  }
  // The recording device was handed this reference, as a real device would be, and gives it back.
  CoreRefRelease(b);
  return DL_OK;
}

struct Scene {
  int kind;  // 0 span, 1 rect, 2 glyph
  // The meaning depends on the kind: x0, y, x1 for a span; y0, y1, x0, x1 for a rectangle; x, y
  // for a glyph, the one kind that uses share.
  int32_t a, b, c, d;
  int32_t share;
};

std::vector<Scene> RandomScene(std::mt19937& rng, int32_t w, int32_t h, int n) {
  std::vector<Scene> out;
  for (int i = 0; i < n; ++i) {
    const int kind = int(rng() % 3);
    // Positions reach up to 10 pixels beyond the edges: for a width of 200, x runs from -10 to
    // 209.
    const int32_t x = int32_t(rng() % (w + 20)) - 10, y = int32_t(rng() % (h + 20)) - 10;
    // The second end lies between 100 left and 99 right of the first, so many spans arrive with
    // their ends swapped.
    if (kind == 0) out.push_back({0, x, y, x + int32_t(rng() % 200) - 100, 0, 0});
    // The last row is capped at the page. A start of 305 on 300 rows would give 299 as the end,
    // before the start; the clamping in the test brings both to 299.
    if (kind == 1) out.push_back({1, y, std::min(h - 1, y + int32_t(rng() % 60)), x, x + int32_t(rng() % 80), 0});
    if (kind == 2) out.push_back({2, x, y, 0, 0, int32_t(rng() % 2)});
  }
  return out;
}

// A 64 x 5 glyph of a few strokes.
PDIGlyph* MakeGlyph(PMContext* memory) {
  auto* g = static_cast<PDIGlyph*>(PMAlloc(memory, sizeof(PDIGlyph) + 8 * 5, PM_CLASS_GRAPHICS, PM_HERE));
  std::memset(static_cast<void*>(g), 0, sizeof(PDIGlyph));
  g->bitmap.base = CoreRefObject{1, FreeGlyph};
  g->rowBytes = 8;
  g->rows = 5;
  g->type = PDI_GLYPH_BITMAP;
  // Two words make one row, so the first row is 0xFF00FF00 followed by 0x0000000F.
  const uint32_t words[10] = {0xFF00FF00u, 0x0000000Fu, 0x81818181u, 0x80000001u, 0x3C3C3C3Cu,
                              0xAAAAAAAAu, 0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x9ABCDEF0u};
  std::memcpy(PDIGlyphData(g), words, sizeof(words));
  return g;
}

void Paint(PDIState* s, const std::vector<Scene>& scene, PDIGlyph* glyph) {
  for (const Scene& e : scene) {
    const PDIStatus rc = e.kind == 0   ? PDIDeviceFillSpan(s, e.a, e.b, e.c)
                         : e.kind == 1 ? PDIDeviceFillRect(s, e.a, e.b, e.c, e.d)
                                       : PDIDeviceFillMask(s, glyph, e.a, e.b, e.share);
    // A failure ends Paint but not the test that called it. The kind is printed to tell which
    // helper refused.
    ASSERT_EQ(rc, 0) << e.kind;
  }
}

TEST_F(DeviceTest, RealPageGivesTheRecordingDevicesPixels) {
  const int32_t w = 200, h = 300;
  // The fixed seed repeats the same scenes in every run, and the generator carries on across
  // rounds, so the rounds differ.
  std::mt19937 rng(11);
  // One glyph serves both devices in all rounds. This works because shared fills return their
  // references.
  PDIGlyph* glyph = MakeGlyph(&ctx_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto scene = RandomScene(rng, w, h, 120);
    // Spans and rectangles outside the page are the page's to cut; keep the
    // scene within it, as the fillers do.
    std::vector<Scene> inside;
    for (Scene e : scene) {
      if (e.kind == 0) {
        e.a = std::clamp(e.a, 0, w - 1), e.c = std::clamp(e.c, 0, w - 1), e.b = std::clamp(e.b, 0, h - 1);
      } else if (e.kind == 1) {
        e.a = std::clamp(e.a, 0, h - 1), e.b = std::clamp(e.b, 0, h - 1);
        e.c = std::clamp(e.c, 0, w - 1), e.d = std::clamp(e.d, 0, w - 1);
        if (e.d < e.c) std::swap(e.c, e.d);
      } else {
        // The glyph's corner is limited so that all of its 64 x 5 pixels fit: x up to 136 and y up
        // to 295.
        e.a = std::clamp(e.a, 0, w - 64), e.b = std::clamp(e.b, 0, h - 5);
      }
      inside.push_back(e);
    }

    // Reference: the recording device.
    DLDevice* rec = RecordingDeviceCreate(&ctx_, w, h);
    // The mask operation has to be in place before painting, so that glyphs are recorded along
    // with the spans and rectangles.
    rec->operations.DLFillMask = RecordMask;
    // PDISetDevice takes over one reference, which PDIEndDevice drops; this second one keeps the
    // recorder valid until the test releases it.
    CoreRefAddRef(rec);
    PDISetDevice(state_, rec, 0);
    Paint(state_, inside, glyph);
    // Coverage reduces the hit counts to painted or not, which is what a 1-bit page can be
    // compared with.
    const std::vector<uint8_t> want = RecordingCoverage(Recording(rec));
    PDIEndDevice(state_, 0);
    CoreRefRelease(rec);

    // The page: frame, size, device, colour, the same calls, finish.
    ASSERT_EQ(Page(w, h), 1);
    const uint8_t ink[1] = {255};
    // A fresh page needs its ink set; the format has one component, hence one byte.
    ASSERT_EQ(PDIRsetColor(state_, ink, 1), 0);
    Paint(state_, inside, glyph);
    DLDevice* page = nullptr;
    DLColorFormat format = -1;
    ASSERT_EQ(PDIFinishPage(state_, &page, &format), 0);
    EXPECT_EQ(format, 0);
    std::vector<uint8_t> got = PageBits(page, w, h);
    CoreRefRelease(page);
    // Guards against an empty success: two blank pages would match as well.
    EXPECT_GT(std::count(want.begin(), want.end(), 1), 1000);
    // The sizes must agree before the loop below indexes both vectors. Differences are summed so
    // that a mismatch gives one message rather than thousands.
    ASSERT_EQ(got.size(), want.size());
    int64_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0);
  }
  CoreRefRelease(glyph);
}

// A whole job as the XPS layer runs it: two pages of set-up, drawing, nested
// drawing and finishing; nothing is left in the memory context (tear-down).
TEST_F(DeviceTest, WholeJobLeavesNothingBehind) {
  state_->contextKind = 6;
  PDIGStateInit(state_);
  PDIRsetPixelRule(state_, 1);
  // The prolog is given the callback already in the state, so the host double goes on answering
  // for devices.
  ASSERT_EQ(PDIRprolog(state_, 100, 0, state_->deviceCreated), 0);
  PDISetTransparency(state_, 0);
  PDIGlyph* glyph = MakeGlyph(&ctx_);
  for (int page = 0; page < 2; ++page) {
    PDISetResolution(state_, 600, 600);
    ASSERT_EQ(PDIframedevice(state_, devtest::Filler), 0);
    ASSERT_EQ(PDIdimensions(state_, 300, 400, 0, nullptr, nullptr), 0);
    ASSERT_EQ(PDICreateDevice(state_), 1);
    ASSERT_EQ(PDIRsetCA(state_, 1.0f), 0);
    const uint8_t ink[1] = {255};
    ASSERT_EQ(PDIRsetColor(state_, ink, 1), 0);
    // Paired with PDIRcliprestore before the page is finished; the clip list is checked to be
    // empty at the end.
    ASSERT_EQ(PDIRclipsave(state_), 0);
    ASSERT_EQ(PDIRmovetods(state_, 5, 5), 0);
    ASSERT_EQ(PDIRlinetods(state_, 50, 5), 0);
    // The unfinished path is put aside first and the device state second, and they come back in
    // reverse order around the nested drawing.
    PDIPathSaveRecord saved = *PDIPathSave(state_);
    PDIDeviceState block = *PDISaveDeviceState(state_);
    // The page index doubles as the share argument: the first page copies the glyph and the second
    // shares it.
    ASSERT_EQ(PDIDeviceFillMask(state_, glyph, 10, 10, page), 0);
    ASSERT_EQ(PDIDeviceFillRect(state_, 20, 300, 30, 40), 0);
    // The device was not changed in between, but the restore is still needed to return the
    // reference the save added.
    PDIRestoreDeviceState(state_, &block);
    PDIPathRestore(state_, &saved);
    // Span ends are inclusive, so 0 to 299 on row 399 covers the whole last row.
    ASSERT_EQ(PDIDeviceFillSpan(state_, 0, 399, 299), 0);
    ASSERT_EQ(PDIRcliprestore(state_, nullptr), 0);
    DLDevice* out = nullptr;
    DLColorFormat format = 0;
    ASSERT_EQ(PDIFinishPage(state_, &out, &format), 0);
    // Finishing passes the page's reference to the caller, so it has to be released before the
    // next page is set up or it would be left in the context.
    CoreRefRelease(out);
  }
  CoreRefRelease(glyph);
  // The graphics state is torn down before the epilogue, the reverse of the set-up order.
  PDIGStateTerm(state_);
  PDIRepilog(state_);
  EXPECT_EQ(state_->clipList, nullptr);
  EXPECT_EQ(state_->device.device, nullptr);
  EXPECT_EQ(state_->pageDevice, nullptr);
}

}  // namespace
