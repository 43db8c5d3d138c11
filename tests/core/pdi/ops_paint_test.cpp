// Paint and clip-narrowing operators through the filler, on the recording
// device and on the real page device.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "tests/core/pdi/page_bits.h"
#include "tests/core/pdi/recording_fixture.h"

namespace {

// Draws on the recording device with the page mode set and the device rectangle as the clip.
class PaintTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    state_->device.mode = PDI_MODE_PAGE;
    PDIRsetPixelRule(state_, 1);  // centre rule: areas come out exact
    ASSERT_EQ(PDIRinitclip(state_), 0);
  }
  // Appends one closed rectangle without starting a new path, so two calls give a path with two
  // subpaths. A failing assertion returns from this helper alone, and the calling test goes on.
  void Rect(float x0, float y0, float x1, float y1) {
    ASSERT_EQ(PDIRmovetods(state_, x0, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y1), 0);
    ASSERT_EQ(PDIRlinetods(state_, x0, y1), 0);
    ASSERT_EQ(PDIRclosepath(state_), 0);
  }
  // Counts the pixels whose recorded coverage is 1.
  int64_t Painted() {
    const auto cov = RecordingCoverage(rec_);
    return std::count(cov.begin(), cov.end(), 1);
  }
  bool Empty() {
    PDIPathView v{};
    PDIGetPath(state_, &v);
    return v.end == v.first;
  }
};

TEST_F(PaintTest, NothingToPaintEmptiesThePath) {
  struct Case {
    const char* what;
    int mode;
    bool nanCtm;
    bool onePoint;
  } cases[] = {{"one moveto", 2, false, true}, {"CTM with NaN", 2, true, false}, {"no device mode", 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_->device.mode = c.mode;
    if (c.onePoint)
      ASSERT_EQ(PDIRmovetods(state_, 10, 10), 0);
    else
      Rect(10, 10, 50, 50);
    // The NaN goes in after the path is built, so the points themselves are finite and the fill
    // has to notice the matrix.
    if (c.nanCtm) state_->ctm.a = std::nanf("");
    // Having nothing to paint counts as success, and the path is still used up; the even-odd fill
    // then meets an empty path.
    EXPECT_EQ(PDIRfill(state_), 0);
    EXPECT_EQ(PDIReofill(state_), 0);
    EXPECT_TRUE(Empty());
    EXPECT_EQ(Painted(), 0);
    // Replaces the NaN matrix before the next case.
    PDIRinitmatrix(state_);
  }
}

TEST_F(PaintTest, FillPaintsAndStartsANewPath) {
  Rect(2, 3, 6, 5);
  ASSERT_EQ(PDIRfill(state_), 0);
  EXPECT_TRUE(Empty());
  // The rectangle's pixels 2..5 by rows 3..4.
  EXPECT_EQ(Painted(), 8);
}

TEST_F(PaintTest, EvenOddLeavesTheHoleOfNestedSquares) {
  for (int32_t rule : {0, 1}) {
    // Coverage adds up over the fills, so the recording is cleared before each rule.
    RecordingClear(rec_);
    Rect(10, 10, 50, 50);
    Rect(20, 20, 40, 40);
    ASSERT_EQ(rule ? PDIReofill(state_) : PDIRfill(state_), 0);
    // Both squares run in the same direction, so the inner area has winding number 2. The nonzero
    // rule paints it, giving 1600 pixels; the even-odd rule leaves it out, giving 1600 - 400 =
    // 1200.
    EXPECT_EQ(Painted(), rule ? 40 * 40 - 20 * 20 : 40 * 40) << rule;
  }
}

TEST_F(PaintTest, ClipKeepsThePathAndTheFillHonoursIt) {
  Rect(0, 0, 20, 20);
  ASSERT_EQ(PDIRclip(state_), 0);
  PDIPathView v{};
  PDIGetPath(state_, &v);
  // The moveto, three lines and the closing point.
  EXPECT_EQ(v.end - v.first, 5) << "the path stays";
  // Clipping leaves the path in place, so without this the clip rectangle would be filled along
  // with the next one.
  PDIRnewpath(state_);
  Rect(10, 10, 40, 40);
  ASSERT_EQ(PDIRfill(state_), 0);
  // The clip ends at 20 and the rectangle starts at 10, which leaves a 10 by 10 overlap.
  EXPECT_EQ(Painted(), 10 * 10);
  // An empty path empties the clip; nothing is painted any more.
  RecordingClear(rec_);
  PDIRnewpath(state_);
  ASSERT_EQ(PDIReoclip(state_), 0);
  EXPECT_EQ(state_->clipList->allClipped, 1);
  Rect(10, 10, 40, 40);
  ASSERT_EQ(PDIRfill(state_), 0);
  EXPECT_EQ(Painted(), 0);
}

// Random polygons, filled under both rules through a polygon clip, give the
// same pixels on the page device (read back by band) as on the recording device.
int32_t AcceptFrame(PDIState*, PDIFrameCallbacks* cb) {
  *cb = PDIFrameCallbacks{};
  return 1;
}

// One closed polygon; a nonzero rule selects the even-odd fill.
struct Figure {
  std::vector<PDIPathPoint> points;
  int32_t rule;
};

// Narrows the clip to the polygon and then fills the figures one by one. The clip is not saved
// first, so it stays narrowed on return.
void Draw(PDIState* s, const std::vector<Figure>& figures, const std::vector<PDIPathPoint>& clip) {
  PDIRnewpath(s);
  ASSERT_EQ(PDIRmovetods(s, clip[0].x, clip[0].y), 0);
  for (size_t i = 1; i < clip.size(); ++i) ASSERT_EQ(PDIRlinetods(s, clip[i].x, clip[i].y), 0);
  ASSERT_EQ(PDIRclosepath(s), 0);
  ASSERT_EQ(PDIRclip(s), 0);
  PDIRnewpath(s);
  // Each fill leaves an empty path behind, so no new path is started between figures.
  for (const Figure& f : figures) {
    ASSERT_EQ(PDIRmovetods(s, f.points[0].x, f.points[0].y), 0);
    for (size_t i = 1; i < f.points.size(); ++i) ASSERT_EQ(PDIRlinetods(s, f.points[i].x, f.points[i].y), 0);
    ASSERT_EQ(PDIRclosepath(s), 0);
    ASSERT_EQ(f.rule ? PDIReofill(s) : PDIRfill(s), 0);
  }
}

TEST_F(PaintTest, RealPageGivesTheRecordingDevicesPixels) {
  // The fixed seed gives the same figures on every run.
  std::mt19937 rng(5);
  // Steps of 1/8 shifted by 0.3 keep vertices off whole and half coordinates, where the outcome
  // would hang on tie-breaking.
  auto coord = [&](int32_t extent) { return float(rng() % (uint32_t(extent) * 8)) / 8.0f + 0.3f; };
  std::vector<Figure> figures;
  for (int i = 0; i < 40; ++i) {
    Figure f;
    // Three to eight vertices, so the figures often cross themselves and the two fill rules
    // differ.
    const int n = 3 + int(rng() % 6);
    for (int k = 0; k < n; ++k) f.points.push_back({coord(kWidth), coord(kHeight)});
    f.rule = int32_t(rng() % 2);
    figures.push_back(f);
  }
  const std::vector<PDIPathPoint> clip = {{20.3f, 10.6f}, {240.2f, 40.1f}, {200.7f, 250.4f}, {5.2f, 180.9f}};

  Draw(state_, figures, clip);
  // The coverage is copied out before the recording device is ended below.
  const std::vector<uint8_t> want = RecordingCoverage(rec_);

  // The same job on the page device.
  PDIEndDevice(state_, 0);
  // The frame callback and the dimensions have to be set before the page device is created, and
  // the colour is set once the device exists.
  ASSERT_EQ(PDIframedevice(state_, AcceptFrame), 0);
  ASSERT_EQ(PDIdimensions(state_, kWidth, kHeight, 0, nullptr, nullptr), 0);
  ASSERT_EQ(PDICreateDevice(state_), 1);
  const uint8_t ink[1] = {255};
  ASSERT_EQ(PDIRsetColor(state_, ink, 1), 0);
  Draw(state_, figures, clip);
  DLDevice* page = nullptr;
  DLColorFormat format = -1;
  ASSERT_EQ(PDIFinishPage(state_, &page, &format), 0);
  std::vector<uint8_t> got = PageBits(page, kWidth, kHeight);
  CoreRefRelease(page);
  // Guards against two empty pages that would agree trivially.
  EXPECT_GT(std::count(want.begin(), want.end(), 1), 2000);
  int64_t differ = 0;
  for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0);
}

}  // namespace
