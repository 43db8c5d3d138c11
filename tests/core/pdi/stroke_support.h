// Fixture of the stroke tests: a recording device, a clip of the whole page
// and a callback that collects every outline polygon the stroker hands out.
#pragma once

#include <cmath>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "tests/core/pdi/recording_fixture.h"

using StrokePolygon = std::vector<PDIPathPoint>;

inline bool operator==(const PDIPathPoint& a, const PDIPathPoint& b) { return a.x == b.x && a.y == b.y; }

inline std::vector<StrokePolygon>& CollectedPolygons() {
  static std::vector<StrokePolygon> polygons;
  return polygons;
}

inline PDIStatus CollectPolygon(PDIState*, const PDIPathPoint* points, int32_t count) {
  CollectedPolygons().emplace_back(points, points + count);
  return 0;
}

class StrokeTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    state_->device.mode = PDI_MODE_PAGE;
    PDIRsetPixelRule(state_, 1);
    ASSERT_EQ(PDIRinitclip(state_), 0);
    CollectedPolygons().clear();
  }
  void TearDown() override {
    CollectedPolygons().clear();
    PdiRecordingTest::TearDown();
  }
  // Line state: width, one cap for every end, join and miter limit.
  void Line(float width, int32_t cap, int32_t join = 0, float miterLimit = 10.0f) {
    state_->line.lineWidth = width;
    state_->line.dashArray[0].word = cap;
    state_->line.startCap = 100 + cap;
    state_->line.endCap = 100 + cap;
    state_->line.lineJoin = join;
    state_->line.miterLimit = miterLimit;
  }
  void Dash(float phase, std::vector<float> lengths) {
    std::vector<PDIDashEntry> e;
    for (float l : lengths) e.push_back({state_->line.dashArray[0].word, l});
    ASSERT_EQ(PDIRsetdash(state_, phase, int32_t(e.size()), e.data(), 0), 0);
  }
  void Polyline(std::vector<PDIPathPoint> pts, bool close = false) {
    PDIRnewpath(state_);
    for (size_t i = 0; i < pts.size(); ++i) {
      ASSERT_EQ(i ? PDIRlinetods(state_, pts[i].x, pts[i].y) : PDIRmovetods(state_, pts[i].x, pts[i].y), 0);
    }
    if (close) {
      ASSERT_EQ(PDIRclosepath(state_), 0);
    }
  }
  // Strokes the current path into the collecting callback.
  std::vector<StrokePolygon> Collect(int32_t segmentMode = 0) {
    CollectedPolygons().clear();
    PDIPathView v{};
    PDIGetPath(state_, &v);
    EXPECT_EQ(PDIStroke(state_, CollectPolygon, &v, segmentMode), 0);
    return CollectedPolygons();
  }
};
