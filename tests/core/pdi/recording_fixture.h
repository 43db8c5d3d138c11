// A job state with a recording device of W x H pixels as its current
// device, span merging on: the fixture of the fill, clip and operator tests.
#pragma once

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimem.h"
#include "tests/core/pdi/pdi_fixture.h"
#include "tests/core/pdi/recording_device.h"

// A host's colour-space request that hands out an 8-bit RGB blend space
// (0x267C7) from the memory context, freed by its release; with kBlendOnly,
// requests without the blend space fail.
template <bool kBlendOnly = true>
int32_t RgbBlendSpaceRequest(int32_t, void*, PDIState* s, DLColorSpace** out, int32_t bits, int32_t, void*) {
  if (kBlendOnly && !(bits & PDI_CS_BLEND)) return 1;
  auto* cs = static_cast<DLColorSpace*>(PMAlloc(s->memory, sizeof(DLColorSpace), PM_CLASS_DISPLAY, PM_HERE));
  *cs = DLColorSpace{{1, [](void* o, void*, void*, void*) { CoreFree(o); }}, 41, 0x267C7, 8, nullptr};
  out[1] = cs;
  return 0;
}

class PdiRecordingTest : public PdiTest {
 protected:
  static constexpr int32_t kWidth = 256;
  static constexpr int32_t kHeight = 256;
  void SetUp() override { SetUpWith(kWidth, kHeight); }
  void SetUpWith(int32_t width, int32_t height) {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    InstallDevice(width, height);
  }
  // Mode 2 through the frame set-up, the page size, then the recording
  // device as the current device (the state takes the creation reference).
  void InstallDevice(int32_t width, int32_t height) {
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, width, height, 0x301C7, &identity, nullptr), 0);
    DLDevice* d = RecordingDeviceCreate(&ctx_, width, height, &log_);
    ASSERT_NE(d, nullptr);
    PDISetDevice(state_, d, 0);
    ASSERT_EQ(state_->device.device, d);
    ASSERT_TRUE(state_->device.frameFlags & 1);  // merging on, as device set-up leaves it
    rec_ = Recording(d);
  }
  void TearDown() override {
    if (state_->device.device) CoreRefRelease(state_->device.device);
    state_->device.device = nullptr;
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  void SetMerging(bool on) {
    if (on)
      state_->device.frameFlags |= 1;
    else
      state_->device.frameFlags &= ~1;
  }
  std::vector<std::string> log_;
  RecordingDevice* rec_ = nullptr;
};
