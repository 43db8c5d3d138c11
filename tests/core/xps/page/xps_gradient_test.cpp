// Gradient stops and the linear gradient brush: the stop rules and the
// preprocessing over the real colour manager; the element through the markup
// parser; painting on the recording device of an 8-bit grey page, with the
// colour of every painted pixel kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_gradient.h"
#include "core/xps/page/xps_resdict.h"
#include "platform/diag.h"
#include "tests/core/xps/xps_brush_paint_fixture.h"

namespace {

using GradientTest = BrushPaintTest;

// ---------------------------------------------------------------- stops

class GradientStopsTest : public GradientTest {
 protected:
  // The base SetUp comes first because it provides ctx_, which the collector is created in;
  // TearDown goes the opposite way.
  void SetUp() override {
    GradientTest::SetUp();
    ASSERT_EQ(GradientStopCollectorCreate(ctx_, &c_), 0);
  }
  void TearDown() override {
    XPSRelease(c_);
    GradientTest::TearDown();
  }
  // Parses the colour as the markup would and adds it with its offset. A failing ASSERT here
  // leaves only this helper, so the test goes on without the stop.
  void Add(const char* colour, double offset) {
    RMColorSpec s{};
    ASSERT_EQ(cj_->Parse(colour, &s), 0) << colour;
    ASSERT_EQ(XPSGradientStopCollectorAdd(c_, &s, offset), 0);
  }
  // Works out the packed stops from the collected ones, which stay as they are. It can therefore
  // be called again after another Add or with another mode.
  int32_t Run(int32_t mode = XPS_INTERPOLATE_SRGB) {
    return XPSGradientStopCollectorPreprocess(job_, c_, XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, cj_->cm()), mode);
  }
  // "offset:r,g,b" for each packed stop.
  std::string Packed() {
    // Three significant digits turn 0.66667 into 0.667, so the expected strings stay short. Three
    // components are printed, which suits the RGB stops of the table.
    std::ostringstream o;
    o.precision(3);
    for (int32_t i = 0; i < c_->stopCount; ++i) {
      const XPSGradientStop& s = c_->packed[i];
      o << (i ? " " : "") << s.offset << ":" << s.color.components[0] << "," << s.color.components[1] << ","
        << s.color.components[2];
    }
    return o.str();
  }
  // Tests that need a fresh collector release this one and create another in its place; TearDown
  // releases whichever is there last.
  GradientStopCollector* c_ = nullptr;
};

TEST_F(GradientStopsTest, TheStopRulesAsOneTable) {
  struct Case {
    std::vector<std::pair<const char*, double>> stops;
    const char* packed;
  };
  // In the first row offset 0 lies 0.2 / 0.5 = 0.4 of the way from green to blue, hence 0,0.6,0.4.
  // In the fifth, offset 1 lies 1 / 1.5 = 0.667 of the way from green at 0 to white at 1.5, hence
  // 0.667,1,0.667.
  const Case cases[] = {
      // The stop at -0.2 is the first boundary; -0.5 is gone; the first
      // stop is interpolated at 0 between -0.2 and 0.3.
      {{{"#FF0000", -0.5}, {"#00FF00", -0.2}, {"#0000FF", 0.3}}, "0:0,0.6,0.4 0.3:0,0,1 1:0,0,1"},
      // Copies at 0 and 1: flat below 0.25 and above 0.75.
      {{{"#FF0000", 0.25}, {"#0000FF", 0.75}}, "0:1,0,0 0.25:1,0,0 0.75:0,0,1 1:0,0,1"},
      // Three at 0.5: red and blue stay, red first.
      {{{"#FF0000", 0.5}, {"#00FF00", 0.5}, {"#0000FF", 0.5}}, "0:1,0,0 0.5:1,0,0 0.5:0,0,1 1:0,0,1"},
      // Two at 1: the first is kept.
      {{{"#FF0000", 1}, {"#0000FF", 1}}, "0:1,0,0 1:1,0,0"},
      // Two at 0: the later is kept; of several at or above 1 the nearest wins.
      {{{"#FF0000", 0}, {"#00FF00", 0}, {"#0000FF", 2}, {"#FFFFFF", 1.5}}, "0:0,1,0 1:0.667,1,0.667"},
      // Stops added out of order are sorted.
      {{{"#0000FF", 0.9}, {"#FF0000", 0.1}, {"#00FF00", 0.5}},
       "0:1,0,0 0.1:1,0,0 0.5:0,1,0 0.9:0,0,1 1:0,0,1"},
  };
  for (const Case& k : cases) {
    // Stops accumulate in a collector, so each row gets a new one.
    XPSRelease(c_);
    ASSERT_EQ(GradientStopCollectorCreate(ctx_, &c_), 0);
    for (auto& [colour, offset] : k.stops) Add(colour, offset);
    ASSERT_EQ(Run(), 0) << AllMessages();
    EXPECT_EQ(Packed(), k.packed);
    // Repeated preprocessing gives the same stops.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Packed(), k.packed);
    // Colours written with six digits are opaque, and the stops added at 0 and 1 take part in the
    // count too.
    EXPECT_EQ(c_->alphaOne, c_->stopCount);
    EXPECT_EQ(c_->alphaZero, 0);
  }
}

TEST_F(GradientStopsTest, SRGBStopsInterpolateInSRGBOrScRGB) {
  Add("#FF0000", 0);
  Add("#0000FF", 1);
  ASSERT_EQ(Run(XPS_INTERPOLATE_SRGB), 0);
  EXPECT_EQ(c_->packed[0].color.code, XPS_CS_SRGB);
  EXPECT_EQ(c_->packed[0].color.channels, 3);
  // The same collector is processed again in the other mode, and the packed stops must follow the
  // new mode and not keep the old space.
  ASSERT_EQ(Run(XPS_INTERPOLATE_SCRGB), 0);
  EXPECT_EQ(c_->packed[0].color.code, XPS_CS_SCRGB);
  // Mid-grey in sRGB is about 0.214 in linear light.
  XPSRelease(c_);
  ASSERT_EQ(GradientStopCollectorCreate(ctx_, &c_), 0);
  Add("#808080", 0);
  Add("#808080", 1);
  ASSERT_EQ(Run(XPS_INTERPOLATE_SCRGB), 0);
  // Hex 80 is 128/255 = 0.502, and ((0.502 + 0.055) / 1.055)^2.4 is about 0.216. Both stops have
  // the same colour, so interpolation cannot shift the value.
  EXPECT_NEAR(c_->packed[0].color.components[0], 0.216, 0.01);
}

TEST_F(GradientStopsTest, CMYKStopsUseTheBlendSpaceAndOneSRGBStopSwitchesToSRGB) {
  // After the profile the first number is the alpha and the other four are the inks: this stop is
  // full black, the next one bare paper.
  Add("ContextColor /c.icc 1,0,0,0,1", 0);
  Add("ContextColor /c.icc 1,0,0,0,0", 1);
  ASSERT_EQ(Run(), 0) << AllMessages();
  int32_t blend = 0;
  // Asks the colour manager for the code of the blend space, starting from the same default space
  // that Run passes, so the test does not tie itself to one profile.
  ASSERT_EQ(XPSGetColorSpace(&blend, XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, cj_->cm()), XPS_OBJECT_GRAPHICS,
                             XPS_SPACE_BLEND, cj_->cm()),
            0);
  EXPECT_EQ(c_->packed[0].color.code, blend);
  EXPECT_EQ(c_->packed[0].color.spaceType, XPS_SPACE_BLEND);
  EXPECT_EQ(c_->packed[0].color.channels, cj_->cm()->blendChannels);
  // One sRGB stop among the CMYK ones is enough to move the whole gradient to sRGB, because
  // neighbouring stops can be interpolated only in a common space.
  Add("#FF0000", 0.5);
  ASSERT_EQ(Run(), 0) << AllMessages();
  // Stops at 0 and 1 exist already, so no copies are added and three remain.
  EXPECT_EQ(c_->stopCount, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c_->packed[i].color.code, XPS_CS_SRGB);
  // Black ink is dark, white paper light, in sRGB.
  EXPECT_LT(c_->packed[0].color.components[0], 0.3f);
  EXPECT_GT(c_->packed[2].color.components[1], 0.8f);
}

TEST_F(GradientStopsTest, AlphaCountsAndTheEmptyCollector) {
  // Without stops the preprocessing succeeds and yields zero packed stops, so users of the result
  // have to expect an empty list.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(c_->stopCount, 0);
  Add("#00FF0000", 0.2);
  Add("#000000FF", 0.8);
  ASSERT_EQ(Run(), 0);
  // Offsets 0.2 and 0.8 get copies at 0 and 1, which makes four. The copies inherit the alpha, so
  // all four count as transparent.
  EXPECT_EQ(c_->stopCount, 4);
  EXPECT_EQ(c_->alphaZero, 4);
  EXPECT_EQ(c_->alphaOne, 0);
}

TEST_F(GradientStopsTest, ManyStopsSpanChunks) {
  // i runs from 1 to 199, so the offsets go from 0.005 to 0.995 and touch neither end. With the
  // two added boundary stops the total is 201.
  for (int i = 1; i < 200; ++i) {
    const char* colour = i % 2 ? "#000000" : "#FFFFFF";
    Add(colour, i / 200.0);
  }
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(c_->stopCount, 201);
  // The comparison is strict: a stop doubled or put out of order would fail here.
  for (int32_t i = 1; i < c_->stopCount; ++i) EXPECT_LT(c_->packed[i - 1].offset, c_->packed[i].offset);
}

// ---------------------------------------------------------------- element

TEST_F(GradientTest, ElementValuesMoveIntoTheBrush) {
  CoreRefObject* o = nullptr;
  const std::string text = "<LinearGradientBrush " XPS_NS " " KEY_NS
                           " Opacity=\"0.5\" ColorInterpolationMode=\"ScRgbLinearInterpolation\" "
                           "SpreadMethod=\"Reflect\" MappingMode=\"Absolute\" StartPoint=\"1,2\" EndPoint=\"3.5,4\" "
                           "Transform=\"2,0,0,2,5,6\"><LinearGradientBrush.GradientStops>" +
                           BlackToWhite() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
  XPSParser* parser = nullptr;
  // The brush element itself is the parser's root, so no page or path is needed around it.
  ASSERT_EQ(XPSParserCreate("Documents/1/Pages/1.fpage", job_, &XPSDesc_LinearGradientBrush, &parser), 0);
  EXPECT_EQ(XPSParseBuffer(parser, text.data(), int32_t(text.size()), 1), 0) << AllMessages();
  o = parser->root.record.resource;
  // Clearing the slot takes the parser's reference over; the brush outlives the parser and is
  // released at the end of the test.
  parser->root.record.resource = nullptr;
  XPSParserDestroy(parser);
  ASSERT_NE(o, nullptr);
  auto* b = reinterpret_cast<XPSLinearGradientBrush*>(o);
  EXPECT_EQ(b->gradient.brush.resource.kind, XPS_RESOURCE_BRUSH);
  EXPECT_EQ(b->gradient.brush.brushKind, PDI_BRUSH_LINEAR);
  ASSERT_NE(b->gradient.brush.pdiBrush, nullptr);
  EXPECT_EQ(b->gradient.brush.pdiBrush->kind, PDI_BRUSH_LINEAR);
  // The kind stands both in the XPS brush and in the brush inside it that painting uses. That
  // inner brush must carry the linear draw function, or fills would go elsewhere.
  EXPECT_EQ(b->gradient.brush.pdiBrush->draw, XPSLinearGradientDraw);
  EXPECT_EQ(b->gradient.brush.opacity, 0.5);
  EXPECT_EQ(b->gradient.interpolationMode, XPS_INTERPOLATE_SCRGB);
  EXPECT_EQ(b->gradient.spreadMethod, XPS_SPREAD_REFLECT);
  EXPECT_EQ(b->startX, 1);
  EXPECT_EQ(b->startY, 2);
  // 3.5 and 0.5 are exact in binary, so the values can be compared for equality.
  EXPECT_EQ(b->endX, 3.5);
  EXPECT_EQ(b->endY, 4);
  EXPECT_EQ(b->gradient.matrix.a, 2);
  EXPECT_EQ(b->gradient.matrix.tx, 5);
  EXPECT_EQ(b->gradient.matrix.ty, 6);
  ASSERT_NE(b->gradient.stops, nullptr);
  // These are the stops as collected from the markup; the packed ones come from the preprocessing.
  EXPECT_EQ(b->gradient.stops->collected, 2);
  XPSRelease(o);
}

TEST_F(GradientTest, ElementFailures) {
  struct Case {
    std::string brush;
    int32_t result;
    std::string message;
  };
  // An EndPoint that is missing and one that cannot be read give the same message. A stop needs
  // both Color and Offset, a colour of four hex digits is refused with its own code, and a
  // transform may come as attribute or element but not as both.
  const Case cases[] = {
      {Linear("StartPoint=\"0,0\"", BlackToWhite()), XPS_E_ATTRIBUTE,
       Msg(16, "LinearGradientBrush missing or incorrect StartPoint or EndPoint attribute.")},
      {Linear("StartPoint=\"0,0\" EndPoint=\"x\"", BlackToWhite()), XPS_E_ATTRIBUTE,
       Msg(16, "LinearGradientBrush missing or incorrect StartPoint or EndPoint attribute.")},
      {Linear("StartPoint=\"0,0\" EndPoint=\"1,0\"", "<GradientStop Offset=\"0\"/>" + Stop("#000000", 1)),
       XPS_E_ATTRIBUTE, Msg(16, "GradientStop element is missing the \"Color\" attribute")},
      {Linear("StartPoint=\"0,0\" EndPoint=\"1,0\"", "<GradientStop Color=\"#000000\"/>" + Stop("#000000", 1)),
       XPS_E_ATTRIBUTE, Msg(16, "GradientStop element is missing the \"Offset\" attribute")},
      {Linear("StartPoint=\"0,0\" EndPoint=\"1,0\"", Stop("#0000", 0) + Stop("#000000", 1)), XPS_E_DATA_TYPE,
       Msg(20, "Failed to parse gradient stop color specification \"#0000\"")},
      {"<LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1,0\" Transform=\"1,0,0,1,0,0\">"
       "<LinearGradientBrush.Transform><MatrixTransform Matrix=\"1,0,0,1,0,0\"/></LinearGradientBrush.Transform>"
       "<LinearGradientBrush.GradientStops>" +
           BlackToWhite() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
       XPS_E_ATTRIBUTE,
       Msg(16, "LinearGradientBrush Transform attribute and LinearGradientBrush.Transform element are mutually "
               "exclusive")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.brush);
    // The first two rows expect the same text, so an old message could make the second pass by
    // mistake.
    messages().clear();
    EXPECT_EQ(Parse(Fill(k.brush)), k.result);
    EXPECT_TRUE(Messaged(k.message)) << AllMessages();
    // A faulty brush stops the element before the path is filled.
    EXPECT_EQ(PaintedCount(), 0);
  }
}

TEST_F(GradientTest, TransformElementFillsTheSlot) {
  // A 2x scale of a gradient over 0..50 spans 0..100 device pixels.
  EXPECT_EQ(Parse(Fill("<LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"50,0\"><LinearGradientBrush.Transform>"
                       "<MatrixTransform Matrix=\"2,0,0,2,0,0\"/></LinearGradientBrush.Transform>"
                       "<LinearGradientBrush.GradientStops>" +
                       BlackToWhite() + "</LinearGradientBrush.GradientStops></LinearGradientBrush>")),
            0)
      << AllMessages();
  // Pixel 50 is halfway along the scaled gradient, so about 128. At 99 the centre is 99.5% along,
  // about 254, which the tolerance of 4 covers.
  EXPECT_NEAR(Colour(50, 10), 128, 3);
  EXPECT_NEAR(Colour(99, 10), 255, 4);
}

TEST_F(GradientTest, OpacityOnAnOpaquePageGives46) {
  PDISetTransparency(state_, 0);
  // An Opacity attribute that says 1 changes nothing and must not raise the warning; with 0.5 the
  // result is the warning code.
  EXPECT_EQ(Parse(Fill(Linear("Opacity=\"1\" StartPoint=\"0,0\" EndPoint=\"100,0\"", BlackToWhite()))), 0)
      << AllMessages();
  EXPECT_GT(PaintedCount(), 0);
  RecordingClear(rec_);
  EXPECT_EQ(Parse(Fill(Linear("Opacity=\"0.5\" StartPoint=\"0,0\" EndPoint=\"100,0\"", BlackToWhite()))),
            XPS_W_TRANSPARENCY);
  EXPECT_TRUE(Messaged(Msg(XPS_W_TRANSPARENCY, XPS_TRANSPARENCY_WARNING)));
}

// ---------------------------------------------------------------- painting

TEST_F(GradientTest, BlackToWhiteOverAHundredPixels) {
  // Counts colour changes on the device from here on. At most 101 allows about one band for each
  // of the 100 columns; more than 50 rules out coarse steps.
  colourSets_ = 0;
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"0,0\" EndPoint=\"100,0\"", BlackToWhite()))), 0) << AllMessages();
  EXPECT_LE(colourSets_, 101);
  EXPECT_GT(colourSets_, 50);
  int previous = -1;
  for (int x = 0; x < 100; ++x) {
    const int c = Colour(x, 25);
    // The colour may stay equal but must not fall, so no band is out of order. One pixel is worth
    // 2.55 levels, so the tolerance of 4 is between one and two pixels.
    ASSERT_GE(c, previous) << x;
    EXPECT_NEAR(c, x * 255 / 100.0, 4) << x;
    previous = c;
    // Every column has one colour.
    for (int y = 0; y < 50; ++y) ASSERT_EQ(Colour(x, y), c) << x << "," << y;
  }
  // Fill without a box covers 100 by 50 pixels, the size that other tests here count on too.
  EXPECT_EQ(PaintedCount(), 100 * 50);
  EXPECT_EQ(RecordingOverpaint(rec_), 0);  // bands neither overlap ...
  EXPECT_EQ(RecordingPicture(rec_, 0, 0, 99, 49).find('.'), std::string::npos);  // ... nor leave gaps
}

TEST_F(GradientTest, PadExtendsTheEndColours) {
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"40,0\" EndPoint=\"60,0\"", BlackToWhite()), 0, 0, 100, 20)), 0);
  EXPECT_EQ(Colour(0, 5), 0);
  EXPECT_EQ(Colour(39, 5), 0);
  EXPECT_EQ(Colour(61, 5), 255);
  EXPECT_EQ(Colour(99, 5), 255);
  // The 20 pixels of the gradient take 12.75 levels each. The centre of pixel 50 is at 50.5, about
  // 134, so a tolerance of 8 is enough.
  EXPECT_NEAR(Colour(50, 5), 128, 8);
  EXPECT_EQ(PaintedCount(), 100 * 20);
}

TEST_F(GradientTest, ReflectAndRepeatCycles) {
  // Period 20 from x = 40: Reflect mirrors every other period, Repeat restarts.
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Reflect\" StartPoint=\"40,0\" EndPoint=\"60,0\"", BlackToWhite()), 0,
                       0, 120, 10)),
            0);
  // Pixels 40 + x and 39 - x have their centres equally far from the line at 40, hence the 39. A
  // tolerance of 14 is a little over one pixel's step of 12.75.
  for (int x : {1, 5, 9, 13, 17}) {
    // Seamless: the colour at 40 + d and 40 - d agree, as do 60 + d and 60 - d.
    EXPECT_NEAR(Colour(40 + x, 5), Colour(39 - x, 5), 14) << x;
    EXPECT_NEAR(Colour(60 + x, 5), Colour(59 - x, 5), 14) << x;
    EXPECT_NEAR(Colour(80 + x, 5), Colour(79 - x, 5), 14) << x;
  }
  EXPECT_LT(Colour(0, 5), 20);    // 40 back: forward again
  // The cycle from 0 to 20 runs forward and the one from 20 to 40 backward, so the lightest
  // colours meet at 20.
  EXPECT_GT(Colour(19, 5), 235);
  EXPECT_GT(Colour(21, 5), 200);
  RecordingClear(rec_);
  // The colour map and the hit counts start over with the recording, so that the checks below see
  // the second fill and nothing of the first.
  colour_.assign(256 * 256, -1);
  seen_ = rec_->hits;
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Repeat\" StartPoint=\"40,0\" EndPoint=\"60,0\"", BlackToWhite()), 0,
                       0, 120, 10)),
            0);
  // k from -2 to 2 covers the five cycles that start at 0, 20, 40, 60 and 80, so cycles before the
  // start point are tested as well as those after it.
  for (int x : {1, 5, 9, 13, 17})
    for (int k = -2; k <= 2; ++k) EXPECT_NEAR(Colour(40 + 20 * k + x, 5), Colour(40 + x, 5), 14) << x << " " << k;
  EXPECT_EQ(PaintedCount(), 120 * 10);
}

TEST_F(GradientTest, RunsOfACycleAddUpToItsPeriod) {
  // A period of 7.3 pixels, hard edges at each cycle start: count the
  // cycles' widths by their darkest columns.
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Repeat\" StartPoint=\"3.2,0\" EndPoint=\"10.5,0\"",
                              Stop("#000000", 0) + Stop("#000000", 0.5) + Stop("#FFFFFF", 0.5) +
                                  Stop("#FFFFFF", 1)),
                       0, 0, 200, 4)),
            0);
  std::vector<int> starts;
  // A white column followed by a black one marks the start of a cycle; the black-to-white edge in
  // the middle is not counted.
  for (int x = 1; x < 200; ++x)
    if (Colour(x, 1) == 0 && Colour(x - 1, 1) == 255) starts.push_back(x);
  ASSERT_GT(starts.size(), 20u);
  // Edges fall on whole pixels, so single widths come out as 7 or 8.
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], 7.3, 1.0);
  // The mean hides the rounding of single edges: one pixel over some 26 cycles is about 0.04.
  // Cycles rounded to 7 pixels one by one would give 7.0 and fail, so the position must be worked
  // out from the true period.
  EXPECT_NEAR(double(starts.back() - starts.front()) / double(starts.size() - 1), 7.3, 0.05);
}

TEST_F(GradientTest, StartEqualToEndPaintsNothing) {
  // The gradient has no direction and its length is zero, so nothing may be divided by that
  // length. The fill is skipped and still returns 0.
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"30,30\" EndPoint=\"30,30\"", BlackToWhite()))), 0);
  EXPECT_EQ(PaintedCount(), 0);
  EXPECT_EQ(colourSets_, 0);
}

TEST_F(GradientTest, AllStopsTransparentPaintNothing) {
  // Both stops have alpha 0, so nothing could show whatever their colours are, and the fill is
  // skipped.
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"0,0\" EndPoint=\"100,0\"", Stop("#00000000", 0) + Stop("#00FFFFFF", 1)))),
            0);
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(GradientTest, ATiltedGradientStepsAlongItsLargerDeviceComponent) {
  // 100 pixels long, rotated by 30 and by 60 degrees about its start: the
  // stepping axis takes 100 / cos 30 = 115.5 units either way; stepping along
  // the other axis would take 200.
  for (const char* transform : {"0.8660254,0.5,-0.5,0.8660254,0,0", "0.5,0.8660254,-0.8660254,0.5,0,0"}) {
    SCOPED_TRACE(transform);
    RecordingClear(rec_);
    colour_.assign(256 * 256, -1);
    seen_ = rec_->hits;
    colourSets_ = 0;
    EXPECT_EQ(Parse(Fill(Linear(std::string("StartPoint=\"0,0\" EndPoint=\"100,0\" Transform=\"") + transform + "\"",
                                BlackToWhite()),
                         0, 0, 200, 200)),
              0);
    // The limit leaves a little room above 115.5 steps but is far below the 200 that the wrong
    // axis would take; the lower limit rules out coarse bands.
    EXPECT_LE(colourSets_, 118);
    EXPECT_GT(colourSets_, 80);
    // The colour follows the distance along the rotated axis.
    const double c = transform[0] == '0' && transform[2] == '8' ? 0.8660254 : 0.5;
    const double s = std::sqrt(1 - c * c);
    for (int y = 5; y < 200; y += 17)
      for (int x = 5; x < 200; x += 13) {
        // The distance is taken at the pixel's centre, projected on the rotated axis. At 30
        // degrees pixel (5,5) gives 5.5 * (0.866 + 0.5) = 7.5, so a colour of about 19. The clamp
        // stands for Pad, which holds the end colours outside 0 to 100.
        const double along = (x + 0.5) * c + (y + 0.5) * s;
        const double expected = std::clamp(along / 100.0, 0.0, 1.0) * 255;
        EXPECT_NEAR(Colour(x, y), expected, 6) << x << "," << y;
      }
  }
}

TEST_F(GradientTest, PixelRuleIsOneWhilePaintingAndRestoredAfter) {
  // Starts from 0, a value other than the one used for painting, so that both the change and the
  // restore can be seen.
  PDIRsetPixelRule(state_, 0);
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"0,0\" EndPoint=\"100,0\"", BlackToWhite()))), 0);
  ASSERT_FALSE(rules_.empty());
  for (int32_t r : rules_) EXPECT_EQ(r, 1);
  EXPECT_EQ(PDIRcurrentPixelRule(state_), 0);
}

TEST_F(GradientTest, HalfAlphaBandHalvesTheAlphaForThatBandOnly) {
  EXPECT_EQ(Parse(Fill(Linear("StartPoint=\"0,0\" EndPoint=\"100,0\"",
                              Stop("#FF000000", 0) + Stop("#FF000000", 0.5) + Stop("#80FFFFFF", 0.5) +
                                  Stop("#80FFFFFF", 1)))),
            0)
      << AllMessages();
  // Alphas at the moment each colour reached the device: 1 for the black
  // band, about 0.5 for the white one; afterwards 1 again.
  int full = 0, half = 0;
  for (float a : alphas_) {
    if (a == 1.0f) ++full;
    if (std::fabs(a - 128 / 255.0) < 0.002) ++half;
  }
  // Each colour was set with one of the two alphas. The stops jump at 0.5, so no value in between
  // may occur.
  EXPECT_EQ(full + half, int(alphas_.size()));
  EXPECT_GE(full, 1);
  EXPECT_GE(half, 1);
  // Black left, white right.
  EXPECT_EQ(Colour(10, 10), 0);
  // Full white even under half alpha: the colour reaches the device unmixed and the alpha travels
  // beside it.
  EXPECT_EQ(Colour(90, 10), 255);
  EXPECT_FLOAT_EQ(PDIRgetCA(state_), 1.0f);
}

TEST_F(GradientTest, BrushOpacityScalesTheAlpha) {
  // The stops are opaque and of one colour, so an alpha of 0.5 can come from the brush's Opacity
  // alone.
  EXPECT_EQ(Parse(Fill(Linear("Opacity=\"0.5\" StartPoint=\"0,0\" EndPoint=\"100,0\"",
                              Stop("#000000", 0) + Stop("#000000", 1)))),
            0);
  // An empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(alphas_.empty());
  for (float a : alphas_) EXPECT_FLOAT_EQ(a, 0.5f);
  EXPECT_FLOAT_EQ(PDIRgetCA(state_), 1.0f);
}

TEST_F(GradientTest, ABrushWithoutStopsPaintsNothing) {
  // Built by hand and passed straight to the draw function. Zeroed members leave the stops null,
  // and endX = 100 keeps this apart from the case of equal start and end.
  XPSLinearGradientBrush b{};
  b.gradient.brush.job = job_;
  b.gradient.brush.opacity = 1;
  b.endX = 100;
  EXPECT_EQ(XPSLinearGradientDraw(state_, nullptr, &b, nullptr), 0);
  EXPECT_EQ(PaintedCount(), 0);
}

// Thin periods and far-away start lines end (CTest's timeout guards against a hang).
TEST_F(GradientTest, NearZeroPeriodsAndFarStartsEndPromptly) {
  // A period of a millionth of a pixel would mean 100 million cycles over 100 pixels, so walking
  // through them is out of the question.
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Repeat\" StartPoint=\"0,0\" EndPoint=\"0.000001,0\"", BlackToWhite()))),
            0);
  // Painted once, in the mean colour of a cycle.
  EXPECT_EQ(PaintedCount(), 100 * 50);
  EXPECT_NEAR(Colour(10, 10), 128, 2);
  EXPECT_NEAR(Colour(90, 10), 128, 2);
  // A start line 10^7 pixels away, period 10: a million cycles before the box.
  RecordingClear(rec_);
  colour_.assign(256 * 256, -1);
  seen_ = rec_->hits;
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Reflect\" StartPoint=\"-10000000,0\" EndPoint=\"-9999990,0\"",
                              BlackToWhite()))),
            0);
  // The attached text lists the colours of one row, so that a wrong count can be traced to the
  // columns that cause it.
  EXPECT_EQ(PaintedCount(), 100 * 50) << [&] { std::string r; for (int x = 0; x < 100; ++x) r += std::to_string(Colour(x, 10)) + " "; return r; }();
  // With Reflect the picture repeats after two periods, here 20 pixels. Any loss of precision over
  // the long way to the box would show up as a shift.
  for (int x = 0; x < 60; ++x) EXPECT_NEAR(Colour(x, 10), Colour(x + 20, 10), 14) << x;
  // Mirrored about x = 10, within one step of the colour walk (a tenth).
  for (int d = 0; d < 10; ++d) EXPECT_NEAR(Colour(10 + d, 10), Colour(9 - d, 10), 30) << d;
  // Columns 0 and 10 are at opposite ends of one period, so they must be nearly black and nearly
  // white. A flat mean colour would pass the symmetry checks but not this one.
  EXPECT_GT(std::abs(Colour(10, 10) - Colour(0, 10)), 200);
  // 10^12 away, through the brush transform.
  RecordingClear(rec_);
  EXPECT_EQ(Parse(Fill(Linear("SpreadMethod=\"Repeat\" Transform=\"1,0,0,1,-1e12,0\" StartPoint=\"0,0\" "
                              "EndPoint=\"10,0\"",
                              BlackToWhite()))),
            0);
  // Here the distance comes from the matrix and not from the points. Only full coverage is
  // checked, not the colours.
  EXPECT_EQ(PaintedCount(), 100 * 50);
}

// ---------------------------------------------------------------- radial

std::string Radial(const std::string& attributes, const std::string& stops) {
  // MappingMode Absolute makes centre, origin and radii page coordinates, so the tests can state
  // them in pixels.
  return "<RadialGradientBrush MappingMode=\"Absolute\" " + attributes +
         "><RadialGradientBrush.GradientStops>" + stops +
         "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
}

class RadialTest : public GradientTest {
 protected:
  // Prepares a second fill in the same test. It does not clear deviceLog_, which Groups reads from
  // its start, so a test that counts groups twice has to clear the log itself.
  void Reset() {
    RecordingClear(rec_);
    colour_.assign(256 * 256, -1);
    seen_ = rec_->hits;
    messages().clear();
    groups_.clear();
  }
  // Counts the groups begun whose log line contains the given text. The spaces in " k1 " keep it
  // from matching inside a longer word.
  int Groups(const char* kind) {
    int n = 0;
    for (const std::string& line : deviceLog_)
      if (line.rfind("BeginGroup", 0) == 0 && line.find(kind) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(RadialTest, ConcentricCirclesFollowTheDistance) {
  EXPECT_EQ(Parse(Fill(Radial("Center=\"100,100\" GradientOrigin=\"100,100\" RadiusX=\"50\" RadiusY=\"50\"",
                              BlackToWhite()),
                       0, 0, 200, 200)),
            0)
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 200 * 200);
  for (int y = 3; y < 200; y += 11)
    for (int x = 3; x < 200; x += 7) {
      // Distance from the centre, measured at the pixel's middle. A pixel 25 units out is half of
      // the radius 50 and gives about 128; from 50 on the value is held at 255.
      const double d = std::hypot(x + 0.5 - 100, y + 0.5 - 100);
      const double expected = std::min(d / 50, 1.0) * 255;
      // One pixel of radius is worth 5.1 levels, so 10 allows for about two pixels.
      EXPECT_NEAR(Colour(x, y), expected, 10) << x << "," << y;
    }
  // The corners are reached: Pad paints them in the last colour.
  EXPECT_EQ(Colour(0, 0), 255);
  EXPECT_EQ(Colour(199, 199), 255);
}

TEST_F(RadialTest, EllipsesAndTheBrushTransform) {
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,50\" GradientOrigin=\"50,50\" RadiusX=\"25\" RadiusY=\"50\" "
                              "Transform=\"2,0,0,1,0,0\"",
                              BlackToWhite()),
                       0, 0, 200, 120)),
            0)
      << AllMessages();
  // Centre (100, 50), radii 50 and 50 after the transform.
  EXPECT_LT(Colour(100, 50), 12);
  // The point lies 25 of 50 units to the right of the centre, the next one 25 of 50 below it. Both
  // must be half grey, which shows that the transform stretched x and left y alone.
  EXPECT_NEAR(Colour(125, 50), 128, 12);
  EXPECT_NEAR(Colour(100, 75), 128, 12);
  EXPECT_EQ(Colour(160, 50), 255);
}

TEST_F(RadialTest, OutsideOriginWithReflectFillsBeyondTmaxWithTheFirstStop) {
  // The origin is 130 units from the centre and the radius is 30, so it lies outside. Circle t has
  // its centre at 20 + 130t and the radius 30t, so the circles fill a wedge opening to the right,
  // with nothing behind x = 20.
  EXPECT_EQ(Parse(Fill(Radial("SpreadMethod=\"Reflect\" Center=\"150,100\" GradientOrigin=\"20,100\" "
                              "RadiusX=\"30\" RadiusY=\"30\"",
                              BlackToWhite()),
                       0, 0, 200, 200)),
            0)
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 200 * 200);
  // Behind the origin no ellipse passes: the first colour.
  EXPECT_EQ(Colour(2, 5), 0);
  EXPECT_EQ(Colour(2, 195), 0);
  // At the focus t = 0: the first colour; at the t = 1 circle's far edge the last.
  EXPECT_LT(Colour(22, 100), 20);
  // The far edge of circle t is at 20 + 160t. Pixel 178 is at t = 0.99, almost the last colour,
  // and pixel 22 at about 0.016, almost the first.
  EXPECT_GT(Colour(178, 100), 230);
  Reset();
  EXPECT_EQ(Parse(Fill(Radial("SpreadMethod=\"Repeat\" Center=\"150,100\" GradientOrigin=\"20,100\" "
                              "RadiusX=\"30\" RadiusY=\"30\"",
                              BlackToWhite()),
                       0, 0, 200, 200)),
            0);
  EXPECT_EQ(Colour(2, 5), 255);  // Repeat: the last colour
}

TEST_F(RadialTest, ZeroRadiiPaintOnlyThePadArea) {
  // Without radii the gradient shrinks to a point, so the whole box lies beyond t = 1 and takes
  // the last colour, the centre included.
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,50\" GradientOrigin=\"50,50\"", BlackToWhite()))), 0) << AllMessages();
  EXPECT_EQ(PaintedCount(), 100 * 50);
  EXPECT_EQ(Colour(50, 25), 255);
  EXPECT_EQ(Colour(0, 0), 255);
  Reset();
  // For Repeat only the result is checked, since there is no ring whose colour could be expected.
  EXPECT_EQ(Parse(Fill(Radial("SpreadMethod=\"Repeat\" Center=\"50,50\" GradientOrigin=\"50,50\"", BlackToWhite()))),
            0);
}

TEST_F(RadialTest, AHalfAlphaStopPutsEverythingInOneKnockoutGroup) {
  // Rings that overlap under half alpha would show through each other. In one knockout group the
  // later ring replaces the earlier one, so each pixel is blended with the page once.
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,25\" GradientOrigin=\"50,25\" RadiusX=\"20\" RadiusY=\"20\"",
                              Stop("#80000000", 0) + Stop("#FFFFFF", 1)))),
            0)
      << AllMessages();
  EXPECT_EQ(Groups(" k1 "), 1);
  Reset();
  // Groups searches the whole log and Reset leaves it alone, so without this line the group of the
  // first fill would be counted again.
  deviceLog_.clear();
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,25\" GradientOrigin=\"50,25\" RadiusX=\"20\" RadiusY=\"20\"",
                              BlackToWhite()))),
            0);
  EXPECT_EQ(Groups(" k1 "), 0);
}

TEST_F(RadialTest, OpacityAndAttributes) {
  // With transparency off, Opacity 1 passes and 0.5 returns the warning code, as for the linear
  // brush.
  PDISetTransparency(state_, 0);
  EXPECT_EQ(Parse(Fill(Radial("Opacity=\"1\" Center=\"50,25\" GradientOrigin=\"50,25\" RadiusX=\"20\" "
                              "RadiusY=\"20\"",
                              BlackToWhite()))),
            0);
  EXPECT_EQ(Parse(Fill(Radial("Opacity=\"0.5\" Center=\"50,25\" GradientOrigin=\"50,25\" RadiusX=\"20\" "
                              "RadiusY=\"20\"",
                              BlackToWhite()))),
            XPS_W_TRANSPARENCY);
  messages().clear();
  // GradientOrigin is left out. It gets no default from Center: the element is refused with the
  // message below.
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,25\" RadiusX=\"20\" RadiusY=\"20\"", BlackToWhite()))),
            XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(Msg(16, "RadialGradientBrush missing or incorrect Center or GradientOrigin attribute.")))
      << AllMessages();
}

TEST_F(RadialTest, PixelRuleAndStateRestored) {
  PDIRsetPixelRule(state_, 0);
  EXPECT_EQ(Parse(Fill(Radial("Center=\"50,25\" GradientOrigin=\"40,25\" RadiusX=\"20\" RadiusY=\"10\"",
                              BlackToWhite()))),
            0);
  ASSERT_FALSE(rules_.empty());
  for (int32_t r : rules_) EXPECT_EQ(r, 1);
  EXPECT_EQ(PDIRcurrentPixelRule(state_), 0);
  // Rings may overlap in places, where the bands of the linear gradient may not, but overpaint has
  // to stay below the number of painted pixels.
  EXPECT_EQ(RecordingOverpaint(rec_) < PaintedCount(), true);
}

std::string gDiag;
// The sink is a plain function, so the text goes to a global, which the test clears first. It
// appends, so a message written in several pieces is still caught whole.
void DiagSink(void*, const char* text) { gDiag += text; }

TEST_F(RadialTest, FocusOnTheEllipseWritesThePrecisionWarning) {
  // The origin on the t = 1 circle: A = 0, and the box reaches behind the focus.
  gDiag.clear();
  void* previous = nullptr;
  KeshDiagSink old = KeshDiagSetSink(DiagSink, nullptr, &previous);
  // The t of a point solves a quadratic whose leading factor is the squared distance from origin
  // to centre minus the squared radius: 50 * 50 - 50 * 50 = 0. Dividing by that factor is
  // impossible, and behind the focus no t exists.
  const int32_t r = Parse(Fill(Radial("Center=\"100,100\" GradientOrigin=\"150,100\" RadiusX=\"50\" "
                                      "RadiusY=\"50\"",
                                      BlackToWhite()),
                               0, 0, 200, 200));
  // The former sink is put back before the checks, so that later diagnostics do not end up in
  // gDiag.
  KeshDiagSetSink(old, previous);
  // The range fails with 25; the fill with it.
  EXPECT_NE(r, 0);
  EXPECT_EQ(gDiag, "Warning: Precision error in determining gradient-stop boundries.\n");
  EXPECT_TRUE(Messaged(Msg(25, "Radial Gradient failure to calculate gradient range"))) << AllMessages();
}

// A box whose nearest point to the moving centre is a corner: the walk
// starts at that corner's t, not at the t where the ellipses' bounding boxes
// first reach the box (0.5 here against 0.7), so the rings inside the
// corner's ellipse, which paint nothing in the box, are not drawn.
TEST_F(RadialTest, CornerRegionRaisesTheSmallestT) {
  deviceLog_.clear();
  // Circle t has its centre at (2t, 2t) and the radius 300t. It reaches the corner (150,150) when
  // 1.414 * (150 - 2t) = 300t, so at t = 0.70. Its bounding box touches the region already at 302t
  // = 150, so at t = 0.50.
  EXPECT_EQ(Parse(Fill(Radial("Center=\"2,2\" GradientOrigin=\"0,0\" RadiusX=\"300\" RadiusY=\"300\"",
                              BlackToWhite()),
                       150, 150, 250, 250)),
            0)
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 100 * 100);
  int colours = 0;
  // Each colour change is one log line, so the count tells how many rings were started and shows
  // whether needless inner ones were drawn.
  for (const std::string& line : deviceLog_) colours += line.rfind("SetColor ", 0) == 0;
  // The rings from t = 0.7 to 1, merged within the tolerance, take 33
  // colours; from t = 0.5 they took 48.
  EXPECT_GT(colours, 20);
  // The upper limit is the real test: it lies between the two counts. The lower one rules out a
  // walk that merges too many rings.
  EXPECT_LT(colours, 40);
  // The corner nearest the focus has the colour of its t, 0.7 of the way to white.
  EXPECT_NEAR(Colour(150, 150), 0.7 * 255, 6);
}

TEST_F(RadialTest, TinyRadiiEndPromptly) {
  // With a radius of 1e-9 a single pixel holds about a thousand million cycles. As for the linear
  // brush, the area is painted in the mean colour, (0 + 255) / 2 = 127.5.
  EXPECT_EQ(Parse(Fill(Radial("SpreadMethod=\"Repeat\" Center=\"50,25\" GradientOrigin=\"50,25\" "
                              "RadiusX=\"1e-9\" RadiusY=\"1e-9\"",
                              BlackToWhite()))),
            0)
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 100 * 50);
  EXPECT_NEAR(Colour(10, 10), 128, 2);
  Reset();
  // The origin is 5 units from the centre, far outside the tiny ellipse, so this takes the wedge
  // case with near-zero radii. Full coverage is required, while the colours are left open.
  EXPECT_EQ(Parse(Fill(Radial("SpreadMethod=\"Reflect\" Center=\"50,25\" GradientOrigin=\"50,20\" "
                              "RadiusX=\"1e-9\" RadiusY=\"1e-9\"",
                              BlackToWhite()))),
            0)
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 100 * 50);
}

}  // namespace
