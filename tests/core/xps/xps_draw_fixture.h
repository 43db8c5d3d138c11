// A graphics state on the recording device with a job around it, the figure,
// brush and Path builders of the drawing tests, and the probe that checks that
// a drawable left the state as it found it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_path.h"
#include "tests/core/pdi/recording_device.h"
#include "tests/core/xps/xps_color_support.h"
#include "tests/core/xps/xps_markup_fixture.h"
#include "tests/core/xps/xps_page_doubles.h"

struct Probe {
  PDIMatrix ctm;
  PDIClip* clip;
  float alpha;
  DLDevice* device;
  void* masks;
  int32_t maskCount;
  float width, miter, flatness, phase;
  int32_t dashCount, join, startCap, endCap;
  bool emptyPath;
  std::string Text() const {
    std::ostringstream o;
    o << ctm.a << ' ' << ctm.b << ' ' << ctm.c << ' ' << ctm.d << ' ' << ctm.tx << ' ' << ctm.ty << " clip "
      << clip << " alpha " << alpha << " dev " << device << " masks " << masks << '/' << maskCount << " line "
      << width << ' ' << miter << ' ' << flatness << ' ' << phase << ' ' << dashCount << ' ' << join << ' '
      << startCap << ' ' << endCap << " empty " << emptyPath;
    return o.str();
  }
};

class XPSDrawTest : public ::testing::Test {
 protected:
  // A job with the real colour manager and a page set up, whose current
  // device is then a recording device of 256 x 256 pixels; identity CTM.
  void SetUp() override {
    cj_ = std::make_unique<XPSTestColourJob>(Parts());
    ASSERT_EQ(cj_->startResult, 0);
    cj_->page.pixelWidth = cj_->page.pixelHeight = 256;
    cj_->page.matrix = PDIMatrix{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(cj_->StartPage(), 0);
    job_ = &cj_->job;
    ctx_ = job_->memoryContext;
    state_ = cj_->state;
    DLDevice* d = RecordingDeviceCreate(ctx_, 256, 256, &deviceLog_);
    ASSERT_NE(d, nullptr);
    d->type = DL_DEVICE_RECORDER;  // a group's device must not be taken for the null device
    PDISetDevice(state_, d, 0);
    rec_ = Recording(d);
    ASSERT_EQ(PDIRinitclip(state_), 0);
    PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
    PDISetTransparency(state_, 1);
    XPSTestPageDoubles() = XPSPageDoubles{};
    fills_ = 0;
  }
  void TearDown() override { cj_.reset(); }
  // Parts the test's package carries besides its content types.
  virtual std::vector<std::pair<std::string, std::string>> Parts() { return {}; }
  std::vector<std::string>& messages() { return cj_->package.messages; }

  Probe Take() {
    Probe p{};
    PDIRcurrentmatrix(state_, &p.ctm);
    p.ctm.serial = 0;
    p.clip = state_->clipList;
    p.alpha = PDIRgetCA(state_);
    p.device = state_->device.device;
    p.masks = state_->opacityMasks;
    p.maskCount = state_->opacityMaskCount;
    const PDILineState& l = state_->line;
    p.width = l.lineWidth;
    p.miter = l.miterLimit;
    p.flatness = l.flatness;
    p.phase = l.dashPhase;
    p.dashCount = l.dashCount;
    p.join = l.lineJoin;
    p.startCap = l.startCap;
    p.endCap = l.endCap;
    PDIPathView v;
    PDIGetPath(state_, &v);
    p.emptyPath = v.first >= v.end;
    return p;
  }

  // A figure from "M x y", "L x y", "C x y x y x y", "U" (the next segment
  // not stroked) and "Z"; figures of one geometry are separated by "|".
  XPSPathFigure* Geometry(const std::string& text, int32_t fillRule = 0) {
    XPSPathFigure* first = nullptr;
    XPSPathFigure** link = &first;
    std::istringstream figures(text);
    std::string one;
    while (std::getline(figures, one, '|')) {
      auto* f = static_cast<XPSPathFigure*>(CoreHeapAlloc(ctx_, sizeof(XPSPathFigure), PM_CLASS_XPS, PM_HERE));
      memset(static_cast<void*>(f), 0, sizeof *f);
      f->resource.ref.refCount = 1;
      f->resource.ref.destroy = [](void* o, void*, void*, void*) {
        for (auto* f = static_cast<XPSPathFigure*>(o); f;) {
          XPSPathFigure* next = f->next;
          if (f->first) CoreFree(f->first);
          if (f->tags) CoreFree(f->tags);
          XPSRelease(f->transform);
          CoreHeapFree(f);
          f = next;
        }
      };
      f->resource.kind = XPS_RESOURCE_GEOMETRY;
      f->isFilled = 1;
      f->fillRule = fillRule;
      PDIRnewpath(state_);
      std::istringstream in(one);
      std::string op;
      while (in >> op) {
        float v[6] = {};
        if (op == "M" || op == "L") in >> v[0] >> v[1];
        if (op == "C") in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
        if (op == "U") {
          PDISetPathFlags(state_, PDI_FLAG_NOT_STROKED);
          continue;
        }
        if (op == "M") {
          EXPECT_EQ(PDIRmovetods(state_, v[0], v[1]), 0);
        }
        if (op == "L") {
          EXPECT_EQ(PDIRlinetods(state_, v[0], v[1]), 0);
        }
        if (op == "C") {
          EXPECT_EQ(PDIRcurvetods(state_, v[0], v[1], v[2], v[3], v[4], v[5]), 0);
        }
        if (op == "Z") {
          EXPECT_EQ(PDIRclosepath(state_), 0);
          f->isClosed = 1;
        }
        if (op != "M") PDISetPathFlags(state_, 0);
      }
      PDIPathView view;
      PDIGetPath(state_, &view);
      PDIStrokePathCopy copy{};
      EXPECT_EQ(PDICopyStrokePath(state_, &copy, &view), 0);
      f->first = copy.points;
      f->end = copy.points + copy.pointCount;
      f->tags = copy.tags;
      PDIRnewpath(state_);
      *link = f;
      link = &f->next;
    }
    return first;
  }

  XPSBrush* Brush() {
    auto* b = static_cast<XPSBrush*>(CoreHeapAlloc(ctx_, sizeof(XPSBrush), PM_CLASS_XPS, PM_HERE));
    memset(static_cast<void*>(b), 0, sizeof *b);
    b->resource.ref.refCount = 1;
    b->resource.ref.destroy = [](void* o, void*, void*, void*) {
      auto* b = static_cast<XPSBrush*>(o);
      PDIBrushDestroy(b->pdiBrush);
      CoreHeapFree(b);
    };
    b->opacity = 1.0;
    b->job = job_;
    EXPECT_EQ(PDISolidBrushCreate(
                  ctx_,
                  [](PDIState* s, RMInfo*, void* data, RMInfo*) -> PDIStatus {
                    ++*static_cast<XPSDrawTest*>(static_cast<XPSBrush*>(data)->job->hostData)->Counter();
                    const uint8_t ink[16] = {255, 255, 255, 255};
                    return PDIRsetColor(s, ink, 0);
                  },
                  b, &b->pdiBrush),
              0);
    return b;
  }
  int* Counter() { return &fills_; }

  XPSPathDrawable* NewPath() {
    job_->hostData = this;
    XPSPathDrawable* d = XPSPathCreateDrawable(ctx_, nullptr);
    return d;
  }

  // Draws and checks that the state came back as it was.
  int32_t Draw(XPSPathDrawable* d) { return DrawAny(&d->drawable); }
  int32_t DrawAny(XPSDrawable* d) {
    const Probe before = Take();
    const size_t logAt = deviceLog_.size();
    const int32_t r = d->draw(d, job_, state_);
    const Probe after = Take();
    EXPECT_EQ(before.Text(), after.Text());
    int begun = 0, ended = 0;
    for (size_t i = logAt; i < deviceLog_.size(); ++i) {
      if (deviceLog_[i].rfind("BeginGroup", 0) == 0) ++begun, groups_.push_back(deviceLog_[i]);
      if (deviceLog_[i].rfind("EndGroup", 0) == 0) ++ended;
    }
    EXPECT_EQ(begun, ended);
    return r;
  }
  int64_t PaintedCount() {
    int64_t n = 0;
    for (uint16_t h : rec_->hits) n += h != 0;
    return n;
  }
  // Bounding box of painted pixels: x0, y0, x1, y1 (inclusive), or all -1.
  std::vector<int32_t> PaintedBox() {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < rec_->height; ++y)
      for (int32_t x = 0; x < rec_->width; ++x)
        if (rec_->hits[size_t(y) * rec_->width + x]) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) return {-1, -1, -1, -1};
    return {x0, y0, x1, y1};
  }

  // Painted run lengths through a row and a column (the row's stray spans of
  // the filler's horizontal-edge fault stay out of the counts used).
  int32_t RowInk(int32_t y, int32_t x0, int32_t x1) {
    int32_t n = 0;
    for (int32_t x = x0; x < x1; ++x) n += rec_->hits[size_t(y) * rec_->width + x] != 0;
    return n;
  }
  int32_t ColumnInk(int32_t x, int32_t y0, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y) n += rec_->hits[size_t(y) * rec_->width + x] != 0;
    return n;
  }
  bool Ink(int32_t x, int32_t y) { return rec_->hits[size_t(y) * rec_->width + x] != 0; }

  std::unique_ptr<XPSTestColourJob> cj_;
  XPSJob* job_ = nullptr;
  PMContext* ctx_ = nullptr;
  PDIState* state_ = nullptr;
  std::vector<std::string> deviceLog_;
  RecordingDevice* rec_ = nullptr;
  std::vector<std::string> groups_;
  int fills_ = 0;
};

