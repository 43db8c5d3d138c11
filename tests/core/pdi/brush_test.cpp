// Brushes on the recording device: records, solid and tiled fills, the
// pattern tile handed to the device, the average colour and its raster.
#include "core/pdi/pdibrush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/ccm/rmutil.h"
#include "core/dl/dlbuild.h"
#include "core/page/dlshape.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "tests/core/pdi/recording_fixture.h"

namespace {

// What the brush callbacks saw.
struct Calls {
  int draws = 0;
  int colours = 0;
  RMColorSpec average{};
  bool paint = true;  // draw the viewport's content (full ink) when called
  PDIStatus answer = 0;
  // A negative value means SetSolid leaves the constant alpha as it found it; zero or more is
  // passed to PDIRsetCA.
  float alphaToSet = -1;
  int32_t pageWidth = 0, pageHeight = 0;  // of the device the last draw drew on
};
// AverageColour receives no user pointer, so it reports through this global instead. SetUp points
// it at the fixture's own record.
Calls* g_calls = nullptr;
// DrawViewport reads the viewport from here, because its data pointer already carries the Calls
// record. Visual and MaskBrush set it after creating the brush, so it must be current before a
// fill runs that callback.
PDIBrush* g_brush = nullptr;

// Fills the brush's viewport rectangle in brush space with full ink.
PDIStatus DrawViewport(PDIState* s, RMInfo*, void* data, RMInfo*) {
  Calls* c = static_cast<Calls*>(data);
  ++c->draws;
  // The page size is noted before the early return below, so a run that paints nothing still
  // reports which device it was called on.
  c->pageWidth = s->device.pageWidth;
  c->pageHeight = s->device.pageHeight;
  if (!c->paint) return c->answer;
  const uint8_t ink[4] = {255, 255, 255, 255};
  PDIRsetColor(s, ink, 1);
  const PDIBrush* b = g_brush;
  PDIRnewpath(s);
  PDIRmoveto(s, b->x0, b->y0);
  PDIRlineto(s, b->x1, b->y0);
  PDIRlineto(s, b->x1, b->y1);
  PDIRlineto(s, b->x0, b->y1);
  PDIRclosepath(s);
  PDIRfill(s);
  return c->answer;
}

// Sets a colour and, if asked, an alpha, but builds no path and fills nothing: a solid brush's
// callback only prepares the state, and PDIBrushFill then fills the path the caller left.
PDIStatus SetSolid(PDIState* s, RMInfo*, void* data, RMInfo*) {
  Calls* c = static_cast<Calls*>(data);
  ++c->draws;
  const uint8_t ink[4] = {0, 0, 0, 255};
  PDIRsetColor(s, ink, 1);
  if (c->alphaToSet >= 0) PDIRsetCA(s, c->alphaToSet);
  return c->answer;
}

// Keeps a copy of the colour, so the tests can read it after the fill has returned.
PDIStatus AverageColour(PDIState*, const RMColorSpec* average) {
  ++g_calls->colours;
  g_calls->average = *average;
  return 0;
}

// A member-by-member copy of the last tile, taken just before the tile is released. Tests read
// only plain values such as width and height from it; what they need of the raster goes into
// g_lastKinds.
DLBrushTile g_lastPattern{};
int g_patterns = 0;
// Plane kinds of the last pattern's tile raster, if it had one.
std::vector<DLPlaneKind> g_lastKinds;
// Stands in for the recording device's DLSetPattern. It releases the tile before returning, so
// everything the tests want has to be taken first.
DLStatus CapturePattern(DLDevice*, DLBrushTile* tile) {
  ++g_patterns;
  // Cleared before the raster check, so a tile without a raster leaves an empty list and not the
  // kinds of the tile before it.
  g_lastKinds.clear();
  if (tile->raster)
    for (int i = 0; i < tile->raster->planeCount; ++i) g_lastKinds.push_back(tile->raster->planes[i].kind);
  g_lastPattern = *tile;
  // The copy holds no reference of its own, so it must not keep a pointer to the tile's device
  // past the release below.
  g_lastPattern.device = nullptr;
  CoreRefRelease(tile);
  return DL_OK;
}

class BrushTest : public PdiRecordingTest {
 protected:
  // Several tests depend on this size: 512 is the row stride when a pixel row is read back, and
  // 511 and 255 are the last column and row they expect in clip and band bounds.
  void SetUp() override { SetUpWith(512, 256); }
  void SetUpWith(int32_t w, int32_t h) {
    PdiRecordingTest::SetUpWith(w, h);
    state_->device.mode = PDI_MODE_PAGE;
    PDIRsetPixelRule(state_, 1);
    ASSERT_EQ(PDIRinitclip(state_), 0);
    g_calls = &calls_;
    g_patterns = 0;
    // Installed after the base setup, which creates the recording device. From here on each
    // pattern tile is counted and described in the globals above.
    rec_->logging.device.operations.DLSetPattern = CapturePattern;
  }
  // The brush goes first, while the context it was created from still exists. The status is
  // checked too, so a test that damages a brush record must use a local pointer or repair the
  // record.
  void TearDown() override {
    if (brush_) {
      EXPECT_EQ(PDIBrushDestroy(brush_), 0);
    }
    g_brush = nullptr;
    PdiRecordingTest::TearDown();
  }
  // Replaces the current path with a rectangle given in device pixels, independent of the brush's
  // matrix. An ASSERT that fails in here leaves only this helper, and the calling test carries on.
  void Rect(float x0, float y0, float x1, float y1) {
    PDIRnewpath(state_);
    ASSERT_EQ(PDIRmovetods(state_, x0, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y1), 0);
    ASSERT_EQ(PDIRlinetods(state_, x0, y1), 0);
    ASSERT_EQ(PDIRclosepath(state_), 0);
  }
  // Destroys the brush of the previous round first, so loops can call it once per case. The brush
  // keeps the address of calls_, which is why tests may reset that record by assignment after this
  // call.
  void Visual(float x0, float y0, float x1, float y1, const PDIMatrix& m, int32_t mode) {
    if (brush_) PDIBrushDestroy(brush_);
    ASSERT_EQ(PDIVisualBrushCreate(&ctx_, x0, y0, x1, y1, &m, mode, DrawViewport, &calls_, AverageColour, &brush_), 0);
    g_brush = brush_;
  }
  // Counts pixels whose coverage is exactly 1. The record adds up over fills, so a test that needs
  // the pixels of one fill calls RecordingClear before it.
  int64_t Painted() {
    const auto cov = RecordingCoverage(rec_);
    return std::count(cov.begin(), cov.end(), 1);
  }
  Calls calls_;
  PDIBrush* brush_ = nullptr;
  static constexpr PDIMatrix kIdentity{1, 0, 0, 1, 0, 0, 0};
};

TEST_F(BrushTest, RecordsAndTheirDestruction) {
  // A local pointer instead of brush_, because each brush is destroyed inside the test and
  // TearDown would otherwise destroy it again.
  PDIBrush* b = nullptr;
  ASSERT_EQ(PDISolidBrushCreate(&ctx_, SetSolid, &calls_, &b), 0);
  EXPECT_EQ(b->kind, PDI_BRUSH_SOLID);
  b->kind = 9;
  EXPECT_EQ(PDIBrushDestroy(b), 7) << "an unknown kind frees nothing";
  // The refused call left the record intact, so putting the kind back lets the same brush be
  // destroyed properly.
  b->kind = PDI_BRUSH_SOLID;
  EXPECT_EQ(PDIBrushDestroy(b), 0);
  ASSERT_EQ(PDILinearGradientBrushCreate(&ctx_, SetSolid, &calls_, &b), 0);
  EXPECT_EQ(b->kind, PDI_BRUSH_LINEAR);
  EXPECT_EQ(PDIBrushDestroy(b), 0);
  ASSERT_EQ(PDIRadialGradientBrushCreate(&ctx_, SetSolid, &calls_, &b), 0);
  EXPECT_EQ(b->kind, PDI_BRUSH_RADIAL);
  EXPECT_EQ(PDIBrushDestroy(b), 0);
  // Four different viewport values make a mix-up of arguments visible: y1 must come out as 4, the
  // last of them.
  ASSERT_EQ(PDIImageBrushCreate(&ctx_, 1, 2, 3, 4, &kIdentity, 2, DrawViewport, &calls_, AverageColour, &b), 0);
  EXPECT_EQ(b->kind, PDI_BRUSH_IMAGE);
  EXPECT_EQ(b->tileMode, 2);
  EXPECT_EQ(b->y1, 4);
  EXPECT_EQ(PDIBrushDestroy(b), 0);
  EXPECT_EQ(PDIBrushFill(state_, nullptr, 0, nullptr, nullptr, 0), 9);
}

TEST_F(BrushTest, SolidBrushSetsTheColourAndFillsThePath) {
  ASSERT_EQ(PDISolidBrushCreate(&ctx_, SetSolid, &calls_, &brush_), 0);
  Rect(10, 10, 20, 30);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(calls_.draws, 1);
  // The path runs from (10, 10) to (20, 30), so 10 columns by 20 rows are painted, 200 pixels with
  // no extra edge row or column.
  EXPECT_EQ(Painted(), 10 * 20);
  // The alpha the callback sets goes back afterwards, except with an area box.
  calls_.alphaToSet = 0.5f;
  Rect(10, 10, 20, 30);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(state_->constantAlpha, 1.0f);
  const PDIBox area{0, 0, 5, 5};
  // Drops the pixels of the two fills above, so the zero below speaks for the area-box fill alone.
  RecordingClear(rec_);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, &area, 0), 0);
  EXPECT_EQ(state_->constantAlpha, 0.5f);
  EXPECT_EQ(Painted(), 0) << "with an area box the caller fills";
  // The area-box fill left the alpha at 0.5, so it is put back by hand before the failure cases.
  PDIRsetCA(state_, 1.0f);
  calls_.answer = 4;
  // The callback's own code, 4, does not reach the caller: a failing callback is reported as 15.
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 15);
  calls_.answer = 0;
  Rect(10, 10, 20, 30);
  // The third argument may be 0 or 1, as the fills above show; 2 is refused with 9 although the
  // brush and path are good.
  EXPECT_EQ(PDIBrushFill(state_, brush_, 2, nullptr, nullptr, 0), 9);
}

TEST_F(BrushTest, TileModeNoneDrawsOnceWhateverTheSize) {
  // One size below a pixel, one smaller than the filled area and one larger. With tiling on, a
  // tile of half a pixel would give the average colour instead; without tiling it is still drawn.
  for (float size : {0.5f, 30.0f, 1000.0f}) {
    Visual(0, 0, size, size, kIdentity, PDI_TILE_NONE);
    calls_.draws = 0;
    Rect(0, 0, 300, 100);
    EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(calls_.draws, 1) << size;
    EXPECT_EQ(calls_.colours, 0);
  }
}

TEST_F(BrushTest, DegenerateTilesGiveTheAverageColour) {
  // 1 * 4 - 2 * 2 = 0, so this matrix squashes the plane onto a line and has no inverse.
  const PDIMatrix flat{1, 2, 2, 4, 0, 0, 0};  // determinant 0
  const PDIMatrix tiny{0.5f, 0, 0, 0.5f, 0, 0, 0};
  struct Case {
    const char* what;
    PDIMatrix m;
    int32_t mode;
  } cases[] = {{"determinant 0", flat, PDI_TILE_TILE},
               {"half a pixel", tiny, PDI_TILE_TILE},
               {"mode 5", kIdentity, PDI_TILE_AVERAGE_VIEWPORT},
               {"mode 6", kIdentity, PDI_TILE_AVERAGE_AREA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visual(0, 0, 1, 1, c.m, c.mode);
    // Modes 5 and 6 must give the average because of the mode and not because the tile is tiny, so
    // they get a 30 x 10 viewport in place of the 1 x 1 one.
    if (c.mode >= 5) Visual(0, 0, 30, 10, c.m, c.mode);
    calls_ = Calls{};
    RecordingClear(rec_);
    Rect(0, 0, 100, 50);
    EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(calls_.draws, 0) << "no renderer for the average: the defaults";
    EXPECT_EQ(calls_.colours, 1);
    // This fixture supplies no host or blend space, so the average cannot be rendered and the
    // default of one half is handed on. AverageTest covers the rendered case.
    EXPECT_EQ(calls_.average.components[0], 0.5f);
    EXPECT_EQ(calls_.average.channels, 3);
    EXPECT_EQ(calls_.average.code, 41);
    EXPECT_EQ(calls_.average.spaceType, 2);
    // Mode 5 colours just the viewport, 30 x 10 = 300 pixels; the other cases colour the whole
    // path, 100 x 50 = 5000.
    EXPECT_EQ(Painted(), c.mode == 5 ? 30 * 10 : 100 * 50);
  }
}

TEST_F(BrushTest, AxisAlignedTilingBecomesAPatternTile) {
  PDISetTransparency(state_, 1);  // the tile stays a recording
  struct Case {
    float w, h;
    int32_t mode;
    // The pattern has to repeat on whole pixels and include the mirrored copies. A width of 10.5
    // is therefore doubled to 21, and flipping on x turns 30 into 60.
    int32_t patternW, patternH;
  } cases[] = {{30, 10, PDI_TILE_TILE, 30, 10},
               {10.5f, 10, PDI_TILE_TILE, 21, 10},
               {30, 10, PDI_TILE_FLIP_X, 60, 10},
               {30, 10, PDI_TILE_FLIP_XY, 60, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Visual(0, 0, c.w, c.h, kIdentity, c.mode);
    calls_ = Calls{};
    g_patterns = 0;
    RecordingClear(rec_);
    Rect(0, 0, 300, 100);
    EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
    ASSERT_EQ(g_patterns, 1);
    EXPECT_EQ(g_lastPattern.width, c.patternW);
    EXPECT_EQ(g_lastPattern.height, c.patternH);
    EXPECT_EQ(g_lastPattern.multiComponent, 1);
    // The callback runs once per viewport copy inside the pattern: 21 / 10.5 = 2 draws for the
    // fractional width, and 60 / 30 * 20 / 10 = 4 for the flip on both axes, however large the
    // filled area is.
    const int expectDraws = int(std::ceil(c.patternW / c.w) * std::ceil(c.patternH / c.h));
    EXPECT_EQ(calls_.draws, expectDraws);
    EXPECT_EQ(Painted(), 300 * 100) << "the area is filled with the pattern";
    // While the tile is being made the state draws on another device. The real device and its page
    // width must be back in place afterwards, or later drawing would go into the tile.
    EXPECT_EQ(state_->device.device, &rec_->logging.device);
    EXPECT_EQ(state_->device.pageWidth, 512);
  }
  // The no-pattern flag draws every tile.
  Visual(0, 0, 30, 10, kIdentity, PDI_TILE_TILE);
  calls_ = Calls{};
  g_patterns = 0;
  Rect(0, 0, 300, 100);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(g_patterns, 0);
  // 300 / 30 = 10 columns by 10 rows make 100 tiles. The test is a lower bound, so extra tiles
  // tried at the edges do not fail it.
  EXPECT_GE(calls_.draws, 100);
}

TEST_F(BrushTest, OpaqueOneBitPagesRenderTheTileAtEightBits) {
  // The product's factory renders the tile through the 8-bit grey renderer:
  // one pattern tile, whose raster carries a coverage plane after its colour.
  state_->device.pageFormat = 0;
  // Transparency stays off here, unlike in the test above, and that is what makes the tile a
  // rendered raster and not a recording.
  Visual(0, 0, 30, 10, kIdentity, PDI_TILE_TILE);
  Rect(0, 0, 300, 100);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
  ASSERT_EQ(g_patterns, 1);
  EXPECT_EQ(calls_.draws, 1);
  // The recording device's tile format is CMYK: four colour planes, then coverage.
  EXPECT_EQ(g_lastKinds, (std::vector<DLPlaneKind>{DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K, DL_PLANE_MASK}));
  EXPECT_EQ(Painted(), 300 * 100);
  EXPECT_EQ(RecordingOverpaint(rec_), 0);
}

TEST_F(BrushTest, ContonePagesTakeOnePatternTile) {
  // Contone bands render pattern tiles too: the content is drawn once.
  for (DLColorFormat f : {DLColorFormat(0x1C7), DLColorFormat(0x301C7), DLColorFormat(0x221C7),
                          DLColorFormat(0x267C7)}) {
    SCOPED_TRACE(f);
    // Only the format noted in the state changes from round to round; the recording device
    // underneath stays the same.
    state_->device.pageFormat = f;
    Visual(0, 0, 30, 10, kIdentity, PDI_TILE_TILE);
    calls_ = Calls{};
    g_patterns = 0;
    RecordingClear(rec_);
    Rect(0, 0, 300, 100);
    EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(g_patterns, 1);
    EXPECT_EQ(calls_.draws, 1);
    EXPECT_EQ(Painted(), 300 * 100);
  }
}

TEST_F(BrushTest, EveryTileMirrorsForTheFlipModes) {
  // Content: the left half of the viewport only. Flipped columns show the right half.
  struct HalfDraw {
    // The content is fixed at x 0 to 5 and does not read g_brush, so this test can create its
    // brush directly without going through Visual. Asymmetric content is needed, since a full
    // viewport looks the same when mirrored.
    static PDIStatus Draw(PDIState* s, RMInfo*, void* data, RMInfo*) {
      ++static_cast<Calls*>(data)->draws;
      const uint8_t ink[4] = {255, 255, 255, 255};
      PDIRsetColor(s, ink, 1);
      PDIRnewpath(s);
      PDIRmoveto(s, 0, 0);
      PDIRlineto(s, 5, 0);
      PDIRlineto(s, 5, 10);
      PDIRlineto(s, 0, 10);
      PDIRclosepath(s);
      return PDIRfill(s);
    }
  };
  ASSERT_EQ(PDIVisualBrushCreate(&ctx_, 0, 0, 10, 10, &kIdentity, PDI_TILE_FLIP_X, HalfDraw::Draw, &calls_,
                                 AverageColour, &brush_), 0);
  Rect(0, 0, 40, 10);
  // The last argument switches the pattern tile off, so the mirroring of each separately drawn
  // tile is what gets tested.
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 1), 0);
  const auto cov = RecordingCoverage(rec_);
  std::string row;
  for (int x = 0; x < 40; ++x) row += cov[size_t(5 * 512 + x)] ? '#' : '.';
  // Tiles are 10 wide. Tile 0 inks columns 0 to 4, mirrored tile 1 inks 15 to 19, tile 2 inks 20
  // to 24 and mirrored tile 3 inks 35 to 39, so the middle two touch and form a run of ten.
  EXPECT_EQ(row, "#####..........##########..........#####");
}

TEST_F(BrushTest, ZeroOrNonFiniteViewportsDrawNothing) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const float sizes[][2] = {{0, 10}, {10, 0}, {-5, 10}, {nan, 10}, {10, inf}};
  for (auto size : sizes) {
    // Covers no tiling, the tiling modes and both average modes, because the viewport has to be
    // rejected before the mode is looked at: otherwise modes 5 and 6 would still ask for a colour.
    for (int32_t mode = 0; mode <= 6; ++mode) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " mode " << mode);
      Visual(0, 0, size[0], size[1], kIdentity, mode);
      calls_ = Calls{};
      RecordingClear(rec_);
      Rect(0, 0, 100, 50);
      EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
      EXPECT_EQ(calls_.draws + calls_.colours, 0);
      EXPECT_EQ(Painted(), 0);
    }
  }
  RMColorSpec average{};
  Visual(0, 0, 0, 10, kIdentity, 1);
  // Asking for the average of an empty viewport is no error: it succeeds and gives the default
  // colour, fully opaque.
  EXPECT_EQ(PDIBrushAverageColor(state_, brush_, 0, nullptr, &average), 0);
  EXPECT_EQ(average.components[1], 0.5f);
  EXPECT_EQ(average.alpha, 1.0f);
}

TEST_F(BrushTest, RotatedTilesAreDrawnOneByOne) {
  const float r = 30 * 3.14159265f / 180;
  // A rotation by 30 degrees keeps the tile's size and its determinant of 1, so neither the size
  // nor the determinant can push the brush to the average colour.
  const PDIMatrix turn{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0, 0};
  Visual(0, 0, 10, 10, turn, PDI_TILE_TILE);
  Rect(0, 0, 100, 100);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(g_patterns, 0);
  EXPECT_EQ(calls_.colours, 0);
  // The clip box in brush space spans about 137 x 137 units.
  EXPECT_GE(calls_.draws, 14 * 14);
  EXPECT_LE(calls_.draws, 16 * 16);
  EXPECT_EQ(Painted(), 100 * 100);
}

// The average raster is rendered by the transparency renderer; the host
// supplies the blend space.
class AverageTest : public BrushTest {
 protected:
  void SetUp() override {
    BrushTest::SetUp();
    // With a host and a blend space the average can be rendered, so the callback is called for it
    // and the colour comes from its drawing instead of the default.
    state_->host = this;
    state_->colorSpaceRequest = RgbBlendSpaceRequest<>;
  }
};

TEST_F(AverageTest, RasterSizeFollowsTheViewportRatio) {
  struct Case {
    float w, h;
    // The short side is 4 and the long side follows the ratio up to 64: 100 x 10 gives 4 * 10 = 40
    // columns, while 1000 x 10 would give 400 and is cut to 64.
    int32_t cols, rows;
  } cases[] = {{100, 10, 40, 4}, {1000, 10, 64, 4}, {10, 100, 4, 40}, {10, 10, 4, 4}, {10, 2000, 4, 64}};
  for (const Case& c : cases) {
    Visual(0, 0, c.w, c.h, kIdentity, PDI_TILE_TILE);
    RMColorSpec average{};
    calls_ = Calls{};
    EXPECT_EQ(PDIBrushAverageColor(state_, brush_, 0, nullptr, &average), 0);
    // DrawViewport noted the size of the device it drew on, which during this call is the small
    // average raster and not the 512 x 256 page.
    EXPECT_EQ(calls_.pageWidth, c.cols);
    EXPECT_EQ(calls_.pageHeight, c.rows);
    // Full ink in the host's RGB blend space: the renderer drew the raster.
    EXPECT_EQ(average.components[0], 1.0f);
    EXPECT_EQ(calls_.draws, 1);
  }
}

// The viewport drawn in full ink averages to full ink, opaque; nothing drawn
// to nothing, transparent.
TEST_F(AverageTest, AverageIsTheMeanOfTheRenderedRaster) {
  for (bool paint : {true, false}) {
    SCOPED_TRACE(paint);
    Visual(0, 0, 100, 10, kIdentity, PDI_TILE_TILE);
    calls_ = Calls{};
    calls_.paint = paint;
    RMColorSpec average{};
    EXPECT_EQ(PDIBrushAverageColor(state_, brush_, 0, nullptr, &average), 0);
    EXPECT_EQ(calls_.draws, 1);
    // Colour and alpha share the expected value: nothing drawn must average to alpha 0, which sets
    // a rendered empty raster apart from the opaque one-half default.
    const float v = paint ? 1.0f : 0.0f;
    EXPECT_EQ(average.components[0], v);
    EXPECT_EQ(average.components[1], v);
    EXPECT_EQ(average.components[2], v);
    EXPECT_EQ(average.alpha, v);
    EXPECT_EQ(average.code, 41);
  }
}

// About 9 x 10^7 rotated tiles of 1.2 pixels over an A4 page at 1,200 dpi:
// only the average colour's render calls the draw callback.
class A4Test : public AverageTest {
 protected:
  // Calls PdiTest::SetUp directly and repeats the steps for the large page, with a logging device
  // in place of the recording one. CapturePattern is not installed here, so tests of this class
  // have no pattern count or painted pixels to check.
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, 9921, 14031, 0x301C7, &identity, nullptr), 0);
    DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, 4);
    PDISetDevice(state_, d, 0);
    state_->device.mode = PDI_MODE_PAGE;
    // Comes after the page dimensions and the device are set, so that the clip starts out as the
    // whole A4 page.
    ASSERT_EQ(PDIRinitclip(state_), 0);
    g_calls = &calls_;
    state_->host = this;
    state_->colorSpaceRequest = RgbBlendSpaceRequest<false>;
  }
};

TEST_F(A4Test, ThinRotatedTilesOverAPageUseTheAverage) {
  const float r = 30 * 3.14159265f / 180;
  const PDIMatrix turn{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0, 0};
  Visual(0, 0, 1.2f, 1.2f, turn, PDI_TILE_TILE);
  Rect(0, 0, 9921, 14031);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
  // 9921 * 14031 pixels over 1.2 * 1.2 pixels a tile is about 97 million tiles. Drawing them one
  // by one would never finish in a test, so a count of 1 shows the cut-over to the average.
  EXPECT_EQ(calls_.draws, 1) << "the average colour's render only";
  EXPECT_EQ(calls_.colours, 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Opacity masks

class MaskTest : public AverageTest {
 protected:
  void SetUp() override {
    AverageTest::SetUp();
    // Opacity masks need transparency: with it off, PDIBrushSetOpacityMask answers 17, as a later
    // test checks.
    PDISetTransparency(state_, 1);
    state_->line.lineWidth = 0;
  }
  // A visual brush over the mask's box (40, 10)-(80, 30) that paints alpha
  // 255 left of column `split` of the box and `right` from there; the
  // alpha-only renderer draws it into the mask's raster.
  static inline int g_split = 0;
  static inline uint8_t g_right = 0;
  static PDIStatus DrawSplit(PDIState* s, RMInfo*, void* data, RMInfo*) {
    ++static_cast<Calls*>(data)->draws;
    const uint8_t ink[4] = {255, 255, 255, 255};
    PDIRsetColor(s, ink, 1);
    auto fill = [s](float x0, float x1, float alpha) {
      PDIRsetCA(s, alpha);
      PDIRnewpath(s);
      PDIRmoveto(s, x0, 10);
      PDIRlineto(s, x1, 10);
      PDIRlineto(s, x1, 30);
      PDIRlineto(s, x0, 30);
      PDIRclosepath(s);
      PDIRfill(s);
    };
    fill(40, 40.0f + g_split, 1.0f);
    // With a right value of 0 nothing is drawn there at all, which leaves the raster's untouched
    // zero alpha; 128 becomes 128 / 255 and must come back as 128.
    if (g_right) fill(40.0f + g_split, 80, g_right / 255.0f);
    return 0;
  }
  void MaskBrush(int split, uint8_t right) {
    g_split = split;
    g_right = right;
    if (brush_) PDIBrushDestroy(brush_);
    ASSERT_EQ(PDIVisualBrushCreate(&ctx_, 40, 10, 80, 30, &kIdentity, PDI_TILE_NONE, DrawSplit, &calls_,
                                   AverageColour, &brush_),
              0);
    g_brush = brush_;
  }
};

TEST_F(MaskTest, FullAndEmptyCoverageBecomesAClip) {
  // Alpha is 255 for 8 columns and 0 for the other 32, with nothing in between, so one bit per
  // pixel can hold the mask.
  MaskBrush(8, 0);
  Rect(40, 10, 80, 30);
  log_.clear();
  // 16 tells the caller that the mask went to the device as a clip.
  EXPECT_EQ(PDIBrushSetOpacityMask(state_, brush_, 0, nullptr, 0), 16);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("PushClip", 0), 0u) << log_.back();
  const DLClip* c = rec_->logging.device.clipTop;
  ASSERT_NE(c, nullptr);
  // The box starts at column 40, but the one-bit rows start on a 32-bit word, so x is rounded down
  // to 32.
  EXPECT_EQ(c->raster.x, 32);
  EXPECT_EQ(c->raster.y, 10);
  EXPECT_EQ(c->raster.height, 20);
  const uint32_t* row = static_cast<const uint32_t*>(c->raster.planes[0].data);
  // The highest bit is the leftmost column. Column 40 is 8 places into the word, so eight columns
  // fill bits 23 down to 16.
  EXPECT_EQ(row[0], 0x00FF0000u) << "columns 40..47 of the word from 32";
  EXPECT_EQ(state_->constantAlpha, 1.0f);
}

TEST_F(MaskTest, PartialAlphaStaysAMaskList) {
  for (int32_t type : {0, 1}) {
    SCOPED_TRACE(type);
    // Type 0 needs a partial alpha to stay a mask. Type 1 gets the 255-or-0 mask that became a
    // clip in the test above, to show that the type alone prevents it.
    MaskBrush(8, type == 0 ? 128 : 0);
    Rect(40, 10, 80, 30);
    int32_t kind = -1;
    DLClip* clip = nullptr;
    PDIStatus st = -1;
    DLOpacityMask** list = PDIBrushToOpacityMask(state_, brush_, 0, nullptr, &kind, type, &clip, &st);
    EXPECT_EQ(st, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(clip, nullptr) << "type 1 never turns into a clip";
    EXPECT_EQ(kind, 1);
    const DLRaster& r = list[0]->raster;
    EXPECT_EQ(r.x, 40);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.width, 40);
    EXPECT_EQ(r.planes[0].kind, DL_PLANE_ALPHA);
    // The real alpha raster: full left of the split, the right part's alpha after it, in every row.
    const uint8_t* a = static_cast<uint8_t*>(r.planes[0].data);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) ASSERT_EQ(a[y * r.planes[0].rowBytes + x], x < 8 ? 255 : type == 0 ? 128 : 0);
    // The caller owns both parts: the reference to the mask and the array that holds it, each
    // given back in its own way.
    CoreRefRelease(list[0]);
    CoreFree(list);
  }
}

// A gradient's callback paints bands of its own: each band replaces the path
// and narrows the clip, as the XPS gradients do.
PDIStatus PaintOwnBands(PDIState* s, RMInfo*, void* data, RMInfo*) {
  ++static_cast<Calls*>(data)->draws;
  const uint8_t ink[4] = {255, 255, 255, 255};
  PDIRsetColor(s, ink, 1);
  for (int band = 0; band < 4; ++band) {
    const float x0 = 40.0f + 10.0f * float(band);
    // The four bands of 10 pixels run from x = 40 to 80 with alphas 0.25, 0.5, 0.75 and 1.
    PDIRsetCA(s, float(band + 1) / 4);
    PDIRnewpath(s);
    PDIRmovetods(s, x0, 10);
    PDIRlinetods(s, x0 + 10, 10);
    PDIRlinetods(s, x0 + 10, 30);
    PDIRlinetods(s, x0, 30);
    PDIRclosepath(s);
    if (PDIStatus rc = PDIRfill(s)) return rc;
  }
  // Ends by clipping to a tiny triangle at the page corner, outside the mask's box. If that clip
  // or path leaked to the caller, its later fill would paint nothing of its own shape.
  PDIRnewpath(s);
  PDIRmovetods(s, 0, 0);
  PDIRlinetods(s, 2, 0);
  PDIRlinetods(s, 2, 2);
  PDIRclosepath(s);
  return PDIRclip(s);
}

// The element fills its own path under the mask once the mask is made: the
// brush drawn over the mask's box leaves the caller's path and clip as they
// were, whatever the brush does with them (a gradient painting its bands, a
// tiled brush painting its average colour over the box).
TEST_F(MaskTest, MaskBrushesKeepTheCallersPathAndClip) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"linear gradient",
       [&] { ASSERT_EQ(PDILinearGradientBrushCreate(&ctx_, PaintOwnBands, &calls_, &brush_), 0); }},
      {"radial gradient",
       [&] { ASSERT_EQ(PDIRadialGradientBrushCreate(&ctx_, PaintOwnBands, &calls_, &brush_), 0); }},
      {"visual, average colour", [&] { Visual(0, 0, 0.5f, 0.5f, kIdentity, PDI_TILE_TILE); }},
      {"visual, one tile", [&] { Visual(40, 10, 80, 30, kIdentity, PDI_TILE_NONE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (brush_) PDIBrushDestroy(brush_);
    // Cleared because the gradient cases write brush_ directly, while the visual cases go through
    // Visual, which destroys any brush it still finds there.
    brush_ = nullptr;
    c.make();
    // A triangle of the caller's, under a clip narrower than the page.
    ASSERT_EQ(PDIRinitclip(state_), 0);
    Rect(20, 5, 100, 35);
    ASSERT_EQ(PDIRclip(state_), 0);
    PDIRnewpath(state_);
    ASSERT_EQ(PDIRmovetods(state_, 40, 10), 0);
    ASSERT_EQ(PDIRlinetods(state_, 80, 10), 0);
    ASSERT_EQ(PDIRlinetods(state_, 40, 30), 0);
    ASSERT_EQ(PDIRclosepath(state_), 0);
    PDIPathView before{};
    PDIGetPath(state_, &before);
    // The view points into the state's own storage, which the brush may rewrite, so the points are
    // copied before the mask is made.
    const std::vector<PDIPathPoint> points(before.first, before.end);
    const PDIBox clipBefore = state_->clipList->bounds;

    int32_t kind = -1;
    PDIStatus st = -1;
    DLOpacityMask** list = PDIBrushToOpacityMask(state_, brush_, 0, nullptr, &kind, 1, nullptr, &st);
    EXPECT_EQ(st, 0);
    ASSERT_NE(list, nullptr);
    CoreRefRelease(list[0]);
    CoreFree(list);

    PDIPathView after{};
    PDIGetPath(state_, &after);
    ASSERT_EQ(after.end - after.first, std::ptrdiff_t(points.size())) << "the caller's path is kept";
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(after.first[i].x, points[i].x) << i;
      EXPECT_EQ(after.first[i].y, points[i].y) << i;
    }
    ASSERT_NE(state_->clipList, nullptr);
    EXPECT_EQ(state_->clipList->bounds.x0, clipBefore.x0) << "the caller's clip is kept";
    EXPECT_EQ(state_->clipList->bounds.y0, clipBefore.y0);
    EXPECT_EQ(state_->clipList->bounds.x1, clipBefore.x1);
    EXPECT_EQ(state_->clipList->bounds.y1, clipBefore.y1);
    // And the element's own fill reaches the device: the triangle's pixels.
    RecordingClear(rec_);
    ASSERT_EQ(PDIRfill(state_), 0);
    // The triangle's legs are 40 and 20, so its area is 40 * 20 / 2 = 400; the tolerance of 30
    // covers the pixels along the slanted edge.
    EXPECT_NEAR(double(Painted()), 400.0, 30.0);
  }
}

TEST_F(MaskTest, SolidBrushOnlySetsTheAlpha) {
  calls_.alphaToSet = 0.25f;
  PDIRsetCA(state_, 0.5f);
  ASSERT_EQ(PDISolidBrushCreate(&ctx_, SetSolid, &calls_, &brush_), 0);
  Rect(40, 10, 80, 30);
  int32_t kind = -1;
  PDIStatus st = -1;
  // A null list is not a failure by itself. A solid brush needs no mask, so the status of 0 is
  // what tells this case from the box that is too small, which gives 13.
  EXPECT_EQ(PDIBrushToOpacityMask(state_, brush_, 0, nullptr, &kind, 0, nullptr, &st), nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(calls_.draws, 1);
  // The callback's alpha is multiplied into the one already set: 0.5 * 0.25 = 0.125.
  EXPECT_FLOAT_EQ(state_->constantAlpha, 0.125f);
  // Failures: no brush, transparency off, a box below a pixel.
  EXPECT_EQ(PDIBrushSetOpacityMask(state_, nullptr, 0, nullptr, 0), 9);
  PDISetTransparency(state_, 0);
  EXPECT_EQ(PDIBrushSetOpacityMask(state_, brush_, 0, nullptr, 0), 17);
  PDISetTransparency(state_, 1);
  // The box is only half a pixel wide, too small for a mask raster.
  Rect(40, 10, 40.5f, 30);
  EXPECT_EQ(PDIBrushToOpacityMask(state_, brush_, 0, nullptr, &kind, 0, nullptr, &st), nullptr);
  EXPECT_EQ(st, 13);
}

TEST_F(MaskTest, GetAddsAReferenceAndRestoreDropsOne) {
  auto* mask = static_cast<DLOpacityMask*>(PMAlloc(&ctx_, DLImageBytes(1), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(mask), 0, DLImageBytes(1));
  // The count starts at 3, so no step of the test can bring it to zero early and every change
  // shows as a number.
  mask->base = {3, DLImageFree};
  // A list on the stack that the state merely borrows, so it has to be taken out of the state
  // again before the test ends.
  DLOpacityMask* list[1] = {mask};
  state_->opacityMasks = list;
  state_->opacityMaskCount = 1;
  int32_t n = 0;
  EXPECT_EQ(PDIOpacityMaskGet(state_, &n), list);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(mask->base.refCount, 4);
  log_.clear();
  EXPECT_EQ(PDIOpacityMaskRestore(state_, list, 1), 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(" 1 255"), std::string::npos) << log_[0];
  // The count goes from 4 to 2 across the call. The two releases at the end of the test give back
  // what is left, and the last one frees the mask.
  EXPECT_EQ(mask->base.refCount, 2) << "one for the device, one dropped";
  state_->opacityMasks = nullptr;
  state_->opacityMaskCount = 0;
  CoreRefRelease(mask);
  CoreRefRelease(mask);
}

// ---------------------------------------------------------------------------
// Row reducers

TEST(ReducerTest, BoxReducerIsATruncatingBoxAverageWithEdgesRepeated) {
  // A fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int32_t width : {10, 11, 1, 7}) {
    for (int32_t height : {9, 10, 2}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      constexpr int32_t comps = 3;
      std::vector<uint8_t> src(size_t(width * height * comps));
      for (auto& v : src) v = uint8_t(rng());
      const PDIImageReducer box{9, 3, 3, 2, 2, nullptr};
      // Works out to half the width, rounded down: 10 and 11 give 5, 7 gives 3 and 1 gives 0. The
      // buffers use at least one column, so a zero width never makes an empty one.
      const int32_t outW = (1 + 2 + width - 3) / 2;
      DLRasterWith<1> s{}, d{};
      s.get()->width = width;
      s.get()->height = height;
      s.get()->colorFormat = DLFormatMake(8, 24, true, true, comps);
      s.get()->planeCount = 1;
      s.get()->planes[0].rowBytes = width * comps;
      s.get()->planes[0].data = src.data();
      // Room for 16 rows, more than the 5 that the tallest source can give, so the row count is
      // limited by the source and not by the destination.
      std::vector<uint8_t> dst(size_t(std::max(outW, 1) * 16 * comps), 0);
      d.get()->width = outW;
      d.get()->height = 16;
      d.get()->colorFormat = s.get()->colorFormat;
      d.get()->planeCount = 1;
      d.get()->planes[0].rowBytes = std::max(outW, 1) * comps;
      d.get()->planes[0].data = dst.data();
      const int32_t rows = PDIImageReduceRows(&box, d.get(), s.get(), 0);
      // A row needs two source rows left (1 + 2 + available - 3 >= 2).
      EXPECT_EQ(rows, outW > 0 ? height / 2 : 0);
      // The plain form: clamp every coordinate into the image.
      for (int32_t oy = 0; oy < rows; ++oy)
        for (int32_t ox = 0; ox < outW; ++ox)
          for (int32_t c = 0; c < comps; ++c) {
            int sum = 0;
            for (int ky = 0; ky < 3; ++ky)
              for (int kx = 0; kx < 3; ++kx) {
                // Coordinates past the edge repeat the last pixel: at width 10 the last output
                // column, 4, reads source columns 8, 9 and 10, and 10 becomes 9.
                const int y = std::min(2 * oy + ky, height - 1), x = std::min(2 * ox + kx, width - 1);
                sum += src[size_t((y * width + x) * comps + c)];
              }
            ASSERT_EQ(dst[size_t((oy * outW + ox) * comps + c)], sum / 9) << ox << "," << oy << " c" << c;
          }
      // Unit weights give the box answer.
      const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
      const PDIImageReducer kernel{9, 3, 3, 2, 2, ones};
      std::vector<uint8_t> a(size_t(std::max(outW, 1) * comps)), k(a.size());
      // The same clamping done by hand for the row functions: at height 2 the third pointer
      // repeats row 1.
      const uint8_t* rp[3] = {src.data(), src.data() + std::min(1, height - 1) * width * comps,
                              src.data() + std::min(2, height - 1) * width * comps};
      const int32_t avail = std::min(height, 3);
      // The two calls must agree on their return value as well as on the pixels compared below.
      EXPECT_EQ(PDIImageBoxReduce(&box, a.data(), outW, rp, width, avail, 1, comps),
                PDIImageKernelReduce(&kernel, k.data(), outW, rp, width, avail, 1, comps));
      EXPECT_EQ(a, k);
    }
  }
  // Too few rows: nothing.
  const PDIImageReducer tall{9, 1, 9, 1, 2, nullptr};
  uint8_t row[4] = {1, 2, 3, 4}, out[4] = {};
  const uint8_t* rp[1] = {row};
  // The reducer needs 9 rows and is told that 5 are there. Only one row pointer is supplied, so it
  // has to give up before it reads another.
  EXPECT_EQ(PDIImageBoxReduce(&tall, out, 4, rp, 4, 5, 0, 1), 0);
}

}  // namespace

namespace {

TEST_F(BrushTest, ShapeDeviceOverTheCurrentDevice) {
  // Kind 5 is out of range and gives no device; kind 2 is accepted.
  const int32_t tooHigh = 5, glyphKind = 2;
  EXPECT_EQ(PDIShapeDeviceCreate(state_, &tooHigh), nullptr);
  DLDevice* d = PDIShapeDeviceCreate(state_, &glyphKind);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_SHAPE);
  EXPECT_EQ(d->colorFormat, 0);
  EXPECT_EQ(d->memory, &ctx_);
  const DLBuild* rec = reinterpret_cast<const DLBuild*>(reinterpret_cast<DLShape*>(d)->recorder);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->bandTop, 0);
  // The band's bottom is the last row it includes, so a page 256 rows high ends at 255.
  EXPECT_EQ(rec->bandBottom, 255) << "the page height";
  CoreRefRelease(d);
}

}  // namespace

namespace {

// A gradient paints over the current path: without an area box that is the
// clip's device box, through the path's clip.
PDIStatus PaintGradient(PDIState* s, RMInfo*, void* data, RMInfo*) {
  ++static_cast<Calls*>(data)->draws;
  const uint8_t ink[4] = {255, 255, 255, 255};
  PDIRsetColor(s, ink, 1);
  // Fills whatever path is current when it is called and never makes its own, so the painted
  // pixels show which path and clip the brush had set up. A failed fill takes precedence over the
  // planned answer.
  const PDIStatus rc = PDIRfill(s);
  return rc ? rc : static_cast<Calls*>(data)->answer;
}

TEST_F(BrushTest, GradientPaintsThroughThePathClip) {
  ASSERT_EQ(PDILinearGradientBrushCreate(&ctx_, PaintGradient, &calls_, &brush_), 0);
  // A triangle: its clip's box is filled, the clip keeps the triangle.
  PDIRnewpath(state_);
  PDIRmovetods(state_, 10, 10);
  PDIRlinetods(state_, 110, 10);
  PDIRlinetods(state_, 10, 110);
  PDIRclosepath(state_);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(calls_.draws, 1);
  const int64_t painted = Painted();
  // The legs are 100 long, so the triangle's area is 5000. Its box alone would be 10000, so a lost
  // clip would miss by far more than the tolerance.
  EXPECT_NEAR(double(painted), 5000.0, 150.0);
  PDIPathView v{};
  PDIGetPath(state_, &v);
  // Three corners and the point that closes the path. The second fill below relies on this, as it
  // reuses the path without building it again.
  EXPECT_EQ(v.end - v.first, 4) << "the path is restored";
  EXPECT_EQ(state_->clipList->bounds.x1, 511) << "the clip is restored";
  // Failures of the callback become 15.
  calls_.answer = 17;
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), 15);
  EXPECT_EQ(calls_.draws, 2);
  PDIGetPath(state_, &v);
  EXPECT_EQ(v.end - v.first, 4) << "the path is restored";
}

TEST_F(BrushTest, StopEndsTheTiling) {
  Visual(0, 0, 10, 10, kIdentity, PDI_TILE_TILE);
  calls_.answer = PDI_BRUSH_STOP;
  Rect(0, 0, 100, 100);
  // The stop code comes back unchanged and no further tile is drawn. Any other non-zero answer,
  // such as the 4 below, also ends the tiling at once but is turned into the general failure code.
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 1), PDI_BRUSH_STOP);
  EXPECT_EQ(calls_.draws, 1);
  calls_ = Calls{};
  calls_.answer = 4;
  Rect(0, 0, 100, 100);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 1), PDI_BRUSH_FAILED);
  EXPECT_EQ(calls_.draws, 1);
  // Tile mode 0 has no tiling to stop: 17 is a failure there.
  Visual(0, 0, 10, 10, kIdentity, PDI_TILE_NONE);
  calls_ = Calls{};
  calls_.answer = PDI_BRUSH_STOP;
  Rect(0, 0, 100, 100);
  EXPECT_EQ(PDIBrushFill(state_, brush_, 0, nullptr, nullptr, 0), PDI_BRUSH_FAILED);
}

}  // namespace
