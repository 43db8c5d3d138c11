// A job state with a recording device of W x H pixels as its current
// device, span merging on: the fixture of the fill, clip and operator tests.
#pragma once

#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimem.h"
#include "tests/core/pdi/pdi_fixture.h"
#include "tests/core/pdi/recording_device.h"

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
  void InstallDevice(int32_t width, int32_t height) {
    DLDevice* d = RecordingDeviceCreate(&ctx_, width, height, &log_);
    ASSERT_NE(d, nullptr);
    if (state_->device.device) CoreRefRelease(state_->device.device);
    state_->device.device = d;  // the state takes the creation reference
    state_->device.currentFormat = d->colorFormat;
    state_->device.pageWidth = width;
    state_->device.pageHeight = height;
    state_->device.frameFlags |= 1;  // merging on, as device setup leaves it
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
