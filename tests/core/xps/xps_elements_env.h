// Shared set-up of the page-element tests: a memory context over its own
// heap, a job with an error log that keeps every message, a graphics state
// with the identity CTM, a parser record for attribute converters, and leak
// checks at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pm/pm.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/xps_job.h"
#include "core/xps/xps_result.h"
#include "platform/heap.h"
#include "tests/core/pdi/recording_device.h"
#include "tests/core/xps/stubs/xps_stubs.h"

// A path read back segment by segment: "M x,y", "L x,y", "C x,y x,y x,y",
// "Z"; unstroked segments end in "~" when `marks` is set.
inline std::string XPSTestDumpPath(PDIPathView cursor, bool marks = false) {
  auto num = [](float v) {
    char b[32];
    snprintf(b, sizeof b, "%g", double(v));
    return std::string(b);
  };
  std::string s;
  int32_t tag;
  PDIPathPoint q[3];
  while (PDIPathNextSegment(&cursor, &tag, q)) {
    if (!s.empty()) s += ' ';
    if (tag == 32) {
      s += "Z";
      continue;
    }
    const int kind = tag & 0x0F;
    s += kind == PDI_TAG_MOVE ? "M " : kind == PDI_TAG_LINE ? "L " : "C ";
    for (int i = 0; i < (kind == PDI_TAG_CURVE ? 3 : 1); ++i) s += (i ? " " : "") + num(q[i].x) + "," + num(q[i].y);
    if (marks && (tag & PDI_FLAG_NOT_STROKED)) s += "~";
  }
  return s;
}

class XPSElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logBuffer_.resize(1 << 16);
    memset(&ctx_, 0, sizeof ctx_);
    ctx_.heap = HeapCreate(0, 0, 0);
    ASSERT_NE(ctx_.heap, nullptr);
    PMContextInit(&ctx_);
    PMContextSetup(&ctx_);
    memset(&job_, 0, sizeof job_);
    job_.memoryContext = &ctx_;
    job_.schemaHandlers = XPSStubSchemaHandlers();
    auto* log = reinterpret_cast<XPSErrorLog*>(logBuffer_.data());
    XPSErrorLogInit(log, int32_t(logBuffer_.size()));
    XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
    log->printCallback = [](uint32_t, void* context, const char* message) {
      std::vector<std::string>* sink;
      memcpy(&sink, context, sizeof sink);
      sink->push_back(message);
    };
    std::vector<std::string>* self = &messages_;
    memcpy(log->callbackContext, &self, sizeof self);
    job_.errorLog = log;
    state_ = PDICreateState(&ctx_);
    ASSERT_NE(state_, nullptr);
    state_->contextKind = 6;  // as the job driver sets it
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
    job_.pdiState = state_;
    memset(static_cast<void*>(&parser_), 0, sizeof parser_);
    parser_.job = &job_;
  }
  // A recording device of width x height pixels as the current device, the
  // whole page as the clip, and the identity CTM.
  void InstallDevice(int32_t width, int32_t height) {
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, width, height, 0x301C7, &identity, nullptr), 0);
    DLDevice* d = RecordingDeviceCreate(&ctx_, width, height, &deviceLog_);
    ASSERT_NE(d, nullptr);
    PDISetDevice(state_, d, 0);
    rec_ = Recording(d);
    state_->device.mode = PDI_MODE_PAGE;
    ASSERT_EQ(PDIRinitclip(state_), 0);
    PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
  }
  // 1 when the pixel was painted.
  bool Painted(int32_t x, int32_t y) const { return rec_->hits[size_t(y) * size_t(rec_->width) + size_t(x)] != 0; }

  void TearDown() override {
    if (state_ && state_->device.device) {
      CoreRefRelease(state_->device.device);
      state_->device.device = nullptr;
    }
    if (state_) {
      PDIRepilog(state_);
      PDIGStateTerm(state_);
      PDIDestroyState(state_);
    }
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u) << "blocks left in the memory context";
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  // True when a logged message ends with the text (the log prefixes the code).
  bool Logged(const std::string& text) const {
    for (const std::string& m : messages_)
      if (m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }
  std::string Messages() const {
    std::string s;
    for (const std::string& m : messages_) s += m + "\n";
    return s;
  }

  PMContext ctx_;
  XPSJob job_;
  XPSParser parser_;
  PDIState* state_ = nullptr;
  std::vector<char> logBuffer_;
  std::vector<std::string> messages_;
  std::vector<std::string> deviceLog_;
  RecordingDevice* rec_ = nullptr;
};
